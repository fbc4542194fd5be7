#pragma once

#include "core/Catalog.h"

#include <QList>
#include <QStringList>

namespace varn {

// The columns whose values single out one row of a relation for editing.
class RowIdentity
{
public:
    enum class Case { primaryKey, uniqueColumns, none };

    static RowIdentity primaryKey(const QStringList &columns) { return RowIdentity(Case::primaryKey, columns); }
    static RowIdentity uniqueColumns(const QStringList &columns) { return RowIdentity(Case::uniqueColumns, columns); }
    static RowIdentity none() { return RowIdentity(Case::none, {}); }

    // The primary key of a table or partitioned table; else the narrowest
    // unique constraint over NOT NULL columns (the earlier one on a tie); else
    // none. Always none for views, materialized views, foreign tables and
    // sequences, and for a table with inheritance children: their rows show
    // with the table's, and the table's key does not single one out among
    // them. Constraints without columns never serve as a key.
    static RowIdentity determine(const QList<ConstraintInfo> &constraints, const QList<ColumnInfo> &columns,
                                 RelationKind kind, bool hasInheritanceChildren);

    Case caseOf() const { return m_case; }
    // The key columns in key order; empty for none.
    const QStringList &keyColumns() const { return m_columns; }
    // An identity without key columns addresses no row, whatever its case.
    bool allowsEditing() const { return m_case != Case::none && !m_columns.isEmpty(); }

    bool operator==(const RowIdentity &) const = default;

private:
    RowIdentity(Case c, const QStringList &columns) : m_case(c), m_columns(columns) {}

    Case m_case;
    QStringList m_columns;
};

} // namespace varn
