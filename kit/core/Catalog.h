#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace varn {

struct DatabaseInfo
{
    QString name;
    QString owner;
    bool isTemplate = false;
    bool canConnect = true;

    QString id() const { return name; }
    bool operator==(const DatabaseInfo &) const = default;
};
size_t qHash(const DatabaseInfo &info, size_t seed = 0);

struct SchemaInfo
{
    QString name;
    QString owner;
    bool isSystem = false;

    QString id() const { return name; }
    bool operator==(const SchemaInfo &) const = default;
};
size_t qHash(const SchemaInfo &info, size_t seed = 0);

// Relation kind; the text is PostgreSQL's relkind letter.
enum class RelationKind { table, partitionedTable, view, materializedView, foreignTable, sequence };

QString toText(RelationKind kind);
QString label(RelationKind kind);
// Exactly one of "r", "p", "v", "m", "f", "S".
std::optional<RelationKind> relationKindFromText(QStringView text);
const QList<RelationKind> &allRelationKinds();
size_t qHash(RelationKind kind, size_t seed = 0);

struct RelationInfo
{
    quint32 oid = 0;
    QString schema;
    QString name;
    RelationKind kind = RelationKind::table;
    QString owner;
    std::optional<QString> comment;
    qint64 estimatedRowCount = 0;
    qint64 totalSizeBytes = 0;
    bool isPartition = false;
    bool hasRowLevelSecurity = false;
    // A plain table that other tables inherit from: its rows as read include
    // theirs, and its key is not unique across them.
    bool hasInheritanceChildren = false;

    // schema + "." + name, unquoted.
    QString id() const;
    bool operator==(const RelationInfo &) const = default;
};
size_t qHash(const RelationInfo &info, size_t seed = 0);

struct ColumnInfo
{
    qint64 position = 0;
    QString name;
    quint32 typeOID = 0;
    QString typeName;
    bool isNullable = true;
    std::optional<QString> defaultExpression;
    bool isIdentity = false;
    std::optional<QString> identityKind;
    bool isGenerated = false;
    std::optional<QString> comment;

    QString id() const { return name; }
    bool operator==(const ColumnInfo &) const = default;
};
size_t qHash(const ColumnInfo &info, size_t seed = 0);

// Constraint kind; the text is PostgreSQL's contype letter.
enum class ConstraintKind { primaryKey, unique, foreignKey, check, exclusion, notNull };

QString toText(ConstraintKind kind);
QString label(ConstraintKind kind);
// Exactly one of "p", "u", "f", "c", "x", "n".
std::optional<ConstraintKind> constraintKindFromText(QStringView text);
size_t qHash(ConstraintKind kind, size_t seed = 0);

struct ConstraintInfo
{
    QString name;
    ConstraintKind kind = ConstraintKind::check;
    QStringList columns;
    QString definition;
    std::optional<QString> referencedTable;
    bool isDeferrable = false;
    bool isValidated = true;

    QString id() const { return name; }
    bool operator==(const ConstraintInfo &) const = default;
};
size_t qHash(const ConstraintInfo &info, size_t seed = 0);

struct IndexInfo
{
    QString name;
    QString method;
    bool isUnique = false;
    bool isPrimary = false;
    bool isPartial = false;
    QString definition;
    QStringList columns;
    qint64 sizeBytes = 0;
    QStringList operatorClasses;
    // The table column number of each key, 0 for a key that is an
    // expression, in key order.
    QList<qint64> keyColumnNumbers;

    QString id() const { return name; }
    bool operator==(const IndexInfo &) const = default;
};
size_t qHash(const IndexInfo &info, size_t seed = 0);

struct TriggerInfo
{
    QString name;
    QString definition;
    bool isEnabled = true;

    QString id() const { return name; }
    bool operator==(const TriggerInfo &) const = default;
};
size_t qHash(const TriggerInfo &info, size_t seed = 0);

struct PolicyInfo
{
    QString name;
    QString command;
    QStringList roles;
    std::optional<QString> usingExpression;
    std::optional<QString> checkExpression;
    bool isPermissive = true;

    QString id() const { return name; }
    bool operator==(const PolicyInfo &) const = default;
};
size_t qHash(const PolicyInfo &info, size_t seed = 0);

struct RoutineInfo
{
    QString schema;
    QString name;
    QString kind;
    QString argumentTypes;
    QString returnType;
    QString language;

    // schema + "." + name + "(" + argumentTypes + ")".
    QString id() const;
    bool operator==(const RoutineInfo &) const = default;
};
size_t qHash(const RoutineInfo &info, size_t seed = 0);

struct SequenceDetail
{
    std::optional<qint64> lastValue;
    qint64 startValue = 1;
    qint64 increment = 1;
    qint64 minValue = 1;
    qint64 maxValue = 0;
    qint64 cacheSize = 1;
    bool cycles = false;

    bool operator==(const SequenceDetail &) const = default;
};
size_t qHash(const SequenceDetail &detail, size_t seed = 0);

struct ExtensionInfo
{
    QString name;
    QString version;
    QString schema;
    std::optional<QString> comment;

    QString id() const { return name; }
    bool operator==(const ExtensionInfo &) const = default;
};
size_t qHash(const ExtensionInfo &info, size_t seed = 0);

// Server facts collected at connect. No equality.
struct ServerCapabilities
{
    qint64 versionNumber = 0;
    QString versionString;
    QList<ExtensionInfo> extensions;

    // Some installed extension has exactly this name (case-sensitive).
    bool hasExtension(QStringView name) const;
    // Version of the first extension named exactly "vector".
    std::optional<QString> pgvectorVersion() const;
    // pgvector 0.7 or later (half-precision and sparse vectors, bit metrics).
    bool pgvectorSupportsExtendedTypes() const;
    // The installed pgvector is this version or later; false without one
    // or when its version text has no major and minor number.
    bool pgvectorAtLeast(qint64 major, qint64 minor) const;
    // versionNumber / 10000, rounded toward zero.
    qint64 majorVersion() const;
};

} // namespace varn
