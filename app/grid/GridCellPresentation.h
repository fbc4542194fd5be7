#pragma once

#include "core/PGType.h"
#include "core/PGValue.h"
#include "core/QueryResult.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace varn::GridCellPresentation {

// Characters (as the user sees them) a cell shows at most.
inline constexpr qsizetype maxCellCharacters = 500;
// Values with a longer display text are not edited in the cell.
inline constexpr qsizetype maxInlineEditCharacters = 200;
// What a cell shows in place of each line feed.
inline constexpr char16_t lineBreakMark = u'\u2424';

// Whether the value may be edited in the cell itself: not bytes, JSON or
// the structured typed texts, not texts over 200 characters, and not texts
// with a line break (the cell shows those with a mark that must never be
// written back).
bool isInlineEditable(const PGValue &value);

// The text of a cell: "NULL" for SQL NULL, otherwise the first 500
// characters of the display text with every line feed shown as "␤".
QString cellText(const PGValue &value);

// Default width in pixels of a column of this kind.
int columnWidth(PGTypeKind kind);

// One "name|oid" text per column; the grid keeps the user's column widths
// and order while this stays the same.
QStringList columnSignature(const QList<ResultColumn> &columns);

// The header title: the key mark, a space and the name for a key column,
// the name alone otherwise.
QString headerTitle(const ResultColumn &column, const QStringList &keyColumns);

// The rows a context-menu action takes, ascending: the selection when the
// menu was opened outside the rows (clickedRow -1) or over a selected row,
// otherwise the clicked row alone.
QList<qsizetype> contextTargetRows(qsizetype clickedRow, const QList<qsizetype> &selectedRows);

} // namespace varn::GridCellPresentation
