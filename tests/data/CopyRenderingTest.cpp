/*
 * Checks how result rows are turned into text for copying: tab-separated, CSV, JSON, and INSERT or
 * UPDATE statements. Each test builds text-typed columns and a few rows of PGValue cells, then
 * compares the exact output. That includes how NULL, quotes, tabs, line breaks and a json cell
 * come out in each format.
 */
#include "data/CopyRendering.h"

#include <gtest/gtest.h>

using namespace varn;

namespace {

// Builds columns from names only; every other field is the same for each column, so only names and
// cell values differ between cases.
QList<ResultColumn> columns(const QStringList &names)
{
    QList<ResultColumn> out;
    for (const QString &name : names)
        out.append(ResultColumn{name, 25, QStringLiteral("text"), PGTypeKind::text});
    return out;
}

const QList<ResultColumn> kColumns = columns({"id", "na\"me", "note"});
// Two rows holding an apostrophe, a NULL, a comma with a tab, and a json cell. The cell's key
// order and its 1.10 show whether a format reparses the json or keeps its text.
const QList<ResultRow> kRows = {
    ResultRow{{PGValue::fromInt(1), PGValue::string("O'Brien"), PGValue::null()}},
    ResultRow{{PGValue::fromInt(2), PGValue::string("a,b\tc"), PGValue::json("{\"z\":[1.10,{\"y\":2,\"x\":1}]}")}},
};

TEST(CopyRendering, Tsv)
{
    // In TSV a NULL is written as NULL, and a line break or tab inside a value is escaped with a
    // backslash. The tab in the header name "a\tb" is written as is.
    EXPECT_EQ(CopyRendering::tsv(columns({"a\tb", "c"}), {ResultRow{{PGValue::null(), PGValue::string("x\ny")}}}, true),
              "a\tb\tc\nNULL\tx\\ny\n");
    EXPECT_EQ(CopyRendering::tsv(kColumns, kRows, false), "1\tO'Brien\tNULL\n"
                                                          "2\ta,b\\tc\t{\"z\":[1.10,{\"y\":2,\"x\":1}]}\n");
    EXPECT_EQ(CopyRendering::tsv(kColumns, {}, true), "id\tna\"me\tnote\n");
}

TEST(CopyRendering, Csv)
{
    // CSV ends every line with CR LF and writes NULL as an empty field. It quotes a field that
    // holds a comma or a quote, doubling each inner quote, and leaves O'Brien bare.
    EXPECT_EQ(CopyRendering::csv(kColumns, kRows, true),
              "id,\"na\"\"me\",note\r\n"
              "1,O'Brien,\r\n"
              "2,\"a,b\tc\",\"{\"\"z\"\":[1.10,{\"\"y\"\":2,\"\"x\"\":1}]}\"\r\n");
    EXPECT_EQ(CopyRendering::csv(kColumns, {kRows[0]}, false), "1,O'Brien,\r\n");
}

TEST(CopyRendering, Json)
{
    // Pretty-printed, keys sorted at every level, the json cell's numbers
    // as written.
    EXPECT_EQ(CopyRendering::json(kColumns, kRows),
              "[\n"
              "  {\n"
              "    \"id\" : 1,\n"
              "    \"na\\\"me\" : \"O'Brien\",\n"
              "    \"note\" : null\n"
              "  },\n"
              "  {\n"
              "    \"id\" : 2,\n"
              "    \"na\\\"me\" : \"a,b\\tc\",\n"
              "    \"note\" : {\n"
              "      \"z\" : [\n"
              "        1.10,\n"
              "        {\n"
              "          \"x\" : 1,\n"
              "          \"y\" : 2\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  }\n"
              "]");
    // With two columns of the same name, the later value wins and only one key remains.
    EXPECT_EQ(CopyRendering::json(columns({"a", "a"}), {ResultRow{{PGValue::fromInt(1), PGValue::fromInt(2)}}}),
              "[\n  {\n    \"a\" : 2\n  }\n]");
}

TEST(CopyRendering, SqlInsert)
{
    // Strings become single-quoted literals with apostrophes doubled, numbers stay bare, and the
    // json cell keeps its original text. Statements are joined by line breaks with none after the
    // last, and no rows give empty text.
    EXPECT_EQ(CopyRendering::sqlInsert(u"\"public\".\"t\"", kColumns, kRows),
              "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me\", \"note\") VALUES (1, 'O''Brien', NULL);\n"
              "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me\", \"note\") VALUES (2, 'a,b\tc', "
              "'{\"z\":[1.10,{\"y\":2,\"x\":1}]}');");
    EXPECT_EQ(CopyRendering::sqlInsert(u"t", kColumns, {}), "");
}

struct UpdateCase
{
    const char *name;
    QList<ResultColumn> columns;
    QList<ResultRow> rows;
    QStringList keys;
    std::optional<QString> expected;
};

TEST(CopyRendering, SqlUpdate)
{
    const QList<ResultColumn> abc = columns({"a", "b", "c"});
    const ResultRow r1{{PGValue::fromInt(1), PGValue::string("x"), PGValue::fromFloat(0.5)}};
    const ResultRow r2{{PGValue::fromInt(2), PGValue::null(), PGValue::decimal("NaN")}};
    const ResultRow nullKey{{PGValue::null(), PGValue::string("y"), PGValue::fromBool(true)}};
    const ResultRow shortRow{{PGValue::fromInt(3), PGValue::string("z")}};
    // UPDATE sets every non-key column and matches the keys in column order, using IS NULL for a
    // NULL key. A row that lacks a key field is skipped, and a short row sets only the fields it
    // has. The result is empty when no row yields a statement, a key is not a column, or nothing
    // is left to set. NaN as a decimal is quoted, while 0.5 and TRUE stay bare.
    const QList<UpdateCase> cases = {
        {"one key", abc, {r1}, {"a"}, "UPDATE t SET \"b\" = 'x', \"c\" = 0.5 WHERE \"a\" = 1;"},
        {"two rows, NULL set", abc, {r1, r2}, {"a"},
         "UPDATE t SET \"b\" = 'x', \"c\" = 0.5 WHERE \"a\" = 1;\n"
         "UPDATE t SET \"b\" = NULL, \"c\" = 'NaN' WHERE \"a\" = 2;"},
        {"NULL key", abc, {nullKey}, {"a"}, "UPDATE t SET \"b\" = 'y', \"c\" = TRUE WHERE \"a\" IS NULL;"},
        {"composite key in column order", abc, {r1}, {"c", "a"},
         "UPDATE t SET \"b\" = 'x' WHERE \"a\" = 1 AND \"c\" = 0.5;"},
        {"no key columns", abc, {r1}, {}, std::nullopt},
        {"key not among the columns", abc, {r1}, {"id"}, std::nullopt},
        {"part of a composite key missing", abc, {r1}, {"a", "id"}, std::nullopt},
        {"key beyond a short row", abc, {shortRow}, {"c"}, std::nullopt},
        {"short row keeps its statement when the key is in it", abc, {shortRow}, {"a"},
         "UPDATE t SET \"b\" = 'z' WHERE \"a\" = 3;"},
        {"every column a key leaves nothing to set", abc, {r1}, {"a", "b", "c"}, std::nullopt},
        {"only the rows that can be updated", abc, {shortRow, r1}, {"a", "c"},
         "UPDATE t SET \"b\" = 'x' WHERE \"a\" = 1 AND \"c\" = 0.5;"},
        {"no rows", abc, {}, {"a"}, std::nullopt},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CopyRendering::sqlUpdate(u"t", c.columns, c.rows, c.keys), c.expected);
    }
}

} // namespace
