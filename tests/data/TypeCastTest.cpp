#include "data/TypeCast.h"
#include "core/PGType.h"

#include <gtest/gtest.h>

namespace {

struct CastCase
{
    const char16_t *typeName;
    const char16_t *expected;
};

TEST(TypeCast, DropsTheModifierAsTheServerPrintsTheBareType)
{
    const CastCase cases[] = {
        {u"character varying(3)", u"character varying"},
        {u"varchar(3)", u"varchar"},
        // Plain character and bit mean length 1: the bare types are bpchar and "bit".
        {u"character(5)", u"bpchar"},
        {u"character(1)", u"bpchar"},
        {u"character", u"bpchar"},
        {u"char(5)", u"bpchar"},
        {u"bpchar", u"bpchar"},
        {u"bit(4)", u"\"bit\""},
        {u"bit", u"\"bit\""},
        {u"\"bit\"", u"\"bit\""},
        {u"bit varying(7)", u"bit varying"},
        {u"numeric(5,2)", u"numeric"},
        {u"decimal(5,2)", u"decimal"},
        {u"timestamp(3) without time zone", u"timestamp without time zone"},
        {u"timestamp(0) with time zone", u"timestamp with time zone"},
        {u"time(1) with time zone", u"time with time zone"},
        // Interval fields restrict the value as much as a precision does.
        {u"interval day to second(3)", u"interval"},
        {u"interval year to month", u"interval"},
        {u"interval(2)", u"interval"},
        {u"interval hour[]", u"interval[]"},
        {u"character varying(3)[]", u"character varying[]"},
        {u"character(2)[]", u"bpchar[]"},
        {u"bit(3)[]", u"\"bit\"[]"},
        {u"numeric(4,0)[]", u"numeric[]"},
        // Modifiers printed by extensions, and names that hold brackets.
        {u"vector(3)", u"vector"},
        {u"public.geometry(Point,4326)", u"public.geometry"},
        {u"\"My (Type)\"(5)", u"\"My (Type)\""},
        {u"\"s\".\"t\"('a)b', 3)", u"\"s\".\"t\""},
        // Types without a modifier pass unchanged.
        {u"integer", u"integer"},
        {u"double precision", u"double precision"},
        {u"text[]", u"text[]"},
        {u"\"char\"", u"\"char\""},
        {u"char", u"char"}, // the one-byte internal type's bare name
        {u"\"Interval\"", u"\"Interval\""},
        {u"s.\"interval\"", u"s.\"interval\""},
        {u"\"Größe\"", u"\"Größe\""},
        {u"unbalanced(3", u"unbalanced(3"},
    };
    for (const CastCase &c : cases) {
        const QString input = QString::fromUtf16(c.typeName);
        EXPECT_EQ(varn::TypeCast::withoutModifier(input), QString::fromUtf16(c.expected)) << input.toStdString();
    }
}

// A search_path the user set may put a type of the same name first: the
// database's own types are named with their schema; built-in ones keep the
// name the catalog printed, modifier dropped.
TEST(TypeCast, AParameterOfTheDatabasesOwnTypeNamesItsSchema)
{
    using varn::PGTypeInfo;
    const varn::PGTypeMap types({
        PGTypeInfo{16384, "mood", "public", u'E', 0, 0, u'e', 0},
        PGTypeInfo{16383, "_mood", "public", u'A', 16384, 0, u'b', 0},
        PGTypeInfo{16390, "pair", "my schema", u'C', 0, 0, u'c', 0},
        PGTypeInfo{1043, "varchar", "pg_catalog", u'S', 0, 0, u'b', 0},
        PGTypeInfo{1015, "_varchar", "pg_catalog", u'A', 1043, 0, u'b', 0},
    });
    EXPECT_EQ(varn::TypeCast::parameterType(types, 16384, u"mood"), "\"public\".\"mood\"");
    EXPECT_EQ(varn::TypeCast::parameterType(types, 16383, u"mood[]"), "\"public\".\"mood\"[]");
    EXPECT_EQ(varn::TypeCast::parameterType(types, 16390, u"\"my schema\".pair"), "\"my schema\".\"pair\"");
    EXPECT_EQ(varn::TypeCast::parameterType(types, 1043, u"character varying(3)"), "character varying");
    EXPECT_EQ(varn::TypeCast::parameterType(types, 1015, u"character varying(3)[]"), "character varying[]");
    EXPECT_EQ(varn::TypeCast::parameterType(types, 99999, u"made later(2)"), "made later");
}

} // namespace
