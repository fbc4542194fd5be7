#pragma once

#include "core/Catalog.h"
#include "core/Error.h"
#include "postgres/DatabaseSession.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

// Reads the server's catalog through a session and turns the answers into
// catalog records. Each call runs one fixed statement with text parameters
// and throws what the session throws; results keep the server's row order.
// Holds nothing between calls: make one on the spot over the session.
class Introspector
{
public:
    explicit Introspector(std::shared_ptr<DatabaseSession> session);

    const std::shared_ptr<DatabaseSession> &session() const { return m_session; }

    QList<DatabaseInfo> databases() const;
    // User schemas first, then the server's own, each group by name;
    // pg_toast is left out.
    QList<SchemaInfo> schemas() const;
    QList<RelationInfo> relations(const QString &schema) const;
    QList<ColumnInfo> columns(quint32 relationOID) const;
    // The columns whose type has no default ordering (json, xml, point and
    // the other geometric types, arrays, composites and domains of them),
    // which ORDER BY refuses by themselves.
    QStringList unorderedColumns(quint32 relationOID) const;
    QList<ConstraintInfo> constraints(quint32 relationOID) const;
    // The primary key and unique constraints, as constraints() gives them
    // but without a definition: what a row's key is chosen from.
    QList<ConstraintInfo> keyConstraints(quint32 relationOID) const;
    // columns() and keyConstraints() in one round trip, each filled as its
    // answer arrives, so the columns read before a failed key read are kept.
    void columnsAndKeyConstraints(quint32 relationOID, std::optional<QList<ColumnInfo>> &columns,
                                  std::optional<QList<ConstraintInfo>> &keyConstraints) const;
    QList<IndexInfo> indexes(quint32 relationOID) const;
    QList<TriggerInfo> triggers(quint32 relationOID) const;
    QList<PolicyInfo> policies(quint32 relationOID) const;
    QList<RoutineInfo> routines(const QString &schema) const;
    // None when the schema holds no sequence of that name.
    std::optional<SequenceDetail> sequenceDetail(const QString &schema, const QString &name) const;
    // Empty when the server has no definition to give.
    QString viewDefinition(quint32 relationOID) const;

private:
    std::shared_ptr<DatabaseSession> m_session;
};

// A catalog answer held a list column that could not be read as an array.
// Guessing an empty list instead would make a keyed table look unkeyed.
class CatalogListError : public ErrorOf<CatalogListError>
{
public:
    explicit CatalogListError(const QString &column) : column(column) {}

    QString column; // the result column's name

    QString userDescription() const override;
};

} // namespace varn
