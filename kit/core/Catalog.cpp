/*
 * Provides hashing, text forms and lookups for the catalog records, plus queries over the server's
 * extensions. Each struct's qHash passes the seed and every field the struct declares to
 * hashing::hashFields, so records that compare equal under their defaulted operator== hash alike.
 * The two kinds map to PostgreSQL's one-letter catalog codes in toText, and the FromText lookups
 * reverse that by trying each kind's letter in turn, so each toText switch is the only table of
 * letters. The pgvector checks all start from pgvectorVersion, whose text pgvectorAtLeast then
 * parses.
 */
#include "Catalog.h"

#include "HashCombine.h"
#include "NumberText.h"

namespace varn {

size_t qHash(const DatabaseInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.name, i.owner, i.isTemplate, i.canConnect);
}

size_t qHash(const SchemaInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.name, i.owner, i.isSystem);
}

// The letters are the relkind values PostgreSQL keeps in pg_class and are case-sensitive, so
// sequence is the capital "S". The switch names every enumerator, and Q_UNREACHABLE marks any
// other value as impossible.
QString toText(RelationKind kind)
{
    switch (kind) {
    case RelationKind::table: return QStringLiteral("r");
    case RelationKind::partitionedTable: return QStringLiteral("p");
    case RelationKind::view: return QStringLiteral("v");
    case RelationKind::materializedView: return QStringLiteral("m");
    case RelationKind::foreignTable: return QStringLiteral("f");
    case RelationKind::sequence: return QStringLiteral("S");
    }
    Q_UNREACHABLE();
}

QString label(RelationKind kind)
{
    switch (kind) {
    case RelationKind::table: return QStringLiteral("Table");
    case RelationKind::partitionedTable: return QStringLiteral("Partitioned Table");
    case RelationKind::view: return QStringLiteral("View");
    case RelationKind::materializedView: return QStringLiteral("Materialized View");
    case RelationKind::foreignTable: return QStringLiteral("Foreign Table");
    case RelationKind::sequence: return QStringLiteral("Sequence");
    }
    Q_UNREACHABLE();
}

// Built once on first call and returned by reference; its order is the order in which
// relationKindFromText tries the letters.
const QList<RelationKind> &allRelationKinds()
{
    static const QList<RelationKind> kinds{RelationKind::table, RelationKind::partitionedTable,
                                           RelationKind::view, RelationKind::materializedView,
                                           RelationKind::foreignTable, RelationKind::sequence};
    return kinds;
}

// Compares the whole text against each kind's letter exactly: "S" gives sequence, while "s", "r "
// or an empty text give nullopt.
std::optional<RelationKind> relationKindFromText(QStringView text)
{
    for (RelationKind kind : allRelationKinds())
        if (text == toText(kind))
            return kind;
    return std::nullopt;
}

// Hashes the kind's letter, so a kind hashes as its toText string does under the same seed.
size_t qHash(RelationKind kind, size_t seed)
{
    return ::qHash(toText(kind), seed);
}

// Joins the parts as they stand, without quoting: schema public and name orders give
// public.orders.
QString RelationInfo::id() const
{
    return schema + u'.' + name;
}

size_t qHash(const RelationInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.oid, i.schema, i.name, i.kind, i.owner, i.comment, i.estimatedRowCount,
                               i.totalSizeBytes, i.isPartition, i.hasRowLevelSecurity, i.hasInheritanceChildren);
}

size_t qHash(const ColumnInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.position, i.name, i.typeOID, i.typeName, i.isNullable, i.defaultExpression,
                               i.isIdentity, i.identityKind, i.isGenerated, i.comment);
}

QString toText(ConstraintKind kind)
{
    switch (kind) {
    case ConstraintKind::primaryKey: return QStringLiteral("p");
    case ConstraintKind::unique: return QStringLiteral("u");
    case ConstraintKind::foreignKey: return QStringLiteral("f");
    case ConstraintKind::check: return QStringLiteral("c");
    case ConstraintKind::exclusion: return QStringLiteral("x");
    case ConstraintKind::notNull: return QStringLiteral("n");
    }
    Q_UNREACHABLE();
}

QString label(ConstraintKind kind)
{
    switch (kind) {
    case ConstraintKind::primaryKey: return QStringLiteral("PRIMARY KEY");
    case ConstraintKind::unique: return QStringLiteral("UNIQUE");
    case ConstraintKind::foreignKey: return QStringLiteral("FOREIGN KEY");
    case ConstraintKind::check: return QStringLiteral("CHECK");
    case ConstraintKind::exclusion: return QStringLiteral("EXCLUDE");
    case ConstraintKind::notNull: return QStringLiteral("NOT NULL");
    }
    Q_UNREACHABLE();
}

std::optional<ConstraintKind> constraintKindFromText(QStringView text)
{
    for (ConstraintKind kind : {ConstraintKind::primaryKey, ConstraintKind::unique, ConstraintKind::foreignKey,
                                ConstraintKind::check, ConstraintKind::exclusion, ConstraintKind::notNull})
        if (text == toText(kind))
            return kind;
    return std::nullopt;
}

size_t qHash(ConstraintKind kind, size_t seed)
{
    return ::qHash(toText(kind), seed);
}

size_t qHash(const ConstraintInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.name, i.kind, i.columns, i.definition, i.referencedTable, i.isDeferrable,
                               i.isValidated);
}

size_t qHash(const IndexInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.name, i.method, i.isUnique, i.isPrimary, i.isPartial, i.definition, i.columns,
                               i.sizeBytes, i.operatorClasses, i.keyColumnNumbers);
}

size_t qHash(const TriggerInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.name, i.definition, i.isEnabled);
}

size_t qHash(const PolicyInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.name, i.command, i.roles, i.usingExpression, i.checkExpression,
                               i.isPermissive);
}

// The argument types keep overloads apart: public.f(integer) and public.f(text) share schema and
// name but get different ids.
QString RoutineInfo::id() const
{
    return schema + u'.' + name + u'(' + argumentTypes + u')';
}

size_t qHash(const RoutineInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.schema, i.name, i.kind, i.argumentTypes, i.returnType, i.language);
}

size_t qHash(const SequenceDetail &d, size_t seed)
{
    return hashing::hashFields(seed, d.lastValue, d.startValue, d.increment, d.minValue, d.maxValue, d.cacheSize,
                               d.cycles);
}

size_t qHash(const ExtensionInfo &i, size_t seed)
{
    return hashing::hashFields(seed, i.name, i.version, i.schema, i.comment);
}

// Linear scan with exact, case-sensitive comparison; false when no extensions were collected.
bool ServerCapabilities::hasExtension(QStringView name) const
{
    for (const ExtensionInfo &extension : extensions)
        if (extension.name == name)
            return true;
    return false;
}

// Returns the first match's version text unparsed; any later entry with the same name is not
// looked at.
std::optional<QString> ServerCapabilities::pgvectorVersion() const
{
    for (const ExtensionInfo &extension : extensions)
        if (extension.name == u"vector")
            return extension.version;
    return std::nullopt;
}

bool ServerCapabilities::pgvectorSupportsExtendedTypes() const
{
    return pgvectorAtLeast(0, 7);
}

bool ServerCapabilities::pgvectorAtLeast(qint64 major, qint64 minor) const
{
    const auto version = pgvectorVersion();
    if (!version)
        return false;
    QList<qint64> numbers;
    // Traces for (0, 7): "0.7.1" yields 0, 7, 1 and passes on 7 >= 7; "0.6.2" fails on 6 < 7;
    // "1.0" passes because 1 > 0 settles it before the minor is read. Empty pieces are skipped, so
    // "0..7" reads as 0, 7.
    for (QStringView piece : QStringView(*version).split(u'.', Qt::SkipEmptyParts)) {
        // Pieces that are not plain integers ("0-beta") are dropped.
        if (const auto number = parseInt64Strict(piece))
            numbers.append(*number);
    }
    // "0-beta" leaves no numbers and a lone "1" leaves one, so both give false instead of assuming
    // a minor.
    if (numbers.size() < 2)
        return false;
    if (numbers[0] != major)
        return numbers[0] > major;
    return numbers[1] >= minor;
}

qint64 ServerCapabilities::majorVersion() const
{
    // Integer division of the numeric server version: 160002 gives 16.
    return versionNumber / 10000;
}

} // namespace varn
