// Deleting rows of the data browser over a fake session: the statements in
// order inside one transaction, each way it can fail and what is undone,
// the savepoint inside the user's own transaction, the refusal in a failed
// one, and keys taken before a reload.

#include "model/DataBrowseModel.h"
#include "BrowseFixture.h"

using namespace varn;
using namespace varn::testing;

namespace {

// Fixture whose session answer throws on a chosen statement prefix and gives each DELETE a chosen
// affected-row count, so every test can steer one deleteRows run and read back what was sent.
class DeleteRowsTest : public BrowseFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the page is rebuilt below, so the tests load these eight
        // rows.
        BrowseFixture::SetUp();
        // Eight rows: ids 11 to 18, flag alternating.
        page.clear();
        // Even i gives "t", so odd ids carry "t" and even ids "f". For example, positions 3, 5 and
        // 7 hold ids 14, 16 and 18, all "f".
        for (int i = 0; i < 8; ++i)
            page.append({QString::number(11 + i), i % 2 ? "f" : "t", "0", "n", QString::number(i)});
        // A statement starting with failOn throws a serialization failure. A DELETE answers with
        // its affected-row count. Anything else returns nullopt.
        respondFirst = [this](const QString &sql, const SQLParameters &) -> std::optional<QueryResult> {
            // An empty failOn turns failing off. The match is by prefix, so "DELETE" fails the
            // first DELETE sent.
            if (!failOn.isEmpty() && sql.startsWith(failOn))
                throw PGServerError("ERROR", "40001", "could not serialize access");
            if (sql.startsWith("DELETE")) {
                // Counts are taken in the order DELETEs arrive and fall back to 1 past the list's
                // end. With {1, 0, 1} the first DELETE affects 1 row and the second affects 0.
                const qint64 affected = deleteAffected.value(deletesSeen++, 1);
                return textResult({}, {}, "DELETE", affected);
            }
            return std::nullopt;
        };
    }

    // "DELETE id=13" for a DELETE statement of the items table, from its parameters.
    QStringList sentSince(qsizetype start) const
    {
        QStringList sent;
        // Only calls made after start are listed, so the load before it is left out.
        for (const FakeSession::Call &call : session->calls().mid(start)) {
            // Only the exact statement text is condensed to "DELETE id/flag", with "?" for a
            // missing parameter. Any SELECT of a quoted name is shown as "page", and every other
            // statement as its text.
            if (call.sql == deleteItem)
                sent.append("DELETE " + call.parameters.value(0).value_or("?") + "/"
                            + call.parameters.value(1).value_or("?"));
            else
                sent.append(call.sql.startsWith("SELECT \"") ? QString("page") : call.sql);
        }
        return sent;
    }

    // The text the model is expected to send for the items table, keyed by both id and flag.
    const QString deleteItem = "DELETE FROM \"public\".\"items\" WHERE \"id\" = $1::integer AND \"flag\" = $2::boolean";
    // Statement prefix that throws; empty means none.
    QString failOn;
    // Affected-row counts, one per DELETE in sending order.
    QList<qint64> deleteAffected;
    // Index into deleteAffected. Tests reset it whenever they reuse the counts.
    int deletesSeen = 0;
};

// Positions {3, 7, 5} are sent highest first: 7 is 18, 5 is 16 and 3 is 14.
TEST_F(DeleteRowsTest, DeletesRunFromTheLastPositionInOneTransactionThenThePageReloads)
{
    auto data = loadedModel();
    const qsizetype start = session->calls().size();
    QCoro::waitFor(data->deleteRows({3, 7, 5}));
    EXPECT_EQ(sentSince(start),
              (QStringList{"BEGIN", "DELETE 18/f", "DELETE 16/f", "DELETE 14/f", "COMMIT", "page"}));
    EXPECT_EQ(data->error(), std::nullopt);
    // Every call of the run, the reload included, carries no row limit.
    for (const FakeSession::Call &call : session->calls().mid(start))
        EXPECT_EQ(call.rowLimit, DatabaseSession::noRowLimit);
}

TEST_F(DeleteRowsTest, EdgesOfTheList)
{
    // Each case loads a fresh model and expects the exact statements that follow.
    const struct
    {
        const char *what;
        quint32 oid;
        QList<qsizetype> positions;
        QStringList sent;
    } cases[] = {
        {"no rows still commits and reloads", itemsOID, {}, {"BEGIN", "COMMIT", "page"}},
        {"positions past the page are left out", itemsOID, {8, 0, 20}, {"BEGIN", "DELETE 11/t", "COMMIT", "page"}},
        {"a repeated position deletes twice", itemsOID, {1, 1}, {"BEGIN", "DELETE 12/f", "DELETE 12/f", "COMMIT", "page"}},
        {"a read-only view sends nothing", itemsViewOID, {0}, {}},
    };
    // The page has eight rows, so positions 8 and 20 fall outside it and only position 0, id 11,
    // is deleted.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto data = loadedModel(c.oid);
        // A prior error shows whether the run reaches the reload that clears it.
        data->setError("earlier");
        const qsizetype start = session->calls().size();
        QCoro::waitFor(data->deleteRows(c.positions));
        EXPECT_EQ(sentSince(start), c.sent);
        // A reload clears the error; nothing sent leaves it.
        EXPECT_EQ(data->error(), c.sent.isEmpty() ? std::optional<QString>("earlier") : std::nullopt);
    }
}

// In every case the model's rows stay as loaded, because no reload follows the ROLLBACK.
TEST_F(DeleteRowsTest, AFailureUndoesEveryDeleteAndSkipsTheReload)
{
    const struct
    {
        const char *what;
        QString failOn;
        QList<qint64> affected;
        QStringList sent;
        QString error;
    } cases[] = {
        {"BEGIN fails", "BEGIN", {}, {"BEGIN"}, "ERROR: could not serialize access [40001]"},
        {"the second DELETE affects no row",
         "",
         {1, 0, 1},
         {"BEGIN", "DELETE 18/f", "DELETE 16/f", "ROLLBACK"},
         "The row is gone: it was changed or deleted since it was read. Nothing was changed; reload the page to "
         "see the rows as they are now."},
        {"the first DELETE affects two rows",
         "",
         {2},
         {"BEGIN", "DELETE 18/f", "ROLLBACK"},
         "The change would have touched 2 rows instead of 1, so nothing was changed: the table's key may not be "
         "unique. Reload the page.\nStatement: DELETE FROM \"public\".\"items\" WHERE \"id\" = $1::integer AND "
         "\"flag\" = $2::boolean"},
        {"a DELETE fails on the server",
         "DELETE",
         {},
         {"BEGIN", "DELETE 18/f", "ROLLBACK"},
         "ERROR: could not serialize access [40001]"},
        {"COMMIT fails",
         "COMMIT",
         {},
         {"BEGIN", "DELETE 18/f", "DELETE 16/f", "DELETE 14/f", "COMMIT", "ROLLBACK"},
         "ERROR: could not serialize access [40001]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before loading so the previous case's failure and counts cannot touch the load.
        failOn.clear();
        deleteAffected.clear();
        deletesSeen = 0;
        auto data = loadedModel();
        const QList<ResultRow> rowsBefore = data->rows();
        // Set only after the load, so only the deletion run meets them.
        failOn = c.failOn;
        deleteAffected = c.affected;
        const qsizetype start = session->calls().size();
        QCoro::waitFor(data->deleteRows({3, 7, 5}));
        EXPECT_EQ(sentSince(start), c.sent);
        EXPECT_EQ(data->error(), c.error);
        EXPECT_EQ(data->rows(), rowsBefore);
        // Both the session and the workspace's copy end idle, including after a failed COMMIT,
        // which is followed by ROLLBACK.
        EXPECT_EQ(session->transactionState(), TransactionState::idle);
        EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    }
}

// With the connection lost, nothing is sent, not even BEGIN, and the model reports it.
TEST_F(DeleteRowsTest, NotConnected)
{
    auto data = loadedModel();
    session->loseConnection();
    const qsizetype start = session->calls().size();
    QCoro::waitFor(data->deleteRows({0}));
    EXPECT_EQ(sentSince(start), QStringList());
    EXPECT_EQ(data->error(), "Not connected.");
    EXPECT_FALSE(workspace->status().isConnected()) << "the workspace copied the session's state";
}

TEST_F(DeleteRowsTest, ARowWithoutItsKeySendsNothing)
{
    // Position 2 is id 13. A null key there stops the whole run, although position 1 has its key.
    page[2][0] = "<null>";
    auto data = loadedModel();
    const qsizetype start = session->calls().size();
    QCoro::waitFor(data->deleteRows({1, 2}));
    EXPECT_EQ(sentSince(start), QStringList()) << "every statement is built before the first is sent";
    ASSERT_TRUE(data->error());
    EXPECT_TRUE(data->error()->contains("missingKeyValue")) << data->error()->toStdString();
}

// In an open transaction the run is fenced by a savepoint instead of BEGIN and COMMIT, and
// releasing it leaves the user's transaction open.
TEST_F(DeleteRowsTest, InsideTheUsersTransactionADeleteUsesASavepoint)
{
    auto data = loadedModel();
    session->execute("BEGIN");
    qsizetype start = session->calls().size();
    QCoro::waitFor(data->deleteRows({0, 1}));
    EXPECT_EQ(sentSince(start), (QStringList{"SAVEPOINT varn_batch", "DELETE 12/f", "DELETE 11/t",
                                             "RELEASE SAVEPOINT varn_batch", "page"}));
    EXPECT_EQ(data->error(), std::nullopt);
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction) << "the user's transaction stays open";

    // The second DELETE now affects no row, so only the savepoint's work is rolled back and there
    // is no reload.
    deleteAffected = {1, 0};
    deletesSeen = 0;
    start = session->calls().size();
    QCoro::waitFor(data->deleteRows({0, 1}));
    EXPECT_EQ(sentSince(start), (QStringList{"SAVEPOINT varn_batch", "DELETE 12/f", "DELETE 11/t",
                                             "ROLLBACK TO SAVEPOINT varn_batch", "RELEASE SAVEPOINT varn_batch"}));
    EXPECT_TRUE(data->error());
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
}

TEST_F(DeleteRowsTest, InAFailedTransactionADeleteIsRefused)
{
    auto data = loadedModel();
    session->execute("BEGIN");
    // The prefix makes the next statement throw, putting the session's transaction into the failed
    // state.
    failOn = "SELEC ";
    EXPECT_THROW(session->execute("SELEC 1"), PGServerError);
    ASSERT_EQ(session->transactionState(), TransactionState::failed);
    const qsizetype start = session->calls().size();
    // The model refuses up front, and its error carries the in-failed-transaction code.
    QCoro::waitFor(data->deleteRows({0}));
    EXPECT_EQ(sentSince(start), QStringList()) << "nothing is sent";
    ASSERT_TRUE(data->error());
    EXPECT_TRUE(data->error()->contains("[25P02]")) << data->error()->toStdString();
    EXPECT_EQ(workspace->transactionState(), TransactionState::failed);
}

TEST_F(DeleteRowsTest, KeysTakenBeforeAReloadDeleteTheRowsTheyWereTakenFrom)
{
    auto data = loadedModel();
    // Keys come out highest position first: keys[0] is position 4, id 15 "t", and position 1 gives
    // id 12 "f".
    const QList<MutationSQL::KeyValues> keys = data->deletionKeys({1, 4, 9});
    ASSERT_EQ(keys.size(), 2) << "position 9 lies past the page";
    EXPECT_EQ(keys[0], (MutationSQL::KeyValues{{"id", PGValue::string("15")}, {"flag", PGValue::string("t")}}));

    // Other rows now stand at positions 1 and 4.
    page = {{"1", "t", "0", "x", "0"}, {"2", "t", "0", "y", "1"}, {"3", "t", "0", "y", "2"},
            {"4", "t", "0", "y", "3"}, {"5", "t", "0", "y", "4"}};
    // After the reload, positions 1 and 4 hold other rows.
    QCoro::waitFor(data->load());
    const qsizetype start = session->calls().size();
    QCoro::waitFor(data->deleteRowsWithKeys(keys));
    // The DELETEs use the keys as taken, even though ids 15 and 12 are no longer on the reloaded
    // page.
    EXPECT_EQ(sentSince(start), (QStringList{"BEGIN", "DELETE 15/t", "DELETE 12/f", "COMMIT", "page"}));
}

} // namespace
