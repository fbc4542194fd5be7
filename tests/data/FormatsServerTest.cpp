// Checks the CSV reader against PostgreSQL's own CSV parser, and loads the
// CSV, TSV and SQL INSERT exports back into the server to prove that nothing
// changes on the round trip, also for arrays whose lower bounds are not 1.

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "core/SQLIdentifier.h"
#include "data/CSVFile.h"
#include "data/CSVReader.h"
#include "data/CopyRendering.h"
#include "data/ExportWriter.h"
#include "data/MutationSQL.h"
#include "postgres/PostgresSession.h"

#include <QUuid>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <functional>
#include <limits>
#include <memory>

using namespace varn;

namespace {

// Lets a unique_ptr own a PGresult and free it with PQclear when it leaves scope, so every early
// return in Connection still frees the result it was handed.
struct ResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A plain libpq connection to the test database.
class Connection
{
public:
    // The QByteArrays must stay alive until PQconnectdbParams has run, because the values array
    // points into them. UTF8 as client encoding matches the toUtf8 and fromUtf8 conversions used
    // on every text sent and read, and client_min_messages=warning keeps notices, such as those
    // from DROP TABLE IF EXISTS, out of the test output.
    Connection()
    {
        const QByteArray host = testenv::get("VARN_TEST_PG_HOST").toUtf8();
        const QByteArray port = testenv::get("VARN_TEST_PG_PORT").toUtf8();
        const QByteArray database = testenv::get("VARN_TEST_PG_DATABASE").toUtf8();
        const QByteArray user = testenv::get("VARN_TEST_PG_USER").toUtf8();
        const QByteArray password = testenv::get("VARN_TEST_PG_PASSWORD").toUtf8();
        // keys and values are parallel arrays ended by nullptr. The last argument 0 makes libpq
        // take dbname literally instead of parsing it as a connection string.
        const char *keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", "options", nullptr};
        const char *values[] = {host.constData(),     port.constData(), database.constData(),
                                user.constData(),     password.constData(), "UTF8",
                                "-c client_min_messages=warning", nullptr};
        // A failed connection throws nothing; it shows up through ok() and error(), which
        // CONNECT_OR_FAIL checks before any test uses the connection.
        m_conn = PQconnectdbParams(keys, values, 0);
    }
    ~Connection() { PQfinish(m_conn); }
    // Copies are refused because two copies would each call PQfinish on the same PGconn.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    QString error() const { return QString::fromUtf8(PQerrorMessage(m_conn)); }

    // Runs one or more statements; the error text, empty on success.
    QString exec(const QString &sql)
    {
        // PQsendQuery is used rather than PQexec so a string of several statements yields one
        // result per statement. The drain loop below can then find the first failing one, and it
        // leaves the connection ready for the next command.
        if (!PQsendQuery(m_conn, sql.toUtf8().constData()))
            return error();
        QString failure;
        while (PGresult *raw = PQgetResult(m_conn)) {
            const Result result(raw);
            const ExecStatusType status = PQresultStatus(raw);
            // Only the first error is kept. Once a statement fails, the server skips the rest of a
            // multi-statement string, so later results add nothing useful.
            if (failure.isEmpty() && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
                failure = QString::fromUtf8(PQresultErrorMessage(raw));
        }
        return failure;
    }

    // Rows of text values (NULL as none), or an error.
    QList<QList<std::optional<QString>>> query(const QString &sql, QString *failure = nullptr)
    {
        const Result result(PQexec(m_conn, sql.toUtf8().constData()));
        QList<QList<std::optional<QString>>> rows;
        // Any status other than returned rows counts as a failure. The caller then gets an empty
        // list and, if it asked for it, the server's message.
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            if (failure)
                *failure = QString::fromUtf8(PQresultErrorMessage(result.get()));
            return rows;
        }
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            QList<std::optional<QString>> row;
            for (int c = 0; c < PQnfields(result.get()); ++c) {
                // NULL cells become nullopt, so they stay distinct from an empty string. The CSV
                // cases depend on that difference, for example "" against an empty unquoted field.
                if (PQgetisnull(result.get(), r, c))
                    row.append(std::nullopt);
                else
                    row.append(QString::fromUtf8(PQgetvalue(result.get(), r, c)));
            }
            rows.append(row);
        }
        return rows;
    }

    // COPY ... FROM STDIN with the data; the error text, empty on success.
    QString copyIn(const QString &copySql, const QString &data)
    {
        // The server must first answer with PGRES_COPY_IN before data may be sent; any other
        // status carries the error, for example a bad option in the COPY statement.
        Result start(PQexec(m_conn, copySql.toUtf8().constData()));
        if (PQresultStatus(start.get()) != PGRES_COPY_IN)
            return QString::fromUtf8(PQresultErrorMessage(start.get()));
        const QByteArray bytes = data.toUtf8();
        // The whole text goes in one chunk, followed at once by the end-of-copy message.
        if (PQputCopyData(m_conn, bytes.constData(), int(bytes.size())) != 1 || PQputCopyEnd(m_conn, nullptr) != 1)
            return error();
        QString failure;
        // Errors in the data itself, such as a malformed CSV line or a value the column type
        // rejects, arrive only in the results that follow PQputCopyEnd.
        while (PGresult *raw = PQgetResult(m_conn)) {
            const Result result(raw);
            if (failure.isEmpty() && PQresultStatus(raw) != PGRES_COMMAND_OK)
                failure = QString::fromUtf8(PQresultErrorMessage(raw));
        }
        return failure;
    }

    // Inserts one row with text parameters (NULL for none).
    QString insert(const QString &sql, const QList<std::optional<QString>> &parameters)
    {
        // storage keeps each parameter's UTF-8 bytes alive until PQexecParams has run, since
        // values only holds pointers into them.
        QList<QByteArray> storage;
        std::vector<const char *> values;
        for (const std::optional<QString> &p : parameters) {
            storage.append(p ? p->toUtf8() : QByteArray());
            // A null pointer tells libpq that the parameter is SQL NULL.
            values.push_back(p ? storage.back().constData() : nullptr);
        }
        // Without parameter types the server infers each one from its place in the statement. A
        // text $8 in the src insert, for example, is read as uuid. Parameters and results both use
        // the text format.
        const Result result(PQexecParams(m_conn, sql.toUtf8().constData(), int(values.size()), nullptr,
                                         values.data(), nullptr, nullptr, 0));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            return QString::fromUtf8(PQresultErrorMessage(result.get()));
        return QString();
    }

private:
    PGconn *m_conn = nullptr;
};

// Declares a connection with the given name after VARN_REQUIRE_POSTGRES and ends the test with
// libpq's message when it is not connected. Because it uses ASSERT_TRUE, it only fits inside a
// test body that returns void.
#define CONNECT_OR_FAIL(conn)                                                                                      \
    VARN_REQUIRE_POSTGRES();                                                                                       \
    Connection conn;                                                                                               \
    ASSERT_TRUE(conn.ok()) << conn.error().toStdString()

// Renders rows for failure messages, one bracketed line per row, with text quoted and NULL bare.
// The row {"a", NULL} becomes ["a" NULL ], so an empty string shows as "" and never looks like
// NULL.
QString show(const QList<QList<std::optional<QString>>> &rows)
{
    QString out;
    for (const auto &row : rows) {
        out += u'[';
        for (const auto &field : row)
            out += (field ? u'"' + *field + u'"' : QStringLiteral("NULL")) + u' ';
        out += QStringLiteral("]\n");
    }
    return out;
}

// One CSV input for the oracle test. fields sets how many text columns, c1 to cN, the table gets;
// hasHeader and nullToken go both to COPY and to the reader.
struct OracleCase
{
    const char *name;
    QString text;
    QString delimiter;
    int fields;
    bool hasHeader = false;
    QString nullToken = QString();
};

// Each case is loaded by the server's COPY ... (FORMAT csv) into a fresh temporary table. The rows
// the server stored, in input order, must equal what CSVReader and CSVFile read from the same text
// with the same options.
TEST(FormatsServer, CSVReaderAgreesWithCopyFrom)
{
    CONNECT_OR_FAIL(conn);
    const QString comma = QStringLiteral(",");
    // PostgreSQL refuses ragged rows, mixed line ends and open quotes, so
    // the inputs keep a fixed width and one kind of line end.
    const QList<OracleCase> cases = {
        {"plain", "a,b,c\n1,2,3\n", comma, 3},
        {"quoted delimiter and doubled quotes", "\"x,y\",\"he said \"\"hi\"\"\",z\n", comma, 3},
        {"line breaks inside quotes, CR LF line ends", "\"multi\nline\",b\r\n\"c\r\nd\",e\r\n", comma, 2},
        {"partly quoted fields", "ab\"c,d\"e,f\n\"g\"h,i\"j\"\n", comma, 2},
        {"text after a closing quote", "\"ab\"cd,\"\"\"\"x\n", comma, 2},
        {"empty and blank fields", "\"\",,\" \"\n, ,\n", comma, 3},
        {"blanks kept", " a , b \n", comma, 2},
        {"non-ASCII", "Grüße,日本語,😀\n", comma, 3},
        {"semicolons", "a;b,c;\"d;e\"\n", ";", 3},
        {"tabs", "a\tb\t\"c\td\"\n", "\t", 3},
        {"quotes only", "\"a\"\"\",\"\"\"\"\n", comma, 2},
        {"backslashes are plain", "a\\b,\\N\n\\,\"\\\\\"\n", comma, 2},
        {"blank lines", "a\n\nb\n", comma, 1},
        {"no final line end", "a,b\nc,d", comma, 2},
        // In a file of one field every empty line is a value, the last ones
        // too.
        {"one field, empty lines at the end", "v\na\n\nb\n\n\n", comma, 1, true},
        {"one field, an empty line last without a final line end", "v\na\n\nb\n\n", comma, 1, true},
        {"one field, empty lines at the end, CR LF line ends", "v\r\na\r\n\r\nb\r\n\r\n\r\n", comma, 1, true},
        {"one field without a header", "a\n\nb\n\n\n", comma, 1},
        {"one field without a header, no final line end", "a\n\nb\n\n\nc", comma, 1},
        {"one field, only a line feed", "\n", comma, 1},
        {"one field, a header and an empty line", "v\n\n", comma, 1, true},
        {"one field, empty lines with a NULL token", "v\na\n\nNULL\n\n", comma, 1, true, "NULL"},
        {"marks beside delimiters, quotes and line ends", "a,\u0301b\n\"c\"\u0308,\u0600\n\u0301x,\",\u0308\"\n",
         comma, 2},
    };
    for (const OracleCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        QString definitions;
        // For fields 3 this builds the list c1,c2,c3 and the definitions ", c1 text, c2 text, c3
        // text". All columns are text, so the server stores each field exactly as it was parsed.
        for (int i = 1; i <= c.fields; ++i) {
            names.append(QStringLiteral("c%1").arg(i));
            definitions += QStringLiteral(", c%1 text").arg(i);
        }
        const QString list = names.join(u',');
        // The serial ord numbers rows in the order COPY inserts them, and the later ORDER BY ord
        // gives back file order. The pg_temp prefix makes the DROP touch only a temporary table.
        ASSERT_EQ(conn.exec("DROP TABLE IF EXISTS pg_temp.oracle; CREATE TEMP TABLE oracle (ord serial" + definitions
                            + ")"),
                  QString());
        // A tab has to be written as E'\t', since a plain '\t' is two characters and COPY wants a
        // single-character delimiter. Comma and semicolon go in ordinary quotes.
        const QString delimiter = c.delimiter == "\t" ? QStringLiteral("E'\\t'") : "'" + c.delimiter + "'";
        // HEADER true makes COPY skip the first line. The null token goes straight into a quoted
        // literal; the cases only use the empty token and NULL.
        const QString copyError = conn.copyIn("COPY oracle (" + list + ") FROM STDIN (FORMAT csv, DELIMITER " + delimiter
                                                  + ", HEADER " + (c.hasHeader ? "true" : "false") + ", NULL '"
                                                  + c.nullToken + "')",
                                              c.text);
        ASSERT_EQ(copyError, QString());
        // Only the data columns are selected, in ord order, so the server's rows line up field for
        // field with the reader's rows.
        const auto server = conn.query("SELECT " + list + " FROM oracle ORDER BY ord");
        const CSVReader reader(c.text, CSVReader::Options{c.delimiter, c.hasHeader, c.nullToken});
        EXPECT_EQ(reader.rows(), server) << "reader:\n"
                                         << show(reader.rows()).toStdString() << "server:\n"
                                         << show(server).toStdString();
        // The import reads the file's bytes: the same rows, counted alike.
        const CSVFile file(c.text.toUtf8(), CSVReader::Options{c.delimiter, c.hasHeader, c.nullToken});
        // rowCount is checked on its own as well as by walking the rows, so both ways of counting
        // must agree with the server.
        EXPECT_EQ(file.rowCount(), server.size());
        QList<CSVRow> fileRows;
        // Walks the file's rows until next() returns none.
        CSVFile::Rows rows(file);
        while (const std::optional<CSVRow> next = rows.next())
            fileRows.append(*next);
        EXPECT_EQ(fileRows, server) << "file:\n" << show(fileRows).toStdString();
    }
}

// Source rows with every value kind, stored in a table by parameter; the
// exports are loaded into copies of it and compared by their text form.
struct Source
{
    // Only the names matter here; sourceRows leaves every other column field zero, empty or
    // unknown.
    QList<ResultColumn> columns;
    QList<ResultRow> rows;
};

// Shared by src and every copy made for loading. The column order matches sourceRows, so
// positional INSERT VALUES and COPY without a column list line up.
const char *kTableDefinition = "(id int8, b bool, i int8, f float8, d numeric, m money, s text, u uuid, y bytea, "
                               "j json, jb jsonb, t date, a text[])";

// Seven rows with edge values for each column: int8 extremes, float infinities, NaN and negative
// zero, a long numeric, numeric NaN and -Infinity, money text, strings with quotes, line ends,
// backslashes, the word NULL and outer blanks, big JSON numbers, an empty bytea, and arrays with
// quoted elements and NULL.
Source sourceRows()
{
    const double inf = std::numeric_limits<double>::infinity();
    Source source;
    for (const char *name : {"id", "b", "i", "f", "d", "m", "s", "u", "y", "j", "jb", "t", "a"})
        source.columns.append(ResultColumn{QString::fromUtf8(name), 0, QString(), PGTypeKind::unknown});
    const auto row = [&](qint64 id, PGValue b, PGValue i, PGValue f, PGValue d, PGValue m, PGValue s, PGValue u,
                         PGValue y, PGValue j, PGValue jb, PGValue t, PGValue a) {
        source.rows.append(ResultRow{{PGValue::fromInt(id), b, i, f, d, m, s, u, y, j, jb, t, a}});
    };
    const QUuid uuid = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    // The money values use the C locale's form; createSource sets lc_monetary to C so the server
    // parses them that way.
    row(1, PGValue::fromBool(true), PGValue::fromInt(std::numeric_limits<qint64>::min()), PGValue::fromFloat(0.1),
        PGValue::decimal("12345678901234567890.000000000001"), PGValue::decimal("$1,234.56"),
        PGValue::string("plain"), PGValue::uuid(uuid), PGValue::bytea(QByteArray("\x00\x01\xab\xff", 4)),
        PGValue::json("{\"b\": 12345678901234567890, \"a\": [1.10, 2]}"),
        PGValue::json("{\"n\": 12345678901234567890.5, \"m\": 1.10}"), PGValue::typedText(PGTypeKind::date, "2024-02-29"),
        PGValue::typedText(PGTypeKind::array, "{\"a,b\",\"c\\\"d\",NULL}"));
    row(2, PGValue::fromBool(false), PGValue::fromInt(std::numeric_limits<qint64>::max()), PGValue::fromFloat(inf),
        PGValue::decimal("NaN"), PGValue::decimal("-$0.50"), PGValue::string("comma, \"quote\" and 'apostrophe'"),
        PGValue::null(), PGValue::bytea(QByteArray()), PGValue::json("5"), PGValue::json("\"x\""),
        PGValue::null(), PGValue::typedText(PGTypeKind::array, "{}"));
    // This string holds every line end, a tab and backslashes, which a CSV export must quote and a
    // COPY text export must escape.
    row(3, PGValue::null(), PGValue::fromInt(0), PGValue::fromFloat(-inf), PGValue::decimal("-Infinity"),
        PGValue::null(), PGValue::string("line\nfeed, cr\r, crlf\r\n, tab\t, backslash \\ and \\n"), PGValue::null(),
        PGValue::null(), PGValue::json("[]"), PGValue::null(), PGValue::null(), PGValue::null());
    // "{oops" is not JSON. storable keeps it out of the json column, so src stores NULL there.
    row(4, PGValue::null(), PGValue::null(), PGValue::fromFloat(std::numeric_limits<double>::quiet_NaN()),
        PGValue::decimal("-0.000001"), PGValue::null(), PGValue::string("Grüße 😀 \u00a0 日本"), PGValue::null(),
        PGValue::null(), PGValue::json("{oops"), PGValue::null(), PGValue::null(), PGValue::null());
    row(5, PGValue::null(), PGValue::null(), PGValue::fromFloat(1e15), PGValue::decimal("0"), PGValue::null(),
        PGValue::string(""), PGValue::null(), PGValue::null(), PGValue::null(), PGValue::null(), PGValue::null(),
        PGValue::null());
    // The text NULL has to load back as a string. The exports mark real NULLs with \N, so this
    // value is not taken for one.
    row(6, PGValue::null(), PGValue::null(), PGValue::fromFloat(-1.5e-7), PGValue::null(), PGValue::null(),
        PGValue::string("NULL"), PGValue::null(), PGValue::null(), PGValue::null(), PGValue::null(), PGValue::null(),
        PGValue::null());
    // Negative zero, and blanks at both ends that CSV loading must keep.
    row(7, PGValue::null(), PGValue::null(), PGValue::fromFloat(-0.0), PGValue::null(), PGValue::null(),
        PGValue::string(" leading and trailing "), PGValue::null(), PGValue::null(), PGValue::null(),
        PGValue::null(), PGValue::null(), PGValue::null());
    return source;
}

// An invalid json text cannot live in a json column; it only goes through
// the text column of the JSON check below.
bool storable(const PGValue &value, const QString &column)
{
    // Compares displayText, so only the one invalid json value in column j is refused; every other
    // value and column is storable.
    return !(column == "j" && value.displayText() == "{oops");
}

void createSource(Connection &conn, const Source &source)
{
    // With lc_monetary set to C the server reads and writes money as the source rows spell it. The
    // setting lasts for the session, so the later loads on the same connection read money the same
    // way.
    ASSERT_EQ(conn.exec(QStringLiteral("SET lc_monetary = 'C'; DROP TABLE IF EXISTS pg_temp.src; "
                                       "CREATE TEMP TABLE src ")
                        + QString::fromUtf8(kTableDefinition)),
              QString());
    // One placeholder per column, $1 to $13.
    QStringList placeholders;
    for (qsizetype i = 1; i <= source.columns.size(); ++i)
        placeholders.append(QStringLiteral("$%1").arg(i));
    for (const ResultRow &row : source.rows) {
        QList<std::optional<QString>> parameters;
        // Values that cannot be stored are sent as NULL; every other value goes as the text the
        // server parses for its column's type.
        for (qsizetype i = 0; i < row.values.size(); ++i)
            parameters.append(storable(row.values[i], source.columns[i].name) ? row.values[i].parameterText()
                                                                              : std::nullopt);
        ASSERT_EQ(conn.insert("INSERT INTO src VALUES (" + placeholders.join(", ") + ")", parameters), QString());
    }
}

// Copies the source rows with the same values set to NULL that createSource stored as NULL, so an
// export of these rows matches what src holds. Each row is taken by value, so the source stays
// unchanged.
QList<ResultRow> storableRows(const Source &source)
{
    QList<ResultRow> rows;
    for (ResultRow row : source.rows) {
        for (qsizetype i = 0; i < row.values.size(); ++i)
            if (!storable(row.values[i], source.columns[i].name))
                row.values[i] = PGValue::null();
        rows.append(row);
    }
    return rows;
}

// Collects every piece the writer emits into one string. begin, each appendRow and end are called
// in that order.
QString exportText(ExportFormat format, const Source &source, const ExportOptions &options, const QString &table)
{
    QString text;
    ExportWriter writer(format, source.columns, options, table, [&](QStringView piece) { text += piece; });
    writer.begin();
    for (const ResultRow &row : storableRows(source))
        writer.appendRow(row);
    writer.end();
    return text;
}

// Every row of both tables as its record text, in id order.
void expectSameRows(Connection &conn, const QString &copy)
{
    QString failure;
    const auto original = conn.query(QStringLiteral("SELECT s::text FROM src s ORDER BY id"), &failure);
    ASSERT_EQ(failure, QString());
    const auto loaded = conn.query("SELECT s::text FROM " + copy + " s ORDER BY id", &failure);
    ASSERT_EQ(failure, QString());
    // Seven is the number of rows sourceRows builds, so an empty src cannot pass by matching an
    // empty copy.
    ASSERT_EQ(original.size(), 7);
    EXPECT_EQ(loaded, original) << "loaded:\n" << show(loaded).toStdString() << "original:\n"
                                << show(original).toStdString();
}

// The quoted name of a new empty temporary table shaped like src.
QString createCopy(Connection &conn, const QString &name)
{
    // The table names contain blanks and, in one case, a double quote, so they are quoted. The
    // quoted form is used both in COPY and by the writer's statements.
    const QString quoted = SQLIdentifier::quote(name);
    // EXPECT is used instead of ASSERT because ASSERT can only be used in functions that return
    // void.
    const QString failure = conn.exec("DROP TABLE IF EXISTS pg_temp." + quoted + "; CREATE TEMP TABLE " + quoted
                                      + " " + QString::fromUtf8(kTableDefinition));
    EXPECT_EQ(failure, QString());
    return quoted;
}

// Exports the storable source rows as CSV with a header, as TSV read by COPY's text format, and as
// INSERT statements run as a script. Each is loaded into a fresh copy of src, whose rows must then
// equal src's.
TEST(FormatsServer, ExportsLoadBackUnchanged)
{
    CONNECT_OR_FAIL(conn);
    const Source source = sourceRows();
    createSource(conn, source);
    struct Case
    {
        ExportFormat format;
        ExportOptions options;
        QString table;
        QString copyOptions; // empty: the export is run as statements
    };
    // Each export's options match its COPY options: CSV has a header and HEADER true, TSV has
    // none, and both mark NULL with \N.
    const QList<Case> cases = {
        {ExportFormat::csv, {true, "\\N"}, "from csv", "(FORMAT csv, HEADER true, NULL '\\N')"},
        {ExportFormat::tsv, {false, "\\N"}, "from tsv", "(FORMAT text, NULL '\\N')"},
        {ExportFormat::sqlInsert, {}, "from \"sql\"", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toText(c.format).toStdString());
        const QString table = createCopy(conn, c.table);
        const QString text = exportText(c.format, source, c.options, table);
        // An empty set of COPY options means the export is a script of statements and is run as
        // such.
        if (c.copyOptions.isEmpty())
            ASSERT_EQ(conn.exec(text), QString());
        else
            ASSERT_EQ(conn.copyIn("COPY " + table + " FROM STDIN " + c.copyOptions, text), QString());
        expectSameRows(conn, table);
    }
}

// Needs no server. The CSV export, read back with the same header and null token, must give the
// column names as header and each storable value's parameter text as its cell.
TEST(FormatsServer, CsvExportReadsBackWithTheReader)
{
    const Source source = sourceRows();
    const QString csv = exportText(ExportFormat::csv, source, ExportOptions{true, QStringLiteral("\\N")}, "x");
    const CSVReader reader(csv, CSVReader::Options{",", true, "\\N"});
    QStringList names;
    for (const ResultColumn &c : source.columns)
        names.append(c.name);
    EXPECT_EQ(reader.header(), names);
    const QList<ResultRow> rows = storableRows(source);
    ASSERT_EQ(reader.rows().size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < rows[r].values.size(); ++c)
            EXPECT_EQ(reader.rows()[r][c], rows[r].values[c].parameterText()) << "row " << r << " column " << c;
}

// The JSON export is checked by the server itself: the whole export is cast to jsonb, and each
// element is compared with the src row of the same id.
TEST(FormatsServer, JsonExportKeepsJsonNumbers)
{
    CONNECT_OR_FAIL(conn);
    const Source source = sourceRows();
    createSource(conn, source);
    QString json;
    // Unlike exportText, this writes all source rows, including the invalid json value.
    ExportWriter writer(ExportFormat::json, source.columns, ExportOptions{}, "x",
                        [&](QStringView piece) { json += piece; });
    writer.begin();
    for (const ResultRow &row : source.rows)
        writer.appendRow(row);
    writer.end();
    // The server reads the export as JSON; the embedded json and jsonb cells
    // equal the stored ones as jsonb, which compares numbers exactly.
    const QString literal = "'" + QString(json).replace("'", "''") + "'::jsonb";
    QString failure;
    // Each row in which jb, j, d or s differs from the export is returned. COALESCE turns a NULL
    // jsonb into JSON null for the comparison, and rows whose j column is NULL skip the j check,
    // including row 4, whose j value was not stored.
    const auto mismatches = conn.query(
        "SELECT s.id FROM src s JOIN jsonb_array_elements(" + literal + ") e(v) ON (e.v->>'id')::int8 = s.id "
        "WHERE e.v->'jb' IS DISTINCT FROM COALESCE(s.jb, 'null') "
        "OR (s.j IS NOT NULL AND e.v->'j' IS DISTINCT FROM s.j::jsonb) "
        "OR e.v->>'d' IS DISTINCT FROM s.d::text OR e.v->>'s' IS DISTINCT FROM s.s",
        &failure);
    EXPECT_EQ(failure, QString());
    EXPECT_EQ(mismatches, (QList<QList<std::optional<QString>>>{}));
    // The join only checks elements that have a matching id, so the array length proves that all
    // seven rows were exported.
    const auto count = conn.query("SELECT jsonb_array_length(" + literal + ")", &failure);
    EXPECT_EQ(count, (QList<QList<std::optional<QString>>>{{QStringLiteral("7")}}));
    // The json cell that is no JSON travels as a string.
    const auto invalid = conn.query("SELECT e.v->>'j' FROM jsonb_array_elements(" + literal
                                        + ") e(v) WHERE e.v->>'id' = '4'",
                                    &failure);
    EXPECT_EQ(invalid, (QList<QList<std::optional<QString>>>{{QStringLiteral("{oops")}}));
}

// Arrays with lower bounds other than 1, as the session reads them, are shown
// with their bounds, and every export, copy and statement that loads them
// again keeps them, so the same arrays come back.
TEST(FormatsServer, ArraysKeepTheirLowerBoundsWhereTheyLoadAgain)
{
    CONNECT_OR_FAIL(conn);
    // Reads the rows through the application's own session, so the result and its views are what
    // an export job would get.
    PostgresSession session(testenv::testServerConfig(), testenv::get("VARN_TEST_PG_PASSWORD"));
    session.connect();
    // One row with arrays whose lower bounds are not 1: a one-dimensional array, a two-dimensional
    // one holding a NULL, and a text element whose blank needs quotes. A default-bound array is
    // included for comparison.
    const QString rows = QStringLiteral(
        "SELECT 1::int8 AS id, '[0:1]={7,8}'::int4[] AS a, '[-1:0][2:3]={{1,2},{3,NULL}}'::int4[] AS m, "
        "'[0:0]={\"a b\"}'::text[] AS t, '{5}'::int4[] AS plain");
    const char *definition = "(id int8, a int4[], m int4[], t text[], plain int4[])";
    const QueryResult result = session.execute(rows);
    ASSERT_EQ(result.rowCount(), 1);
    // The bounds prefix is shown because the server's array text includes it whenever a lower
    // bound is not 1; the plain column has none.
    EXPECT_EQ(result.displayText(0, 1), "[0:1]={7,8}");
    EXPECT_EQ(result.displayText(0, 2), "[-1:0][2:3]={{1,2},{3,NULL}}");
    EXPECT_EQ(result.displayText(0, 3), "[0:0]={\"a b\"}");
    QString failure;
    // The reference record text comes straight from the server, with no export in between.
    const auto original = conn.query("SELECT s::text FROM (" + rows + ") s", &failure);
    ASSERT_EQ(failure, QString());

    // Makes a new table, loads into it the text made for its quoted name,
    // and gives what it holds.
    const auto loaded = [&](const QString &name, const QString &copyOptions,
                            const std::function<QString(const QString &)> &textFor) {
        const QString table = SQLIdentifier::quote(name);
        EXPECT_EQ(conn.exec("CREATE TEMP TABLE " + table + " " + definition), QString());
        const QString text = textFor(table);
        if (copyOptions.isEmpty())
            EXPECT_EQ(conn.exec(text), QString()) << text.toStdString();
        else
            EXPECT_EQ(conn.copyIn("COPY " + table + " FROM STDIN " + copyOptions, text), QString()) << text.toStdString();
        return conn.query("SELECT s::text FROM " + table + " s", &failure);
    };
    // The exports write rows read in place from the result, as the export job does.
    const auto exported = [&](ExportFormat format) {
        // format is captured by value, because it belongs to the outer lambda's call, which has
        // returned by the time the export runs. result is captured by reference and lives until
        // the test ends.
        return [&result, format](const QString &table) {
            QString text;
            ExportWriter writer(format, result.columns, ExportOptions{false, "\\N"}, table,
                                [&](QStringView piece) { text += piece; });
            writer.begin();
            // rowView reads the row in place from the result instead of copying it.
            writer.appendRow(result.rowView(0));
            writer.end();
            return text;
        };
    };
    EXPECT_EQ(loaded("from csv", "(FORMAT csv, NULL '\\N')", exported(ExportFormat::csv)), original);
    EXPECT_EQ(loaded("from tsv", "(FORMAT text, NULL '\\N')", exported(ExportFormat::tsv)), original);
    EXPECT_EQ(loaded("from sql", QString(), exported(ExportFormat::sqlInsert)), original);
    // CopyRendering takes a list of rows, so row 0 is copied into one.
    const QList<ResultRow> copied = {result.row(0)};
    EXPECT_EQ(loaded("copied csv", "(FORMAT csv)",
                     [&](const QString &) { return CopyRendering::csv(result.columns, copied, false); }),
              original);
    EXPECT_EQ(loaded("copied sql", QString(),
                     [&](const QString &table) { return CopyRendering::sqlInsert(table, result.columns, copied); }),
              original);
    // Statement parameters, as an insert or a duplicated row sends them.
    EXPECT_EQ(loaded("from parameters", QString(),
                     [&](const QString &) {
                         QList<MutationSQL::InsertValue> values;
                         for (qsizetype i = 0; i < result.columnCount(); ++i)
                             values.append({result.columns[i].name, result.columns[i].typeName, result.value(0, i)});
                         const MutationStatement insert = MutationSQL::insert(u"pg_temp", u"from parameters", values);
                         EXPECT_EQ(conn.insert(insert.sql, insert.parameters), QString()) << insert.sql.toStdString();
                         return QStringLiteral("SELECT 1");
                     }),
              original);
    // JSON is not loaded by the server, but its strings keep the bounds too.
    const QString json = exported(ExportFormat::json)(QStringLiteral("x"));
    EXPECT_TRUE(json.contains("\"[0:1]={7,8}\"")) << json.toStdString();
}

} // namespace
