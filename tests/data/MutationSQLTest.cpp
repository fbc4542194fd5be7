#include "data/MutationSQL.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace varn;
using MutationSQL::Change;
using MutationSQL::InsertValue;
using MutationSQL::KeyValues;

namespace {

SQLParameters texts(const QStringList &values)
{
    SQLParameters parameters;
    for (const QString &v : values)
        parameters.append(v);
    return parameters;
}

const RowIdentity idKey = RowIdentity::primaryKey({"id"});
const KeyValues idSeven = {{"id", PGValue::fromInt(7)}};

TEST(MutationSQL, Update)
{
    const struct
    {
        const char *name;
        RowIdentity identity;
        KeyValues keys;
        QList<Change> changes;
        const char *sql;
        QStringList parameters;
    } cases[] = {
        {"NULL first, then a value", idKey, idSeven,
         {{"a", "integer", PGValue::null()}, {"b", "text", PGValue::string("x")}},
         R"(UPDATE "public"."t" SET "a" = NULL, "b" = $1::text WHERE "id"::text = $2)", {"x", "7"}},
        {"only NULL values", idKey, idSeven, {{"a", "integer", PGValue::null()}},
         R"(UPDATE "public"."t" SET "a" = NULL WHERE "id"::text = $1)", {"7"}},
        {"two-column unique key in key order", RowIdentity::uniqueColumns({"k2", "k1"}),
         {{"k1", PGValue::string("a")}, {"k2", PGValue::uuid(QUuid("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"))}},
         {{"v", "text", PGValue::string("new")}},
         R"(UPDATE "public"."t" SET "v" = $1::text WHERE "k2"::text = $2 AND "k1"::text = $3)",
         {"new", "6f9619ff-8b86-d011-b42d-00cf4fc964ff", "a"}},
        {"modifier left out of the cast", idKey, idSeven,
         {{"v", "character varying(3)", PGValue::string("abcdef")}, {"n", "numeric(5,2)", PGValue::decimal("1.234")}},
         R"(UPDATE "public"."t" SET "v" = $1::character varying, "n" = $2::numeric WHERE "id"::text = $3)",
         {"abcdef", "1.234", "7"}},
        {"quoted and non-ASCII names", RowIdentity::primaryKey({"ключ\"1"}), {{"ключ\"1", PGValue::fromInt(-1)}},
         {{"Größe", "integer", PGValue::fromInt(3)}},
         R"(UPDATE "public"."t" SET "Größe" = $1::integer WHERE "ключ""1"::text = $2)", {"3", "-1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MutationStatement s = MutationSQL::update(u"public", u"t", c.identity, c.keys, c.changes);
        EXPECT_EQ(s.sql, QString::fromUtf8(c.sql));
        EXPECT_EQ(s.parameters, texts(c.parameters));
        EXPECT_EQ(s.expectedAffectedRows, 1);
    }
}

TEST(MutationSQL, Delete)
{
    const MutationStatement s = MutationSQL::delete_(u"Sché\"ma", u"t", RowIdentity::uniqueColumns({"a", "b"}),
                                                     {{"a", PGValue::fromBool(true)}, {"b", PGValue::fromFloat(2.5)},
                                                      {"other", PGValue::null()}});
    EXPECT_EQ(s.sql, R"(DELETE FROM "Sché""ma"."t" WHERE "a"::text = $1 AND "b"::text = $2)");
    EXPECT_EQ(s.parameters, texts({"true", "2.5"}));
    EXPECT_EQ(s.expectedAffectedRows, 1);
}

TEST(MutationSQL, Errors)
{
    const QList<Change> oneChange = {{"a", "text", PGValue::string("x")}};
    const struct
    {
        const char *name;
        std::function<void()> build;
        MutationError expected;
    } cases[] = {
        {"update with identity none", [&] { MutationSQL::update(u"s", u"t", RowIdentity::none(), idSeven, oneChange); },
         MutationError::notEditable()},
        {"identity none is checked before the changes",
         [&] { MutationSQL::update(u"s", u"t", RowIdentity::none(), idSeven, {}); }, MutationError::notEditable()},
        {"primary key without columns",
         [&] { MutationSQL::update(u"s", u"t", RowIdentity::primaryKey({}), idSeven, oneChange); },
         MutationError::notEditable()},
        {"no changes", [&] { MutationSQL::update(u"s", u"t", idKey, idSeven, {}); }, MutationError::nothingToSet()},
        {"changes are checked before the key values", [&] { MutationSQL::update(u"s", u"t", idKey, {}, {}); },
         MutationError::nothingToSet()},
        {"key value absent", [&] { MutationSQL::update(u"s", u"t", idKey, {{"other", PGValue::fromInt(1)}}, oneChange); },
         MutationError::missingKeyValue("id")},
        {"key value NULL",
         [&] {
             MutationSQL::update(u"s", u"t", RowIdentity::uniqueColumns({"a", "b"}),
                                 {{"a", PGValue::fromInt(1)}, {"b", PGValue::null()}}, oneChange);
         },
         MutationError::missingKeyValue("b")},
        {"delete with identity none", [&] { MutationSQL::delete_(u"s", u"t", RowIdentity::none(), idSeven); },
         MutationError::notEditable()},
        {"delete with unique columns empty",
         [&] { MutationSQL::delete_(u"s", u"t", RowIdentity::uniqueColumns({}), idSeven); },
         MutationError::notEditable()},
        {"delete with a key value missing", [&] { MutationSQL::delete_(u"s", u"t", idKey, {}); },
         MutationError::missingKeyValue("id")},
    };
    for (const auto &c : cases) {
        try {
            c.build();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MutationError &error) {
            EXPECT_EQ(error, c.expected) << c.name << ": " << error.userDescription().toStdString();
        }
    }
}

TEST(MutationSQL, Insert)
{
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
    EXPECT_EQ(MutationError::missingKeyValue("id").userDescription(), R"(missingKeyValue(column: "id"))");
    EXPECT_EQ(MutationError::notEditable().userDescription(), "notEditable");
    EXPECT_EQ(MutationError::nothingToSet().userDescription(), "nothingToSet");
}

} // namespace
