/*
 * Checks the SQL text and parameters built for browsing one table: a page query that casts each
 * listed column to text, a count query that shares its WHERE clause, and a query for the whole
 * relation. A structured filter and a raw WHERE text are joined with AND. Sort descriptors and key
 * columns make up ORDER BY, and limit and offset are written exactly as given. Identifiers are
 * quoted throughout, with inner quotes doubled.
 */
#include "data/BrowseSQL.h"

#include <gtest/gtest.h>

using namespace varn;

namespace {

// Builds column descriptions from names alone. The type is always integer, and it never shows in
// the page text, because each column is cast to text.
QList<ColumnInfo> columnsNamed(const QStringList &names)
{
    QList<ColumnInfo> columns;
    for (const QString &name : names) {
        ColumnInfo column;
        column.name = name;
        column.typeName = QStringLiteral("integer");
        columns.append(column);
    }
    return columns;
}

// One page case. expectedWhere holds the clause with its leading space, as it is appended to the
// count statement, and is empty when no condition applies.
struct BrowseCase
{
    const char *name;
    QStringList columns;
    std::optional<SQLFragment> filter;
    std::optional<QString> rawWhere;
    QList<SortDescriptor> sort;
    qint64 limit;
    qint64 offset;
    QString expectedSelect;
    QString expectedWhere; // shared by the count statement
    SQLParameters expectedParameters;
};

TEST(BrowseSQL, PageAndCountStatements)
{
    // A filter with one parameter; its placeholder $1 and the value "5" carry through unchanged
    // into both statements.
    const SQLFragment filter{QStringLiteral("\"a\" = $1::integer AND \"b\" IS NULL"), {QStringLiteral("5")}};
    // The raw WHERE is wrapped in brackets with a line break before the closing one, so a trailing
    // line comment cannot swallow the bracket. Text of only blanks and tabs is dropped, but a lone
    // line break counts as content. A filter with empty text is dropped together with its
    // parameters. With no columns the select list is empty, which leaves two spaces after SELECT.
    // Negative limit and offset are written as given.
    const BrowseCase cases[] = {
        {"plain page", {"id", "name"}, {}, {}, {}, 50, 0,
         R"(SELECT "id"::text AS "id", "name"::text AS "name" FROM "public"."Orders" LIMIT 50 OFFSET 0)", "", {}},
        {"no columns", {}, {}, {}, {}, 10, 20, R"(SELECT  FROM "public"."Orders" LIMIT 10 OFFSET 20)", "", {}},
        {"filter", {"a"}, filter, {}, {}, 5, 0,
         R"(SELECT "a"::text AS "a" FROM "public"."Orders" WHERE "a" = $1::integer AND "b" IS NULL LIMIT 5 OFFSET 0)",
         R"( WHERE "a" = $1::integer AND "b" IS NULL)", {QStringLiteral("5")}},
        {"empty filter text brings no parameters", {"a"}, SQLFragment{"", {QStringLiteral("x")}}, {}, {}, 5, 0,
         R"(SELECT "a"::text AS "a" FROM "public"."Orders" LIMIT 5 OFFSET 0)", "", {}},
        {"raw WHERE of blanks and tabs", {"a"}, {}, QStringLiteral(" \t  "), {}, 5, 0,
         R"(SELECT "a"::text AS "a" FROM "public"."Orders" LIMIT 5 OFFSET 0)", "", {}},
        {"raw WHERE keeps its blanks inside the brackets", {"a"}, {}, QStringLiteral("  a > 1 "), {}, 5, 0,
         "SELECT \"a\"::text AS \"a\" FROM \"public\".\"Orders\" WHERE (  a > 1 \n) LIMIT 5 OFFSET 0",
         " WHERE (  a > 1 \n)", {}},
        {"raw WHERE ending in a line comment", {"a"}, {}, QStringLiteral("a > 1 -- big ones"), {}, 5, 0,
         "SELECT \"a\"::text AS \"a\" FROM \"public\".\"Orders\" WHERE (a > 1 -- big ones\n) LIMIT 5 OFFSET 0",
         " WHERE (a > 1 -- big ones\n)", {}},
        {"a line break alone is not blank", {"a"}, {}, QStringLiteral("\n"), {}, 5, 0,
         "SELECT \"a\"::text AS \"a\" FROM \"public\".\"Orders\" WHERE (\n\n) LIMIT 5 OFFSET 0", " WHERE (\n\n)", {}},
        {"filter then raw WHERE", {"a"}, filter, QStringLiteral("c <> 2"), {}, 5, 0,
         "SELECT \"a\"::text AS \"a\" FROM \"public\".\"Orders\" WHERE \"a\" = $1::integer AND \"b\" IS NULL AND (c <> 2\n) "
         "LIMIT 5 OFFSET 0",
         " WHERE \"a\" = $1::integer AND \"b\" IS NULL AND (c <> 2\n)", {QStringLiteral("5")}},
        {"quoted and non-ASCII column names", {QStringLiteral("we\"ird"), QStringLiteral("Größe")}, {}, {}, {}, 1, 0,
         R"(SELECT "we""ird"::text AS "we""ird", "Größe"::text AS "Größe" FROM "public"."Orders" LIMIT 1 OFFSET 0)",
         "", {}},
        {"two sort keys", {"a"}, {}, {}, {{"b", true}, {QStringLiteral("c\"d"), false}}, 5, 10,
         R"(SELECT "a"::text AS "a" FROM "public"."Orders" ORDER BY "public"."Orders"."b" ASC, "public"."Orders"."c""d" DESC LIMIT 5 OFFSET 10)", "", {}},
        {"negative limit and offset", {"a"}, {}, {}, {}, -1, -5,
         R"(SELECT "a"::text AS "a" FROM "public"."Orders" LIMIT -1 OFFSET -5)", "", {}},
    };
    for (const BrowseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SQLFragment page = BrowseSQL::select(u"public", u"Orders", columnsNamed(c.columns), c.filter, c.rawWhere,
                                                   c.sort, c.limit, c.offset);
        EXPECT_EQ(page.sql, c.expectedSelect);
        EXPECT_EQ(page.parameters, c.expectedParameters);

        const SQLFragment count = BrowseSQL::exactCount(u"public", u"Orders", c.filter, c.rawWhere);
        // The count statement is the fixed prefix plus the same WHERE clause, and it carries the
        // same parameters as the page.
        EXPECT_EQ(count.sql, QStringLiteral("SELECT count(*)::text FROM \"public\".\"Orders\"") + c.expectedWhere);
        EXPECT_EQ(count.parameters, c.expectedParameters);
    }
}

TEST(BrowseSQL, TheKeyMakesThePageOrderTotal)
{
    // Key columns follow the user's sort keys, so every page has a total order. A key column the
    // user already sorts keeps the user's direction and is not repeated. The third SortDescriptor
    // flag casts the sort expression to text. Sort terms are qualified with schema and table,
    // unlike the select list.
    const struct
    {
        const char *name;
        QList<SortDescriptor> sort;
        QStringList key;
        QString expectedOrder;
    } cases[] = {
        {"no sort, no key: the server's order", {}, {}, ""},
        {"no sort: the key orders", {}, {"id"}, R"( ORDER BY "public"."Orders"."id" ASC)"},
        {"two key columns in key order", {}, {"b", QStringLiteral("a\"x")}, R"( ORDER BY "public"."Orders"."b" ASC, "public"."Orders"."a""x" ASC)"},
        {"the key breaks ties last", {{"name", false}}, {"id"}, R"( ORDER BY "public"."Orders"."name" DESC, "public"."Orders"."id" ASC)"},
        {"a key column sorted by the user keeps its direction", {{"id", false}}, {"id"}, R"( ORDER BY "public"."Orders"."id" DESC)"},
        {"only the key columns not sorted follow", {{"b", false}}, {"a", "b"}, R"( ORDER BY "public"."Orders"."b" DESC, "public"."Orders"."a" ASC)"},
        {"a type without an ordering sorts by its text", {{"doc", false, true}}, {"id"}, R"( ORDER BY "public"."Orders"."doc"::text DESC, "public"."Orders"."id" ASC)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SQLFragment page
            = BrowseSQL::select(u"public", u"Orders", columnsNamed({"id"}), {}, {}, c.sort, 5, 10, c.key);
        EXPECT_EQ(page.sql, QStringLiteral(R"(SELECT "id"::text AS "id" FROM "public"."Orders")") + c.expectedOrder
                                + QStringLiteral(" LIMIT 5 OFFSET 10"));
    }
}

TEST(BrowseSQL, QualifiesSchemaAndTableWithQuotesDoubled)
{
    // The schema and table hold a non-ASCII letter, a blank and a double quote; only the quote is
    // changed, by doubling.
    const SQLFragment count = BrowseSQL::exactCount(QStringLiteral("Sché\"ma"), QStringLiteral("T a\"b"), {}, {});
    EXPECT_EQ(count.sql, QStringLiteral(R"(SELECT count(*)::text FROM "Sché""ma"."T a""b")"));
}

TEST(BrowseSQL, TheWholeRelationIsOneStatementWithoutConditionsOrPaging)
{
    // selectAll takes no filter, sort or paging, so the statement ends after FROM and has no
    // parameters.
    const SQLFragment all = BrowseSQL::selectAll(u"public", u"Or\"ders", columnsNamed({"id", "a\"b"}));
    EXPECT_EQ(all.sql, QStringLiteral(R"(SELECT "id"::text AS "id", "a""b"::text AS "a""b" FROM "public"."Or""ders")"));
    EXPECT_TRUE(all.parameters.isEmpty());
}

} // namespace
