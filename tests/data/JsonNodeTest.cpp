/*
 * Tests JsonNode::parse and the text it writes back. In the table of cases, each input either must
 * fail to parse or must give an exact compact text. Further tests check the nesting limit
 * maxDepth, the indented pretty form, and the verbatim reading, which keeps duplicate keys,
 * escapes and number spellings as written while still ordering keys.
 */
#include "data/JsonNode.h"

#include <gtest/gtest.h>

using varn::JsonNode;

namespace {

struct Case
{
    const char *name;
    QString text;
    // A missing value means parse must refuse the text.
    std::optional<QString> compact; // none: not JSON
};

// An ordinary reading keeps each number's spelling, sorts keys, and lets a later duplicate win.
// For example, {"b":1,"a":2,"b":3} keeps b as 3 and sorts to {"a":2,"b":3}. Escapes are decoded
// and written again only where needed, a surrogate pair becomes one character, and a lone
// surrogate stays escaped.
TEST(JsonNode, ParsesAndWritesBackCompactly)
{
    const QList<Case> cases = {
        {"big integer kept", "12345678901234567890", "12345678901234567890"},
        {"trailing zero kept", " 1.10 ", "1.10"},
        {"exponent kept", "[-0, 1E400, 2e-5, 0.0]", "[-0,1E400,2e-5,0.0]"},
        {"scalar string", "\"x\"", "\"x\""},
        {"literals", "[true,false,null]", "[true,false,null]"},
        {"keys sorted, later duplicate wins", "{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
        {"nested keys sorted", "{\"k\":{\"z\":1,\"y\":[{\"b\":1,\"a\":2}]}}", "{\"k\":{\"y\":[{\"a\":2,\"b\":1}],\"z\":1}}"},
        {"keys by code point", "{\"\xef\xbd\x81\":1,\"\xf0\x9f\x98\x80\":2,\"a\":3}",
         "{\"a\":3,\"\xef\xbd\x81\":1,\"\xf0\x9f\x98\x80\":2}"},
        {"escapes decoded and written again", "\"\\u00e9\\/\\b\\u0001\\ud83d\\ude00\"", "\"é/\\b\\u0001😀\""},
        {"lone surrogate stays escaped", "\"\\udc00x\"", "\"\\udc00x\""},
        {"empty containers", "[{}, []]", "[{},[]]"},
        {"white space", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n", "{\"a\":[1,2]}"},
        {"leading zero", "01", std::nullopt},
        {"plus sign", "+1", std::nullopt},
        {"bare fraction", ".5", std::nullopt},
        {"missing fraction digits", "1.", std::nullopt},
        {"missing exponent digits", "1e", std::nullopt},
        {"NaN word", "NaN", std::nullopt},
        {"single quotes", "'a'", std::nullopt},
        {"raw control character in a string", "\"a\nb\"", std::nullopt},
        {"bad escape", "\"\\x41\"", std::nullopt},
        {"short unicode escape", "\"\\u12\"", std::nullopt},
        {"trailing comma", "[1,]", std::nullopt},
        {"unclosed object", "{\"a\":1", std::nullopt},
        {"two documents", "1 2", std::nullopt},
        {"empty text", "", std::nullopt},
        {"only blanks", "  ", std::nullopt},
        {"capitalised literal", "True", std::nullopt},
        {"non-JSON white space", "\u00a01", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JsonNode> node = JsonNode::parse(c.text);
        // This assert stops a case that parsed unexpectedly before *c.compact is read without a
        // value.
        ASSERT_EQ(node.has_value(), c.compact.has_value());
        if (node) {
            EXPECT_EQ(node->toCompactText(), *c.compact);
        }
    }
}

// Exactly maxDepth nested arrays still parse and write back unchanged. A deeper document is
// refused, whether it is closed or not.
TEST(JsonNode, NestingIsBounded)
{
    const int ok = JsonNode::maxDepth;
    const QString deepest = QString(ok, u'[') + QString(ok, u']');
    ASSERT_TRUE(JsonNode::parse(deepest));
    EXPECT_EQ(JsonNode::parse(deepest)->toCompactText(), deepest);
    // Deeper documents are refused instead of exhausting the stack.
    const int tooDeep = 200000;
    EXPECT_FALSE(JsonNode::parse(QString(tooDeep, u'[') + QString(tooDeep, u']')));
    EXPECT_FALSE(JsonNode::parse(QString(tooDeep, u'{')));
}

// The pretty form indents two spaces per level, writes " : " between key and value, sorts keys,
// and leaves empty containers on one line. A scalar is written as it is.
TEST(JsonNode, PrettyText)
{
    EXPECT_EQ(JsonNode::parse(u"{\"b\":[1,{}],\"a\":{\"c\":[]}}")->toPrettyText(),
              "{\n  \"a\" : {\n    \"c\" : []\n  },\n  \"b\" : [\n    1,\n    {}\n  ]\n}");
    EXPECT_EQ(JsonNode::parse(u"5")->toPrettyText(), "5");
}

// Verbatim reading still orders keys, by their decoded text, so the escaped key comes after a.
// Duplicates stay in written order, so {"b":1,"a":2,"b":3} becomes {"a":2,"b":1,"b":3}.
TEST(JsonNode, VerbatimReadingKeepsEveryToken)
{
    const struct
    {
        const char *name;
        QString text;
        QString compact;
    } cases[] = {
        {"duplicate keys kept in written order", "{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":1,\"b\":3}"},
        {"escapes in values and keys as written", "{\"\\u0062\":\"\\u00e9\\/\",\"a\":\"\\ud83d\\ude00\"}",
         "{\"a\":\"\\ud83d\\ude00\",\"\\u0062\":\"\\u00e9\\/\"}"},
        {"numbers as written", "[12345678901234567890, 1.10, 1E400, -0]", "[12345678901234567890,1.10,1E400,-0]"},
        {"nested duplicates", "[{\"k\":{\"x\":1,\"x\":2}}]", "[{\"k\":{\"x\":1,\"x\":2}}]"},
        {"empty containers", "{\"a\":{},\"b\":[]}", "{\"a\":{},\"b\":[]}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JsonNode> node = JsonNode::parse(c.text, JsonNode::Reading::verbatim);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->toCompactText(), c.compact);
    }
    // The decoded text stays readable, and an ordinary reading still folds duplicates.
    EXPECT_EQ(JsonNode::parse(u"\"\\u00e9\"", JsonNode::Reading::verbatim)->text(), "é");
    EXPECT_EQ(JsonNode::parse(u"{\"b\":1,\"b\":3}")->toCompactText(), "{\"b\":3}");
    EXPECT_FALSE(JsonNode::parse(u"{\"a\":1", JsonNode::Reading::verbatim));
    EXPECT_EQ(JsonNode::parse(u"{\"b\":1,\"a\":{\"\\u0041\":2.50}}", JsonNode::Reading::verbatim)->toPrettyText(),
              "{\n  \"a\" : {\n    \"\\u0041\" : 2.50\n  },\n  \"b\" : 1\n}");
}

} // namespace
