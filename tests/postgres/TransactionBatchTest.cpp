// The transaction batch against the PostgreSQL test server: the unit it picks
// by the session's transaction state, its rollback on every failure, and the
// pipeline and the COPY that its bodies send their rows through.

#include "SessionTestSupport.h"
#include "postgres/TransactionBatch.h"

#include <stdexcept>

using namespace varn;
using namespace varn::sessiontest;

namespace {

using Stage = TransactionBatchOutcome::Stage;

// Fixture against the PostgreSQL test server. Each test gets its own connected session and a
// temporary batch_t whose id is a primary key and whose code holds at most three characters, so a
// repeated id or a four-letter code gives a server error on demand.
class TransactionBatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        session = connectedSession();
        session->execute(QStringLiteral("CREATE TEMP TABLE batch_t (id int PRIMARY KEY, code varchar(3))"));
    }

    // Ids in batch_t, ascending and comma-joined, e.g. "1,2". string_agg yields NULL on an empty
    // table, and coalesce turns that into "", so an empty table compares equal to "".
    QString ids()
    {
        return firstCell(*session, QStringLiteral("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') "
                                                  "FROM batch_t"));
    }

    // Runs through the session it is given, which inside a body is the one the batch passes in; id
    // and code travel as text parameters and the statement casts the id.
    void insert(DatabaseSession &s, int id, const QString &code = QStringLiteral("ok"))
    {
        s.execute(QStringLiteral("INSERT INTO batch_t VALUES ($1::int, $2)"), {QString::number(id), code});
    }

    static QString sqlState(const std::exception_ptr &error)
    {
        if (!error)
            return QStringLiteral("<none>");
        try {
            std::rethrow_exception(error);
        } catch (const PGServerError &server) {
            return server.sqlState;
        } catch (const std::exception &other) {
            return QString::fromUtf8(other.what());
        }
    }

    std::unique_ptr<PostgresSession> session;
};

TEST_F(TransactionBatch, OutsideATransactionCommitsOrRollsBackTheWholeBody)
{
    // From idle the batch opens its own transaction, as the body observes. Committing returns the
    // session to idle and no savepoint is used.
    const TransactionBatchOutcome committed = runTransactionBatch(*session, [&](DatabaseSession &s) {
        EXPECT_EQ(s.transactionState(), TransactionState::inTransaction);
        insert(s, 1);
        insert(s, 2);
    });
    EXPECT_TRUE(committed.succeeded());
    EXPECT_FALSE(committed.savepoint);
    EXPECT_EQ(session->transactionState(), TransactionState::idle);

    // The second insert of id 1 fails the body, so the insert of 4 never runs and the rollback
    // also removes 3.
    const TransactionBatchOutcome failed = runTransactionBatch(*session, [&](DatabaseSession &s) {
        insert(s, 3);
        insert(s, 1); // duplicate key
        insert(s, 4);
    });
    EXPECT_EQ(failed.stage, Stage::body);
    EXPECT_EQ(sqlState(failed.error), "23505");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);

    // An exception that is not a server error is handled the same way: the stage is body, its
    // message becomes the error, and row 5 is rolled back, leaving only the committed "1,2".
    const TransactionBatchOutcome thrown = runTransactionBatch(*session, [&](DatabaseSession &s) {
        insert(s, 5);
        throw std::runtime_error("stopped");
    });
    EXPECT_EQ(thrown.stage, Stage::body);
    EXPECT_EQ(sqlState(thrown.error), "stopped");
    EXPECT_EQ(ids(), "1,2");
}

TEST_F(TransactionBatch, InsideAUserTransactionUsesASavepointAndLeavesTheTransactionOpen)
{
    session->execute(QStringLiteral("BEGIN"));
    insert(*session, 1);

    // Inside the user's transaction the repeated id 2 fails. Rolling back to the batch's savepoint
    // removes only the first 2, so the user's row 1 survives and the transaction is not left
    // failed.
    const TransactionBatchOutcome failed = runTransactionBatch(*session, [&](DatabaseSession &s) {
        insert(s, 2);
        insert(s, 2);
    });
    EXPECT_TRUE(failed.savepoint);
    EXPECT_EQ(failed.stage, Stage::body);
    EXPECT_EQ(sqlState(failed.error), "23505");
    // Only the batch's own work is undone; the user's row and transaction stay.
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(ids(), "1");

    // A successful batch releases its savepoint but commits nothing; row 3 is visible only within
    // the still-open user transaction.
    const TransactionBatchOutcome released
        = runTransactionBatch(*session, [&](DatabaseSession &s) { insert(s, 3); });
    EXPECT_TRUE(released.succeeded());
    EXPECT_TRUE(released.savepoint);
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(ids(), "1,3");

    // The user's ROLLBACK still takes everything back: nothing was committed.
    session->execute(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(ids(), "");
}

TEST_F(TransactionBatch, AFailedTransactionIsRefusedWithoutSendingAnything)
{
    session->execute(QStringLiteral("BEGIN"));
    // Division by zero puts the user's transaction into the failed state before the batch is
    // tried.
    EXPECT_TRUE(thrownBy<PGServerError>([&] { session->execute(QStringLiteral("SELECT 1/0")); }));
    ASSERT_EQ(session->transactionState(), TransactionState::failed);

    bool bodyRan = false;
    // In a failed transaction the batch stops at begin with 25P02 and never calls the body. The
    // session stays failed, which is why the test sends its own ROLLBACK afterwards.
    const TransactionBatchOutcome outcome
        = runTransactionBatch(*session, [&](DatabaseSession &) { bodyRan = true; });
    EXPECT_FALSE(bodyRan);
    EXPECT_EQ(outcome.stage, Stage::begin);
    EXPECT_EQ(sqlState(outcome.error), "25P02");
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
    session->execute(QStringLiteral("ROLLBACK"));
}

TEST_F(TransactionBatch, CommitFailuresRollBack)
{
    // A deferred unique check fails the COMMIT itself.
    session->execute(QStringLiteral("CREATE TEMP TABLE batch_d (v int UNIQUE DEFERRABLE INITIALLY DEFERRED)"));
    // The INSERT accepts both rows with v = 1 because the unique check is deferred. The violation
    // only surfaces at COMMIT, so the stage is commit and no row remains.
    const TransactionBatchOutcome deferred = runTransactionBatch(*session, [&](DatabaseSession &s) {
        s.execute(QStringLiteral("INSERT INTO batch_d VALUES (1), (1)"));
    });
    EXPECT_EQ(deferred.stage, Stage::commit);
    EXPECT_EQ(sqlState(deferred.error), "23505");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM batch_d")), "0");

    // A body that swallows a server error must not pass for committed: the
    // server would answer COMMIT with a silent ROLLBACK.
    const TransactionBatchOutcome swallowed = runTransactionBatch(*session, [&](DatabaseSession &s) {
        insert(s, 1);
        try {
            insert(s, 1);
        } catch (const PGServerError &) {
        }
    });
    // The caught duplicate still left the server transaction failed, so the commit stage reports
    // 25P02 and even the first row 1 is gone.
    EXPECT_EQ(swallowed.stage, Stage::commit);
    EXPECT_EQ(sqlState(swallowed.error), "25P02");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_EQ(ids(), "");
}

TEST_F(TransactionBatch, ABeginThatFailsRunsNoBody)
{
    // Disconnecting first makes the begin step itself fail with a SessionError rather than a
    // server error.
    session->disconnect();
    bool bodyRan = false;
    const TransactionBatchOutcome outcome
        = runTransactionBatch(*session, [&](DatabaseSession &) { bodyRan = true; });
    EXPECT_FALSE(bodyRan);
    EXPECT_EQ(outcome.stage, Stage::begin);
    EXPECT_TRUE(thrownBy<SessionError>([&] { std::rethrow_exception(outcome.error); }));
}

// Hands out `count` inserts of ids from `first`, the one at `badAt` (1-based)
// with a code too long for varchar(3).
DatabaseSession::NextStatement inserts(int count, int badAt = 0, int first = 1)
{
    // n counts the statements handed out and lives in the mutable lambda, so each call advances
    // it; once n reaches count, nullopt ends the pipeline. Statement n gets id first + n - 1, so
    // inserts(3, 2, 10) yields ids 10, 11, 12 with "long" on 11. Since n starts at 1, the default
    // badAt of 0 never matches.
    return [count, badAt, first, n = 0]() mutable -> std::optional<PipelineStatement> {
        if (n == count)
            return std::nullopt;
        ++n;
        return PipelineStatement{QStringLiteral("INSERT INTO batch_t VALUES ($1::int, $2)"),
                                 {QString::number(first + n - 1), n == badAt ? QStringLiteral("long") : QStringLiteral("ok")}};
    };
}

TEST_F(TransactionBatch, PipelinedStatementsAreAnsweredInOrder)
{
    int answered = 0;
    const TransactionBatchOutcome outcome = runTransactionBatch(*session, [&](DatabaseSession &s) {
        // One callback per statement, in order. The sum check below confirms that every id from 1
        // to 2500 landed: 2500 × 2501 / 2 = 3126250.
        s.executePipeline(inserts(2500), [&](const QueryResult &result) {
            ++answered;
            EXPECT_EQ(result.command, "INSERT");
            EXPECT_EQ(result.affectedRows, 1);
        });
    });
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(answered, 2500);
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) || ':' || sum(id) FROM batch_t")),
              "2500:3126250");

    // Rows of a statement reach its result.
    QStringList returned;
    const TransactionBatchOutcome selected = runTransactionBatch(*session, [&](DatabaseSession &s) {
        s.executePipeline(
            [n = 0]() mutable -> std::optional<PipelineStatement> {
                // The first call sees n as 0 and the second as 1; both go on with n already
                // incremented, sending "1" and then "2". On the third call n is 2 and the source
                // ends.
                if (n++ == 2)
                    return std::nullopt;
                return PipelineStatement{QStringLiteral("SELECT $1::text || 'x' AS v"), {QString::number(n)}};
            },
            [&](const QueryResult &result) {
                ASSERT_EQ(result.rowCount(), 1);
                returned << result.displayText(0, 0);
            });
    });
    EXPECT_TRUE(selected.succeeded()) << sqlState(selected.error).toStdString();
    EXPECT_EQ(returned, QStringList({"1x", "2x"}));
}

TEST_F(TransactionBatch, APipelineStopsAtTheFirstFailureAndTheSessionStaysUsable)
{
    int answered = 0;
    int sent = 0;
    const TransactionBatchOutcome outcome = runTransactionBatch(*session, [&](DatabaseSession &s) {
        // Statement 1507 carries "long", which overflows varchar(3). The wrapper counts how many
        // statements the pipeline actually pulled from the source.
        auto source = inserts(3000, 1507);
        s.executePipeline(
            [&]() {
                auto statement = source();
                sent += statement ? 1 : 0;
                return statement;
            },
            [&](const QueryResult &) { ++answered; });
    });
    EXPECT_EQ(outcome.stage, Stage::body);
    EXPECT_EQ(sqlState(outcome.error), "22001"); // never truncated
    // Only the 1506 statements before the failing one reach the callback; the failing one's error
    // goes to the outcome instead.
    EXPECT_EQ(answered, 1506);
    EXPECT_LT(sent, 3000); // the input stopped once the failure was known
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_EQ(ids(), "");
    // The session still answers an ordinary query after the aborted pipeline.
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT 'still here'")), "still here");
}

TEST_F(TransactionBatch, AFailureOfTheCallersOwnCodeEndsThePipelineCleanly)
{
    int answered = 0;
    const TransactionBatchOutcome outcome = runTransactionBatch(*session, [&](DatabaseSession &s) {
        // The callback throws on its tenth answer. That exception ends the pipeline, becomes the
        // outcome's error, and every inserted row is rolled back.
        s.executePipeline(inserts(50), [&](const QueryResult &) {
            if (++answered == 10)
                throw std::runtime_error("caller failed");
        });
    });
    EXPECT_EQ(sqlState(outcome.error), "caller failed");
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(ids(), "");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);

    // A statement with a NUL is refused before it is sent.
    const TransactionBatchOutcome refused = runTransactionBatch(*session, [&](DatabaseSession &s) {
        s.executePipeline(
            [n = 0]() mutable -> std::optional<PipelineStatement> {
                // The first statement is a valid insert and the second contains a NUL; the 22021
                // error still takes the whole batch back, so the table stays empty.
                if (++n > 2)
                    return std::nullopt;
                return PipelineStatement{n == 1 ? QStringLiteral("INSERT INTO batch_t VALUES (1, 'a')")
                                                : QStringLiteral("SELECT '\0'"),
                                         {}};
            },
            [](const QueryResult &) {});
    });
    EXPECT_EQ(sqlState(refused.error), "22021");
    EXPECT_EQ(ids(), "");
}

// Pieces of COPY data as a source gives them, then none.
DatabaseSession::CopyData pieces(QList<QByteArray> data)
{
    // Holds its own copy of the list and hands out one piece per call by index n, then nullopt.
    // Pieces need not end on row boundaries.
    return [data, n = qsizetype(0)]() mutable -> std::optional<QByteArray> {
        if (n == data.size())
            return std::nullopt;
        return data[n++];
    };
}

TEST_F(TransactionBatch, ACopyTakesEveryPieceOrNothing)
{
    const QString copy = QStringLiteral("COPY batch_t (id, code) FROM STDIN");
    ASSERT_TRUE(session->canCopyIn());
    // Row 2 is split across two pieces, and "\N" is COPY's text-format NULL, which reads back
    // through coalesce as "null".
    const QueryResult copied = session->copyIn(copy, pieces({"1\ta\n2\t", "b\n", "3\t\\N\n"}));
    EXPECT_EQ(copied.command, "COPY");
    EXPECT_EQ(copied.affectedRows, 3);
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT string_agg(id || '=' || coalesce(code, 'null'), ',' "
                                                 "ORDER BY id) FROM batch_t")),
              "1=a,2=b,3=null");

    // A bad row fails the whole statement, inside a transaction too.
    session->execute(QStringLiteral("BEGIN"));
    try {
        // Row 5's code is too long, so the server rejects the whole COPY with 22001 and the
        // surrounding transaction stays failed until the ROLLBACK.
        session->copyIn(copy, pieces({"4\tok\n", "5\ttoo long\n"}));
        ADD_FAILURE() << "a too long value was taken";
    } catch (const PGServerError &error) {
        EXPECT_EQ(error.sqlState, "22001");
    }
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
    session->execute(QStringLiteral("ROLLBACK"));

    // The source's own failure ends the copy; the session goes on.
    int asked = 0;
    try {
        // The source sends one row, then throws on its second call. The exception leaves copyIn
        // unchanged, the row already sent is not kept, and the session is idle again.
        session->copyIn(copy, [&]() -> std::optional<QByteArray> {
            if (++asked == 2)
                throw std::runtime_error("source failed");
            return QByteArray("6\tx\n");
        });
        ADD_FAILURE() << "the source's failure was lost";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "source failed");
    }
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_EQ(ids(), "1,2,3");
}

} // namespace
