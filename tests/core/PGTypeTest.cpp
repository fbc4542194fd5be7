/*
 * Tests PGType: the kind names, the fixed list of built-in type OIDs with their kinds, and
 * PGTypeMap, which classifies and names an OID from a list of PGTypeInfo rows. The helpers type
 * and domain build those rows, and the map tests give each row an OID so that cases can refer to
 * it. The Kinds cases pin the classification order: a domain is followed to its base, category
 * decides before name, a few extension type names decide when the category is 'U', and a built-in
 * OID is classified even without a row. Later tests cover domain chain limits, cycles, duplicate
 * OIDs and equality.
 */
#include "core/PGType.h"

#include <gtest/gtest.h>

using namespace varn;

namespace {

// The parameters are ordered for writing rows compactly, with the usually-zero OIDs last. The
// PGTypeInfo aggregate takes the element and base OIDs before the type type, so the helper
// reorders them.
PGTypeInfo type(quint32 oid, const char *name, const char *ns, char category, char typeType,
                quint32 elementOID = 0, quint32 baseOID = 0, quint32 rangeSubtype = 0)
{
    return PGTypeInfo{oid, QLatin1String(name), QLatin1String(ns), QChar(category), elementOID, baseOID,
                      QChar(typeType), rangeSubtype};
}

// Every domain gets category 'N'. The orphan case below (80002, unknown) shows that this category
// alone does not decide its kind.
PGTypeInfo domain(quint32 oid, const char *name, quint32 baseOID)
{
    return type(oid, name, "public", 'N', 'd', 0, baseOID);
}

} // namespace

// The names must follow the order of allPGTypeKinds. A kind and its name must hash alike under the
// same seed. Parsing is case-sensitive and takes no abbreviations.
TEST(PGTypeKindTest, TextsAreTheCaseNames)
{
    const char *names[] = {"boolean", "integer", "floating", "decimal", "text", "uuid", "bytea", "json",
                           "date", "time", "timestamp", "interval", "network", "bitstring", "range",
                           "multirange", "array", "composite", "geometric", "xml", "textsearch", "vector",
                           "enumerated", "unknown"};
    ASSERT_EQ(allPGTypeKinds().size(), qsizetype(std::size(names)));
    for (qsizetype i = 0; i < allPGTypeKinds().size(); ++i) {
        const PGTypeKind kind = allPGTypeKinds()[i];
        EXPECT_EQ(toText(kind), QLatin1String(names[i]));
        EXPECT_EQ(pgTypeKindFromText(QString::fromLatin1(names[i])), kind);
        EXPECT_EQ(qHash(kind, 5), qHash(QString::fromLatin1(names[i]), 5));
        const bool numeric = kind == PGTypeKind::integer || kind == PGTypeKind::floating || kind == PGTypeKind::decimal;
        EXPECT_EQ(isNumeric(kind), numeric) << names[i];
    }
    for (const char *bad : {"Boolean", "int", "enum", ""})
        EXPECT_EQ(pgTypeKindFromText(QString::fromLatin1(bad)), std::nullopt) << bad;
}

// Exactly 52 OIDs, in strictly ascending order. Each round-trips through its number and has a
// well-known kind. Numbers outside the list, including 0 and the quint32 maximum, give nothing.
TEST(PGTypeOIDTest, ExactlyTheBuiltInNumbers)
{
    const QList<PGTypeOID> &all = allPGTypeOIDs();
    ASSERT_EQ(all.size(), 52);
    EXPECT_EQ(all.first(), PGTypeOID::bool_);
    EXPECT_EQ(all.last(), PGTypeOID::int8range);
    for (qsizetype i = 1; i < all.size(); ++i)
        EXPECT_LT(toNumber(all[i - 1]), toNumber(all[i]));
    for (PGTypeOID oid : all) {
        EXPECT_EQ(pgTypeOIDFromNumber(toNumber(oid)), oid);
        EXPECT_TRUE(wellKnownKind(toNumber(oid)).has_value());
    }
    for (quint32 other : {0u, 15u, 22u, 1007u, 2277u, 3905u, 4294967295u})
        EXPECT_EQ(pgTypeOIDFromNumber(other), std::nullopt) << other;
}

TEST(PGTypeOIDTest, WellKnownKinds)
{
    const std::pair<quint32, PGTypeKind> cases[] = {
        {16, PGTypeKind::boolean},   {17, PGTypeKind::bytea},     {18, PGTypeKind::text},
        {26, PGTypeKind::integer},   {28, PGTypeKind::integer},   {114, PGTypeKind::json},
        {142, PGTypeKind::xml},      {628, PGTypeKind::geometric}, {650, PGTypeKind::network},
        {700, PGTypeKind::floating}, {705, PGTypeKind::text},     {774, PGTypeKind::network},
        {790, PGTypeKind::decimal},  {1033, PGTypeKind::text},    {1083, PGTypeKind::time},
        {1184, PGTypeKind::timestamp}, {1186, PGTypeKind::interval}, {1266, PGTypeKind::time},
        {1562, PGTypeKind::bitstring}, {1700, PGTypeKind::decimal}, {2950, PGTypeKind::uuid},
        {3615, PGTypeKind::textsearch}, {3802, PGTypeKind::json}, {3926, PGTypeKind::range},
    };
    for (const auto &[oid, kind] : cases)
        EXPECT_EQ(wellKnownKind(oid), kind) << oid;
    EXPECT_EQ(wellKnownKind(2277), std::nullopt);
}

// With no rows, only wellKnownKind classifies, and a name falls back to "oid:" followed by the
// decimal number. find, operator[] and resolvingDomain have no row to return.
TEST(PGTypeMapTest, EmptyMapClassifiesBuiltInsOnly)
{
    const PGTypeMap map;
    EXPECT_EQ(map.kind(23), PGTypeKind::integer);
    EXPECT_EQ(map.kind(3802), PGTypeKind::json);
    EXPECT_EQ(map.kind(1184), PGTypeKind::timestamp);
    EXPECT_EQ(map.kind(2277), PGTypeKind::unknown);
    EXPECT_EQ(map.name(23), u"oid:23");
    EXPECT_EQ(map.name(4294967295u), u"oid:4294967295");
    EXPECT_EQ(map.find(23), nullptr);
    EXPECT_EQ(map[23], std::nullopt);
    EXPECT_EQ(map.resolvingDomain(23), nullptr);
}

// Rows in pg_catalog and public are named bare. Any other schema is prefixed with a dot, and names
// containing spaces are not quoted.
TEST(PGTypeMapTest, DisplayNames)
{
    const PGTypeMap map({type(23, "int4", "pg_catalog", 'N', 'b'), type(70001, "mood", "app", 'E', 'e'),
                         type(70002, "mood2", "public", 'E', 'e'), type(70003, "Odd Name", "My Schema", 'U', 'b')});
    EXPECT_EQ(map.name(23), u"int4");
    EXPECT_EQ(map.name(70001), u"app.mood");
    EXPECT_EQ(map.name(70002), u"mood2");
    EXPECT_EQ(map.name(70003), u"My Schema.Odd Name");
    EXPECT_EQ(map.kind(70001), PGTypeKind::enumerated);
    EXPECT_EQ(map.kind(23), PGTypeKind::integer);
}

// The cases show the order of rules. A domain takes its base's kind, through one or more steps. An
// array category wins even over the name vector (80041). With category 'U', a nonzero element OID
// makes an array (80013) and a zero one does not (80012). Names are matched case-sensitively in
// any schema: vector in extensions still counts, Vector does not.
TEST(PGTypeMapTest, Kinds)
{
    const PGTypeMap map({
        type(20, "int8", "pg_catalog", 'N', 'b'),
        type(25, "text", "pg_catalog", 'S', 'b'),
        domain(80001, "positive_big", 20),
        domain(80002, "orphan", 99999),
        domain(80003, "over_domain", 80001),
        type(80010, "_mood", "public", 'A', 'b', 80011),
        type(80011, "mood", "public", 'E', 'e'),
        type(80012, "_weird", "public", 'U', 'b', 0),
        type(80013, "_elem", "public", 'U', 'b', 25),
        type(80014, "floatrange", "public", 'R', 'r', 0, 0, 701),
        type(80015, "floatmultirange", "public", 'R', 'm', 0, 0, 701),
        type(80016, "pair", "public", 'C', 'c'),
        type(80020, "vector", "public", 'U', 'b'),
        type(80021, "halfvec", "extensions", 'U', 'b'),
        type(80022, "sparsevec", "public", 'U', 'b'),
        type(80023, "citext", "public", 'U', 'b'),
        type(80024, "hstore", "public", 'U', 'b'),
        type(80025, "ltree", "public", 'U', 'b'),
        type(80026, "lquery", "public", 'U', 'b'),
        type(80027, "ltxtquery", "public", 'U', 'b'),
        type(80028, "my_string", "public", 'S', 'b'),
        type(80029, "Vector", "public", 'U', 'b'),
        type(80030, "blob", "public", 'U', 'b'),
        type(1007, "_int4", "pg_catalog", 'A', 'b', 23),
        domain(80040, "vec_domain", 80020),
        type(80041, "vector", "public", 'A', 'b', 80020), // category wins over the name
        type(80042, "_int4", "pg_catalog", 'A', 'd', 0, 0), // a domain with no base is itself
    });
    const std::pair<quint32, PGTypeKind> cases[] = {
        {20, PGTypeKind::integer},         {80001, PGTypeKind::integer},   {80003, PGTypeKind::integer},
        {80002, PGTypeKind::unknown},      {80010, PGTypeKind::array},     {80011, PGTypeKind::enumerated},
        {80012, PGTypeKind::unknown},      {80013, PGTypeKind::array},     {80014, PGTypeKind::range},
        {80015, PGTypeKind::multirange},   {80016, PGTypeKind::composite}, {80020, PGTypeKind::vector},
        {80021, PGTypeKind::vector},       {80022, PGTypeKind::vector},    {80023, PGTypeKind::text},
        {80024, PGTypeKind::text},         {80025, PGTypeKind::text},      {80026, PGTypeKind::text},
        {80027, PGTypeKind::text},         {80028, PGTypeKind::text},      {80029, PGTypeKind::unknown},
        {80030, PGTypeKind::unknown},      {1007, PGTypeKind::array},      {80040, PGTypeKind::vector},
        {80041, PGTypeKind::array},        {80042, PGTypeKind::array},     {3802, PGTypeKind::json},
        {99999, PGTypeKind::unknown},
    };
    for (const auto &[oid, kind] : cases)
        EXPECT_EQ(map.kind(oid), kind) << oid << " is " << toText(map.kind(oid)).toStdString();

    // resolvingDomain returns the row where the domain chain ends: the base row for a domain, the
    // row itself for a non-domain such as 25, and null when a base is missing.
    ASSERT_NE(map.resolvingDomain(80001), nullptr);
    EXPECT_EQ(map.resolvingDomain(80001)->oid, 20u);
    EXPECT_EQ(map.resolvingDomain(80003)->oid, 20u);
    EXPECT_EQ(map.resolvingDomain(80002), nullptr);
    EXPECT_EQ(map.resolvingDomain(25)->oid, 25u);
}

TEST(PGTypeMapTest, DomainOverABuiltInMissingFromTheMapIsUnknown)
{
    // The base is built in but absent: the domain does not resolve, and its
    // own OID is not a built-in one.
    const PGTypeMap map({domain(80001, "positive_big", 20)});
    EXPECT_EQ(map.resolvingDomain(80001), nullptr);
    EXPECT_EQ(map.kind(80001), PGTypeKind::unknown);
}

TEST(PGTypeMapTest, DomainChainsStopAfterTenSteps)
{
    // d1 over text, d2 over d1 ... d11 over d10: asking for d11 takes ten
    // steps and ends at d1, a domain, not at text.
    QList<PGTypeInfo> types{type(25, "text", "pg_catalog", 'S', 'b')};
    for (quint32 i = 1; i <= 11; ++i)
        types.append(domain(90000 + i, "d", i == 1 ? 25 : 90000 + i - 1));
    const PGTypeMap map(types);

    const PGTypeInfo *fromTop = map.resolvingDomain(90011);
    ASSERT_NE(fromTop, nullptr);
    EXPECT_EQ(fromTop->oid, 90001u);
    EXPECT_EQ(map.kind(90011), PGTypeKind::unknown); // d1 is a plain domain
    EXPECT_EQ(map.kind(90010), PGTypeKind::text);
    const PGTypeInfo *fromTen = map.resolvingDomain(90010);
    ASSERT_NE(fromTen, nullptr);
    EXPECT_EQ(fromTen->oid, 25u);

    // A cycle of domains ends too.
    const PGTypeMap cycle({domain(1, "a", 2), domain(2, "b", 1)});
    // From 1, the ten steps alternate between 2 and 1 and end on 1, itself a domain, so the kind
    // is unknown.
    ASSERT_NE(cycle.resolvingDomain(1), nullptr);
    EXPECT_EQ(cycle.resolvingDomain(1)->oid, 1u);
    EXPECT_EQ(cycle.kind(1), PGTypeKind::unknown);
}

// A later row with the same OID replaces the earlier one entirely, name and kind alike. A copy
// compares equal and classifies the same.
TEST(PGTypeMapTest, LastEntryForAnOIDWins)
{
    const PGTypeMap map({type(70001, "first", "public", 'E', 'e'), type(70001, "second", "app", 'C', 'c')});
    EXPECT_EQ(map.types().size(), 1);
    EXPECT_EQ(map.name(70001), u"app.second");
    EXPECT_EQ(map.kind(70001), PGTypeKind::composite);
    const PGTypeMap copy = map;
    EXPECT_EQ(copy, map);
    EXPECT_EQ(copy.kind(70001), PGTypeKind::composite);
}

// rangeSubtypeOID takes part in both equality and the hash. Changing it alone must change the hash
// for this value.
TEST(PGTypeInfoTest, EqualityAndHash)
{
    const PGTypeInfo a = type(70001, "mood", "app", 'E', 'e');
    PGTypeInfo b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.rangeSubtypeOID = 1;
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}
