#pragma once

#include "browse/CellViewerSheet.h"
#include "common/ErrorAlert.h"
#include "grid/ResultGridSpec.h"
#include "core/QueryResult.h"
#include "data/MutationSQL.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace varn {

class DataBrowseModel;
class FilterBar;
class ResultGridView;

// The Data tab of a connected window for one relation: the filter bar, the
// page of rows in the result grid (edits, Set to NULL, Duplicate, Delete,
// sorting by header click, the cell viewer on double click) and the
// pagination bar (insert, delete, previous, range, next, page size, Count
// Rows, import and export). The rows and every state but the open sheets
// and dialogs belong to the model; each action starts one model operation
// and does not wait for it. A failure of any of them shows in the "Data
// Error" alert, and closing the alert clears the model's error. While a
// page loads, its first rows may stand in for the previous page, read-only,
// when they cover the rows on screen and the selection.
//
// Object names: "insert-row", "delete-rows", "prev-page", "next-page",
// "page-size", "count-rows", "import-export-menu", "range-label",
// "data-progress", "delete-confirmation", "data-error-alert".
class DataBrowseView : public QWidget
{
    Q_OBJECT

public:
    explicit DataBrowseView(std::shared_ptr<DataBrowseModel> model, QWidget *parent = nullptr);
    ~DataBrowseView() override;

    // "1–500": the first and last row of the page, counted from 1.
    static QString rangeText(qint64 offset, qsizetype rowCount);
    static QString deleteTitle(qsizetype rowCount);
    static QString deleteMessage();

    DataBrowseModel *model() const { return m_model.get(); }
    FilterBar *filterBar() const { return m_filterBar; }
    ResultGridView *grid() const { return m_grid; }
    // The pagination bar and the progress indicator are made just after the
    // view, when the event loop next runs (the first load goes out before
    // them), or at once when asked for.
    QToolButton *insertButton() { return buildPaginationBar(), m_insert; }
    QToolButton *deleteButton() { return buildPaginationBar(), m_delete; }
    QToolButton *previousButton() { return buildPaginationBar(), m_previous; }
    QToolButton *nextButton() { return buildPaginationBar(), m_next; }
    QLabel *rangeLabel() { return buildPaginationBar(), m_range; }
    QComboBox *pageSizePicker() { return buildPaginationBar(), m_pageSize; }
    QPushButton *countButton() { return buildPaginationBar(), m_count; }
    QToolButton *importExportMenu() { return buildPaginationBar(), m_menu; }
    QAction *exportAction() { return buildPaginationBar(), m_export; }
    QAction *importAction() { return buildPaginationBar(), m_import; }
    QProgressBar *progress() { return buildPaginationBar(), m_progress; }

    // The delete confirmation while it is open, else null, and the rows it
    // asks about (positions on the page when it opened).
    QMessageBox *deleteConfirmation() const { return m_confirmation; }
    const std::optional<QList<qsizetype>> &pendingDeletion() const { return m_pendingDeletion; }
    // The "Data Error" alert while it is shown, else null.
    QMessageBox *errorAlert() const { return m_alert->box(); }
    // The sheet opened last, while it is open.
    QDialog *openSheet() const { return m_sheet; }

    // Asks to confirm the delete of these page rows. Their keys are taken
    // now: a page loaded while the dialog is open does not change which rows
    // "Delete" removes.
    void confirmDeletion(const QList<qsizetype> &rows);
    // The same with the rows' keys taken earlier (when the context menu
    // opened).
    void confirmDeletion(const QList<qsizetype> &rows, const QList<MutationSQL::KeyValues> &keys);

private:
    void buildPaginationBar();
    void showPage();
    void showGrid();
    // The first rows of a page still loading, read-only, in place of the
    // page; the page again when they go without it.
    void showFirstRows();
    // Whether first rows of that many fill the grid where the user is: the
    // rows on screen, the selection and the current cell lie within them.
    bool firstRowsCoverPlace(qsizetype rowCount) const;
    ResultGridSpec pageSpec();
    void showPagination();
    void showLoading();
    void confirmationClosed(bool confirmed);
    void pageSizeChosen(int index);
    void openSheet(QDialog *sheet);
    void openCellViewer(qsizetype row, qsizetype column);
    void openCellViewer(const CellViewerContext &context);
    GridMenuRowActions bindMenuRowActions(qsizetype row, qsizetype column, const QList<qsizetype> &targets);
    void openInsertSheet();
    void openExportSheet();
    void openImportSheet();

    std::shared_ptr<DataBrowseModel> m_model;
    FilterBar *m_filterBar;
    QWidget *m_gridArea;
    ResultGridView *m_grid;
    QProgressBar *m_progress = nullptr;
    QToolButton *m_insert = nullptr;
    QToolButton *m_delete = nullptr;
    QToolButton *m_previous = nullptr;
    QLabel *m_range = nullptr;
    QToolButton *m_next = nullptr;
    QComboBox *m_pageSize = nullptr;
    QPushButton *m_count = nullptr;
    QToolButton *m_menu = nullptr;
    QAction *m_export = nullptr;
    QAction *m_import = nullptr;

    // The page as the grid shows it; made again only when the rows or their
    // columns change, not for a new selection or sort mark.
    QueryResult m_page;
    // The grid shows the model's first rows instead of m_page: nothing in
    // it acts on rows until the page comes.
    bool m_showsFirstRows = false;

    std::optional<QList<qsizetype>> m_pendingDeletion;
    QList<MutationSQL::KeyValues> m_pendingKeys;
    QPointer<QMessageBox> m_confirmation;
    ErrorAlert *m_alert;
    QPointer<QDialog> m_sheet;
};

} // namespace varn
