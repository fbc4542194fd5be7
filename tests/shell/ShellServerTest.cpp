// The application window with a real connection to the test cluster: the
// menu commands' enabled states through the workspace's states, their
// shortcuts, and one whole round from the connection form to the workspace
// and back.

#include "connect/ConnectionScreen.h"
#include "shell/MainWindow.h"
#include "model/QueryTabModel.h"
#include "shell/RootWindowView.h"
#include "ShellTestSupport.h"
#include "shell/VarnCommands.h"
#include "model/WorkspaceModel.h"
#include "workspace/WorkspaceView.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>

using namespace varn;
using namespace varn::shelltest;

namespace {

// The upper bound, in milliseconds, for connecting, for transaction state changes and for a query
// run to end.
constexpr int waitMs = 60000;

class ShellServerTest : public ShellFixture
{
protected:
    // The server requirement is checked before the fixture's own SetUp runs.
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ShellFixture::SetUp();
    }

    // Each app's active workspace is disconnected, and the test waits for that, before any app is
    // destroyed.
    void TearDown() override
    {
        for (const std::unique_ptr<VarnApp> &app : m_apps) {
            if (const std::shared_ptr<WorkspaceModel> workspace = app->appModel().activeWorkspace())
                QCoro::waitFor(workspace->disconnect());
        }
        m_apps.clear();
    }

    VarnApp &startApp()
    {
        // Each app is held by a unique_ptr, so the reference returned here stays valid after later
        // calls to startApp grow the vector.
        m_apps.push_back(std::make_unique<VarnApp>(makeAppModel(), QString()));
        VarnApp &app = *m_apps.back();
        app.show();
        app.mainWindow().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&app.mainWindow()));
        return app;
    }

    // Connection values come from the test environment. The per-test application name lets
    // server-side queries find only this test's backends.
    ConnectionConfig serverConfig() const
    {
        ConnectionConfig config = ConnectionFormModel::newConnectionDefaults();
        config.host = testenv::get("VARN_TEST_PG_HOST");
        config.port = testenv::getInt("VARN_TEST_PG_PORT");
        config.database = testenv::get("VARN_TEST_PG_DATABASE");
        config.username = testenv::get("VARN_TEST_PG_USER");
        config.applicationName = m_applicationName;
        return config;
    }

    // Connects a workspace the way the connection screen does and makes it
    // the active one.
    std::shared_ptr<WorkspaceModel> openWorkspace(VarnApp &app)
    {
        auto workspace = std::make_shared<WorkspaceModel>(serverConfig(), testenv::get("VARN_TEST_PG_PASSWORD"),
                                                          &app.appModel());
        // Waits synchronously for the connection and schema load. A failure prints lastError, or
        // an empty string if there is none.
        QCoro::waitFor(workspace->connectAndLoad());
        EXPECT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or(QString()).toStdString();
        app.appModel().setActiveWorkspace(workspace);
        return workspace;
    }

    // A key press where the user's keys go.
    static void press(VarnApp &app, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // Sends the key to the focused widget only when it belongs to this app's window; otherwise
        // the key goes to the main window. This matters once a second app is open.
        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != &app.mainWindow())
            target = &app.mainWindow();
        QTest::keyClick(target, key, modifiers);
    }

    static bool waitForRunEnd(const QueryTabModel &tab)
    {
        // Returns false if the run is still going after waitMs.
        return QTest::qWaitFor([&] { return !tab.isRunning(); }, waitMs);
    }

    // The first 8 characters of a braceless UUID keep the name unique for each fixture instance.
    const QString m_applicationName =
        QStringLiteral("varn-shell-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    std::vector<std::unique_ptr<VarnApp>> m_apps;
};

TEST_F(ShellServerTest, MenuCommandsFollowTheWorkspaceState)
{
    VarnApp &app = startApp();
    VarnCommands &commands = app.commands();
    std::shared_ptr<WorkspaceModel> workspace = openWorkspace(app);
    ASSERT_TRUE(workspace->status().isConnected());

    // Which commands are enabled: New Query Tab, the View items, Execute
    // All, Execute Selection, Cancel, Begin, Commit, Rollback.
    const auto enabled = [&] {
        // The View entry counts as enabled only if every view action is enabled.
        bool view = true;
        for (QAction *action : commands.viewActions())
            view = view && action->isEnabled();
        return QList<bool>{commands.newQueryTabAction()->isEnabled(), view,
                           commands.executeAllAction()->isEnabled(), commands.executeCurrentAction()->isEnabled(),
                           commands.cancelQueryAction()->isEnabled(), commands.beginTransactionAction()->isEnabled(),
                           commands.commitAction()->isEnabled(), commands.rollbackAction()->isEnabled()};
    };
    struct Step
    {
        const char *state;
        std::function<void()> enter;
        QList<bool> expected;
    };
    // The steps run in order, and each one starts from the state the previous step left behind.
    // Trace: commit and rollback are off when idle, both are on inside a transaction, and only
    // rollback is on after a failure. With no tabs, the two Execute commands are off. With no
    // workspace, everything is off.
    const Step steps[] = {
        {"idle", [] {}, {true, true, true, true, true, true, false, false}},
        {"in transaction",
         [&] {
             commands.beginTransactionAction()->trigger();
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return workspace->transactionState() == TransactionState::inTransaction; }, waitMs));
         },
         {true, true, true, true, true, true, true, true}},
        {"failed",
         [&] {
             const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
             // Division by zero makes the statement fail inside the open transaction, which moves
             // the workspace to the failed transaction state.
             tab->setSql(QStringLiteral("SELECT 1/0"));
             press(app, Qt::Key_R);
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return workspace->transactionState() == TransactionState::failed; }, waitMs));
         },
         {true, true, true, true, true, true, false, true}},
        {"idle after Rollback",
         [&] {
             commands.rollbackAction()->trigger();
             ASSERT_TRUE(
                 QTest::qWaitFor([&] { return workspace->transactionState() == TransactionState::idle; }, waitMs));
         },
         {true, true, true, true, true, true, false, false}},
        {"no query tabs",
         [&] {
             // Closes the active tab repeatedly until activeQueryTab returns null.
             while (const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab())
                 workspace->closeQueryTab(*tab);
         },
         {true, true, false, false, true, true, false, false}},
        {"a new query tab",
         [&] {
             press(app, Qt::Key_T);
             EXPECT_EQ(workspace->queryTabs().size(), 1);
         },
         {true, true, true, true, true, true, false, false}},
        {"no workspace",
         [&] {
             // Disconnects and waits before clearing the workspace, so nothing is left running
             // against the server.
             QCoro::waitFor(workspace->disconnect());
             app.appModel().setActiveWorkspace(nullptr);
         },
         {false, false, false, false, false, false, false, false}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.state);
        step.enter();
        EXPECT_EQ(enabled(), step.expected);
    }
}

TEST_F(ShellServerTest, ShortcutsReachTheirCommands)
{
    VarnApp &app = startApp();
    std::shared_ptr<WorkspaceModel> workspace = openWorkspace(app);
    ASSERT_TRUE(workspace->status().isConnected());

    // View: Ctrl+3 shows Relations; again changes nothing.
    QSignalSpy tabChanges(workspace.get(), &WorkspaceModel::selectedTabChanged);
    press(app, Qt::Key_3);
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::relations);
    press(app, Qt::Key_3);
    EXPECT_EQ(tabChanges.count(), 1);
    press(app, Qt::Key_1);
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::structure);

    // File: Ctrl+T opens a tab and makes it the active one.
    const qsizetype tabs = workspace->queryTabs().size();
    press(app, Qt::Key_T);
    ASSERT_EQ(workspace->queryTabs().size(), tabs + 1);
    const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
    EXPECT_EQ(tab, workspace->queryTabs().last());

    // Execute All runs the selection when there is one, else everything.
    const QString sql = QStringLiteral("SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c");
    tab->setSql(sql);
    // "SELECT 2 AS b" is 13 characters long, so the range covers exactly the second statement, and
    // the single result has column b.
    tab->setSelectedRange(TextRange{sql.indexOf(QLatin1String("SELECT 2")), 13});
    press(app, Qt::Key_R);
    ASSERT_TRUE(waitForRunEnd(*tab));
    ASSERT_EQ(tab->results().size(), 1);
    EXPECT_EQ(tab->results().first().columns.first().name, QStringLiteral("b"));
    // An empty range at 0 means no selection, so all three statements run and give three results.
    tab->setSelectedRange(TextRange{0, 0});
    press(app, Qt::Key_R);
    ASSERT_TRUE(waitForRunEnd(*tab));
    EXPECT_EQ(tab->results().size(), 3);

    // Execute Selection or Current Statement: the one under the cursor.
    tab->setSelectedRange(TextRange{sql.indexOf(QLatin1String("3 AS c")), 0});
    press(app, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitForRunEnd(*tab));
    ASSERT_EQ(tab->results().size(), 1);
    EXPECT_EQ(tab->results().first().columns.first().name, QStringLiteral("c"));

    // Cancel Query stops a long statement.
    tab->setSql(QStringLiteral("SELECT pg_sleep(30)"));
    tab->setSelectedRange(TextRange{0, 0});
    // The clock shows that the cancel ended the run well before the 30 second sleep would have.
    QElapsedTimer clock;
    clock.start();
    press(app, Qt::Key_R);
    ASSERT_TRUE(tab->isRunning());
    // A cancel sent before the statement reaches the server would be lost.
    const std::unique_ptr<PostgresSession> admin = sessiontest::adminSession();
    // A separate admin session polls pg_stat_activity for up to 10 s until exactly one active
    // backend with this application name is running the sleep.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sessiontest::firstCell(*admin,
                                          QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 "
                                                         "AND query = 'SELECT pg_sleep(30)' AND state = 'active'"),
                                          {m_applicationName})
                   == QStringLiteral("1");
        },
        10000));
    press(app, Qt::Key_Period);
    ASSERT_TRUE(waitForRunEnd(*tab));
    // Ending within 20 s, instead of 30, means the cancel took effect on the server.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(tab->results().isEmpty());
    EXPECT_FALSE(tab->messages().isEmpty());
}

TEST_F(ShellServerTest, ConnectFromTheFormSeeTheWorkspaceDisconnectAndStartAgain)
{
    // The round trip saves the password and later reads it back, so this test needs a keyring.
    VARN_REQUIRE_KEYRING();
    VarnApp &app = startApp();
    MainWindow &window = app.mainWindow();
    RootWindowView *root = window.rootView();
    const QPointer<ConnectionScreen> form = root->connectionScreen();
    ASSERT_NE(form, nullptr);

    // Focuses a field found by object name, selects all with Ctrl+A, deletes the selection and
    // types the text, just as a user replacing the field's contents would.
    const auto type = [&](const char *identifier, const QString &text) {
        auto *field = form->findChild<QWidget *>(QString::fromLatin1(identifier));
        ASSERT_NE(field, nullptr) << identifier;
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    };
    type("conn-name", QStringLiteral("Round trip"));
    type("conn-host", testenv::get("VARN_TEST_PG_HOST"));
    type("conn-port", testenv::get("VARN_TEST_PG_PORT"));
    type("conn-database", testenv::get("VARN_TEST_PG_DATABASE"));
    type("conn-username", testenv::get("VARN_TEST_PG_USER"));
    type("conn-password", testenv::get("VARN_TEST_PG_PASSWORD"));
    // The application name field is found by its label, not by object name, and is set directly.
    fieldForLabel<QLineEdit>(form, QStringLiteral("Application Name"))->setText(m_applicationName);
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("connect-button")), Qt::LeftButton);

    // The connection screen pointer becomes null once the workspace replaces it. On failure, the
    // form's connect error is printed if the form still exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->connectionScreen() == nullptr; }, waitMs))
        << (form ? form->model().connectError().value_or(QString()).toStdString() : std::string());
    auto *workspaceView = qobject_cast<WorkspaceView *>(root->currentScreen());
    ASSERT_NE(workspaceView, nullptr);
    EXPECT_TRUE(workspaceView->isVisible());
    EXPECT_EQ(workspaceView->workspace(), app.appModel().activeWorkspace().get());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Round trip"));
    EXPECT_TRUE(app.commands().newQueryTabAction()->isEnabled());
    // The form went away later, not from within its own continuation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 5000));
    // Exactly one backend on the server carries this test's application name.
    EXPECT_EQ(backendsNamed(m_applicationName), 1);

    // The sidebar's Disconnect brings back a fresh connection screen.
    QAction *disconnect = nullptr;
    // The Disconnect action is found by its text; if several matched, the last one would be used.
    for (QAction *action : window.findChildren<QAction *>())
        if (action->text() == QStringLiteral("Disconnect"))
            disconnect = action;
    ASSERT_NE(disconnect, nullptr);
    const QPointer<WorkspaceView> shown = workspaceView;
    disconnect->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->connectionScreen() != nullptr; }, waitMs));
    EXPECT_EQ(app.appModel().activeWorkspace(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varn \u2014 Connect"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }, 5000));
    // The new connection screen starts from a fresh draft: no favorite is selected and the host is
    // localhost.
    EXPECT_FALSE(root->connectionScreen()->model().selectedFavoriteID().has_value());
    EXPECT_EQ(root->connectionScreen()->model().draft().host, QStringLiteral("localhost"));
    EXPECT_FALSE(app.commands().newQueryTabAction()->isEnabled());
    // Up to 10 s are allowed for the server to drop the backend after the disconnect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return backendsNamed(m_applicationName) == 0; }, 10000));

    // A later start finds the favorite with its password and connects it.
    VarnApp &again = startApp();
    ConnectionScreen *screen = again.mainWindow().rootView()->connectionScreen();
    auto *list = screen->findChild<QListWidget *>();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Round trip"));
    // Clicks the centre of the first item's rectangle on the list's viewport.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // The password follows from the keyring, off the window's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->model().isReadingPassword(); }, waitMs));
    EXPECT_EQ(screen->model().password(), testenv::get("VARN_TEST_PG_PASSWORD"));
    QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("connect-button")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.appModel().activeWorkspace() != nullptr; }, waitMs));
    EXPECT_TRUE(again.appModel().activeWorkspace()->status().isConnected());
}

} // namespace
