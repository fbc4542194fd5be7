// The query screen over a fake session: the tab strip (add, close, the
// highlight, the unsaved mark), the active tab's view, texts kept per tab,
// the toolbar buttons, and the screen inside the workspace window.

#include "common/ContentUnavailableView.h"
#include "editor/SQLEditorView.h"
#include "editor/SQLTextEdit.h"
#include "query/HistorySheet.h"
#include "model/QueryTabModel.h"
#include "query/QueryTabView.h"
#include "query/QueryView.h"
#include "query/VectorQueryBuilderSheet.h"
#include "shell/VarnCommands.h"
#include "workspace/WorkspaceView.h"
#include "QtPrinters.h"
#include "ConnectedShopFixture.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testing;

namespace {

ServerCapabilities withExtensions(const QStringList &names)
{
    ServerCapabilities capabilities;
    capabilities.versionNumber = 160002;
    for (const QString &name : names)
        capabilities.extensions.append(ExtensionInfo{name, "1.0", "public", std::nullopt});
    return capabilities;
}

class QueryViewTest : public ConnectedShopFixture
{
protected:
    void SetUp() override
    {
        ConnectedShopFixture::SetUp();
        ASSERT_EQ(workspace->queryTabs().size(), 1);
        view = std::make_unique<QueryView>(workspace.get());
        view->resize(900, 600);
    }

    // Drops the view before the fixture's own teardown, so the screen is gone before the workspace
    // it watches is released.
    void TearDown() override { view.reset(); }

    // Collects each strip item's title in strip order. Comparing whole lists checks the count, the
    // order and the unsaved mark in one step.
    QStringList itemTexts() const
    {
        QStringList texts;
        for (const QueryTabItem *item : view->items())
            texts.append(item->text());
        return texts;
    }
    // The index of the highlighted item, -1 when none is.
    int highlighted() const
    {
        // Scans the strip from the left and returns the first active item's index, so a strip with
        // no active item gives -1.
        const QList<QueryTabItem *> items = view->items();
        for (int i = 0; i < items.size(); ++i)
            if (items[i]->isActive())
                return i;
        return -1;
    }
    // QList::value gives an empty shared_ptr for an index out of range, so a missing tab makes a
    // later dereference fail rather than the lookup itself.
    std::shared_ptr<QueryTabModel> tabAt(int i) const { return workspace->queryTabs().value(i); }

    std::unique_ptr<QueryView> view;
};

// Closing the one tab the fixture starts with leaves only the empty state and the plus button. A
// click on the plus button then creates a tab that is highlighted at index 0 and shown in the tab
// area.
TEST_F(QueryViewTest, WithoutTabsOnlyThePlusButtonShows)
{
    // The tab is closed through the workspace model and not the strip, so the view must follow
    // model changes on its own.
    workspace->closeQueryTab(*tabAt(0));
    EXPECT_TRUE(view->items().isEmpty());
    EXPECT_FALSE(view->showsTab());
    EXPECT_EQ(view->emptyState()->title(), "No query tab");
    EXPECT_EQ(view->emptyState()->symbol(), "terminal");
    EXPECT_TRUE(view->emptyState()->description().isEmpty());
    EXPECT_EQ(view->newTabButton()->objectName(), "new-query-tab");

    view->newTabButton()->click();
    ASSERT_EQ(view->items().size(), 1);
    EXPECT_EQ(highlighted(), 0);
    EXPECT_TRUE(view->showsTab());
    EXPECT_EQ(view->tabView()->tab(), tabAt(0).get());
}

// Starts from the fixture's single tab plus two new ones, with the middle tab active. The test
// checks that closing a tab other than the active one never moves the active tab, and what takes
// over when the active one is closed.
TEST_F(QueryViewTest, ClosingTabs)
{
    workspace->newQueryTab();
    workspace->newQueryTab();
    workspace->setActiveQueryTabID(tabAt(1)->id());
    // All three titles are the bare "Query" because no tab has text yet, so none carries the
    // unsaved mark.
    ASSERT_EQ(itemTexts(), (QStringList{"Query", "Query", "Query"}));
    EXPECT_EQ(highlighted(), 1);
    QueryTabModel *second = tabAt(1).get();

    // Not the active one: highlight and area stay.
    view->items()[0]->closeButton()->click();
    // The pending events are handled so that any queued removal of the item has run before the
    // strip is counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(view->items().size(), 2);
    // The active tab has not changed, but it moved from index 1 to index 0 once the first item was
    // removed. The highlight index follows it there.
    EXPECT_EQ(highlighted(), 0);
    EXPECT_EQ(view->tabView()->tab(), second);

    // The active one: the last tab of the strip takes over, not a neighbour.
    workspace->newQueryTab();
    workspace->setActiveQueryTabID(second->id());
    view->items()[0]->closeButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(view->items().size(), 2);
    EXPECT_EQ(highlighted(), 1);
    EXPECT_EQ(view->tabView()->tab(), tabAt(1).get());
}

// A new tab becomes active as it is added, so the first item starts unhighlighted before the
// click.
TEST_F(QueryViewTest, AClickOnAnItemActivatesItsTab)
{
    workspace->newQueryTab();
    ASSERT_EQ(highlighted(), 1);
    QueryTabItem *first = view->items()[0];
    // The padding, left of the text.
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(3, first->height() / 2));
    EXPECT_EQ(workspace->activeQueryTabID(), tabAt(0)->id());
    EXPECT_EQ(highlighted(), 0);
    EXPECT_EQ(view->tabView()->tab(), tabAt(0).get());
}

TEST_F(QueryViewTest, TheUnsavedMarkFollowsTheText)
{
    tabAt(0)->setSql("SELECT 1");
    EXPECT_EQ(itemTexts(), QStringList{"Query \u2022"});
    tabAt(0)->setSql("");
    EXPECT_EQ(itemTexts(), QStringList{"Query"});
}

TEST_F(QueryViewTest, EachTabKeepsItsTextAndItsOwnUndo)
{
    // One editor widget serves every tab. The tests below check that switching tabs swaps both its
    // text and its undo history.
    SQLEditorView *editor = view->tabView()->editor();
    // Typing into the editor writes through to the active tab's model at once.
    QTest::keyClicks(editor->textEdit(), "SELECT 1");
    EXPECT_EQ(tabAt(0)->sql(), "SELECT 1");

    workspace->newQueryTab();
    // The same editor pointer now shows the new, empty tab.
    EXPECT_EQ(editor->text(), "");
    // Nothing of the first tab's typing can be undone into the second.
    EXPECT_FALSE(editor->textEdit()->document()->isUndoAvailable());
    QTest::keyClicks(editor->textEdit(), "SELECT 2");
    EXPECT_EQ(tabAt(1)->sql(), "SELECT 2");

    workspace->setActiveQueryTabID(tabAt(0)->id());
    EXPECT_EQ(editor->text(), "SELECT 1");
    // Coming back restores the first tab's text but leaves nothing to undo, so loading a tab's
    // text is never itself an undoable edit.
    EXPECT_FALSE(editor->textEdit()->document()->isUndoAvailable());
    EXPECT_EQ(tabAt(1)->sql(), "SELECT 2");
}

TEST_F(QueryViewTest, VectorSearchNeedsTheVectorExtension)
{
    // Capabilities of a server without the extension.
    EXPECT_FALSE(view->vectorSearchButton()->isEnabled());
    EXPECT_TRUE(view->historyButton()->isEnabled());
    EXPECT_EQ(view->vectorSearchButton()->objectName(), "vector-builder-button");
    EXPECT_EQ(view->vectorSearchButton()->toolTip(), "Build a pgvector nearest-neighbor query");
    EXPECT_EQ(view->historyButton()->objectName(), "history-button");

    // In each case a fresh workspace and screen are built. An empty capabilities value means the
    // workspace is never connected. The second case shows that an extension named "vectors" does
    // not count, so the name must match exactly.
    const struct
    {
        const char *name;
        std::optional<ServerCapabilities> capabilities;
        bool enabled;
    } cases[] = {
        {"none yet", std::nullopt, false},
        {"other extensions", withExtensions({"postgis", "vectors"}), false},
        {"vector", withExtensions({"pg_trgm", "vector"}), true},
    };
    for (const auto &c : cases) {
        auto fresh = makeWorkspace();
        if (c.capabilities) {
            // The capabilities are set on the shared fake session before connect, so the fresh
            // workspace reads them while it connects.
            session->setCapabilities(c.capabilities);
            connect(*fresh);
        }
        QueryView screen(fresh.get());
        EXPECT_EQ(screen.vectorSearchButton()->isEnabled(), c.enabled) << c.name;
        EXPECT_TRUE(screen.historyButton()->isEnabled()) << c.name;
        if (c.enabled) {
            // Only an enabled button is clicked. The builder it opens is closed again so the next
            // case starts without a sheet.
            screen.vectorSearchButton()->click();
            ASSERT_TRUE(screen.vectorBuilder()) << c.name;
            screen.vectorBuilder()->close();
        }
    }
}

TEST_F(QueryViewTest, HistoryOpensTheSheet)
{
    view->historyButton()->click();
    // A QPointer turns null when the sheet is deleted, so the later checks see the deletion
    // instead of a dangling pointer.
    QPointer<HistorySheet> sheet = view->historySheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->filterField()->text().isEmpty());
    sheet->reject();
    QCoreApplication::processEvents();
    // Deferred deletes are not carried out by processEvents here. Sending the DeferredDelete
    // events makes the sheet's deleteLater take effect before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(view->historySheet());
}

TEST_F(QueryViewTest, TheWorkspaceWindowShowsTheScreenOnItsQueryTab)
{
    // The standalone screen is destroyed first, so the only QueryView left is the one the window
    // creates.
    view.reset();
    WorkspaceView window(workspace);
    workspace->setSelectedTab(WorkspaceTab::query);
    // qobject_cast yields null when the detail area holds some other widget class, and the
    // assertion then stops the test.
    auto *screen = qobject_cast<QueryView *>(window.detailWidget());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->showsTab());
    // The toolbar buttons sit in the window's toolbar.
    EXPECT_TRUE(window.findChild<QWidget *>("workspace-toolbar")->isAncestorOf(screen->historyButton()));

    // Another tab hides the screen and its buttons; they are kept as they
    // are for the way back.
    QPointer<QWidget> toolbarItems = screen->toolbarItems();
    workspace->setSelectedTab(WorkspaceTab::structure);
    // Deferred deletes are flushed, so if switching tabs had deleted the toolbar items, the
    // QPointer would already be null at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(toolbarItems);
    EXPECT_FALSE(toolbarItems->isVisibleTo(&window));
    workspace->setSelectedTab(WorkspaceTab::query);
    // The same screen object comes back and is not rebuilt, and its toolbar items show again.
    EXPECT_EQ(window.detailWidget(), screen);
    EXPECT_TRUE(toolbarItems->isVisibleTo(&window));
}

TEST_F(QueryViewTest, MenuCommandsActOnTheActiveTab)
{
    // The commands act on the app model's active workspace, so it is set first and cleared again
    // at the end of the test.
    appModel.setActiveWorkspace(workspace);
    VarnCommands commands(appModel);
    const std::shared_ptr<QueryTabModel> first = tabAt(0);
    first->setSql("SELECT first");
    commands.newQueryTabAction()->trigger();
    ASSERT_EQ(view->items().size(), 2);
    const std::shared_ptr<QueryTabModel> second = tabAt(1);
    EXPECT_EQ(view->tabView()->tab(), second.get());
    second->setSql("SELECT second;\nSELECT third");
    // An empty selection at offset 0 places the cursor in the first statement. "Execute current"
    // therefore sends only "SELECT second".
    second->setSelectedRange({0, 0});

    // Counting from here ignores any statements sent earlier on this session.
    const qsizetype before = session->statements().size();
    commands.executeCurrentAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !second->isRunning() && session->statements().size() > before; }));
    commands.executeAllAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !second->isRunning() && session->statements().size() > before + 1; }));
    // Trace: execute-current sends "SELECT second", without its semicolon or the text after it.
    // Execute-all then sends both statements, which gives the three entries.
    EXPECT_EQ(session->statements().mid(before), (QStringList{"SELECT second", "SELECT second", "SELECT third"}));
    // The first tab got no messages, so the commands went to the active tab only.
    EXPECT_TRUE(first->messages().isEmpty());

    // Cancel goes to the session that runs the active tab's statement.
    session->holdStatementsContaining("slow");
    second->setSql("SELECT slow");
    commands.executeAllAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return second->isRunning() && session->statements().constLast() == "SELECT slow"; }));
    commands.cancelQueryAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !second->isRunning(); }));
    EXPECT_EQ(session->cancelCount(), 1);
    appModel.setActiveWorkspace(nullptr);
}

} // namespace
