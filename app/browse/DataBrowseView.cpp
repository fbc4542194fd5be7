/*
 * Shows a DataBrowseModel as a filter bar over a result grid, with a pagination bar added by a
 * queued call after construction. Model signals drive showPage, showFirstRows, showGrid,
 * showPagination and showLoading. m_showsFirstRows marks the span in which the grid holds an early
 * read-only batch instead of the stored page. The grid spec built by pageSpec carries callbacks
 * back to the model for edits, sorting, selection, deletion and context-menu actions. Deletions go
 * through one window-modal confirmation that holds the pending keys, and every sheet is opened
 * through openSheet and deletes itself on close.
 */
#include "browse/DataBrowseView.h"

#include "browse/CellViewerSheet.h"
#include "model/DataBrowseModel.h"
#include "browse/FilterBar.h"
#include "browse/InsertRowSheet.h"
#include "common/SymbolIcon.h"
#include "common/TextStyle.h"
#include "core/SQLIdentifier.h"
#include "grid/ResultGridView.h"
#include "model/UserDefaults.h"
#include "transfer/ExportSheet.h"
#include "transfer/ImportSheet.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn {

namespace {

// A sunken horizontal line, placed below the filter bar and above the pagination bar.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The object name doubles as the accessible name.
QToolButton *symbolButton(const QString &symbol, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol));
    button->setObjectName(objectName);
    button->setAccessibleName(objectName);
    return button;
}

// Sets the cell in the model. An edit that ends without new rows (refused,
// or stored as the value the page already held) gives the grid no new
// spec, so the grid is told to show the cell's value again.
QCoro::Task<> editCell(std::shared_ptr<DataBrowseModel> model, QPointer<ResultGridView> grid, qsizetype row,
                       qsizetype column, std::optional<QString> text)
{
    // The model is held by shared_ptr and the grid by QPointer, so the model stays alive across
    // the await and a grid destroyed meanwhile is skipped. A NULL edit has no typed text to drop.
    co_await model->updateCell(row, column, text);
    if (grid && text)
        grid->dropTypedText(row, column, *text);
}

} // namespace

DataBrowseView::DataBrowseView(std::shared_ptr<DataBrowseModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("data-browse"));
    // A raw pointer for the connections; m_model keeps the model alive for the view's lifetime.
    DataBrowseModel *m = m_model.get();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_filterBar = new FilterBar(m_model, this);
    layout->addWidget(m_filterBar);
    layout->addWidget(divider(this));

    // The progress indicator lies over the centre of the grid.
    m_gridArea = new QWidget(this);
    // The grid sits in cell 0,0; the progress bar added later to that same cell overlays it.
    auto *gridLayout = new QGridLayout(m_gridArea);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    m_grid = new ResultGridView(m_gridArea);
    gridLayout->addWidget(m_grid, 0, 0);
    layout->addWidget(m_gridArea, 1);

    connect(m, &DataBrowseModel::rowsChanged, this, &DataBrowseView::showPage);
    connect(m, &DataBrowseModel::firstRowsChanged, this, &DataBrowseView::showFirstRows);
    connect(m, &DataBrowseModel::resultColumnsChanged, this, [this] {
        // While first rows are on screen, the page that follows them (or
        // their end) shows these columns; the old page shown now would
        // blank them and lay the whole grid out twice.
        if (!m_showsFirstRows)
            showPage();
    });
    // These rebuild the spec from the stored m_page without taking the page again.
    connect(m, &DataBrowseModel::rowIdentityChanged, this, &DataBrowseView::showGrid);
    connect(m, &DataBrowseModel::isEditableChanged, this, &DataBrowseView::showGrid);
    connect(m, &DataBrowseModel::sortChanged, this, &DataBrowseView::showGrid);
    // rowsChanged also reaches showPage, which calls showPagination itself.
    for (const auto signal : {&DataBrowseModel::rowsChanged, &DataBrowseModel::offsetChanged,
                              &DataBrowseModel::pageSizeChanged, &DataBrowseModel::lastPageRowCountChanged,
                              &DataBrowseModel::isLoadingChanged, &DataBrowseModel::isEditableChanged,
                              &DataBrowseModel::readOnlyReasonChanged, &DataBrowseModel::selectedRowIndicesChanged})
        connect(m, signal, this, &DataBrowseView::showPagination);
    connect(m, &DataBrowseModel::isLoadingChanged, this, &DataBrowseView::showLoading);
    m_alert = new ErrorAlert(this, QStringLiteral("data-error-alert"), QStringLiteral("Data Error"));
    // Dismissing the alert clears the model's error.
    connect(m_alert, &ErrorAlert::dismissed, this, [this] { m_model->setError(std::nullopt); });
    const auto showError = [this] { m_alert->show(m_model->error()); };
    connect(m, &DataBrowseModel::errorChanged, this, showError);

    // Shows whatever page and error the model already holds when the view is built.
    showPage();
    showError();
    // Before the first paint: a posted call runs ahead of the paint Qt
    // schedules, so the first screen shows the bar all the same.
    QMetaObject::invokeMethod(this, &DataBrowseView::buildPaginationBar, Qt::QueuedConnection);
}

// The m_insert check makes a second call do nothing. Until the bar exists, showPagination and
// showLoading return early because their widgets are null.
void DataBrowseView::buildPaginationBar()
{
    if (m_insert)
        return;
    m_progress = new QProgressBar(m_gridArea);
    m_progress->setObjectName(QStringLiteral("data-progress"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(120);
    m_progress->hide();
    // The same cell as the grid with centre alignment, so the bar floats over the middle of the
    // grid.
    static_cast<QGridLayout *>(m_gridArea->layout())->addWidget(m_progress, 0, 0, Qt::AlignCenter);

    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    QFrame *line = divider(this);
    layout->addWidget(line);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(10);
    m_insert = symbolButton(QStringLiteral("plus"), QStringLiteral("insert-row"), this);
    m_delete = symbolButton(QStringLiteral("minus"), QStringLiteral("delete-rows"), this);
    m_previous = symbolButton(QStringLiteral("chevron.left"), QStringLiteral("prev-page"), this);
    m_next = symbolButton(QStringLiteral("chevron.right"), QStringLiteral("next-page"), this);
    m_range = new QLabel(this);
    m_range->setObjectName(QStringLiteral("range-label"));
    m_range->setFont(captionMonospaceFont(font()));
    m_pageSize = new QComboBox(this);
    m_pageSize->setObjectName(QStringLiteral("page-size"));
    m_pageSize->setAccessibleName(QStringLiteral("Page size"));
    m_pageSize->setFixedWidth(80);
    // Each item's data holds its size, which findData and pageSizeChosen read back.
    for (const qint64 size : UserDefaults::pageSizeChoices())
        m_pageSize->addItem(QString::number(size), size);
    m_count = new QPushButton(QStringLiteral("Count Rows"), this);
    m_count->setObjectName(QStringLiteral("count-rows"));
    m_count->setToolTip(QStringLiteral("Run SELECT count(*) with the current filter. May be slow on large tables."));
    m_count->setAttribute(Qt::WA_MacSmallSize);
    m_count->setAutoDefault(false);
    m_menu = symbolButton(QStringLiteral("square.and.arrow.up.on.square"), QStringLiteral("import-export-menu"), this);
    m_menu->setFixedWidth(50);
    // A click opens the menu directly instead of triggering an action.
    m_menu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_menu);
    menu->setToolTipsVisible(true);
    m_export = menu->addAction(QStringLiteral("Export…"));
    m_export->setObjectName(QStringLiteral("export-rows"));
    m_import = menu->addAction(QStringLiteral("Import CSV…"));
    m_import->setObjectName(QStringLiteral("import-csv"));
    m_menu->setMenu(menu);

    bar->addWidget(m_insert);
    bar->addWidget(m_delete);
    bar->addStretch(1);
    bar->addWidget(m_previous);
    bar->addWidget(m_range);
    bar->addWidget(m_next);
    bar->addWidget(m_pageSize);
    bar->addWidget(m_count);
    bar->addWidget(m_menu);
    layout->addLayout(bar);
    // Made after the view was shown, they are shown now.
    if (isVisible()) {
        for (QWidget *made : {static_cast<QWidget *>(line), static_cast<QWidget *>(m_insert),
                              static_cast<QWidget *>(m_delete), static_cast<QWidget *>(m_previous),
                              static_cast<QWidget *>(m_range), static_cast<QWidget *>(m_next),
                              static_cast<QWidget *>(m_pageSize), static_cast<QWidget *>(m_count),
                              static_cast<QWidget *>(m_menu)})
            made->show();
    }

    connect(m_insert, &QToolButton::clicked, this, &DataBrowseView::openInsertSheet);
    connect(m_delete, &QToolButton::clicked, this, [this] {
        // The selected indices are copied into a list in the set's order.
        const IndexSet &selected = m_model->selectedRowIndices();
        if (!selected.empty())
            confirmDeletion(QList<qsizetype>(selected.cbegin(), selected.cend()));
    });
    connect(m_previous, &QToolButton::clicked, this, [this] { m_model->previousPage(); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_model->nextPage(); });
    connect(m_pageSize, &QComboBox::activated, this, &DataBrowseView::pageSizeChosen);
    connect(m_count, &QPushButton::clicked, this, [this] { m_model->requestExactCount(); });
    connect(m_export, &QAction::triggered, this, &DataBrowseView::openExportSheet);
    connect(m_import, &QAction::triggered, this, &DataBrowseView::openImportSheet);

    // Brings the new widgets in line with the model's current state at once.
    showPagination();
    showLoading();
    // On screen, the bar is laid out now with its texts, ahead of the paint
    // already pending: the layout Qt posts for them would run after that
    // paint, and the bar and the grid above it would be painted once more
    // where they then go.
    if (isVisible())
        layout->activate();
}

DataBrowseView::~DataBrowseView() = default;

// Example: offset 100 with 50 rows gives "101–150"; zero rows gives "No rows" whatever the offset.
QString DataBrowseView::rangeText(qint64 offset, qsizetype rowCount)
{
    if (rowCount == 0)
        return QStringLiteral("No rows");
    return QStringLiteral("%1–%2").arg(offset + 1).arg(offset + rowCount);
}

QString DataBrowseView::deleteTitle(qsizetype rowCount)
{
    return QStringLiteral("Delete %1 row(s)?").arg(rowCount);
}

QString DataBrowseView::deleteMessage()
{
    return QStringLiteral("This runs DELETE statements inside a transaction and cannot be undone after commit.");
}

void DataBrowseView::showPage()
{
    // Taken once per page: a new selection or sort mark reuses it.
    QueryResult page = m_model->page();
    // The grid's columns come from the model's resultColumns, which replace the page's own
    // columns.
    page.columns = m_model->resultColumns();
    m_page = std::move(page);
    // The page that the first rows on screen began: the rest goes below them.
    const bool continues = m_showsFirstRows && m_model->pageContinuesFirstRows();
    // Cleared either way, so any later page is laid out in full unless first rows are shown again.
    m_showsFirstRows = false;
    if (continues)
        m_grid->extendRows(pageSpec());
    else
        m_grid->setSpec(pageSpec());
    showPagination();
}

void DataBrowseView::showGrid()
{
    // Skipped while first rows are on screen; the next showPage lays out the full spec.
    if (!m_showsFirstRows)
        m_grid->setSpec(pageSpec());
}

void DataBrowseView::showFirstRows()
{
    const QueryResult &rows = m_model->firstRows();
    // An empty batch returns the grid to the stored page if first rows were showing, and otherwise
    // changes nothing.
    if (rows.rowCount() == 0) {
        if (m_showsFirstRows)
            showPage();
        return;
    }
    // The first batch replaces the page only when it fills the visible rows and holds the
    // selection and the current row. Once first rows are showing, every later batch replaces them.
    if (!m_showsFirstRows && !firstRowsCoverPlace(rows.rowCount()))
        return;
    m_showsFirstRows = true;
    // Read-only and without callbacks: the model's page is still the old one.
    ResultGridSpec spec;
    spec.result = rows;
    spec.keyColumns = m_model->rowIdentity().keyColumns();
    if (!m_model->sort().isEmpty()) {
        spec.sortColumn = m_model->sort().first().column;
        spec.sortAscending = m_model->sort().first().ascending;
    }
    m_grid->setSpec(std::move(spec));
    showPagination();
}

// Example: a 300-pixel viewport with 20-pixel rows gives onScreen 16, so with the top row at 0 at
// least 16 rows are needed. Every selected index and the current row must also lie below rowCount.
bool DataBrowseView::firstRowsCoverPlace(qsizetype rowCount) const
{
    const GridTableView *table = m_grid->table();
    // max(1, …) keeps the division below from dividing by zero.
    const int rowHeight = std::max(1, table->verticalHeader()->defaultSectionSize());
    // rowAt returns -1 when no row lies at the top, which counts as 0.
    const qsizetype top = std::max(0, table->rowAt(0));
    const qsizetype onScreen = table->viewport()->height() / rowHeight + 1;
    const IndexSet &selected = m_model->selectedRowIndices();
    // A missing current index has row -1 and so passes the last test.
    return top + onScreen <= rowCount && (selected.empty() || *selected.rbegin() < rowCount)
           && table->currentIndex().row() < rowCount;
}

// Uses the stored m_page, not a fresh page. Model callbacks hold the shared_ptr, while the
// double-click and delete callbacks capture this and rely on the grid being owned by the view.
ResultGridSpec DataBrowseView::pageSpec()
{
    const DataBrowseModel *m = m_model.get();
    ResultGridSpec spec;
    spec.result = m_page;
    spec.keyColumns = m->rowIdentity().keyColumns();
    spec.isEditable = m->isEditable();
    if (!m->sort().isEmpty()) {
        spec.sortColumn = m->sort().first().column;
        spec.sortAscending = m->sort().first().ascending;
    }
    const std::shared_ptr<DataBrowseModel> model = m_model;
    spec.onEdit = [model, grid = QPointer<ResultGridView>(m_grid)](qsizetype row, qsizetype column,
                                                                   const std::optional<QString> &text) {
        editCell(model, grid, row, column, text);
    };
    spec.onSortToggle = [model](const QString &column) { model->toggleSort(column); };
    spec.onSelectionChange = [model](const QList<qsizetype> &rows) {
        model->setSelectedRowIndices(IndexSet(rows.cbegin(), rows.cend()));
    };
    spec.onDoubleClickCell = [this](qsizetype row, qsizetype column) { openCellViewer(row, column); };
    spec.onDeleteRows = [this](const QList<qsizetype> &rows) { confirmDeletion(rows); };
    GridContextActions actions;
    // The schema-qualified name given to the grid's context actions.
    actions.qualifiedTableName = SQLIdentifier::qualified(m->relation().schema, m->relation().name);
    actions.onDuplicateRow = [model](qsizetype row) { model->duplicateRow(row); };
    actions.bindRowActions = [this](qsizetype row, qsizetype column, const QList<qsizetype> &targets) {
        return bindMenuRowActions(row, column, targets);
    };
    spec.contextMenuActions = actions;
    return spec;
}

void DataBrowseView::showPagination()
{
    if (!m_insert)
        return;
    const DataBrowseModel *m = m_model.get();
    const bool editable = m->isEditable();
    // The insert button is enabled only for an editable model; the tooltip chain below explains a
    // disabled one.
    m_insert->setEnabled(editable);
    // A disabled button says why it is disabled.
    const QString note = m->readOnlyNote();
    m_insert->setToolTip(editable         ? QStringLiteral("Insert row")
                         : note.isEmpty() ? QStringLiteral("Table has no stable key — read-only")
                                          : note);
    // The selection is of rows that are not on screen while first rows are.
    m_delete->setEnabled(editable && !m->selectedRowIndices().empty() && !m_showsFirstRows);
    m_delete->setToolTip(editable ? QString() : note);
    m_import->setToolTip(editable ? QString() : note);
    m_previous->setEnabled(m->offset() > 0 && !m->isLoading());
    // Example: with a page size of 100, a last page of 100 rows enables Next and one of 37 rows
    // disables it. Both buttons are off while loading.
    m_next->setEnabled(m->lastPageRowCount() >= m->pageSize() && !m->isLoading());
    m_range->setText(rangeText(m->offset(), m->rowCount()));
    // Blocks the combo's signals while it is set to match the model, so syncing the selection does
    // not look like a user choice.
    const QSignalBlocker blocker(m_pageSize);
    m_pageSize->setCurrentIndex(m_pageSize->findData(m->pageSize()));
    m_import->setEnabled(editable);
}

void DataBrowseView::showLoading()
{
    if (m_progress)
        m_progress->setVisible(m_model->isLoading());
}

void DataBrowseView::pageSizeChosen(int index)
{
    const qint64 size = m_pageSize->itemData(index).toLongLong();
    // Choosing the size already in use does nothing; any other size is stored and the rows reload
    // from the first page.
    if (size == m_model->pageSize())
        return;
    m_model->setPageSize(size);
    m_model->reloadFromStart();
}

GridMenuRowActions DataBrowseView::bindMenuRowActions(qsizetype row, qsizetype column, const QList<qsizetype> &targets)
{
    // Everything is taken now, while the positions still name the rows the
    // user right-clicked: a page loaded before an item is chosen changes
    // nothing of what it acts on.
    GridMenuRowActions actions;
    const std::shared_ptr<DataBrowseModel> model = m_model;
    const QPointer<DataBrowseView> self(this);
    // Cell actions exist only for a real cell. The viewer context and the key used to set NULL are
    // taken here.
    if (row >= 0 && column >= 0) {
        const CellViewerContext context = CellViewerContext::open(model.get(), row, column);
        actions.viewCell = [self, context] {
            if (self)
                self->openCellViewer(context);
        };
        const MutationSQL::KeyValues key = model->keyValues(row);
        actions.setNull = [model, key, column] { model->updateCell(key, column, std::nullopt); };
    }
    // Row actions exist only when the first target lies within the model's rows. The row to
    // duplicate and the deletion keys are copied now.
    if (!targets.isEmpty() && targets.first() < model->rowCount()) {
        const ResultRow first = model->page().row(targets.first());
        actions.duplicateRow = [model, first] { model->duplicateRow(first); };
        const QList<MutationSQL::KeyValues> keys = model->deletionKeys(targets);
        // The QPointer lets a menu action that fires after the view is gone do nothing.
        actions.deleteRows = [self, targets, keys] {
            if (self)
                self->confirmDeletion(targets, keys);
        };
    }
    return actions;
}

void DataBrowseView::confirmDeletion(const QList<qsizetype> &rows)
{
    // Looks up keys for the given rows on the current page at the moment of the request.
    confirmDeletion(rows, m_model->deletionKeys(rows));
}

void DataBrowseView::confirmDeletion(const QList<qsizetype> &rows, const QList<MutationSQL::KeyValues> &keys)
{
    // A second request replaces an open box. Disconnecting the old box keeps its finished signal
    // from reaching confirmationClosed, and the pending rows and keys are overwritten.
    if (m_confirmation) {
        QMessageBox *old = m_confirmation;
        m_confirmation = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    m_pendingDeletion = rows;
    m_pendingKeys = keys;

    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("delete-confirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(deleteTitle(rows.size()));
    box->setTextFormat(Qt::PlainText);
    box->setText(deleteTitle(rows.size()));
    box->setInformativeText(deleteMessage());
    // Wide enough for the message on one line, and with it the window's
    // title, up to most of the screen.
    if (auto *message = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        // The message width plus 2 pixels of slack, capped at three quarters of the screen's
        // available width.
        int width = message->fontMetrics().horizontalAdvance(deleteMessage()) + 2;
        if (const QScreen *screen = this->screen())
            width = std::min(width, screen->availableGeometry().width() * 3 / 4);
        message->setMinimumWidth(width);
    }
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirm-delete"));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel-delete"));
    // Cancel is both the default and the Escape button, so neither Enter nor Escape deletes.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // A finished signal from a box that has already been replaced is ignored.
        if (box != m_confirmation)
            return;
        m_confirmation = nullptr;
        box->deleteLater();
        // Deletion is confirmed only when the clicked button was Delete.
        confirmationClosed(box->clickedButton() == remove);
    });
    m_confirmation = box;
    box->open();
}

void DataBrowseView::confirmationClosed(bool confirmed)
{
    // The keys are copied before clearing, and only keys are used; the pending row positions just
    // mark that a request exists.
    const QList<MutationSQL::KeyValues> keys = m_pendingKeys;
    const bool pending = m_pendingDeletion.has_value();
    m_pendingDeletion.reset();
    m_pendingKeys.clear();
    if (confirmed && pending)
        m_model->deleteRowsWithKeys(keys);
}

void DataBrowseView::openSheet(QDialog *sheet)
{
    // The sheet deletes itself when closed; m_sheet records the last sheet opened.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    sheet->open();
}

void DataBrowseView::openCellViewer(qsizetype row, qsizetype column)
{
    // A new context each time, so the sheet starts afresh.
    openCellViewer(CellViewerContext::open(m_model.get(), row, column));
}

void DataBrowseView::openCellViewer(const CellViewerContext &context)
{
    // The save callback writes through the context's saved row key.
    openSheet(new CellViewerSheet(context, CellViewerSheet::updateInModel(context), this));
}

void DataBrowseView::openInsertSheet()
{
    openSheet(new InsertRowSheet(m_model.get(), this));
}

void DataBrowseView::openExportSheet()
{
    const RelationInfo &relation = m_model->relation();
    // Passes the model's current columns and rows together with the qualified table name.
    openSheet(new ExportSheet(m_model.get(), m_model->resultColumns(), m_model->rows(),
                              SQLIdentifier::qualified(relation.schema, relation.name), this));
}

void DataBrowseView::openImportSheet()
{
    // The import sheet, unlike the others, receives the shared_ptr itself.
    openSheet(new ImportSheet(m_model, this));
}

} // namespace varn
