// The query screen against the test cluster: a script typed into the
// editor whose second statement fails shows the first result in the grid,
// the server's error in red with the editor's mark on the right character,
// and one history entry.

#include "common/SystemColor.h"
#include "editor/SQLEditorView.h"
#include "editor/SQLTextEdit.h"
#include "grid/ResultGridView.h"
#include "model/QueryTabModel.h"
#include "query/QueryTabView.h"
#include "query/QueryView.h"
#include "QtPrinters.h"
#include "TestServerConfig.h"
#include "model/AppModel.h"
#include "model/WorkspaceModel.h"

#include <QCoroTask>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testenv;

namespace {

// A workspace connected to the test cluster, with an app model that keeps
// the history.
class QueryScreenServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(store.isValid());
        appModel = std::make_unique<AppModel>(store.path(), keychain);
        workspace = std::make_shared<WorkspaceModel>(config, get("VARN_TEST_PG_PASSWORD"), appModel.get());
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_EQ(workspace->lastError(), std::nullopt);
    }

    void TearDown() override
    {
        if (workspace)
            QCoro::waitFor(workspace->disconnect());
    }

    QTemporaryDir store;
    const KeychainStore keychain{QStringLiteral("com.varn.tests.query.") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces)};
    const ConnectionConfig config = testServerConfig();
    std::unique_ptr<AppModel> appModel;
    std::shared_ptr<WorkspaceModel> workspace;
};

TEST_F(QueryScreenServerTest, AScriptWithAFailingSecondStatement)
{
    AppModel &appModel = *this->appModel;
    {
        QueryView screen(workspace.get());
        screen.resize(900, 700);
        screen.show();
        QueryTabView *view = screen.tabView();
        const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
        ASSERT_EQ(view->tab(), tab.get());

        QPlainTextEdit *edit = view->editor()->textEdit();
        edit->setFocus();
        QTest::keyClicks(edit, "SELECT n, n * n AS square FROM generate_series(1, 3) AS n;");
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "SELECT * FROM no_such_table");
        const QString text = tab->sql();
        ASSERT_EQ(text, "SELECT n, n * n AS square FROM generate_series(1, 3) AS n;\nSELECT * FROM no_such_table");

        view->runButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->isRunning() && !appModel.queryHistory().isEmpty(); }, 15000));

        // The first result in the grid, without a picker.
        ASSERT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
        EXPECT_FALSE(view->resultPicker()->isVisible());
        ASSERT_EQ(view->mainArea(), QueryTabView::MainArea::grid);
        const QueryResult &shown = view->grid()->spec().result;
        ASSERT_EQ(shown.rowCount(), 3);
        EXPECT_EQ(shown.displayText(2, 1), "9");

        // The error, red, in the strip under the grid.
        ASSERT_EQ(view->stripMessages()->messages().size(), 2);
        EXPECT_TRUE(view->stripMessages()->messages()[1].contains("no_such_table"));
        EXPECT_EQ(view->stripMessages()->colorOf(1), systemColor::red());
        EXPECT_EQ(view->stripMessages()->colorOf(0), systemColor::secondaryText(view->stripMessages()->palette()));

        // The editor marks the table name in the second line.
        const auto mark = view->editor()->errorMark();
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->first, text.indexOf("no_such_table"));

        // One history entry for the whole script, not succeeded.
        ASSERT_EQ(appModel.queryHistory().size(), 1);
        const QueryHistoryEntry &entry = appModel.queryHistory().constLast();
        EXPECT_FALSE(entry.succeeded);
        EXPECT_EQ(entry.connectionName, config.displayName());
        EXPECT_EQ(entry.sql, "SELECT n, n * n AS square FROM generate_series(1, 3) AS n;\nSELECT * FROM no_such_table");
    }
}

// A statement that returns no rows still shows what it would have returned.
TEST_F(QueryScreenServerTest, AResultWithoutRowsShowsItsColumnHeaders)
{
    {
        QueryView screen(workspace.get());
        screen.show();
        QueryTabView *view = screen.tabView();
        const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
        tab->setSql("SELECT n, n::text AS label FROM generate_series(1, 3) AS n WHERE false");
        view->runButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->isRunning() && !appModel->queryHistory().isEmpty(); }, 15000));
        ASSERT_EQ(view->mainArea(), QueryTabView::MainArea::grid);
        const QAbstractItemModel *grid = view->grid()->table()->model();
        EXPECT_EQ(grid->rowCount(), 0);
        ASSERT_EQ(grid->columnCount(), 2);
        EXPECT_EQ(grid->headerData(0, Qt::Horizontal).toString(), "n");
        EXPECT_EQ(grid->headerData(1, Qt::Horizontal).toString(), "label");
    }
}

} // namespace
