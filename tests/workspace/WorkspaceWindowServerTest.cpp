// The workspace window connected to the catalog fixture on the PostgreSQL
// test server: the sidebar's catalog, groups kept open across reloads, a
// selection that loads its page once, the status bar's connection and
// transaction states, Reconnect, and the database switcher.
//
// Set VARN_TEST_SCREENSHOT to a file name to keep a picture of the
// connected window (run under xvfb-run for a real window).

#include "model/AppModel.h"
#include "CatalogFixture.h"
#include "TestServerConfig.h"
#include "model/DataBrowseModel.h"
#include "browse/DataBrowseView.h"
#include "shell/RootWindowView.h"
#include "sidebar/SidebarView.h"
#include "workspace/StatusBar.h"
#include "model/StructureModel.h"
#include "common/SymbolLabel.h"
#include "common/SystemColor.h"
#include "workspace/WorkspaceView.h"
#include "WorkspaceWindowSupport.h"
#include "postgres/PostgresSession.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <atomic>

using namespace varn;
using namespace varn::uitest;

namespace {

const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new IsolatedSettings);

// A real session that counts the connects and the page queries it is asked
// to run.
class CountingSession : public DatabaseSession
{
public:
    // Every override forwards to the wrapped session unchanged; only connect and execute also
    // count, so a test can see how often the workspace connects and how many page queries it runs.
    explicit CountingSession(std::shared_ptr<DatabaseSession> inner) : m_inner(std::move(inner)) {}

    using DatabaseSession::execute;

    ConnectionStatus status() const override { return m_inner->status(); }
    TransactionState transactionState() const override { return m_inner->transactionState(); }
    PGTypeMap typeMap() const override { return m_inner->typeMap(); }
    std::optional<ServerCapabilities> capabilities() const override { return m_inner->capabilities(); }
    // The count goes up before the forward, so a connect that throws is still counted as an
    // attempt.
    void connect() override
    {
        ++connects;
        m_inner->connect();
    }
    void disconnect() override { m_inner->disconnect(); }
    // Any statement whose text contains " OFFSET ", with a space on each side, counts as a page
    // query, whoever runs it. The count is taken before the forward, so a query that fails still
    // counts.
    QueryResult execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit) override
    {
        if (sql.contains(QLatin1String(" OFFSET ")))
            ++pageQueries;
        return m_inner->execute(sql, parameters, rowLimit);
    }
    void cancelCurrentQuery() override { m_inner->cancelCurrentQuery(); }

    // Atomic so the test can load() the counts while the calls that raise them may run on another
    // thread.
    std::atomic<int> connects{0};
    std::atomic<int> pageQueries{0};

private:
    std::shared_ptr<DatabaseSession> m_inner;
};

// Config and password are taken by value because a coroutine keeps its parameters in its frame,
// where references could outlive what they point to. The session is not connected here: the
// workspace connects it later through CountingSession::connect, so that connect is counted. The
// slot lets the test reach the wrapper after the workspace has taken its own shared pointer to it.
QCoro::Task<EstablishedSession> establishCounted(ConnectionConfig config, std::optional<QString> password,
                                                 std::shared_ptr<std::shared_ptr<CountingSession>> made)
{
    auto session = std::make_shared<CountingSession>(std::make_shared<PostgresSession>(config, password));
    *made = session;
    co_return EstablishedSession{std::make_shared<AsyncSession>(session), nullptr};
}

// Runs one statement on the test server as the given role; an empty text
// on success, otherwise what went wrong.
std::string runSql(const QString &database, const QString &user, const QString &password, const QString &sql,
                   const QString &parameter = QString())
{
    // These strings must outlive PQconnectdbParams, because keys and values hold pointers into
    // them through c_str().
    const std::string host = testenv::get("VARN_TEST_PG_HOST").toStdString();
    const std::string port = testenv::get("VARN_TEST_PG_PORT").toStdString();
    const std::string db = database.toStdString();
    const std::string role = user.toStdString();
    const std::string secret = password.toStdString();
    // Both arrays end in nullptr, as PQconnectdbParams requires. The last argument 0 makes libpq
    // take dbname literally rather than as a connection string.
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char *values[] = {host.c_str(), port.c_str(), db.c_str(), role.c_str(), secret.c_str(), "prefer", nullptr};
    // PQconnectdbParams returns a connection object even when connecting fails. The deleter runs
    // PQfinish on every return path, including the early one below.
    std::unique_ptr<PGconn, void (*)(PGconn *)> conn(PQconnectdbParams(keys, values, 0), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return std::string("cannot connect: ") + PQerrorMessage(conn.get());
    // The UTF-8 buffers stay alive until PQexecParams has read them.
    const QByteArray text = sql.toUtf8();
    const QByteArray value = parameter.toUtf8();
    const char *parameters[] = {value.constData()};
    // A null parameter sends no parameters at all. A non-null one, even an empty one, is sent as
    // $1 in text format, and the server infers its type because the types array is nullptr.
    std::unique_ptr<PGresult, void (*)(PGresult *)> result(
        PQexecParams(conn.get(), text.constData(), parameter.isNull() ? 0 : 1, nullptr,
                     parameter.isNull() ? nullptr : parameters, nullptr, nullptr, 0),
        PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        return PQresultErrorMessage(result.get());
    // An empty string means success, so callers compare the result with "".
    return {};
}

class WorkspaceWindowServerTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite. Without a test server it returns early and leaves
    // s_fixtureFailure empty, so each SetUp then stops at VARN_REQUIRE_POSTGRES first. Otherwise
    // it loads the fixture and, only if that worked, creates other_only in the second database as
    // the test role. IF NOT EXISTS lets repeated runs pass. Any error text is kept for each test
    // to assert on.
    static void SetUpTestSuite()
    {
        if (!testenv::has("VARN_TEST_PG_PORT"))
            return;
        s_fixtureFailure = testenv::loadCatalogFixture();
        if (s_fixtureFailure.empty())
            s_fixtureFailure = runSql(testenv::get("VARN_TEST_PG_DATABASE2"), testenv::get("VARN_TEST_PG_USER"),
                                      testenv::get("VARN_TEST_PG_PASSWORD"),
                                      QStringLiteral("CREATE TABLE IF NOT EXISTS public.other_only (id integer)"));
    }

    // Every test gets a fresh store directory, a keychain service with a random suffix, and an
    // application name of its own. The application name lets terminateBackends end only this
    // test's connections.
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_EQ(s_fixtureFailure, "");
        ASSERT_TRUE(m_dir.isValid());
        m_app = std::make_unique<AppModel>(m_dir.path(),
                                           KeychainStore(QStringLiteral("com.varn.tests.window.")
                                                         + QUuid::createUuid().toString(QUuid::WithoutBraces)));
        m_config = testenv::testServerConfig();
        m_config.name = QStringLiteral("Catalog fixture");
        m_config.sslMode = SSLMode::disable;
        // Id128 gives the UUID as 32 hex digits with no braces or hyphens.
        m_config.applicationName = QStringLiteral("varn-window-") + QUuid::createUuid().toString(QUuid::Id128);
        m_workspace = makeWorkspace(m_config);
    }

    // The establisher replaces the way the workspace builds its session. Each establish appends a
    // new slot to m_sessions, so session(n) is the n-th session made. The lambda copies the shared
    // list pointer, so the list lives as long as the workspace needs it. The establisher's third
    // argument is ignored.
    std::shared_ptr<WorkspaceModel> makeWorkspace(const ConnectionConfig &config)
    {
        auto workspace =
            std::make_shared<WorkspaceModel>(config, testenv::get("VARN_TEST_PG_PASSWORD"), m_app.get());
        const auto made = m_sessions;
        workspace->setSessionEstablisher(
            [made](ConnectionConfig config, std::optional<QString> password, std::optional<QString>) {
                auto slot = std::make_shared<std::shared_ptr<CountingSession>>();
                made->append(slot);
                return establishCounted(std::move(config), std::move(password), slot);
            });
        return workspace;
    }

    // Connects the workspace and waits for its catalog and first query tab.
    void connect(WorkspaceModel &workspace)
    {
        // The task from connectAndLoad is not awaited here. waitUntil runs the event loop until
        // the workspace is connected and has at least one query tab, and the last error is printed
        // if the wait times out.
        workspace.connectAndLoad();
        ASSERT_TRUE(waitUntil([&] { return workspace.status().isConnected() && !workspace.queryTabs().isEmpty(); }))
            << workspace.lastError().value_or(QString()).toStdString();
    }

    // This dereferences both the slot and the session in it, so at least n+1 establishes must
    // already have run.
    CountingSession &session(int n = 0) { return *(*m_sessions->at(n)); }

    // Ends this test's own server connections, as if the server went away.
    void terminateBackends()
    {
        // The statement runs as the test role itself over a new libpq connection. That connection
        // sets no application name, so the filter does not end it along with the workspace's own
        // backends.
        ASSERT_EQ(runSql(testenv::get("VARN_TEST_PG_DATABASE"), testenv::get("VARN_TEST_PG_USER"),
                         testenv::get("VARN_TEST_PG_PASSWORD"),
                         QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                        "WHERE application_name = $1"),
                         m_config.applicationName),
                  "");
    }

    // Returns the top-level schema rows' display texts in model order, skipping rows of any other
    // kind.
    static QStringList groupsOf(const SidebarModel &model)
    {
        QStringList groups;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            if (model.kindOf(index) == SidebarModel::RowKind::schema)
                groups.append(index.data().toString());
        }
        return groups;
    }

    // Looks only among the children of the schema's group and matches on display text. It returns
    // an invalid index when no child matches.
    static QModelIndex rowOf(const SidebarModel &model, const QString &schema, const QString &name)
    {
        const QModelIndex group = model.indexOfSchema(schema);
        for (int row = 0; row < model.rowCount(group); ++row) {
            const QModelIndex index = model.index(row, 0, group);
            if (index.data().toString() == name)
                return index;
        }
        return {};
    }

    // Inline static, so one fixture result is shared by every test of the suite.
    static inline std::string s_fixtureFailure;
    QTemporaryDir m_dir;
    std::unique_ptr<AppModel> m_app;
    ConnectionConfig m_config;
    // The establisher's lambda holds a copy of this pointer, and each establishCounted call fills
    // its own slot.
    std::shared_ptr<QList<std::shared_ptr<std::shared_ptr<CountingSession>>>> m_sessions =
        std::make_shared<QList<std::shared_ptr<std::shared_ptr<CountingSession>>>>();
    std::shared_ptr<WorkspaceModel> m_workspace;
};

TEST_F(WorkspaceWindowServerTest, ConnectedWindowShowsTheFixtureCatalog)
{
    // The view is shown before connecting, so it follows the model through the load as a window
    // would.
    WorkspaceView view(m_workspace);
    view.resize(1100, 720);
    view.show();
    connect(*m_workspace);

    // Sidebar: the fixture's schemas, system schemas hidden; groups with
    // relations open.
    SidebarTree *list = view.sidebar()->list();
    const SidebarModel &rows = *list->sidebarModel();
    const QStringList groups = groupsOf(rows);
    // One schema name holds a quote, a comma and an umlaut. This checks that such names reach the
    // sidebar unchanged.
    for (const char *name : {"shop", "Kunden \"Süd\", v.2", "empty_corner", "public"})
        EXPECT_TRUE(groups.contains(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(groups.contains(QStringLiteral("pg_catalog")));
    EXPECT_FALSE(groups.contains(QStringLiteral("information_schema")));
    EXPECT_TRUE(list->isExpanded(rows.indexOfSchema(QStringLiteral("shop"))));
    EXPECT_FALSE(list->isExpanded(rows.indexOfSchema(QStringLiteral("empty_corner"))));

    const struct
    {
        const char *name;
        const char *symbol;
        bool rowLevelSecurity;
    } relations[] = {
        {"orders", "tablecells", true},
        {"order_lines", "tablecells", false},
        {"events", "tablecells.badge.ellipsis", false},
        {"open_orders", "eye", false},
        {"daily_totals", "eye.fill", false},
        {"invoice_numbers", "number.circle", false},
    };
    for (const auto &r : relations) {
        SCOPED_TRACE(r.name);
        const QModelIndex index = rowOf(rows, QStringLiteral("shop"), QLatin1String(r.name));
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(index.data(SidebarModel::SymbolRole).toString(), QLatin1String(r.symbol));
        EXPECT_EQ(index.data(SidebarModel::RowLevelSecurityRole).toBool(), r.rowLevelSecurity);
    }

    // The switcher lists the connectable databases, the current one marked.
    QToolButton *switcher = view.sidebar()->databaseSwitcher();
    EXPECT_EQ(switcher->text(), m_config.database);
    QStringList databases;
    QString marked;
    // Every checked action's text is appended, so two checked entries would fail the equality
    // check below.
    for (QAction *action : switcher->menu()->actions()) {
        databases.append(action->text());
        if (action->isChecked())
            marked += action->text();
    }
    EXPECT_TRUE(databases.contains(QStringLiteral("varn_other")));
    EXPECT_FALSE(databases.contains(QStringLiteral("template0")));
    EXPECT_FALSE(databases.contains(QStringLiteral("template1")));
    EXPECT_EQ(marked, m_config.database);

    // Title, subtitle, tab picker and status bar.
    const QString version = m_workspace->serverVersion();
    EXPECT_FALSE(version.isEmpty());
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Catalog fixture"));
    EXPECT_EQ(view.subtitle()->text(), version);
    EXPECT_TRUE(view.tabPicker()->isVisible());
    EXPECT_TRUE(view.tabButton(WorkspaceTab::data)->isChecked());
    StatusBar *bar = view.statusBar();
    EXPECT_TRUE(bar->connectedBadge()->isVisible());
    EXPECT_EQ(bar->connectedBadge()->size(), QSize(7, 7));
    EXPECT_EQ(bar->connectedBadge()->toolTip(), QStringLiteral("Connected — ") + version);
    EXPECT_EQ(bar->connectedBadge()->accessibleName(), QStringLiteral("Connected to ") + version);
    EXPECT_FALSE(bar->lostBadge()->isVisible());
    EXPECT_FALSE(bar->transactionLabel()->isVisible());

    // A screenshot is taken only when the variable names a file. The scroll and the short wait let
    // the list settle before the grab.
    const QString screenshot = qEnvironmentVariable("VARN_TEST_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        list->scrollToTop();
        QTest::qWait(200);
        EXPECT_TRUE(view.grab().save(screenshot));
    }
}

TEST_F(WorkspaceWindowServerTest, OpenGroupsSurviveReloads)
{
    SidebarView sidebar(m_workspace.get());
    sidebar.show();
    connect(*m_workspace);
    SidebarTree *list = sidebar.list();
    const SidebarModel &rows = *list->sidebarModel();
    const QString kunden = QString::fromUtf8("Kunden \"Süd\", v.2");
    // The groups open after the first connect are kept for comparison after a later reload.
    const QSet<QString> opened = m_workspace->expandedSchemas();
    ASSERT_TRUE(opened.contains(QStringLiteral("shop")));
    ASSERT_TRUE(opened.contains(kunden));

    // The user closes shop; a reload keeps it closed and Kunden open.
    list->collapse(rows.indexOfSchema(QStringLiteral("shop")));
    EXPECT_FALSE(m_workspace->expandedSchemas().contains(QStringLiteral("shop")));
    QSignalSpy reloaded(m_workspace.get(), &WorkspaceModel::relationsBySchemaChanged);
    sidebar.refreshAction()->trigger();
    // The wait goes on until relationsBySchemaChanged has fired at least once more than there are
    // groups, for example five times with four groups. Only then is the open state checked.
    ASSERT_TRUE(waitUntil([&] { return reloaded.count() >= 1 + groupsOf(rows).size(); }));
    EXPECT_FALSE(list->isExpanded(rows.indexOfSchema(QStringLiteral("shop"))));
    EXPECT_TRUE(list->isExpanded(rows.indexOfSchema(kunden)));

    // With every group closed, the next reload opens those with relations
    // (the server may hold other schemas than the test's own).
    const QSet<QString> stillOpen = m_workspace->expandedSchemas();
    for (const QString &schema : stillOpen)
        list->collapse(rows.indexOfSchema(schema));
    EXPECT_TRUE(m_workspace->expandedSchemas().isEmpty());
    reloaded.clear();
    sidebar.refreshAction()->trigger();
    // With every group closed, a reload has to reopen exactly the set that the first connect
    // opened.
    ASSERT_TRUE(waitUntil([&] { return m_workspace->expandedSchemas() == opened; }));
    EXPECT_TRUE(list->isExpanded(rows.indexOfSchema(QStringLiteral("shop"))));

    // System schemas: listed at once, their relations after the reload.
    sidebar.showSystemSchemasAction()->trigger();
    EXPECT_TRUE(groupsOf(rows).contains(QStringLiteral("pg_catalog")));
    ASSERT_TRUE(waitUntil([&] { return rows.rowCount(rows.indexOfSchema(QStringLiteral("pg_catalog"))) > 0; }));
    EXPECT_FALSE(list->isExpanded(rows.indexOfSchema(QStringLiteral("pg_catalog"))));
    sidebar.showSystemSchemasAction()->trigger();
    EXPECT_FALSE(groupsOf(rows).contains(QStringLiteral("pg_catalog")));
}

TEST_F(WorkspaceWindowServerTest, ClickingARelationSelectsItOnceAndLoadsItsPageOnce)
{
    WorkspaceView view(m_workspace);
    view.resize(1100, 720);
    view.show();
    connect(*m_workspace);
    // Starting on the Query tab makes the switch to Data after the click visible to the test.
    m_workspace->setSelectedTab(WorkspaceTab::query);
    QSignalSpy selections(m_workspace.get(), &WorkspaceModel::structureChanged);

    SidebarTree *list = view.sidebar()->list();
    const QModelIndex orders = rowOf(*list->sidebarModel(), QStringLiteral("shop"), QStringLiteral("orders"));
    ASSERT_TRUE(orders.isValid());
    // Scrolling first keeps the row's rectangle on screen, so the click at its centre hits it.
    list->scrollTo(orders);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(orders).center());
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(m_workspace->selectedTab(), WorkspaceTab::data);
    EXPECT_EQ(view.detail(), WorkspaceView::Detail::dataBrowse);
    ASSERT_TRUE(qobject_cast<DataBrowseView *>(view.detailWidget()));

    DataBrowseModel *page = m_workspace->dataBrowse().get();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->relation().name, QStringLiteral("orders"));
    ASSERT_TRUE(waitUntil([&] { return page->rows().size() == 3 && !page->isLoading(); }));
    // The short wait gives a duplicate page load time to start before the counter is read.
    QTest::qWait(100);
    EXPECT_EQ(session().pageQueries.load(), 1);

    // The data status shows the page while the Data tab does.
    QLabel *status = view.statusBar()->dataStatus();
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), page->statusText());
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Rows 1–3"))) << status->text().toStdString();

    // Back to Data with the page's rows there: no new load.
    m_workspace->setSelectedTab(WorkspaceTab::structure);
    EXPECT_FALSE(status->isVisible());
    m_workspace->setSelectedTab(WorkspaceTab::data);
    QTest::qWait(100);
    EXPECT_EQ(session().pageQueries.load(), 1);
}

TEST_F(WorkspaceWindowServerTest, StatusBarFollowsTheTransactionState)
{
    StatusBar bar(m_workspace.get());
    bar.show();
    connect(*m_workspace);
    SymbolLabel *label = bar.transactionLabel();
    EXPECT_FALSE(label->isVisible());

    const struct
    {
        const char *sql;
        TransactionState state;
        const char *text;
        const char *symbol;
        // A null color pointer is only found in steps whose text is null, and those steps never
        // call it.
        QColor (*color)(const QPalette &);
    } steps[] = {
        {"BEGIN", TransactionState::inTransaction, "In transaction", "arrow.triangle.2.circlepath",
         systemColor::warningText},
        {"SELECT 1/0", TransactionState::failed, "Transaction failed — ROLLBACK required", "exclamationmark.triangle",
         systemColor::failureText},
        {"ROLLBACK", TransactionState::idle, nullptr, nullptr, nullptr},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.sql);
        // The task is not awaited; waitUntil drives the event loop until the state arrives.
        m_workspace->runTransactionCommand(QString::fromUtf8(step.sql));
        ASSERT_TRUE(waitUntil([&] { return m_workspace->transactionState() == step.state; }));
        EXPECT_EQ(label->isVisible(), step.text != nullptr);
        if (step.text) {
            EXPECT_EQ(label->text(), QString::fromUtf8(step.text));
            EXPECT_EQ(label->symbol(), QLatin1String(step.symbol));
            EXPECT_EQ(label->color(), step.color(bar.palette()));
        }
    }
    EXPECT_TRUE(bar.connectedBadge()->isVisible());
}

TEST_F(WorkspaceWindowServerTest, LostConnectionOffersReconnectThatRunsOnce)
{
    StatusBar bar(m_workspace.get());
    bar.show();
    connect(*m_workspace);
    ASSERT_EQ(m_workspace->queryTabs().size(), 1);

    // After the backends end, a statement sent through the workspace is what runs into the dead
    // connection here.
    terminateBackends();
    m_workspace->runTransactionCommand(QStringLiteral("SELECT 1"));
    ASSERT_TRUE(waitUntil([&] { return m_workspace->status().kind() == ConnectionStatus::Kind::Lost; }));
    EXPECT_TRUE(bar.lostBadge()->isVisible());
    EXPECT_FALSE(bar.connectedBadge()->isVisible());
    EXPECT_EQ(bar.lostLabel()->text(), QStringLiteral("Connection lost — ") + m_workspace->status().reason());
    EXPECT_EQ(bar.lostLabel()->symbol(), QStringLiteral("circle.fill"));
    EXPECT_EQ(bar.lostLabel()->color(), systemColor::failureText(bar.palette()));
    QPushButton *reconnect = bar.reconnectButton();
    EXPECT_TRUE(reconnect->isVisible());
    EXPECT_EQ(reconnect->text(), QStringLiteral("Reconnect"));

    // Two presses while the first reconnect runs: one connect; the user's tab stays.
    QTest::mouseClick(reconnect, Qt::LeftButton);
    QTest::mouseClick(reconnect, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m_workspace->status().isConnected() && !bar.isReconnecting(); }));
    // The wait gives a second connect, if one was queued, time to show in the count.
    QTest::qWait(200);
    // session() is the first session made, so 2 means the initial connect plus one reconnect of
    // that same session.
    EXPECT_EQ(session().connects.load(), 2);
    EXPECT_EQ(m_workspace->queryTabs().size(), 1);
    EXPECT_TRUE(bar.connectedBadge()->isVisible());
    EXPECT_FALSE(bar.lostBadge()->isVisible());
}

TEST_F(WorkspaceWindowServerTest, SwitcherOpensTheOtherDatabaseInTheWindow)
{
    RootWindowView root(*m_app);
    root.resize(1100, 720);
    root.show();
    connect(*m_workspace);
    m_app->setActiveWorkspace(m_workspace);
    auto *first = qobject_cast<WorkspaceView *>(root.currentScreen());
    ASSERT_NE(first, nullptr);
    // Triggers the switcher entry whose text equals the database name. It returns false when no
    // entry has that name, so the ASSERT catches a missing database.
    const auto choose = [&](WorkspaceView *view, const QString &database) {
        for (QAction *action : view->sidebar()->databaseSwitcher()->menu()->actions()) {
            if (action->text() == database) {
                action->trigger();
                return true;
            }
        }
        return false;
    };

    // The database already connected: nothing happens.
    ASSERT_TRUE(choose(first, m_config.database));
    QTest::qWait(200);
    EXPECT_EQ(m_app->activeWorkspace(), m_workspace);
    EXPECT_EQ(m_workspace->lastError(), std::nullopt);

    // Another database: a new workspace takes the window once connected.
    const QString other = testenv::get("VARN_TEST_PG_DATABASE2");
    ASSERT_TRUE(choose(first, other));
    // The new workspace replaces the old one as active only after it has connected.
    ASSERT_TRUE(waitUntil([&] { return m_app->activeWorkspace() != m_workspace; }));
    const std::shared_ptr<WorkspaceModel> switched = m_app->activeWorkspace();
    ASSERT_NE(switched, nullptr);
    EXPECT_EQ(switched->config().database, other);
    auto *second = qobject_cast<WorkspaceView *>(root.currentScreen());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->workspace(), switched.get());
    EXPECT_EQ(second->sidebar()->databaseSwitcher()->text(), other);
    const SidebarModel &rows = *second->sidebar()->list()->sidebarModel();
    // The other database's catalog may still be on its way under load.
    EXPECT_TRUE(
        waitUntil([&] { return rowOf(rows, QStringLiteral("public"), QStringLiteral("other_only")).isValid(); }));
    EXPECT_FALSE(groupsOf(rows).contains(QStringLiteral("shop")));
    // The old workspace is disconnected once the new one has taken the window.
    ASSERT_TRUE(waitUntil([&] { return m_workspace->status() == ConnectionStatus::disconnected(); }));
}

} // namespace
