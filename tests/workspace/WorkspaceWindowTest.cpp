// The workspace window without a database: which screen the detail shows,
// the tab picker, title, alert, the status bar's states that need no
// server, and the sidebar's bindings. A workspace here never connects (its
// server does not answer), so every load fails at once inside the models.

#include "model/AppModel.h"
#include "common/ContentUnavailableView.h"
#include "model/DataBrowseModel.h"
#include "sidebar/SidebarView.h"
#include "workspace/StatusBar.h"
#include "model/StructureModel.h"
#include "common/SymbolIcon.h"
#include "common/SymbolLabel.h"
#include "common/SystemColor.h"
#include "model/UserDefaults.h"
#include "workspace/WorkspaceView.h"
#include "editor/SQLEditorView.h"
#include "editor/SQLTextEdit.h"
#include "query/QueryTabView.h"
#include "query/QueryView.h"
#include "WorkspaceWindowSupport.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>
#include <QToolTip>

using namespace varn;
using namespace varn::uitest;

namespace {

// Registering the environment at static initialization hands it to GoogleTest, which calls its
// SetUp before any test here runs, so every QSettings written by these tests lands in the
// temporary folder. The pointer itself is never read.
const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new IsolatedSettings);

using Detail = WorkspaceView::Detail;

// Each test gets a fresh folder for the application model and a keychain store whose name ends in
// a new UUID, so nothing one test stores is seen by another.
class WorkspaceWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The application model is built on the test's own folder, so whatever it writes there is
        // removed with the folder at the end of the test.
        m_app = std::make_unique<AppModel>(m_dir.path(),
                                           KeychainStore(QStringLiteral("com.varn.tests.window.")
                                                         + QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // The workspace is shared because WorkspaceView and AppModel::setActiveWorkspace take a
        // shared pointer. Its config points at a port where nothing answers, so any load the
        // models start fails quickly.
        m_workspace = std::make_shared<WorkspaceModel>(unreachableConfig(), std::nullopt, m_app.get());
    }

    // Members are destroyed in reverse order, so the workspace goes first, then the application
    // model, and the folder they use is removed last.
    QTemporaryDir m_dir;
    std::unique_ptr<AppModel> m_app;
    std::shared_ptr<WorkspaceModel> m_workspace;
};

// One row of the routing table: the selected tab, what the sidebar has selected, whether the
// relation's models exist, and the screen the detail should show.
struct RouteCase
{
    WorkspaceTab tab;
    enum Selection { none, relation, extensions } selection;
    bool models; // the structure and data models of a relation exist
    Detail expected;
};

// Tests the routing function alone, with no widgets: 5 tabs times 3 kinds of selection times 2
// model states gives the 30 rows below.
TEST(WorkspaceRouting, DetailByTabSelectionAndModels)
{
    using S = RouteCase::Selection;
    using T = WorkspaceTab;
    // Rules the table pins down: Query always wins; with nothing selected the models do not
    // matter; a relation without models shows nothing; extensions show their own screen on
    // Structure and Data whether or not models exist.
    const RouteCase cases[] = {
        // Nothing selected: the placeholder, except on the Query tab.
        {T::structure, S::none, false, Detail::placeholder},
        {T::data, S::none, false, Detail::placeholder},
        {T::relations, S::none, false, Detail::placeholder},
        {T::info, S::none, false, Detail::placeholder},
        {T::query, S::none, false, Detail::query},
        {T::structure, S::none, true, Detail::placeholder},
        {T::data, S::none, true, Detail::placeholder},
        {T::relations, S::none, true, Detail::placeholder},
        {T::info, S::none, true, Detail::placeholder},
        {T::query, S::none, true, Detail::query},
        // A relation.
        {T::structure, S::relation, true, Detail::structure},
        {T::data, S::relation, true, Detail::dataBrowse},
        {T::relations, S::relation, true, Detail::relations},
        {T::info, S::relation, true, Detail::tableInfo},
        {T::query, S::relation, true, Detail::query},
        {T::structure, S::relation, false, Detail::nothing},
        {T::data, S::relation, false, Detail::nothing},
        {T::relations, S::relation, false, Detail::nothing},
        {T::info, S::relation, false, Detail::nothing},
        {T::query, S::relation, false, Detail::query},
        // Extensions: its table on Structure and Data; the last relation's
        // views, or nothing, on Relations and Info.
        {T::structure, S::extensions, true, Detail::extensions},
        {T::data, S::extensions, true, Detail::extensions},
        {T::relations, S::extensions, true, Detail::relations},
        {T::info, S::extensions, true, Detail::tableInfo},
        {T::query, S::extensions, true, Detail::query},
        {T::structure, S::extensions, false, Detail::extensions},
        {T::data, S::extensions, false, Detail::extensions},
        {T::relations, S::extensions, false, Detail::nothing},
        {T::info, S::extensions, false, Detail::nothing},
        {T::query, S::extensions, false, Detail::query},
    };
    for (const RouteCase &c : cases) {
        // An empty optional stands for nothing selected in the sidebar.
        std::optional<SidebarItem> selection;
        if (c.selection == S::relation)
            selection = SidebarItem::relation(relation(QStringLiteral("shop"), QStringLiteral("orders")));
        else if (c.selection == S::extensions)
            selection = SidebarItem::extensions();
        // The trace labels any failure with the tab's text, the selection as its enum number (none
        // 0, relation 1, extensions 2) and the model flag.
        SCOPED_TRACE(testing::Message() << toText(c.tab).toStdString() << " selection " << int(c.selection)
                                        << " models " << c.models);
        // The same flag fills both model arguments, so this table only covers the cases where both
        // models exist or neither does.
        EXPECT_EQ(WorkspaceView::detailFor(c.tab, selection, c.models, c.models), c.expected);
    }
}

// Drives the real view through the workspace model and checks that the routed screen and the
// placeholder's visibility follow every change.
TEST_F(WorkspaceWindowTest, DetailFollowsTheWorkspace)
{
    WorkspaceView view(m_workspace);
    view.resize(1000, 700);
    // The view is shown so that isVisible on its children means something, and resized so the
    // layout gives the status bar and the detail real positions.
    view.show();

    // qobject_cast yields null when the detail widget is any other screen, so this is true only
    // while the placeholder itself is the detail and visible.
    const auto placeholderShown = [&] {
        auto *placeholder = qobject_cast<ContentUnavailableView *>(view.detailWidget());
        return placeholder && placeholder->isVisible();
    };

    // Nothing selected on the Data tab: the placeholder, over the status bar.
    EXPECT_EQ(view.detail(), Detail::placeholder);
    // An assert rather than an expect, because the lines below dereference the placeholder.
    ASSERT_TRUE(placeholderShown());
    auto *placeholder = qobject_cast<ContentUnavailableView *>(view.detailWidget());
    EXPECT_EQ(placeholder->title(), QStringLiteral("Select a table"));
    EXPECT_EQ(placeholder->symbol(), QStringLiteral("sidebar.left"));
    EXPECT_EQ(placeholder->description(),
              QStringLiteral("Choose a table or view from the sidebar, or open the Query tab."));
    EXPECT_TRUE(view.statusBar()->isVisible());
    // Compares the top-left corners in view coordinates: the status bar starts lower than the
    // placeholder, so it sits below it.
    EXPECT_GT(view.statusBar()->mapTo(&view, QPoint(0, 0)).y(), placeholder->mapTo(&view, QPoint(0, 0)).y());

    // The steps run in order, and each depends on the state the earlier ones left. For example,
    // Relations gives nothing at first because no relation has built models yet. After orders is
    // selected, choosing extensions still gives the relation's views, because its models stay.
    const struct
    {
        const char *step;
        std::function<void()> change;
        Detail expected;
    } steps[] = {
        {"query with nothing selected", [&] { m_workspace->setSelectedTab(WorkspaceTab::query); }, Detail::query},
        {"extensions on query", [&] { m_workspace->setSelectedSidebarItem(SidebarItem::extensions()); },
         Detail::query},
        {"extensions on structure", [&] { m_workspace->setSelectedTab(WorkspaceTab::structure); },
         Detail::extensions},
        {"extensions on data", [&] { m_workspace->setSelectedTab(WorkspaceTab::data); }, Detail::extensions},
        {"relations with no relation ever selected", [&] { m_workspace->setSelectedTab(WorkspaceTab::relations); },
         Detail::nothing},
        {"a relation selected", [&] { m_workspace->select(relation(QStringLiteral("shop"), QStringLiteral("orders"))); },
         Detail::relations},
        {"extensions again keeps the relation's views", [&] { m_workspace->setSelectedSidebarItem(SidebarItem::extensions()); },
         Detail::relations},
        {"info", [&] { m_workspace->setSelectedTab(WorkspaceTab::info); }, Detail::tableInfo},
        {"structure with extensions", [&] { m_workspace->setSelectedTab(WorkspaceTab::structure); },
         Detail::extensions},
        {"deselected", [&] { m_workspace->setSelectedSidebarItem(std::nullopt); }, Detail::placeholder},
        {"query while deselected", [&] { m_workspace->setSelectedTab(WorkspaceTab::query); }, Detail::query},
    };
    // Each step changes the model and then checks two things: the routed screen, and that the
    // placeholder is visible exactly when the placeholder is expected.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_EQ(view.detail(), step.expected);
        EXPECT_EQ(placeholderShown(), step.expected == Detail::placeholder);
    }
    // Deselecting kept the last relation's models.
    EXPECT_NE(m_workspace->structure(), nullptr);
    EXPECT_NE(m_workspace->dataBrowse(), nullptr);
}

// Checks that switching tabs away and back keeps the same QueryView, including its editor and undo
// history, rather than building a new one.
TEST_F(WorkspaceWindowTest, TheQueryScreenStaysAsItWasWhileOtherTabsShow)
{
    WorkspaceView view(m_workspace);
    view.resize(1000, 700);
    view.show();
    // Makes sure there is a query tab, so the query screen shows a tab with an editor instead of
    // an empty state.
    if (m_workspace->queryTabs().isEmpty())
        m_workspace->newQueryTab();
    m_workspace->setSelectedTab(WorkspaceTab::query);
    // The QPointer turns null if the QueryView is deleted, which is how the loop detects that the
    // screen was let go.
    QPointer<QueryView> query = qobject_cast<QueryView *>(view.detailWidget());
    ASSERT_TRUE(query);
    ASSERT_TRUE(query->showsTab());
    SQLTextEdit *edit = query->tabView()->editor()->textEdit();
    // Typing is what creates undo history, so undo still being available after the switches proves
    // the same document lived on.
    QTest::keyClicks(edit, QStringLiteral("select 1"));
    ASSERT_TRUE(edit->document()->isUndoAvailable());
    EXPECT_TRUE(query->toolbarItems()->isVisible());

    for (const WorkspaceTab other : {WorkspaceTab::data, WorkspaceTab::structure}) {
        m_workspace->setSelectedTab(other);
        // Running the event loop briefly gives a pending deleteLater the chance to happen before
        // the pointer is checked.
        QTest::qWait(10); // a screen that is let go is deleted later
        ASSERT_TRUE(query) << "kept";
        EXPECT_FALSE(query->isVisible());
        EXPECT_FALSE(query->toolbarItems()->isVisible());
        m_workspace->setSelectedTab(WorkspaceTab::query);
        EXPECT_EQ(view.detailWidget(), query.data());
        EXPECT_TRUE(query->isVisible());
        EXPECT_TRUE(query->toolbarItems()->isVisible());
        // The editor must be the same widget object as before, not an equal copy.
        EXPECT_EQ(query->tabView()->editor()->textEdit(), edit);
        EXPECT_TRUE(edit->document()->isUndoAvailable()) << "the editor's undo is still there";
    }
    // Undoing the typed text leaves the active tab's SQL empty, which shows the editor's text is
    // written through to the query tab model.
    edit->undo();
    EXPECT_EQ(m_workspace->activeQueryTab()->sql(), QString());
}

TEST_F(WorkspaceWindowTest, TabPickerShowsAndSetsTheTab)
{
    WorkspaceView view(m_workspace);
    view.show();
    QWidget *picker = view.tabPicker();
    EXPECT_EQ(picker->objectName(), QStringLiteral("workspace-tabs"));
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Screen"));

    const struct
    {
        WorkspaceTab tab;
        const char *label;
        const char *symbol;
    } tabs[] = {
        {WorkspaceTab::structure, "Structure", "tablecells"},
        {WorkspaceTab::data, "Data", "list.bullet.rectangle"},
        {WorkspaceTab::relations, "Relations", "arrow.triangle.branch"},
        {WorkspaceTab::info, "Info", "info.circle"},
        {WorkspaceTab::query, "Query", "terminal"},
    };
    // The picker is expected to hold exactly the five tab buttons, and their child order must
    // match the table's order.
    const QList<QAbstractButton *> buttons = picker->findChildren<QAbstractButton *>();
    ASSERT_EQ(buttons.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(tabs[i].label);
        QAbstractButton *button = view.tabButton(tabs[i].tab);
        EXPECT_EQ(buttons[i], button) << "picker order";
        EXPECT_EQ(button->text(), QLatin1String(tabs[i].label));
        EXPECT_EQ(button->property("symbol").toString(), QLatin1String(tabs[i].symbol));
        // The icon is made from the symbol property; a null icon would mean the symbol name did
        // not resolve.
        EXPECT_FALSE(button->icon().isNull());
    }
    // A new workspace starts on the Data tab, so its button is the checked one.
    EXPECT_TRUE(view.tabButton(WorkspaceTab::data)->isChecked());

    QSignalSpy tabChanges(m_workspace.get(), &WorkspaceModel::selectedTabChanged);
    QTest::mouseClick(view.tabButton(WorkspaceTab::info), Qt::LeftButton);
    EXPECT_EQ(m_workspace->selectedTab(), WorkspaceTab::info);
    // Clicking the already checked button again must not emit a second change, so the spy counts
    // only one.
    QTest::mouseClick(view.tabButton(WorkspaceTab::info), Qt::LeftButton);
    EXPECT_EQ(tabChanges.count(), 1);

    // A change from elsewhere (a menu command) shows in the picker.
    m_workspace->setSelectedTab(WorkspaceTab::query);
    EXPECT_TRUE(view.tabButton(WorkspaceTab::query)->isChecked());
    EXPECT_FALSE(view.tabButton(WorkspaceTab::info)->isChecked());
}

TEST_F(WorkspaceWindowTest, TitleNamesTheConnectionAndTheSubtitleIsEmptyBeforeConnecting)
{
    {
        WorkspaceView view(m_workspace);
        EXPECT_EQ(view.windowTitle(), QStringLiteral("nowhere"));
        EXPECT_EQ(view.subtitle()->text(), QString());
    }
    // Without a name the title is composed from user, host, port and database.
    auto unnamed = std::make_shared<WorkspaceModel>(unreachableConfig(QString()), std::nullopt, m_app.get());
    WorkspaceView view(unnamed);
    // The unnamed title is built as user@host:port/database from unreachableConfig's values.
    EXPECT_EQ(view.windowTitle(), QStringLiteral("alice@127.0.0.1:1/shopdb"));
}

// The alert shows the model's last error and is created or removed whenever that error changes.
TEST_F(WorkspaceWindowTest, ErrorAlertShowsTheTextAndOkClearsIt)
{
    WorkspaceView view(m_workspace);
    view.show();
    EXPECT_EQ(view.errorAlert(), nullptr);

    // The first text holds markup. Plain text format means it is shown literally and not rendered
    // as bold.
    for (const QString &text : {QStringLiteral("<b>first</b> failure"), QStringLiteral("second failure")}) {
        SCOPED_TRACE(text.toStdString());
        m_workspace->setLastError(text);
        QMessageBox *alert = view.errorAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Error"));
        EXPECT_EQ(alert->text(), text);
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        const QList<QAbstractButton *> buttons = alert->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first()->text(), QStringLiteral("OK"));
        // The alert's only button is an OK button with the reject role.
        EXPECT_EQ(alert->buttonRole(buttons.first()), QMessageBox::RejectRole);

        // Clicking OK both clears the model's error and removes the alert, so the next pass starts
        // with no alert.
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
        EXPECT_EQ(m_workspace->lastError(), std::nullopt);
        EXPECT_EQ(view.errorAlert(), nullptr);
    }

    // An error cleared elsewhere takes its alert away.
    m_workspace->setLastError(QStringLiteral("third"));
    // Clearing the error from the model side, with no click, must also remove the alert.
    ASSERT_NE(view.errorAlert(), nullptr);
    m_workspace->setLastError(std::nullopt);
    EXPECT_EQ(view.errorAlert(), nullptr);
}

// The status bar is tested alone, bound to the workspace by a raw pointer that the fixture keeps
// alive.
TEST_F(WorkspaceWindowTest, StatusBarWithoutAServer)
{
    StatusBar bar(m_workspace.get());
    bar.show();
    // Collects the object names of whichever of the four connection badges are visible, so a check
    // sees both which badge shows and that only one does.
    const auto shownBadges = [&] {
        QStringList shown;
        for (QWidget *badge : {static_cast<QWidget *>(bar.connectedBadge()), bar.lostBadge(),
                               static_cast<QWidget *>(bar.disconnectedBadge()),
                               static_cast<QWidget *>(bar.connectingBadge())}) {
            if (badge->isVisible())
                shown.append(badge->objectName());
        }
        return shown;
    };

    // A new workspace is connecting.
    EXPECT_EQ(shownBadges(), QStringList{QStringLiteral("connecting-badge")});
    EXPECT_EQ(bar.connectingBadge()->text(), QStringLiteral("Connecting…"));
    EXPECT_EQ(bar.connectingBadge()->symbol(), QStringLiteral("circle.dotted"));
    EXPECT_FALSE(bar.transactionLabel()->isVisible());
    // The transaction label is hidden before connecting but is still looked up by its object name.
    EXPECT_EQ(bar.transactionLabel()->objectName(), QStringLiteral("tx-state"));
    EXPECT_FALSE(bar.dataStatus()->isVisible());

    // A failed connect leaves it disconnected, with no Reconnect to offer.
    m_workspace->connectAndLoad();
    // connectAndLoad works asynchronously. waitUntil runs the event loop until the status turns
    // Disconnected or 20 seconds pass.
    ASSERT_TRUE(waitUntil([&] { return m_workspace->status().kind() == ConnectionStatus::Kind::Disconnected; }));
    EXPECT_EQ(shownBadges(), QStringList{QStringLiteral("disconnected-badge")});
    EXPECT_EQ(bar.disconnectedBadge()->text(), QStringLiteral("Disconnected"));
    EXPECT_EQ(bar.disconnectedBadge()->symbol(), QStringLiteral("circle"));
    // The disconnected badge uses the palette's secondary text color rather than a fixed color.
    EXPECT_EQ(bar.disconnectedBadge()->color(), systemColor::secondaryText(bar.palette()));
    EXPECT_FALSE(bar.reconnectButton()->isVisible());
    // The failed connect leaves an error on the workspace, yet the bar still offers no Reconnect.
    EXPECT_TRUE(m_workspace->lastError().has_value());

    // The data status: only on the Data tab, and only with a data model.
    const struct
    {
        const char *step;
        std::function<void()> change;
        bool shown;
    } steps[] = {
        {"data tab before any selection", [&] { m_workspace->setSelectedTab(WorkspaceTab::data); }, false},
        {"a relation on the structure tab",
         [&] {
             m_workspace->setSelectedTab(WorkspaceTab::structure);
             m_workspace->select(relation(QStringLiteral("shop"), QStringLiteral("orders")));
         },
         false},
        {"data tab", [&] { m_workspace->setSelectedTab(WorkspaceTab::data); }, true},
        {"query tab", [&] { m_workspace->setSelectedTab(WorkspaceTab::query); }, false},
        {"extensions on the data tab",
         [&] {
             m_workspace->setSelectedTab(WorkspaceTab::data);
             m_workspace->setSelectedSidebarItem(SidebarItem::extensions());
         },
         true},
    };
    // Like the earlier table, these steps depend on their order. Once orders has built its data
    // model, choosing extensions on the Data tab still shows the data status.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        // Pending events are processed before each check, so any update the bar makes from the
        // event loop has happened.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar.dataStatus()->isVisible(), step.shown);
        if (step.shown) {
            EXPECT_EQ(bar.dataStatus()->objectName(), QStringLiteral("data-status"));
            // When shown, the label mirrors the data model's status text, which also proves a data
            // model exists at that point.
            EXPECT_EQ(bar.dataStatus()->text(), m_workspace->dataBrowse()->statusText());
        }
    }
}

// The filter field and the workspace's sidebar filter are bound both ways: typing writes to the
// model, and setting the model rewrites the field.
TEST_F(WorkspaceWindowTest, SidebarFilterFieldAndWorkspaceFollowEachOther)
{
    SidebarView sidebar(m_workspace.get());
    QLineEdit *field = sidebar.filterField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Filter tables"));

    // keyClicks types the characters one at a time; after the last one, the model holds the whole
    // text.
    QTest::keyClicks(field, QStringLiteral("ord"));
    EXPECT_EQ(m_workspace->sidebarFilter(), QStringLiteral("ord"));
    m_workspace->setSidebarFilter(QStringLiteral("items"));
    EXPECT_EQ(field->text(), QStringLiteral("items"));
    field->clear();
    // Clearing the field writes an empty string back to the model.
    EXPECT_EQ(m_workspace->sidebarFilter(), QString());
}

// Clicks real rows in the sidebar list and checks what reaches the workspace model and how many
// change signals it emits.
TEST_F(WorkspaceWindowTest, SidebarSelectionOfExtensionsAndNone)
{
    SidebarView sidebar(m_workspace.get());
    sidebar.show();
    SidebarTree *list = sidebar.list();
    EXPECT_EQ(list->objectName(), QStringLiteral("sidebar"));
    QSignalSpy selections(m_workspace.get(), &WorkspaceModel::selectedSidebarItemChanged);

    const QModelIndex extensions = list->sidebarModel()->indexOf(SidebarItem::extensions());
    // Clicks at the center of the row's rectangle in viewport coordinates, where the list takes
    // mouse input.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(extensions).center());
    EXPECT_EQ(m_workspace->selectedSidebarItem(), std::optional(SidebarItem::extensions()));
    // Selecting extensions does not build a structure model, since no relation is involved.
    EXPECT_EQ(m_workspace->structure(), nullptr);

    // Headers are not selectable.
    const QModelIndex header = list->sidebarModel()->index(0, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(header).center());
    EXPECT_EQ(m_workspace->selectedSidebarItem(), std::optional(SidebarItem::extensions()));

    // A Control-click on the selected row deselects it, leaving the workspace with no selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualRect(extensions).center());
    EXPECT_EQ(m_workspace->selectedSidebarItem(), std::nullopt);
    // Two changes so far: selecting extensions and deselecting. The header click added none.
    EXPECT_EQ(selections.count(), 2);

    // A selection made elsewhere shows in the list and is not written back.
    m_workspace->setSelectedSidebarItem(SidebarItem::extensions());
    // A selection set on the model is shown in the list. The count rising by just one shows the
    // list did not write the selection back as a second change.
    EXPECT_TRUE(list->selectionModel()->isSelected(extensions));
    EXPECT_EQ(selections.count(), 3);
}

TEST_F(WorkspaceWindowTest, SidebarOptionsShowSystemSchemasAndRefreshDiscardErrors)
{
    SidebarView sidebar(m_workspace.get());
    QToolButton *options = sidebar.optionsButton();
    EXPECT_EQ(options->toolTip(), QStringLiteral("Sidebar Options"));
    EXPECT_EQ(options->property("symbol").toString(), QStringLiteral("ellipsis.circle"));
    QStringList items;
    // Separators are written as "---" so the expected menu can be given as one list of strings.
    for (QAction *action : options->menu()->actions())
        items.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    EXPECT_EQ(items, (QStringList{"Show System Schemas", "Refresh", "---", "Disconnect"}));

    // This workspace has no session: each reload fails, and nobody hears of it.
    sidebar.showSystemSchemasAction()->trigger();
    EXPECT_TRUE(m_workspace->showSystemSchemas());
    EXPECT_TRUE(sidebar.showSystemSchemasAction()->isChecked());
    sidebar.refreshAction()->trigger();
    sidebar.showSystemSchemasAction()->trigger();
    EXPECT_FALSE(m_workspace->showSystemSchemas());
    // Events are processed so the failing reloads have run; the workspace must still have no
    // error, because sidebar reloads fail silently.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_workspace->lastError(), std::nullopt);
}

TEST_F(WorkspaceWindowTest, SidebarDisconnectLeavesTheWorkspace)
{
    // The workspace is made active first, so clearing the active workspace can be observed.
    m_app->setActiveWorkspace(m_workspace);
    {
        SidebarView sidebar(m_workspace.get());
        // Disconnecting from the sidebar clears the application's active workspace. The sidebar is
        // scoped so it is destroyed before the orphan case below.
        sidebar.disconnectAction()->trigger();
        ASSERT_TRUE(waitUntil([&] { return m_app->activeWorkspace() == nullptr; }));
    }
    EXPECT_EQ(m_workspace->status(), ConnectionStatus::disconnected());

    // With the application model gone the workspace still disconnects.
    auto orphan = std::make_shared<WorkspaceModel>(unreachableConfig(), std::nullopt, m_app.get());
    // The application model is destroyed while the orphan workspace, built with it as an argument,
    // still exists; disconnecting must still work without it.
    m_app.reset();
    SidebarView sidebar(orphan.get());
    sidebar.disconnectAction()->trigger();
    // The status is compared with the whole disconnected value, not just its kind.
    ASSERT_TRUE(waitUntil([&] { return orphan->status() == ConnectionStatus::disconnected(); }));
}

TEST_F(WorkspaceWindowTest, SidebarDatabaseSwitcherAndFlattenSetting)
{
    SidebarView sidebar(m_workspace.get());
    QToolButton *switcher = sidebar.databaseSwitcher();
    EXPECT_EQ(switcher->objectName(), QStringLiteral("database-switcher"));
    // The switcher is labeled with the connected database's name from the config.
    EXPECT_EQ(switcher->text(), QStringLiteral("shopdb"));
    EXPECT_EQ(switcher->toolTip(), QStringLiteral("Switch database (opens a new session)"));
    EXPECT_EQ(switcher->property("symbol").toString(), QStringLiteral("cylinder.split.1x2"));
    // The font weight must be at least DemiBold, so both DemiBold and any bolder weight pass.
    EXPECT_GE(switcher->font().weight(), QFont::DemiBold);
    EXPECT_TRUE(switcher->menu()->actions().isEmpty()); // no catalog read yet

    // The flatten setting follows the user default.
    EXPECT_FALSE(sidebar.flattenSidebar());
    // The shared user default changes the existing sidebar at once, and a sidebar built later
    // reads the same value when it is constructed.
    UserDefaults::shared().setFlattenSidebar(true);
    EXPECT_TRUE(sidebar.flattenSidebar());
    SidebarView later(m_workspace.get());
    EXPECT_TRUE(later.flattenSidebar());
    // Set back to false, so tests that run after this one start from the default.
    UserDefaults::shared().setFlattenSidebar(false);
    EXPECT_FALSE(sidebar.flattenSidebar());
}

} // namespace

namespace {

// Draws every known symbol at 32 by 32 pixels and counts the pixels with any alpha. More than 20
// means something was drawn, and fewer than all 1024 means it is not a solid block. An unknown
// name must give a null icon.
TEST(SymbolIcons, EveryKnownSymbolDrawsSomethingAndUnknownNamesGiveNoIcon)
{
    ASSERT_FALSE(knownSymbols().isEmpty());
    for (const QString &name : knownSymbols()) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = symbolIcon(name, Qt::black).pixmap(32, 32).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        }
        EXPECT_GT(inked, 20);
        EXPECT_LT(inked, 32 * 32);
    }
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

TEST(SidebarTreeToolTip, TheShieldOfAGroupedRowSaysRowLevelSecurity)
{
    SidebarTree tree;
    tree.resize(300, 400);
    SidebarModel *model = tree.sidebarModel();
    // The model is filled directly, with no server: one schema holding two relations, where only
    // orders has row-level security turned on.
    model->setSchemas({schema(QStringLiteral("shop"))});
    model->setRelationsBySchema({{QStringLiteral("shop"),
                                  {relation(QStringLiteral("shop"), QStringLiteral("orders"), RelationKind::table, true),
                                   relation(QStringLiteral("shop"), QStringLiteral("lines"))}}});
    // The schema is expanded so its relation rows have visible rectangles.
    tree.setExpandedSchemas({QStringLiteral("shop")});
    tree.show();
    // Waits until the window is exposed, so visualRect and tooltip hit testing see the real
    // layout.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));

    // The tooltips met moving along a row from left to right.
    const auto toolTipsAlong = [&](const QModelIndex &index) {
        QStringList seen;
        const QRect row = tree.visualRect(index);
        // Samples every 2 pixels along the row's middle and records a text only when it differs
        // from the last one. The result lists the regions in order, for example empty over the
        // name, the shield text, then empty again.
        for (int x = row.left(); x < row.right(); x += 2) {
            const QString text = tree.toolTipAt(QPoint(x, row.center().y()));
            if (seen.isEmpty() || seen.last() != text)
                seen.append(text);
        }
        return seen;
    };
    const QModelIndex group = model->indexOfSchema(QStringLiteral("shop"));
    // Over the name nothing, over the shield after it the text, then nothing.
    EXPECT_EQ(toolTipsAlong(model->index(0, 0, group)),
              (QStringList{QString(), QStringLiteral("Row-level security enabled"), QString()}));
    // The row without row-level security gives a single empty region across its whole width.
    EXPECT_EQ(toolTipsAlong(model->index(1, 0, group)), QStringList{QString()});

    // Resting the pointer on the shield shows the tooltip.
    const QRect row = tree.visualRect(model->index(0, 0, group));
    QPoint onShield;
    // Finds the first x where the tooltip starts and moves 2 pixels further in, so the point lies
    // inside the shield rather than on its edge.
    for (int x = row.left(); x < row.right() && onShield.isNull(); ++x) {
        if (!tree.toolTipAt(QPoint(x, row.center().y())).isEmpty())
            onShield = QPoint(x + 2, row.center().y());
    }
    // A synthetic tooltip help event, with local and global positions, is sent straight to the
    // viewport, which is the widget that answers tooltip events for the tree.
    QHelpEvent help(QEvent::ToolTip, onShield, tree.viewport()->mapToGlobal(onShield));
    QCoreApplication::sendEvent(tree.viewport(), &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Row-level security enabled"));
    // Hides the tooltip so it does not stay open after the test ends.
    QToolTip::hideText();

    // With the list flattened, relations are no longer nested under the schema, and row 1 at the
    // top level has no tooltip anywhere along it.
    model->setFlatten(true);
    EXPECT_EQ(toolTipsAlong(model->index(1, 0)), QStringList{QString()});
}

} // namespace
