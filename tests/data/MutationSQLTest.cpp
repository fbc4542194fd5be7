/*
 * Checks, without a server, the SQL text and parameter lists that MutationSQL builds for UPDATE,
 * DELETE and INSERT, and the MutationError each invalid call throws. Each test walks a table of
 * cases. A case holds the inputs and the expected SQL, and its expected parameters are turned into
 * SQLParameters through texts before comparing. The cases show the numbering rule: $n follows the
 * order of appearance, with SET values first and then key columns in the identity's order. NULL
 * and DEFAULT are written inline and take no number. The Errors cases pin down the order of
 * checks: identity first, then the changes, then the key values.
 */
#include "data/MutationSQL.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace varn;
using MutationSQL::Change;
using MutationSQL::InsertValue;
using MutationSQL::KeyTypes;
using MutationSQL::KeyValues;

namespace {

// Builds the expected parameter list from plain strings, keeping their order. An empty list gives
// empty parameters, as the "no entries" and DEFAULT-only insert cases need.
SQLParameters texts(const QStringList &values)
{
    SQLParameters parameters;
    for (const QString &v : values)
        parameters.append(v);
    return parameters;
}

// A one-column primary key on "id", its value 7 and its type integer, shared by most Update and
// Errors cases so that each case changes only the part it tests.
const RowIdentity idKey = RowIdentity::primaryKey({"id"});
const KeyValues idSeven = {{"id", PGValue::fromInt(7)}};
const KeyTypes idInteger = {{"id", "integer"}};

TEST(MutationSQL, Update)
{
    // One row per case. In "NULL first, then a value", "a" is written as NULL and takes no number,
    // so "b" gets $1 and the key gets $2, and the parameters are {"x", "7"}. In the unique-key
    // case the WHERE follows the identity's order k2, k1, not the order of the key values.
    // Modifiers are dropped from the casts, so character(2) becomes bpchar and numeric(5,2)
    // becomes numeric. A key column absent from the types is compared as "id"::text with an uncast
    // parameter. An embedded double quote is doubled.
    const struct
    {
        const char *name;
        RowIdentity identity;
        KeyValues keys;
        KeyTypes types;
        QList<Change> changes;
        // Raw string literals keep the double quotes of the identifiers as they are, so the
        // expected text reads exactly like the SQL sent to the server.
        const char *sql;
        // Expected parameter texts in $n order. Values travel as the server's text form, for
        // example a uuid in lower case and an integer key as "7".
        QStringList parameters;
    } cases[] = {
        {"NULL first, then a value", idKey, idSeven, idInteger,
         {{"a", "integer", PGValue::null()}, {"b", "text", PGValue::string("x")}},
         R"(UPDATE "public"."t" SET "a" = NULL, "b" = $1::text WHERE "id" = $2::integer)", {"x", "7"}},
        {"only NULL values", idKey, idSeven, idInteger, {{"a", "integer", PGValue::null()}},
         R"(UPDATE "public"."t" SET "a" = NULL WHERE "id" = $1::integer)", {"7"}},
        {"two-column unique key in key order", RowIdentity::uniqueColumns({"k2", "k1"}),
         {{"k1", PGValue::string("a")}, {"k2", PGValue::uuid(QUuid("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"))}},
         {{"k1", "text"}, {"k2", "uuid"}}, {{"v", "text", PGValue::string("new")}},
         R"(UPDATE "public"."t" SET "v" = $1::text WHERE "k2" = $2::uuid AND "k1" = $3::text)",
         {"new", "6f9619ff-8b86-d011-b42d-00cf4fc964ff", "a"}},
        {"modifier left out of the casts", idKey, {{"id", PGValue::string("ab")}}, {{"id", "character(2)"}},
         {{"v", "character varying(3)", PGValue::string("abcdef")}, {"n", "numeric(5,2)", PGValue::decimal("1.234")}},
         R"(UPDATE "public"."t" SET "v" = $1::character varying, "n" = $2::numeric WHERE "id" = $3::bpchar)",
         {"abcdef", "1.234", "ab"}},
        {"a key column without a type is compared as text", idKey, idSeven, {{"other", "integer"}},
         {{"a", "integer", PGValue::null()}}, R"(UPDATE "public"."t" SET "a" = NULL WHERE "id"::text = $1)", {"7"}},
        {"quoted and non-ASCII names", RowIdentity::primaryKey({"ключ\"1"}), {{"ключ\"1", PGValue::fromInt(-1)}},
         {{"ключ\"1", "bigint"}}, {{"Größe", "integer", PGValue::fromInt(3)}},
         R"(UPDATE "public"."t" SET "Größe" = $1::integer WHERE "ключ""1" = $2::bigint)", {"3", "-1"}},
    };
    for (const auto &c : cases) {
        // Adds the case name to every failure reported inside this iteration, since all cases
        // share the same three expectations.
        SCOPED_TRACE(c.name);
        const MutationStatement s = MutationSQL::update(u"public", u"t", c.identity, c.keys, c.types, c.changes);
        EXPECT_EQ(s.sql, QString::fromUtf8(c.sql));
        EXPECT_EQ(s.parameters, texts(c.parameters));
        // An update addresses a single row through its identity, so every case expects exactly one
        // affected row.
        EXPECT_EQ(s.expectedAffectedRows, 1);
    }
}

TEST(MutationSQL, Delete)
{
    // The schema name holds a quote and a non-ASCII letter, and it comes out as "Sché""ma". The
    // key value for "other" is not a key column of the identity and does not appear in the
    // statement. The boolean is sent as "true" and the float as "2.5".
    const MutationStatement s = MutationSQL::delete_(u"Sché\"ma", u"t", RowIdentity::uniqueColumns({"a", "b"}),
                                                     {{"a", PGValue::fromBool(true)}, {"b", PGValue::fromFloat(2.5)},
                                                      {"other", PGValue::null()}},
                                                     {{"a", "boolean"}, {"b", "double precision"}});
    EXPECT_EQ(s.sql, R"(DELETE FROM "Sché""ma"."t" WHERE "a" = $1::boolean AND "b" = $2::double precision)");
    EXPECT_EQ(s.parameters, texts({"true", "2.5"}));
    EXPECT_EQ(s.expectedAffectedRows, 1);
}

TEST(MutationSQL, Errors)
{
    // A single valid change, so that only the fault each case introduces can trip a check.
    const QList<Change> oneChange = {{"a", "text", PGValue::string("x")}};
    const struct
    {
        const char *name;
        // Each call is wrapped in a std::function so the loop can run it inside try; the build
        // result itself is discarded.
        std::function<void()> build;
        MutationError expected;
    } cases[] = {
        {"update with identity none", [&] { MutationSQL::update(u"s", u"t", RowIdentity::none(), idSeven, idInteger, oneChange); },
         MutationError::notEditable()},
        {"identity none is checked before the changes",
         [&] { MutationSQL::update(u"s", u"t", RowIdentity::none(), idSeven, idInteger, {}); }, MutationError::notEditable()},
        {"primary key without columns",
         [&] { MutationSQL::update(u"s", u"t", RowIdentity::primaryKey({}), idSeven, idInteger, oneChange); },
         MutationError::notEditable()},
        {"no changes", [&] { MutationSQL::update(u"s", u"t", idKey, idSeven, idInteger, {}); }, MutationError::nothingToSet()},
        {"changes are checked before the key values", [&] { MutationSQL::update(u"s", u"t", idKey, {}, idInteger, {}); },
         MutationError::nothingToSet()},
        {"key value absent", [&] { MutationSQL::update(u"s", u"t", idKey, {{"other", PGValue::fromInt(1)}}, idInteger, oneChange); },
         MutationError::missingKeyValue("id")},
        {"key value NULL",
         [&] {
             // A key value that is present but SQL NULL counts as missing. The error names "b",
             // the first key column without a usable value, and it is raised even though no key
             // types are given.
             MutationSQL::update(u"s", u"t", RowIdentity::uniqueColumns({"a", "b"}),
                                 {{"a", PGValue::fromInt(1)}, {"b", PGValue::null()}}, {}, oneChange);
         },
         MutationError::missingKeyValue("b")},
        {"delete with identity none", [&] { MutationSQL::delete_(u"s", u"t", RowIdentity::none(), idSeven, idInteger); },
         MutationError::notEditable()},
        {"delete with unique columns empty",
         [&] { MutationSQL::delete_(u"s", u"t", RowIdentity::uniqueColumns({}), idSeven, idInteger); },
         MutationError::notEditable()},
        {"delete with a key value missing", [&] { MutationSQL::delete_(u"s", u"t", idKey, {}, idInteger); },
         MutationError::missingKeyValue("id")},
    };
    for (const auto &c : cases) {
        // If build returns normally, ADD_FAILURE records that no error came. Only MutationError is
        // caught, so any other exception escapes and fails the test.
        try {
            c.build();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MutationError &error) {
            // userDescription is added to the failure message so a mismatched error can be read in
            // the output.
            EXPECT_EQ(error, c.expected) << c.name << ": " << error.userDescription().toStdString();
        }
    }
}

TEST(MutationSQL, Insert)
{
    // In InsertValue, std::nullopt means DEFAULT and PGValue::null means NULL. Both are written
    // inline, and an empty list becomes DEFAULT VALUES. In the third case, DEFAULT and NULL take
    // no number, so "b" is $1 and "e" is $4. The bytea is sent as \x hex text and the minimum
    // qint64 as its exact decimal. character(5) is cast as bpchar. The empty string stays a real
    // parameter rather than becoming NULL.
    const struct
    {
        const char *name;
        QList<InsertValue> values;
        const char *sql;
        QStringList parameters;
    } cases[] = {
        {"no entries", {}, R"(INSERT INTO "public"."t" DEFAULT VALUES)", {}},
        {"all values missing", {{"a", "integer", std::nullopt}, {"b", "text", std::nullopt}},
         R"(INSERT INTO "public"."t" ("a", "b") VALUES (DEFAULT, DEFAULT))", {}},
        {"DEFAULT, NULL and values numbered past them",
         {{"id", "integer", std::nullopt},
          {"a", "text", PGValue::null()},
          {"b", "boolean", PGValue::fromBool(false)},
          {"c", "bytea", PGValue::bytea(QByteArray("\x00\xab", 2))},
          {"d", "bigint", PGValue::fromInt(std::numeric_limits<qint64>::min())},
          {"e", "character(5)", PGValue::string("")}},
         R"(INSERT INTO "public"."t" ("id", "a", "b", "c", "d", "e") VALUES (DEFAULT, NULL, $1::boolean, $2::bytea, $3::bigint, $4::bpchar))",
         {"false", "\\x00ab", "-9223372036854775808", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MutationStatement s = MutationSQL::insert(u"public", u"t", c.values);
        EXPECT_EQ(s.sql, QString::fromUtf8(c.sql));
        EXPECT_EQ(s.parameters, texts(c.parameters));
        EXPECT_EQ(s.expectedAffectedRows, 1);
    }
}

TEST(MutationError, DescribesItsCase)
{
    // userDescription renders the case name, and for missingKeyValue also the column in a quoted
    // argument.
    EXPECT_EQ(MutationError::missingKeyValue("id").userDescription(), R"(missingKeyValue(column: "id"))");
    EXPECT_EQ(MutationError::notEditable().userDescription(), "notEditable");
    EXPECT_EQ(MutationError::nothingToSet().userDescription(), "nothingToSet");
}

} // namespace
