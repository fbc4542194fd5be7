// The workspace model over a fake session: connect roads, error texts,
// sidebar catalog, selection, query tabs, transaction commands, cancel and
// database switches.

#include "model/DataBrowseModel.h"
#include "model/QueryTabModel.h"
#include "model/StructureModel.h"
#include "WorkspaceFixture.h"
#include "core/ResultPages.h"
#include "data/FilterBuilder.h"
#include "postgres/SessionError.h"
#include "ssh/SSHTunnelError.h"

#include <QException>
#include <QSignalSpy>
#include <QThreadPool>
#include <future>
#include <stdexcept>

using namespace varn;
using namespace varn::testing;

namespace {

using WorkspaceModelTest = WorkspaceFixture;

// The texts come in picker order, and parsing back is exact: wrong case, a trailing space or empty
// text give no tab.
TEST(WorkspaceTabTest, TextsInPickerOrderAndExactMatching)
{
    QStringList texts;
    for (WorkspaceTab tab : allWorkspaceTabs())
        texts.append(toText(tab));
    EXPECT_EQ(texts, (QStringList{"Structure", "Data", "Relations", "Info", "Query"}));

    const struct
    {
        const char *text;
        std::optional<WorkspaceTab> expected;
    } cases[] = {
        {"Query", WorkspaceTab::query}, {"Info", WorkspaceTab::info}, {"query", std::nullopt},
        {"", std::nullopt},             {"Data ", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(workspaceTabFromText(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Relation items compare and hash by the whole RelationInfo, so a changed row estimate makes a
// different item; Extensions equals only itself.
TEST(SidebarItemTest, RelationsCompareInEveryField)
{
    const RelationInfo relation = sampleRelation(1, "public", "orders", RelationKind::table, 10);
    RelationInfo otherEstimate = relation;
    otherEstimate.estimatedRowCount = 11;

    EXPECT_EQ(SidebarItem::relation(relation), SidebarItem::relation(relation));
    EXPECT_EQ(qHash(SidebarItem::relation(relation)), qHash(SidebarItem::relation(relation)));
    EXPECT_NE(SidebarItem::relation(relation), SidebarItem::relation(otherEstimate));
    EXPECT_EQ(SidebarItem::extensions(), SidebarItem::extensions());
    EXPECT_EQ(qHash(SidebarItem::extensions()), qHash(SidebarItem::extensions()));
    EXPECT_NE(SidebarItem::extensions(), SidebarItem::relation(relation));
}

// Before any connect the status is already "connecting", Data is the selected tab and no session
// set-up is recorded.
TEST_F(WorkspaceModelTest, NewWorkspaceHasOpenedNothing)
{
    auto workspace = makeWorkspace();
    EXPECT_EQ(workspace->status(), ConnectionStatus::connecting());
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::data);
    EXPECT_FALSE(workspace->session());
    EXPECT_TRUE(workspace->databases().isEmpty());
    EXPECT_TRUE(workspace->schemas().isEmpty());
    EXPECT_TRUE(workspace->relationsBySchema().isEmpty());
    EXPECT_TRUE(workspace->queryTabs().isEmpty());
    EXPECT_FALSE(workspace->activeQueryTab());
    EXPECT_FALSE(workspace->lastError());
    EXPECT_FALSE(workspace->capabilities());
    EXPECT_EQ(workspace->appModel(), &appModel);
    EXPECT_TRUE(established.isEmpty());
}

TEST_F(WorkspaceModelTest, FirstConnectLoadsEverythingAndOpensOneTab)
{
    auto session = shopSession();
    // The version text and capabilities that the connect must hand through unchanged; an extension
    // named "vector" makes pgvectorVersion report its version.
    session->setServerVersion("PostgreSQL 15.7");
    ServerCapabilities capabilities;
    capabilities.versionNumber = 150007;
    capabilities.extensions = {ExtensionInfo{"vector", "0.8.0", "public", std::nullopt}};
    session->setCapabilities(capabilities);

    auto workspace = makeWorkspace(sampleConnection(), QStringLiteral("secret"));
    connect(*workspace);

    EXPECT_EQ(workspace->status(), ConnectionStatus::connected("PostgreSQL 15.7"));
    EXPECT_EQ(workspace->serverVersion(), "PostgreSQL 15.7");
    ASSERT_TRUE(workspace->capabilities());
    EXPECT_EQ(workspace->capabilities()->pgvectorVersion(), std::optional<QString>("0.8.0"));
    EXPECT_EQ(workspace->databases().size(), 1);
    EXPECT_EQ(workspace->relationsBySchema().value("public").size(), 1);
    EXPECT_EQ(workspace->queryTabs().size(), 1);
    EXPECT_EQ(workspace->activeQueryTabID(), workspace->queryTabs().first()->id());
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::data);
    EXPECT_FALSE(workspace->lastError());
    ASSERT_EQ(established.size(), 1);
    // The password given to makeWorkspace reaches the set-up; with SSH off no SSH secret is passed
    // and the keychain is not read.
    EXPECT_EQ(established[0].password, std::optional<QString>("secret"));
    EXPECT_EQ(established[0].sshSecret, std::nullopt);
    EXPECT_TRUE(secrets->lookups().isEmpty()) << "no keychain read with SSH off";
}

TEST_F(WorkspaceModelTest, SSHSecretIsReadWithTheRoleOfTheLogin)
{
    // Per case: whether SSH is on and how it logs in, whether keychain reads fail, the keychain
    // role expected to be looked up and the secret expected at the tunnel.
    const struct
    {
        const char *what;
        bool ssh;
        SSHAuthMethod method;
        bool keyringFails;
        std::optional<KeychainStore::Role> role;
        std::optional<QString> secret;
    } cases[] = {
        {"ssh off", false, SSHAuthMethod::password, false, std::nullopt, std::nullopt},
        {"password login", true, SSHAuthMethod::password, false, KeychainStore::Role::sshPassword, "ssh-pw"},
        {"key login", true, SSHAuthMethod::privateKey, false, KeychainStore::Role::sshKeyPassphrase, "phrase"},
        {"keyring fails", true, SSHAuthMethod::privateKey, true, KeychainStore::Role::sshKeyPassphrase, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake session each round, so established holds only this round's set-up.
        forgetSession(QStringLiteral("shop"));
        shopSession();
        ConnectionConfig config = sampleConnection();
        config.ssh.enabled = c.ssh;
        config.ssh.authMethod = c.method;
        // Only cases that expect a secret store one under the role the login should read.
        if (c.role && c.secret)
            appModel.keychain().save(*c.secret, config.id, *c.role);
        secrets->setFailing(c.keyringFails);
        // The lookup log grows over the rounds; only entries after this point belong to this case.
        const qsizetype lookupsBefore = secrets->lookups().size();
        established.clear();

        auto workspace = makeWorkspace(config);
        connect(*workspace);

        const QStringList lookups = secrets->lookups().mid(lookupsBefore);
        if (c.role)
            EXPECT_EQ(lookups, QStringList{config.id.toString(QUuid::WithoutBraces).toUpper() + "." + toText(*c.role)});
        else
            EXPECT_TRUE(lookups.isEmpty());
        ASSERT_EQ(established.size(), 1);
        EXPECT_EQ(established[0].sshSecret, c.secret);
        // Even when the keyring read fails the workspace still connects, only without an SSH
        // secret.
        EXPECT_EQ(workspace->status().kind(), ConnectionStatus::Kind::Connected);
        // Turned off again so the next round starts with a working keyring.
        secrets->setFailing(false);
    }
}

// Without a keyring (every read fails) the secret the user typed still
// reaches the tunnel, also that of a database switched to later.
TEST_F(WorkspaceModelTest, ATypedSSHSecretIsUsedWithoutTheKeyring)
{
    shopSession();
    ConnectionConfig config = sampleConnection();
    config.ssh.enabled = true;
    config.ssh.authMethod = SSHAuthMethod::password;
    secrets->setFailing(true);

    // The third argument is the secret the user typed, used in place of a keyring read.
    auto workspace = makeWorkspace(config, std::nullopt, QStringLiteral("typed-pw"));
    connect(*workspace);
    // The switch below replaces the app's active workspace, so this one is made active first.
    appModel.setActiveWorkspace(workspace);
    QCoro::waitFor(workspace->switchDatabase(QStringLiteral("other")));

    // Two set-ups, the second for "other", both carrying the typed secret with no keyring read at
    // all.
    ASSERT_EQ(established.size(), 2);
    EXPECT_EQ(established[0].sshSecret, std::optional<QString>(QStringLiteral("typed-pw")));
    EXPECT_EQ(established[1].config.database, QStringLiteral("other"));
    EXPECT_EQ(established[1].sshSecret, std::optional<QString>(QStringLiteral("typed-pw")));
    EXPECT_TRUE(secrets->lookups().isEmpty()) << "a typed secret needs no keyring";
    ASSERT_TRUE(appModel.activeWorkspace());
    EXPECT_EQ(appModel.activeWorkspace()->config().database, QStringLiteral("other"));
    EXPECT_EQ(appModel.activeWorkspace()->status().kind(), ConnectionStatus::Kind::Connected);
    secrets->setFailing(false);
}

TEST_F(WorkspaceModelTest, ReconnectReusesTheSessionAndKeepsTheUsersTab)
{
    auto session = shopSession();
    auto workspace = makeWorkspace();
    connect(*workspace);
    workspace->newQueryTab();
    const auto mine = workspace->queryTabs().first();
    mine->setSql(QStringLiteral("SELECT 42"));
    workspace->setActiveQueryTabID(mine->id());
    workspace->setSelectedTab(WorkspaceTab::structure);
    const auto firstSession = workspace->session();
    workspace->setLastError(QStringLiteral("earlier"));
    // The lost connection is only seen when refreshTransactionState checks the session.
    session->loseConnection();
    QCoro::waitFor(workspace->refreshTransactionState());
    EXPECT_EQ(workspace->status().kind(), ConnectionStatus::Kind::Lost);

    QSignalSpy capabilitiesChanged(workspace.get(), &WorkspaceModel::capabilitiesChanged);
    connect(*workspace);

    // A reconnect calls connect on the same session (connectCount 2) instead of setting up a new
    // one, and leaves tabs, tab choice and last error as they were.
    EXPECT_EQ(established.size(), 1) << "no second session set-up";
    EXPECT_EQ(workspace->session(), firstSession);
    EXPECT_EQ(session->connectCount(), 2);
    EXPECT_EQ(workspace->status().kind(), ConnectionStatus::Kind::Connected);
    EXPECT_EQ(workspace->queryTabs().size(), 2) << "no new tab beside the user's";
    EXPECT_EQ(workspace->activeQueryTab(), mine);
    EXPECT_EQ(mine->sql(), QStringLiteral("SELECT 42"));
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::structure);
    EXPECT_EQ(workspace->lastError(), std::optional<QString>("earlier"));
    // capabilitiesChanged is emitted even though the capabilities read again are equal.
    EXPECT_EQ(capabilitiesChanged.size(), 1) << "capabilities notify also when equal";

    // With every tab closed, a reconnect opens one.
    const auto tabs = workspace->queryTabs();
    // Iterates over a copy, since closing a tab changes queryTabs().
    for (const auto &tab : tabs)
        workspace->closeQueryTab(*tab);
    connect(*workspace);
    EXPECT_EQ(workspace->queryTabs().size(), 1);
    EXPECT_TRUE(workspace->activeQueryTab());
}

TEST_F(WorkspaceModelTest, ConnectWhileOneRunsIsIgnored)
{
    auto session = shopSession();
    // Holds the database-list read so the first connect is still running when the second is asked
    // for.
    session->holdStatementsContaining("FROM pg_database");
    auto workspace = makeWorkspace();

    auto first = workspace->connectAndLoad();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    auto second = workspace->connectAndLoad();
    // The second connectAndLoad returns an already finished task and starts nothing.
    EXPECT_TRUE(second.isReady());
    // The hold is cleared before release so the rest of the connect is not held again.
    session->holdStatementsContaining(QString());
    session->release();
    QCoro::waitFor(first);

    EXPECT_EQ(session->connectCount(), 1);
    EXPECT_EQ(workspace->queryTabs().size(), 1);
    connect(*workspace);
    EXPECT_EQ(session->connectCount(), 2) << "a later reconnect runs again";
    EXPECT_EQ(workspace->queryTabs().size(), 1);
}

// Each block resets the failure it injected; they differ in what remains: no session when the
// tunnel fails, a session object but no tabs when its connect fails, and a connected session with
// the server version kept when a catalog read fails.
TEST_F(WorkspaceModelTest, FailuresOfTheConnectSequence)
{
    {
        SCOPED_TRACE("tunnel start fails");
        establishError = std::make_exception_ptr(SSHTunnelError::listenerFailed());
        auto workspace = makeWorkspace();
        connect(*workspace);
        EXPECT_FALSE(workspace->session());
        EXPECT_EQ(workspace->status(), ConnectionStatus::disconnected());
        EXPECT_EQ(workspace->lastError(), std::optional<QString>("Could not open a local forwarding port."));
        establishError = nullptr;
    }
    {
        SCOPED_TRACE("session connect fails");
        auto session = sessionFor(QStringLiteral("shop"));
        session->setConnectError(std::make_exception_ptr(SessionError::connectFailed("Connection refused.")));
        auto workspace = makeWorkspace();
        connect(*workspace);
        EXPECT_TRUE(workspace->session());
        EXPECT_EQ(workspace->status(), ConnectionStatus::disconnected());
        EXPECT_EQ(workspace->lastError(), std::optional<QString>("Connection refused."));
        EXPECT_TRUE(workspace->queryTabs().isEmpty());
        session->setConnectError(nullptr);
    }
    {
        SCOPED_TRACE("catalog read fails after the connect");
        auto session = shopSession();
        session->failCatalog("schemas", std::make_exception_ptr(
                                            PGServerError("ERROR", "42501", "permission denied for schema x")));
        auto workspace = makeWorkspace();
        connect(*workspace);
        EXPECT_EQ(workspace->status(), ConnectionStatus::disconnected());
        EXPECT_TRUE(session->status().isConnected()) << "the session itself is left connected";
        EXPECT_EQ(workspace->serverVersion(), "PostgreSQL 15.4");
        EXPECT_TRUE(workspace->queryTabs().isEmpty());
        EXPECT_EQ(workspace->lastError(), std::optional<QString>("ERROR: permission denied for schema x [42501]"));
    }
}

// Server errors read "severity: message", a "Hint:" line when there is one, then the SQLSTATE in
// brackets; a QUnhandledException is unwrapped to its inner error; a thrown non-exception gives
// "Unknown error.".
TEST(WorkspaceDescribeTest, EveryErrorHasItsText)
{
    const struct
    {
        const char *what;
        std::exception_ptr error;
        QString expected;
    } cases[] = {
        {"server error",
         std::make_exception_ptr(PGServerError("ERROR", "42P01", "relation \"x\" does not exist", std::nullopt,
                                               QString("Check the name."))),
         "ERROR: relation \"x\" does not exist\nHint: Check the name. [42P01]"},
        {"tunnel error", std::make_exception_ptr(SSHTunnelError::unsupportedKeyType("DSA")),
         "Unsupported SSH key type: DSA. Supported: Ed25519, RSA, ECDSA P-256, ECDSA P-384 and ECDSA P-521."},
        {"connect failed", std::make_exception_ptr(SessionError::connectFailed("The server is gone.")),
         "The server is gone."},
        {"certificate", std::make_exception_ptr(SessionError::invalidCertificate("Untrusted certificate.")),
         "Untrusted certificate."},
        {"not connected", std::make_exception_ptr(SessionError::notConnected()), "Not connected."},
        {"row limit", std::make_exception_ptr(SessionError::queryLimitExceeded()), "Row limit exceeded."},
        {"error without text of its own", std::make_exception_ptr(FilterError::emptyList("id")),
         "emptyList(column: \"id\")"},
        {"foreign error", std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {"foreign error from a worker",
         std::make_exception_ptr(QUnhandledException(std::make_exception_ptr(std::runtime_error("boom")))), "boom"},
        {"not an exception at all", std::make_exception_ptr(42), "Unknown error."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WorkspaceModel::describe(c.error), c.expected) << c.what;
}

TEST_F(WorkspaceModelTest, StatusNotifiesOnlyOnChange)
{
    auto session = shopSession();
    auto workspace = makeWorkspace();
    connect(*workspace);
    QSignalSpy statusChanged(workspace.get(), &WorkspaceModel::statusChanged);
    // A refresh while still connected changes nothing and emits nothing.
    QCoro::waitFor(workspace->refreshTransactionState());
    EXPECT_EQ(statusChanged.size(), 0);
    session->loseConnection();
    QCoro::waitFor(workspace->refreshTransactionState());
    // Two refreshes after the loss: only the first changes the status, so one signal.
    QCoro::waitFor(workspace->refreshTransactionState());
    EXPECT_EQ(statusChanged.size(), 1);
}

TEST_F(WorkspaceModelTest, DisconnectKeepsTheSessionAndTheRest)
{
    {
        SCOPED_TRACE("never connected");
        auto workspace = makeWorkspace();
        // Disconnecting a workspace that never connected just sets it disconnected, with no
        // session created.
        QCoro::waitFor(workspace->disconnect());
        EXPECT_EQ(workspace->status(), ConnectionStatus::disconnected());
        EXPECT_FALSE(workspace->session());
    }
    auto session = shopSession();
    auto workspace = makeWorkspace();
    connect(*workspace);
    QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
    ASSERT_EQ(workspace->transactionState(), TransactionState::inTransaction);

    // Disconnect calls the session's disconnect once but keeps the session object, the transaction
    // state, the tabs and the server version.
    QCoro::waitFor(workspace->disconnect());
    EXPECT_EQ(session->disconnectCount(), 1);
    EXPECT_TRUE(workspace->session());
    EXPECT_EQ(workspace->status(), ConnectionStatus::disconnected());
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(workspace->queryTabs().size(), 1);
    EXPECT_EQ(workspace->serverVersion(), "PostgreSQL 15.4");
}

class SidebarTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        session = sessionFor(QStringLiteral("shop"));
        FakeCatalog &catalog = session->catalog;
        // Third field set (template1) or fourth unset (locked) keeps a database out of the list,
        // as the next test expects only shop and archive.
        catalog.databases = {
            {"shop", "alice", false, true},
            {"template1", "postgres", true, true},
            {"locked", "postgres", false, false},
            {"archive", "alice", false, true},
        };
        // The third field marks information_schema and pg_catalog as system schemas.
        catalog.schemas = {
            {"public", "alice", false},
            {"sales", "alice", false},
            {"empty", "alice", false},
            {"information_schema", "postgres", true},
            {"pg_catalog", "postgres", true},
        };
        catalog.relations["public"] = {sampleRelation(1, "public", "orders")};
        catalog.relations["sales"] = {sampleRelation(2, "sales", "items"), sampleRelation(3, "sales", "totals")};
        catalog.relations["pg_catalog"] = {sampleRelation(4, "pg_catalog", "pg_class")};
        workspace = makeWorkspace();
        connect(*workspace);
    }

    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
};

TEST_F(SidebarTest, SystemSchemasAreListedButNotLoadedWhileHidden)
{
    QStringList databases;
    for (const auto &database : workspace->databases())
        databases.append(database.name);
    EXPECT_EQ(databases, (QStringList{"shop", "archive"}));
    EXPECT_EQ(workspace->schemas().size(), 5);
    // All five schemas are listed, but relations are read only for non-system ones; the keys come
    // back in name order, with an empty list for "empty".
    EXPECT_EQ(workspace->relationsBySchema().keys(), (QStringList{"empty", "public", "sales"}));
    EXPECT_TRUE(workspace->relationsBySchema().value("empty").isEmpty());
    // Groups that have relations open by default; "empty" stays closed.
    EXPECT_EQ(workspace->expandedSchemas(), (QSet<QString>{"public", "sales"}));

    workspace->setShowSystemSchemas(true);
    QCoro::waitFor(workspace->reloadSidebar());
    EXPECT_EQ(workspace->relationsBySchema().keys(),
              (QStringList{"empty", "information_schema", "pg_catalog", "public", "sales"}));
    EXPECT_EQ(workspace->expandedSchemas(), (QSet<QString>{"public", "sales"}));

    // Opened only while no group is open, and never the system schemas.
    workspace->setExpandedSchemas({});
    QCoro::waitFor(workspace->reloadSidebar());
    EXPECT_EQ(workspace->expandedSchemas(), (QSet<QString>{"public", "sales"}));
}

TEST_F(SidebarTest, ReloadKeepsTheGroupsTheUserChose)
{
    workspace->setExpandedSchemas({"sales", "gone"});
    QCoro::waitFor(workspace->reloadSidebar());
    // The user's choice is kept, even a schema that no longer exists.
    EXPECT_EQ(workspace->expandedSchemas(), (QSet<QString>{"sales", "gone"}));
}

TEST_F(SidebarTest, AFailedReloadKeepsWhatItWroteBefore)
{
    session->catalog.databases.append({"new", "alice", false, true});
    session->failCatalog("relations", std::make_exception_ptr(PGServerError("ERROR", "57P01", "terminating")));
    workspace->setExpandedSchemas({"sales"});
    QSignalSpy relationsChanged(workspace.get(), &WorkspaceModel::relationsBySchemaChanged);

    // The relation read fails after the database list was written: that list stays (shop, archive,
    // new), relations are left empty with one change signal, and the open groups are kept.
    EXPECT_EQ(WorkspaceModel::describe(failureOf(workspace->reloadSidebar())), "ERROR: terminating [57P01]");
    EXPECT_EQ(workspace->databases().size(), 3) << "the new database list stays";
    EXPECT_TRUE(workspace->relationsBySchema().isEmpty());
    EXPECT_EQ(relationsChanged.size(), 1);
    EXPECT_EQ(workspace->expandedSchemas(), (QSet<QString>{"sales"}));
}

TEST_F(WorkspaceModelTest, SelectLoadsStructureFirstThenThePageOnTheDataTab)
{
    const RelationInfo orders = sampleRelation(10, "public", "orders", RelationKind::table, 3);
    auto session = shopSession();
    session->catalog.columns[10] = {sampleColumn(1, "id", 23, "integer", false)};
    session->catalog.constraints[10] = {primaryKey("orders_pkey", {"id"})};
    // Only the page query gets rows; every other statement gets an empty result.
    session->setResponder([](const QString &sql, const SQLParameters &) {
        if (sql.startsWith("SELECT \"id\"::text"))
            return textResult({"id"}, {{"1"}, {"2"}}, "SELECT", 2);
        return QueryResult();
    });
    auto workspace = makeWorkspace();
    connect(*workspace);
    workspace->setSelectedTab(WorkspaceTab::query);
    const qsizetype readsBefore = session->catalogLog().size();

    QCoro::waitFor(workspace->select(orders));

    EXPECT_EQ(workspace->selectedSidebarItem(), SidebarItem::relation(orders));
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::data);
    ASSERT_TRUE(workspace->structure());
    ASSERT_TRUE(workspace->dataBrowse());
    EXPECT_EQ(workspace->structure()->relation(), orders);
    // The browser's columns and keys are read as it is made, ahead of the
    // structure, for the page that follows it.
    EXPECT_EQ(session->catalogLog().mid(readsBefore),
              (QStringList{"columns:10", "constraints:10", "columns:10", "constraints:10", "indexes:10", "triggers:10",
                           "policies:10"}));
    EXPECT_EQ(workspace->dataBrowse()->rows().size(), 2);
    // The first page is 500 rows from offset 0.
    EXPECT_TRUE(session->statements().last().endsWith("LIMIT 500 OFFSET 0"));

    // On the Structure tab the rows wait for the Data tab.
    workspace->setSelectedTab(WorkspaceTab::structure);
    const qsizetype statementsBefore = session->statements().size();
    const auto previousData = workspace->dataBrowse();
    QCoro::waitFor(workspace->select(orders));
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::structure);
    EXPECT_NE(workspace->dataBrowse(), previousData) << "a fresh model for every selection";
    EXPECT_TRUE(workspace->dataBrowse()->rows().isEmpty());
    // On the Structure tab the selection makes a new browser and runs five statements, yet no rows
    // are loaded.
    EXPECT_EQ(session->statements().size() - statementsBefore, 5);
}

// Reaching the Data tab loads the selected relation's page exactly once:
// the selection's own task loads it when the selection switched to Data or
// the switch came while its structure still loaded; later switches load an
// empty page from the start.
class DataTabLoadTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        session = shopSession();
        session->catalog.columns[10] = {sampleColumn(1, "id", 23, "integer", false)};
        // The page query returns no rows, so only the number of page queries shows whether a load
        // happened.
        session->setResponder([](const QString &sql, const SQLParameters &) {
            if (sql.startsWith("SELECT \"id\"::text"))
                return textResult({"id"}, {}, "SELECT", 0);
            return QueryResult();
        });
        workspace = makeWorkspace();
        connect(*workspace);
    }

    // Counts page loads by the statement prefix of the page query.
    int pageLoads() const
    {
        int count = 0;
        for (const QString &sql : session->statements())
            count += sql.startsWith("SELECT \"id\"::text");
        return count;
    }

    const RelationInfo orders = sampleRelation(10, "public", "orders", RelationKind::table, 3);
    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
};

TEST_F(DataTabLoadTest, SelectingFromTheQueryTabLoadsThePageOnce)
{
    workspace->setSelectedTab(WorkspaceTab::query);
    QCoro::waitFor(workspace->select(orders));
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::data);
    EXPECT_EQ(pageLoads(), 1);
}

TEST_F(DataTabLoadTest, ASwitchToDataWhileTheStructureLoadsLeavesThePageToTheSelection)
{
    workspace->setSelectedTab(WorkspaceTab::structure);
    // Holds the structure's pg_attribute read so the switch to Data lands while the selection is
    // still running.
    session->holdStatementsContaining(QStringLiteral("pg_attribute"));
    auto selection = workspace->select(orders);
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    workspace->setSelectedTab(WorkspaceTab::data);
    EXPECT_EQ(pageLoads(), 0);
    session->holdStatementsContaining(QString());
    session->release();
    QCoro::waitFor(std::move(selection));
    // Loaded by the selection's own task once the hold is released, not by the tab switch.
    EXPECT_EQ(pageLoads(), 1);
}

TEST_F(DataTabLoadTest, SwitchingToDataLoadsAnEmptyPageFromTheStart)
{
    // Switching to Data before any relation was selected loads nothing.
    workspace->setSelectedTab(WorkspaceTab::structure);
    workspace->setSelectedTab(WorkspaceTab::data);
    EXPECT_EQ(pageLoads(), 0);

    // A selection on the Structure tab loads no rows.
    workspace->setSelectedTab(WorkspaceTab::structure);
    QCoro::waitFor(workspace->select(orders));
    EXPECT_EQ(pageLoads(), 0);

    // Every later switch to Data finds the page empty and loads it from 0.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // A stale offset of 500 that the switch to Data must reset to 0.
        workspace->dataBrowse()->setOffset(500);
        workspace->setSelectedTab(WorkspaceTab::data);
        EXPECT_TRUE(waitUntil([&] { return !workspace->dataBrowse()->isLoading(); }));
        EXPECT_EQ(pageLoads(), round);
        EXPECT_TRUE(session->statements().last().endsWith("OFFSET 0"));
        EXPECT_EQ(workspace->dataBrowse()->offset(), 0);
        // Leaving Data so the next round's switch to it is a real change.
        workspace->setSelectedTab(WorkspaceTab::info);
    }
}

TEST_F(WorkspaceModelTest, QueryTabsOpenCloseAndTheActiveOne)
{
    shopSession();
    auto workspace = makeWorkspace();
    connect(*workspace);
    // The first tab, opened by the connect, does not move off Data; later tabs switch to Query.
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::data) << "the first tab leaves Data in front";
    workspace->newQueryTab();
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::query) << "the second switches to Query";
    workspace->newQueryTab();
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::query);
    const auto tabs = workspace->queryTabs();
    ASSERT_EQ(tabs.size(), 3);
    EXPECT_EQ(workspace->activeQueryTab(), tabs[2]);

    workspace->setActiveQueryTabID(tabs[1]->id());
    EXPECT_EQ(workspace->activeQueryTab(), tabs[1]);
    // An unknown id and no id both fall back to the last tab.
    workspace->setActiveQueryTabID(QUuid::createUuid());
    EXPECT_EQ(workspace->activeQueryTab(), tabs[2]) << "an unknown id falls back to the last tab";
    workspace->setActiveQueryTabID(std::nullopt);
    EXPECT_EQ(workspace->activeQueryTab(), tabs[2]);

    workspace->setActiveQueryTabID(tabs[1]->id());
    workspace->closeQueryTab(*tabs[0]);
    EXPECT_EQ(workspace->activeQueryTabID(), tabs[1]->id()) << "closing another tab keeps the active one";
    workspace->closeQueryTab(*tabs[1]);
    EXPECT_EQ(workspace->activeQueryTabID(), tabs[2]->id()) << "the new last tab becomes active";
    workspace->closeQueryTab(*tabs[2]);
    EXPECT_TRUE(workspace->queryTabs().isEmpty());
    // With every tab closed there is no active tab, and Query stays the selected tab.
    EXPECT_EQ(workspace->activeQueryTabID(), std::nullopt);
    EXPECT_FALSE(workspace->activeQueryTab());
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::query);
}

TEST_F(WorkspaceModelTest, TransactionCommandsFollowTheSession)
{
    auto session = shopSession();
    // The failing statement throws a server error; every other one returns a result whose command
    // is its own text.
    session->setResponder([](const QString &sql, const SQLParameters &) -> QueryResult {
        if (sql == "COMMIT WORK NOW")
            throw PGServerError("ERROR", "42601", "syntax error at or near \"NOW\"");
        QueryResult result;
        result.command = sql;
        return result;
    });
    auto workspace = makeWorkspace();
    {
        SCOPED_TRACE("no session");
        // Without a session the command fails with "Not connected." in lastError.
        QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
        EXPECT_EQ(workspace->lastError(), std::optional<QString>("Not connected."));
        workspace->setLastError(std::nullopt);
    }
    connect(*workspace);
    QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    EXPECT_FALSE(workspace->lastError());

    QCoro::waitFor(workspace->runTransactionCommand("COMMIT WORK NOW"));
    EXPECT_EQ(workspace->lastError(), std::optional<QString>("ERROR: syntax error at or near \"NOW\" [42601]"));
    // An error inside a transaction leaves it failed until ROLLBACK brings it back to idle.
    EXPECT_EQ(workspace->transactionState(), TransactionState::failed);

    QCoro::waitFor(workspace->runTransactionCommand("ROLLBACK"));
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    EXPECT_EQ(session->statements().mid(session->statements().size() - 3),
              (QStringList{"BEGIN", "COMMIT WORK NOW", "ROLLBACK"}));
}

TEST_F(WorkspaceModelTest, CancelReachesTheStatementThatRuns)
{
    auto session = shopSession();
    auto workspace = makeWorkspace();
    connect(*workspace);
    // Holds the sleep so the cancel finds the statement still running.
    session->holdStatementsContaining("pg_sleep");
    auto tab = workspace->activeQueryTab();
    tab->setSql("SELECT pg_sleep(60)");
    auto run = tab->runAll();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));

    QCoro::waitFor(workspace->cancelActiveQuery());
    QCoro::waitFor(run);

    EXPECT_EQ(session->cancelCount(), 1);
    EXPECT_FALSE(tab->isRunning());
    // The fake cancel ends the held statement with the server's cancel error (57014), shown as the
    // tab's only message.
    EXPECT_EQ(tab->messages(), QStringList{"ERROR: canceling statement due to user request [57014]"});
}

// Keeps the process-wide thread pool busy until release(). A dropped
// workspace closes its session there, so while the pool is held every
// disconnect counted came from the model's own explicit one.
class HeldBackgroundPool
{
public:
    // Waits for running work, limits the pool to one thread and fills it with a task that blocks
    // until release, so anything queued later stays queued.
    HeldBackgroundPool() : m_savedMaxThreads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        pool->waitForDone();
        pool->setMaxThreadCount(1);
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> running = started->get_future();
        pool->start([started, released = m_released.get_future().share()] {
            started->set_value();
            released.wait();
        });
        // Returns only once the blocker has started, so the single thread is surely taken.
        running.wait();
    }
    ~HeldBackgroundPool() { release(); }

    // Lets the pool go and waits for what was queued meanwhile.
    void release()
    {
        // Runs once: a second set_value on the promise would throw, and the destructor calls this
        // again after an explicit release.
        if (m_done)
            return;
        m_done = true;
        m_released.set_value();
        // The old thread limit comes back before the wait, so the queued work can run.
        QThreadPool::globalInstance()->setMaxThreadCount(m_savedMaxThreads);
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    int m_savedMaxThreads;
    std::promise<void> m_released;
    bool m_done = false;
};

class DatabaseSwitchTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        // Three fake sessions, each listing only its own database and a public schema.
        for (const QString &name : {QStringLiteral("shop"), QStringLiteral("a"), QStringLiteral("b")}) {
            auto session = sessionFor(name);
            session->catalog.databases = {{name, "alice", false, true}};
            session->catalog.schemas = {{"public", "alice", false}};
        }
        workspace = makeWorkspace();
        connect(*workspace);
        appModel.setActiveWorkspace(workspace);
    }

    std::shared_ptr<WorkspaceModel> activeWorkspace() const { return appModel.activeWorkspace(); }

    std::shared_ptr<WorkspaceModel> workspace;
};

TEST_F(DatabaseSwitchTest, TheSameDatabaseDoesNothing)
{
    QCoro::waitFor(workspace->switchDatabase("shop"));
    EXPECT_EQ(established.size(), 1);
    EXPECT_EQ(activeWorkspace(), workspace);
}

TEST_F(DatabaseSwitchTest, AConnectedSwitchTakesOverAndDisconnectsTheOldOne)
{
    QPointer<WorkspaceModel> old = workspace.get();
    // The test drops its own reference; the QPointer shows whether the workspace is deleted once
    // the switch ends.
    workspace.reset();
    QCoro::waitFor(old->switchDatabase("a"));

    const auto active = activeWorkspace();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->config().database, "a");
    // Only the database changes; the configuration keeps its id.
    EXPECT_EQ(active->config().id, established[0].config.id) << "everything else of the configuration stays";
    EXPECT_EQ(active->status().kind(), ConnectionStatus::Kind::Connected);
    EXPECT_EQ(sessionFor(QStringLiteral("shop"))->disconnectCount(), 1);
    EXPECT_TRUE(old.isNull()) << "the old workspace is released after its disconnect";
    EXPECT_EQ(sessionFor(QStringLiteral("a"))->disconnectCount(), 0);
}

TEST_F(DatabaseSwitchTest, AFailedSwitchKeepsThisOneAndClosesTheOther)
{
    auto other = sessionFor(QStringLiteral("a"));
    other->failCatalog("databases", std::make_exception_ptr(PGServerError("FATAL", "28000", "no access")));

    // With the pool held, a disconnect counted below cannot come from a destructor's background
    // close.
    HeldBackgroundPool pool;
    QCoro::waitFor(workspace->switchDatabase("a"));

    EXPECT_EQ(activeWorkspace(), workspace);
    EXPECT_EQ(workspace->status().kind(), ConnectionStatus::Kind::Connected);
    EXPECT_EQ(workspace->lastError(), std::optional<QString>("FATAL: no access [28000]"));
    EXPECT_EQ(other->disconnectCount(), 1) << "the connection the failed switch opened is closed";
    EXPECT_EQ(sessionFor(QStringLiteral("shop"))->disconnectCount(), 0);
    pool.release();
    // Releasing the pool runs the queued destructor work, and still no second disconnect follows.
    EXPECT_EQ(other->disconnectCount(), 1) << "closed once";
}

TEST_F(DatabaseSwitchTest, OfTwoSwitchesOnlyTheNewestTakesOver)
{
    // Both orders of finishing: the slow switch is held at its database-list read while the other
    // finishes first.
    for (bool earlierFinishesFirst : {false, true}) {
        SCOPED_TRACE(earlierFinishesFirst ? "the earlier finishes first" : "the earlier finishes last");
        auto a = sessionFor(QStringLiteral("a"));
        auto b = sessionFor(QStringLiteral("b"));
        const int aDisconnects = a->disconnectCount();
        const int bDisconnects = b->disconnectCount();
        // Each round starts from this workspace as the active one.
        appModel.setActiveWorkspace(workspace);
        auto &slow = earlierFinishesFirst ? b : a;
        slow->holdStatementsContaining("FROM pg_database");

        HeldBackgroundPool pool;
        auto first = workspace->switchDatabase("a");
        auto second = workspace->switchDatabase("b");
        ASSERT_TRUE(waitUntil([&] { return slow->heldCount() == 1; }));
        if (!earlierFinishesFirst)
            QCoro::waitFor(second);
        else
            QCoro::waitFor(first);
        slow->holdStatementsContaining(QString());
        slow->release();
        QCoro::waitFor(first);
        QCoro::waitFor(second);

        ASSERT_TRUE(activeWorkspace());
        // The later switch, to b, always wins, whichever finished first.
        EXPECT_EQ(activeWorkspace()->config().database, "b");
        // Closed by the switch before it returned, not left to the dropped
        // workspace's destructor.
        EXPECT_EQ(a->disconnectCount(), aDisconnects + 1) << "the unwanted switch is closed even though it connected";
        EXPECT_EQ(b->disconnectCount(), bDisconnects);
        pool.release();
        EXPECT_EQ(a->disconnectCount(), aDisconnects + 1) << "closed once";
        EXPECT_EQ(b->disconnectCount(), bDisconnects);
        // Back to the first workspace for the next round.
        QCoro::waitFor(activeWorkspace()->disconnect());
        workspace = makeWorkspace();
        connect(*workspace);
    }
}

TEST_F(WorkspaceModelTest, ADroppedWorkspaceClosesItsSession)
{
    auto session = shopSession();
    {
        auto workspace = makeWorkspace();
        connect(*workspace);
        ASSERT_TRUE(session->status().isConnected());
    }
    // The close runs on the thread pool, so the test waits for it instead of checking at once.
    EXPECT_TRUE(waitUntil([&] { return session->disconnectCount() == 1; }));
}

TEST_F(WorkspaceModelTest, AWorkspaceDestroyedMidConnectIsNotTouched)
{
    auto session = shopSession();
    // Holds the schema read so the workspace is dropped halfway through its connect.
    session->holdStatementsContaining("FROM pg_namespace");
    auto workspace = makeWorkspace();
    auto connecting = workspace->connectAndLoad();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    workspace.reset();
    // The destructor's disconnect ends the held statement.
    QCoro::waitFor(connecting);
    // The connect task finishes without touching the deleted workspace, and the session is
    // disconnected.
    EXPECT_TRUE(waitUntil([&] { return session->disconnectCount() >= 1; }));
}

} // namespace

namespace {

// A result kept past its workspace (a closed window, a query tab's result
// still shown elsewhere) and dropped after it: its blocks still go back to
// the system, though no statement of any session follows.
TEST_F(WorkspaceModelTest, ResultBlocksDroppedAfterTheWorkspaceGoBack)
{
    shopSession();
    auto workspace = makeWorkspace();
    connect(*workspace);
    auto held = std::make_unique<PageBuffer>();
    // Asks for 8 MiB (8 << 20 = 8,388,608 bytes) and appends mapThreshold, for blocks that go to
    // the pool when the buffer is dropped.
    held->expect(size_t(8) << 20);
    held->append(PageBuffer::mapThreshold);
    workspace.reset();
    // The pool is emptied first, so the bytes counted next come only from the held buffer.
    PageBuffer::releasePool();
    held.reset();
    ASSERT_GT(PageBuffer::pooledBytes(), 0u);
    // Waits the pool's hold time plus 20 seconds for the blocks to be released with no further
    // statement.
    const int waitMilliseconds = int(PageBuffer::poolHoldTime.count()) + 20000;
    EXPECT_TRUE(waitUntil([] { return PageBuffer::pooledBytes() == 0; }, waitMilliseconds));
}

} // namespace
