// The import run over a fake session: the statements it sends, its progress
// texts and reports, Stop, the failures of each step, the values of a row,
// and the savepoint and refusal roads inside a user's transaction.

#include "ImportFixture.h"

using namespace varn;
using namespace varn::testing;
using namespace varn::importtest;

namespace {

using ImportJobTest = ImportFixture;

TEST_F(ImportJobTest, ImportsEveryRowInOneTransactionWithProgress)
{
    // The offset starts away from zero so that the check below can show the reload after a commit
    // returns the browser to its first page.
    browse->setOffset(500);
    EXPECT_EQ(import(rows(250)), "Imported 250 rows.");
    const QStringList statements = sent();
    // The 252 statements are BEGIN, then one INSERT for each of the 250 rows, then COMMIT.
    ASSERT_EQ(statements.size(), 252);
    EXPECT_EQ(statements.first(), "BEGIN");
    EXPECT_EQ(statements[1], "INSERT 1");
    EXPECT_EQ(statements[250], "INSERT 250");
    EXPECT_EQ(statements.last(), "COMMIT");
    // The call just after BEGIN is the first INSERT, and it carries the values of row 1 as its
    // parameters.
    EXPECT_EQ(session->calls()[sentBefore + 1].parameters, (SQLParameters{"1", "note 1"}));
    // A progress text comes every 100 rows, so 250 rows give texts at 100 and 200 only; the final
    // count appears in the report instead.
    EXPECT_EQ(progress, QStringList({"100/250 rows…", "200/250 rows…"}));
    EXPECT_TRUE(reloaded());
    EXPECT_EQ(browse->offset(), 0);
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);

    // 99 rows never reach a progress text of their own.
    EXPECT_EQ(import(rows(99)), "Imported 99 rows.");
    EXPECT_EQ(progress, QStringList());

    // No data rows: BEGIN and COMMIT only, and the browser reloads.
    EXPECT_EQ(import({}), "Imported 0 rows.");
    EXPECT_EQ(sent(), QStringList({"BEGIN", "COMMIT"}));
    EXPECT_TRUE(reloaded());
}

TEST_F(ImportJobTest, AFailingRowRollsBackAndIsNamed)
{
    // The fake session fails only the INSERT whose first parameter is "3", so rows 1 and 2 succeed
    // and rows 4 and 5 are never sent.
    failWhen = [](const QString &sql, const SQLParameters &parameters) {
        return sql == insertSQL && parameters.value(0) == "3";
    };
    EXPECT_EQ(import(rows(5)), "Import failed at row 3; transaction rolled back.\n"
                               "ERROR: invalid input syntax for type integer: \"x\" [22P02]");
    EXPECT_EQ(sent(), QStringList({"BEGIN", "INSERT 1", "INSERT 2", "INSERT 3", "ROLLBACK"}));
    // After a rollback the browser is not reloaded.
    EXPECT_FALSE(reloaded());
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
}

TEST_F(ImportJobTest, StopEndsTheRunBeforeTheNextRow)
{
    // Stop is set while row 41 runs, so that row is still sent, as statements[41] after BEGIN. The
    // check before row 42 then ends the run, which gives 43 statements: BEGIN, 41 INSERTs and
    // ROLLBACK.
    stopDuringRow = 41;
    EXPECT_EQ(import(rows(100)), "Import failed at row 42; transaction rolled back.\n"
                                 "NOTICE: Import cancelled at row 42 [57014]");
    const QStringList statements = sent();
    EXPECT_EQ(statements.size(), 43);
    EXPECT_EQ(statements[41], "INSERT 41");
    EXPECT_EQ(statements.last(), "ROLLBACK");
    EXPECT_FALSE(reloaded());
}

TEST_F(ImportJobTest, StopDuringTheLastRowDoesNotCommit)
{
    // The stop is checked once more after the last row and before COMMIT. A stop during row 3 of 3
    // therefore names row 4 and sends ROLLBACK instead of COMMIT.
    stopDuringRow = 3;
    EXPECT_EQ(import(rows(3)), "Import failed at row 4; transaction rolled back.\n"
                               "NOTICE: Import cancelled at row 4 [57014]");
    EXPECT_EQ(sent(), QStringList({"BEGIN", "INSERT 1", "INSERT 2", "INSERT 3", "ROLLBACK"}));
}

TEST_F(ImportJobTest, BeginAndCommitFailures)
{
    // When BEGIN fails, no ROLLBACK follows, and the report's wording changes to "Could not begin
    // transaction".
    failWhen = [](const QString &sql, const SQLParameters &) { return sql == "BEGIN"; };
    EXPECT_EQ(import(rows(2)), "Could not begin transaction: ERROR: invalid input syntax for type integer: \"x\" [22P02]");
    EXPECT_EQ(sent(), QStringList({"BEGIN"}));
    EXPECT_FALSE(reloaded());

    failWhen = [](const QString &sql, const SQLParameters &) { return sql == "COMMIT"; };
    // A failed COMMIT is reported at row 3, one past the last data row, and a ROLLBACK is sent
    // after it.
    EXPECT_EQ(import(rows(2)), "Import failed at row 3; transaction rolled back.\n"
                               "ERROR: invalid input syntax for type integer: \"x\" [22P02]");
    EXPECT_EQ(sent(), QStringList({"BEGIN", "INSERT 1", "INSERT 2", "COMMIT", "ROLLBACK"}));
    EXPECT_FALSE(reloaded());

    failWhen = nullptr;
    // With the session disconnected, the begin step reports the session's own "Not connected."
    // text.
    session->loseConnection();
    EXPECT_EQ(import(rows(2)), "Could not begin transaction: Not connected.");
}

TEST_F(ImportJobTest, InsideTheUsersTransactionASavepointKeepsItOpen)
{
    // Here the user's BEGIN goes through the workspace, so its state is inTransaction. The import
    // then wraps its rows in a savepoint instead of BEGIN and COMMIT.
    QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
    ASSERT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(import(rows(2)), "Imported 2 rows inside the open transaction: they are not committed until it is, "
                               "and a rollback removes them.");
    EXPECT_EQ(sent(), QStringList({"SAVEPOINT varn_batch", "INSERT 1", "INSERT 2", "RELEASE SAVEPOINT varn_batch"}));
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);

    // When row 2 fails, the savepoint is rolled back and then released, which leaves the user's
    // transaction open. The report still uses the same "transaction rolled back" wording.
    failWhen = [](const QString &sql, const SQLParameters &parameters) {
        return sql == insertSQL && parameters.value(0) == "2";
    };
    EXPECT_TRUE(import(rows(2)).startsWith("Import failed at row 2; transaction rolled back.\n"));
    EXPECT_EQ(sent(), QStringList({"SAVEPOINT varn_batch", "INSERT 1", "INSERT 2", "ROLLBACK TO SAVEPOINT varn_batch",
                                   "RELEASE SAVEPOINT varn_batch"}));
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
}

TEST_F(ImportJobTest, AFailedTransactionIsRefused)
{
    QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
    // A statement that fails inside the user's transaction puts it into the failed state, and
    // refreshTransactionState picks that up.
    failWhen = [](const QString &sql, const SQLParameters &) { return sql == "SELECT broken"; };
    EXPECT_ANY_THROW(workspace->session()->execute("SELECT broken").result());
    QCoro::waitFor(workspace->refreshTransactionState());
    ASSERT_EQ(workspace->transactionState(), TransactionState::failed);

    // The import refuses a failed transaction before it sends anything, with SQLSTATE 25P02, and
    // the state stays failed.
    EXPECT_EQ(import(rows(2)), "Could not begin transaction: ERROR: The current transaction has failed; nothing was "
                               "sent.\nHint: Roll the transaction back first. [25P02]");
    EXPECT_EQ(sent(), QStringList());
    EXPECT_EQ(workspace->transactionState(), TransactionState::failed);
}

TEST(ImportRowValues, EachFieldBecomesTextOrNull)
{
    // Each column names the field it reads by index, so "note" reads field 2 and field 1 is never
    // used.
    const QList<ImportColumn> columns = {{"id", "integer", 0}, {"note", "text", 2}};
    using Value = std::optional<PGValue>;
    const struct
    {
        const char *name;
        CSVRow row;
        QList<Value> expected;
    } cases[] = {
        {"mapped fields", {"1", "skipped", "hello"}, {PGValue::string("1"), PGValue::string("hello")}},
        {"short row", {"1"}, {PGValue::string("1"), PGValue::null()}},
        {"null token read as NULL", {std::nullopt, "x", "a"}, {PGValue::null(), PGValue::string("a")}},
        {"empty field is empty text", {"", "x", ""}, {PGValue::string(""), PGValue::string("")}},
        {"extra fields ignored", {"1", "x", "y", "z", "w"}, {PGValue::string("1"), PGValue::string("y")}},
        {"empty row", {}, {PGValue::null(), PGValue::null()}},
    };
    // Every row yields exactly one value per column. A missing field or a null token becomes NULL,
    // an empty field stays empty text, and fields past the highest index are ignored.
    for (const auto &c : cases) {
        const QList<MutationSQL::InsertValue> values = importRowValues(c.row, columns);
        ASSERT_EQ(values.size(), 2) << c.name;
        EXPECT_EQ(values[0].column, "id");
        EXPECT_EQ(values[0].type, "integer");
        EXPECT_EQ(values[1].column, "note");
        EXPECT_EQ(QList<Value>({values[0].value, values[1].value}), c.expected) << c.name;
    }
    // Unmapped table columns are not named at all, so they get their defaults.
    const MutationStatement insert
        = MutationSQL::insert(QStringLiteral("public"), QStringLiteral("t"), importRowValues({"1", "x", ""}, columns));
    // Each value is sent as a numbered parameter cast to its column's type, and only the mapped
    // columns are listed.
    EXPECT_EQ(insert.sql, "INSERT INTO \"public\".\"t\" (\"id\", \"note\") VALUES ($1::integer, $2::text)");
}

} // namespace
