#pragma once

#include "grid/ResultGridSpec.h"

#include <QList>
#include <QStringList>
#include <QTableView>
#include <QWidget>

class QAction;
class QMenu;

namespace varn {

class ResultGridModel;
class ResultGridView;

// The table of the grid: the delete keys, and a right click that opens the
// context menu without touching the selection.
class GridTableView : public QTableView
{
    Q_OBJECT

public:
    explicit GridTableView(ResultGridView *grid);

    // The row and column under the last context menu, -1 when it opened
    // outside the rows or columns.
    int clickedRow() const { return m_clickedRow; }
    int clickedColumn() const { return m_clickedColumn; }

    // Records the cell at a point of the viewport as the clicked one and
    // readies the menu for the grid's current spec; what a right click
    // shows at that point.
    QMenu *menuAt(const QPoint &viewportPosition);

    // Scroll bars that repaint an unchanged picture without drawing it again.
    void useCachedScrollBars();

    // Runs now the layout Qt scheduled for rows added below the ones shown,
    // from `firstAdded` on: it sets the scroll range, leaves the painted
    // cells alone and paints the added rows that show.
    void layOutAddedRows(int firstAdded);
    void doItemsLayout() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    ResultGridView *m_grid;
    int m_clickedRow = -1;
    int m_clickedColumn = -1;
    bool m_onlyRowsAdded = false;
};

// The one table of rows: a query tab's result (read-only) and the data
// browser's page (editable). Hand it a ResultGridSpec with setSpec(); it
// reports the user's gestures through the spec's callbacks and never
// changes what it shows by itself (sort indicators, values and the key
// marks change only with a new spec).
//
// - Columns keep the user's widths and order while their names and type
//   OIDs stay the same; other columns start at a width by their kind.
// - The selection survives a new spec as far as its rows still exist; a
//   selection that shrinks that way is reported through onSelectionChange.
// - A double click on a cell edits it in place when the grid is editable
//   and the value is short and plain; any other cell goes to
//   onDoubleClickCell.
// - Delete or Backspace with rows selected calls onDeleteRows (editable
//   grids only).
// - Ctrl+C copies the selected rows as TSV, as the menu's "Copy Row(s) as
//   TSV" does with the selection, and that item shows the shortcut.
// - The context menu copies the clicked cell or the target rows as TSV,
//   CSV, JSON, SQL INSERT or SQL UPDATE, and in editable grids sets a cell
//   to NULL, duplicates a row and deletes rows. The target rows are the
//   selection when the menu opens over a selected row or outside the rows,
//   else the clicked row alone; a right click never changes the selection.
//   Every action acts on the rows shown when the menu opened, also when a
//   new spec arrived meanwhile.
//
// Object names: the table "result-grid"; the menu items "copy-cell",
// "copy-tsv", "copy-csv", "copy-json", "copy-insert", "copy-update",
// "view-cell", "set-null", "duplicate-row", "delete-rows".
class ResultGridView : public QWidget
{
    Q_OBJECT

public:
    explicit ResultGridView(QWidget *parent = nullptr);
    ~ResultGridView() override;

    void setSpec(ResultGridSpec spec);
    // The same as setSpec() for a result that begins with the rows shown now
    // under the same columns (the rest of rows that came first): the rows
    // shown are kept, not reset, and are not painted again; the place and
    // the selection stay. Any other result goes to setSpec().
    void extendRows(ResultGridSpec spec);
    const ResultGridSpec &spec() const { return m_spec; }
    // Ends an edit that brought no new rows (the owner refused it, or it
    // stored the value the cell held): the cell shows its value from the
    // spec again instead of the typed text. A text typed into the cell since
    // stays.
    void dropTypedText(qsizetype row, qsizetype column, const QString &text);

    GridTableView *table() const { return m_table; }
    // Made when first asked for: most grids never open it.
    QMenu *contextMenu();
    // The selected rows, ascending.
    QList<qsizetype> selectedRows() const;

    // The context menu's actions; they act on the table's clicked cell and
    // the target rows described above.
    void copyCell();
    void copyTSV();
    void copyCSV();
    void copyJSON();
    void copyInsert();
    void copyUpdate();
    void viewCell();
    void setNull();
    void duplicateRow();
    void deleteRows();

private:
    friend class GridTableView;

    void attachModel();
    void buildMenu();
    void updateMenu();
    void syncColumns(bool rebuild);
    void fitSingleColumn(bool rebuild);
    void applySortIndicator();
    void restoreSelection(const QList<qsizetype> &rows, int currentRow, int currentColumn);
    void reportSelection();
    void headerClicked(int logicalIndex);
    void cellDoubleClicked(const QModelIndex &index);
    void commitEdit(int row, int column, const QString &text);
    // A delete key: true when it was taken as a delete request.
    bool deleteKeyPressed();
    QList<qsizetype> targetRows() const;
    void copyRows(const std::function<QString(const QList<ResultRow> &)> &render);
    QString tableNameForCopies() const;

    ResultGridSpec m_spec;
    // What the open menu acts on, taken when it opened: the rows then shown
    // (for the copies), the target rows and the owner's bound row actions.
    QueryResult m_menuResult;
    QList<qsizetype> m_menuTargets;
    std::optional<GridMenuRowActions> m_menuActions;
    ResultGridModel *m_model;
    GridTableView *m_table;
    QMenu *m_menu = nullptr;
    QList<QAction *> m_editingActions;
    QStringList m_signature;
    QList<qsizetype> m_reportedSelection;
    // Set while the grid applies a spec, so that what it does itself is not
    // reported as the user's.
    bool m_applying = false;
};

} // namespace varn
