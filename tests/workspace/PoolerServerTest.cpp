// Varn through the PgBouncer test servers (default settings but the pooling
// mode), as a role whose floats the server rounds: through session pooling
// the connect and a cancel get through; through either pooling mode a
// workspace browses a page, runs a query, edits a cell, exports and imports
// with floats exact. In transaction pooling other clients have warmed the
// pool first, so that Varn's transactions land on different server
// connections, only one of which has the setting Varn made after connecting.

#include "BrowsedTableSupport.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "model/QueryTabModel.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace varn;
using namespace varn::testenv;

namespace {

class PoolerServerTest : public ::testing::Test
{
protected:
    explicit PoolerServerTest(Pooling pooling = Pooling::session) : pooling(pooling) {}

    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        VARN_REQUIRE_PGBOUNCER();
        if (pooling == Pooling::transaction)
            VARN_REQUIRE_PGBOUNCER_TX();
        ASSERT_TRUE(dir.isValid());
        admin = std::make_unique<PostgresSession>(
            testServerConfig(get("VARN_TEST_PG_DATABASE"), get("VARN_TEST_PG_ADMIN_USER")),
            get("VARN_TEST_PG_ADMIN_PASSWORD"));
        admin->connect();
        cleanUp();
        for (const QString &name : {table, back}) {
            admin->execute("CREATE TABLE " + qualified(name) + " (id serial PRIMARY KEY, r real, f float8, t text)");
            admin->execute("GRANT ALL ON " + qualified(name) + " TO " + roundingUser());
            admin->execute("GRANT ALL ON SEQUENCE public." + name + "_id_seq TO " + roundingUser());
        }
        admin->execute("INSERT INTO " + qualified(table)
                       + " (r, f, t) VALUES (1::real / 3, 1::float8 / 3, 'one'), (3.4028235e38, 0.1, 'two')");
    }

    void TearDown() override
    {
        closeWorkspace(browse, workspace);
        if (admin)
            cleanUp();
    }

    void cleanUp()
    {
        for (const QString &name : {table, back})
            admin->execute("DROP TABLE IF EXISTS " + qualified(name));
    }

    static QString roundingUser() { return get("VARN_TEST_PG_ROUNDING_USER"); }
    static QString qualified(const QString &name) { return SQLIdentifier::qualified(u"public", name); }
    ConnectionConfig pooled() const { return poolerConfig(roundingUser(), pooling); }

    // Clients that each hold a transaction at once, so that the pool opens a
    // server connection for each, and leave every one of them with the
    // role's own settings: floats rounded.
    void warmPool(int clients)
    {
        std::vector<std::unique_ptr<PostgresSession>> holding;
        std::set<qint64> backends;
        for (int i = 0; i < clients; ++i) {
            auto client = std::make_unique<PostgresSession>(pooled(), get("VARN_TEST_PG_ROUNDING_PASSWORD"));
            client->connect();
            client->execute("BEGIN");
            client->execute("RESET extra_float_digits");
            backends.insert(client->execute("SELECT pg_backend_pid()::int8").value(0, 0).intValue());
            holding.push_back(std::move(client));
        }
        ASSERT_EQ(int(backends.size()), clients);
        for (const auto &client : holding) {
            client->execute("COMMIT");
            client->disconnect();
        }
    }

    void connectWorkspace()
    {
        workspace = std::make_shared<WorkspaceModel>(pooled(), get("VARN_TEST_PG_ROUNDING_PASSWORD"), nullptr);
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or("").toStdString();
    }

    std::shared_ptr<DataBrowseModel> browseOf(const QString &name)
    {
        return loadedBrowser(*workspace, *admin, "public", name);
    }

    // Each row as the server writes it, floats with every digit.
    QStringList rowTexts(const QString &name)
    {
        const QueryResult result = admin->execute("SELECT ROW(r::float8, f, t)::text FROM " + qualified(name)
                                                  + " ORDER BY id");
        QStringList rows;
        for (qsizetype r = 0; r < result.rowCount(); ++r)
            rows.append(result.displayText(r, 0));
        return rows;
    }

    const Pooling pooling;
    QTemporaryDir dir;
    std::unique_ptr<PostgresSession> admin;
    const QString table = "pooled_" + QString::number(::getpid());
    const QString back = "pooled_back_" + QString::number(::getpid());
    std::shared_ptr<WorkspaceModel> workspace;
    std::shared_ptr<DataBrowseModel> browse;
};

// Through session pooling only: in transaction pooling the setting made
// after connecting stays on one server connection, and a cancel may reach
// another client's statement.
TEST_F(PoolerServerTest, ASessionConnectsCancelsAndKeepsFloatsExact)
{
    PostgresSession session(pooled(), get("VARN_TEST_PG_ROUNDING_PASSWORD"));
    session.connect();
    ASSERT_TRUE(session.status().isConnected());
    EXPECT_EQ(session.execute("SELECT (1::float4 / 3::float4)::text").displayText(0, 0), "0.33333334");
    EXPECT_EQ(session.execute("SELECT (1::float8 / 3)::text").displayText(0, 0), "0.3333333333333333");

    // The cancel opens a connection of its own through the pooler.
    std::exception_ptr failure;
    std::thread sleeper([&] {
        try {
            session.execute("SELECT pg_sleep(30)");
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const auto sleeping = [&] {
        return admin
                   ->execute("SELECT count(*)::int8 FROM pg_stat_activity WHERE usename = $1 "
                             "AND query = 'SELECT pg_sleep(30)' AND state = 'active'",
                             {roundingUser()})
                   .value(0, 0)
                   .intValue()
            > 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(sleeping, 10000));
    session.cancelCurrentQuery();
    sleeper.join();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PGServerError &error) {
        EXPECT_EQ(error.sqlState, "57014");
    } catch (...) {
        ADD_FAILURE() << "not a server error";
    }
    session.disconnect();
}

class PooledWorkspaceTest : public PoolerServerTest, public ::testing::WithParamInterface<Pooling>
{
protected:
    PooledWorkspaceTest() : PoolerServerTest(GetParam()) {}
};

TEST_P(PooledWorkspaceTest, AWorkspaceBrowsesQueriesEditsExportsAndImports)
{
    if (pooling == Pooling::transaction)
        warmPool(5);
    connectWorkspace();
    browse = browseOf(table);
    // More reloads than server connections: through transaction pooling
    // each may read on another one.
    for (int load = 0; load < 7; ++load) {
        SCOPED_TRACE(load);
        if (load > 0)
            QCoro::waitFor(browse->reloadFromStart());
        ASSERT_EQ(browse->rows().size(), 2) << browse->error().value_or("").toStdString();
        EXPECT_EQ(browse->rows()[0].values[1].displayText().toStdString(), "0.33333334");
        EXPECT_EQ(browse->rows()[1].values[1].displayText().toStdString(), "3.4028235e+38");
    }

    auto tab = workspace->activeQueryTab();
    tab->setSql("SELECT f FROM " + qualified(table) + " ORDER BY id");
    QCoro::waitFor(tab->runAll());
    ASSERT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
    EXPECT_EQ(tab->results()[0].value(0, 0), PGValue::fromFloat(1.0 / 3));

    QCoro::waitFor(browse->updateCell(0, 3, QStringLiteral("edited")));
    ASSERT_EQ(browse->error(), std::nullopt) << browse->error().value_or("").toStdString();
    EXPECT_EQ(admin->execute("SELECT t FROM " + qualified(table) + " WHERE id = 1").displayText(0, 0), "edited");

    for (const ExportScope scope : {ExportScope::currentPage, ExportScope::entireTable}) {
        SCOPED_TRACE(int(scope));
        const QString path = dir.filePath(QStringLiteral("pooled-%1.csv").arg(int(scope)));
        exportBrowsed(*browse, qualified(table), path, ExportFormat::csv, scope, QString(), true);
        admin->execute("TRUNCATE " + qualified(back));
        EXPECT_EQ(importCsv(browseOf(back), path), QStringLiteral("Imported 2 rows."));
        EXPECT_EQ(rowTexts(back), rowTexts(table));
    }
}

INSTANTIATE_TEST_SUITE_P(Poolers, PooledWorkspaceTest, ::testing::Values(Pooling::session, Pooling::transaction),
                         [](const ::testing::TestParamInfo<Pooling> &info) {
                             return info.param == Pooling::session ? "SessionPooling" : "TransactionPooling";
                         });

} // namespace
