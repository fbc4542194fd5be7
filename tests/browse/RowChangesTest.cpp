// The data browser's row changes over a fake session: cell updates with
// their affected-row check inside a transaction or savepoint, keys taken
// from the server's text of the row as read, inserts and duplicates.

#include "model/DataBrowseModel.h"
#include "BrowseFixture.h"
#include "common/ErrorText.h"

using namespace varn;
using namespace varn::testing;

namespace {

using RowChangesTest = BrowseFixture;

// The UPDATE the model is expected to send when column 3 (note) of the items table is edited: the
// new text is $1, and the key columns id and flag follow as $2 and $3, each cast to its column's
// type.
const QString updateNote = "UPDATE \"public\".\"items\" SET \"note\" = $1::text WHERE \"id\" = $2::integer AND "
                           "\"flag\" = $3::boolean";

// Each case edits one cell of a freshly loaded model and checks the statements sent after loading,
// the UPDATE's parameters and the model's error. A case that expects no statements is a refusal:
// an out-of-range row or column, a negative row, a view, or a generated column. Only the generated
// column also leaves an error.
TEST_F(RowChangesTest, CellUpdates)
{
    const struct
    {
        const char *what;
        quint32 oid;
        qsizetype row;
        qsizetype column;
        // std::nullopt asks for SQL NULL, written into the statement itself; an empty string is
        // still sent as the parameter "".
        std::optional<QString> text;
        // "page" is the reload of the page that follows a committed change.
        QStringList statements;
        SQLParameters parameters; // of the UPDATE
        std::optional<QString> error;
    } cases[] = {
        {"a text", itemsOID, 0, 3, "hello", {"BEGIN", updateNote, "COMMIT", "page"}, {"hello", "1", "t"}, {}},
        {"an empty text is not NULL", itemsOID, 1, 3, "", {"BEGIN", updateNote, "COMMIT", "page"}, {"", "2", "f"}, {}},
        {"NULL takes no parameter",
         itemsOID,
         0,
         3,
         std::nullopt,
         {"BEGIN",
          "UPDATE \"public\".\"items\" SET \"note\" = NULL WHERE \"id\" = $1::integer AND \"flag\" = $2::boolean",
          "COMMIT", "page"},
         {"1", "t"},
         {}},
        {"generated column", itemsOID, 0, 2, "9", {}, {}, "Column total is generated and cannot be edited."},
        {"row past the page", itemsOID, 2, 3, "x", {}, {}, {}},
        {"column past the row", itemsOID, 0, 5, "x", {}, {}, {}},
        {"negative row", itemsOID, -1, 3, "x", {}, {}, {}},
        {"read-only view", itemsViewOID, 0, 3, "x", {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto data = loadedModel(c.oid);
        // Counting from here leaves out the statements loadedModel sent to load the page.
        const qsizetype start = session->statements().size();
        QCoro::waitFor(data->updateCell(c.row, c.column, c.text));
        EXPECT_EQ(statementsSince(start), c.statements);
        // The same start slices calls() here, which relies on calls and statements lining up index
        // for index.
        for (const FakeSession::Call &call : session->calls().mid(start)) {
            if (call.sql.startsWith("UPDATE")) {
                EXPECT_EQ(call.parameters, c.parameters);
                EXPECT_EQ(call.rowLimit, DatabaseSession::noRowLimit);
            }
        }
        EXPECT_EQ(data->error(), c.error);
    }
}

// updateAffected makes the fake server report that many changed rows. Both 0 and 2 differ from the
// expected 1, so the change is rolled back and the rows on show stay as they were.
TEST_F(RowChangesTest, AnUpdateThatTouchesAnotherRowCountIsUndone)
{
    for (const qint64 affected : {0, 2}) {
        SCOPED_TRACE(affected);
        updateAffected = affected;
        auto data = loadedModel();
        const QList<ResultRow> rowsBefore = data->rows();
        const qsizetype start = session->statements().size();
        QCoro::waitFor(data->updateCell(0, 3, "hello"));
        // A row that is gone is taken off the page by reading it again.
        QStringList sent = {"BEGIN", updateNote, "ROLLBACK"};
        // Only a vanished row (0 affected) leads to a page reload; with 2 affected nothing is read
        // again.
        if (affected == 0)
            sent.append("page");
        EXPECT_EQ(statementsSince(start), sent);
        ASSERT_TRUE(data->error());
        // Varn's own words, with no code the server did not send.
        EXPECT_EQ(*data->error(),
                  affected == 0 ? QString("The row is gone: it was changed or deleted since it was read. Nothing was "
                                          "changed; reload the page to see the rows as they are now.")
                                : QString("The change would have touched 2 rows instead of 1, so nothing was changed: "
                                          "the table's key may not be unique. Reload the page.\nStatement: %1")
                                      .arg(updateNote));
        EXPECT_EQ(data->rows(), rowsBefore);
        // The rollback ends the transaction the model opened itself, so the session is idle again.
        EXPECT_EQ(session->transactionState(), TransactionState::idle);
    }
}

// With the user's transaction open, the model wraps the update in the savepoint varn_batch instead
// of BEGIN and COMMIT.
TEST_F(RowChangesTest, InsideTheUsersTransactionAnUpdateUsesASavepoint)
{
    auto data = loadedModel();
    session->execute("BEGIN");
    qsizetype start = session->statements().size();
    QCoro::waitFor(data->updateCell(0, 3, "hello"));
    EXPECT_EQ(statementsSince(start), (QStringList{"SAVEPOINT varn_batch", updateNote,
                                                   "RELEASE SAVEPOINT varn_batch", "page"}));
    EXPECT_FALSE(data->error());

    // The second edit reports no changed row, so the work is undone to the savepoint, which is
    // still released before the page is read again.
    updateAffected = 0;
    start = session->statements().size();
    QCoro::waitFor(data->updateCell(0, 3, "again"));
    EXPECT_EQ(statementsSince(start),
              (QStringList{"SAVEPOINT varn_batch", updateNote, "ROLLBACK TO SAVEPOINT varn_batch",
                           "RELEASE SAVEPOINT varn_batch", "page"}))
        << "the user's transaction is neither committed nor rolled back";
    EXPECT_TRUE(data->error());
}

TEST_F(RowChangesTest, InAFailedTransactionAnUpdateIsRefused)
{
    auto data = loadedModel();
    session->execute("BEGIN");
    // Every statement now fails, so the next one puts the open transaction into the failed state.
    session->setResponder([](const QString &, const SQLParameters &) -> QueryResult {
        throw PGServerError("ERROR", "42601", "syntax error");
    });
    EXPECT_THROW(session->execute("SELEC"), PGServerError);
    ASSERT_EQ(session->transactionState(), TransactionState::failed);
    const qsizetype start = session->statements().size();
    QCoro::waitFor(data->updateCell(0, 3, "hello"));
    // The model checks the transaction state first and refuses without sending anything. Its error
    // carries the server's SQLSTATE for a failed transaction in brackets.
    EXPECT_EQ(statementsSince(start), QStringList()) << "nothing is sent";
    ASSERT_TRUE(data->error());
    EXPECT_TRUE(data->error()->contains("[25P02]")) << data->error()->toStdString();
}

TEST_F(RowChangesTest, AKeyTakenEarlierStillAddressesItsRowAfterAReload)
{
    auto data = loadedModel();
    // The key of row 1 is held by column name with the text the server sent, "f", while the cell
    // displays "false". Row 2 lies past the two-row page, so its key is empty.
    const MutationSQL::KeyValues key = data->keyValues(1);
    EXPECT_EQ(key, (MutationSQL::KeyValues{{"id", PGValue::string("2")}, {"flag", PGValue::string("f")}}))
        << "the server's own text, not the display text";
    EXPECT_EQ(data->rows()[1].values[1].displayText(), "false");
    EXPECT_TRUE(data->keyValues(2).isEmpty());

    // Another page now stands at position 1.
    page = {{"5", "t", "0", "x", "1"}, {"6", "t", "0", "y", "2"}};
    QCoro::waitFor(data->load());
    const qsizetype start = session->calls().size();
    // Editing by key instead of by position still addresses id 2 with flag f, as the parameters
    // show.
    QCoro::waitFor(data->updateCell(key, 3, "edited"));
    ASSERT_EQ(statementsSince(start), (QStringList{"BEGIN", updateNote, "COMMIT", "page"}));
    // start + 1 skips the BEGIN and reaches the UPDATE's call.
    EXPECT_EQ(session->calls()[start + 1].parameters, (SQLParameters{"edited", "2", "f"}));
}

// insertRow takes column name, type and value triples. An empty list gives DEFAULT VALUES; a NULL
// value is written inline; any other value becomes a typed parameter numbered from $1.
TEST_F(RowChangesTest, Inserts)
{
    auto data = loadedModel();
    qsizetype start = session->statements().size();
    QCoro::waitFor(data->insertRow({}));
    EXPECT_EQ(statementsSince(start), (QStringList{"INSERT INTO \"public\".\"items\" DEFAULT VALUES", "page"}));

    start = session->calls().size();
    QCoro::waitFor(data->insertRow({{"note", "text", PGValue::null()}, {"flag", "boolean", PGValue::string("t")}}));
    ASSERT_EQ(statementsSince(start),
              (QStringList{"INSERT INTO \"public\".\"items\" (\"note\", \"flag\") VALUES (NULL, $1::boolean)",
                           "page"}));
    EXPECT_EQ(session->calls()[start].parameters, SQLParameters{"t"});

    // A failure reaches the caller and leaves the model's error alone.
    data->setError("earlier");
    insertError = PGServerError("ERROR", "23505", "duplicate key value violates unique constraint \"items_pkey\"");
    start = session->statements().size();
    const std::exception_ptr failure = failureOf(data->insertRow({}));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(errorText(failure).contains("[23505]"));
    EXPECT_EQ(data->error(), "earlier");
    // After a failed insert, only the INSERT was sent; the page is not read again.
    EXPECT_EQ(statementsSince(start).size(), 1) << "no reload";
}

// The copy of row 1 sends flag as "false", the cell's display text, not the server's "f" that key
// values use.
TEST_F(RowChangesTest, DuplicatesLeaveServerFilledColumnsOut)
{
    auto data = loadedModel();
    qsizetype start = session->calls().size();
    QCoro::waitFor(data->duplicateRow(1));
    ASSERT_EQ(statementsSince(start),
              (QStringList{"INSERT INTO \"public\".\"items\" (\"flag\", \"note\") VALUES ($1::boolean, NULL)", "page"}))
        << "the serial key, the generated and the identity column are left out; a NULL is copied as NULL";
    EXPECT_EQ(session->calls()[start].parameters, SQLParameters{"false"});

    start = session->statements().size();
    QCoro::waitFor(data->duplicateRow(2));
    // Row 2 lies past the two-row page, so nothing is sent.
    EXPECT_EQ(statementsSince(start), QStringList()) << "past the page";

    // Unlike insertRow, a failed duplicate is reported through the model's error, with the
    // SQLSTATE in brackets.
    insertError = PGServerError("ERROR", "23505", "duplicate key value violates unique constraint \"items_pkey\"");
    QCoro::waitFor(data->duplicateRow(0));
    ASSERT_TRUE(data->error());
    EXPECT_TRUE(data->error()->contains("[23505]"));
}

} // namespace
