/*
 * Checks the filter operator tables and the SQL that FilterBuilder::whereClause builds from user
 * rules. Each operator must have a label that parses back to it, a record of whether it needs a
 * value, and a place in the list offered for each type kind. whereClause takes the rules and the
 * first placeholder number, and returns an SQLFragment whose conditions are joined by AND and
 * whose parameters follow placeholder order. An empty value or list throws FilterError, and then
 * no fragment is returned at all.
 */
#include "data/FilterBuilder.h"

#include <gtest/gtest.h>

using namespace varn;
using O = FilterOperator;

namespace {

// Each call gets a fresh UUID; value is the raw text as a user would type it, before any splitting
// or escaping.
FilterRule rule(const QString &column, const QString &type, PGTypeKind kind, FilterOperator op, const QString &value)
{
    return FilterRule{QUuid::createUuid(), column, type, kind, op, value};
}

TEST(FilterOperator, LabelsInDeclarationOrder)
{
    // The order must match the enum, since each operator's integer value is its index here.
    const QStringList labels = {"=",         "≠",          ">",
                                "≥",         "<",          "≤",
                                "contains",  "does not contain", "starts with",
                                "ends with", "LIKE",       "ILIKE",
                                "matches regex", "is NULL", "is not NULL",
                                "is true",   "is false",   "in",
                                "not in",    "array contains", "@> (JSON contains)",
                                "full-text search"};
    const QList<FilterOperator> &all = allFilterOperators();
    ASSERT_EQ(all.size(), labels.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<qsizetype>(all[i]), i);
        EXPECT_EQ(toText(all[i]), labels[i]);
        EXPECT_EQ(filterOperatorFromText(labels[i]), all[i]);
    }
    // Parsing takes only the exact label: "!=" and "In" are rejected. An operator hashes like its
    // label text.
    EXPECT_EQ(filterOperatorFromText(u"≠"), O::notEquals);
    EXPECT_EQ(filterOperatorFromText(u"!="), std::nullopt);
    EXPECT_EQ(filterOperatorFromText(u"In"), std::nullopt);
    EXPECT_EQ(qHash(O::like), qHash(QStringLiteral("LIKE")));
}

TEST(FilterOperator, OnlyTheFourIsTestsNeedNoValue)
{
    for (FilterOperator op : allFilterOperators()) {
        // isTest marks the four operators for which needsValue must be false; every other operator
        // needs a value.
        const bool isTest = op == O::isNull || op == O::isNotNull || op == O::isTrue || op == O::isFalse;
        EXPECT_EQ(needsValue(op), !isTest) << toText(op).toStdString();
    }
}

TEST(FilterOperator, OperatorsOfferedPerKind)
{
    using K = PGTypeKind;
    const QList<O> numeric = {O::equals,   O::notEquals,   O::greaterThan, O::greaterOrEqual, O::lessThan,
                              O::lessOrEqual, O::inList,   O::notInList,   O::isNull,         O::isNotNull};
    const QList<O> textual = {O::equals,   O::notEquals, O::contains, O::notContains, O::startsWith,
                              O::endsWith, O::like,      O::ilike,    O::regex,       O::inList,
                              O::notInList, O::isNull,   O::isNotNull};
    const QList<O> temporal = {O::equals,   O::notEquals,   O::greaterThan, O::greaterOrEqual,
                               O::lessThan, O::lessOrEqual, O::isNull,      O::isNotNull};
    const QList<O> other = {O::equals, O::notEquals, O::isNull, O::isNotNull};
    // Each kind lists its operators in the order operatorsFor returns them; boolean, json, array
    // and textsearch have their own lists.
    const std::pair<K, QList<O>> cases[] = {
        {K::boolean, {O::isTrue, O::isFalse, O::isNull, O::isNotNull}},
        {K::integer, numeric}, {K::floating, numeric}, {K::decimal, numeric},
        {K::text, textual}, {K::uuid, textual}, {K::network, textual}, {K::xml, textual}, {K::enumerated, textual},
        {K::json, {O::jsonContains, O::contains, O::notContains, O::isNull, O::isNotNull}},
        {K::date, temporal}, {K::time, temporal}, {K::timestamp, temporal}, {K::interval, temporal},
        {K::array, {O::arrayContains, O::isNull, O::isNotNull}},
        {K::textsearch, {O::textSearch, O::isNull, O::isNotNull}},
        {K::bytea, other}, {K::bitstring, other}, {K::range, other}, {K::multirange, other},
        {K::composite, other}, {K::geometric, other}, {K::vector, other}, {K::unknown, other},
    };
    // The count must equal the number of kinds, so adding a kind fails here until it is listed.
    ASSERT_EQ(std::size(cases), size_t(allPGTypeKinds().size()));
    for (const auto &[kind, expected] : cases)
        EXPECT_EQ(operatorsFor(kind), expected) << toText(kind).toStdString();
}

struct ConditionCase
{
    FilterOperator op;
    const char16_t *value;
    // value is the raw user text; parameters are the texts expected to be bound, in placeholder
    // order.
    const char16_t *expected; // %1 stands for the quoted column
    QStringList parameters;
};

TEST(FilterBuilder, ConditionOfEveryOperator)
{
    // A column name with a double quote and non-ASCII letters, quoted alike in every form.
    const QString column = QStringLiteral("Größe \"x\"");
    // Quoting doubles the inner double quotes and leaves the non-ASCII letters as they are.
    const QString quoted = QStringLiteral("\"Größe \"\"x\"\"\"");
    const ConditionCase cases[] = {
        {O::equals, u"5", u"%1 = $1::integer", {"5"}},
        {O::notEquals, u"5", u"%1 <> $1::integer", {"5"}},
        {O::greaterThan, u"5", u"%1 > $1::integer", {"5"}},
        {O::greaterOrEqual, u"5", u"%1 >= $1::integer", {"5"}},
        {O::lessThan, u"5", u"%1 < $1::integer", {"5"}},
        {O::lessOrEqual, u"5", u"%1 <= $1::integer", {"5"}},
        // The value's own "%", "_" and "\" are escaped; LIKE and ILIKE keep them as pattern.
        {O::contains, u"a%_\\", u"%1::text ILIKE '%' || $1 || '%'", {"a\\%\\_\\\\"}},
        {O::notContains, u"100%", u"%1::text NOT ILIKE '%' || $1 || '%'", {"100\\%"}},
        {O::startsWith, u"a_b", u"%1::text ILIKE $1 || '%'", {"a\\_b"}},
        {O::endsWith, u"\\%", u"%1::text ILIKE '%' || $1", {"\\\\\\%"}},
        {O::like, u"a_\\%", u"%1::text LIKE $1", {"a_\\%"}},
        {O::ilike, u"A%", u"%1::text ILIKE $1", {"A%"}},
        {O::regex, u"^a+$", u"%1::text ~ $1", {"^a+$"}},
        {O::isNull, u"ignored", u"%1 IS NULL", {}},
        {O::isNotNull, u"", u"%1 IS NOT NULL", {}},
        {O::isTrue, u"", u"%1 IS TRUE", {}},
        {O::isFalse, u"", u"%1 IS FALSE", {}},
        {O::inList, u"1,2", u"%1 IN ($1::integer, $2::integer)", {"1", "2"}},
        {O::notInList, u"1", u"%1 NOT IN ($1::integer)", {"1"}},
        {O::arrayContains, u"x", u"%1 @> ARRAY[$1]::integer", {"x"}},
        {O::jsonContains, u"{\"a\":1}", u"%1 @> $1::jsonb", {"{\"a\":1}"}},
        {O::textSearch, u"fat cat", u"%1 @@ plainto_tsquery($1)", {"fat cat"}},
        // Values the user leaves empty still bind for the pattern operators.
        {O::contains, u"", u"%1::text ILIKE '%' || $1 || '%'", {""}},
        {O::regex, u"", u"%1::text ~ $1", {""}},
        // A blank is a value.
        {O::equals, u" ", u"%1 = $1::integer", {" "}},
    };
    // Each case is one rule starting at $1; %1 in the expected text becomes the quoted column.
    for (const ConditionCase &c : cases) {
        const QString value = QString::fromUtf16(c.value);
        SCOPED_TRACE(toText(c.op).toStdString() + " " + value.toStdString());
        const SQLFragment fragment =
            FilterBuilder::whereClause({rule(column, "integer", PGTypeKind::integer, c.op, value)}, 1);
        EXPECT_EQ(fragment.sql, QString::fromUtf16(c.expected).arg(quoted));
        SQLParameters expected;
        for (const QString &p : c.parameters)
            expected.append(p);
        EXPECT_EQ(fragment.parameters, expected);
    }
}

TEST(FilterBuilder, CastsLeaveTheColumnModifierOut)
{
    // Every rule has kind text, so the cast follows the type text alone.
    const struct
    {
        const char *type;
        FilterOperator op;
        const char *expected;
    } cases[] = {
        {"numeric(5,2)", O::equals, R"("c" = $1::numeric)"},
        {"character varying(3)", O::inList, R"("c" IN ($1::character varying))"},
        {"character(5)", O::lessThan, R"("c" < $1::bpchar)"},
        {"bit(4)", O::notEquals, R"("c" <> $1::"bit")"},
        {"character varying(3)[]", O::arrayContains, R"("c" @> ARRAY[$1]::character varying[])"},
    };
    for (const auto &c : cases) {
        const SQLFragment fragment =
            FilterBuilder::whereClause({rule("c", c.type, PGTypeKind::text, c.op, "abcdef")}, 1);
        EXPECT_EQ(fragment.sql, QString::fromUtf8(c.expected)) << c.type;
    }
}

TEST(FilterBuilder, NoRulesGiveAnEmptyFragment)
{
    // No rules give an empty SQL text and no parameters, not an error.
    EXPECT_EQ(FilterBuilder::whereClause({}, 1), SQLFragment{});
}

TEST(FilterBuilder, PlaceholdersRunOverAllRulesFromTheFirstIndex)
{
    // The isNull rule in the middle binds nothing, so the text rule takes the next number.
    const QList<FilterRule> rules = {
        rule("n", "integer", PGTypeKind::integer, O::equals, "1"),
        rule("d", "date", PGTypeKind::date, O::isNull, ""),
        rule("t", "text", PGTypeKind::text, O::contains, "x"),
    };
    const SQLFragment fromOne = FilterBuilder::whereClause(rules, 1);
    EXPECT_EQ(fromOne.sql, R"("n" = $1::integer AND "d" IS NULL AND "t"::text ILIKE '%' || $2 || '%')");
    EXPECT_EQ(fromOne.parameters, (SQLParameters{QStringLiteral("1"), QStringLiteral("x")}));

    // A start of 3 shifts only the placeholder numbers; the parameter list is unchanged.
    const SQLFragment fromThree = FilterBuilder::whereClause(rules, 3);
    EXPECT_EQ(fromThree.sql, R"("n" = $3::integer AND "d" IS NULL AND "t"::text ILIKE '%' || $4 || '%')");
    EXPECT_EQ(fromThree.parameters, fromOne.parameters);
}

TEST(FilterBuilder, InListItems)
{
    const struct
    {
        const char *value;
        QStringList items;
    } cases[] = {
        {"1, 2,,3", {"1", "2", "3"}},
        {",1,", {"1"}},
        {"\t a b \t", {"a b"}},
        {", ,", {""}},          // a piece of blanks stays as an empty item
        {"a,\n,b", {"a", "\n", "b"}}, // line breaks are not trimmed
    };
    for (const auto &c : cases) {
        const SQLFragment fragment = FilterBuilder::whereClause({rule("c", "text", PGTypeKind::text, O::inList, c.value)}, 1);
        SQLParameters expected;
        QStringList placeholders;
        for (const QString &item : c.items) {
            expected.append(item);
            // Placeholders count from 1 and each carries the rule's type text as its cast.
            placeholders.append(QStringLiteral("$%1::text").arg(expected.size()));
        }
        EXPECT_EQ(fragment.parameters, expected) << c.value;
        EXPECT_EQ(fragment.sql, "\"c\" IN (" + placeholders.join(", ") + ")") << c.value;
    }
}

// The error carries the column exactly as given, with its quote not doubled. An empty value is an
// error for equals but not for contains or regex, which bind "".
TEST(FilterBuilder, ErrorsNameTheUnquotedColumnAndAbandonTheClause)
{
    const QString column = QStringLiteral("we\"ird");
    const struct
    {
        FilterOperator op;
        const char *value;
        FilterError expected;
    } cases[] = {
        {O::equals, "", FilterError::emptyValue(column)},
        {O::lessOrEqual, "", FilterError::emptyValue(column)},
        {O::inList, "", FilterError::emptyList(column)},
        {O::notInList, ",,", FilterError::emptyList(column)},
    };
    for (const auto &c : cases) {
        // A valid rule before the failing one gives no partial result.
        const QList<FilterRule> rules = {rule("ok", "integer", PGTypeKind::integer, O::equals, "1"),
                                         rule(column, "integer", PGTypeKind::integer, c.op, c.value)};
        // whereClause must throw here; ADD_FAILURE marks the case when it returns instead.
        try {
            FilterBuilder::whereClause(rules, 1);
            ADD_FAILURE() << "no error for " << toText(c.op).toStdString();
        } catch (const FilterError &error) {
            EXPECT_EQ(error, c.expected);
        }
    }
}

TEST(FilterError, DescribesItsCaseAndColumn)
{
    // The description names the case and then the column in double quotes, with an inner quote
    // backslash-escaped; two cases with the same column are not equal.
    EXPECT_EQ(FilterError::emptyValue("id").userDescription(), R"(emptyValue(column: "id"))");
    EXPECT_EQ(FilterError::emptyList("a\"b").userDescription(), R"(emptyList(column: "a\"b"))");
    EXPECT_NE(FilterError::emptyValue("id"), FilterError::emptyList("id"));
}

} // namespace
