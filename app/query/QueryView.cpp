/*
 * Builds the Query pane, which has three parts: a strip of QueryTabItem widgets mirroring the
 * workspace's query tabs, a "+" button, and a stacked area. The stacked area shows the shared
 * QueryTabView for the active tab, or an empty state when there is none. The workspace owns the
 * tabs and the active id, and the view only follows its signals. It rebuilds the strip when the
 * tab list changes, and moves the highlight and the page when the active tab changes. Items and
 * buttons write back through WorkspaceModel calls (new, close, activate) and then wait for those
 * signals. The toolbar group sits outside the layout and opens the history and vector builder
 * sheets, one of each at a time.
 */
#include "query/QueryView.h"

#include "common/ContentUnavailableView.h"
#include "common/SymbolIcon.h"
#include "query/HistorySheet.h"
#include "model/QueryTabModel.h"
#include "query/QueryTabView.h"
#include "query/VectorQueryBuilderSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn {

// The item holds only a weak reference to its tab and copies the id up front, so tabID() still
// answers after the workspace drops the tab and before the strip is rebuilt.
QueryTabItem::QueryTabItem(WorkspaceModel *workspace, std::shared_ptr<QueryTabModel> tab, QWidget *parent)
    : QWidget(parent), m_workspace(workspace), m_tab(tab), m_id(tab->id()), m_label(new QLabel(this)),
      m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("query-tab-item"));
    m_label->setTextFormat(Qt::PlainText);
    QFont caption = m_label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_label->setFont(caption);
    m_close->setObjectName(QStringLiteral("close-query-tab"));
    m_close->setIcon(symbolIcon(QStringLiteral("xmark")));
    m_close->setIconSize(QSize(8, 8));
    m_close->setAutoRaise(true);
    m_close->setToolTip(tr("Close"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(4);
    layout->addWidget(m_label);
    layout->addWidget(m_close);

    // Closing goes through the workspace. The item itself is removed later by
    // QueryView::rebuildItems, once queryTabsChanged arrives.
    connect(m_close, &QToolButton::clicked, this, [this] {
        const std::shared_ptr<QueryTabModel> tab = m_tab.lock();
        if (m_workspace && tab)
            m_workspace->closeQueryTab(*tab);
    });
    // Each change of the unsaved flag refreshes the label, and updateText reads the current title
    // along with the flag.
    connect(tab.get(), &QueryTabModel::hasUnsavedChangesChanged, this, &QueryTabItem::updateText);
    updateText();
}

QString QueryTabItem::text() const
{
    return m_label->text();
}

void QueryTabItem::updateText()
{
    // Once the tab is gone the lock fails and the label keeps its last text.
    if (const std::shared_ptr<QueryTabModel> tab = m_tab.lock())
        m_label->setText(QueryView::itemText(tab->title(), tab->hasUnsavedChanges()));
}

void QueryTabItem::setActive(bool active)
{
    // Skips the repaint when nothing changed, which is the common case since updateActive calls
    // this on every item.
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void QueryTabItem::mousePressEvent(QMouseEvent *event)
{
    // Only a left press activates, and it does so by the stored id. The highlight follows when the
    // workspace emits its active-tab signals. Other buttons get the default handling.
    if (event->button() == Qt::LeftButton && m_workspace) {
        m_workspace->setActiveQueryTabID(m_id);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void QueryTabItem::paintEvent(QPaintEvent *)
{
    // Inactive items draw nothing. The active one gets a rounded rectangle in the palette
    // highlight at 20% opacity.
    if (!m_active)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.2f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(path, fill);
}

QString QueryView::itemText(const QString &title, bool unsaved)
{
    // For example, "Query 1" with unsaved changes becomes "Query 1 •", while a saved tab shows the
    // bare title.
    return unsaved ? title + QStringLiteral(" \u2022") : title;
}

QueryView::QueryView(WorkspaceModel *workspace, QWidget *parent)
    : QWidget(parent),
      m_workspace(workspace),
      m_tabBar(new QWidget),
      m_tabLayout(new QHBoxLayout(m_tabBar)),
      m_newTab(new QToolButton),
      m_area(new QStackedWidget),
      m_tabView(new QueryTabView),
      m_empty(new ContentUnavailableView(emptyTitle(), QStringLiteral("terminal"), QString())),
      m_toolbarItems(new QWidget),
      m_vectorSearch(new QToolButton(m_toolbarItems)),
      m_history(new QToolButton(m_toolbarItems))
{
    setObjectName(QStringLiteral("query-view"));

    m_tabBar->setObjectName(QStringLiteral("tabBar"));
    m_tabLayout->setContentsMargins(4, 4, 4, 4);
    m_tabLayout->setSpacing(2);
    m_newTab->setObjectName(QStringLiteral("new-query-tab"));
    m_newTab->setIcon(symbolIcon(QStringLiteral("plus")));
    m_newTab->setAutoRaise(true);
    m_newTab->setToolTip(tr("New Query Tab"));
    m_newTab->setStyleSheet(QStringLiteral("QToolButton { padding-left: 8px; padding-right: 8px; }"));
    // rebuildItems inserts tab items at indexes 0..n-1, so they always come before the "+" button,
    // and the stretch after it pushes the whole strip to the left.
    m_tabLayout->addWidget(m_newTab);
    m_tabLayout->addStretch(1);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    m_area->addWidget(m_tabView);
    m_area->addWidget(m_empty);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tabBar);
    layout->addWidget(line);
    layout->addWidget(m_area, 1);

    // The toolbar group.
    m_toolbarItems->setObjectName(QStringLiteral("query-toolbar"));
    m_vectorSearch->setObjectName(QStringLiteral("vector-builder-button"));
    m_vectorSearch->setText(tr("Vector Search"));
    m_vectorSearch->setIcon(symbolIcon(QStringLiteral("point.3.connected.trianglepath.dotted")));
    m_vectorSearch->setToolTip(tr("Build a pgvector nearest-neighbor query"));
    m_history->setObjectName(QStringLiteral("history-button"));
    m_history->setText(tr("History"));
    m_history->setIcon(symbolIcon(QStringLiteral("clock")));
    auto *toolbar = new QHBoxLayout(m_toolbarItems);
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(4);
    for (QToolButton *button : {m_vectorSearch, m_history}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        toolbar->addWidget(button);
    }

    connect(m_newTab, &QToolButton::clicked, this, [this] {
        if (m_workspace)
            m_workspace->newQueryTab();
    });
    connect(m_vectorSearch, &QToolButton::clicked, this, &QueryView::showVectorBuilder);
    connect(m_history, &QToolButton::clicked, this, &QueryView::showHistory);
    // With no workspace there are no signals to follow, so the two calls below leave the strip
    // empty, show the empty state and disable Vector Search.
    if (workspace) {
        connect(workspace, &WorkspaceModel::queryTabsChanged, this, &QueryView::rebuildItems);
        connect(workspace, &WorkspaceModel::activeQueryTabIDChanged, this, &QueryView::updateActive);
        connect(workspace, &WorkspaceModel::activeQueryTabChanged, this, &QueryView::updateActive);
        connect(workspace, &WorkspaceModel::capabilitiesChanged, this, &QueryView::updateVectorSearch);
    }
    rebuildItems();
    updateVectorSearch();
}

// m_toolbarItems was created without a parent, so the view deletes it here. If the host toolbar
// already destroyed it, the QPointer reads null and the delete does nothing.
QueryView::~QueryView()
{
    // The toolbar group may have been placed in the window's toolbar.
    delete m_toolbarItems.data();
}

bool QueryView::showsTab() const
{
    return m_area->currentWidget() == m_tabView;
}

void QueryView::rebuildItems()
{
    const QList<std::shared_ptr<QueryTabModel>> tabs =
        m_workspace ? m_workspace->queryTabs() : QList<std::shared_ptr<QueryTabModel>>();
    QList<QUuid> shownIDs;
    for (const QueryTabItem *item : std::as_const(m_items))
        shownIDs.append(item->tabID());
    QList<QUuid> ids;
    for (const std::shared_ptr<QueryTabModel> &tab : tabs)
        ids.append(tab->id());
    // Items are compared by id list, order included. Equal lists keep the existing items, whose
    // labels update themselves. Any difference discards every item and builds one per tab in
    // workspace order: for example, shown [A, B, C] against [A, C] after closing B, or a reorder.
    if (ids != shownIDs) {
        for (QueryTabItem *item : std::as_const(m_items)) {
            // Hiding at once removes the item from view before the deferred delete runs.
            m_tabLayout->removeWidget(item);
            item->hide();
            // The close button that brought us here belongs to an item.
            item->deleteLater();
        }
        m_items.clear();
        for (qsizetype i = 0; i < tabs.size(); ++i) {
            auto *item = new QueryTabItem(m_workspace, tabs[i], m_tabBar);
            m_tabLayout->insertWidget(int(i), item);
            m_items.append(item);
        }
    }
    // Runs whether or not the strip changed, so the highlight and the page match the workspace
    // after every tab-list signal.
    updateActive();
}

void QueryView::updateActive()
{
    // An empty optional never equals a tab id, so with no active tab every item is drawn inactive.
    const std::optional<QUuid> activeID = m_workspace ? m_workspace->activeQueryTabID() : std::nullopt;
    for (QueryTabItem *item : std::as_const(m_items))
        item->setActive(activeID == item->tabID());
    std::shared_ptr<QueryTabModel> active = m_workspace ? m_workspace->activeQueryTab() : nullptr;
    m_tabView->setTab(active);
    // The shared tab view is handed the active tab, or null, on every call. The cast gives both
    // branches of the conditional a common pointer type.
    m_area->setCurrentWidget(active ? static_cast<QWidget *>(m_tabView) : m_empty);
}

void QueryView::updateVectorSearch()
{
    const std::optional<ServerCapabilities> capabilities =
        m_workspace ? m_workspace->capabilities() : std::nullopt;
    // The button is enabled only when capabilities are known and list the "vector" extension.
    // Until capabilitiesChanged delivers them it stays disabled, and showVectorBuilder checks this
    // again.
    m_vectorSearch->setEnabled(capabilities && capabilities->hasExtension(u"vector"));
}

HistorySheet *QueryView::historySheet() const
{
    return m_historySheet;
}

VectorQueryBuilderSheet *QueryView::vectorBuilder() const
{
    return m_vectorBuilder;
}

void QueryView::showHistory()
{
    // One sheet at a time: while the QPointer points at a live sheet the call does nothing, and it
    // turns null once that sheet is destroyed.
    if (m_historySheet || !m_workspace)
        return;
    m_historySheet = new HistorySheet(m_workspace, this);
    m_historySheet->open();
}

void QueryView::showVectorBuilder()
{
    // Same single-sheet rule, plus the button's enabled state, so a direct call cannot open the
    // builder while the vector extension is absent.
    if (m_vectorBuilder || !m_workspace || !m_vectorSearch->isEnabled())
        return;
    const std::shared_ptr<QueryTabModel> tab = m_workspace->activeQueryTab();
    // Choices are filed by the active tab's id. With no active tab they go under the null QUuid,
    // which every such opening shares.
    const QUuid tabID = tab ? tab->id() : QUuid();
    const auto remembered = m_vectorChoices.constFind(tabID);
    m_vectorBuilder = new VectorQueryBuilderSheet(
        m_workspace, window(),
        remembered == m_vectorChoices.cend() ? std::nullopt : std::optional<VectorQueryChoices>(*remembered));
    // However it closes, the sheet opens again with what it showed.
    connect(m_vectorBuilder, &QDialog::finished, this, [this, tabID, sheet = m_vectorBuilder] {
        // The handler captures a QPointer copy of the sheet and the tab id fixed at opening, so
        // choices land on that tab even if another one became active meanwhile. The sheet deletes
        // itself when done, which clears m_vectorBuilder and allows the next opening.
        if (const std::optional<VectorQueryChoices> choices = sheet ? sheet->choices() : std::nullopt)
            m_vectorChoices.insert(tabID, *choices);
    });
    m_vectorBuilder->open();
}

} // namespace varn
