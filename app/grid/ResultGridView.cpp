#include "grid/ResultGridView.h"

#include "common/ApplicationStyle.h"
#include "common/CachedScrollBar.h"
#include "common/SystemColor.h"
#include "data/CopyRendering.h"
#include "grid/GridCellPresentation.h"
#include "grid/ResultGridModel.h"

#include <QAction>
#include <QCache>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace varn {

namespace {

void assertMainThread()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

// The one delegate: a frameless line edit that starts empty over a NULL
// cell and hands the typed text to the model, which decides whether it is
// a change.
class GridCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        auto *editor = new QLineEdit(parent);
        editor->setFrame(false);
        editor->setFont(option.font);
        return editor;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *field = static_cast<QLineEdit *>(editor);
        // Typing into a NULL cell starts from nothing, not from "NULL".
        field->setText(index.data(ResultGridModel::IsNullRole).toBool() ? QString()
                                                                        : index.data(Qt::EditRole).toString());
        field->selectAll();
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
    }

    // The style lays a cell's text out five times to paint it (three times
    // to size it, once to decide on eliding, once to draw), and twice more
    // for a text it elides. A plain cell (one line, no focus, no editor) is
    // painted here with the same steps: one layout, and for a text that does
    // not fit the style's elided text laid out once more; anything else goes
    // to the style.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        if (!paintsPlainly(opt, style)) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
        const CellLayout *cell = cellLayout(opt, textRect.width(), painter->device());
        if (!cell) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }
        // Placed by the whole text's line, as the style places its elided text.
        const QRect layoutRect =
            QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment, cell->size, textRect);

        painter->save();
        painter->setClipRect(opt.rect);
        // Unselected and without a background of its own, the style's panel
        // draws nothing, after working out its frame colours all the same.
        if (opt.state & QStyle::State_Selected || opt.backgroundBrush.style() != Qt::NoBrush)
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                     : QPalette::Text));
        (cell->elided ? *cell->elided : cell->layout).draw(painter, QPointF(textRect.x(), layoutRect.top()));
        painter->restore();
    }

private:
    // A cell's text laid out in one line, and the style's elided text when
    // it does not fit.
    struct CellLayout
    {
        QTextLayout layout;
        bool oneLine = false;
        QSize size;
        std::optional<QTextLayout> elided;
    };

    // What a cell's layout depends on. The device's resolution is there
    // because a font draws at another size on a screen of another one.
    struct CellLayoutKey
    {
        QString text;
        QFont font;
        int width = 0;
        Qt::Alignment alignment;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        Qt::TextElideMode elideMode = Qt::ElideRight;
        int dpi = 0;

        bool operator==(const CellLayoutKey &) const = default;
        friend size_t qHash(const CellLayoutKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.font, key.width, int(key.alignment), int(key.direction),
                              int(key.elideMode), key.dpi);
        }
    };

    // The layout of a plain cell, made once for the same text, font and
    // width: a grid paints the same cells again and again (the first rows
    // of a page, then the page; a reload; the cells a scroll brings back),
    // and shaping the text is most of a cell's paint. None when the text
    // takes more than one line.
    const CellLayout *cellLayout(const QStyleOptionViewItem &opt, int width, const QPaintDevice *device) const
    {
        CellLayoutKey key{opt.text,          opt.font,          width, opt.displayAlignment, opt.direction,
                          opt.textElideMode, device ? device->logicalDpiY() : 0};
        if (const CellLayout *cached = m_layouts.object(key))
            return cached->oneLine ? cached : nullptr;
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::ManualWrap);
        textOption.setTextDirection(opt.direction);
        textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
        auto *cell = new CellLayout{QTextLayout(opt.text, opt.font), false, {}, std::nullopt};
        cell->oneLine = layOutOneLine(cell->layout, textOption, width);
        const bool oneLine = cell->oneLine;
        if (oneLine) {
            cell->size = cell->layout.boundingRect().size().toSize();
            if (cell->layout.lineAt(0).naturalTextWidth() > width) {
                cell->elided.emplace(QFontMetrics(opt.font).elidedText(opt.text, opt.textElideMode, width), opt.font);
                layOutOneLine(*cell->elided, textOption, width);
            }
        }
        // A text of several lines is remembered too, so that it is not laid
        // out again only to find that out.
        m_layouts.insert(std::move(key), cell);
        return oneLine ? cell : nullptr;
    }

    // Whether the style would paint the cell as its background, one run of
    // text and nothing else: the stock style (no style sheet, no proxy), and
    // a cell without check box, icon, focus frame, editor or line break.
    static bool paintsPlainly(const QStyleOptionViewItem &opt, const QStyle *style)
    {
        if (opt.features != QStyleOptionViewItem::HasDisplay
            && opt.features != (QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::Alternate))
            return false;
        if (opt.state & (QStyle::State_HasFocus | QStyle::State_Editing) || opt.text.isEmpty()
            || opt.decorationPosition != QStyleOptionViewItem::Left || !opt.showDecorationSelected)
            return false;
        if (!opt.widget || opt.widget->testAttribute(Qt::WA_StyleSheet) || !ApplicationStyle::drawsAsFusion(style))
            return false;
        // U+009C separates the variants of a text that Qt's eliding picks from.
        for (const QChar c : opt.text) {
            if (c.unicode() < 0x20 || c.unicode() == 0x9c || c == QChar::LineSeparator
                || c == QChar::ParagraphSeparator)
                return false;
        }
        return true;
    }

    // Lays the text out in lines `width` wide, as the style does; false when
    // it takes more than one.
    static bool layOutOneLine(QTextLayout &layout, const QTextOption &textOption, int width)
    {
        layout.setTextOption(textOption);
        // Otherwise Qt drops the shaped glyphs when the layout ends and
        // shapes the text again to draw it.
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
        const bool oneLine = !layout.createLine().isValid();
        layout.endLayout();
        return oneLine;
    }

    // About four screens of cells.
    mutable QCache<CellLayoutKey, CellLayout> m_layouts{4096};
};

// A header that measures each title once. Qt measures every section again
// whenever the table lays itself out (each change of rows, a resize, the
// scroll bars coming), and the key column's title holds a colour emoji,
// whose glyph Qt decodes from its image for every measurement.
class GridHeaderView final : public QHeaderView
{
public:
    using QHeaderView::QHeaderView;

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        const QAbstractItemModel *source = model();
        // What Qt's own measure reads besides the title and the header's own
        // state; the grid's model gives none of it.
        if (!source
            || source->headerData(logicalIndex, orientation(), Qt::SizeHintRole).isValid()
            || source->headerData(logicalIndex, orientation(), Qt::FontRole).isValid()
            || source->headerData(logicalIndex, orientation(), Qt::DecorationRole).isValid())
            return QHeaderView::sectionSizeFromContents(logicalIndex);
        // With all else a title's measure depends on, so that a change of
        // font, style, direction or screen measures it anew.
        const SizeKey key{source->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString(),
                          isSortIndicatorShown(), font(), style(), layoutDirection(), logicalDpiY()};
        const auto found = m_sizes.constFind(key);
        if (found != m_sizes.constEnd())
            return *found;
        const QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
        // Bounded by the titles of the tables shown.
        if (m_sizes.size() >= 4096)
            m_sizes.clear();
        m_sizes.insert(key, size);
        return size;
    }

private:
    struct SizeKey
    {
        QString title;
        bool sortIndicatorShown = false;
        QFont font;
        const QStyle *style = nullptr;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        int dpi = 0;

        bool operator==(const SizeKey &) const = default;
        friend size_t qHash(const SizeKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.title, key.sortIndicatorShown, key.font, quintptr(key.style),
                              int(key.direction), key.dpi);
        }
    };

    mutable QHash<SizeKey, QSize> m_sizes;
};

QFont cellFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const qreal base = QApplication::font().pointSizeF();
    if (base > 0)
        font.setPointSizeF(qMax<qreal>(8.0, base - 1.0));
    return font;
}

constexpr int kRowHeight = 20;
constexpr int kMinimumColumnWidth = 40;

} // namespace

// ---------------------------------------------------------------------------
// GridTableView

GridTableView::GridTableView(ResultGridView *grid)
    : QTableView(grid)
    , m_grid(grid)
{
}

void GridTableView::useCachedScrollBars()
{
    // A replaced bar keeps only the scroll area's own connections; the
    // view's are made again, in the order Qt makes them.
    auto *vertical = new CachedScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(vertical);
    connect(vertical, &QScrollBar::valueChanged, this, &GridTableView::verticalScrollbarValueChanged);
    connect(vertical, &QScrollBar::actionTriggered, this, &GridTableView::verticalScrollbarAction);
    auto *horizontal = new CachedScrollBar(Qt::Horizontal, this);
    setHorizontalScrollBar(horizontal);
    connect(horizontal, &QScrollBar::valueChanged, this, &GridTableView::horizontalScrollbarValueChanged);
    connect(horizontal, &QScrollBar::actionTriggered, this, &GridTableView::horizontalScrollbarAction);
}

QMenu *GridTableView::menuAt(const QPoint &viewportPosition)
{
    // Row and column each on their own: right of the last column is still
    // over a row, below the last row still over a column.
    m_clickedRow = rowAt(viewportPosition.y());
    m_clickedColumn = columnAt(viewportPosition.x());
    QMenu *menu = m_grid->contextMenu();
    m_grid->updateMenu();
    return menu;
}

void GridTableView::layOutAddedRows(int firstAdded)
{
    m_onlyRowsAdded = true;
    executeDelayedItemsLayout();
    m_onlyRowsAdded = false;
    // The viewport keeps its painted cells when it resizes, so the space
    // below the old last row is painted here.
    const int top = rowViewportPosition(firstAdded);
    if (top >= 0 && top < viewport()->height())
        viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

void GridTableView::doItemsLayout()
{
    const QSize before = viewport()->size();
    if (m_onlyRowsAdded)
        updateGeometries();
    else
        QTableView::doItemsLayout();
    // A scroll bar that the new ranges bring or take away resizes the
    // viewport while the ranges are set, and the other bar, which the new
    // size may need (a horizontal bar beside a vertical one that narrowed
    // the viewport), is then shown only by a call the table queues: a paint
    // already pending would show the new rows without it, and the bar would
    // be laid out and drawn in a pass of its own. Setting the ranges again
    // for the viewport as it now is lays both bars out at once.
    for (int pass = 0; pass < 2 && viewport()->size() != before; ++pass) {
        const QSize laidOut = viewport()->size();
        updateGeometries();
        if (viewport()->size() == laidOut)
            break;
    }
}

void GridTableView::keyPressEvent(QKeyEvent *event)
{
    // The keyboard copy takes the selected rows, as the menu item that
    // shows the shortcut does; Qt's own would copy the focused cell alone.
    if (event->matches(QKeySequence::Copy)) {
        m_clickedRow = -1;
        m_clickedColumn = -1;
        m_grid->updateMenu();
        m_grid->copyTSV();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_grid->deleteKeyPressed()) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Qt selects the row under a right click before the menu opens; here the
// menu acts on the rows the user had selected, so the press leaves them.
void GridTableView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void GridTableView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void GridTableView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseMoveEvent(event);
}

void GridTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint position = event->pos();
    QPoint global = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu belongs to the current cell, or to no
        // cell (and so to the selection).
        const QRect cell = visualRect(currentIndex());
        position = cell.isValid() ? cell.center() : QPoint(-1, -1);
        global = viewport()->mapToGlobal(cell.isValid() ? cell.center() : QPoint(0, 0));
    }
    menuAt(position)->popup(global);
    event->accept();
}

// ---------------------------------------------------------------------------
// ResultGridView

ResultGridView::ResultGridView(QWidget *parent)
    : QWidget(parent)
    , m_model(new ResultGridModel(this))
    , m_table(new GridTableView(this))
{
    m_table->setObjectName(QStringLiteral("result-grid"));
    m_table->setAccessibleName(QStringLiteral("result-grid"));
    m_model->setNullColor(systemColor::tertiaryText(palette()));
    m_model->setCommitHandler([this](int row, int column, const QString &text) { commitEdit(row, column, text); });
    m_table->setHorizontalHeader(new GridHeaderView(Qt::Horizontal, m_table));
    m_table->setItemDelegate(new GridCellDelegate(m_table));

    m_table->setFont(cellFont());
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->useCachedScrollBars();
    // Rows hang from the top left corner: when a scroll bar comes or goes
    // (the rest of a page arriving below its first rows), the cells already
    // on screen stay where they are, and only a strip the viewport gains
    // needs painting. Scrolls and column changes still update what they move.
    if (m_table->isLeftToRight())
        m_table->viewport()->setAttribute(Qt::WA_StaticContents);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setContextMenuPolicy(Qt::DefaultContextMenu);

    QHeaderView *rowHeader = m_table->verticalHeader();
    rowHeader->hide();
    rowHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowHeader->setMinimumSectionSize(kRowHeight);
    rowHeader->setDefaultSectionSize(kRowHeight);

    QHeaderView *header = m_table->horizontalHeader();
    header->setFont(QApplication::font());
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(kMinimumColumnWidth);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSortIndicatorShown(false);
    // The header flips its own indicator before it reports a click; the
    // click handler puts back what the spec says.
    connect(header, &QHeaderView::sectionClicked, this, &ResultGridView::headerClicked);

    connect(m_table, &QAbstractItemView::doubleClicked, this, &ResultGridView::cellDoubleClicked);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // Handing Qt's table its model costs as much as the rest of the grid;
    // an empty grid shows the same without it. Done when the event loop
    // next runs, or at once for the first rows.
    QMetaObject::invokeMethod(this, &ResultGridView::attachModel, Qt::QueuedConnection);
}

void ResultGridView::attachModel()
{
    if (m_table->model() == m_model)
        return;
    m_table->setModel(m_model);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_applying)
            reportSelection();
    });
}

ResultGridView::~ResultGridView() = default;

void ResultGridView::setSpec(ResultGridSpec spec)
{
    assertMainThread();
    if (spec.result.columnCount() == 0 && spec.result.rowCount() == 0 && m_model->columnCount() == 0
        && m_model->rowCount() == 0) {
        // Nothing shown and nothing to show (a browser whose key or
        // columns came before its first rows): no reset, layout or paint.
        m_spec = std::move(spec);
        return;
    }
    attachModel();
    const QList<qsizetype> selected = selectedRows();
    const QModelIndex current = m_table->currentIndex();
    const int currentRow = current.isValid() ? current.row() : -1;
    const int currentColumn = current.isValid() ? current.column() : -1;

    const QStringList signature = GridCellPresentation::columnSignature(spec.result.columns);
    const bool rebuild = signature != m_signature;
    const int vertical = m_table->verticalScrollBar()->value();
    const int horizontal = m_table->horizontalScrollBar()->value();

    m_applying = true;
    m_spec = std::move(spec);
    m_model->setContent(m_spec.result, m_spec.keyColumns, m_spec.isEditable);
    {
        // The table is laid out and painted whole below. Told of each
        // resized or moved column, it would lay itself out again after the
        // first paint and paint every cell a second time.
        const QSignalBlocker quiet(m_table->horizontalHeader());
        syncColumns(rebuild);
        if (m_spec.result.columns.size() == 1)
            fitSingleColumn(rebuild);
    }
    if (rebuild) {
        m_signature = signature;
        m_table->horizontalScrollBar()->setValue(0);
        m_table->verticalScrollBar()->setValue(0);
    } else {
        // The same columns again (a re-sort, a reload, the next page of the
        // same table): the user's place stays.
        m_table->verticalScrollBar()->setValue(vertical);
        m_table->horizontalScrollBar()->setValue(horizontal);
    }
    // Laid out now rather than after the first paint: scroll bars that come
    // or go with the new rows would resize the viewport and paint it again.
    m_table->doItemsLayout();
    // A model reset drops the selection without a signal; the rows that
    // still exist are selected again so that what looks selected is what a
    // delete or copy takes.
    restoreSelection(selected, currentRow, currentColumn);
    m_applying = false;
    reportSelection();
}

void ResultGridView::extendRows(ResultGridSpec spec)
{
    assertMainThread();
    if (m_table->model() != m_model
        || GridCellPresentation::columnSignature(spec.result.columns) != m_signature
        || spec.result.rowCount() < m_model->rowCount()) {
        setSpec(std::move(spec));
        return;
    }
    m_applying = true;
    const int held = m_model->rowCount();
    const bool added = spec.result.rowCount() > held;
    m_spec = std::move(spec);
    m_model->extendContent(m_spec.result, m_spec.keyColumns, m_spec.isEditable);
    // The scroll range follows the rows now, as after setSpec, so the bar
    // is painted with the cells rather than in a later pass.
    if (added)
        m_table->layOutAddedRows(held);
    if (m_spec.result.columns.size() == 1)
        fitSingleColumn(false);
    applySortIndicator();
    m_applying = false;
    reportSelection();
}

void ResultGridView::syncColumns(bool rebuild)
{
    QHeaderView *header = m_table->horizontalHeader();
    const QList<ResultColumn> &columns = m_spec.result.columns;
    if (rebuild) {
        // The header keeps sections across a reset when their count stays;
        // a new set of columns starts in its own order at default widths.
        for (int logical = 0; logical < header->count(); ++logical) {
            const int visual = header->visualIndex(logical);
            if (visual != logical)
                header->moveSection(visual, logical);
        }
        for (int logical = 0; logical < columns.size() && logical < header->count(); ++logical)
            header->resizeSection(logical, GridCellPresentation::columnWidth(columns.at(logical).kind));
    }
    applySortIndicator();
}

void ResultGridView::fitSingleColumn(bool rebuild)
{
    // A result of one column (a plan, a list of names) is read line by
    // line: its column is as wide as its widest shown cell, so that no line
    // ends in "…". Only the first rows are measured; a new result of the same
    // column never makes it narrower than the user left it.
    constexpr qsizetype measuredRows = 2000;
    const QFontMetrics metrics(m_table->font());
    const QFontMetrics headerMetrics(m_table->horizontalHeader()->font());
    const int padding = 2 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 12;
    const ResultColumn &column = m_spec.result.columns.first();
    int width = std::max(GridCellPresentation::columnWidth(column.kind),
                         headerMetrics.horizontalAdvance(m_model->headerData(0, Qt::Horizontal).toString()) + 24);
    const qsizetype rows = std::min(m_spec.result.rowCount(), measuredRows);
    for (qsizetype row = 0; row < rows; ++row)
        width = std::max(width, metrics.horizontalAdvance(GridCellPresentation::cellText(m_spec.result.value(row, 0)))
                                    + padding);
    QHeaderView *header = m_table->horizontalHeader();
    header->resizeSection(0, rebuild ? width : std::max(width, header->sectionSize(0)));
}

void ResultGridView::applySortIndicator()
{
    QHeaderView *header = m_table->horizontalHeader();
    const QList<ResultColumn> &columns = m_spec.result.columns;
    int section = -1;
    if (m_spec.sortColumn) {
        for (int logical = 0; logical < columns.size(); ++logical) {
            if (columns.at(logical).name == *m_spec.sortColumn) {
                section = logical;
                break;
            }
        }
    }
    header->setSortIndicatorShown(section >= 0);
    header->setSortIndicator(section, m_spec.sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void ResultGridView::restoreSelection(const QList<qsizetype> &rows, int currentRow, int currentColumn)
{
    QItemSelectionModel *selection = m_table->selectionModel();
    const int rowCount = m_model->rowCount();
    const int columnCount = m_model->columnCount();
    if (currentRow >= 0 && currentRow < rowCount && currentColumn >= 0 && currentColumn < columnCount)
        selection->setCurrentIndex(m_model->index(currentRow, currentColumn), QItemSelectionModel::NoUpdate);
    if (columnCount == 0)
        return;
    QItemSelection kept;
    qsizetype i = 0;
    while (i < rows.size() && rows.at(i) < rowCount) {
        // One range per run of consecutive rows: a select-all stays one range.
        qsizetype end = i;
        while (end + 1 < rows.size() && rows.at(end + 1) == rows.at(end) + 1 && rows.at(end + 1) < rowCount)
            ++end;
        kept.select(m_model->index(int(rows.at(i)), 0), m_model->index(int(rows.at(end)), columnCount - 1));
        i = end + 1;
    }
    if (!kept.isEmpty())
        selection->select(kept, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QList<qsizetype> ResultGridView::selectedRows() const
{
    QList<qsizetype> rows;
    if (!m_table->selectionModel())
        return rows;
    const QItemSelection selection = m_table->selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ResultGridView::reportSelection()
{
    const QList<qsizetype> rows = selectedRows();
    if (rows == m_reportedSelection)
        return;
    m_reportedSelection = rows;
    if (const auto callback = m_spec.onSelectionChange)
        callback(rows);
}

void ResultGridView::headerClicked(int logicalIndex)
{
    assertMainThread();
    if (logicalIndex >= 0 && logicalIndex < m_spec.result.columnCount()) {
        const QString name = m_spec.result.columns.at(logicalIndex).name;
        if (const auto callback = m_spec.onSortToggle)
            callback(name);
    }
    applySortIndicator();
}

void ResultGridView::cellDoubleClicked(const QModelIndex &index)
{
    assertMainThread();
    if (!index.isValid() || index.row() >= m_spec.result.rowCount() || index.column() >= m_spec.result.columnCount())
        return;
    if (m_model->isInlineEditable(index.row(), index.column()))
        return; // the cell's editor opens instead
    if (const auto callback = m_spec.onDoubleClickCell)
        callback(index.row(), index.column());
}

void ResultGridView::commitEdit(int row, int column, const QString &text)
{
    // The model calls this while the table is still closing the editor;
    // the owner's answer (a new spec, a model reset) waits until it is done.
    QPointer<ResultGridView> self(this);
    QTimer::singleShot(0, this, [self, row, column, text] {
        if (!self)
            return;
        if (const auto callback = self->m_spec.onEdit)
            callback(row, column, text);
    });
}

void ResultGridView::dropTypedText(qsizetype row, qsizetype column, const QString &text)
{
    assertMainThread();
    m_model->dropTypedText(int(row), int(column), text);
}

bool ResultGridView::deleteKeyPressed()
{
    assertMainThread();
    const QList<qsizetype> rows = selectedRows();
    if (rows.isEmpty() || !m_spec.isEditable)
        return false;
    if (const auto callback = m_spec.onDeleteRows)
        callback(rows);
    return true;
}

// ---------------------------------------------------------------------------
// The context menu

QMenu *ResultGridView::contextMenu()
{
    if (!m_menu)
        buildMenu();
    return m_menu;
}

void ResultGridView::buildMenu()
{
    m_menu = new QMenu(this);
    struct Item
    {
        const char *title;
        const char *name;
        void (ResultGridView::*action)();
        bool editingOnly;
    };
    const Item items[] = {
        {"Copy Cell", "copy-cell", &ResultGridView::copyCell, false},
        {"Copy Row(s) as TSV", "copy-tsv", &ResultGridView::copyTSV, false},
        {"Copy Row(s) as CSV", "copy-csv", &ResultGridView::copyCSV, false},
        {"Copy Row(s) as JSON", "copy-json", &ResultGridView::copyJSON, false},
        {"Copy Row(s) as SQL INSERT", "copy-insert", &ResultGridView::copyInsert, false},
        {"Copy Row(s) as SQL UPDATE", "copy-update", &ResultGridView::copyUpdate, false},
        {nullptr, nullptr, nullptr, false},
        {"View Cell\u2026", "view-cell", &ResultGridView::viewCell, false},
        {"Set to NULL", "set-null", &ResultGridView::setNull, true},
        {nullptr, nullptr, nullptr, false},
        {"Duplicate Row", "duplicate-row", &ResultGridView::duplicateRow, true},
        {"Delete Row(s)\u2026", "delete-rows", &ResultGridView::deleteRows, true},
    };
    for (const Item &item : items) {
        if (!item.title) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(QString::fromUtf8(item.title));
        action->setObjectName(QString::fromLatin1(item.name));
        connect(action, &QAction::triggered, this, item.action);
        if (item.action == &ResultGridView::copyTSV) {
            // Shown in the menu; the table itself takes the key (see
            // GridTableView::keyPressEvent), the open menu takes it here.
            action->setShortcut(QKeySequence::Copy);
            action->setShortcutContext(Qt::WidgetShortcut);
            action->setShortcutVisibleInContextMenu(true);
        }
        if (item.editingOnly)
            m_editingActions.append(action);
    }
}

void ResultGridView::updateMenu()
{
    for (QAction *action : std::as_const(m_editingActions))
        action->setVisible(m_spec.isEditable);
    // The menu acts on what is shown now, whatever a new spec brings while
    // it is open.
    m_menuResult = m_spec.result;
    m_menuTargets = targetRows();
    m_menuActions.reset();
    if (m_spec.contextMenuActions && m_spec.contextMenuActions->bindRowActions)
        m_menuActions = m_spec.contextMenuActions->bindRowActions(m_table->clickedRow(), m_table->clickedColumn(),
                                                                  m_menuTargets);
}

QList<qsizetype> ResultGridView::targetRows() const
{
    QList<qsizetype> rows = GridCellPresentation::contextTargetRows(m_table->clickedRow(), selectedRows());
    const qsizetype count = m_spec.result.rowCount();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [count](qsizetype row) { return row >= count; }),
               rows.end());
    return rows;
}

void ResultGridView::copyRows(const std::function<QString(const QList<ResultRow> &)> &render)
{
    assertMainThread();
    const QList<qsizetype> &indexes = m_menuTargets;
    if (indexes.isEmpty())
        return; // the clipboard keeps what it had
    QList<ResultRow> rows;
    rows.reserve(indexes.size());
    for (qsizetype index : indexes)
        rows.append(m_menuResult.row(index));
    QGuiApplication::clipboard()->setText(render(rows));
}

QString ResultGridView::tableNameForCopies() const
{
    if (m_spec.contextMenuActions && m_spec.contextMenuActions->qualifiedTableName)
        return *m_spec.contextMenuActions->qualifiedTableName;
    return QStringLiteral("\"table\"");
}

void ResultGridView::copyCell()
{
    assertMainThread();
    const int row = m_table->clickedRow();
    const int column = m_table->clickedColumn();
    if (row < 0 || column < 0 || row >= m_menuResult.rowCount() || column >= m_menuResult.columnCount())
        return;
    // The whole text: not cut, line feeds kept.
    QGuiApplication::clipboard()->setText(m_menuResult.displayText(row, column));
}

void ResultGridView::copyTSV()
{
    copyRows([this](const QList<ResultRow> &rows) { return CopyRendering::tsv(m_menuResult.columns, rows, true); });
}

void ResultGridView::copyCSV()
{
    copyRows([this](const QList<ResultRow> &rows) { return CopyRendering::csv(m_menuResult.columns, rows, true); });
}

void ResultGridView::copyJSON()
{
    copyRows([this](const QList<ResultRow> &rows) { return CopyRendering::json(m_menuResult.columns, rows); });
}

void ResultGridView::copyInsert()
{
    copyRows([this](const QList<ResultRow> &rows) {
        return CopyRendering::sqlInsert(tableNameForCopies(), m_menuResult.columns, rows);
    });
}

void ResultGridView::copyUpdate()
{
    copyRows([this](const QList<ResultRow> &rows) {
        return CopyRendering::sqlUpdate(tableNameForCopies(), m_menuResult.columns, rows, m_spec.keyColumns)
            .value_or(QStringLiteral("-- no stable key: UPDATE generation unavailable"));
    });
}

void ResultGridView::viewCell()
{
    assertMainThread();
    const int row = m_table->clickedRow();
    const int column = m_table->clickedColumn();
    if (row < 0 || column < 0)
        return;
    if (m_menuActions) {
        if (m_menuActions->viewCell)
            m_menuActions->viewCell();
    } else if (const auto callback = m_spec.onDoubleClickCell) {
        callback(row, column);
    }
}

void ResultGridView::setNull()
{
    assertMainThread();
    const int row = m_table->clickedRow();
    const int column = m_table->clickedColumn();
    if (!m_spec.isEditable || row < 0 || column < 0)
        return;
    if (m_menuActions) {
        if (m_menuActions->setNull)
            m_menuActions->setNull();
    } else if (const auto callback = m_spec.onEdit) {
        callback(row, column, std::nullopt);
    }
}

void ResultGridView::duplicateRow()
{
    assertMainThread();
    if (m_menuTargets.isEmpty() || !m_spec.contextMenuActions)
        return;
    if (m_menuActions) {
        if (m_menuActions->duplicateRow)
            m_menuActions->duplicateRow();
    } else if (const auto callback = m_spec.contextMenuActions->onDuplicateRow) {
        callback(m_menuTargets.first());
    }
}

void ResultGridView::deleteRows()
{
    assertMainThread();
    if (m_menuTargets.isEmpty())
        return;
    if (m_menuActions) {
        if (m_menuActions->deleteRows)
            m_menuActions->deleteRows();
    } else if (const auto callback = m_spec.onDeleteRows) {
        callback(m_menuTargets);
    }
}

} // namespace varn
