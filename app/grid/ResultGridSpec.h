#pragma once

#include "core/QueryResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace varn {

// The context menu's row actions bound to the rows the menu was opened
// for. An empty action does nothing.
struct GridMenuRowActions
{
    std::function<void()> viewCell;     // "View Cell…"
    std::function<void()> setNull;      // "Set to NULL"
    std::function<void()> duplicateRow; // "Duplicate Row"
    std::function<void()> deleteRows;   // "Delete Row(s)…"
};

// Extra data for the grid's context menu.
struct GridContextActions
{
    // The table the SQL INSERT and SQL UPDATE copies name, already quoted
    // and qualified; none: a quoted placeholder ("table").
    std::optional<QString> qualifiedTableName;
    // "Duplicate Row" with the lowest target row; none: the item does nothing.
    std::function<void(qsizetype row)> onDuplicateRow;
    // Called as the menu opens, with the clicked cell (-1 where there is
    // none) and the target rows, positions in the rows shown at that moment.
    // When set, the four row actions run what it returns instead of the
    // callbacks above: an owner whose rows may be reloaded while the menu is
    // open binds them to the rows themselves (by key), so that the action
    // never reaches a row that has taken the position meanwhile.
    std::function<GridMenuRowActions(qsizetype clickedRow, qsizetype clickedColumn, const QList<qsizetype> &targetRows)>
        bindRowActions;
};

// Everything a ResultGridView shows and whom it tells about the user's
// gestures. The grid keeps nothing else: the owner answers a callback by
// handing the grid a new spec (ResultGridView::setSpec).
//
// Row indexes and column indexes in every callback are positions in
// result's rows and result.columns, whatever order the user dragged the
// columns into. Callbacks run on the main thread, synchronously inside the
// gesture, and may call setSpec() themselves; the one exception is onEdit
// for a text typed in place, which comes just after the cell's editor has
// closed (from the event loop), so that a new spec never lands inside it.
//
// The query tab fills result only (read-only, no callbacks); the data
// browser fills everything.
struct ResultGridSpec
{
    // Columns and rows to show, read through QueryResult's read API only.
    QueryResult result;
    // Names of the columns of the editing key: their headers carry a key
    // mark, and the SQL UPDATE copy keys on them. Order carries no meaning.
    QStringList keyColumns;
    // In-place editing, "Set to NULL", "Duplicate Row", "Delete Row(s)…" and
    // the Delete and Backspace keys work only when true.
    bool isEditable = false;
    // The column whose header shows the sort indicator; none: no indicator.
    std::optional<QString> sortColumn;
    bool sortAscending = true;

    // A cell is to take a new value: the typed text, or none for SQL NULL
    // ("Set to NULL"). The cell shows the typed text until the next spec, or
    // until the owner drops it (ResultGridView::dropTypedText) for an edit
    // that brought no new rows.
    std::function<void(qsizetype row, qsizetype column, const std::optional<QString> &text)> onEdit;
    // The user clicked the header of this column. The indicator only moves
    // when the owner hands in a new sortColumn / sortAscending.
    std::function<void(const QString &columnName)> onSortToggle;
    // The selected rows, ascending, after every change: the user's, and a
    // new spec that leaves fewer rows than were selected.
    std::function<void(const QList<qsizetype> &rows)> onSelectionChange;
    // A double click on a cell that is not edited in place, or "View Cell…".
    std::function<void(qsizetype row, qsizetype column)> onDoubleClickCell;
    // Delete these rows (ascending); the grid asks no confirmation.
    std::function<void(const QList<qsizetype> &rows)> onDeleteRows;

    std::optional<GridContextActions> contextMenuActions;
};

} // namespace varn
