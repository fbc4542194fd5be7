// COPY ... TO STDOUT against the test server: every cell as the same
// statement's result holds it (NULL, the text "\N", escaped characters,
// multi-byte text, bytea, arrays), rows in batches (also rows without
// columns), a server error or a stopping sink mid-stream, a server that goes
// away, and the session after each.

#include "SessionTestSupport.h"
#include "postgres/PGCopyText.h"

#include <optional>
#include <stdexcept>
#include <utility>

using namespace varn;
using namespace varn::sessiontest;

namespace {

class SessionCopyOut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        session = connectedSession();
    }

    QueryResult copy(const QString &select, const QStringList &names, qint64 batchRows = 5000)
    {
        return session->copyOut("COPY (" + select + ") TO STDOUT", names, batchRows, [this](const QueryResult &batch) {
            batches.append(batch);
        });
    }

    std::unique_ptr<PostgresSession> session;
    QList<QueryResult> batches;
};

TEST_F(SessionCopyOut, EveryCellReadsAsTheStatementsOwnResultHoldsIt)
{
    // Each value in every place of a row: alone, first, in the middle, last.
    const QStringList values = {
        "NULL",
        "E'\\\\N'",                                         // the text \N, not NULL
        "''",
        "E'a\\tb\\nc\\\\d\\re'",                            // tab, line break, backslash, carriage return
        "chr(8) || chr(12) || chr(11) || 'x' || chr(127)", // \b \f \v and DEL
        "'grüße €😀 ünïcødé'",
        "'\\x00ff5c0a09'::bytea::text",
        "ARRAY['a\"b', 'c\\d', NULL, 'e,f', E'g\\th', '']::text",
        "E'\\\\.'",
        "E'\\\\'",
        "' \t spaced \t '",
        "repeat(E'ab\\\\\\t', 5000)",
        "'\\N'",
        "'N'",
        "E'\\\\x41\\\\101'", // escapes as the text they are
    };
    QStringList rows;
    for (const QString &value : values)
        rows.append("SELECT " + value + " AS a, 'first'::text AS b, " + value + " AS c, " + value + " AS d");
    const QString select = "SELECT a::text, b::text, c::text, d::text FROM (" + rows.join(" UNION ALL ")
                           + ") v(a, b, c, d)";

    const QueryResult expected = session->execute(select);
    ASSERT_EQ(expected.rowCount(), values.size());
    const QueryResult summary = copy(select, {"a", "b", "c", "d"}, 4);
    EXPECT_EQ(summary.command, "COPY");
    EXPECT_EQ(summary.affectedRows, values.size());
    EXPECT_EQ(summary.rowCount(), 0);

    qsizetype row = 0;
    for (const QueryResult &batch : batches) {
        EXPECT_LE(batch.rowCount(), 4);
        const QList<ResultColumn> columns = {{"a", 25, "text", PGTypeKind::text}, {"b", 25, "text", PGTypeKind::text},
                                             {"c", 25, "text", PGTypeKind::text}, {"d", 25, "text", PGTypeKind::text}};
        EXPECT_EQ(batch.columns, columns);
        for (qsizetype r = 0; r < batch.rowCount(); ++r, ++row) {
            SCOPED_TRACE(values.value(row).toStdString());
            ASSERT_LT(row, expected.rowCount());
            for (int column = 0; column < 4; ++column) {
                const std::optional<QByteArrayView> got = batch.storedBytes(r, column);
                const std::optional<QByteArrayView> want = expected.storedBytes(row, column);
                ASSERT_TRUE(got && want);
                EXPECT_EQ(got->isNull(), want->isNull()) << "column " << column;
                EXPECT_EQ(got->toByteArray(), want->toByteArray()) << "column " << column;
                EXPECT_EQ(batch.value(r, column), expected.value(row, column)) << "column " << column;
            }
        }
    }
    EXPECT_EQ(row, values.size());
    ASSERT_TRUE(batches.value(1).rowCount() > 0);
    EXPECT_TRUE(batches[0].isNull(0, 0));
    EXPECT_EQ(batches[0].displayText(1, 0), "\\N");
    EXPECT_FALSE(batches[0].isNull(2, 0));
    EXPECT_EQ(batches[0].displayText(2, 0), "");
}

// The text format's escapes, also those the server only reads (octal and
// hex) and backslashes before other characters: each line is read as the
// server reads it when the same line is copied into a table.
TEST_F(SessionCopyOut, EveryEscapeReadsAsTheServerReadsIt)
{
    struct Case
    {
        QByteArray line;
        QList<std::optional<QByteArray>> fields;
    };
    const QList<Case> cases = {
        {"plain\tcols", {"plain", "cols"}},
        {"\\N\t\\\\N", {std::nullopt, "\\N"}},
        {"\t", {"", ""}},
        {"\\N\t", {std::nullopt, ""}},
        {"\\b\\f\\n\\r\\t\\v\\\\\tx", {"\b\f\n\r\t\v\\", "x"}},
        {"\\101\\0101\\x41\\x4a\\x4\tz", {"A\b1AJ\x04", "z"}},
        {"\\q\\x\\9\\xg\t\\N", {"qx9xg", std::nullopt}},
        {"a\\Nb\t\\N\\N", {"aNb", "NN"}},
        {"gr\xc3\xbc\\tße\t\\x\xe2\x82\xac", {"gr\xc3\xbc\tße", "x\xe2\x82\xac"}},
        {"\\7\\77\\777\\1234\t\\x414", {"\a?\xff" "S4", "A4"}},
    };

    PGCopyTextRow row;
    QByteArray data;
    for (qsizetype index = 0; index < cases.size(); ++index) {
        const Case &c = cases[index];
        SCOPED_TRACE(c.line.toStdString());
        for (const QByteArray &ending : {QByteArray(), QByteArray("\n")}) {
            row.read(c.line + ending);
            ASSERT_EQ(row.size(), c.fields.size());
            for (qsizetype field = 0; field < row.size(); ++field) {
                EXPECT_EQ(row.field(field).isNull(), !c.fields[field].has_value()) << "field " << field;
                EXPECT_EQ(row.field(field).toByteArray(), c.fields[field].value_or(QByteArray())) << "field " << field;
            }
        }
        if (!c.line.contains("\\777"))
            data += QByteArray::number(index) + '\t' + c.line + '\n';
    }

    // The server as the judge of the same lines (bytes it would refuse in
    // UTF-8 stay out).
    session->execute("CREATE TEMP TABLE copied (n int, a text, b text)");
    std::optional<QByteArray> pending = data;
    session->copyIn("COPY copied FROM STDIN", [&] { return std::exchange(pending, std::nullopt); });
    const QueryResult stored = session->execute("SELECT n, a, b FROM copied ORDER BY n");
    ASSERT_EQ(stored.rowCount(), cases.size() - 1);
    for (qsizetype r = 0; r < stored.rowCount(); ++r) {
        const Case &c = cases[stored.value(r, 0).intValue()];
        SCOPED_TRACE(c.line.toStdString());
        for (int column = 1; column <= 2; ++column) {
            const std::optional<QByteArrayView> bytes = stored.storedBytes(r, column);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->isNull(), !c.fields[column - 1].has_value());
            EXPECT_EQ(bytes->toByteArray(), c.fields[column - 1].value_or(QByteArray()));
        }
    }
}

TEST_F(SessionCopyOut, RowsArriveInBatchesInTheirOrderAndNoRowsIsNoBatch)
{
    const QueryResult summary = copy("SELECT g, 'x' || g FROM generate_series(1, 12345) g", {"n", "label"});
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0].rowCount(), 5000);
    EXPECT_EQ(batches[1].rowCount(), 5000);
    EXPECT_EQ(batches[2].rowCount(), 2345);
    EXPECT_EQ(batches[0].displayText(0, 0), "1");
    EXPECT_EQ(batches[1].displayText(0, 1), "x5001");
    EXPECT_EQ(batches[2].displayText(2344, 0), "12345");
    EXPECT_EQ(summary.affectedRows, 12345);
    EXPECT_GT(summary.duration, 0.0);

    batches.clear();
    const QueryResult none = copy("SELECT 1 WHERE false", {"n"});
    EXPECT_TRUE(batches.isEmpty());
    EXPECT_EQ(none.command, "COPY");
    EXPECT_EQ(none.affectedRows, 0);
    EXPECT_EQ(session->transactionState(), TransactionState::idle);

    // Rows without columns are empty lines, and still rows.
    const QueryResult bare = copy("SELECT FROM generate_series(1, 3)", {});
    ASSERT_EQ(batches.size(), 1);
    EXPECT_EQ(batches[0].rowCount(), 3);
    EXPECT_EQ(batches[0].columnCount(), 0);
    EXPECT_EQ(bare.affectedRows, 3);
}

TEST_F(SessionCopyOut, AServerErrorMidStreamIsThrownAndTheSessionGoesOn)
{
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
        batches.clear();
        if (inTransaction)
            session->execute("BEGIN");
        const auto error = thrownBy<PGServerError>([&] {
            copy("SELECT CASE WHEN g = 7000 THEN 1 / (g - 7000) ELSE g END FROM generate_series(1, 10000) g", {"n"},
                 1000);
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState, "22012");
        EXPECT_EQ(error->message, "division by zero");
        EXPECT_GE(batches.size(), 1) << "rows before the error were handed over";
        EXPECT_EQ(batches.value(0).displayText(0, 0), "1");
        if (inTransaction) {
            EXPECT_EQ(session->transactionState(), TransactionState::failed);
            session->execute("ROLLBACK");
        }
        EXPECT_EQ(session->transactionState(), TransactionState::idle);
        EXPECT_EQ(firstCell(*session, "SELECT 2"), "2");
    }
}

TEST_F(SessionCopyOut, ASinkThatThrowsStopsTheStatementOnTheServer)
{
    // Without the cancel the server would pause at row 8000 and then finish
    // the statement: inside a transaction it would succeed and leave the
    // transaction open, which the check below catches after the pause.
    const QString endless =
        "COPY (SELECT g, pg_sleep(CASE WHEN g = 8000 THEN 3 ELSE 0 END) FROM generate_series(1, 10000) g) TO STDOUT";
    const auto stopHere = [](const QueryResult &) { throw std::runtime_error("disk full"); };
    try {
        session->copyOut(endless, {"g", "slept"}, 5000, stopHere);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "disk full") << "the sink's own error comes back";
    }
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_EQ(firstCell(*session, "SELECT 3"), "3");

    session->execute("BEGIN");
    EXPECT_THROW(session->copyOut(endless, {"g", "slept"}, 5000, stopHere), std::runtime_error);
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
    session->execute("ROLLBACK");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
}

TEST_F(SessionCopyOut, ARowOfAnotherWidthFailsTheStatementAndTheSessionGoesOn)
{
    const auto error = thrownBy<PGServerError>(
        [&] { copy("SELECT g, g FROM generate_series(1, 50000) g", {"only"}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "08P01");
    EXPECT_EQ(error->message, "COPY sent a row of 2 fields for 1 columns");
    EXPECT_TRUE(batches.isEmpty());
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_EQ(firstCell(*session, "SELECT 4"), "4");
}

TEST_F(SessionCopyOut, AServerThatGoesAwayMidStreamLosesTheConnection)
{
    const QString pid = QString::number(*session->backendPID());
    auto admin = adminSession();
    bool terminated = false;
    const auto error = thrownBy<PGServerError>([&] {
        session->copyOut("COPY (SELECT g, pg_sleep(CASE WHEN g = 3000 THEN 0.5 ELSE 0 END)"
                         " FROM generate_series(1, 200000) g) TO STDOUT",
                         {"g", "slept"}, 1000, [&](const QueryResult &) {
                             if (!std::exchange(terminated, true))
                                 admin->execute("SELECT pg_terminate_backend($1::int)", {pid});
                         });
    });
    ASSERT_TRUE(error);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(error->sqlState, "57P01");
    EXPECT_EQ(error->severity, "FATAL");
    EXPECT_EQ(session->status(), ConnectionStatus::lost("Server closed the connection"));
    EXPECT_THROW(session->execute("SELECT 1"), SessionError);
}

TEST_F(SessionCopyOut, ANulInTheStatementIsRefusedBeforeItIsSent)
{
    // A NUL would cut the statement short; it is refused before anything is sent.
    const auto error = thrownBy<PGServerError>([&] { copy(QString("SELECT 'a") + QChar(0) + "'", {"a"}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "22021");
    EXPECT_EQ(firstCell(*session, "SELECT 5"), "5");
}

// Rows are read eight bytes at a time with a shorter rest: a tab, a NULL,
// an escape or a byte above ASCII at every place of rows of every length up
// to three words reads as the row read byte by byte, and tells whether
// every field is ASCII as it came.
TEST(SessionCopyOutOffline, EveryPlaceOfATabOrAnEscapeReadsAsByteByByte)
{
    PGCopyTextRow row;
    for (qsizetype length = 1; length <= 24; ++length) {
        for (qsizetype at = 0; at < length; ++at) {
            // Each piece put at `at` in a row of letters, with a tab after
            // it where there is room; the fields it then has.
            struct Case
            {
                QByteArray piece;
                QList<std::optional<QByteArray>> fields;
                bool ascii;
            };
            const QByteArray before(at, 'a');
            const qsizetype rest = length - at - 1;
            const QByteArray after = rest > 0 ? QByteArray(rest - 1, 'b') : QByteArray();
            const auto line = [&](const QByteArray &piece) {
                return before + piece + (rest > 0 ? "\t" + after : QByteArray());
            };
            const auto fields = [&](std::optional<QByteArray> field) {
                QList<std::optional<QByteArray>> all{field};
                if (rest > 0)
                    all.append(after);
                return all;
            };
            const QList<Case> cases = {
                {"x", fields(before + "x"), true},
                {"\xe9", fields(before + "\xe9"), false},
                {"\\\\", fields(before + "\\"), false},
                {"\xe9\\\\", fields(before + "\xe9\\"), false},
                {"\\N", fields(at == 0 ? std::nullopt : std::optional<QByteArray>(before + "N")), at == 0},
            };
            for (const Case &c : cases) {
                const QByteArray text = line(c.piece);
                SCOPED_TRACE(text.toStdString());
                for (const QByteArray &ending : {QByteArray(), QByteArray("\n")}) {
                    row.read(text + ending);
                    EXPECT_EQ(row.text(), text);
                    ASSERT_EQ(row.size(), c.fields.size());
                    for (qsizetype field = 0; field < row.size(); ++field) {
                        EXPECT_EQ(row.field(field).isNull(), !c.fields[field].has_value()) << "field " << field;
                        EXPECT_EQ(row.field(field).toByteArray(), c.fields[field].value_or(QByteArray()))
                            << "field " << field;
                    }
                    EXPECT_EQ(row.isAscii(), c.ascii);
                }
            }
        }
    }
    // An empty row is one empty field.
    row.read("\n");
    ASSERT_EQ(row.size(), 1);
    EXPECT_FALSE(row.field(0).isNull());
    EXPECT_TRUE(row.field(0).isEmpty());
    EXPECT_TRUE(row.isAscii());
}

TEST(SessionCopyOutOffline, WithoutAConnectionNothingRuns)
{
    PostgresSession session(ConnectionConfig{});
    bool called = false;
    const auto error = thrownBy<SessionError>([&] {
        session.copyOut("COPY (SELECT 1) TO STDOUT", {"a"}, 10, [&](const QueryResult &) { called = true; });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, SessionError::notConnected());
    EXPECT_FALSE(called);
}

} // namespace
