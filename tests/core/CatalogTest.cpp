/*
 * Tests the catalog record types from core/Catalog.h. It covers how each record builds its id and
 * how relation and constraint kinds convert to and from their one-letter codes and display labels.
 * It also covers how equality and hashing treat absent optional fields and list order, and how
 * ServerCapabilities finds an installed extension and reads its version. Parsing must be strict,
 * so an unknown or differently cased code comes back as std::nullopt rather than some fallback
 * kind.
 */
#include "core/Catalog.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace varn;

// A relation id is the schema, a dot, then the name, with nothing quoted, so a name holding dots
// or quotes is joined as it is. A routine id adds its argument type list in parentheses, and empty
// arguments still give "()".
TEST(CatalogIdentityTest, IdsOfRecords)
{
    RelationInfo relation;
    relation.schema = QStringLiteral("public");
    relation.name = QStringLiteral("orders");
    EXPECT_EQ(relation.id(), u"public.orders");
    relation.schema = QStringLiteral("My Schema");
    relation.name = QStringLiteral("a.b\"c");
    EXPECT_EQ(relation.id(), u"My Schema.a.b\"c"); // unquoted by design

    RoutineInfo routine{QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("function"),
                        QStringLiteral("integer, text"), QStringLiteral("void"), QStringLiteral("sql")};
    EXPECT_EQ(routine.id(), u"s.f(integer, text)");
    routine.argumentTypes.clear();
    EXPECT_EQ(routine.id(), u"s.f()");

    // Database and extension ids are just the name; the other fields, including the extension
    // version, play no part.
    EXPECT_EQ((DatabaseInfo{QStringLiteral("varn"), QStringLiteral("me"), false, true}).id(), u"varn");
    EXPECT_EQ((ExtensionInfo{QStringLiteral("vector"), QStringLiteral("0.7.0"), QStringLiteral("public"), {}}).id(),
              u"vector");
}

TEST(RelationKindTest, TextsLabelsAndOrder)
{
    // Each row pairs a kind with its one-letter code and its label, and the loop checks the
    // conversion in both directions for every row.
    struct Case { RelationKind kind; const char *text; const char *label; };
    const Case cases[] = {
        {RelationKind::table, "r", "Table"},
        {RelationKind::partitionedTable, "p", "Partitioned Table"},
        {RelationKind::view, "v", "View"},
        {RelationKind::materializedView, "m", "Materialized View"},
        {RelationKind::foreignTable, "f", "Foreign Table"},
        {RelationKind::sequence, "S", "Sequence"},
    };
    QList<RelationKind> order;
    for (const Case &c : cases) {
        EXPECT_EQ(toText(c.kind), QLatin1String(c.text));
        EXPECT_EQ(label(c.kind), QLatin1String(c.label));
        EXPECT_EQ(relationKindFromText(QString::fromLatin1(c.text)), c.kind);
        // A kind hashes exactly as its code text does under the same seed, so its hash depends
        // only on the code.
        EXPECT_EQ(qHash(c.kind, 3), qHash(QString::fromLatin1(c.text), 3));
        order.append(c.kind);
    }
    // allRelationKinds must list the kinds in the same order as the table above.
    EXPECT_EQ(allRelationKinds(), order);
    // Codes are exact and case-sensitive: lower-case "s" is not the sequence code, and whole words
    // or doubled letters are rejected.
    for (const char *bad : {"s", "R", "", "rr", "i", "table"})
        EXPECT_EQ(relationKindFromText(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST(ConstraintKindTest, TextsAndLabels)
{
    struct Case { ConstraintKind kind; const char *text; const char *label; };
    const Case cases[] = {
        {ConstraintKind::primaryKey, "p", "PRIMARY KEY"}, {ConstraintKind::unique, "u", "UNIQUE"},
        {ConstraintKind::foreignKey, "f", "FOREIGN KEY"}, {ConstraintKind::check, "c", "CHECK"},
        {ConstraintKind::exclusion, "x", "EXCLUDE"},      {ConstraintKind::notNull, "n", "NOT NULL"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toText(c.kind), QLatin1String(c.text));
        EXPECT_EQ(label(c.kind), QLatin1String(c.label));
        EXPECT_EQ(constraintKindFromText(QString::fromLatin1(c.text)), c.kind);
    }
    // Upper-case codes and multi-letter forms are not accepted for constraints either.
    for (const char *bad : {"P", "X", "t", "", "pk"})
        EXPECT_EQ(constraintKindFromText(QString::fromLatin1(bad)), std::nullopt) << bad;
}

// Equality and qHash must agree, so equal records hash equal. An optional field that is set, even
// to an empty or zero value, makes the record differ from one where that field is absent.
TEST(CatalogRecordTest, EqualityAndHashIncludeOptionalAbsence)
{
    ColumnInfo a;
    a.name = QStringLiteral("id");
    a.typeOID = 23;
    a.typeName = QStringLiteral("integer");
    ColumnInfo b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.comment = QString(); // present but empty is not absent
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));

    SequenceDetail s1, s2;
    // Zero is a set value, so this differs from the default, where lastValue is absent.
    s2.lastValue = 0;
    EXPECT_NE(s1, s2);
    EXPECT_NE(qHash(s1), qHash(s2));

    // List fields hash by their elements in order.
    IndexInfo i1;
    i1.columns = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    IndexInfo i2 = i1;
    i2.columns = QStringList{QStringLiteral("b"), QStringLiteral("a")};
    EXPECT_NE(i1, i2);
    EXPECT_NE(qHash(i1), qHash(i2));

    // Inserting the same constraint twice leaves one entry, while changing only the kind adds a
    // second distinct entry, so the set ends with 2.
    QSet<ConstraintInfo> set;
    ConstraintInfo pk{QStringLiteral("orders_pkey"), ConstraintKind::primaryKey, {QStringLiteral("id")},
                      QStringLiteral("PRIMARY KEY (id)"), std::nullopt, false, true};
    set.insert(pk);
    set.insert(pk);
    pk.kind = ConstraintKind::unique;
    set.insert(pk);
    EXPECT_EQ(set.size(), 2);
}

namespace {
// Builds capabilities with a fixed version number and one extension record per pair, kept in the
// given order and all in schema public.
ServerCapabilities withExtensions(std::initializer_list<std::pair<const char *, const char *>> extensions)
{
    ServerCapabilities caps;
    caps.versionNumber = 150004;
    for (const auto &[name, version] : extensions)
        caps.extensions.append(
            ExtensionInfo{QLatin1String(name), QLatin1String(version), QStringLiteral("public"), std::nullopt});
    return caps;
}
} // namespace

TEST(ServerCapabilitiesTest, PgvectorVersions)
{
    // extended: 0.7 or later; iterative: 0.8 or later, the version that
    // brought iterative index scans.
    struct Case { const char *version; bool extended; bool iterative; };
    // Only the first two dot-separated parts are read. "0.7.0-beta" passes because the suffix sits
    // in the third part, while "0.8-rc1" fails because its second part is not a number. A lone "1"
    // fails for lack of a second part, and "0..7" is expected to read as 0.7. "0.10.0" counts as
    // minor 10, not 1, so it reaches 0.8.
    const Case cases[] = {
        {"0.7.0", true, false}, {"0.8.1", true, true}, {"0.6.2", false, false}, {"1.0", true, true},
        {"1", false, false}, {"0.7.0-beta", true, false}, {"0.6", false, false}, {"0..7", true, false},
        {"x.7", false, false}, {"", false, false}, {"0.10.0", true, true}, {"2.beta", false, false},
        {"0.8.0", true, true}, {"0.8-rc1", false, false},
    };
    for (const Case &c : cases) {
        // plpgsql comes first, so the lookup has to skip a record that does not match before it
        // reaches vector.
        const ServerCapabilities caps = withExtensions({{"plpgsql", "1.0"}, {"vector", c.version}});
        EXPECT_EQ(caps.pgvectorVersion(), QLatin1String(c.version));
        EXPECT_EQ(caps.pgvectorSupportsExtendedTypes(), c.extended) << c.version;
        EXPECT_EQ(caps.pgvectorAtLeast(0, 8), c.iterative) << c.version;
        EXPECT_TRUE(caps.hasExtension(u"vector"));
    }
    // Without the extension every version check is false, even against 0.1.
    EXPECT_FALSE(withExtensions({{"plpgsql", "1.0"}}).pgvectorAtLeast(0, 1));
}

TEST(ServerCapabilitiesTest, ExtensionLookupIsExact)
{
    // Names match exactly and case-sensitively: "Vector" is not "vector", and a prefix such as
    // "plpgsq" does not match.
    const ServerCapabilities none = withExtensions({{"plpgsql", "1.0"}, {"Vector", "0.8.0"}});
    EXPECT_EQ(none.pgvectorVersion(), std::nullopt);
    EXPECT_FALSE(none.pgvectorSupportsExtendedTypes());
    EXPECT_FALSE(none.hasExtension(u"vector"));
    EXPECT_TRUE(none.hasExtension(u"Vector"));
    EXPECT_FALSE(none.hasExtension(u"plpgsq"));

    // The first "vector" decides.
    const ServerCapabilities twice = withExtensions({{"vector", "0.5.0"}, {"vector", "0.8.0"}});
    EXPECT_EQ(twice.pgvectorVersion(), u"0.5.0");
    EXPECT_FALSE(twice.pgvectorSupportsExtendedTypes());
}

TEST(ServerCapabilitiesTest, MajorVersion)
{
    // Each case gives the integer part of the number divided by 10000: 160002 gives 16, 90624
    // gives 9, and anything below 10000, including 0, gives 0.
    for (auto [number, major] : {std::pair<qint64, qint64>{160002, 16}, {90624, 9}, {150000, 15}, {0, 0}, {9999, 0}}) {
        ServerCapabilities caps;
        caps.versionNumber = number;
        EXPECT_EQ(caps.majorVersion(), major) << number;
    }
}
