/*
 * Checks that a name is wrapped in double quotes, with each inner double quote doubled and nothing
 * else changed. It also checks that a schema and a name join as two quoted parts around a dot, and
 * that a type name given for a cast comes back exactly as passed.
 */
#include "core/SQLIdentifier.h"

#include <gtest/gtest.h>

using namespace varn;

TEST(SQLIdentifierTest, Quote)
{
    struct Case { const char16_t *name; const char16_t *quoted; };
    // In the injection case the leading quote is doubled, so the rest stays inside one identifier;
    // backslashes, single quotes, dots, blanks and non-ASCII letters pass through untouched.
    const Case cases[] = {
        {u"orders", u"\"orders\""},
        {u"Orders", u"\"Orders\""},
        {u"", u"\"\""},
        {u"a\"b", u"\"a\"\"b\""},
        {u"\"", u"\"\"\"\""},
        {u"\"; DROP TABLE x; --", u"\"\"\"; DROP TABLE x; --\""},
        {u"with space", u"\"with space\""},
        {u"a.b", u"\"a.b\""},
        {u"ünïcødé", u"\"ünïcødé\""},
        {u"back\\slash'quote", u"\"back\\slash'quote\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SQLIdentifier::quote(QStringView(c.name)), QStringView(c.quoted))
            << QString::fromUtf16(c.name).toStdString();
}

TEST(SQLIdentifierTest, QualifiedAndTypeCast)
{
    EXPECT_EQ(SQLIdentifier::qualified(u"public", u"Orders"), u"\"public\".\"Orders\"");
    // An empty table name still gives a quoted part after the dot, made of the two quotes alone.
    EXPECT_EQ(SQLIdentifier::qualified(u"my\"schema", u""), u"\"my\"\"schema\".\"\"");
    for (const char *type : {"character varying(20)", "\"My Type\"[]", "numeric(10,2)", "timestamp with time zone"})
        EXPECT_EQ(SQLIdentifier::typeCast(QString::fromUtf8(type)), QString::fromUtf8(type));
}
