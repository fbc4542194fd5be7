/*
 * Checks, table by table, how PostgreSQL array text is split into element strings and how
 * boolValue and intValue turn a PGValue into a bool or a qint64. Each table pairs an input with
 * the result it must give, and each row's name is streamed with its expectation so a failing row
 * names itself while the loop goes on to the rest.
 */
#include "postgres/PGTextArray.h"
#include "postgres/PGValueConversions.h"

#include <gtest/gtest.h>
#include <limits>

using namespace varn;

namespace {

// An empty elements list stands both for the empty array "{}" and for text that is not accepted,
// so these cases cannot tell the two apart.
struct ArrayCase
{
    const char *name;
    QString text;
    QStringList elements;
};

TEST(PGTextArray, SplitsArrayText)
{
    // A "[lo:hi]" prefix is skipped only when "=" follows it. Outer blanks, tabs and U+00A0 are
    // trimmed but not a line break. Blanks inside the braces stay. A backslash escapes only inside
    // quotes, and inner arrays come back as their raw text.
    const ArrayCase cases[] = {
        {"empty braces", "{}", {}},
        {"no braces", "a,b", {}},
        {"empty text", "", {}},
        {"opening brace only", "{a", {}},
        {"plain elements", "{a,b}", {"a", "b"}},
        {"quoted comma", "{\"a,b\",c}", {"a,b", "c"}},
        {"escaped quote", "{\"x\\\"y\"}", {"x\"y"}},
        {"escaped backslash", "{\"a\\\\b\"}", {"a\\b"}},
        {"backslash at the end of quotes", "{\"a\\}", {"a"}},
        {"unquoted backslash kept", "{a\\b}", {"a\\b"}},
        {"nested arrays", "{{1,2},{3,4}}", {"{1,2}", "{3,4}"}},
        {"lower bound decoration", "[0:1]={a,b}", {"a", "b"}},
        {"bracket without equals", "[0:1]{a,b}", {}},
        {"empty last element", "{a,}", {"a", ""}},
        {"quoted empty element", "{\"\"}", {""}},
        {"unquoted NULL", "{NULL}", {"NULL"}},
        {"quoted NULL", "{\"NULL\"}", {"NULL"}},
        {"inner blanks kept", "{a, b }", {"a", " b "}},
        {"quoted braces", "{\"{x}\",y}", {"{x}", "y"}},
        {"outer blanks and tabs trimmed", " \t{a}\t ", {"a"}},
        {"no-break space trimmed", QString(QChar(0x00A0)) + "{a}", {"a"}},
        {"line break is not trimmed", "{a}\n", {}},
        {"non-ASCII elements", QString::fromUtf8("{Grüße,\"日本 語\"}"), {QString::fromUtf8("Grüße"), QString::fromUtf8("日本 語")}},
        {"quoted identifier element", QString::fromUtf8("{\"\\\"Straße, \\\"\\\"Nr.\\\"\\\" \\\\ 1\\\"\",customer_id}"),
         {QString::fromUtf8("\"Straße, \"\"Nr.\"\" \\ 1\""), "customer_id"}},
    };
    for (const ArrayCase &c : cases)
        EXPECT_EQ(PGTextArray::parse(c.text), c.elements) << c.name;
}

struct BoolCase
{
    const char *name;
    PGValue value;
    bool expected;
};

TEST(PGValueConversions, BoolValue)
{
    // Only a true bool or the exact lowercase text "t" or "true" gives true. Case, blanks, other
    // words, an int 1 and NULL all give false.
    const BoolCase cases[] = {
        {"bool true", PGValue::fromBool(true), true},
        {"bool false", PGValue::fromBool(false), false},
        {"text t", PGValue::string("t"), true},
        {"text true", PGValue::string("true"), true},
        {"text T", PGValue::string("T"), false},
        {"text TRUE", PGValue::string("TRUE"), false},
        {"text t with blank", PGValue::string(" t"), false},
        {"text yes", PGValue::string("yes"), false},
        {"text f", PGValue::string("f"), false},
        {"typed text t", PGValue::typedText(PGTypeKind::unknown, "t"), true},
        {"int 1", PGValue::fromInt(1), false},
        {"NULL", PGValue::null(), false},
    };
    for (const BoolCase &c : cases)
        EXPECT_EQ(boolValue(c.value), c.expected) << c.name;
}

struct IntCase
{
    const char *name;
    PGValue value;
    qint64 expected;
};

TEST(PGValueConversions, IntValue)
{
    // The qint64 limits bound the text cases: the smallest and largest parse exactly, and one past
    // the largest gives 0.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // Text must be plain ASCII decimal with an optional sign and nothing around it. Any other text
    // gives 0. A decimal "300" and the whole float 3.0 convert, and a bool gives 0.
    const IntCase cases[] = {
        {"int", PGValue::fromInt(-42), -42},
        {"text digits", PGValue::string("12"), 12},
        {"text with plus", PGValue::string("+7"), 7},
        {"text smallest", PGValue::string("-9223372036854775808"), min},
        {"text largest", PGValue::string("9223372036854775807"), max},
        {"text overflow", PGValue::string("9223372036854775808"), 0},
        {"text 12x", PGValue::string("12x"), 0},
        {"leading blank", PGValue::string(" 5"), 0},
        {"trailing blank", PGValue::string("5 "), 0},
        {"lone sign", PGValue::string("-"), 0},
        {"empty text", PGValue::string(""), 0},
        {"decimal point", PGValue::string("1.0"), 0},
        {"non-ASCII digits", PGValue::string(QString::fromUtf8("١٢")), 0},
        {"decimal case", PGValue::decimal("300"), 300},
        {"whole float", PGValue::fromFloat(3.0), 3},
        {"bool", PGValue::fromBool(true), 0},
        {"NULL", PGValue::null(), 0},
    };
    for (const IntCase &c : cases)
        EXPECT_EQ(intValue(c.value), c.expected) << c.name;
}

} // namespace
