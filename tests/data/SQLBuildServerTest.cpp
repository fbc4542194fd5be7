// Runs the generated SQL on the test cluster: filters must match the rows they
// describe, mutations must change exactly their row, and values too long for a
// column must fail instead of being stored cut.

#include "TestEnv.h"
#include "core/SQLIdentifier.h"
#include "data/BrowseSQL.h"
#include "data/FilterBuilder.h"
#include "data/MutationSQL.h"
#include "data/StatementSplitter.h"
#include "data/TypeCast.h"
#include "postgres/PostgresSession.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <unistd.h>

using namespace varn;
using O = FilterOperator;

namespace {

// The result of one statement. On success it holds the rows and the affected count. On
// PGServerError it holds the SQLSTATE and the message, and ok stays false from its default.
struct Outcome
{
    bool ok = false;
    std::string sqlState;
    std::string message;
    QList<ResultRow> rows;
    std::optional<qint64> affected;

    // The display texts of one column, SQL NULL as "<NULL>".
    QStringList column(int index) const
    {
        QStringList values;
        for (const ResultRow &row : rows) {
            const PGValue &v = row.values.at(index);
            values.append(v.isNull() ? QStringLiteral("<NULL>") : v.displayText());
        }
        return values;
    }
};

// The statements run through the application's own session.
class Server
{
public:
    // Connection details come from the test environment. A failed connect is caught and kept as
    // text, so connected() is false and SetUp can report the reason in its assertion.
    Server()
    {
        ConnectionConfig config;
        config.host = testenv::get("VARN_TEST_PG_HOST");
        config.port = testenv::getInt("VARN_TEST_PG_PORT");
        config.database = testenv::get("VARN_TEST_PG_DATABASE");
        config.username = testenv::get("VARN_TEST_PG_USER");
        m_session = std::make_unique<PostgresSession>(config, testenv::get("VARN_TEST_PG_PASSWORD"));
        try {
            m_session->connect();
        } catch (const Error &error) {
            m_error = error.userDescription().toStdString();
        }
    }

    bool connected() const { return m_session->status().isConnected(); }
    // The types the session read when it connected.
    PGTypeMap typeMap() const { return m_session->typeMap(); }
    const std::string &error() const { return m_error; }

    // Only PGServerError is caught. Other exceptions from execute leave this method and fail the
    // calling test.
    Outcome run(const QString &sql, const SQLParameters &parameters = {}) const
    {
        Outcome o;
        try {
            QueryResult result = m_session->execute(sql, parameters);
            o.ok = true;
            for (qsizetype r = 0; r < result.rowCount(); ++r)
                o.rows.append(result.row(r));
            // Stays empty when the result carries no affected count.
            o.affected = result.affectedRows;
        } catch (const PGServerError &error) {
            o.sqlState = error.sqlState.toStdString();
            o.message = error.userDescription().toStdString();
        }
        return o;
    }

    // Runs statements that must succeed (fixtures).
    void exec(const QString &sql) const
    {
        const Outcome o = run(sql);
        // ASSERT_TRUE in a void helper returns only from exec, not from the test. This is why the
        // fixtures check HasFatalFailure after SetUp.
        ASSERT_TRUE(o.ok) << sql.toStdString() << ": " << o.message;
    }

private:
    std::unique_ptr<PostgresSession> m_session;
    std::string m_error;
};

// A plain libpq connection for what the session does not do: sending a
// script as one simple query, which is how the server reads several
// statements in one text.
class SimpleQueryConnection
{
public:
    SimpleQueryConnection()
    {
        const std::string host = testenv::get("VARN_TEST_PG_HOST").toStdString();
        const std::string port = testenv::get("VARN_TEST_PG_PORT").toStdString();
        const std::string db = testenv::get("VARN_TEST_PG_DATABASE").toStdString();
        const std::string user = testenv::get("VARN_TEST_PG_USER").toStdString();
        const std::string password = testenv::get("VARN_TEST_PG_PASSWORD").toStdString();
        // PQconnectdbParams takes parallel keyword and value arrays ended by nullptr. The
        // std::string locals keep the values alive for the call. UTF8 matches the bytes that
        // toUtf8 sends in the scripts.
        const char *keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
        const char *values[] = {host.c_str(), port.c_str(), db.c_str(), user.c_str(), password.c_str(), "UTF8",
                                nullptr};
        // A failed connection is not thrown. It shows up later as a status other than
        // CONNECTION_OK, and statementsReadByServer then returns -1.
        m_conn.reset(PQconnectdbParams(keys, values, 0));
    }

    // The number of statements the server ran for the script; -1 when one failed.
    int statementsReadByServer(const QString &script) const
    {
        // PQsendQuery sends the whole script as one simple query, and the server answers with one
        // result per statement it runs.
        if (PQstatus(m_conn.get()) != CONNECTION_OK || !PQsendQuery(m_conn.get(), script.toUtf8().constData()))
            return -1;
        int count = 0;
        bool failed = false;
        // Reads results until PQgetResult returns null, which libpq requires before the connection
        // can be used again. Each result is cleared.
        while (PGresult *result = PQgetResult(m_conn.get())) {
            const ExecStatusType status = PQresultStatus(result);
            // Statements that return rows and statements that do not both count. An empty-query
            // result neither counts nor marks a failure.
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
                ++count;
            else if (status != PGRES_EMPTY_QUERY)
                failed = true;
            PQclear(result);
        }
        // After an error the server skips the rest of the script, so a partial count could match
        // the splitter by chance. -1 rules that out.
        return failed ? -1 : count;
    }

private:
    // Deleter that closes the libpq connection when m_conn is destroyed.
    struct Finish {
        void operator()(PGconn *c) const { PQfinish(c); }
    };
    std::unique_ptr<PGconn, Finish> m_conn;
};

// Columns default to nullable. The browse and mutation tests pass false only for "id".
ColumnInfo column(const QString &name, const QString &typeName, bool nullable = true)
{
    ColumnInfo c;
    c.name = name;
    c.typeName = typeName;
    c.isNullable = nullable;
    return c;
}

// A schema of its own per test, named with a quote and non-ASCII letters so
// that every statement also proves its quoting on the server.
class SQLBuildServer : public testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        server = std::make_unique<Server>();
        ASSERT_TRUE(server->connected()) << server->error();
        // The name combines the test name and the process id, so two processes running the same
        // test do not share a schema. For example, process 4321 gets Prüf
        // "EveryOperatorMatchesItsRows" 4321. The quote and the ü make every statement prove its
        // quoting on the server.
        schema = QStringLiteral("Prüf \"%1\" %2")
                     .arg(QString::fromStdString(testing::UnitTest::GetInstance()->current_test_info()->name()))
                     .arg(getpid());
        qschema = SQLIdentifier::quote(schema);
        // Drops any schema of the same name left behind by an earlier run that ended before
        // TearDown.
        server->exec("DROP SCHEMA IF EXISTS " + qschema + " CASCADE");
        server->exec("CREATE SCHEMA " + qschema);
    }

    void TearDown() override
    {
        // Uses run rather than exec so that a failing drop adds no assertion. The guard covers a
        // SetUp that ended before the server was made or connected.
        if (server && server->connected())
            server->run("DROP SCHEMA IF EXISTS " + qschema + " CASCADE");
    }

    // Schema-qualified and quoted table name, ready to paste into fixture SQL.
    QString table(const QString &name) const { return SQLIdentifier::qualified(schema, name); }

    std::unique_ptr<Server> server;
    QString schema;
    QString qschema;
};

// The browse fixture: five rows, each column holding values that tell a
// modifier-carrying cast apart from a plain one.
class FilterOnServer : public SQLBuildServer
{
protected:
    void SetUp() override
    {
        SQLBuildServer::SetUp();
        // Stops early when the base SetUp skipped or failed, so no fixture SQL runs without a
        // schema.
        if (IsSkipped() || HasFatalFailure())
            return;
        server->exec("CREATE TABLE " + table("Items") + R"( (
            id integer PRIMARY KEY,
            "Größe ""x""" numeric(5,2),
            v varchar(3),
            ch char(5),
            flag boolean,
            tags varchar(3)[],
            doc jsonb,
            body tsvector,
            at timestamp(0),
            bits bit(4)))");
        // Row 1 holds 1.23 and 'abcde', which a cast keeping its modifier would also match for
        // 1.234 or 'abcdefg'. Row 3 holds NULLs and 'A%c'. Row 5 holds empty strings and NULL
        // arrays and json, so NULL and empty stay distinguishable.
        server->exec("INSERT INTO " + table("Items") + R"( VALUES
            (1, 1.23, 'abc', 'abcde', true,  '{x,y}', '{"k": 1, "m": 2}', to_tsvector('english', 'fat cats'),  '2024-01-02 03:04:06', B'1011'),
            (2, 2.50, 'ab',  'ab',    false, '{y}',   '{"k": 2}',         to_tsvector('english', 'lazy dogs'), '2024-01-02 03:04:05', B'0000'),
            (3, NULL, 'A%c', NULL,    NULL,  '{}',    '[]',               NULL,                                NULL,                  NULL),
            (4, 0.00, 'x_z', 'x',     true,  '{xyz}', '{"k": 1}',         to_tsvector('english', 'cat'),      '2023-12-31 23:59:59', B'1111'),
            (5, 999.99, '',  '',      false, NULL,    NULL,               to_tsvector('english', ''),         NULL,                  B'0001'))");
        // Type names carry their modifiers as the catalog prints them, so the filter builder has
        // to drop them for its casts.
        columns = {column("id", "integer", false),
                   column("Größe \"x\"", "numeric(5,2)"),
                   column("v", "character varying(3)"),
                   column("ch", "character(5)"),
                   column("flag", "boolean"),
                   column("tags", "character varying(3)[]"),
                   column("doc", "jsonb"),
                   column("body", "tsvector"),
                   column("at", "timestamp(0) without time zone"),
                   column("bits", "bit(4)")};
    }

    // Ids of the rows the rule matches, through the page query.
    QStringList matchingIds(const QString &columnName, FilterOperator op, const QString &value)
    {
        return matchingIds(u"Items", columns, columnName, op, value);
    }

    QStringList matchingIds(QStringView tableName, const QList<ColumnInfo> &tableColumns, const QString &columnName,
                            FilterOperator op, const QString &value)
    {
        QString type;
        // Finds the column's type by name. An unknown column leaves the type empty.
        for (const ColumnInfo &c : tableColumns) {
            if (c.name == columnName)
                type = c.typeName;
        }
        // The kind is unknown, so the builder works from the type name alone. The clause numbers
        // its parameters from 1.
        const FilterRule rule{QUuid::createUuid(), columnName, type, PGTypeKind::unknown, op, value};
        const SQLFragment filter = FilterBuilder::whereClause({rule}, 1);
        // Sorted by id ascending with room for 100 rows, so all matching ids come back in a fixed
        // order. Column 0 is id because it is listed first.
        const SQLFragment page = BrowseSQL::select(schema, tableName, tableColumns, filter, std::nullopt,
                                                   {SortDescriptor{"id", true}}, 100, 0);
        const Outcome o = server->run(page.sql, page.parameters);
        EXPECT_TRUE(o.ok) << page.sql.toStdString() << ": " << o.message;
        return o.column(0);
    }

    QList<ColumnInfo> columns;
};

TEST_F(FilterOnServer, EveryOperatorMatchesItsRows)
{
    const QString n = QStringLiteral("Größe \"x\"");
    const struct
    {
        QString column;
        FilterOperator op;
        QString value;
        QStringList ids;
    } cases[] = {
        {n, O::equals, "1.23", {"1"}},
        {n, O::notEquals, "1.23", {"2", "4", "5"}},
        {n, O::greaterThan, "1.23", {"2", "5"}},
        {n, O::greaterOrEqual, "1.23", {"1", "2", "5"}},
        {n, O::lessThan, "1.23", {"4"}},
        {n, O::lessOrEqual, "1.23", {"1", "4"}},
        {"v", O::contains, "b", {"1", "2"}},
        {"v", O::notContains, "b", {"3", "4", "5"}},
        {"v", O::startsWith, "a", {"1", "2", "3"}},
        {"v", O::endsWith, "C", {"1", "3"}},
        {"v", O::like, "a%", {"1", "2"}},
        {"v", O::ilike, "a%", {"1", "2", "3"}},
        {"v", O::like, "x_z", {"4"}}, // underscore stays a pattern character
        {"v", O::regex, "^[a-z]{3}$", {"1"}},
        {"ch", O::isNull, "", {"3"}},
        {"ch", O::isNotNull, "", {"1", "2", "4", "5"}},
        {"flag", O::isTrue, "", {"1", "4"}},
        {"flag", O::isFalse, "", {"2", "5"}},
        {"id", O::inList, " 1, 3,,5 ", {"1", "3", "5"}},
        {"id", O::notInList, "1,3", {"2", "4", "5"}},
        {"v", O::inList, "ab, , abc", {"1", "2", "5"}}, // the blank piece matches the empty text
        {"tags", O::arrayContains, "y", {"1", "2"}},
        {"doc", O::jsonContains, R"({"k": 1})", {"1", "4"}},
        {"body", O::textSearch, "cat", {"1", "4"}},
        {"at", O::greaterOrEqual, "2024-01-01", {"1", "2"}},
        {"bits", O::equals, "1011", {"1"}},
        // Casts without the modifier compare the full value.
        {n, O::equals, "1.234", {}},
        {n, O::inList, "1.225, 2.5", {"2"}},
        {"v", O::equals, "abcdef", {}},
        {"ch", O::equals, "abcdefg", {}},
        {"ch", O::equals, "ab", {"2"}},
        {"at", O::equals, "2024-01-02 03:04:05.6", {}},
        {"tags", O::arrayContains, "xyzzy", {}},
    };
    for (const auto &c : cases) {
        // The failure message prints the column, the operator's text and the operand, since the
        // cases carry no names.
        EXPECT_EQ(matchingIds(c.column, c.op, c.value), c.ids)
            << c.column.toStdString() << " " << toText(c.op).toStdString() << " " << c.value.toStdString();
    }
}

// "contains", "starts with" and "ends with" look for the operand's own
// characters, whatever LIKE would make of them; LIKE and ILIKE stay patterns.
TEST_F(FilterOnServer, TextOperatorsFindTheOperandsOwnPercentUnderscoreAndBackslash)
{
    server->exec("CREATE TABLE " + table("Marks") + " (id integer PRIMARY KEY, v text)");
    // With standard-conforming strings, 'a\b' and 'x\' hold a real backslash. Each row puts %, _
    // or a backslash at a different place, so the start, end and middle can all be told apart.
    server->exec("INSERT INTO " + table("Marks") + R"( VALUES
        (1, 'a%b'), (2, 'a_b'), (3, 'axb'), (4, 'a\b'), (5, '100%'), (6, '1000'), (7, '_x'), (8, '%x'), (9, 'x\'))");
    const QList<ColumnInfo> marks = {column("id", "integer", false), column("v", "text")};
    const struct
    {
        FilterOperator op;
        QString value;
        QStringList ids;
    } cases[] = {
        {O::contains, "%", {"1", "5", "8"}},
        {O::contains, "_", {"2", "7"}},
        {O::contains, "\\", {"4", "9"}},
        {O::contains, "a_b", {"2"}},
        {O::contains, "100%", {"5"}},
        {O::contains, "A%B", {"1"}}, // still without regard to case
        {O::notContains, "%", {"2", "3", "4", "6", "7", "9"}},
        {O::notContains, "_", {"1", "3", "4", "5", "6", "8", "9"}},
        {O::notContains, "\\", {"1", "2", "3", "5", "6", "7", "8"}},
        {O::startsWith, "%", {"8"}},
        {O::startsWith, "_", {"7"}},
        {O::startsWith, "a\\", {"4"}},
        {O::endsWith, "%", {"5"}},
        {O::endsWith, "\\", {"9"}},
        {O::endsWith, "_b", {"2"}},
        {O::like, "a_b", {"1", "2", "3", "4"}},
        {O::ilike, "A\\%B", {"1"}},
        {O::like, "%\\\\", {"9"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matchingIds(u"Marks", marks, "v", c.op, c.value), c.ids)
            << toText(c.op).toStdString() << " " << c.value.toStdString();
}

TEST_F(FilterOnServer, PageAndCountAgreeUnderFilterAndRawWhere)
{
    // Flag not NULL and id above 1 leave rows 2, 4 and 5. The raw WHERE then removes 4.
    const SQLFragment filter =
        FilterBuilder::whereClause({{QUuid::createUuid(), "flag", "boolean", PGTypeKind::boolean, O::isNotNull, ""},
                                    {QUuid::createUuid(), "id", "integer", PGTypeKind::integer, O::greaterThan, "1"}},
                                   1);
    // A raw WHERE that ends in a line comment keeps LIMIT and OFFSET working.
    const QString raw = QStringLiteral("id <> 4 -- not the fourth");
    const SQLFragment page =
        BrowseSQL::select(schema, u"Items", columns, filter, raw, {SortDescriptor{"id", false}}, 1, 1);
    const Outcome pageRows = server->run(page.sql, page.parameters);
    ASSERT_TRUE(pageRows.ok) << pageRows.message;
    EXPECT_EQ(pageRows.column(0), QStringList({"2"})); // ids 5 and 2 match; the second page of one row

    // The count uses the same filter and raw WHERE without paging, so it must report both matching
    // rows.
    const SQLFragment count = BrowseSQL::exactCount(schema, u"Items", filter, raw);
    const Outcome counted = server->run(count.sql, count.parameters);
    ASSERT_TRUE(counted.ok) << counted.message;
    EXPECT_EQ(counted.column(0), QStringList({"2"}));

    // Every column comes back as text under its own name.
    const SQLFragment all = BrowseSQL::select(schema, u"Items", columns, std::nullopt, std::nullopt, {}, 10, 0);
    const Outcome everything = server->run(all.sql, all.parameters);
    ASSERT_TRUE(everything.ok) << everything.message;
    ASSERT_EQ(everything.rows.size(), 5u);
    // The numeric comes back as the text 1.23 and the char(5) as its full five characters.
    EXPECT_EQ(everything.column(1).first(), QStringLiteral("1.23"));
    EXPECT_EQ(everything.column(3).first(), QStringLiteral("abcde"));
}

TEST_F(SQLBuildServer, PagesSortByTheColumnsOwnTypeNotByItsText)
{
    // Every column is read as text under its own name; sorting by that
    // text would put 10 before 9 and -1 before -2.
    server->exec("CREATE TABLE " + table("Numbers") + " (id integer PRIMARY KEY, n numeric)");
    server->exec("INSERT INTO " + table("Numbers") + " VALUES (9, -1), (10, -2), (2, 100)");
    // With sorting by text, ids would order 10, 2, 9 and the values would order -1, -2, 100.
    const QList<ColumnInfo> columns{column("id", "integer", false), column("n", "numeric")};
    const struct
    {
        const char *name;
        QList<SortDescriptor> sort;
        QStringList ids;
    } cases[] = {
        {"the key orders", {}, {"2", "9", "10"}},
        {"the user's sort", {SortDescriptor{"n", true}}, {"10", "9", "2"}},
        {"the user's sort on the key, descending", {SortDescriptor{"id", false}}, {"10", "9", "2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The final {"id"} names the key columns, which order the page when no sort is given: 2,
        // 9, 10 by number. Sorting by n ascending gives -2, -1, 100, which are ids 10, 9, 2.
        const SQLFragment page = BrowseSQL::select(schema, u"Numbers", columns, std::nullopt, std::nullopt, c.sort,
                                                   10, 0, {"id"});
        const Outcome o = server->run(page.sql, page.parameters);
        ASSERT_TRUE(o.ok) << o.message;
        EXPECT_EQ(o.column(0), c.ids);
    }
}

TEST_F(FilterOnServer, RawWhereWithAnUnclosedCommentFailsInsteadOfLoadingEverything)
{
    // The unclosed block comment would swallow everything after it, the LIMIT included, if the raw
    // text were pasted in as is. The test expects the server's error instead of an unlimited page.
    const SQLFragment page = BrowseSQL::select(schema, u"Items", columns, std::nullopt, QStringLiteral("true /* x"),
                                               {}, 1, 0);
    const Outcome o = server->run(page.sql, page.parameters);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.sqlState, "42601");
}

class MutationOnServer : public SQLBuildServer
{
protected:
    void SetUp() override
    {
        SQLBuildServer::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The serial id lets DEFAULT pick the key. The name column holds a quote. The limited
        // types mirror the overflow cases further down, and note has a default to show DEFAULT
        // reaching the server.
        server->exec("CREATE TABLE " + table("Rows") + R"( (
            id serial PRIMARY KEY,
            "Name ""q""" varchar(3),
            code char(5),
            amount numeric(5,2),
            bits bit(4),
            flag boolean,
            ref uuid,
            data bytea,
            ratio float8,
            note text DEFAULT 'none'))");
        // Pairs has no primary key, only a NOT NULL two-column unique key, so rows are addressed
        // through uniqueColumns.
        server->exec("CREATE TABLE " + table("Pairs") + " (a text NOT NULL, b integer NOT NULL, v text, UNIQUE (a, b))");
    }

    QStringList row(const QString &where) const
    {
        // Nine columns, each cast to text, in the order the expected lists use.
        const Outcome o = server->run("SELECT \"Name \"\"q\"\"\", code, amount::text, bits::text, flag::text, ref::text, "
                                      "data::text, ratio::text, note FROM "
                                      + table("Rows") + " WHERE " + where);
        EXPECT_TRUE(o.ok) << o.message;
        // Returns an empty list unless exactly one row matches, so a missing or duplicated row
        // fails the comparison.
        if (o.rows.size() != 1)
            return {};
        QStringList values;
        for (int i = 0; i < o.rows.front().values.size(); ++i)
            values.append(o.column(i).first());
        return values;
    }

    Outcome apply(const MutationStatement &s) const
    {
        const Outcome o = server->run(s.sql, s.parameters);
        if (o.ok) {
            // The affected count is checked only on success. A failed statement is returned for
            // the caller to inspect.
            EXPECT_EQ(o.affected, s.expectedAffectedRows) << s.sql.toStdString();
        }
        return o;
    }

    // Unquoted column name. The builders add the quotes, and the fixture SQL spells out the
    // doubled quote by hand.
    const QString nameColumn = QStringLiteral("Name \"q\"");
};

TEST_F(MutationOnServer, InsertUpdateDeleteOneRow)
{
    // "id" and "note" are DEFAULT, so the serial gives 1 and note becomes 'none'. The char(5)
    // value reads back padded as "xy   ".
    const QList<MutationSQL::InsertValue> values = {
        {"id", "integer", std::nullopt},
        {nameColumn, "character varying(3)", PGValue::string("abc")},
        {"code", "character(5)", PGValue::string("xy")},
        {"amount", "numeric(5,2)", PGValue::decimal("123.45")},
        {"bits", "bit(4)", PGValue::string("1010")},
        {"flag", "boolean", PGValue::fromBool(true)},
        {"ref", "uuid", PGValue::uuid(QUuid("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"))},
        {"data", "bytea", PGValue::bytea(QByteArray("\x00\xab", 2))},
        {"ratio", "double precision", PGValue::fromFloat(2.5)},
        {"note", "text", std::nullopt},
    };
    ASSERT_TRUE(apply(MutationSQL::insert(schema, u"Rows", values)).ok);
    EXPECT_EQ(row("id = 1"), QStringList({"abc", "xy   ", "123.45", "1010", "true",
                                          "6f9619ff-8b86-d011-b42d-00cf4fc964ff", "\\x00ab", "2.5", "none"}));

    // The key travels as the server's text and is read back in its type.
    const RowIdentity key = RowIdentity::primaryKey({"id"});
    const MutationSQL::KeyValues keys = {{"id", PGValue::fromInt(1)}};
    const MutationSQL::KeyTypes types = {{"id", "integer"}};
    // The name is set to NULL, written inline. -1.5 reads back as -1.50 under the column's scale
    // of 2.
    const MutationStatement update = MutationSQL::update(
        schema, u"Rows", key, keys, types,
        {{nameColumn, "character varying(3)", PGValue::null()}, {"amount", "numeric(5,2)", PGValue::decimal("-1.5")},
         {"flag", "boolean", PGValue::fromBool(false)}});
    ASSERT_TRUE(apply(update).ok);
    EXPECT_EQ(row("id = 1"), QStringList({"<NULL>", "xy   ", "-1.50", "1010", "false",
                                          "6f9619ff-8b86-d011-b42d-00cf4fc964ff", "\\x00ab", "2.5", "none"}));

    // A key that no longer matches changes nothing.
    const MutationStatement missing = MutationSQL::update(schema, u"Rows", key, {{"id", PGValue::fromInt(99)}}, types,
                                                          {{"note", "text", PGValue::string("x")}});
    // Run directly rather than through apply, since apply would expect one affected row and this
    // statement must affect none.
    const Outcome missed = server->run(missing.sql, missing.parameters);
    ASSERT_TRUE(missed.ok) << missed.message;
    EXPECT_EQ(missed.affected, 0);

    // DEFAULT VALUES takes id 2 from the serial. Deleting id 1 then leaves only that row, with
    // note 'none'.
    ASSERT_TRUE(apply(MutationSQL::insert(schema, u"Rows", {})).ok); // DEFAULT VALUES
    ASSERT_TRUE(apply(MutationSQL::delete_(schema, u"Rows", key, keys, types)).ok);
    const Outcome left = server->run("SELECT id::text, note FROM " + table("Rows"));
    ASSERT_TRUE(left.ok);
    EXPECT_EQ(left.column(0), QStringList({"2"}));
    EXPECT_EQ(left.column(1), QStringList({"none"}));
}

TEST_F(MutationOnServer, TwoColumnUniqueKey)
{
    server->exec("INSERT INTO " + table("Pairs") + " VALUES ('a', 1, 'one'), ('a', 2, 'two'), ('b', 1, 'three')");
    const RowIdentity key = RowIdentity::uniqueColumns({"a", "b"});
    const MutationSQL::KeyValues keys = {{"a", PGValue::string("a")}, {"b", PGValue::fromInt(2)}};
    const MutationSQL::KeyTypes types = {{"a", "text"}, {"b", "integer"}};
    // The row ('a', 2) becomes 'changed' and the row ('b', 1) is deleted. Ordered by a and b, the
    // rows left are 'one' and 'changed'.
    ASSERT_TRUE(
        apply(MutationSQL::update(schema, u"Pairs", key, keys, types, {{"v", "text", PGValue::string("changed")}})).ok);
    ASSERT_TRUE(apply(MutationSQL::delete_(schema, u"Pairs", key,
                                           {{"a", PGValue::string("b")}, {"b", PGValue::fromInt(1)}}, types))
                    .ok);
    const Outcome o = server->run("SELECT v FROM " + table("Pairs") + " ORDER BY a, b");
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.column(0), QStringList({"one", "changed"}));
}

TEST_F(MutationOnServer, ValuesTooLongForTheColumnFailInsteadOfBeingCut)
{
    server->exec("INSERT INTO " + table("Rows") + " (id, \"Name \"\"q\"\"\", code, amount, bits) VALUES "
                 "(1, 'ok', 'ok', 1, B'0000')");
    const RowIdentity key = RowIdentity::primaryKey({"id"});
    const MutationSQL::KeyValues keys = {{"id", PGValue::fromInt(1)}};
    const struct
    {
        QString column;
        QString type;
        PGValue value;
        std::string sqlState;
    } cases[] = {
        {nameColumn, "character varying(3)", PGValue::string("abcdef"), "22001"},
        {"code", "character(5)", PGValue::string("abcdefg"), "22001"},
        {"bits", "bit(4)", PGValue::string("10110"), "22026"},
        {"amount", "numeric(5,2)", PGValue::decimal("12345.6"), "22003"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column.toStdString());
        // A new row with id 2 and the overflowing value must be refused, not stored cut.
        const MutationStatement insert =
            MutationSQL::insert(schema, u"Rows", {{"id", "integer", PGValue::fromInt(2)}, {c.column, c.type, c.value}});
        const Outcome inserted = server->run(insert.sql, insert.parameters);
        EXPECT_FALSE(inserted.ok);
        EXPECT_EQ(inserted.sqlState, c.sqlState) << inserted.message;

        const MutationStatement update
            = MutationSQL::update(schema, u"Rows", key, keys, {{"id", "integer"}}, {{c.column, c.type, c.value}});
        const Outcome updated = server->run(update.sql, update.parameters);
        EXPECT_FALSE(updated.ok);
        EXPECT_EQ(updated.sqlState, c.sqlState) << updated.message;
    }
    // Row 1 still holds its seeded values, and the count proves no insert got through.
    EXPECT_EQ(row("id = 1").mid(0, 4), QStringList({"ok", "ok   ", "1.00", "0000"}));
    const Outcome count = server->run("SELECT count(*)::text FROM " + table("Rows"));
    EXPECT_EQ(count.column(0), QStringList({"1"}));
}

// A domain over varchar(n), char(n) or bit(n) refuses a too-long value as the
// plain type does, instead of storing it cut; a filter compares the full
// value (an array of such a domain refuses it). The casts come from the types
// of a session that connected after the domains were made.
TEST_F(SQLBuildServer, ValuesForDomainsOverLimitedTypesAreNotCut)
{
    server->exec("CREATE DOMAIN " + table("Code") + " AS varchar(3)");
    server->exec("CREATE DOMAIN " + table("Tag") + " AS char(3)");
    server->exec("CREATE DOMAIN " + table("Bits") + " AS bit(3)");
    // A domain over another domain, to check that the limit is found through two levels.
    server->exec("CREATE DOMAIN " + table("Inner code") + " AS " + table("Code") + " CHECK (VALUE <> 'no')");
    server->exec("CREATE TABLE " + table("Domains") + " (id integer PRIMARY KEY, code " + table("Code") + ", tag "
                 + table("Tag") + ", bits " + table("Bits") + ", inner_code " + table("Inner code") + ", codes "
                 + table("Code") + "[])");
    // Row 1 as concat_ws prints it. The contents query must keep returning this after every failed
    // statement.
    const QString original = "1:abc:abc:101:abc:{abc}";
    const QString contents = "SELECT string_agg(concat_ws(':', id, code, tag, bits, inner_code, codes), ',') FROM "
                             + table("Domains");
    server->exec("INSERT INTO " + table("Domains") + " VALUES (1, 'abc', 'abc', B'101', 'abc', '{abc}')");
    // Reads each column's type oid and its name with the modifier. attnum above 1 skips "id".
    const Outcome catalog = server->run("SELECT attname::text, atttypid::int8, format_type(atttypid, atttypmod) "
                                        "FROM pg_attribute WHERE attrelid = $1::regclass AND attnum > 1 "
                                        "ORDER BY attnum",
                                        {table("Domains")});
    ASSERT_TRUE(catalog.ok) << catalog.message;
    QHash<QString, std::pair<quint32, QString>> types;
    for (const ResultRow &row : catalog.rows)
        types.insert(row.values[0].displayText(), {quint32(row.values[1].displayText().toUInt()), row.values[2].displayText()});

    // A second session, connected after the domains exist, supplies the type map from which the
    // casts are derived.
    const Server fresh;
    ASSERT_TRUE(fresh.connected()) << fresh.error();
    const struct
    {
        QString column;
        QString tooLong;
        std::string sqlState;
        QString fits;
        QString fitsStored;
        QString filterMatch;            // the stored value, which an equality filter finds
        std::string filterTooLongState; // of a filter on the too-long value; it matches nothing without one
    } cases[] = {
        {"code", "abcd", "22001", "xyz", "xyz", "abc", ""},
        {"tag", "abcd", "22001", "xy", "xy ", "abc", ""},
        {"bits", "1010", "22026", "011", "011", "101", ""},
        {"inner_code", "abcd", "22001", "xyz", "xyz", "abc", ""},
        {"codes", "{abcd}", "22001", "{xyz}", "{xyz}", "{abc}", "22001"},
    };
    const RowIdentity key = RowIdentity::primaryKey({"id"});
    const MutationSQL::KeyValues keys = {{"id", PGValue::fromInt(1)}};
    const PGTypeMap map = fresh.typeMap();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column.toStdString());
        // A column missing from the catalog rows would give a zero oid and an empty name.
        const auto [oid, typeName] = types.value(c.column);
        // The cast type comes from the fresh session's map together with the catalog name.
        const QString type = TypeCast::parameterType(map, oid, typeName);

        const MutationStatement insert = MutationSQL::insert(
            schema, u"Domains", {{"id", "integer", PGValue::fromInt(2)}, {c.column, type, PGValue::string(c.tooLong)}});
        const Outcome inserted = server->run(insert.sql, insert.parameters);
        EXPECT_FALSE(inserted.ok) << insert.sql.toStdString();
        EXPECT_EQ(inserted.sqlState, c.sqlState) << inserted.message;

        const MutationStatement update =
            MutationSQL::update(schema, u"Domains", key, keys, {{"id", "integer"}},
                                {{c.column, type, PGValue::string(c.tooLong)}});
        const Outcome updated = server->run(update.sql, update.parameters);
        EXPECT_FALSE(updated.ok) << update.sql.toStdString();
        EXPECT_EQ(updated.sqlState, c.sqlState) << updated.message;

        const auto filtered = [&](const QString &value) {
            // An equality filter on the column, numbered from 1 and run directly as the WHERE of a
            // plain select.
            const FilterRule rule{QUuid::createUuid(), c.column, type, PGTypeKind::unknown, O::equals, value};
            const SQLFragment filter = FilterBuilder::whereClause({rule}, 1);
            return server->run("SELECT id FROM " + table("Domains") + " WHERE " + filter.sql, filter.parameters);
        };
        const auto matching = [&](const QString &value) {
            const Outcome o = filtered(value);
            EXPECT_TRUE(o.ok) << o.message;
            return o.rows.size();
        };
        EXPECT_EQ(matching(c.filterMatch), 1u);
        const Outcome tooLong = filtered(c.tooLong);
        // For every column except codes no error is expected, so sqlState stays empty and the row
        // count must still be 0.
        EXPECT_EQ(tooLong.sqlState, c.filterTooLongState) << tooLong.message;
        EXPECT_EQ(tooLong.rows.size(), 0u) << "the value was cut before the comparison";
        // Neither the failed insert, the failed update nor the filters changed row 1.
        EXPECT_EQ(server->run(contents).column(0), QStringList({original}));

        // A value that fits goes in and comes out whole, and a filter finds it.
        const QString stored = "SELECT format('%s', " + SQLIdentifier::quote(c.column) + ") FROM " + table("Domains")
                               + " WHERE id = 2";
        // Reuses the insert SQL with new parameters. Its $1 is the id and $2 the column's value.
        const Outcome fits = server->run(insert.sql, {"2", c.fits});
        EXPECT_TRUE(fits.ok) << fits.message;
        EXPECT_EQ(server->run(stored).column(0), QStringList({c.fitsStored}));
        EXPECT_EQ(matching(c.fits), 1u);
        // Setting row 2 to row 1's value makes the equality filter find both rows. Deleting row 2
        // afterwards leaves row 1 alone for the next case.
        const MutationStatement change = MutationSQL::update(schema, u"Domains", key, {{"id", PGValue::fromInt(2)}},
                                                             {{"id", "integer"}},
                                                             {{c.column, type, PGValue::string(c.filterMatch)}});
        EXPECT_TRUE(server->run(change.sql, change.parameters).ok);
        EXPECT_EQ(matching(c.filterMatch), 2u);
        server->exec("DELETE FROM " + table("Domains") + " WHERE id = 2");
    }
}

// What the server prints for a column's type without its modifier is what
// the builders must cast to.
TEST_F(SQLBuildServer, CastTypesMatchTheServersBareTypeNames)
{
    // Covers modifiers on strings, bits, numerics, times and intervals (including interval
    // fields), arrays of several dimensions, the quoted "char" type, and types given without a
    // modifier.
    server->exec("CREATE TABLE " + table("Types") + R"( (
        a varchar(3), b char(5), c bit(4), d numeric(5,2), e timestamp(3), f timestamptz(2), g time(1),
        h timetz(4), i interval day to second(3), j interval year to month, k interval(2), l varbit(7),
        m varchar(3)[], n char(2)[][], o bit(3)[], p numeric(4)[], q "char", r char, s bpchar, t bit,
        u interval hour[], v text, w integer[], x double precision))");
    server->exec("CREATE TYPE " + table("Mood") + " AS ENUM ('ok')");
    // An enum and an array of it, whose names the server prints schema-qualified.
    server->exec("CREATE TABLE " + table("Types2") + " (m " + table("Mood") + ", ms " + table("Mood") + "[])");
    // Every column of this database, the catalogs' own included.
    const Outcome o = server->run("SELECT DISTINCT format_type(atttypid, atttypmod), format_type(atttypid, -1) "
                                  "FROM pg_attribute WHERE attnum > 0 AND NOT attisdropped");
    ASSERT_TRUE(o.ok) << o.message;
    // More than 40 distinct pairs shows that the catalogs' own columns were read, not just the two
    // tables made here.
    ASSERT_GT(o.rows.size(), 40u);
    const QStringList withModifier = o.column(0);
    const QStringList bare = o.column(1);
    for (qsizetype i = 0; i < withModifier.size(); ++i)
        EXPECT_EQ(TypeCast::withoutModifier(withModifier[i]), bare[i]) << withModifier[i].toStdString();
}

TEST_F(SQLBuildServer, SplitterReadsScriptsAsTheServerDoes)
{
    server->exec("CREATE TABLE " + table("T") + " (x int)");
    const QString t = table("T");
    // Among others, the second script's E'a\' escapes its closing quote. The string then runs on
    // through the DELETE to the quote after --, so the server runs two statements and the DELETE
    // is never run. The scripts also cover dollar quotes with a non-ASCII tag and nested tags,
    // nested block comments, CR and CRLF line ends, a combining accent after a quote, and a U&
    // string.
    const QString scripts[] = {
        "SELECT 1; SELECT 'a;b'; SELECT \"?column?\" FROM (SELECT 2) s(\"?column?\")",
        "SELECT E'a\\'; DELETE FROM " + t + "; --'; SELECT 2",
        "SELECT e'\\\\'; SELECT 'x\\'",
        "SELECT $€$ a; b $€$; SELECT $$;$$",
        "SELECT $a$ $b$ ; $a$; SELECT $tag_1$;$tag_1$",
        "-- c;\r\nSELECT 1;\r-- d;\rSELECT 2",
        "/* a /* b */ ; */ SELECT 1; SELECT 2 /* ; */",
        QString::fromUtf16(u"SELECT 'a'\u0301, 'b;c'; SELECT 2"),
        "SELECT 1 -- x; y\n; SELECT U&'d\\0061t\\+000061;'",
    };
    const SimpleQueryConnection simple;
    for (const QString &script : scripts) {
        const QList<StatementSplitter::Statement> statements = StatementSplitter::split(script);
        // The splitter's count must equal what the server ran for the script as one simple query.
        // If the server failed on the script, -1 can never match.
        EXPECT_EQ(int(statements.size()), simple.statementsReadByServer(script)) << script.toStdString();
        for (const StatementSplitter::Statement &s : statements) {
            // Each piece must also run alone through the session, which shows the split kept every
            // statement whole.
            const Outcome o = server->run(s.sql);
            EXPECT_TRUE(o.ok) << s.sql.toStdString() << ": " << o.message;
        }
    }
}

} // namespace
