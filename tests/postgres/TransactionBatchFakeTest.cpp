// The statements a transaction batch sends on each road, as a fake session
// records them.

#include "FakeSession.h"
#include "QtPrinters.h"
#include "core/QueryResult.h"
#include "postgres/TransactionBatch.h"

#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testing;

namespace {

using Stage = TransactionBatchOutcome::Stage;

// One row of the table-driven test: the statements in before set the fake session's transaction
// state, and that state decides whether the batch sends BEGIN/COMMIT or a savepoint; the remaining
// fields are what the batch must send, report and leave.
struct Road
{
    const char *name;
    QStringList before;       // what the user ran first
    const char *failAt;       // statement text that fails, or nullptr
    QStringList expected;     // what the batch sent
    // Empty when the batch must succeed; otherwise the stage the outcome has to name, checked only
    // in that case.
    std::optional<Stage> failedStage;
    // Transaction state the fake session has to report once the batch has returned.
    TransactionState after;
};

// Lets gtest name a failing parameter by its road name instead of dumping the struct's bytes.
void PrintTo(const Road &road, std::ostream *out)
{
    *out << road.name;
}

class TransactionBatchRoads : public ::testing::TestWithParam<Road>
{
};

TEST_P(TransactionBatchRoads, SendsTheStatementsOfItsRoad)
{
    const Road &road = GetParam();
    FakeSession session;
    session.connect();
    // Each statement is answered with a result whose command is its first word, so "INSERT 1"
    // gives "INSERT". The one statement named by failAt throws a 23505 server error instead, and
    // that can be a setup statement as well as a batch step.
    session.setResponder([&road](const QString &sql, const SQLParameters &) {
        if (road.failAt && sql == QLatin1String(road.failAt))
            throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("23505"), QStringLiteral("dup"));
        return textResult({}, {}, sql.section(QLatin1Char(' '), 0, 0));
    });
    // Setup errors are swallowed on purpose: failed_transaction needs "BAD" to fail so that the
    // session is already in a failed transaction before the batch starts.
    for (const QString &sql : road.before) {
        try {
            session.execute(sql);
        } catch (const PGServerError &) {
        }
    }
    // Only statements counted from here belong to the batch; for user_transaction this cuts off
    // the leading "BEGIN".
    const qsizetype sentBefore = session.statements().size();

    const TransactionBatchOutcome outcome = runTransactionBatch(session, [](DatabaseSession &s) {
        s.execute(QStringLiteral("INSERT 1"));
        s.execute(QStringLiteral("INSERT 2"));
    });

    EXPECT_EQ(session.statements().mid(sentBefore), road.expected);
    // succeeded() must be true exactly when the road gives no failed stage.
    EXPECT_EQ(outcome.succeeded(), !road.failedStage);
    if (road.failedStage) {
        EXPECT_EQ(outcome.stage, *road.failedStage);
    }
    EXPECT_EQ(session.transactionState(), road.after);
}

// Shared prefix of the savepoint roads: the savepoint opened, then both body inserts.
const QStringList savepointOpen = {"SAVEPOINT varn_batch", "INSERT 1", "INSERT 2"};

INSTANTIATE_TEST_SUITE_P(
    Roads, TransactionBatchRoads,
    ::testing::Values(
        Road{"idle", {}, nullptr, {"BEGIN", "INSERT 1", "INSERT 2", "COMMIT"}, std::nullopt, TransactionState::idle},
        Road{"idle_failing_body", {}, "INSERT 1", {"BEGIN", "INSERT 1", "ROLLBACK"}, Stage::body,
             TransactionState::idle},
        Road{"idle_failing_begin", {}, "BEGIN", {"BEGIN"}, Stage::begin, TransactionState::idle},
        Road{"idle_failing_commit", {}, "COMMIT", {"BEGIN", "INSERT 1", "INSERT 2", "COMMIT", "ROLLBACK"},
             Stage::commit, TransactionState::idle},
        Road{"user_transaction", {"BEGIN"}, nullptr, savepointOpen + QStringList{"RELEASE SAVEPOINT varn_batch"},
             std::nullopt, TransactionState::inTransaction},
        Road{"user_transaction_failing_body",
             {"BEGIN"},
             "INSERT 2",
             {"SAVEPOINT varn_batch", "INSERT 1", "INSERT 2", "ROLLBACK TO SAVEPOINT varn_batch",
              "RELEASE SAVEPOINT varn_batch"},
             Stage::body,
             TransactionState::inTransaction},
        Road{"failed_transaction", {"BEGIN", "BAD"}, "BAD", {}, Stage::begin, TransactionState::failed}),
    [](const ::testing::TestParamInfo<Road> &info) { return std::string(info.param.name); });

} // namespace
