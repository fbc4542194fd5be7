/*
 * Turns result values and columns into what the grid shows: cell text, whether a cell may be
 * edited in place, default column widths, header titles, a signature of the columns and the rows a
 * context-menu action takes. The functions share no state, only the limits declared beside them.
 */
#include "grid/GridCellPresentation.h"

#include "core/DisplayText.h"

#include <algorithm>

namespace varn::GridCellPresentation {

bool isInlineEditable(const PGValue &value)
{
    switch (value.caseOf()) {
    case PGValue::Case::Bytea:
    case PGValue::Case::Json:
    case PGValue::Case::UnknownBinary:
        return false;
    case PGValue::Case::TypedText:
        switch (value.typedKind()) {
        case PGTypeKind::multirange:
        case PGTypeKind::array:
        case PGTypeKind::composite:
        case PGTypeKind::xml:
        case PGTypeKind::textsearch:
        case PGTypeKind::vector:
            return false;
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Structured kinds were refused above. A NULL is editable without building any text.
    if (value.isNull())
        return true;
    // Asking for one character past the limit is enough to tell an over-long text from one that
    // fits, without building the whole display text.
    const QString text = displayTextPrefix(value, maxInlineEditCharacters + 1);
    if (hasMoreCharactersThan(text, maxInlineEditCharacters))
        return false;
    // A carriage return is refused as well as a line feed.
    return !text.contains(u'\n') && !text.contains(u'\r');
}

QString cellText(const PGValue &value)
{
    QString text = displayTextPrefix(value, maxCellCharacters);
    // Only line feeds get the mark; a carriage return stays as it is.
    text.replace(u'\n', QChar(lineBreakMark));
    return text;
}

int columnWidth(PGTypeKind kind)
{
    switch (kind) {
    case PGTypeKind::boolean: return 60;
    case PGTypeKind::integer: return 80;
    case PGTypeKind::uuid: return 240;
    case PGTypeKind::json:
    case PGTypeKind::array:
    case PGTypeKind::vector: return 220;
    case PGTypeKind::timestamp: return 170;
    default: return 140;
    }
}

QStringList columnSignature(const QList<ResultColumn> &columns)
{
    QStringList signature;
    signature.reserve(columns.size());
    for (const ResultColumn &column : columns)
        signature.append(column.name + u'|' + QString::number(column.typeOID));
    return signature;
}

QString headerTitle(const ResultColumn &column, const QStringList &keyColumns)
{
    if (keyColumns.contains(column.name))
        return QStringLiteral("\U0001F511 ") + column.name;
    return column.name;
}

QList<qsizetype> contextTargetRows(qsizetype clickedRow, const QList<qsizetype> &selectedRows)
{
    QList<qsizetype> rows;
    // Example: a click on row 5 with rows {7, 2} selected gives {5}; a click on row 7 or at -1
    // gives {2, 7}.
    if (clickedRow < 0 || selectedRows.contains(clickedRow))
        rows = selectedRows;
    else
        rows = {clickedRow};
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace varn::GridCellPresentation
