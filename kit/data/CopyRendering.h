#pragma once

#include "core/QueryResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace varn::CopyRendering {

// Texts for copying result rows to the clipboard. Pure; any thread.

// Header names as they are, joined by tabs; each row's cells TSV-escaped
// ("NULL" for SQL NULL), joined by tabs. Every line ends with a line feed.
QString tsv(const QList<ResultColumn> &columns, const QList<ResultRow> &rows, bool includeHeader);
// Header names and cells CSV-escaped (SQL NULL as an empty field), joined by
// commas. Every line ends with a carriage return and line feed.
QString csv(const QList<ResultColumn> &columns, const QList<ResultRow> &rows, bool includeHeader);
// A pretty-printed JSON array of one object per row, keys sorted.
QString json(const QList<ResultColumn> &columns, const QList<ResultRow> &rows);
// One INSERT statement per row, joined by line feeds.
QString sqlInsert(QStringView table, const QList<ResultColumn> &columns, const QList<ResultRow> &rows);
// One UPDATE statement per row, joined by line feeds: the non-key columns in
// SET, the key columns in WHERE ("IS NULL" for a NULL key cell). A row gives
// no statement when one of the key columns is missing from the columns it
// covers (a partial key could update many rows) or when nothing is left to
// SET. None when keyColumns is empty or no row gives a statement.
std::optional<QString> sqlUpdate(QStringView table, const QList<ResultColumn> &columns, const QList<ResultRow> &rows,
                                 const QStringList &keyColumns);

} // namespace varn::CopyRendering
