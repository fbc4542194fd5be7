// A workspace against the test servers: the roads of a connect (directly and
// through the test sshd with the SSH secret from the real keyring), the
// sidebar of the catalog fixture, a selection, a query run with an error, a
// transaction, a COMMIT answered with ROLLBACK, a cancel, a database switch, a reconnect after the server
// ended the connection (seen while nothing ran), a transaction the server ended (also behind the
// pooler), and a disconnect that leaves nothing open.

#include "CatalogFixture.h"
#include "model/DataBrowseModel.h"
#include "model/QueryTabModel.h"
#include "model/StructureModel.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "model/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "postgres/TransactionBatch.h"
#include "session/ConnectionWatch.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtCore/qtestsupport_core.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varn;
using namespace varn::testenv;

namespace {

const QString shop = QStringLiteral("shop");

// Its own name tells this program's backends from those other clients of
// the test role left behind (a statement still running after its client went).
QString ownApplicationName()
{
    return QStringLiteral("varn-workspace-test-%1").arg(QCoreApplication::applicationPid());
}

ConnectionConfig serverConfig()
{
    ConnectionConfig config = testServerConfig();
    config.applicationName = ownApplicationName();
    return config;
}

std::unique_ptr<PostgresSession> adminSession()
{
    ConnectionConfig config = serverConfig();
    config.username = get("VARN_TEST_PG_ADMIN_USER");
    auto session = std::make_unique<PostgresSession>(config, get("VARN_TEST_PG_ADMIN_PASSWORD"));
    session->connect();
    return session;
}

// Whether something accepts connections on the loopback port.
bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

class WorkspaceServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(m_store.isValid());
        ASSERT_EQ(loadCatalogFixture(), "");
        admin = adminSession();
    }

    void TearDown() override
    {
        if (appModel)
            appModel->setActiveWorkspace(nullptr);
        for (const QUuid &id : m_ids)
            keychain.deleteAll(id);
    }

    void makeAppModel()
    {
        appModel = std::make_unique<AppModel>(m_store.path(), keychain);
    }

    std::shared_ptr<WorkspaceModel> connected(const ConnectionConfig &config)
    {
        m_ids.append(config.id);
        auto workspace = std::make_shared<WorkspaceModel>(config, get("VARN_TEST_PG_PASSWORD"), appModel.get());
        QCoro::waitFor(workspace->connectAndLoad());
        EXPECT_EQ(workspace->lastError(), std::nullopt);
        EXPECT_TRUE(workspace->status().isConnected());
        return workspace;
    }

    static PostgresSession &postgresOf(const WorkspaceModel &workspace)
    {
        return dynamic_cast<PostgresSession &>(*workspace.session()->session());
    }

    // This program's backends of the test role.
    qint64 userBackends()
    {
        const QueryResult result = admin->execute(
            QStringLiteral("SELECT count(*)::int8 FROM pg_stat_activity WHERE usename = $1 AND application_name = $2"),
            {get("VARN_TEST_PG_USER"), ownApplicationName()});
        return result.rowCount() > 0 ? result.value(0, 0).intValue() : 0;
    }

    bool noBackendRemains() { return QTest::qWaitFor([&] { return userBackends() == 0; }, 10000); }

    // This program's statements "SELECT pg_sleep(30)" that run.
    qint64 sleeps()
    {
        const QueryResult active = admin->execute(
            "SELECT count(*)::int8 FROM pg_stat_activity WHERE application_name = $1 "
            "AND query = 'SELECT pg_sleep(30)' AND state = 'active'",
            {ownApplicationName()});
        return active.rowCount() > 0 ? active.value(0, 0).intValue() : 0;
    }

    // Ends the workspace's server connection as an administrator would.
    void terminate(const WorkspaceModel &workspace)
    {
        const std::optional<qint64> pid = postgresOf(workspace).backendPID();
        ASSERT_TRUE(pid);
        admin->execute(QStringLiteral("SELECT pg_terminate_backend($1::int)"), {QString::number(*pid)});
    }

    // A run of one text in the workspace's active tab.
    static std::shared_ptr<QueryTabModel> run(WorkspaceModel &workspace, const QString &sql)
    {
        auto tab = workspace.activeQueryTab();
        tab->setSql(sql);
        tab->setSelectedRange({});
        QCoro::waitFor(tab->runAll());
        return tab;
    }

    const KeychainStore keychain{QStringLiteral("com.varn.tests.workspace.") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces)};
    std::unique_ptr<AppModel> appModel;
    std::unique_ptr<PostgresSession> admin;

private:
    QTemporaryDir m_store;
    QList<QUuid> m_ids;
};

TEST_F(WorkspaceServerTest, AWorkingDayOnTheTestCluster)
{
    makeAppModel();
    auto workspace = connected(serverConfig());
    appModel->setActiveWorkspace(workspace);
    // The version the server reports ("15.4 (Debian 15.4-1)" gives PostgreSQL 15.4).
    const QueryResult version = admin->execute(
        QStringLiteral("SELECT 'PostgreSQL ' || split_part(current_setting('server_version'), ' ', 1)"));
    ASSERT_EQ(version.rowCount(), 1);
    EXPECT_EQ(workspace->serverVersion(), version.displayText(0, 0));
    ASSERT_TRUE(workspace->capabilities());

    // The sidebar of the fixture.
    QStringList databases;
    for (const DatabaseInfo &database : workspace->databases())
        databases.append(database.name);
    EXPECT_TRUE(databases.contains("varn_test") && databases.contains("varn_other"));
    EXPECT_FALSE(databases.contains("template0") || databases.contains("template1"));
    EXPECT_TRUE(workspace->relationsBySchema().contains("empty_corner"));
    EXPECT_FALSE(workspace->relationsBySchema().contains("pg_catalog"));
    EXPECT_TRUE(workspace->expandedSchemas().contains(shop));
    EXPECT_FALSE(workspace->expandedSchemas().contains("empty_corner"));
    const QList<RelationInfo> relations = workspace->relationsBySchema().value(shop);
    const auto orders = std::find_if(relations.begin(), relations.end(),
                                     [](const RelationInfo &r) { return r.name == "orders"; });
    ASSERT_NE(orders, relations.end());
    ASSERT_EQ(workspace->queryTabs().size(), 1);

    // Selecting a table: the structure, then the first page.
    workspace->setSelectedTab(WorkspaceTab::query);
    QCoro::waitFor(workspace->select(*orders));
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::data);
    const auto structure = workspace->structure();
    EXPECT_EQ(structure->columns().size(), 8);
    EXPECT_EQ(structure->rowIdentity(), RowIdentity::primaryKey({"id"}));
    EXPECT_FALSE(structure->error());
    const auto data = workspace->dataBrowse();
    EXPECT_FALSE(data->error());
    ASSERT_EQ(data->rows().size(), 3);
    EXPECT_EQ(data->rows()[0].values[0], PGValue::fromInt(1));
    EXPECT_EQ(data->rows()[0].values[4], PGValue::decimal("10.00"));
    EXPECT_TRUE(data->isEditable());
    EXPECT_TRUE(data->statusText().startsWith("Rows 1–3 of 3 · ")) << data->statusText().toStdString();

    // A script whose second statement fails.
    const QString script = QStringLiteral("SELECT 1 AS one;\nSELECT 'Grüße \U0001F600' AS x, nosuchcolumn;\nSELECT 3");
    auto tab = run(*workspace, script);
    ASSERT_EQ(tab->results().size(), 1);
    EXPECT_EQ(tab->results()[0].value(0, 0), PGValue::fromInt(1));
    ASSERT_EQ(tab->messages().size(), 2);
    EXPECT_TRUE(QRegularExpression("^SELECT — 1 row · \\d+ ms$").match(tab->messages()[0]).hasMatch())
        << tab->messages()[0].toStdString();
    EXPECT_TRUE(tab->messages()[1].startsWith("ERROR: column \"nosuchcolumn\" does not exist"))
        << tab->messages()[1].toStdString();
    EXPECT_TRUE(tab->messages()[1].endsWith("[42703]"));
    ASSERT_TRUE(tab->lastErrorPosition());
    EXPECT_TRUE(script.mid(*tab->lastErrorPosition() - 1).startsWith("nosuchcolumn"));
    const QueryHistoryEntry entry = appModel->queryHistory().last();
    EXPECT_EQ(entry.sql, script.split(";\n").join(";\n"));
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.connectionName, "Test cluster");

    // A transaction.
    QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    QCoro::waitFor(workspace->runTransactionCommand("COMMIT"));
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    EXPECT_FALSE(workspace->lastError());

    // A failed transaction: the server answers COMMIT with ROLLBACK, which
    // is an error, not a commit.
    QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
    run(*workspace, "SELECT 1 / 0");
    EXPECT_EQ(workspace->transactionState(), TransactionState::failed);
    QCoro::waitFor(workspace->runTransactionCommand("COMMIT"));
    EXPECT_EQ(workspace->lastError(),
              "ERROR: The transaction was rolled back: the server answered COMMIT with ROLLBACK, so nothing was "
              "committed. [40000]");
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    workspace->setLastError(std::nullopt);

    // Cancelling a statement that would take half a minute.
    tab->setSql("SELECT pg_sleep(30)");
    QElapsedTimer clock;
    clock.start();
    auto sleeping = tab->runAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sleeps() == 1; }, 10000));
    QCoro::waitFor(workspace->cancelActiveQuery());
    QCoro::waitFor(sleeping);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(tab->messages().last().endsWith("[57014]")) << tab->messages().last().toStdString();

    // Switching to the other database.
    QPointer<WorkspaceModel> first = workspace.get();
    workspace.reset();
    QCoro::waitFor(first->switchDatabase(get("VARN_TEST_PG_DATABASE2")));
    auto other = appModel->activeWorkspace();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->config().database, get("VARN_TEST_PG_DATABASE2"));
    EXPECT_TRUE(other->status().isConnected());
    EXPECT_FALSE(other->lastError());
    EXPECT_TRUE(first.isNull()) << "the old workspace is released after its disconnect";

    // The server ends the connection: with nothing running, the window
    // shows it lost within a moment; Reconnect brings it back.
    terminate(*other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->status().kind() == ConnectionStatus::Kind::Lost; }, 5000))
        << "still shown as connected";
    EXPECT_EQ(other->status(), ConnectionStatus::lost("Server closed the connection"));
    EXPECT_EQ(run(*other, "SELECT 1")->messages(), QStringList{"Not connected."});
    QCoro::waitFor(other->connectAndLoad());
    EXPECT_TRUE(other->status().isConnected());
    EXPECT_EQ(other->queryTabs().size(), 1);
    EXPECT_EQ(run(*other, "SELECT 1")->messages().size(), 1);
    EXPECT_EQ(other->activeQueryTab()->results().size(), 1);

    QCoro::waitFor(other->disconnect());
    EXPECT_EQ(other->status(), ConnectionStatus::disconnected());
    EXPECT_TRUE(noBackendRemains()) << userBackends() << " backends of the test role remain";
}

TEST_F(WorkspaceServerTest, ThroughTheTunnelWithTheSecretFromTheKeyring)
{
    VARN_REQUIRE_SSHD();
    VARN_REQUIRE_KEYRING();
    // The tunnel trusts the host keys of the user's known-hosts file.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkdir(".ssh"));
    ASSERT_TRUE(QFile::copy(get("VARN_TEST_SSH_KNOWN_HOSTS"), home.path() + "/.ssh/known_hosts"));
    const ScopedVariable scopedHome("HOME", home.path().toUtf8());
    makeAppModel();

    const struct
    {
        const char *what;
        SSHAuthMethod method;
        QString keyPath;
        KeychainStore::Role role;
        QString secret;
    } cases[] = {
        {"password login", SSHAuthMethod::password, QString(), KeychainStore::Role::sshPassword,
         get("VARN_TEST_SSH_PASSWORD")},
        {"key login", SSHAuthMethod::privateKey, get("VARN_TEST_SSH_KEY_ED25519"),
         KeychainStore::Role::sshKeyPassphrase, get("VARN_TEST_SSH_KEY_PASSPHRASE")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionConfig config = serverConfig();
        config.ssh.enabled = true;
        config.ssh.host = get("VARN_TEST_SSH_HOST");
        config.ssh.port = getInt("VARN_TEST_SSH_PORT");
        config.ssh.username = get("VARN_TEST_SSH_USER");
        config.ssh.authMethod = c.method;
        config.ssh.privateKeyPath = c.keyPath;
        keychain.save(c.secret, config.id, c.role);

        auto workspace = connected(config);
        ASSERT_TRUE(workspace->session());
        const auto endpoint = postgresOf(*workspace).overrideEndpoint();
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->host, "127.0.0.1");
        EXPECT_TRUE(listening(int(endpoint->port)));
        EXPECT_TRUE(workspace->relationsBySchema().value(shop).size() > 0);

        // A reconnect goes through the same tunnel.
        const auto session = workspace->session();
        terminate(*workspace);
        run(*workspace, "SELECT 1");
        QCoro::waitFor(workspace->connectAndLoad());
        EXPECT_TRUE(workspace->status().isConnected());
        EXPECT_EQ(workspace->session(), session);
        EXPECT_EQ(postgresOf(*workspace).overrideEndpoint(), endpoint);
        const QList<QueryResult> results = run(*workspace, "SELECT current_user")->results();
        ASSERT_EQ(results.size(), 1);
        ASSERT_EQ(results[0].rowCount(), 1);
        EXPECT_EQ(results[0].value(0, 0), PGValue::string(get("VARN_TEST_PG_USER")));

        QCoro::waitFor(workspace->disconnect());
        EXPECT_FALSE(listening(int(endpoint->port))) << "the tunnel's listener is closed";
        EXPECT_TRUE(noBackendRemains());
    }
}

// The server answers COMMIT (or END) in a failed transaction with the tag
// ROLLBACK and no error: nothing was committed, and the user hears it. A
// COMMIT of a healthy transaction says nothing.
TEST_F(WorkspaceServerTest, ACommitThatTheServerAnswersWithRollbackIsAnError)
{
    makeAppModel();
    auto workspace = connected(serverConfig());
    const QString rolledBack = "ERROR: The transaction was rolled back: the server answered COMMIT with ROLLBACK, so "
                               "nothing was committed. [40000]";
    const struct
    {
        const char *ending;
        bool failFirst;
        std::optional<QString> error;
    } cases[] = {
        {"COMMIT", true, rolledBack},
        {"end", true, rolledBack},
        {"COMMIT", false, std::nullopt},
        {"ROLLBACK", true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ending) + (c.failFirst ? " after a failure" : " of a healthy transaction"));
        workspace->setLastError(std::nullopt);
        QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
        if (c.failFirst) {
            run(*workspace, "SELECT 1 / 0");
            EXPECT_EQ(workspace->transactionState(), TransactionState::failed);
        }
        QCoro::waitFor(workspace->runTransactionCommand(QString::fromUtf8(c.ending)));
        EXPECT_EQ(workspace->lastError(), c.error);
        EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    }
}

// The server ends the connection while nothing runs: the window shows it
// lost within a moment, without a statement of its own.
TEST_F(WorkspaceServerTest, AConnectionTheServerEndsWhileNothingRunsShowsLost)
{
    makeAppModel();
    auto workspace = connected(serverConfig());
    const QStringList before = workspace->activeQueryTab()->messages();
    terminate(*workspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->status().kind() == ConnectionStatus::Kind::Lost; }, 10000))
        << "still shown as connected";
    EXPECT_EQ(workspace->status(), ConnectionStatus::lost("Server closed the connection"));
    EXPECT_EQ(workspace->activeQueryTab()->messages(), before) << "nothing ran";
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    EXPECT_TRUE(noBackendRemains());
}

// The server ends the connection with the user's transaction open, by an
// administrator's hand, for a transaction left idle too long, under a
// statement, or behind the pooler: the window says the work was rolled back and shows
// no transaction, also after Reconnect; a COMMIT or ROLLBACK then shows the
// server's warning that there is none, in the tab and from the Query menu.
TEST_F(WorkspaceServerTest, ATransactionTheServerEndedIsShownRolledBack)
{
    makeAppModel();
    const QString table = QStringLiteral("public.lost_work_%1").arg(QCoreApplication::applicationPid());
    admin->execute("DROP TABLE IF EXISTS " + table);
    admin->execute("CREATE TABLE " + table + " (v int)");
    admin->execute("GRANT ALL ON " + table + " TO " + get("VARN_TEST_PG_USER"));
    const auto dropTable = qScopeGuard([&] { admin->execute("DROP TABLE IF EXISTS " + table); });
    const QString noTransaction = "WARNING: there is no transaction in progress [25P01]";

    enum class Ending { terminated, idleTimeout, terminatedUnderAStatement, serverGoneBehindThePooler };
    const struct
    {
        const char *name;
        Ending ending;
    } cases[] = {
        {"terminated while idle in the transaction", Ending::terminated},
        {"idle in the transaction past the server's time-out", Ending::idleTimeout},
        {"terminated under a statement", Ending::terminatedUnderAStatement},
        {"its server connection ended behind the pooler", Ending::serverGoneBehindThePooler},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool pooled = c.ending == Ending::serverGoneBehindThePooler;
        if (pooled && !has("VARN_TEST_PGBOUNCER_PORT"))
            continue;
        ConnectionConfig config = serverConfig();
        if (pooled) {
            config = poolerConfig();
            config.applicationName = ownApplicationName();
        }
        auto workspace = connected(config);
        if (c.ending == Ending::idleTimeout)
            run(*workspace, "SET idle_in_transaction_session_timeout = '300ms'");
        run(*workspace, "BEGIN");
        auto tab = run(*workspace, "INSERT INTO " + table + " VALUES (1)");
        ASSERT_EQ(workspace->transactionState(), TransactionState::inTransaction);

        if (c.ending == Ending::terminated)
            terminate(*workspace);
        if (c.ending == Ending::serverGoneBehindThePooler)
            // As a restart of the server would: the pooler's connection to
            // it ends, and the pooler closes the client's.
            admin->execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1 "
                           "AND state = 'idle in transaction'",
                           {ownApplicationName()});
        if (c.ending == Ending::terminatedUnderAStatement) {
            tab->setSql("SELECT pg_sleep(30)");
            auto sleeping = tab->runAll();
            ASSERT_TRUE(QTest::qWaitFor([&] { return sleeps() == 1; }, 10000));
            terminate(*workspace);
            QCoro::waitFor(sleeping);
            ASSERT_EQ(tab->messages().size(), 1);
            EXPECT_TRUE(tab->messages()[0].startsWith("FATAL: ")) << tab->messages()[0].toStdString();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->status().kind() == ConnectionStatus::Kind::Lost; }, 10000))
            << "still shown as connected";
        EXPECT_EQ(workspace->status(),
                  ConnectionStatus::lost("Server closed the connection and rolled back the open transaction"));
        EXPECT_EQ(workspace->transactionState(), TransactionState::idle);

        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected());
        EXPECT_EQ(workspace->transactionState(), TransactionState::idle);

        for (const QString ending : {"COMMIT", "ROLLBACK"}) {
            SCOPED_TRACE(ending.toStdString());
            run(*workspace, ending);
            ASSERT_EQ(tab->messages().size(), 2) << tab->messages().join(" | ").toStdString();
            EXPECT_TRUE(tab->messages()[0].startsWith(ending + " · ")) << tab->messages()[0].toStdString();
            EXPECT_EQ(tab->messages()[1], noTransaction);

            workspace->setLastError(std::nullopt);
            QCoro::waitFor(workspace->runTransactionCommand(ending));
            EXPECT_EQ(workspace->lastError(), noTransaction) << "not a plain success";
            EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
        }
        EXPECT_EQ(admin->execute("SELECT count(*)::int8 FROM " + table).value(0, 0), PGValue::fromInt(0));

        // A transaction that is open says nothing of the kind.
        workspace->setLastError(std::nullopt);
        QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
        EXPECT_EQ(run(*workspace, "COMMIT")->messages().size(), 1);
        EXPECT_EQ(workspace->lastError(), std::nullopt);
        QCoro::waitFor(workspace->disconnect());
    }
}

// A transaction of the program's own (a batch, as an import or a delete
// runs) that goes with the connection held none of the user's work: the
// window only says the connection was closed.
TEST_F(WorkspaceServerTest, ABatchOfTheProgramsOwnThatTheServerEndedWasNoWorkOfTheUsers)
{
    makeAppModel();
    auto workspace = connected(serverConfig());
    QFuture<TransactionBatchOutcome> batch = workspace->session()->run([](const std::shared_ptr<DatabaseSession> &s) {
        return runTransactionBatch(*s, [](DatabaseSession &inside) { inside.execute("SELECT pg_sleep(30)"); });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sleeps() == 1; }, 10000));
    EXPECT_EQ(postgresOf(*workspace).transactionState(), TransactionState::inTransaction) << "the batch's own";
    terminate(*workspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch.isFinished(); }, 10000));
    EXPECT_TRUE(batch.result().error);
    QCoreApplication::processEvents();
    ASSERT_EQ(workspace->status().kind(), ConnectionStatus::Kind::Lost);
    EXPECT_EQ(workspace->status(), ConnectionStatus::lost("Server closed the connection"));
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    QCoro::waitFor(workspace->refreshTransactionState());
    EXPECT_EQ(workspace->status(), ConnectionStatus::lost("Server closed the connection"));
}

TEST_F(WorkspaceServerTest, ADroppedWorkspaceLeavesNothingOpen)
{
    makeAppModel();
    {
        auto workspace = connected(serverConfig());
        ASSERT_GT(userBackends(), 0);
    }
    EXPECT_TRUE(noBackendRemains());
}

// Qt warns ("QSocketNotifier: Invalid socket ...") when a socket it
// watches is closed under it: a disconnect, and a workspace let go, stop
// watching first.
TEST_F(WorkspaceServerTest, ClosingTheConnectionLeavesQtNothingToWarnAbout)
{
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        warnings.append(text);
    });
    makeAppModel();
    {
        auto workspace = connected(serverConfig());
        QCoro::waitFor(workspace->disconnect());
        EXPECT_TRUE(noBackendRemains());
        QCoreApplication::processEvents();
        // Connected again, then let go without a disconnect.
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected());
    }
    EXPECT_TRUE(noBackendRemains());
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.filter(QStringLiteral("QSocketNotifier")).isEmpty()) << warnings.join(u'\n').toStdString();
}

// A statement that finds the connection gone closes its socket on the
// session's worker, while the window's event loop may still be watching
// that socket: Qt then warns, or watches whatever file next gets the same
// number. Here the window is busy until the statement has failed, so its
// next look at the socket comes after the close.
TEST_F(WorkspaceServerTest, AConnectionLostUnderTheWatchLeavesQtNothingToWarnAbout)
{
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        warnings.append(text);
    });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    makeAppModel();
    for (const bool underAStatement : {false, true}) {
        SCOPED_TRACE(underAStatement ? "ended under a statement" : "ended while idle");
        warnings.clear();
        auto workspace = connected(serverConfig());
        const ConnectionWatch *watch = workspace->findChild<ConnectionWatch *>();
        // Off only while a check of its own is queued.
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch->isWatching(); }, 10000));
        const std::shared_ptr<AsyncSession> session = workspace->session();
        QFuture<QueryResult> statement;
        if (underAStatement) {
            statement = session->execute(QStringLiteral("SELECT pg_sleep(30)"));
            while (sleeps() != 1)
                QThread::msleep(10);
            terminate(*workspace);
        } else {
            terminate(*workspace);
            while (userBackends() != 0)
                QThread::msleep(10);
            statement = session->execute(QStringLiteral("SELECT 1"));
        }
        // No events until the worker has closed the socket.
        EXPECT_ANY_THROW(statement.waitForFinished());
        ASSERT_EQ(postgresOf(*workspace).status().kind(), ConnectionStatus::Kind::Lost);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(workspace->status().kind(), ConnectionStatus::Kind::Lost);
        EXPECT_FALSE(watch->isWatching());

        // Watched again after Reconnect, and a loss seen again.
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected());
        EXPECT_TRUE(QTest::qWaitFor([&] { return watch->isWatching(); }, 10000));
        terminate(*workspace);
        EXPECT_TRUE(QTest::qWaitFor([&] { return workspace->status().kind() == ConnectionStatus::Kind::Lost; }, 10000))
            << "a loss after Reconnect went unseen";
        EXPECT_TRUE(warnings.filter(QStringLiteral("QSocketNotifier")).isEmpty())
            << warnings.join(u'\n').toStdString();
    }
}

} // namespace
