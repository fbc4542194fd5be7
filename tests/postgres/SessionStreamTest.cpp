// The streamed read against the test server: batches in arrival order, a
// server error after some batches, a sink that stops a statement the server
// would otherwise go on with, and the session afterwards.

#include "SessionTestSupport.h"

#include <stdexcept>

using namespace varn;
using namespace varn::sessiontest;

namespace {

class SessionStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        session = connectedSession();
    }

    // The rows of each batch as the display texts of their first column.
    QueryResult stream(const QString &sql, qint64 batchRows = 5000)
    {
        return session->executeStreamed(sql, {}, batchRows, [this](const QueryResult &batch) {
            columns.append(batch.columns);
            QStringList texts;
            for (qsizetype row = 0; row < batch.rowCount(); ++row)
                texts.append(batch.displayText(row, 0));
            batches.append(texts);
        });
    }

    std::unique_ptr<PostgresSession> session;
    QList<QStringList> batches;
    QList<QList<ResultColumn>> columns;
};

TEST_F(SessionStream, RowsArriveInBatchesInTheirOrder)
{
    const QueryResult summary = stream("SELECT g AS n, 'x' || g AS label FROM generate_series(1, 12345) g");
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0].size(), 5000);
    EXPECT_EQ(batches[1].size(), 5000);
    EXPECT_EQ(batches[2].size(), 2345);
    EXPECT_EQ(batches[0].first(), "1");
    EXPECT_EQ(batches[1].first(), "5001");
    EXPECT_EQ(batches[2].last(), "12345");
    const QList<ResultColumn> expected = {{"n", 23, "int4", PGTypeKind::integer}, {"label", 25, "text", PGTypeKind::text}};
    for (const auto &batchColumns : columns)
        EXPECT_EQ(batchColumns, expected);

    EXPECT_EQ(summary.rowCount(), 0);
    EXPECT_EQ(summary.columns, expected);
    EXPECT_EQ(summary.command, "SELECT");
    EXPECT_EQ(summary.affectedRows, 12345);
    EXPECT_GT(summary.duration, 0.0);

    // No rows: no batch.
    batches.clear();
    const QueryResult none = stream("SELECT g AS n, 'x' || g AS label FROM generate_series(1, 3) g WHERE false");
    EXPECT_TRUE(batches.isEmpty());
    EXPECT_EQ(none.affectedRows, 0);
    EXPECT_EQ(none.columns, expected) << "a result without rows keeps its columns";
}

TEST_F(SessionStream, AServerErrorAfterSomeBatchesIsThrownAndTheSessionGoesOn)
{
    const auto error = thrownBy<PGServerError>([&] {
        stream("SELECT CASE WHEN g = 7000 THEN 1 / (g - 7000) ELSE g END FROM generate_series(1, 10000) g", 1000);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "22012");
    EXPECT_GE(batches.size(), 1) << "rows before the error were handed over";
    EXPECT_EQ(batches.value(0).value(0), "1");
    EXPECT_EQ(firstCell(*session, "SELECT 2"), "2");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
}

TEST_F(SessionStream, ASinkThatThrowsStopsTheStatementOnTheServer)
{
    // Without the cancel the server would pause at row 8000 and then finish
    // the statement: inside a transaction it would succeed and leave the
    // transaction open, which the check below catches after the pause.
    const QString endless =
        "SELECT g, pg_sleep(CASE WHEN g = 8000 THEN 3 ELSE 0 END) FROM generate_series(1, 10000) g";
    const auto stopHere = [](const QueryResult &) { throw std::runtime_error("disk full"); };
    try {
        session->executeStreamed(endless, {}, 5000, stopHere);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "disk full") << "the sink's own error comes back";
    }
    EXPECT_EQ(firstCell(*session, "SELECT 3"), "3");

    // Inside a transaction the stopped statement fails it, as any cancel does.
    session->execute("BEGIN");
    EXPECT_THROW(session->executeStreamed(endless, {}, 5000, stopHere), std::runtime_error);
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
    session->execute("ROLLBACK");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
}

TEST(SessionStreamOffline, WithoutAConnectionNothingRuns)
{
    PostgresSession session(ConnectionConfig{});
    bool called = false;
    const auto error = thrownBy<SessionError>(
        [&] { session.executeStreamed("SELECT 1", {}, 10, [&](const QueryResult &) { called = true; }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, SessionError::notConnected());
    EXPECT_FALSE(called);
}

} // namespace
