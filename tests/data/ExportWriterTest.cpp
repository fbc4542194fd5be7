/*
 * Checks that ExportWriter renders each value kind the same way through its static helpers
 * (csvEscape, tsvEscape, jsonValue, sqlLiteral) and through a writer producing a one-column file
 * in CSV, TSV, JSON or SQL INSERT. It also checks whole files against exact text. A Captured sink
 * keeps every piece the writer hands over, so a test can compare the joined text or watch it grow
 * row by row. Each writer is driven in the same order: begin, then appendRow once per row, then
 * end. Further tests read CSV back through CSVReader with each NULL token, compare the UTF-8 row
 * paths byte for byte with the value path, and check the format label table.
 */
#include "data/CSVReader.h"
#include "data/ExportWriter.h"

#include <QUuid>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace varn;

namespace {

// Used for the non-finite float cases, which stay bare in CSV and TSV but are quoted as strings in
// JSON and SQL.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Only the name varies between columns and the kind is always text, so the tests exercise header
// escaping and name pairing rather than column types.
ResultColumn column(const QString &name)
{
    return ResultColumn{name, 25, QStringLiteral("text"), PGTypeKind::text};
}

// Keeps the order of the names given, which sets the header order and, for JSON, which of two
// equal names is paired last.
QList<ResultColumn> columns(const QStringList &names)
{
    QList<ResultColumn> out;
    for (const QString &name : names)
        out.append(column(name));
    return out;
}

// One value in each of the four renderings. CSV and TSV show non-NULL
// cells here; NULL handling is per format below.
struct ValueCase
{
    // Passed to SCOPED_TRACE so that a failing expectation names its case.
    const char *name;
    PGValue value;
    // csv and tsv are what csvEscape and tsvEscape give for the display text; the writer emits the
    // same text followed by "\r\n" or "\n".
    QString csv;
    QString tsv;
    // json is the compact text placed as the value of key "v"; sql is the literal placed inside
    // VALUES ( ).
    QString json;
    QString sql;
};

// Worked examples from the table: "O'Brien" stays bare in CSV but becomes 'O''Brien' in SQL, with
// the apostrophe doubled. "a,b" gains CSV quotes but stays bare in TSV. A line feed stays raw
// inside CSV quotes, while TSV and JSON write backslash-n. Text holding a backslash becomes an
// E'...' literal in SQL with the backslash doubled. "-0" and the non-finite values are quoted in
// SQL, while 0.5 and 1e+15 are not.
QList<ValueCase> valueCases()
{
    // The expected renderings of this UUID are lowercase and carry no braces.
    const QUuid uuid = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    // Holds numbers beyond double and 64-bit range and the spellings 1.10 and -0. The expected
    // JSON keeps each spelling verbatim, and only the key order and spacing change.
    const QString bigJson = QStringLiteral("{\"b\": 12345678901234567890, \"a\": [1.10, -0, 1E400]}");
    return {
        {"true", PGValue::fromBool(true), "true", "true", "true", "TRUE"},
        {"false", PGValue::fromBool(false), "false", "false", "false", "FALSE"},
        {"smallest integer", PGValue::fromInt(std::numeric_limits<qint64>::min()), "-9223372036854775808",
         "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
        {"whole double", PGValue::fromFloat(3.0), "3", "3", "3", "3"},
        {"negative zero keeps its sign", PGValue::fromFloat(-0.0), "-0", "-0", "-0", "'-0'"},
        {"fraction", PGValue::fromFloat(0.5), "0.5", "0.5", "0.5", "0.5"},
        {"below 1e15", PGValue::fromFloat(999999999999999.0), "999999999999999", "999999999999999",
         "999999999999999", "999999999999999"},
        {"1e15 uses the shortest text", PGValue::fromFloat(1e15), "1e+15", "1e+15", "1e+15", "1e+15"},
        {"tiny double", PGValue::fromFloat(-1.5e-7), "-1.5e-07", "-1.5e-07", "-1.5e-07", "-1.5e-07"},
        {"infinity", PGValue::fromFloat(inf), "inf", "inf", "\"inf\"", "'inf'"},
        {"negative infinity", PGValue::fromFloat(-inf), "-inf", "-inf", "\"-inf\"", "'-inf'"},
        {"not a number", PGValue::fromFloat(nan), "nan", "nan", "\"nan\"", "'nan'"},
        {"decimal", PGValue::decimal("12.50"), "12.50", "12.50", "\"12.50\"", "12.50"},
        {"negative decimal", PGValue::decimal("-0.000001"), "-0.000001", "-0.000001", "\"-0.000001\"", "-0.000001"},
        {"decimal NaN", PGValue::decimal("NaN"), "NaN", "NaN", "\"NaN\"", "'NaN'"},
        {"decimal Infinity", PGValue::decimal("-Infinity"), "-Infinity", "-Infinity", "\"-Infinity\"",
         "'-Infinity'"},
        {"money", PGValue::decimal("$1,234.56"), "\"$1,234.56\"", "$1,234.56", "\"$1,234.56\"", "'$1,234.56'"},
        {"negative money", PGValue::decimal("-$0.50"), "-$0.50", "-$0.50", "\"-$0.50\"", "'-$0.50'"},
        {"decimal that would start a comment", PGValue::decimal("--1"), "--1", "--1", "\"--1\"", "'--1'"},
        {"comma", PGValue::string("a,b"), "\"a,b\"", "a,b", "\"a,b\"", "'a,b'"},
        {"double quotes", PGValue::string("say \"hi\""), "\"say \"\"hi\"\"\"", "say \"hi\"", "\"say \\\"hi\\\"\"",
         "'say \"hi\"'"},
        {"apostrophe", PGValue::string("O'Brien"), "O'Brien", "O'Brien", "\"O'Brien\"", "'O''Brien'"},
        {"line feed", PGValue::string("a\nb"), "\"a\nb\"", "a\\nb", "\"a\\nb\"", "'a\nb'"},
        {"lone carriage return", PGValue::string("a\rb"), "\"a\rb\"", "a\\rb", "\"a\\rb\"", "'a\rb'"},
        {"carriage return and line feed", PGValue::string("a\r\nb"), "\"a\r\nb\"", "a\\r\\nb", "\"a\\r\\nb\"",
         "'a\r\nb'"},
        {"tab", PGValue::string("a\tb"), "a\tb", "a\\tb", "\"a\\tb\"", "'a\tb'"},
        {"backslash and n", PGValue::string("a\\nb"), "a\\nb", "a\\\\nb", "\"a\\\\nb\"", "E'a\\\\nb'"},
        {"only blanks", PGValue::string("  "), "  ", "  ", "\"  \"", "'  '"},
        {"empty text is quoted apart from NULL", PGValue::string(""), "\"\"", "", "\"\"", "''"},
        {"leading combining mark is quoted", PGValue::string("\u0301a"), "\"\u0301a\"", "\u0301a",
         "\"\u0301a\"", "'\u0301a'"},
        {"comma before a combining mark is quoted", PGValue::string(",\u0308"), "\",\u0308\"", ",\u0308",
         "\",\u0308\"", "',\u0308'"},
        {"a mark later in the text is plain", PGValue::string("e\u0301"), "e\u0301", "e\u0301", "\"e\u0301\"",
         "'e\u0301'"},
        {"non-ASCII", PGValue::string("Grüße 😀"), "Grüße 😀", "Grüße 😀", "\"Grüße 😀\"", "'Grüße 😀'"},
        {"control character", PGValue::string(QStringLiteral("a\u0001b")), "a\u0001b", "a\u0001b",
         "\"a\\u0001b\"", "'a\u0001b'"},
        {"uuid", PGValue::uuid(uuid), "6f9619ff-8b86-d011-b42d-00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964ff",
         "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"", "'6f9619ff-8b86-d011-b42d-00c04fc964ff'"},
        {"bytea", PGValue::bytea(QByteArray("\x01\xab", 2)), "\\x01ab", "\\\\x01ab", "\"\\\\x01ab\"", "E'\\\\x01ab'"},
        {"empty bytea", PGValue::bytea(QByteArray()), "\\x", "\\\\x", "\"\\\\x\"", "E'\\\\x'"},
        {"json keeps its numbers", PGValue::json(bigJson), "\"{\"\"b\"\": 12345678901234567890, \"\"a\"\": [1.10, -0, 1E400]}\"",
         bigJson, "{\"a\":[1.10,-0,1E400],\"b\":12345678901234567890}", u'\'' + bigJson + u'\''},
        {"json scalar number", PGValue::json("5"), "5", "5", "5", "'5'"},
        {"json scalar string", PGValue::json("\"x\""), "\"\"\"x\"\"\"", "\"x\"", "\"x\"", "'\"x\"'"},
        {"json with apostrophe", PGValue::json("{\"k\":\"it's\"}"), "\"{\"\"k\"\":\"\"it's\"\"}\"",
         "{\"k\":\"it's\"}", "{\"k\":\"it's\"}", "'{\"k\":\"it''s\"}'"},
        {"json keeps duplicate keys and escapes", PGValue::json("{\"a\":1,\"a\":2,\"\\u00e9\":1.10}"),
         "\"{\"\"a\"\":1,\"\"a\"\":2,\"\"\\u00e9\"\":1.10}\"", "{\"a\":1,\"a\":2,\"\\\\u00e9\":1.10}",
         "{\"a\":1,\"a\":2,\"\\u00e9\":1.10}", "E'{\"a\":1,\"a\":2,\"\\\\u00e9\":1.10}'"},
        {"invalid json", PGValue::json("{oops"), "{oops", "{oops", "\"{oops\"", "'{oops'"},
        {"date", PGValue::typedText(PGTypeKind::date, "2024-02-29"), "2024-02-29", "2024-02-29", "\"2024-02-29\"",
         "'2024-02-29'"},
        {"array text", PGValue::typedText(PGTypeKind::array, "{\"a,b\",c}"), "\"{\"\"a,b\"\",c}\"", "{\"a,b\",c}",
         "\"{\\\"a,b\\\",c}\"", "'{\"a,b\",c}'"},
        {"undecoded binary", PGValue::unknownBinary(QByteArray("\xde\xad", 2)), "\\xdead", "\\\\xdead",
         "\"\\\\xdead\"", "E'\\\\xdead'"},
    };
}

// The sink lambda captures this, so the Captured object must outlive its writer; each test
// declares it before the writer for that reason.
struct Captured
{
    QStringList pieces;
    ExportSink sink()
    {
        return [this](QStringView piece) { pieces.append(piece.toString()); };
    }
    // Joins with nothing in between, so the result is exactly the stream of pieces in the order
    // they arrived.
    QString text() const { return pieces.join(QString()); }
};

// Writes one column "v" to table "t" with no header and "\N" as the NULL token, then returns the
// whole output.
QString exportOne(ExportFormat format, const PGValue &value)
{
    Captured out;
    // The first option turns the header off, so the output holds only the single row.
    ExportWriter writer(format, columns({"v"}), ExportOptions{false, QStringLiteral("\\N")}, "t", out.sink());
    writer.begin();
    writer.appendRow(ResultRow{{value}});
    writer.end();
    return out.text();
}

TEST(ExportWriter, RendersEveryValueKind)
{
    for (const ValueCase &c : valueCases()) {
        SCOPED_TRACE(c.name);
        // The escape helpers take display text, so a NULL can never reach them; NULL output is
        // checked separately, per format, through the writer.
        EXPECT_EQ(ExportWriter::csvEscape(c.value.displayText()), c.csv);
        EXPECT_EQ(ExportWriter::tsvEscape(c.value.displayText()), c.tsv);
        EXPECT_EQ(ExportWriter::jsonValue(c.value).toCompactText(), c.json);
        EXPECT_EQ(ExportWriter::sqlLiteral(c.value), c.sql);
        // The writer uses the same renderings.
        EXPECT_EQ(exportOne(ExportFormat::csv, c.value), c.csv + "\r\n");
        EXPECT_EQ(exportOne(ExportFormat::tsv, c.value), c.tsv + "\n");
        EXPECT_EQ(exportOne(ExportFormat::json, c.value), "[\n{\"v\":" + c.json + "}\n]\n");
        EXPECT_EQ(exportOne(ExportFormat::sqlInsert, c.value), "INSERT INTO t (\"v\") VALUES (" + c.sql + ");\n");
    }
}

TEST(ExportWriter, NullInEachFormat)
{
    const PGValue null = PGValue::null();
    // CSV and TSV write the token from exportOne, JSON writes null and SQL writes NULL, so the
    // token affects only the two delimited formats.
    EXPECT_EQ(exportOne(ExportFormat::csv, null), "\\N\r\n");
    EXPECT_EQ(exportOne(ExportFormat::tsv, null), "\\N\n");
    EXPECT_EQ(exportOne(ExportFormat::json, null), "[\n{\"v\":null}\n]\n");
    EXPECT_EQ(exportOne(ExportFormat::sqlInsert, null), "INSERT INTO t (\"v\") VALUES (NULL);\n");
}

// What a CSV file holds must read back as the same values with the same
// NULL token, whatever the token is.
TEST(ExportWriter, CsvReadsBackTheSameValuesWithItsNullToken)
{
    // Includes texts equal to two of the tokens, the empty text and a real NULL. Read-back
    // therefore fails unless the writer quotes any text that would otherwise look like the token
    // in use.
    const QList<std::optional<QString>> values{QStringLiteral("NULL"), std::nullopt, QString(""),
                                               QStringLiteral("\\N"), QStringLiteral("x")};
    for (const QString &token : {QString(), QStringLiteral("NULL"), QStringLiteral("\\N")}) {
        SCOPED_TRACE(token.toStdString());
        Captured out;
        // The header is on, and the token changes on each pass, including an empty token.
        ExportWriter writer(ExportFormat::csv, columns({"v"}), ExportOptions{true, token}, "t", out.sink());
        writer.begin();
        for (const std::optional<QString> &value : values)
            writer.appendRow(ResultRow{{value ? PGValue::string(*value) : PGValue::null()}});
        writer.end();

        // The reader uses the same delimiter and token. Because five rows come back for five
        // values written, the reader's true must skip the header line the writer produced.
        const CSVReader reader(out.text(), CSVReader::Options{QStringLiteral(","), true, token});
        QList<std::optional<QString>> readBack;
        for (const CSVRow &row : reader.rows())
            readBack.append(row.value(0));
        EXPECT_EQ(readBack, values) << out.text().toStdString();
    }
}

struct FileCase
{
    const char *name;
    ExportFormat format;
    ExportOptions options;
    // rows may be empty, to check what each format writes around zero rows.
    QList<ResultRow> rows;
    QString expected;
};

TEST(ExportWriter, WritesWholeFiles)
{
    // The names hold a comma and a tab. CSV quotes "na,me", TSV writes the tab as backslash-t,
    // JSON escapes it inside the key and SQL keeps it raw between double quotes.
    const QList<ResultColumn> cols = columns({"id", "na,me", "tab\there"});
    // The first row ends with NULL and the second has empty text, so each file shows how it keeps
    // the two apart.
    const ResultRow first{{PGValue::fromInt(1), PGValue::string("x"), PGValue::null()}};
    const ResultRow second{{PGValue::fromInt(2), PGValue::string(""), PGValue::string("a\tb")}};
    // With token "", a NULL prints nothing and empty text prints "" in CSV. Token "n,a" is written
    // raw although it holds a comma, while text "x" under token "x" gains quotes. JSON and SQL
    // ignore the token. With zero rows, JSON still writes "[\n]\n" but SQL writes nothing.
    const QList<FileCase> cases = {
        {"csv with header", ExportFormat::csv, {true, ""}, {first, second},
         "id,\"na,me\",tab\there\r\n1,x,\r\n2,\"\",a\tb\r\n"},
        {"csv null token with comma is not quoted", ExportFormat::csv, {false, "n,a"}, {first},
         "1,x,n,a\r\n"},
        {"csv text equal to the null token is quoted", ExportFormat::csv, {false, "x"}, {first},
         "1,\"x\",x\r\n"},
        {"csv without rows", ExportFormat::csv, {true, ""}, {}, "id,\"na,me\",tab\there\r\n"},
        {"tsv with header", ExportFormat::tsv, {true, "NULL"}, {first, second},
         "id\tna,me\ttab\\there\n1\tx\tNULL\n2\t\ta\\tb\n"},
        {"tsv without header", ExportFormat::tsv, {false, ""}, {first}, "1\tx\t\n"},
        {"json two rows", ExportFormat::json, {true, "ignored"}, {first, second},
         "[\n{\"id\":1,\"na,me\":\"x\",\"tab\\there\":null},\n{\"id\":2,\"na,me\":\"\",\"tab\\there\":\"a\\tb\"}\n]\n"},
        {"json without rows", ExportFormat::json, {true, ""}, {}, "[\n]\n"},
        {"sql two rows", ExportFormat::sqlInsert, {true, "ignored"}, {first, second},
         "INSERT INTO \"s\".\"t\" (\"id\", \"na,me\", \"tab\there\") VALUES (1, 'x', NULL);\n"
         "INSERT INTO \"s\".\"t\" (\"id\", \"na,me\", \"tab\there\") VALUES (2, '', 'a\tb');\n"},
        {"sql without rows", ExportFormat::sqlInsert, {true, ""}, {}, ""},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        Captured out;
        // The table name is passed already quoted and appears in each INSERT exactly as given.
        ExportWriter writer(c.format, cols, c.options, "\"s\".\"t\"", out.sink());
        writer.begin();
        for (const ResultRow &row : c.rows)
            writer.appendRow(row);
        writer.end();
        EXPECT_EQ(out.text(), c.expected);

        // The same rows read in place from a result.
        QueryResult result;
        result.columns = cols;
        for (const ResultRow &row : c.rows)
            result.appendRow(row);
        Captured viewed;
        ExportWriter viewWriter(c.format, cols, c.options, "\"s\".\"t\"", viewed.sink());
        viewWriter.begin();
        for (qsizetype r = 0; r < result.rowCount(); ++r)
            viewWriter.appendRow(result.rowView(r));
        viewWriter.end();
        EXPECT_EQ(viewed.text(), c.expected);
    }
}

// Worked: with columns b, a, b, c and cells 1, 2, 3, the second b's 3 replaces the first b's 1,
// and c has no cell, giving {"a":2,"b":3}. With five cells, the fourth pairs with c and the fifth
// has no column, so it is dropped.
TEST(ExportWriter, JsonObjectsPairColumnsWithCells)
{
    // Duplicate names: the later column wins. Extra columns or cells are
    // left out.
    const QList<ResultColumn> cols = columns({"b", "a", "b", "c"});
    Captured out;
    // Default options; JSON output does not depend on the header flag or the token.
    ExportWriter writer(ExportFormat::json, cols, {}, "t", out.sink());
    writer.begin();
    writer.appendRow(ResultRow{{PGValue::fromInt(1), PGValue::fromInt(2), PGValue::fromInt(3)}});
    writer.appendRow(ResultRow{{PGValue::fromInt(1), PGValue::fromInt(2), PGValue::fromInt(3), PGValue::fromInt(4),
                                PGValue::fromInt(5)}});
    writer.end();
    EXPECT_EQ(out.text(), "[\n{\"a\":2,\"b\":3},\n{\"a\":2,\"b\":3,\"c\":4}\n]\n");
}

TEST(ExportWriter, HandsEveryPieceToTheSinkAtOnce)
{
    for (ExportFormat format : allExportFormats()) {
        SCOPED_TRACE(toText(format).toStdString());
        Captured out;
        ExportWriter writer(format, columns({"v"}), {true, ""}, "t", out.sink());
        // firstRow is true before any row and turns false after each append, whatever the format.
        EXPECT_TRUE(writer.firstRow());
        writer.begin();
        const qsizetype afterBegin = out.text().size();
        for (int i = 0; i < 3; ++i) {
            const qsizetype before = out.text().size();
            writer.appendRow(ResultRow{{PGValue::fromInt(i)}});
            // The row is out before the next call: nothing is held back.
            EXPECT_GT(out.text().size(), before);
            // A JSON row ends at "}" because the comma before the next object, or the closing
            // bracket, is written by the following call.
            EXPECT_TRUE(out.text().endsWith(QString::number(i) + (format == ExportFormat::csv ? "\r\n"
                                                                  : format == ExportFormat::tsv ? "\n"
                                                                  : format == ExportFormat::json ? "}"
                                                                                                 : ");\n")));
            EXPECT_FALSE(writer.firstRow());
        }
        EXPECT_GT(out.text().size(), afterBegin);
        writer.end();
    }
}

// Rows given as their cells' loadable UTF-8 texts give the very bytes of
// the same rows given as values, in every format that takes them, with
// each NULL token, and for rows of changing width (JSON pairs the cells
// with duplicate column names).
TEST(ExportWriter, Utf8RowsWriteTheBytesOfTheSameValues)
{
    // rows gets each value alone as one-cell rows; all gets every value in a single wide row.
    QList<QList<PGValue>> rows;
    QList<PGValue> all;
    for (const ValueCase &c : valueCases()) {
        rows.append({c.value});
        all.append(c.value);
    }
    // Texts that equal two of the tokens, plus one starting with U+FEFF, whose bytes lead the row.
    for (const QString &text : {QStringLiteral("NULL"), QStringLiteral("\\N"), QStringLiteral("\uFEFFx")})
        rows.append({PGValue::string(text)});
    rows.append({PGValue::null()});
    // Rows of three, five and many cells against five columns, so pairing runs short as well as
    // past the column count.
    rows.append({PGValue::fromInt(1), PGValue::null(), PGValue::string("a,b")});
    rows.append({PGValue::null(), PGValue::fromBool(true), PGValue::fromFloat(nan), PGValue::json("[1, 2]"),
                 PGValue::decimal("1.10")});
    rows.append(all);
    rows.append({PGValue::string("")});
    // Each character that needs quotes at each place of texts of up to 19
    // bytes, among letters of one and two bytes.
    for (qsizetype length = 1; length < 20; ++length) {
        for (qsizetype at = 0; at < length; ++at) {
            for (const QChar c : {u',', u'"', u'\n', u'\r', u'\u00e9'}) {
                QString text = QString(length, u'x');
                text[length / 2] = u'\u00e9';
                text[at] = c;
                rows.append({PGValue::string(text)});
            }
        }
    }

    // SQL INSERT is left out because it has no UTF-8 row path, as checked after the loop.
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::tsv, ExportFormat::json}) {
        for (const QString &token : {QString(), QStringLiteral("NULL"), QStringLiteral("\\N")}) {
            SCOPED_TRACE(toText(format).toStdString() + " with token " + token.toStdString());
            // Duplicate names exercise JSON pairing, and the last name needs JSON escaping and
            // carries a two-byte letter.
            const QList<ResultColumn> cols = columns({"b", "a", "b", "c", "\u00e9\"q"});
            const ExportOptions options{true, token};
            Captured byValues;
            ExportWriter values(format, cols, options, "t", byValues.sink());
            QByteArray bytes;
            // This writer's sink appends UTF-8 to bytes, and the same buffer is also handed to
            // appendUtf8Row.
            ExportWriter texts(format, cols, options, "t", [&bytes](QStringView piece) { bytes += piece.toUtf8(); });
            ASSERT_TRUE(texts.writesUtf8Rows());
            // CSV and TSV also cell by cell, the cells read in place from
            // one text of the row (every other cell, so that some are
            // looked at apart from it).
            QByteArray fields;
            ExportWriter inPlace(format, cols, options, "t", [&fields](QStringView piece) { fields += piece.toUtf8(); });
            EXPECT_EQ(inPlace.writesUtf8Fields(), format != ExportFormat::json);
            values.begin();
            texts.begin();
            inPlace.begin();
            for (const QList<PGValue> &row : rows) {
                values.appendRow(ResultRow{row});
                QList<QByteArray> held;
                QList<LoadableUtf8> cells;
                for (const PGValue &value : row) {
                    // held owns the bytes that the views in cells point to. A NULL and an empty
                    // text both have no bytes here, so only the case taken from caseOf tells them
                    // apart.
                    held.append(value.isNull() ? QByteArray() : value.loadableText().toUtf8());
                    cells.append(LoadableUtf8{value.caseOf(), held.back()});
                }
                texts.appendUtf8Row(cells, bytes);
                if (!inPlace.writesUtf8Fields())
                    continue;
                // Worked: cells "1", NULL, "a,b" give whole = "1\ta,b\t". Cell 0 is sliced at 0
                // for 1 byte, then at becomes 2; cell 2 is sliced at 2 for 3 bytes. Odd cells
                // still point into held.
                QByteArray whole;
                for (qsizetype i = 0; i < cells.size(); i += 2)
                    whole += cells[i].text.toByteArray() + '\t';
                QList<LoadableUtf8> inWhole = cells;
                for (qsizetype i = 0, at = 0; i < cells.size(); i += 2) {
                    inWhole[i].text = QByteArrayView(whole).sliced(at, cells[i].text.size());
                    at += cells[i].text.size() + 1;
                }
                // The summed text bytes and the cell count set the room that utf8RowBound asks
                // for. The buffer grows by that bound, then shrinks to the end pointer that
                // writeUtf8Row returns.
                qsizetype textBytes = 0;
                for (const LoadableUtf8 &cell : std::as_const(cells))
                    textBytes += cell.text.size();
                const qsizetype start = fields.size();
                fields.resize(start + inPlace.utf8RowBound(cells.size(), textBytes));
                // The callback hands out each cell by index, and whole is passed as the row text
                // the sliced cells sit in.
                const char *end = inPlace.writeUtf8Row(
                    fields.data() + start, cells.size(),
                    [&](qsizetype i) { return std::optional<LoadableUtf8>(inWhole[i]); }, whole);
                fields.truncate(end - fields.constData());
            }
            values.end();
            texts.end();
            inPlace.end();
            // Both UTF-8 paths must equal the value path's text converted to UTF-8, for every
            // format and token.
            EXPECT_EQ(bytes, byValues.text().toUtf8());
            if (inPlace.writesUtf8Fields()) {
                EXPECT_EQ(fields, byValues.text().toUtf8());
            }
        }
    }
    // A row with a cell that has no loadable text is not written.
    ExportWriter csv(ExportFormat::csv, columns({"a", "b"}), {}, "t", [](QStringView) {});
    char buffer[64];
    EXPECT_EQ(csv.writeUtf8Row(buffer, 2,
                               [](qsizetype i) {
                                   return i == 0 ? std::optional<LoadableUtf8>(LoadableUtf8{PGValue::Case::Int, "1"})
                                                 : std::nullopt;
                               }),
              nullptr);
    // With SQL INSERT, writesUtf8Rows is false.
    EXPECT_FALSE(ExportWriter(ExportFormat::sqlInsert, columns({"v"}), {}, "t", [](QStringView) {}).writesUtf8Rows());
    // A token with a lone surrogate has no UTF-8 of its own.
    EXPECT_FALSE(ExportWriter(ExportFormat::csv, columns({"v"}), {true, QString(QChar(0xd800))}, "t",
                              [](QStringView) {})
                     .writesUtf8Rows());
}

// allExportFormats fixes the order, and exportFormatFromText accepts only the exact labels: "csv",
// "SQL", a doubled space and the empty text all give nullopt.
TEST(ExportFormat, LabelsExtensionsAndOrder)
{
    const QList<ExportFormat> expected = {ExportFormat::csv, ExportFormat::tsv, ExportFormat::json,
                                          ExportFormat::sqlInsert};
    EXPECT_EQ(allExportFormats(), expected);
    const QStringList labels = {"CSV", "TSV", "JSON", "SQL INSERT"};
    const QStringList extensions = {"csv", "tsv", "json", "sql"};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(toText(expected[i]), labels[i]);
        EXPECT_EQ(fileExtension(expected[i]), extensions[i]);
        EXPECT_EQ(exportFormatFromText(labels[i]), expected[i]);
    }
    for (const char *other : {"csv", "SQL", "SQL  INSERT", ""})
        EXPECT_EQ(exportFormatFromText(QString::fromUtf8(other)), std::nullopt) << other;
}

} // namespace
