/*
 * Shows the workspace sidebar in three parts. SidebarDelegate paints the row-level-security shield
 * and gives the rows their height. SidebarTree, a tree view over a SidebarModel, applies the
 * expansion and selection it is given and reports the user's own changes as signals. SidebarView
 * builds the database switcher, options menu and filter box, then ties the tree to a
 * WorkspaceModel: workspace signals feed new inputs into the model and tree, and user actions call
 * back into the workspace. SidebarTree's m_applying flag keeps the changes it applies itself from
 * being reported back as user changes.
 */
#include "sidebar/SidebarView.h"

#include "model/AppModel.h"
#include "common/SymbolIcon.h"
#include "common/SystemColor.h"
#include "common/TrailingCheckMenuStyle.h"
#include "model/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace varn {

// Draws the orange shield after the name of a relation with row-level
// security.
class SidebarDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Rows without the mark are painted with no change.
        if (!index.data(SidebarModel::RowLevelSecurityRole).toBool()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The name gives way to the shield when the column is narrow.
        QStyleOptionViewItem shortened = option;
        // The name is painted into a rect shortened by the mark's width, so its elision ends
        // before the shield.
        shortened.rect.setRight(shortened.rect.right() - markWidth(option));
        QStyledItemDelegate::paint(painter, shortened, index);
        // The shield's place comes from the full option, so it is measured in the same row rect
        // that rowLevelSecurityMarkAt uses.
        const QRect mark = markRect(option, index);
        symbolIcon(QStringLiteral("lock.shield"), systemColor::orange()).paint(painter, mark);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The width grows by the shield's room, so a view sizing to its contents leaves space for
        // it.
        if (index.data(SidebarModel::RowLevelSecurityRole).toBool())
            size.rwidth() += markWidth(option);
        // Every row as high as a name with room around it (the rows have
        // one height, and a header's smaller font must not set it).
        const QFontMetrics metrics = option.widget ? option.widget->fontMetrics() : option.fontMetrics;
        // For example, a font 16 pixels high makes every row at least 24 pixels high.
        size.setHeight(std::max(size.height(), metrics.height() + 8));
        return size;
    }

    // Where the shield of a row sits: right after the name, inside the row.
    QRect markRect(const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        QStyleOptionViewItem item = option;
        // Fills in the model's text, icon and font, so subElementRect returns where the name is
        // actually drawn.
        initStyleOption(&item, index);
        item.rect.setRight(item.rect.right() - markWidth(option));
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        // For example, a 16-pixel font gives a 14-pixel square shield, and markWidth reserves 22
        // pixels.
        const int side = option.fontMetrics.height() - 2;
        const int nameWidth = option.fontMetrics.horizontalAdvance(item.text) + 6;
        // The shield sits 6 pixels after the name but never past the row's right edge. For
        // example, a text left of 30 and a name 100 wide give 136, but a row ending at 120 with a
        // 14-pixel side caps it at 104.
        const int left = std::min(text.left() + nameWidth, option.rect.right() - side - 2);
        // The shield is centred vertically in the row.
        return QRect(left, option.rect.center().y() - side / 2, side, side);
    }

private:
    // The shield's side plus 8 pixels of room.
    static int markWidth(const QStyleOptionViewItem &option) { return option.fontMetrics.height() + 6; }
};

namespace {

// Returns at once when the workspace is already gone; otherwise any exception from the reload ends
// here.
QCoro::Task<> reloadIgnoringErrors(QPointer<WorkspaceModel> workspace)
{
    if (!workspace)
        co_return;
    try {
        co_await workspace->reloadSidebar();
    } catch (...) {
        // The lists show whatever the workspace holds afterwards.
    }
}

// Returns at once when the workspace is already gone.
QCoro::Task<> disconnectAndLeave(QPointer<WorkspaceModel> workspace)
{
    if (!workspace)
        co_return;
    // The window lets go of the workspace once it is no longer active; it
    // has to live through its own disconnect first.
    const std::shared_ptr<WorkspaceModel> keepAlive = workspace->weak_from_this().lock();
    // The QPointer is checked again after the wait, before the workspace is used.
    co_await workspace->disconnect();
    if (!workspace)
        co_return;
    // Clearing the active workspace is the last step, after the disconnect has finished.
    if (AppModel *appModel = workspace->appModel())
        appModel->setActiveWorkspace(nullptr);
}

} // namespace

SidebarTree::SidebarTree(QWidget *parent)
    : QTreeView(parent), m_model(new SidebarModel(this)), m_delegate(new SidebarDelegate(this))
{
    // The object name and accessible name identify the tree by name.
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(tr("Sidebar"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setHeaderHidden(true);
    // This works together with the delegate, which gives every row one height.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setIndentation(14);

    // A reset drops the view's expansion and selection, so both are applied again from the stored
    // state.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        applyExpansion();
        applySelection();
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) { reportExpansion(index, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) { reportExpansion(index, false); });
    // Selection changes reach reportSelection, which ignores the changes applied while m_applying
    // is set.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarTree::reportSelection);
}

void SidebarTree::setExpandedSchemas(const QSet<QString> &schemas)
{
    // An equal set skips applyExpansion.
    if (schemas == m_expanded)
        return;
    m_expanded = schemas;
    applyExpansion();
}

void SidebarTree::setSelectedItem(const std::optional<SidebarItem> &item)
{
    // An equal item skips applySelection.
    if (item == m_selected)
        return;
    m_selected = item;
    applySelection();
}

// Builds the same style option the view paints with, over the row's visual rect, and asks the
// delegate where the shield is. An index with no row gives false for the role and so an empty
// rect.
QRect SidebarTree::rowLevelSecurityMarkAt(const QPoint &position) const
{
    const QModelIndex index = indexAt(position);
    if (!index.data(SidebarModel::RowLevelSecurityRole).toBool())
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    const QRect mark = m_delegate->markRect(option, index);
    return mark.contains(position) ? mark : QRect();
}

// The tooltip text is given only over the shield; anywhere else it is empty.
QString SidebarTree::toolTipAt(const QPoint &position) const
{
    return rowLevelSecurityMarkAt(position).isValid() ? SidebarModel::rowLevelSecurityToolTip() : QString();
}

bool SidebarTree::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QRect mark = rowLevelSecurityMarkAt(help->pos());
        if (mark.isValid()) {
            // Shown while the pointer stays on the shield.
            QToolTip::showText(help->globalPos(), SidebarModel::rowLevelSecurityToolTip(), viewport(), mark);
            // The event is handled here and not passed on to the default tooltip handling.
            return true;
        }
    }
    return QTreeView::viewportEvent(event);
}

QItemSelectionModel::SelectionFlags SidebarTree::selectionCommand(const QModelIndex &index,
                                                                   const QEvent *event) const
{
    // A click on a section header or a schema's group leaves the selection
    // as it is.
    if (index.isValid() && !(m_model->flags(index) & Qt::ItemIsSelectable))
        return QItemSelectionModel::NoUpdate;
    // Selectable rows keep the default selection behaviour.
    return QTreeView::selectionCommand(index, event);
}

void SidebarTree::applyExpansion()
{
    // A flattened list has no schema rows to open.
    if (m_model->isFlattened())
        return;
    // Set for the whole loop and restored afterwards, so the expanded and collapsed signals from
    // setExpanded are not reported as user toggles.
    const QScopedValueRollback applying(m_applying, true);
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (m_model->kindOf(index) != SidebarModel::RowKind::schema)
            continue;
        const bool open = m_expanded.contains(m_model->schemaAt(index));
        // Only rows whose state differs are touched.
        if (isExpanded(index) != open)
            setExpanded(index, open);
    }
}

void SidebarTree::applySelection()
{
    // The flag also covers the selectionChanged signals from the calls below.
    const QScopedValueRollback applying(m_applying, true);
    const QModelIndex index = m_selected ? m_model->indexOf(*m_selected) : QModelIndex();
    if (!index.isValid()) {
        // The selected item is not listed (filtered out, or no selection).
        selectionModel()->clearSelection();
        return;
    }
    // ClearAndSelect replaces any other selection and makes the row current.
    if (!selectionModel()->isSelected(index))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void SidebarTree::reportExpansion(const QModelIndex &index, bool expanded)
{
    // Only user toggles of schema rows are reported.
    if (m_applying || m_model->kindOf(index) != SidebarModel::RowKind::schema)
        return;
    const QString schema = m_model->schemaAt(index);
    // m_expanded is updated before emitting, so when the same set comes back through
    // setExpandedSchemas it returns early.
    if (expanded)
        m_expanded.insert(schema);
    else
        m_expanded.remove(schema);
    emit schemaExpansionToggled(schema, expanded);
}

void SidebarTree::reportSelection()
{
    if (m_applying)
        return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection, so the first row is the only one. Header and schema rows give no item.
    const std::optional<SidebarItem> item = rows.isEmpty() ? std::nullopt : m_model->itemAt(rows.first());
    // A row the list shows but that was filtered away and back reports
    // nothing new.
    if (item == m_selected)
        return;
    // Stored before emitting, so an echo through setSelectedItem with the same item returns at
    // once.
    m_selected = item;
    emit itemSelected(item);
}

// The workspace is dereferenced in this constructor, so it must be non-null here; later handlers
// check m_workspace before each use.
SidebarView::SidebarView(WorkspaceModel *workspace, QWidget *parent)
    : QWidget(parent),
      m_workspace(workspace),
      m_tree(new SidebarTree(this)),
      m_filter(new QLineEdit(this)),
      m_databaseSwitcher(new QToolButton(this)),
      m_databaseMenu(new QMenu(this)),
      m_options(new QToolButton(this))
{
    setObjectName(QStringLiteral("sidebar-view"));

    // The database switcher: the connected database, with a menu of the others.
    m_databaseSwitcher->setObjectName(QStringLiteral("database-switcher"));
    // Shows the connected database's name.
    m_databaseSwitcher->setText(workspace->config().database);
    m_databaseSwitcher->setIcon(symbolIcon(QStringLiteral("cylinder.split.1x2")));
    m_databaseSwitcher->setProperty("symbol", QStringLiteral("cylinder.split.1x2"));
    m_databaseSwitcher->setToolTip(tr("Switch database (opens a new session)"));
    m_databaseSwitcher->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_databaseSwitcher->setPopupMode(QToolButton::InstantPopup);
    m_databaseSwitcher->setAutoRaise(true);
    // With InstantPopup, a click on the button opens the database menu straight away.
    m_databaseSwitcher->setMenu(m_databaseMenu);
    // The connected database is checked, its mark drawn after the name.
    TrailingCheckMenuStyle::applyTo(m_databaseMenu);
    QFont semibold = m_databaseSwitcher->font();
    semibold.setWeight(QFont::DemiBold);
    m_databaseSwitcher->setFont(semibold);

    // The options menu.
    m_options->setObjectName(QStringLiteral("sidebar-options"));
    m_options->setText(tr("Sidebar Options"));
    m_options->setToolTip(tr("Sidebar Options"));
    m_options->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    m_options->setProperty("symbol", QStringLiteral("ellipsis.circle"));
    m_options->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setAutoRaise(true);
    auto *optionsMenu = new QMenu(m_options);
    // This entry mirrors the workspace's flag; its check is set below and kept in step.
    m_showSystemSchemas = optionsMenu->addAction(tr("Show System Schemas"));
    m_showSystemSchemas->setCheckable(true);
    m_refresh = optionsMenu->addAction(tr("Refresh"));
    optionsMenu->addSeparator();
    m_disconnect = optionsMenu->addAction(tr("Disconnect"));
    m_options->setMenu(optionsMenu);

    m_filter->setObjectName(QStringLiteral("sidebar-filter"));
    m_filter->setPlaceholderText(tr("Filter tables"));
    m_filter->setClearButtonEnabled(true);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(4);
    top->addWidget(m_databaseSwitcher, 1, Qt::AlignLeft);
    top->addWidget(m_options, 0, Qt::AlignRight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(6);
    layout->addLayout(top);
    layout->addWidget(m_filter);
    layout->addWidget(m_tree, 1);

    // What the workspace holds, now and as it changes.
    SidebarModel *rows = m_tree->sidebarModel();
    // Each value that differs from the model's triggers its own rebuild, in this order.
    rows->setFlatten(UserDefaults::shared().flattenSidebar());
    rows->setShowSystemSchemas(workspace->showSystemSchemas());
    rows->setFilter(workspace->sidebarFilter());
    rows->setSchemas(workspace->schemas());
    rows->setRelationsBySchema(workspace->relationsBySchema());
    // Set after the rows exist, so the expansion and selection apply to real rows.
    m_tree->setExpandedSchemas(workspace->expandedSchemas());
    m_tree->setSelectedItem(workspace->selectedSidebarItem());
    // Set before the textChanged connection below, so this first fill does not write back to the
    // workspace.
    m_filter->setText(workspace->sidebarFilter());
    m_showSystemSchemas->setChecked(workspace->showSystemSchemas());
    rebuildDatabaseMenu();

    connect(&UserDefaults::shared(), &UserDefaults::flattenSidebarChanged, this, &SidebarView::setFlattenSidebar);
    connect(workspace, &WorkspaceModel::databasesChanged, this, &SidebarView::rebuildDatabaseMenu);
    connect(workspace, &WorkspaceModel::schemasChanged, this, [this] {
        m_tree->sidebarModel()->setSchemas(m_workspace->schemas());
    });
    connect(workspace, &WorkspaceModel::relationsBySchemaChanged, this, [this] {
        m_tree->sidebarModel()->setRelationsBySchema(m_workspace->relationsBySchema());
    });
    connect(workspace, &WorkspaceModel::showSystemSchemasChanged, this, [this] {
        m_tree->sidebarModel()->setShowSystemSchemas(m_workspace->showSystemSchemas());
        // Keeps the menu check in step when the flag changes from somewhere else.
        m_showSystemSchemas->setChecked(m_workspace->showSystemSchemas());
    });
    connect(workspace, &WorkspaceModel::sidebarFilterChanged, this, &SidebarView::followFilter);
    connect(workspace, &WorkspaceModel::expandedSchemasChanged, this, [this] {
        m_tree->setExpandedSchemas(m_workspace->expandedSchemas());
    });
    connect(workspace, &WorkspaceModel::selectedSidebarItemChanged, this, [this] {
        m_tree->setSelectedItem(m_workspace->selectedSidebarItem());
    });

    // What the user changes.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The workspace may be gone by now.
        if (m_workspace)
            m_workspace->setSidebarFilter(text);
    });
    connect(m_tree, &SidebarTree::itemSelected, this, &SidebarView::userSelected);
    connect(m_tree, &SidebarTree::schemaExpansionToggled, this, &SidebarView::userToggledSchema);
    connect(m_showSystemSchemas, &QAction::triggered, this, [this](bool checked) {
        if (!m_workspace)
            return;
        m_workspace->setShowSystemSchemas(checked);
        // After the flag is set, the sidebar lists are reloaded, and a failed reload is ignored.
        reloadIgnoringErrors(m_workspace);
    });
    connect(m_refresh, &QAction::triggered, this, [this] { reloadIgnoringErrors(m_workspace); });
    // disconnectAndLeave keeps the workspace alive until its disconnect has finished.
    connect(m_disconnect, &QAction::triggered, this, [this] { disconnectAndLeave(m_workspace); });
}

void SidebarView::setFlattenSidebar(bool flatten)
{
    m_tree->sidebarModel()->setFlatten(flatten);
}

void SidebarView::rebuildDatabaseMenu()
{
    // The menu is rebuilt from scratch each time the database list changes.
    m_databaseMenu->clear();
    // With no workspace, the menu stays empty.
    if (!m_workspace)
        return;
    const QString current = m_workspace->config().database;
    for (const DatabaseInfo &database : m_workspace->databases()) {
        QAction *action = m_databaseMenu->addAction(database.name);
        action->setCheckable(true);
        // Only the database the window is connected to carries the check.
        action->setChecked(database.name == current);
        const QString name = database.name;
        connect(action, &QAction::triggered, this, [this, action, name, current] {
            // Choosing flips the action; the mark stays on the database this
            // window is connected to until a switch replaces the window.
            action->setChecked(name == current);
            // Choosing the current database is passed on too; the
            // workspace ignores it.
            if (m_workspace)
                m_workspace->switchDatabase(name);
        });
    }
}

void SidebarView::followFilter()
{
    // The model follows the workspace's filter.
    const QString filter = m_workspace->sidebarFilter();
    m_tree->sidebarModel()->setFilter(filter);
    // Same text is skipped; setText also emits textChanged and moves the cursor to the end.
    if (m_filter->text() != filter)
        m_filter->setText(filter);
}

void SidebarView::userSelected(const std::optional<SidebarItem> &item)
{
    if (!m_workspace)
        return;
    // A relation is chosen through select(); any other item, or none, is stored directly.
    if (item && item->caseOf() == SidebarItem::Case::relation)
        m_workspace->select(*item->relationInfo());
    else
        m_workspace->setSelectedSidebarItem(item);
}

void SidebarView::userToggledSchema(const QString &schema, bool expanded)
{
    if (!m_workspace)
        return;
    // Copies the workspace's current set, changes the one schema, and writes the whole set back.
    QSet<QString> schemas = m_workspace->expandedSchemas();
    if (expanded)
        schemas.insert(schema);
    else
        schemas.remove(schema);
    m_workspace->setExpandedSchemas(schemas);
}

} // namespace varn
