/*
 * Chooses the key columns that editing statements address a row by: the first primary key with
 * columns, else the narrowest unique constraint whose columns are all NOT NULL, else none.
 */
#include "RowIdentity.h"

#include <QSet>
#include <algorithm>

namespace varn {

RowIdentity RowIdentity::determine(const QList<ConstraintInfo> &constraints, const QList<ColumnInfo> &columns,
                                   RelationKind kind, bool hasInheritanceChildren)
{
    if (kind != RelationKind::table && kind != RelationKind::partitionedTable)
        return none();
    if (kind == RelationKind::table && hasInheritanceChildren)
        return none();

    // An empty column list would make the grid editable while every
    // statement keyed on it fails.
    for (const ConstraintInfo &constraint : constraints) {
        if (constraint.kind == ConstraintKind::primaryKey && !constraint.columns.isEmpty())
            return primaryKey(constraint.columns);
    }

    // A nullable column lets several rows hold NULL despite a unique constraint, so only
    // constraints whose every column is declared NOT NULL qualify; names match exactly.
    QSet<QString> notNull;
    for (const ColumnInfo &column : columns) {
        if (!column.isNullable)
            notNull.insert(column.name);
    }

    // Pointers into `constraints`, valid only during this call.
    QList<const ConstraintInfo *> candidates;
    for (const ConstraintInfo &constraint : constraints) {
        if (constraint.kind != ConstraintKind::unique || constraint.columns.isEmpty())
            continue;
        const bool allNotNull = std::all_of(constraint.columns.begin(), constraint.columns.end(),
                                            [&](const QString &name) { return notNull.contains(name); });
        if (allNotNull)
            candidates.append(&constraint);
    }
    if (candidates.isEmpty())
        return none();
    // For unique candidates over (a, b), (c) and (d), widths 2, 1, 1, this picks (c).
    const auto narrowest = std::min_element(candidates.begin(), candidates.end(), [](auto *a, auto *b) {
        return a->columns.size() < b->columns.size();
    }); // the first of equal width, as a stable sort would keep it
    return uniqueColumns((*narrowest)->columns);
}

} // namespace varn
