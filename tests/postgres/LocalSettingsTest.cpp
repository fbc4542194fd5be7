// Settings made local to one piece of work, against the PostgreSQL test
// server: the work sees them, and afterwards the session's settings are as
// they were, whether it was idle or inside the user's own transaction.
// pgvector is not installed there; a name with its prefix is a placeholder
// setting, which SET LOCAL and current_setting treat like any other.

#include "SessionTestSupport.h"
#include "postgres/LocalSettings.h"

#include <stdexcept>

using namespace varn;
using namespace varn::sessiontest;

namespace {

const QString showWidth = QStringLiteral("SELECT current_setting('hnsw.ef_search')");
const QList<SessionSetting> widths = {{"hnsw.ef_search", "100"}, {"hnsw.iterative_scan", "strict_order"}};

class LocalSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        session = connectedSession();
        session->execute(QStringLiteral("CREATE TEMP TABLE kept (id int)"));
        session->execute(QStringLiteral("SET hnsw.ef_search = 77"));
    }

    // What the body saw of the first setting.
    QString widthDuringRun()
    {
        QString seen;
        runWithLocalSettings(*session, widths, [&](DatabaseSession &s) { seen = firstCell(s, showWidth); });
        return seen;
    }

    std::unique_ptr<PostgresSession> session;
};

TEST_F(LocalSettings, TheBodySeesThemAndTheSessionKeepsItsOwn)
{
    const struct
    {
        const char *name;
        QStringList userStatements; // run before, in the user's session
        TransactionState state;
        QString widthAfter;
    } cases[] = {
        {"idle", {}, TransactionState::idle, "77"},
        {"open transaction", {"BEGIN", "INSERT INTO kept VALUES (1)"}, TransactionState::inTransaction, "77"},
        // The user's own local value outlives the run's, to the end of
        // the user's transaction.
        {"own local value", {"BEGIN", "SET LOCAL hnsw.ef_search = 55", "INSERT INTO kept VALUES (1)"},
         TransactionState::inTransaction, "55"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &statement : c.userStatements)
            session->execute(statement);
        EXPECT_EQ(widthDuringRun(), "100");
        EXPECT_EQ(firstCell(*session, showWidth), c.widthAfter);
        EXPECT_EQ(session->transactionState(), c.state);
        if (c.state == TransactionState::inTransaction) {
            // The user's uncommitted work is untouched and still commits.
            session->execute(QStringLiteral("COMMIT"));
            EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM kept")), "1");
            session->execute(QStringLiteral("TRUNCATE kept"));
        }
        EXPECT_EQ(firstCell(*session, showWidth), "77");
    }
}

TEST_F(LocalSettings, AFailingBodyLeavesTheUsersTransactionHealthy)
{
    session->execute(QStringLiteral("BEGIN"));
    session->execute(QStringLiteral("INSERT INTO kept VALUES (1)"));
    const auto error = thrownBy<PGServerError>([&] {
        runWithLocalSettings(*session, widths, [](DatabaseSession &s) { s.execute(QStringLiteral("SELECT 1/0")); });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "22012");
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(firstCell(*session, showWidth), "77");
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM kept")), "1");
}

TEST_F(LocalSettings, AFailedTransactionIsRefusedWithNothingSent)
{
    session->execute(QStringLiteral("BEGIN"));
    EXPECT_THROW(session->execute(QStringLiteral("SELECT 1/0")), PGServerError);
    bool ran = false;
    const auto error = thrownBy<PGServerError>(
        [&] { runWithLocalSettings(*session, widths, [&](DatabaseSession &) { ran = true; }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "25P02");
    EXPECT_FALSE(ran);
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
}

} // namespace
