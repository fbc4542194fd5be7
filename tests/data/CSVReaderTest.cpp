/*
 * Checks CSV reading against a table of texts with the header, rows and NULLs expected from each.
 * Every case runs first through the string reader, then through the byte-based file reader given
 * the same text as UTF-8. The two must agree on the header, the row count, the kept first rows,
 * the line of an unclosed quote, and the rows read both as strings and as views. Further tests
 * cover guessing whether the first line is a header, finding the first row of a different width, a
 * large input that must be read in linear time, and all of it again under a German locale.
 */
#include "GermanLocale.h"
#include "data/CSVFile.h"
#include "data/CSVReader.h"

#include <QString>

#include <gtest/gtest.h>

using varn::CSVFile;
using varn::CSVReader;
using varn::CSVRow;

namespace {

// Used in expected rows to mark a field read as SQL NULL rather than as empty text.
const std::optional<QString> null = std::nullopt;

// Turns a brace list into a CSVRow, so expected rows can be written inline.
CSVRow row(std::initializer_list<std::optional<QString>> fields)
{
    return CSVRow(fields);
}

// Quotes each text field and writes NULL for an absent one, so a NULL and an empty text look
// different in a failure message.
QString show(const QList<CSVRow> &rows)
{
    QString out;
    for (const CSVRow &r : rows) {
        out += u'[';
        for (qsizetype i = 0; i < r.size(); ++i) {
            if (i > 0)
                out += QStringLiteral(", ");
            out += r[i] ? u'"' + *r[i] + u'"' : QStringLiteral("NULL");
        }
        out += QStringLiteral("] ");
    }
    return out;
}

// One reading case: the input, the options, the header expected and the data rows expected. The
// header is never among the rows.
struct ReadCase
{
    const char *name;
    QString text;
    CSVReader::Options options;
    QStringList header;
    QList<CSVRow> rows;
};

// Comma is the default delimiter. An empty null token means there is none, and then an unquoted
// empty field reads as NULL.
CSVReader::Options opts(bool hasHeader, const QString &nullToken = QString(), const QString &delimiter = QStringLiteral(","))
{
    return CSVReader::Options{delimiter, hasHeader, nullToken};
}

// The header expected for one-column input without a header row, and also for empty text even when
// a header is asked for.
const QStringList synthetic1 = {QStringLiteral("column1")};

// Without a header, the names column1, column2 and so on are numbered from the width of the first
// record. Later rows keep their own widths and are never padded, with or without a header. Header
// fields are always names: an empty one stays empty text, and one equal to the null token stays
// that text.
QList<ReadCase> readCases()
{
    // An empty line is one field: NULL without a null token, empty text with one. Only an unquoted
    // exact match of the token is NULL, so a quoted "NULL" or a lowercase null stays text. Empty
    // lines at the end become rows only when the first record has one field. A lone CR outside
    // quotes is dropped, CR LF ends a record, and anything inside quotes is kept. Quoted pieces
    // join with the unquoted text around them, and an unclosed quote runs to the end. Reading goes
    // by code points, so a combining mark or modifier never hides a delimiter, quote or line end.
    return {
        {"two lines with header", QStringLiteral("id,name\n1,alice\n"), opts(true), {"id", "name"}, {row({"1", "alice"})}},
        {"synthetic names follow the first record", QStringLiteral("a,b,c\n1,2\n1,2,3,4"), opts(false),
         {"column1", "column2", "column3"}, {row({"a", "b", "c"}), row({"1", "2"}), row({"1", "2", "3", "4"})}},
        {"header rows are not padded", QStringLiteral("x,y,z\n1\n1,2,3,4\n"), opts(true), {"x", "y", "z"},
         {row({"1"}), row({"1", "2", "3", "4"})}},
        {"empty text with header", QString(), opts(true), synthetic1, {}},
        {"empty text without header", QString(), opts(false), synthetic1, {}},
        // In a file of one field an empty line is a value, as COPY reads it.
        {"only a line feed", QStringLiteral("\n"), opts(false), synthetic1, {row({null})}},
        {"a final quoted empty text is a row", QStringLiteral("a\n\"\""), opts(false), synthetic1,
         {row({"a"}), row({""})}},
        {"only a line feed with header", QStringLiteral("\n"), opts(true), {""}, {}},
        {"two line feeds with header", QStringLiteral("\n\n"), opts(true), {""}, {row({null})}},
        {"empty lines at the end of two fields are no records", QStringLiteral("a,b\n1,2\n\n\r\n\n"),
         opts(true, "NULL"), {"a", "b"}, {row({"1", "2"})}},
        {"empty lines at the end of one field are NULL", QStringLiteral("v\na\n\nb\n\n\n"), opts(true), {"v"},
         {row({"a"}), row({null}), row({"b"}), row({null}), row({null})}},
        {"the last empty line of one field without a final line end", QStringLiteral("v\na\n\nb\n\n"), opts(true),
         {"v"}, {row({"a"}), row({null}), row({"b"}), row({null})}},
        {"empty lines of one field, carriage return line ends", QStringLiteral("v\r\na\r\n\r\nb\r\n\r\n\r\n"),
         opts(true), {"v"}, {row({"a"}), row({null}), row({"b"}), row({null}), row({null})}},
        {"empty lines of one field with a null token are empty texts", QStringLiteral("v\na\n\nNULL\n\n"),
         opts(true, "NULL"), {"v"}, {row({"a"}), row({""}), row({null}), row({""})}},
        {"empty lines of one field without a header", QStringLiteral("a\n\n\nb\n\n"), opts(false), synthetic1,
         {row({"a"}), row({null}), row({null}), row({"b"}), row({null})}},
        {"a line of blanks at the end is a record", QStringLiteral("a\n \n"), opts(false), synthetic1,
         {row({"a"}), row({" "})}},
        {"quoted delimiter, line feed and doubled quote", QStringLiteral("\"a,b\nc\"\"d\",x\n"), opts(false),
         {"column1", "column2"}, {row({"a,b\nc\"d", "x"})}},
        {"lone carriage return outside quotes is dropped", QStringLiteral("a\rb,c\n"), opts(false),
         {"column1", "column2"}, {row({"ab", "c"})}},
        {"lone carriage return inside quotes stays", QStringLiteral("\"a\rb\",c"), opts(false),
         {"column1", "column2"}, {row({"a\rb", "c"})}},
        {"carriage return line ends only form one record", QStringLiteral("a,b\rc,d\r"), opts(false),
         {"column1", "column2", "column3"}, {row({"a", "bc", "d"})}},
        {"carriage return and line feed end records", QStringLiteral("a,b\r\nc,d\r\n"), opts(false),
         {"column1", "column2"}, {row({"a", "b"}), row({"c", "d"})}},
        {"carriage return and line feed inside quotes stay", QStringLiteral("\"a\r\nb\",c\r\n"), opts(false),
         {"column1", "column2"}, {row({"a\r\nb", "c"})}},
        {"blank line in the middle is one empty field", QStringLiteral("a\n\nb\n"), opts(false, "NULL"), synthetic1,
         {row({"a"}), row({""}), row({"b"})}},
        {"null token quoted and unquoted", QStringLiteral("NULL,\"NULL\",null,,x\n"), opts(false, "NULL"),
         {"column1", "column2", "column3", "column4", "column5"}, {row({null, "NULL", "null", "", "x"})}},
        {"without a null token an unquoted empty field is NULL", QStringLiteral("NULL,\"\",,\"\"\"\"\n"),
         opts(false), {"column1", "column2", "column3", "column4"}, {row({"NULL", "", null, "\""})}},
        {"blank line without a null token is NULL", QStringLiteral("a\n\nb\n"), opts(false), synthetic1,
         {row({"a"}), row({null}), row({"b"})}},
        {"an empty header name stays a name", QStringLiteral(",b\n1,\n"), opts(true), {"", "b"}, {row({"1", null})}},
        {"header names never become NULL", QStringLiteral("NULL,b\nNULL,1\n"), opts(true, "NULL"), {"NULL", "b"},
         {row({null, "1"})}},
        {"partly quoted field", QStringLiteral("ab\"c,d\"e,f"), opts(false), {"column1", "column2"},
         {row({"abc,de", "f"})}},
        {"text after a closing quote is kept", QStringLiteral("\"ab\"cd,e"), opts(false), {"column1", "column2"},
         {row({"abcd", "e"})}},
        {"open quote runs to the end", QStringLiteral("\"abc,def\nghi"), opts(false), synthetic1,
         {row({"abc,def\nghi"})}},
        {"quote standing last closes", QStringLiteral("a,\"b\""), opts(false), {"column1", "column2"},
         {row({"a", "b"})}},
        {"trailing delimiter gives an empty field", QStringLiteral("a,b,\n"), opts(false),
         {"column1", "column2", "column3"}, {row({"a", "b", null})}},
        {"blanks are kept", QStringLiteral(" a , b \n"), opts(false), {"column1", "column2"}, {row({" a ", " b "})}},
        {"semicolon delimiter", QStringLiteral("a;b,c;\"d;e\"\n"), opts(false, QString(), ";"),
         {"column1", "column2", "column3"}, {row({"a", "b,c", "d;e"})}},
        {"tab delimiter", QStringLiteral("a\tb\t\"c\td\"\n"), opts(false, QString(), "\t"),
         {"column1", "column2", "column3"}, {row({"a", "b", "c\td"})}},
        {"non-ASCII text", QStringLiteral("Grüße,日本語,😀\n"), opts(false), {"column1", "column2", "column3"},
         {row({"Grüße", "日本語", "😀"})}},
        {"a field may start with U+FEFF", QStringLiteral("\uFEFFa,\"\uFEFFb\"\n\uFEFF\uFEFFc,d"), opts(true),
         {QStringLiteral("\uFEFFa"), QStringLiteral("\uFEFFb")}, {row({QStringLiteral("\uFEFF\uFEFFc"), "d"})}},
        {"empty lines before the header", QStringLiteral("\n\nNULL,x\n\nNULL,y\n"), opts(true, "NULL"), {""},
         {row({""}), row({null, "x"}), row({""}), row({null, "y"})}},
        // Code points, as COPY reads them: a mark never hides a delimiter,
        // a quote or a line end.
        {"comma followed by a combining mark splits", QStringLiteral("a,\u0301b,c"), opts(false),
         {"column1", "column2", "column3"}, {row({"a", "\u0301b", "c"})}},
        {"closing quote followed by a combining mark closes", QStringLiteral("\"a\"\u0301,b\n\"c\u0308\"\n"),
         opts(false), {"column1", "column2"}, {row({"a\u0301", "b"}), row({"c\u0308"})}},
        {"opening quote followed by a combining mark opens", QStringLiteral("\"\u0308,x\",y"), opts(false),
         {"column1", "column2"}, {row({"\u0308,x", "y"})}},
        {"line feed followed by a combining mark ends the record", QStringLiteral("a\n\u0301b\n"), opts(false),
         synthetic1, {row({"a"}), row({"\u0301b"})}},
        {"prepended mark before a comma splits", QStringLiteral("\u0600,x"), opts(false), {"column1", "column2"},
         {row({"\u0600", "x"})}},
        {"comma after a combining mark still splits", QStringLiteral("e\u0301,x"), opts(false),
         {"column1", "column2"}, {row({"e\u0301", "x"})}},
        {"delimiter outside the BMP", QStringLiteral("a😀b😀\"c😀\""), opts(false, QString(), "😀"),
         {"column1", "column2", "column3"}, {row({"a", "b", "c😀"})}},
        {"delimiter followed by a skin tone modifier still splits", QStringLiteral("a👍🏽b👍c"),
         opts(false, QString(), "👍"), {"column1", "column2", "column3"}, {row({"a", "🏽b", "c"})}},
    };
}

// Reads the case with the string reader and compares header and rows, printing both sides through
// show() when the rows differ.
void expectReads(const ReadCase &c)
{
    SCOPED_TRACE(c.name);
    const CSVReader reader(c.text, c.options);
    EXPECT_EQ(reader.header(), c.header);
    EXPECT_EQ(reader.rows(), c.rows) << "got " << show(reader.rows()).toStdString() << "\nwanted "
                                     << show(c.rows).toStdString();
}

struct HeaderCase
{
    const char *name;
    QString text;
    QString delimiter;
    bool expected;
};

QList<HeaderCase> headerCases()
{
    // A line passes as a header when it has no empty field, no duplicate name and no field that
    // reads as a number. Exponents, hexadecimal, nan, infinity in capitals and values too large to
    // hold all count as numbers. A blank beside the digits, or a decimal comma, keeps a field from
    // being one. In "cut at 4096 characters" the 4095 x's and the comma fill the 4096, which
    // leaves an empty last field, so the guess is no.
    const QString comma = QStringLiteral(",");
    return {
        {"names", QStringLiteral("id,name,price\n1,a,2\n"), comma, true},
        {"duplicate name", QStringLiteral("id,name,id\n"), comma, false},
        {"empty field", QStringLiteral("id,,price\n"), comma, false},
        {"year", QStringLiteral("id,2024\n"), comma, false},
        {"exponent", QStringLiteral("id,1e3\n"), comma, false},
        {"nan", QStringLiteral("nan,x\n"), comma, false},
        {"infinity in capitals", QStringLiteral("x,INFINITY\n"), comma, false},
        {"hexadecimal", QStringLiteral("0x1A,x\n"), comma, false},
        {"signed fraction", QStringLiteral("-.5e-3,b\n"), comma, false},
        {"overflowing number is still a number", QStringLiteral("a,1e999\n"), comma, false},
        {"leading blank is not a number", QStringLiteral(" 1,b\n"), comma, true},
        {"trailing blank is not a number", QStringLiteral("1 ,b\n"), comma, true},
        {"decimal comma is not a number", QStringLiteral("1,5;x\n"), QStringLiteral(";"), true},
        {"decimal point is a number", QStringLiteral("1.5;x\n"), QStringLiteral(";"), false},
        {"quoted names", QStringLiteral("\"first name\",\"last, name\"\n"), comma, true},
        {"empty text", QString(), comma, false},
        {"only a line end", QStringLiteral("\n"), comma, false},
        // Only the first 4096 characters count: the cut leaves an empty field.
        {"cut at 4096 characters", QString(4095, u'x') + QStringLiteral(",y\n"), comma, false},
        {"comma just past the cut", QString(4096, u'x') + QStringLiteral(",y\n"), comma, true},
        // Characters, not code units: each e + combining acute counts once.
        {"cut counts characters", QString(4094, u'e').replace(QStringLiteral("e"), QStringLiteral("e\u0301"))
                                       + QStringLiteral("x,y\n"),
         comma, false},
    };
}

// The UTF-8 reading of the same text: the same header, rows and open
// quote, the rows read twice (as views and as strings) and counted.
void expectFileReads(const ReadCase &c)
{
    SCOPED_TRACE(c.name);
    // The file reader works on bytes, so it is given the text as UTF-8.
    const CSVFile file(c.text.toUtf8(), c.options);
    EXPECT_EQ(file.header(), c.header);
    EXPECT_EQ(file.rowCount(), c.rows.size());
    // Only the first keptRows rows are kept; the comparison takes the same prefix of the expected
    // rows, or all of them when there are fewer.
    EXPECT_EQ(file.firstRows(), c.rows.first(qMin<qsizetype>(CSVFile::keptRows, c.rows.size())));
    // The unclosed-quote line must match what the string reader reports for the same text.
    EXPECT_EQ(file.unclosedQuoteLine(), CSVReader(c.text, c.options).unclosedQuoteLine());

    QList<CSVRow> strings;
    // A fresh Rows walks the file from its first data row; next() gives an empty optional once the
    // rows run out, which ends the loop.
    CSVFile::Rows rows(file);
    while (const std::optional<CSVRow> next = rows.next())
        strings.append(*next);
    EXPECT_EQ(strings, c.rows) << "got " << show(strings).toStdString() << "\nwanted " << show(c.rows).toStdString();

    // One row at a time through read(): the views hold until the next row.
    QList<CSVRow> views;
    CSVFile::Rows again(file);
    // read() is called until it returns false. The callback turns each view into text at once and
    // keeps no view.
    while (again.read([&](const CSVFile::Fields &fields) {
        CSVRow r;
        for (const std::optional<QByteArrayView> &field : fields)
            r.append(field ? std::optional(CSVFile::text(*field)) : null);
        views.append(r);
        return false;
    })) {
    }
    EXPECT_EQ(views, c.rows);
}

void expectHeaderGuesses(const HeaderCase &c)
{
    SCOPED_TRACE(c.name);
    // Calls the header guess with the case's own delimiter, since whether a decimal comma splits a
    // field depends on it.
    EXPECT_EQ(CSVReader::looksLikeHeader(c.text, c.delimiter), c.expected);
}

TEST(CSVReader, TellsTheLineOfAQuoteThatNeverCloses)
{
    const struct
    {
        const char *name;
        QString text;
        std::optional<qsizetype> line;
    } cases[] = {
        {"every quote closes", QStringLiteral("a,\"b\nc\"\"d\"\n\"e\"\n"), std::nullopt},
        {"open on the first line", QStringLiteral("\"abc,def\nghi\n"), 1},
        {"open after a quoted line break", QStringLiteral("id,note\n1,\"two\nlines\"\n2,\"open\n3,x\n4,y\n"), 4},
        {"carriage return and line feed count as one line", QStringLiteral("a\r\nb\r\n\"c"), 3},
        {"a quote opened again after a closed one", QStringLiteral("\"a\"b\"c\n"), 1},
        {"a last lone quote", QStringLiteral("a\nb,\""), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CSVReader(c.text, opts(true)).unclosedQuoteLine(), c.line);
    }
}

TEST(CSVReader, ReadsTheTable)
{
    for (const ReadCase &c : readCases())
        expectReads(c);
}

TEST(CSVFile, ReadsTheTableAsTheReaderDoes)
{
    for (const ReadCase &c : readCases())
        expectFileReads(c);
    // The file reader gets its own unclosed-quote cases besides the shared table, including CR LF
    // counted as one line.
    const struct
    {
        const char *name;
        QString text;
        std::optional<qsizetype> line;
    } open[] = {
        {"open after a quoted line break", QStringLiteral("id,note\n1,\"two\nlines\"\n2,\"open\n3,x\n"), 4},
        {"carriage return and line feed count as one line", QStringLiteral("a\r\nb\r\n\"c"), 3},
    };
    for (const auto &c : open) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CSVFile(c.text.toUtf8(), opts(true)).unclosedQuoteLine(), c.line);
    }
}

TEST(CSVFile, NamesTheFirstRowOfAnotherWidth)
{
    using Other = CSVFile::OtherWidth;
    // In every case here an OtherWidth reads as the data row, counted from 1, and its field count.
    // In "a short row" the second data row, "3", has one field, which gives {2, 1}. Without a
    // header the first record sets the width and is itself row 1.
    const struct
    {
        const char *name;
        QByteArray text;
        CSVReader::Options options;
        std::optional<Other> other;
    } cases[] = {
        {"all as wide as the header", "a,b\n1,2\n3,4\n", opts(true), std::nullopt},
        {"a short row", "a,b\n1,2\n3\n4,5,6\n", opts(true), Other{2, 1}},
        {"a long row", "a,b\n1,2,3\n", opts(true), Other{1, 3}},
        {"without a header the first row sets the width", "1,2,3\n4,5\n", opts(false), Other{2, 2}},
        {"a blank line inside is a row of one field", "a,b\n1,2\n\n3,4\n", opts(true), Other{2, 1}},
        {"blank lines at the end are no rows", "a,b\n1,2\n\n\r\n", opts(true), std::nullopt},
        {"blank lines at the end of one field are rows", "v\na\n\n\n", opts(true), std::nullopt},
        {"a quoted line break stays in its field", "a,b\n\"1\n2\",3\n", opts(true), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CSVFile(c.text, c.options).firstRowOfOtherWidth(), c.other) << c.name;
}

TEST(CSVReader, GuessesHeaders)
{
    for (const HeaderCase &c : headerCases())
        expectHeaderGuesses(c);
}

TEST(CSVReader, LargeTextStaysLinear)
{
    // 200,000 records with non-ASCII text beside every delimiter; a
    // quadratic walk would not finish.
    QString text;
    // Every record has a quoted field with a doubled quote, so the quoted path is walked 200,000
    // times as well.
    for (int i = 0; i < 200000; ++i)
        text += QStringLiteral("ü,\"ä\"\"x\",日本\n");
    const CSVReader reader(text, opts(false));
    ASSERT_EQ(reader.rows().size(), 200000);
    // Checking the last row shows the reader is still in step at the end.
    EXPECT_EQ(reader.rows().back(), row({"ü", "ä\"x", "日本"}));
}

// The same tables under a German locale: Qt's and the C library's.
TEST(CSVReader, ReadsAndGuessesAlikeUnderAGermanLocale)
{
    // Held for the whole test, so every reading and guess below runs under the German locale. The
    // results must equal the plain runs: 1.5 still reads as a number, and 1,5 with a semicolon
    // delimiter still does not.
    const varn::testing::GermanLocale german;
    for (const ReadCase &c : readCases()) {
        expectReads(c);
        expectFileReads(c);
    }
    for (const HeaderCase &c : headerCases())
        expectHeaderGuesses(c);
}

} // namespace
