#pragma once

#include "SQLFragment.h"
#include "core/Catalog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace varn {

// One sort key of the data browser; a list gives the order, major key first.
struct SortDescriptor
{
    QString column; // unquoted
    bool ascending = true;
    // Orders by the value's text, for a type without an ordering of its
    // own (json, xml, point...), which ORDER BY refuses.
    bool byText = false;

    bool operator==(const SortDescriptor &) const = default;
};

// The read statements of the data browser and the table export. Pure; never
// fails: bad raw WHERE text or unknown columns are reported by the server.
namespace BrowseSQL {

// One page of a relation with every column cast to text under its own name.
// The filter's placeholders and parameters are used as they are; the raw
// WHERE text is inserted verbatim in brackets and brings no parameters.
//
// Without a total order the server may hand out rows in another order for
// each page (a synchronized scan starts where another session's scan is; a
// sort leaves equal values in any order), so pages repeat and skip rows.
// The key columns, when given, make the order total: they order the rows
// when no sort is given, and follow the sort keys (those not among them,
// ascending) as the last tie-breakers.
SQLFragment select(QStringView schema, QStringView table, const QList<ColumnInfo> &columns,
                   const std::optional<SQLFragment> &filter, const std::optional<QString> &rawWhere,
                   const QList<SortDescriptor> &sort, qint64 limit, qint64 offset,
                   const QStringList &keyColumns = {});

// Every row of a relation in whatever order the server reads them: one
// statement, so one snapshot. Every column gives the text the page's cast
// to text gives when COPY writes it: a column whose type writes that text by
// itself is read bare, the others are cast under their own names.
SQLFragment selectAll(QStringView schema, QStringView table, const QList<ColumnInfo> &columns);

// The exact row count, as text, under the same conditions as select().
SQLFragment exactCount(QStringView schema, QStringView table, const std::optional<SQLFragment> &filter,
                       const std::optional<QString> &rawWhere);

} // namespace BrowseSQL

} // namespace varn
