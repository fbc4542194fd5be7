/*
 * Runs PostgresSession against the live test server, with each test getting a freshly connected
 * session from the Session fixture. Statements go through execute(), and results are read back as
 * QueryResult rows, columns, command tags and affected counts, or as thrown PGServerError and
 * SessionError values. Several tests run a long statement on a second thread through std::async or
 * std::thread and act on the same session from the test thread. Those tests first call
 * waitUntilRunning, which polls pg_stat_activity from a separate admin session, so the statement
 * has surely started before they cancel, terminate or disconnect. One test compares every cell
 * with PGValueDecoder applied to the same query fetched through plain libpq.
 */
#include "DecoderServerSupport.h"
#include "SessionTestSupport.h"
#include "postgres/PGValueDecoder.h"

#include <QLoggingCategory>
#include <QMutex>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

using namespace varn;
using namespace varn::sessiontest;
using namespace std::chrono_literals;

namespace {

class Session : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        session = connectedSession();
    }

    // Waits until the backend of `target` runs a statement, seen from the admin.
    void waitUntilRunning(PostgresSession &target)
    {
        // The poll needs its own admin session because target is busy inside execute() on another
        // thread. backendPID() is dereferenced, so target must be connected. The loop runs up to
        // 500 times, 10 ms apart, which is about five seconds.
        auto admin = adminSession();
        const QString pid = QString::number(*target.backendPID());
        for (int tries = 0; tries < 500; ++tries) {
            if (firstCell(*admin, QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = $1::int"), {pid})
                == QLatin1String("active"))
                return;
            std::this_thread::sleep_for(10ms);
        }
        // FAIL() returns from this helper only, so the caller carries on with the failure
        // recorded.
        FAIL() << "the statement never started";
    }

    // Connected in SetUp; only the destruction test resets it to null.
    std::unique_ptr<PostgresSession> session;
};

// Each SQLParameters entry is an optional text: nullopt goes as SQL NULL, while an empty QString
// is empty text, not NULL. Values go over untouched, so quotes, backslashes and a literal "$2"
// inside one are not read as SQL. The server picks each parameter's type, so in the coalesce case
// NULL falls back to 42, and 42 plus 1 gives 43.
TEST_F(Session, ParametersArriveAsTextOrNull)
{
    const struct
    {
        const char *name;
        QString sql;
        SQLParameters parameters;
        QString expected;
    } cases[] = {
        {"no parameters", "SELECT 'plain'", {}, "plain"},
        {"null", "SELECT $1::text IS NULL", {std::nullopt}, "true"},
        {"null takes the type the server infers", "SELECT coalesce($1, 42) + 1", {std::nullopt}, "43"},
        {"empty text is not null", "SELECT $1 IS NULL OR length($1) <> 0", {QString()}, "false"},
        {"text keeps every character", "SELECT $1 || '|' || $2",
         {QStringLiteral("it's \"q\" \\ $2"), QString::fromUtf8("\xc3\xa9\xf0\x9f\x90\x98")},
         QString::fromUtf8("it's \"q\" \\ $2|\xc3\xa9\xf0\x9f\x90\x98")},
        {"text cast to another type", "SELECT $1::int * 2", {QStringLiteral("21")}, "42"},
        {"parameters in order", "SELECT $2 || $1", {QStringLiteral("b"), QStringLiteral("a")}, "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstCell(*session, c.sql, c.parameters), c.expected);
    }
}

// QString::fromUtf16 with an explicit length keeps the U+0000 and the characters after it, which a
// NUL-terminated read would cut off.
TEST_F(Session, AnEmbeddedNulIsRefusedNotCut)
{
    // As a parameter: the server rejects the byte instead of seeing "ab".
    const auto error = thrownBy<PGServerError>([&] {
        session->execute(QStringLiteral("SELECT $1"), {QString::fromUtf16(u"ab\0cd", 5)});
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, QStringLiteral("22021"));

    // In the SQL text: nothing runs, not even the part before the NUL, and
    // the text speaks of the statement, not of the connection. Inside a
    // transaction the transaction goes on: the server never saw it.
    session->execute(QStringLiteral("CREATE TEMP TABLE nul_check (n int)"));
    // The inner pass ends with COMMIT, so the session is idle again after the loop.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "outside a transaction");
        if (inTransaction)
            session->execute(QStringLiteral("BEGIN"));
        const auto refused = thrownBy<PGServerError>([&] {
            session->execute(QString::fromUtf16(u"INSERT INTO nul_check VALUES (1)\0; DROP TABLE nul_check", 56));
        });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->userDescription(),
                  QStringLiteral("ERROR: The SQL text contains a NUL character (U+0000), which cannot be sent to "
                                 "the server. [22021]"));
        EXPECT_EQ(session->transactionState(),
                  inTransaction ? TransactionState::inTransaction : TransactionState::idle);
        // A count of 0 shows the INSERT before the NUL never ran. The table still exists, so the
        // DROP after the NUL never ran either.
        EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM nul_check")), QStringLiteral("0"));
        EXPECT_TRUE(session->status().isConnected());
        if (inTransaction)
            session->execute(QStringLiteral("COMMIT"));
    }
}

// With limit 10000 the result keeps rows 1 to 10000, yet affectedRows is 25000, so the session
// read every row and dropped the rest. Limits of 0 and -5 keep no rows but keep both columns, and
// execute without a limit returns all 25000.
TEST_F(Session, RowLimitKeepsTheFirstRowsAndReadsTheRest)
{
    const QString sql = QStringLiteral("SELECT i, 'row ' || i AS label FROM generate_series(1, 25000) AS i");
    const QueryResult limited = session->execute(sql, {}, 10000);
    ASSERT_EQ(limited.rowCount(), 10000);
    EXPECT_EQ(limited.value(0, 0), PGValue::fromInt(1));
    EXPECT_EQ(limited.value(9999, 0), PGValue::fromInt(10000));
    EXPECT_EQ(limited.displayText(9999, 1), QStringLiteral("row 10000"));
    ASSERT_EQ(limited.columns.size(), 2);
    EXPECT_EQ(limited.columns[0].name, QStringLiteral("i"));
    EXPECT_EQ(limited.columns[0].typeOID, toNumber(PGTypeOID::int4));
    EXPECT_EQ(limited.columns[0].typeName, QStringLiteral("int4"));
    EXPECT_EQ(limited.columns[0].kind, PGTypeKind::integer);
    EXPECT_EQ(limited.columns[1].kind, PGTypeKind::text);
    EXPECT_EQ(limited.command, QStringLiteral("SELECT"));
    EXPECT_EQ(limited.affectedRows, 25000);
    EXPECT_GT(limited.duration, 0.0);

    for (qint64 limit : {qint64(0), qint64(-5)}) {
        const QueryResult none = session->execute(sql, {}, limit);
        EXPECT_TRUE(none.rowCount() == 0);
        EXPECT_EQ(none.columns.size(), 2) << "no rows kept, but the columns are";
        EXPECT_EQ(none.affectedRows, 25000);
    }
    EXPECT_EQ(session->execute(sql).rowCount(), 25000);
    // The connection is in step after the dropped rows.
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT 7")), QStringLiteral("7"));
}

// affectedRows comes from the command tag only for commands that carry a count. CREATE TABLE,
// BEGIN, COMMIT and the empty statement give nullopt, and the empty statement also gives an empty
// command. COPY reports 4 rows (five inserted, one deleted) but has no columns, so it keeps no
// rows.
TEST_F(Session, CommandTags)
{
    session->execute(QStringLiteral("CREATE TEMP TABLE tags (id int PRIMARY KEY, v text)"));
    const struct
    {
        QString sql;
        QString command;
        std::optional<qint64> rows;
        QStringList columns = {}; // a result without rows keeps its columns
    } cases[] = {
        {"CREATE TEMP TABLE more_tags (x int)", "CREATE TABLE", std::nullopt},
        {"INSERT INTO tags SELECT i, 'v' FROM generate_series(1, 5) i", "INSERT", 5},
        {"UPDATE tags SET v = 'w' WHERE id <= 3", "UPDATE", 3},
        {"DELETE FROM tags WHERE id = 5", "DELETE", 1},
        {"SELECT * FROM tags WHERE false", "SELECT", 0, {"id", "v"}},
        {"UPDATE tags SET v = v WHERE id = 1 RETURNING v", "UPDATE", 1, {"v"}},
        {"UPDATE tags SET v = v WHERE false RETURNING v", "UPDATE", 0, {"v"}},
        {"COPY (SELECT * FROM tags) TO STDOUT", "COPY", 4},
        {"BEGIN", "BEGIN", std::nullopt},
        {"COMMIT", "COMMIT", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const QueryResult result = session->execute(c.sql);
        EXPECT_EQ(result.command, c.command);
        EXPECT_EQ(result.affectedRows, c.rows);
        QStringList columns;
        for (const ResultColumn &column : result.columns)
            columns.append(column.name);
        EXPECT_EQ(columns, c.columns);
        // Expected rows are zero when there are no columns or no count, and otherwise the count,
        // for example 1 for the first RETURNING.
        EXPECT_EQ(result.rowCount(), c.columns.isEmpty() || !c.rows ? 0 : *c.rows);
        EXPECT_TRUE(result.notices.isEmpty());
    }
}

// The MERGE updates source row 1 and inserts row 9, two rows in all. The tag must stay whole as
// "MERGE 2", with no affectedRows, rows or columns.
TEST_F(Session, MergeCommandTag)
{
    if (serverVersionNumber(*session) < 150000)
        GTEST_SKIP() << "MERGE came with PostgreSQL 15";
    session->execute(QStringLiteral("CREATE TEMP TABLE tags (id int PRIMARY KEY, v text)"));
    session->execute(QStringLiteral("INSERT INTO tags VALUES (1, 'v')"));
    const QueryResult result = session->execute(
        QStringLiteral("MERGE INTO tags t USING (VALUES (1), (9)) s(id) ON t.id = s.id "
                       "WHEN MATCHED THEN UPDATE SET v = 'm' WHEN NOT MATCHED THEN INSERT VALUES (s.id, 'n')"));
    EXPECT_EQ(result.command, QStringLiteral("MERGE 2"));
    EXPECT_EQ(result.affectedRows, std::nullopt);
    EXPECT_EQ(result.rowCount(), 0);
    EXPECT_TRUE(result.columns.isEmpty());
}

// COPY FROM STDIN would leave the server waiting for data. execute must throw instead, the
// connection must stay usable, and nothing may be copied.
TEST_F(Session, CopyFromStdinFailsInsteadOfWaiting)
{
    session->execute(QStringLiteral("CREATE TEMP TABLE copy_target (x int)"));
    const auto error = thrownBy<PGServerError>([&] { session->execute(QStringLiteral("COPY copy_target FROM STDIN")); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(session->status().isConnected());
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM copy_target")), QStringLiteral("0"));
}

// position is the 1-based character offset from the server. "SELECT * FROM " is 14 characters, so
// the unknown table starts at 15, and the misspelled SELEC starts at 1. Division by zero carries
// no position.
TEST_F(Session, ServerErrorsCarryTheirFields)
{
    const struct
    {
        QString sql;
        QString sqlState;
        std::optional<qint64> position;
    } cases[] = {
        {"SELECT 1 / 0", "22012", std::nullopt},
        {"SELECT * FROM varn_no_such_table", "42P01", 15},
        {"SELECT 1; SELECT 2", "42601", std::nullopt}, // one statement per call
        {"SELEC 1", "42601", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const auto error = thrownBy<PGServerError>([&] { session->execute(c.sql); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->severity, QStringLiteral("ERROR"));
        EXPECT_EQ(error->sqlState, c.sqlState);
        EXPECT_FALSE(error->message.isEmpty());
        EXPECT_EQ(error->position, c.position);
    }
    // None of these errors costs the connection.
    EXPECT_TRUE(session->status().isConnected());
}

TEST_F(Session, CatalogsWithTypesThatHaveNoBinaryOutput)
{
    // aclitem has no binary output: outside a transaction the statement
    // simply runs again with text results.
    const QueryResult result = session->execute(QStringLiteral("SELECT * FROM pg_class"));
    EXPECT_GT(result.rowCount(), 100);
    const auto acl = std::find_if(result.columns.cbegin(), result.columns.cend(),
                                  [](const ResultColumn &column) { return column.name == QLatin1String("relacl"); });
    // The rerun in text still delivers relacl, and the idle state shows the failed binary attempt
    // left no transaction open.
    ASSERT_NE(acl, result.columns.cend());
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    // The type alone, and inside an array and a record: each has its own
    // send function that refuses.
    const QString admin = testenv::get("VARN_TEST_PG_ADMIN_USER");
    // The expected text has the admin user's name on both sides of =r/.
    const QString item = admin + QStringLiteral("=r/") + admin;
    const struct
    {
        QString sql;
        QString expected;
    } cases[] = {
        {"SELECT makeaclitem(10, 10, 'SELECT', false)", item},
        {"SELECT ARRAY[makeaclitem(10, 10, 'SELECT', false)]", "{" + item + "}"},
        {"SELECT ROW(1, makeaclitem(10, 10, 'SELECT', false))", "(1," + item + ")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(firstCell(*session, c.sql), c.expected) << c.sql.toStdString();

    // Inside a transaction a second run would meet an aborted transaction.
    session->execute(QStringLiteral("BEGIN"));
    // Inside BEGIN the failed binary attempt aborts the transaction. The error (42883) reaches the
    // caller, the state turns failed, and ROLLBACK restores the session.
    const auto error = thrownBy<PGServerError>([&] { session->execute(QStringLiteral("SELECT * FROM pg_class")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, QStringLiteral("42883"));
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
    session->execute(QStringLiteral("ROLLBACK"));
}

// Integers, booleans and text compare as values, and the NULL int4 only as null. The numeric, the
// int4 array and the converted é are checked by display text, which keeps the trailing zero of
// 1.50.
TEST_F(Session, DecodesBinaryAndTextCells)
{
    const QueryResult result = session->execute(QStringLiteral(
        "SELECT 42::int8, NULL::int4, true, 'x'::text, 1.50::numeric, '{1,2}'::int4[], "
        "convert_from('\\xc3a9'::bytea, 'UTF8')"));
    ASSERT_EQ(result.rowCount(), 1);
    const auto values = result.row(0).values;
    ASSERT_EQ(values.size(), 7);
    EXPECT_EQ(values[0], PGValue::fromInt(42));
    EXPECT_TRUE(values[1].isNull());
    EXPECT_EQ(values[2], PGValue::fromBool(true));
    EXPECT_EQ(values[3], PGValue::string(QStringLiteral("x")));
    EXPECT_EQ(values[4].displayText(), QStringLiteral("1.50"));
    EXPECT_EQ(values[5].displayText(), QStringLiteral("{1,2}"));
    EXPECT_EQ(values[6].displayText(), QString::fromUtf8("\xc3\xa9"));
}

// A leading U+FEFF is part of a value: it stays in what a result gives back,
// in the cell's value and its display text, whether the cell is stored as
// text or kept in the wire's own form, and in a column's name.
TEST_F(Session, ALeadingByteOrderMarkStaysInResultValues)
{
    // A composite type of its own; a session knows the types there were when it connected.
    const QString pair = QStringLiteral("bom_pair_%1").arg(*session->backendPID());
    session->execute(QStringLiteral("CREATE TABLE %1 (n int, t text)").arg(pair));
    const auto reader = connectedSession();
    const QueryResult result = reader->execute(QStringLiteral(
        "SELECT E'\\uFEFFa'::text AS \"\uFEFFcol\", E'\\uFEFFb'::varchar(3), E'\\uFEFFc'::char(2), E'\\uFEFFd'::name, "
        "ARRAY[E'\\uFEFFe', 'f'], ROW(1, E'\\uFEFFg')::%1, E'\\uFEFF'::text, E'\\uFEFF<h/>'::xml").arg(pair));
    session->execute(QStringLiteral("DROP TABLE %1").arg(pair));
    ASSERT_EQ(result.rowCount(), 1);
    ASSERT_EQ(result.columnCount(), 8);
    EXPECT_EQ(result.columns[0].name, QStringLiteral("\uFEFFcol"));
    const struct
    {
        QString text;
        bool isString;
    } expected[] = {
        {QStringLiteral("\uFEFFa"), true},      {QStringLiteral("\uFEFFb"), true},
        {QStringLiteral("\uFEFFc"), true},      {QStringLiteral("\uFEFFd"), true},
        {QStringLiteral("{\uFEFFe,f}"), false}, {QStringLiteral("(1,\uFEFFg)"), false},
        {QStringLiteral("\uFEFF"), true},       {QStringLiteral("\uFEFF<h/>"), false},
    };
    for (int column = 0; column < result.columnCount(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(result.displayText(0, column), expected[column].text);
        EXPECT_EQ(result.value(0, column).displayText(), expected[column].text);
        if (expected[column].isString) {
            EXPECT_EQ(result.value(0, column), PGValue::string(expected[column].text));
        }
    }
}

// Rows of many types, past one storage page, read back from the session's
// result exactly as the decoder decodes the same bytes fetched by plain libpq.
TEST_F(Session, ResultCellsEqualTheDecodersValues)
{
    // The query gives 70000 rows of 25 mixed-type columns. The same SQL runs again on a raw libpq
    // connection, and each cell is decoded with PGCellFormat::Binary by a decoder built from the
    // session's own type map. Null cells reach decode as nullptr. The session's value, display
    // text and null flag must each match.
    const char *sql =
        "SELECT i::int8, (i % 30000)::int2, i::int4, i * 0.5::float8, (i * 0.25)::float4, (i / 7.0)::numeric(12,3), "
        "'text ' || i, timestamptz '2020-01-01 00:00:00+00' + i * interval '1 minute', "
        "timestamp '1999-12-31 23:00' - i * interval '1 second', date '2000-01-01' + i, time '10:00' + i * "
        "interval '1 ms', md5(i::text)::uuid, i % 2 = 0, jsonb_build_object('i', i), json_build_array(i), "
        "CASE WHEN i % 10 = 0 THEN NULL ELSE i END, ARRAY[i, i + 1], int4range(i, i + 5), "
        "decode(lpad(to_hex(i), 8, '0'), 'hex'), i::oid, i * interval '1 day', '10.0.0.1'::inet, "
        "'<a/>'::xml, ''::text, NULL::text "
        "FROM generate_series(1, 70000) i";
    const QueryResult result = session->execute(QString::fromLatin1(sql));

    const testserver::Connection raw = testserver::connect(false);
    ASSERT_EQ(PQstatus(raw.get()), CONNECTION_OK);
    const testserver::Result expected = testserver::exec(raw.get(), sql, 1);
    ASSERT_TRUE(testserver::ok(expected));
    const PGValueDecoder decoder(session->typeMap());

    ASSERT_EQ(result.rowCount(), PQntuples(expected.get()));
    ASSERT_EQ(result.columnCount(), PQnfields(expected.get()));
    int mismatches = 0;
    // Scanning stops after the row where the tenth mismatch is found, so one broken column cannot
    // flood the output with 70000 failures.
    for (int row = 0; row < PQntuples(expected.get()) && mismatches < 10; ++row) {
        for (int column = 0; column < PQnfields(expected.get()); ++column) {
            const char *bytes = PQgetisnull(expected.get(), row, column) ? nullptr
                                                                          : PQgetvalue(expected.get(), row, column);
            const PGValue value = decoder.decode(bytes, PQgetlength(expected.get(), row, column),
                                                 PQftype(expected.get(), column), PGCellFormat::Binary);
            if (result.value(row, column) != value || result.displayText(row, column) != value.displayText()
                || result.isNull(row, column) != value.isNull()) {
                ++mismatches;
                ADD_FAILURE() << "row " << row << " column " << column << ": "
                              << result.displayText(row, column).toStdString() << " instead of "
                              << value.displayText().toStdString();
            }
        }
    }
}

// Sequences of statements and the state after each.
TEST_F(Session, FollowsTheServersTransactionState)
{
    using T = TransactionState;
    // The table and the procedure serve every sequence. commit_inside inserts 1 and commits on its
    // own, which the sequences show succeeds outside BEGIN and fails inside it.
    session->execute(QStringLiteral("CREATE TEMP TABLE tx (n int)"));
    session->execute(QStringLiteral(
        "CREATE PROCEDURE pg_temp.commit_inside() LANGUAGE plpgsql AS $$BEGIN INSERT INTO tx VALUES (1); COMMIT; END$$"));
    struct Step
    {
        QString sql;
        bool fails;
        T after;
    };
    const struct
    {
        const char *name;
        std::vector<Step> steps;
    } sequences[] = {
        {"begin, error, rollback",
         {{"BEGIN", false, T::inTransaction}, {"SELECT 1", false, T::inTransaction}, {"SELECT 1 / 0", true, T::failed},
          {"SELECT 1", true, T::failed}, {"ROLLBACK", false, T::idle}}},
        {"commit after an error rolls back", {{"BEGIN", false, T::inTransaction}, {"SELECT 1 / 0", true, T::failed}, {"COMMIT", false, T::idle}}},
        {"an error while idle stays idle", {{"SELECT 1 / 0", true, T::idle}, {"SELECT 1", false, T::idle}}},
        {"start transaction and end", {{"start transaction isolation level serializable", false, T::inTransaction}, {"END", false, T::idle}}},
        {"rollback to savepoint keeps the transaction",
         {{"BEGIN", false, T::inTransaction}, {"INSERT INTO tx VALUES (0)", false, T::inTransaction}, {"SAVEPOINT a", false, T::inTransaction},
          {"SELECT 1 / 0", true, T::failed}, {"ROLLBACK TO SAVEPOINT a", false, T::inTransaction},
          {"RELEASE SAVEPOINT a", false, T::inTransaction}, {"COMMIT", false, T::idle}}},
        {"commit and chain opens the next transaction",
         {{"BEGIN", false, T::inTransaction}, {"COMMIT AND CHAIN", false, T::inTransaction}, {"ROLLBACK AND CHAIN", false, T::inTransaction},
          {"ROLLBACK", false, T::idle}}},
        {"a procedure that commits", {{"CALL pg_temp.commit_inside()", false, T::idle}}},
        {"a committing procedure inside a transaction", {{"BEGIN", false, T::inTransaction}, {"CALL pg_temp.commit_inside()", true, T::failed}, {"ROLLBACK", false, T::idle}}},
        {"prepare transaction leaves the session idle",
         {{"BEGIN", false, T::inTransaction}, {"PREPARE TRANSACTION 'varn_session_test'", true, T::idle}}},
        {"commit while idle", {{"COMMIT", false, T::idle}}},
    };
    // The sequences run in order on one session, and each ends idle, so the next one starts clean.
    // A failing step must throw PGServerError. After COMMIT in a failed transaction the state is
    // idle again.
    for (const auto &sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (const Step &step : sequence.steps) {
            SCOPED_TRACE(step.sql.toStdString());
            if (step.fails)
                EXPECT_TRUE(thrownBy<PGServerError>([&] { session->execute(step.sql); }));
            else
                EXPECT_NO_THROW(session->execute(step.sql));
            EXPECT_EQ(session->transactionState(), step.after);
        }
    }
    // The savepoint sequence kept its first row, the procedure committed its own.
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY n) FROM tx")), QStringLiteral("0,1"));
}

TEST_F(Session, NoticesGoToTheSessionLogNotToStandardError)
{
    static QMutex mutex;
    static QStringList seen;
    static QtMessageHandler previous = nullptr;
    // The lambda captures nothing, so it converts to the QtMessageHandler function pointer, which
    // is why its state lives in statics. It keeps varn.session messages and passes the rest to the
    // handler it replaced. stderr is captured alongside it to show nothing is printed there.
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (qstrcmp(context.category, "varn.session") == 0) {
            QMutexLocker lock(&mutex);
            seen.append(QString::number(type) + QLatin1Char(' ') + message);
        } else if (previous) {
            previous(type, context, message);
        }
    });
    testing::internal::CaptureStderr();
    session->execute(QStringLiteral(
        "DO $$BEGIN RAISE NOTICE 'varn quiet notice'; RAISE WARNING 'varn loud warning'; END$$"));
    session->execute(QStringLiteral("DROP TABLE IF EXISTS varn_never_there"));
    const std::string printed = testing::internal::GetCapturedStderr();
    // The handler is restored before the assertions, since an ASSERT failure returns early and
    // would leave it installed.
    qInstallMessageHandler(previous);

    EXPECT_EQ(printed, "");
    QMutexLocker lock(&mutex);
    // Of the NOTICE, the WARNING and the DROP IF EXISTS notice, exactly one entry may reach the
    // session log: the warning, at QtWarningMsg.
    ASSERT_EQ(seen.size(), 1) << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(seen.first().startsWith(QString::number(QtWarningMsg))) << seen.first().toStdString();
    EXPECT_TRUE(seen.first().contains(QLatin1String("varn loud warning"))) << seen.first().toStdString();
}

// While the statement sleeps on another thread, status, transaction state, type map, capabilities
// and backend pid must all answer. wait_for(0ms) returning timeout proves the statement was still
// running. The cancel then lets the future end with a PGServerError.
TEST_F(Session, StateReadsDoNotWaitForARunningStatement)
{
    auto running = std::async(std::launch::async, [&] { session->execute(QStringLiteral("SELECT pg_sleep(30)")); });
    waitUntilRunning(*session);
    EXPECT_TRUE(session->status().isConnected());
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_FALSE(session->typeMap().isEmpty());
    EXPECT_TRUE(session->capabilities());
    EXPECT_TRUE(session->backendPID());
    // All of that was answered while the statement still ran.
    EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
    session->cancelCurrentQuery();
    EXPECT_TRUE(thrownBy<PGServerError>([&] { running.get(); }));
}

// A cancel from the test thread must end the sleep with 57014 well within 10 s and keep the
// connection. Inside BEGIN it leaves the transaction failed, so ROLLBACK comes before the final
// SELECT 1.
TEST_F(Session, CancelEndsTheRunningStatement)
{
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "idle");
        if (inTransaction)
            session->execute(QStringLiteral("BEGIN"));
        auto running = std::async(std::launch::async, [&] { session->execute(QStringLiteral("SELECT pg_sleep(30)")); });
        waitUntilRunning(*session);
        const auto cancelled = std::chrono::steady_clock::now();
        session->cancelCurrentQuery();
        const auto error = thrownBy<PGServerError>([&] { running.get(); });
        // Well before the 30 seconds of the statement.
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState, QStringLiteral("57014"));
        EXPECT_TRUE(session->status().isConnected());
        EXPECT_EQ(session->transactionState(), inTransaction ? TransactionState::failed : TransactionState::idle);
        if (inTransaction)
            session->execute(QStringLiteral("ROLLBACK"));
        EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT 1")), QStringLiteral("1"));
    }
}

// cancelCurrentQuery must do nothing and throw nothing, both on a session that never connected
// (built for port 1) and on one that has disconnected.
TEST_F(Session, CancelWithoutABackendDoesNothing)
{
    ConnectionConfig unreachable = serverConfig();
    unreachable.port = 1; // would fail if anything were opened
    PostgresSession never(unreachable, userPassword());
    EXPECT_NO_THROW(never.cancelCurrentQuery());

    session->disconnect();
    EXPECT_NO_THROW(session->cancelCurrentQuery());
}

// The server ends the connection: the session is lost, and no transaction
// is open any more. The reason says the server rolled back an open one,
// except when the COMMIT itself was cut off, which may have gone through.
TEST_F(Session, ATerminatedBackendMarksTheSessionLost)
{
    const QString closed = QStringLiteral("Server closed the connection");
    const QString rolledBack =
        QStringLiteral("Server closed the connection and rolled back the open transaction");
    const struct
    {
        const char *name;
        bool whileRunning;
        bool inTransaction;
        QString running;
        QString reason;
    } cases[] = {
        {"while idle", false, false, {}, closed},
        {"during a statement", true, false, "SELECT pg_sleep(30)", closed},
        {"inside a transaction", true, true, "SELECT pg_sleep(30)", rolledBack},
        {"inside a transaction, while idle", false, true, {}, rolledBack},
        {"during the COMMIT", true, true, "COMMIT", closed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto target = connectedSession();
        if (c.inTransaction)
            target->execute(QStringLiteral("BEGIN"));
        // A deferred constraint trigger sleeps 30 s, so the COMMIT itself is running when the
        // backend is terminated.
        if (c.running == QLatin1String("COMMIT")) {
            // A check at COMMIT that takes half a minute.
            target->execute(QStringLiteral("CREATE TEMP TABLE slow_commit (x int)"));
            target->execute(QStringLiteral("CREATE FUNCTION pg_temp.slow() RETURNS trigger LANGUAGE plpgsql AS "
                                           "$$BEGIN PERFORM pg_sleep(30); RETURN NULL; END$$"));
            target->execute(QStringLiteral("CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON slow_commit "
                                           "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION pg_temp.slow()"));
            target->execute(QStringLiteral("INSERT INTO slow_commit VALUES (1)"));
        }
        auto admin = adminSession();
        const QString pid = QString::number(*target->backendPID());
        std::future<void> running;
        if (c.whileRunning) {
            // The lambda holds target and c by reference; running.get() is reached before the
            // iteration ends.
            running = std::async(std::launch::async, [&] { target->execute(c.running); });
            waitUntilRunning(*target);
        }
        // The admin session terminates the backend by pid. The error is then read from the running
        // statement, or from the next statement when target was idle.
        admin->execute(QStringLiteral("SELECT pg_terminate_backend($1::int)"), {pid});
        std::optional<PGServerError> error;
        if (c.whileRunning)
            error = thrownBy<PGServerError>([&] { running.get(); });
        else
            error = thrownBy<PGServerError>([&] { target->execute(QStringLiteral("SELECT 1")); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState, QStringLiteral("57P01"));
        EXPECT_EQ(error->severity, QStringLiteral("FATAL"));
        EXPECT_EQ(target->status(), ConnectionStatus::lost(c.reason)) << target->status().reason().toStdString();
        // A later cancel must not reach a backend that got the same process id.
        EXPECT_FALSE(target->backendPID());
        EXPECT_EQ(target->transactionState(), TransactionState::idle);

        // Once the session is lost, execute fails at once with "Not connected.", and connect()
        // brings the same object back, idle.
        const auto next = thrownBy<SessionError>([&] { target->execute(QStringLiteral("SELECT 1")); });
        ASSERT_TRUE(next);
        EXPECT_EQ(next->userDescription(), QStringLiteral("Not connected."));
        EXPECT_EQ(target->transactionState(), TransactionState::idle);

        target->connect();
        EXPECT_TRUE(target->status().isConnected());
        EXPECT_EQ(target->transactionState(), TransactionState::idle);
    }
}

// The statement is cancelled before the connection closes: had it only been
// cut off, the server would have finished and committed it while its caller
// heard it failed.
TEST_F(Session, DisconnectDuringAStatementCancelsItFirst)
{
    const QString table = QStringLiteral("disconnect_probe_%1").arg(*session->backendPID());
    session->execute(QStringLiteral("CREATE TABLE %1 (x integer)").arg(table));
    auto running = std::async(std::launch::async, [&] {
        session->execute(QStringLiteral("INSERT INTO %1 SELECT 1 FROM pg_sleep(3)").arg(table));
    });
    waitUntilRunning(*session);
    const QString pid = QString::number(*session->backendPID());
    const auto started = std::chrono::steady_clock::now();
    session->disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    const auto error = thrownBy<PGServerError>([&] { running.get(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, QStringLiteral("57014"));
    EXPECT_EQ(session->status(), ConnectionStatus::disconnected());
    EXPECT_FALSE(session->backendPID());

    // Once its backend is gone the statement has ended one way or the other:
    // nothing was inserted.
    auto other = connectedSession();
    // Polls up to 6000 times, 10 ms apart (a minute), until the old pid is gone from
    // pg_stat_activity. Only then does the empty table prove the insert did not commit.
    const auto backendGone = [&] {
        return firstCell(*other, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int"), {pid})
               == QLatin1String("0");
    };
    for (int tries = 0; tries < 6000 && !backendGone(); ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(backendGone());
    EXPECT_EQ(firstCell(*other, QStringLiteral("SELECT count(*) FROM %1").arg(table)), QStringLiteral("0"));
    other->execute(QStringLiteral("DROP TABLE %1").arg(table));
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    EXPECT_EQ(thrownBy<SessionError>([&] { session->execute(QStringLiteral("SELECT 1")); }), SessionError::notConnected());
}

// disconnect from the test thread makes execute on the other thread throw an Error. join waits for
// that call to return before reset destroys the session it was using.
TEST_F(Session, DestroyingASessionDuringAStatementIsSafe)
{
    std::atomic<bool> failed{false};
    std::thread running([&] {
        try {
            session->execute(QStringLiteral("SELECT pg_sleep(30)"));
        } catch (const Error &) {
            failed = true;
        }
    });
    waitUntilRunning(*session);
    session->disconnect();
    running.join();
    session.reset();
    EXPECT_TRUE(failed);
}

// Neither a session that never connected nor one disconnected inside BEGIN may send anything. Both
// throw SessionError::notConnected(), and the transaction state reads the same before and after.
TEST_F(Session, StatementsWithoutAConnectionFailWithNotConnected)
{
    PostgresSession never(serverConfig(), userPassword());
    for (DatabaseSession *target : {static_cast<DatabaseSession *>(&never), static_cast<DatabaseSession *>(session.get())}) {
        if (target == session.get()) {
            session->execute(QStringLiteral("BEGIN"));
            session->disconnect();
        }
        const TransactionState before = target->transactionState();
        EXPECT_EQ(thrownBy<SessionError>([&] { target->execute(QStringLiteral("SELECT 1")); }), SessionError::notConnected());
        EXPECT_EQ(target->transactionState(), before);
    }
}

} // namespace
