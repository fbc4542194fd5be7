/*
 * Lays out the workspace window: the sidebar beside a column that holds the tab toolbar, the
 * detail area and the status bar. The detail area's screen is swapped as the model's selected tab,
 * sidebar item, structure or data browse changes. detailFor decides which screen is wanted, using
 * only the tab, the selection and which models exist. showDetail maps that decision to the model
 * the screen would show, rebuilds only when either of them changed, and has makeDetailWidget build
 * the screen. Replaced screens are deleted, except the query view, which is created once, kept
 * while hidden, and puts its toolbar items in the toolbar's right column while it is shown.
 */
#include "workspace/WorkspaceView.h"

#include "common/ContentUnavailableView.h"
#include "model/DataBrowseModel.h"
#include "browse/DataBrowseView.h"
#include "query/QueryView.h"
#include "sidebar/SidebarView.h"
#include "workspace/StatusBar.h"
#include "model/StructureModel.h"
#include "structure/ExtensionsView.h"
#include "structure/RelationsView.h"
#include "structure/StructureView.h"
#include "structure/TableInfoView.h"
#include "common/SymbolIcon.h"
#include "common/TextStyle.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn {

namespace {

// The strip above the detail that holds the tab picker.
class DetailToolbar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.setPen(palette().color(QPalette::Mid));
        // A one-pixel rule along the bottom edge separates the toolbar from the detail area below
        // it.
        painter.drawLine(rect().bottomLeft(), rect().bottomRight());
    }
};

} // namespace

QString WorkspaceView::symbolFor(WorkspaceTab tab)
{
    switch (tab) {
    case WorkspaceTab::structure:
        return QStringLiteral("tablecells");
    case WorkspaceTab::data:
        return QStringLiteral("list.bullet.rectangle");
    case WorkspaceTab::relations:
        return QStringLiteral("arrow.triangle.branch");
    case WorkspaceTab::info:
        return QStringLiteral("info.circle");
    case WorkspaceTab::query:
        return QStringLiteral("terminal");
    }
    // Reached only for a value outside the listed tabs; the button then gets an empty symbol name.
    return {};
}

WorkspaceView::Detail WorkspaceView::detailFor(WorkspaceTab tab, const std::optional<SidebarItem> &selection,
                                               bool hasStructure, bool hasDataBrowse)
{
    // Without a sidebar selection every tab except Query shows the placeholder; Query needs no
    // relation.
    if (!selection && tab != WorkspaceTab::query)
        return Detail::placeholder;
    const bool extensions = selection && selection->caseOf() == SidebarItem::Case::extensions;
    switch (tab) {
    case WorkspaceTab::structure:
        if (extensions)
            return Detail::extensions;
        // Worked example: on the Structure tab with a table selected but no structure model yet,
        // hasStructure is false, the result is nothing, and the detail area stays empty.
        return hasStructure ? Detail::structure : Detail::nothing;
    case WorkspaceTab::data:
        if (extensions)
            return Detail::extensions;
        return hasDataBrowse ? Detail::dataBrowse : Detail::nothing;
    case WorkspaceTab::relations:
        // With Extensions selected these still show the last relation's.
        return hasStructure ? Detail::relations : Detail::nothing;
    case WorkspaceTab::info:
        return hasStructure ? Detail::tableInfo : Detail::nothing;
    case WorkspaceTab::query:
        return Detail::query;
    }
    return Detail::nothing;
}

WorkspaceView::WorkspaceView(std::shared_ptr<WorkspaceModel> workspace, QWidget *parent)
    : QWidget(parent),
      m_workspace(std::move(workspace)),
      m_split(new QSplitter(Qt::Horizontal, this)),
      m_sidebar(new SidebarView(m_workspace.get(), m_split)),
      m_picker(new QWidget),
      m_tabButtons(new QButtonGroup(this)),
      m_subtitle(new QLabel),
      m_detailArea(new QWidget),
      m_statusBar(new StatusBar(m_workspace.get()))
{
    WorkspaceModel *ws = m_workspace.get();
    setObjectName(QStringLiteral("workspace-view"));
    setWindowTitle(ws->config().displayName());

    // The tab picker: one segment per tab, in the tabs' order.
    m_picker->setObjectName(QStringLiteral("workspace-tabs"));
    m_picker->setAccessibleName(tr("Screen"));
    auto *segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (WorkspaceTab tab : allWorkspaceTabs()) {
        auto *button = new QToolButton(m_picker);
        button->setText(toText(tab));
        button->setIcon(symbolIcon(symbolFor(tab)));
        button->setProperty("symbol", symbolFor(tab));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        // The button id is the tab's enum value, so idClicked can turn it back with
        // WorkspaceTab(id) and tabButton can look it up by the same int.
        m_tabButtons->addButton(button, int(tab));
        segments->addWidget(button);
    }
    m_tabButtons->setExclusive(true);

    m_subtitle->setObjectName(QStringLiteral("window-subtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    makeSecondary(m_subtitle);

    // The picker sits in the middle whatever the subtitle's width.
    auto *toolbar = new DetailToolbar;
    toolbar->setObjectName(QStringLiteral("workspace-toolbar"));
    m_toolbarLayout = new QGridLayout(toolbar);
    m_toolbarLayout->setContentsMargins(10, 6, 10, 6);
    m_toolbarLayout->addWidget(m_subtitle, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_toolbarLayout->addWidget(m_picker, 0, 1, Qt::AlignCenter);
    // Equal stretch in columns 0 and 2 keeps column 1, the picker, centred. Column 2 stays empty
    // until the query screen puts its toolbar items there.
    m_toolbarLayout->setColumnStretch(0, 1);
    m_toolbarLayout->setColumnStretch(2, 1);

    m_detailArea->setObjectName(QStringLiteral("workspace-detail"));
    m_detailArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *detailLayout = new QVBoxLayout(m_detailArea);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);

    auto *detailColumn = new QWidget(m_split);
    auto *column = new QVBoxLayout(detailColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);
    column->addWidget(m_detailArea, 1);
    column->addWidget(m_statusBar);

    m_split->setObjectName(QStringLiteral("workspace-split"));
    m_split->addWidget(m_sidebar);
    m_split->addWidget(detailColumn);
    m_split->setChildrenCollapsible(false);
    // Only the detail column takes extra width when the window grows; the sidebar starts at 260 px
    // and cannot go below 200.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_sidebar->setMinimumWidth(200);
    m_split->setSizes({260, 840});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_split);

    connect(m_tabButtons, &QButtonGroup::idClicked, this, [this](int id) {
        // The button only writes to the model. The check mark and the screen then follow from
        // selectedTabChanged, the same way as for a tab change made anywhere else.
        m_workspace->setSelectedTab(WorkspaceTab(id));
    });
    connect(ws, &WorkspaceModel::selectedTabChanged, this, &WorkspaceView::selectedTabChanged);
    connect(ws, &WorkspaceModel::selectedSidebarItemChanged, this, &WorkspaceView::showDetail);
    connect(ws, &WorkspaceModel::structureChanged, this, &WorkspaceView::showDetail);
    connect(ws, &WorkspaceModel::dataBrowseChanged, this, &WorkspaceView::showDetail);
    connect(ws, &WorkspaceModel::serverVersionChanged, this,
            [this] { m_subtitle->setText(m_workspace->serverVersion()); });
    m_alert = new ErrorAlert(this, QStringLiteral("error-alert"), tr("Error"));
    // Dismissing the alert clears the model's error.
    connect(m_alert, &ErrorAlert::dismissed, this, [this] { m_workspace->setLastError(std::nullopt); });
    const auto showError = [this] { m_alert->show(m_workspace->lastError()); };
    connect(ws, &WorkspaceModel::lastErrorChanged, this, showError);

    m_subtitle->setText(ws->serverVersion());
    // Called once so the checked tab, the screen and any pending error match the model from the
    // start.
    showSelectedTab();
    showDetail();
    showError();
}

WorkspaceView::~WorkspaceView() = default;

QAbstractButton *WorkspaceView::tabButton(WorkspaceTab tab) const
{
    return m_tabButtons->button(int(tab));
}

void WorkspaceView::showSelectedTab()
{
    if (QAbstractButton *button = tabButton(m_workspace->selectedTab()))
        button->setChecked(true);
}

void WorkspaceView::showDetail()
{
    const WorkspaceModel *ws = m_workspace.get();
    // The two bools pass only whether each model exists; detailFor does not look at the models
    // themselves.
    const Detail detail =
        detailFor(ws->selectedTab(), ws->selectedSidebarItem(), ws->structure() != nullptr, ws->dataBrowse() != nullptr);
    const QObject *model = nullptr;
    switch (detail) {
    case Detail::structure:
    case Detail::relations:
    case Detail::tableInfo:
        model = ws->structure().get();
        break;
    case Detail::dataBrowse:
        model = ws->dataBrowse().get();
        break;
    case Detail::extensions:
    case Detail::query:
        model = ws;
        break;
    case Detail::nothing:
    case Detail::placeholder:
        break;
    }
    // An unchanged detail and model keep the current screen. For example, a second
    // structureChanged that carries the same structure pointer does nothing, while a new structure
    // pointer rebuilds the screen. A placeholder is built again when no widget stands.
    if (detail == m_detail && model == m_detailModel && (m_detailWidget || detail != Detail::placeholder))
        return;
    m_detail = detail;
    m_detailModel = model;

    if (m_detailWidget) {
        // The old screen may be the sender of what brought us here.
        m_detailArea->layout()->removeWidget(m_detailWidget);
        m_detailWidget->hide();
        // The query view's toolbar items are in the toolbar, not inside the view, so they have to
        // be taken out and hidden separately.
        if (auto *query = qobject_cast<QueryView *>(m_detailWidget.data())) {
            m_toolbarLayout->removeWidget(query->toolbarItems());
            query->toolbarItems()->hide();
        }
        // The query screen is kept as it is (its editor's undo, the chosen
        // result, the scroll positions) for when the user comes back.
        if (m_detailWidget.data() != m_queryView.data())
            m_detailWidget->deleteLater();
    }
    // For nothing this is null and the detail area stays empty.
    m_detailWidget = makeDetailWidget(detail);
    if (m_detailWidget) {
        m_detailArea->layout()->addWidget(m_detailWidget);
        m_detailWidget->show();
    }
    // The screen's own toolbar buttons stand at the toolbar's trailing end.
    if (auto *query = qobject_cast<QueryView *>(m_detailWidget.data())) {
        m_toolbarLayout->addWidget(query->toolbarItems(), 0, 2, Qt::AlignRight | Qt::AlignVCenter);
        query->toolbarItems()->show();
    }
}

QWidget *WorkspaceView::makeDetailWidget(Detail detail)
{
    switch (detail) {
    case Detail::placeholder:
        return new ContentUnavailableView(placeholderTitle(), placeholderSymbol(), placeholderDescription(),
                                          m_detailArea);
    case Detail::nothing:
        return nullptr;
    case Detail::extensions:
        return new ExtensionsView(m_workspace.get(), m_detailArea);
    case Detail::structure:
        return new StructureView(m_workspace->structure(), m_detailArea);
    case Detail::relations:
        return new RelationsView(m_workspace->structure(), m_detailArea);
    case Detail::tableInfo:
        return new TableInfoView(m_workspace->structure(), m_detailArea);
    case Detail::dataBrowse:
        return new DataBrowseView(m_workspace->dataBrowse(), m_detailArea);
    case Detail::query:
        // The query view is created the first time Query is chosen and reused afterwards; because
        // the member is a QPointer, it is made again if the view was destroyed.
        if (!m_queryView)
            m_queryView = new QueryView(m_workspace.get(), m_detailArea);
        return m_queryView.data();
    }
    return nullptr;
}

void WorkspaceView::selectedTabChanged()
{
    // The check mark is updated before the screen, so both reflect the new tab once this returns.
    showSelectedTab();
    showDetail();
}

} // namespace varn
