// The catalog reader against the test cluster, through a real session, over
// the catalog fixture (tests/fixtures/catalog_fixture.sql): every answer must
// be exactly what the fixture declares.

#include "CatalogFixture.h"
#include "SessionTestSupport.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "core/SQLIdentifier.h"
#include "data/RowIdentity.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace varn;
using namespace varn::testenv;

namespace {

// Names with spaces, quotes, commas, a backslash and non-ASCII letters, as the catalog fixture
// declares them. They test quoting on every path.
const QString shop = QStringLiteral("shop");
const QString customersSchema = QString::fromUtf8("Kunden \"Süd\", v.2");
const QString addressColumn = QString::fromUtf8("Straße, \"Nr.\" \\ 1");

class IntrospectorServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        // An empty string means the fixture loaded. Anything else is the failure text, and the
        // test stops before connecting.
        const std::string failure = loadCatalogFixture();
        ASSERT_EQ(failure, "") << "loading the catalog fixture failed";

        session = sessiontest::connectedSession();
        ASSERT_TRUE(session->status().isConnected());
        introspector = std::make_unique<Introspector>(session);
        user = get("VARN_TEST_PG_USER");
    }

    // session stays null when SetUp stops early, hence the check.
    void TearDown() override
    {
        if (session)
            session->disconnect();
    }

    // One integer the server computes, with text parameters.
    qint64 scalar(const QString &sql, const SQLParameters &parameters)
    {
        const QueryResult result = session->execute(sql, parameters);
        EXPECT_EQ(result.rowCount(), 1) << sql.toStdString();
        return result.rowCount() > 0 ? result.value(0, 0).intValue() : 0;
    }

    quint32 oidOf(const QString &schema, const QString &name)
    {
        // The OID is cast to int8 so it comes back as a plain integer. Every 32-bit OID fits, and
        // the quint32 cast restores it.
        return quint32(scalar("SELECT c.oid::int8 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                              "WHERE n.nspname = $1 AND c.relname = $2",
                              {schema, name}));
    }

    qint64 totalSize(const QString &schema, const QString &name)
    {
        // The OID goes back to the server as decimal text with an ::oid cast, the same way the
        // introspector sends it.
        return scalar("SELECT pg_total_relation_size($1::oid)", {QString::number(oidOf(schema, name))});
    }

    qint64 indexSize(const QString &name)
    {
        return scalar("SELECT pg_relation_size($1::oid)", {QString::number(oidOf(shop, name))});
    }

    // The NOT NULL constraints of a table as the server keeps them
    // (PostgreSQL 18 and later; none before), in their place among the
    // others: sorted by kind ("n" after "f", before "p"), then by name.
    QList<ConstraintInfo> withNotNullConstraints(QList<ConstraintInfo> constraints, const QString &table)
    {
        // conkey[1] is the first key column, and a NOT NULL constraint has exactly one column.
        // Validation arrives as the text "true" or "false".
        const QueryResult result = session->execute(
            "SELECT con.conname, a.attname, pg_get_constraintdef(con.oid, true), con.convalidated::text "
            "FROM pg_constraint con JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = con.conkey[1] "
            "WHERE con.conrelid = $1::oid AND con.contype = 'n' ORDER BY con.conname",
            {QString::number(oidOf(shop, table))});
        // Finds the first constraint whose kind letter sorts after "n", or the end. For orders
        // (check, check, foreign key, primary key, unique, exclusion) that is orders_pkey at
        // position 3. Each NOT NULL row is inserted there in name order, and position++ keeps them
        // in that order.
        auto at = std::find_if(constraints.begin(), constraints.end(),
                               [](const ConstraintInfo &c) { return toText(c.kind) > QStringLiteral("n"); });
        qsizetype position = at - constraints.begin();
        for (qsizetype row = 0; row < result.rowCount(); ++row) {
            // Not deferrable and with no referenced table: the sixth and seventh fields match the
            // NOT VALID and DEFERRABLE cases in ConstraintsByKindThenName.
            constraints.insert(position++, ConstraintInfo{result.displayText(row, 0), ConstraintKind::notNull,
                                                          {result.displayText(row, 1)}, result.displayText(row, 2),
                                                          std::nullopt, false, result.displayText(row, 3) == "true"});
        }
        return constraints;
    }

    // The server's own text of a view's definition: each version writes it
    // its own way (16 leaves out the table before each column).
    QString serverViewDefinition(const QString &view)
    {
        // The second argument asks the server for its pretty-printed form.
        const QueryResult result = session->execute("SELECT pg_get_viewdef($1::oid, true)",
                                                    {QString::number(oidOf(shop, view))});
        EXPECT_EQ(result.rowCount(), 1);
        return result.rowCount() > 0 ? result.displayText(0, 0) : QString();
    }

    // The foreign table exists only when the fixture could create its foreign server, so its
    // expectations depend on this.
    bool hasFixtureWrapper()
    {
        return scalar("SELECT count(*)::int8 FROM pg_foreign_server WHERE srvname = 'varn_fixture_server'", {}) == 1;
    }

    std::shared_ptr<PostgresSession> session;
    std::unique_ptr<Introspector> introspector;
    QString user;
};

TEST_F(IntrospectorServer, DatabasesInNameOrder)
{
    // Other databases may exist on the cluster, so each expected one is checked with contains
    // rather than the whole list.
    const QList<DatabaseInfo> databases = introspector->databases();
    const QString admin = get("VARN_TEST_PG_ADMIN_USER");
    const DatabaseInfo expected[] = {
        {get("VARN_TEST_PG_DATABASE"), user, false, true},
        {get("VARN_TEST_PG_DATABASE2"), user, false, true},
        {"template0", admin, true, false},
        {"template1", admin, true, true},
        {"postgres", admin, false, true},
    };
    for (const DatabaseInfo &database : expected) {
        if (database.owner.isEmpty())
            continue; // the superuser's name is not known
        EXPECT_TRUE(databases.contains(database)) << database.name.toStdString();
    }
    // Strictly increasing UTF-8 bytes: name order, and no database listed twice.
    for (qsizetype i = 1; i < databases.size(); ++i)
        EXPECT_LT(databases[i - 1].name.toUtf8(), databases[i].name.toUtf8());
}

TEST_F(IntrospectorServer, SchemasUserFirstSystemAfterWithoutToast)
{
    // A temporary table gives the session its pg_temp and pg_toast_temp schemas.
    session->execute("CREATE TEMPORARY TABLE scratch (x integer)");
    const QList<SchemaInfo> schemas = introspector->schemas();

    // Fields: name, owner and system flag. Contains again, since other user schemas may exist.
    for (const SchemaInfo &schema : {SchemaInfo{customersSchema, user, false}, SchemaInfo{"empty_corner", user, false},
                                     SchemaInfo{"public", user, false}, SchemaInfo{shop, user, false}})
        EXPECT_TRUE(schemas.contains(schema)) << schema.name.toStdString();

    QStringList system;
    for (const SchemaInfo &schema : schemas) {
        if (schema.isSystem)
            system.append(schema.name);
    }
    EXPECT_TRUE(system.contains("pg_catalog"));
    EXPECT_TRUE(system.contains("information_schema"));
    const bool hasTemp = std::any_of(system.begin(), system.end(), [](const QString &n) { return n.startsWith("pg_temp_"); });
    const bool hasToastTemp =
        std::any_of(system.begin(), system.end(), [](const QString &n) { return n.startsWith("pg_toast_temp_"); });
    EXPECT_TRUE(hasTemp);
    EXPECT_TRUE(hasToastTemp);
    // pg_toast itself is hidden, but the session's pg_toast_temp_ schema is listed, as checked
    // above.
    for (const SchemaInfo &schema : schemas)
        EXPECT_NE(schema.name, "pg_toast");

    for (qsizetype i = 1; i < schemas.size(); ++i) {
        const SchemaInfo &before = schemas[i - 1];
        const SchemaInfo &after = schemas[i];
        // false orders before true, so every user schema precedes every system one. Names are
        // compared only within a group.
        EXPECT_TRUE(before.isSystem <= after.isSystem) << "user schemas come first";
        if (before.isSystem == after.isSystem) {
            EXPECT_LT(before.name.toUtf8(), after.name.toUtf8());
        }
    }
}

TEST_F(IntrospectorServer, RelationsOfTheShop)
{
    struct Expected
    {
        const char *name;
        RelationKind kind;
        std::optional<QString> comment;
        qint64 rows;
        bool isPartition;
        bool rowSecurity;
    };
    // Listed in name order, which the introspector's list must match exactly.
    QList<Expected> expected = {
        {"daily_totals", RelationKind::materializedView, std::nullopt, -1, false, false},
        {"events", RelationKind::partitionedTable, std::nullopt, -1, false, false},
        {"events_2024", RelationKind::table, std::nullopt, -1, true, false},
        {"invoice_numbers", RelationKind::sequence, std::nullopt, 1, false, false},
        {"open_orders", RelationKind::view, QString("Orders still to ship"), -1, false, false},
        {"order_lines", RelationKind::table, std::nullopt, 3, false, false},
        {"orders", RelationKind::table, QString("Bestellungen, eine Zeile je Auftrag"), 3, false, true},
        {"orders_id_seq", RelationKind::sequence, std::nullopt, 1, false, false},
        {"supplier_feed", RelationKind::foreignTable, std::nullopt, -1, false, false},
        {"ticket_numbers", RelationKind::sequence, std::nullopt, 1, false, false},
    };
    if (!hasFixtureWrapper())
        expected.removeIf([](const Expected &e) { return e.kind == RelationKind::foreignTable; });

    QList<RelationInfo> relations;
    for (const Expected &e : expected) {
        // OIDs and total sizes vary from cluster to cluster, so they are read from the server for
        // each relation.
        relations.append(RelationInfo{oidOf(shop, e.name), shop, e.name, e.kind, user, e.comment, e.rows,
                                      totalSize(shop, e.name), e.isPartition, e.rowSecurity});
    }
    EXPECT_EQ(introspector->relations(shop), relations);
}

TEST_F(IntrospectorServer, RelationsOfAnOddlyNamedSchemaAndOfAnEmptyOne)
{
    const QString table = QStringLiteral("Kunde Nr.1");
    const QList<RelationInfo> relations = introspector->relations(customersSchema);
    const RelationInfo expected{oidOf(customersSchema, table), customersSchema, table, RelationKind::table, user,
                                std::nullopt, 2, totalSize(customersSchema, table), false, false};
    EXPECT_EQ(relations, QList<RelationInfo>{expected});
    // The id joins schema and name with a dot, with no quoting, even though the schema holds
    // quotes and a comma.
    EXPECT_EQ(relations.value(0).id(), QString::fromUtf8("Kunden \"Süd\", v.2.Kunde Nr.1"));

    EXPECT_EQ(introspector->relations("empty_corner"), QList<RelationInfo>());
    // A schema that does not exist gives an empty list, not an error.
    EXPECT_EQ(introspector->relations("no such schema"), QList<RelationInfo>());
}

// A parent's key is not unique across the children its rows include, so
// an edit keyed on it would reach theirs: such a table has no editing key.
TEST_F(IntrospectorServer, TableWithInheritanceChildrenHasNoEditingKey)
{
    const QString schema = QStringLiteral("inheritance_probe");
    // Dropped first, so a run that failed before its cleanup does not leave this test a stale
    // schema.
    session->execute("DROP SCHEMA IF EXISTS inheritance_probe CASCADE");
    for (const char *sql : {"CREATE SCHEMA inheritance_probe",
                            "CREATE TABLE inheritance_probe.parent (id integer PRIMARY KEY, v text)",
                            "CREATE TABLE inheritance_probe.child (PRIMARY KEY (id)) INHERITS (inheritance_probe.parent)",
                            "CREATE TABLE inheritance_probe.parted (id integer PRIMARY KEY) PARTITION BY RANGE (id)",
                            "CREATE TABLE inheritance_probe.parted_low PARTITION OF inheritance_probe.parted "
                            "FOR VALUES FROM (0) TO (10)",
                            "INSERT INTO inheritance_probe.parent VALUES (1, 'parent')",
                            "INSERT INTO inheritance_probe.child VALUES (1, 'child')"})
        session->execute(QString::fromUtf8(sql));
    // Reading the parent also returns the child's row: two rows with id 1 under one primary key.
    EXPECT_EQ(scalar("SELECT count(*)::int8 FROM inheritance_probe.parent WHERE id = 1", {}), 2);

    // In name order. Only the plain inheritance parent counts as having children; the partitioned
    // table and its partition are keyed by their primary key.
    const struct
    {
        const char *name;
        bool hasChildren;
        RowIdentity identity;
    } expected[] = {
        {"child", false, RowIdentity::primaryKey({"id"})},
        {"parent", true, RowIdentity::none()},
        {"parted", false, RowIdentity::primaryKey({"id"})},
        {"parted_low", false, RowIdentity::primaryKey({"id"})},
    };
    const QList<RelationInfo> relations = introspector->relations(schema);
    // ASSERT keeps expected[i] in range for the loop below.
    ASSERT_EQ(relations.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < relations.size(); ++i) {
        const RelationInfo &relation = relations[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(relation.name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(relation.hasInheritanceChildren, expected[i].hasChildren);
        EXPECT_EQ(RowIdentity::determine(introspector->constraints(relation.oid), introspector->columns(relation.oid),
                                         relation.kind, relation.hasInheritanceChildren),
                  expected[i].identity);
    }

    // The last child dropped: the parent has no children any more, although
    // the catalog's own flag stays set until the next VACUUM or ANALYZE.
    session->execute("DROP TABLE inheritance_probe.child");
    EXPECT_EQ(scalar("SELECT relhassubclass::int::int8 FROM pg_class WHERE oid = 'inheritance_probe.parent'::regclass", {}),
              1);
    const QList<RelationInfo> afterDrop = introspector->relations(schema);
    // parent sorts before parted and parted_low, so first() is the parent.
    ASSERT_EQ(afterDrop.first().name, "parent");
    EXPECT_FALSE(afterDrop.first().hasInheritanceChildren);
    EXPECT_EQ(RowIdentity::determine(introspector->constraints(afterDrop.first().oid),
                                     introspector->columns(afterDrop.first().oid), afterDrop.first().kind,
                                     afterDrop.first().hasInheritanceChildren),
              RowIdentity::primaryKey({"id"}));
    // Runs only when every ASSERT above passed, which is why the schema is also dropped at the
    // start.
    session->execute("DROP SCHEMA inheritance_probe CASCADE");
}

TEST_F(IntrospectorServer, ColumnsOfOrders)
{
    // Each type OID matches its type name: bigint is 20, integer 23, and so on. Positions run from
    // 1 in table order.
    const QList<ColumnInfo> expected = {
        {1, "id", 20, "bigint", false, std::nullopt, true, QString("a"), false, std::nullopt},
        {2, "customer_id", 23, "integer", false, std::nullopt, false, std::nullopt, false, std::nullopt},
        {3, "placed at", 1184, "timestamp with time zone", false, QString("now()"), false, std::nullopt, false,
         std::nullopt},
        {4, "status", 1043, "character varying(20)", false, QString("'new'::character varying"), false, std::nullopt,
         false, std::nullopt},
        {5, "net", 1700, "numeric(10,2)", false, std::nullopt, false, std::nullopt, false, QString("Amount before tax")},
        {6, "gross", 1700, "numeric(10,2)", true, QString("round((net * 1.19), 2)"), false, std::nullopt, true,
         std::nullopt},
        {7, addressColumn, 25, "text", true, std::nullopt, false, std::nullopt, false, QString("Lieferadresse")},
        {8, "delivery", 3910, "tstzrange", true, std::nullopt, false, std::nullopt, false, std::nullopt},
    };
    EXPECT_EQ(introspector->columns(oidOf(shop, "orders")), expected);
}

TEST_F(IntrospectorServer, ConstraintsByKindThenName)
{
    // The referenced table appears as schema.name, unquoted, while the definition text keeps the
    // server's quoting.
    const QString customers = QString::fromUtf8("Kunden \"Süd\", v.2.Kunde Nr.1");
    const QList<ConstraintInfo> orders = {
        {"orders_net_positive", ConstraintKind::check, {"net"}, "CHECK (net >= 0::numeric)", std::nullopt, false, true},
        {"orders_status_known", ConstraintKind::check, {"status"},
         "CHECK (status::text = ANY (ARRAY['new'::character varying, 'paid'::character varying, "
         "'shipped'::character varying]::text[])) NOT VALID",
         std::nullopt, false, false},
        {"orders_customer_fk", ConstraintKind::foreignKey, {"customer_id"},
         QString::fromUtf8("FOREIGN KEY (customer_id) REFERENCES \"Kunden \"\"Süd\"\", v.2\".\"Kunde Nr.1\"(id) "
                           "DEFERRABLE INITIALLY DEFERRED"),
         customers, true, true},
        {"orders_pkey", ConstraintKind::primaryKey, {"id"}, "PRIMARY KEY (id)", std::nullopt, false, true},
        // The constraint trigger orders_check_late (kind "t") is left out.
        {"orders_address, \"unique\"", ConstraintKind::unique, {addressColumn, "customer_id"},
         QString::fromUtf8("UNIQUE (\"Straße, \"\"Nr.\"\" \\ 1\", customer_id)"), std::nullopt, false, true},
        {"orders_no_double_delivery", ConstraintKind::exclusion, {"delivery"}, "EXCLUDE USING gist (delivery WITH &&)",
         std::nullopt, false, true},
    };
    // On servers that keep NOT NULL constraints, these join the expectation in their sorted place.
    // On older ones the list stays as written.
    EXPECT_EQ(introspector->constraints(oidOf(shop, "orders")), withNotNullConstraints(orders, "orders"));

    const QList<ConstraintInfo> lines = {
        {"order_lines_order_fk", ConstraintKind::foreignKey, {"order_id"},
         "FOREIGN KEY (order_id) REFERENCES shop.orders(id) ON DELETE CASCADE NOT VALID", QString("shop.orders"), false,
         false},
        // Key order as declared: neither column nor alphabetical order.
        {"order_lines_pkey", ConstraintKind::primaryKey, {"order_id", "line_no"}, "PRIMARY KEY (order_id, line_no)",
         std::nullopt, false, true},
    };
    EXPECT_EQ(introspector->constraints(oidOf(shop, "order_lines")), withNotNullConstraints(lines, "order_lines"));

    // What the key is chosen from: the same primary key and unique
    // constraints, in the same order, without their definitions.
    for (const auto &[table, all] : {std::pair{"orders", orders}, std::pair{"order_lines", lines}}) {
        SCOPED_TRACE(table);
        QList<ConstraintInfo> keys;
        // Taken by value, so clearing the definition leaves the expectation lists intact for the
        // earlier comparisons.
        for (ConstraintInfo constraint : all) {
            if (constraint.kind != ConstraintKind::primaryKey && constraint.kind != ConstraintKind::unique)
                continue;
            constraint.definition.clear();
            keys.append(constraint);
        }
        EXPECT_EQ(introspector->keyConstraints(oidOf(shop, table)), keys);
    }
}

TEST_F(IntrospectorServer, IndexesByName)
{
    // The column name as the server quotes it: wrapped in double quotes, with inner quotes
    // doubled.
    const QString quotedAddress = QString::fromUtf8("\"Straße, \"\"Nr.\"\" \\ 1\"");
    const QList<IndexInfo> expected = {
        {"orders_address, \"unique\"", "btree", true, false, false,
         "CREATE UNIQUE INDEX \"orders_address, \"\"unique\"\"\" ON shop.orders USING btree (" + quotedAddress
             + ", customer_id)",
         {quotedAddress, "customer_id"}, indexSize("orders_address, \"unique\""), {"text_ops", "int4_ops"}, {7, 2}},
        {"orders_no_double_delivery", "gist", false, false, false,
         "CREATE INDEX orders_no_double_delivery ON shop.orders USING gist (delivery)", {"delivery"},
         indexSize("orders_no_double_delivery"), {"range_ops"}, {8}},
        {"orders_open_idx", "btree", false, false, true,
         "CREATE INDEX orders_open_idx ON shop.orders USING btree (customer_id) WHERE status::text <> 'shipped'::text",
         {"customer_id"}, indexSize("orders_open_idx"), {"int4_ops"}, {2}},
        {"orders_pkey", "btree", true, true, false, "CREATE UNIQUE INDEX orders_pkey ON shop.orders USING btree (id)",
         {"id"}, indexSize("orders_pkey"), {"int8_ops"}, {1}},
        // INCLUDE columns are not keys: neither listed nor given an operator class
        // or a column number; an expression key has the number 0.
        {"orders_status_lookup", "btree", false, false, false,
         "CREATE INDEX orders_status_lookup ON shop.orders USING btree (status varchar_pattern_ops, lower("
             + quotedAddress + ")) INCLUDE (net)",
         {"status", "lower(" + quotedAddress + ")"}, indexSize("orders_status_lookup"),
         {"varchar_pattern_ops", "text_ops"}, {4, 0}},
    };
    EXPECT_EQ(introspector->indexes(oidOf(shop, "orders")), expected);
}

TEST_F(IntrospectorServer, TriggersWithoutInternalOnes)
{
    // In name order. orders_check_late shows up here although ConstraintsByKindThenName leaves it
    // out of the constraints.
    const QList<TriggerInfo> expected = {
        {"orders_audit",
         "CREATE TRIGGER orders_audit AFTER DELETE ON shop.orders FOR EACH ROW EXECUTE FUNCTION shop.touch_order()",
         false},
        {"orders_check_late",
         "CREATE CONSTRAINT TRIGGER orders_check_late AFTER UPDATE ON shop.orders DEFERRABLE INITIALLY DEFERRED "
         "FOR EACH ROW EXECUTE FUNCTION shop.touch_order()",
         true},
        {"orders_touch",
         "CREATE TRIGGER orders_touch BEFORE INSERT OR UPDATE ON shop.orders FOR EACH ROW EXECUTE FUNCTION "
         "shop.touch_order()",
         true},
    };
    EXPECT_EQ(introspector->triggers(oidOf(shop, "orders")), expected);
    // The foreign key's own triggers on the referenced table are internal.
    EXPECT_EQ(introspector->triggers(oidOf(customersSchema, "Kunde Nr.1")), QList<TriggerInfo>());
}

TEST_F(IntrospectorServer, PoliciesWithSortedRoles)
{
    const QList<PolicyInfo> expected = {
        {"orders_small_only", "INSERT", {"pg_read_all_data", user}, std::nullopt, QString("(net < (1000)::numeric)"),
         false},
        {"orders_staff", "ALL", {user}, QString("true"), QString("(customer_id > 0)"), true},
        {"orders_visible", "SELECT", {"public"}, QString("((status)::text <> 'hidden'::text)"), std::nullopt, true},
    };
    // Role lists come back sorted, and public appears by name.
    EXPECT_EQ(introspector->policies(oidOf(shop, "orders")), expected);
}

TEST_F(IntrospectorServer, RelationWithoutIndexesTriggersOrPolicies)
{
    // A view: every per-relation list is empty, with no error.
    const quint32 view = oidOf(shop, "open_orders");
    EXPECT_EQ(introspector->indexes(view), QList<IndexInfo>());
    EXPECT_EQ(introspector->triggers(view), QList<TriggerInfo>());
    EXPECT_EQ(introspector->policies(view), QList<PolicyInfo>());
    EXPECT_EQ(introspector->constraints(view), QList<ConstraintInfo>());
}

TEST_F(IntrospectorServer, RoutinesOfTheShop)
{
    // A procedure has an empty result type. An aggregate's language is internal.
    const QList<RoutineInfo> expected = {
        {shop, "archive_orders", "procedure", "IN before date", "", "sql"},
        {shop, "joined", "aggregate", "text", "text", "internal"},
        {shop, "order_gross", "function", "net numeric, rate numeric", "numeric", "sql"},
        {shop, "touch_order", "function", "", "trigger", "plpgsql"},
    };
    EXPECT_EQ(introspector->routines(shop), expected);
    EXPECT_EQ(introspector->routines("empty_corner"), QList<RoutineInfo>());
}

TEST_F(IntrospectorServer, SequenceDetails)
{
    // The maximum of an ascending bigint sequence created without MAXVALUE.
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    struct Case
    {
        const char *name;
        std::optional<SequenceDetail> expected;
    };
    // Fields: last value, start, increment, minimum, maximum, cache and cycle. A sequence never
    // used has no last value. A table, a missing name or the wrong schema gives no detail at all.
    const Case cases[] = {
        {"invoice_numbers", SequenceDetail{std::nullopt, 1000, 10, 1, largest, 5, false}},
        {"ticket_numbers", SequenceDetail{1, 0, 1, -5, 5, 1, true}},
        {"orders_id_seq", SequenceDetail{3, 1, 1, 1, largest, 1, false}},
        {"no_such_sequence", std::nullopt},
        {"orders", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(introspector->sequenceDetail(shop, c.name), c.expected) << c.name;
    EXPECT_EQ(introspector->sequenceDetail("empty_corner", "invoice_numbers"), std::nullopt);
}

TEST_F(IntrospectorServer, ViewDefinitions)
{
    // The text as the server writes it, untouched: its leading space, line
    // breaks and indentation kept.
    for (const char *view : {"open_orders", "daily_totals"}) {
        SCOPED_TRACE(view);
        // Read from the server because its wording changes between versions. The shape check stops
        // an empty server answer from matching an empty introspector answer.
        const QString expected = serverViewDefinition(view);
        EXPECT_TRUE(expected.startsWith(QStringLiteral(" SELECT ")) && expected.contains(QStringLiteral("\n   FROM shop.orders\n")))
            << expected.toStdString();
        EXPECT_EQ(introspector->viewDefinition(oidOf(shop, view)), expected);
    }
}

// The columns said to have no ordering are exactly those ORDER BY refuses:
// one of every type of the server's own catalog, and arrays, composites,
// domains and ranges built over ordered and unordered ones.
TEST_F(IntrospectorServer, UnorderedColumnsAreThoseOrderByRefuses)
{
    // All in pg_temp, so the types and tables vanish with the session.
    for (const char *sql : {
             "CREATE TYPE pg_temp.with_json AS (a integer, b json)",
             "CREATE TYPE pg_temp.with_text AS (a integer, b text)",
             "CREATE DOMAIN pg_temp.json_domain AS json",
             "CREATE DOMAIN pg_temp.int_domain AS integer",
             "CREATE TYPE pg_temp.mood AS ENUM ('low', 'high')",
             "CREATE TEMP TABLE built_types (json_array json[], xml_array xml[], point_array point[],"
             " with_json pg_temp.with_json, with_json_array pg_temp.with_json[], with_text pg_temp.with_text,"
             " json_domain pg_temp.json_domain, json_domain_array pg_temp.json_domain[], int_domain pg_temp.int_domain,"
             " int_array integer[], mood pg_temp.mood, int_range int4range, varchar_column varchar(3),"
             " dropped_json json, kept integer)",
             // A composite's dropped field no longer counts.
             "ALTER TYPE pg_temp.with_text ADD ATTRIBUTE gone json",
             "ALTER TYPE pg_temp.with_text DROP ATTRIBUTE gone",
             "ALTER TABLE built_types DROP COLUMN dropped_json",
         })
        session->execute(QString::fromUtf8(sql));
    const QueryResult types = session->execute(
        "SELECT string_agg(format('%I %s', 'of_' || t.typname, format_type(t.oid, NULL)), ', ' ORDER BY t.typname) "
        "FROM pg_type t WHERE t.typnamespace = 'pg_catalog'::regnamespace AND t.typtype IN ('b', 'r', 'm') "
        "AND t.typisdefined AND NOT (t.typelem <> 0 AND t.typsubscript = 'array_subscript_handler'::regproc) "
        "AND t.oid <> 'unknown'::regtype");
    session->execute("CREATE TEMP TABLE catalog_types (" + types.displayText(0, 0) + ")");

    for (const QString table : {"built_types", "catalog_types"}) {
        SCOPED_TRACE(table.toStdString());
        const quint32 oid = quint32(scalar("SELECT $1::regclass::oid::int8", {"pg_temp." + table}));
        QStringList refused;
        // Every column is tried in ORDER BY. 42883 is undefined_function, the error for a type
        // with no ordering operator. refused keeps column order, so it can be compared exactly
        // with unorderedColumns.
        for (const ColumnInfo &column : introspector->columns(oid)) {
            try {
                session->execute("SELECT 1 FROM pg_temp." + table + " ORDER BY " + SQLIdentifier::quote(column.name));
            } catch (const PGServerError &error) {
                EXPECT_EQ(error.sqlState, "42883") << column.name.toStdString();
                refused.append(column.name);
            }
        }
        EXPECT_EQ(introspector->unorderedColumns(oid), refused);
        if (table == "built_types") {
            // with_text stays orderable after its json field was dropped. So do the integer
            // domain, the enum, the range and varchar(3).
            EXPECT_EQ(refused, QStringList({"json_array", "xml_array", "point_array", "with_json", "with_json_array",
                                            "json_domain", "json_domain_array"}));
        } else {
            for (const char *name : {"of_json", "of_xml", "of_point", "of_box", "of_circle", "of_line", "of_lseg",
                                     "of_path", "of_polygon", "of_xid"})
                EXPECT_TRUE(refused.contains(QString::fromUtf8(name))) << name;
            for (const char *name : {"of_int4", "of_jsonb", "of_varchar", "of_cidr", "of_text", "of_tsvector"})
                EXPECT_FALSE(refused.contains(QString::fromUtf8(name))) << name;
        }
    }
}

TEST_F(IntrospectorServer, ColumnsAndKeysInOneRoundTripAreWhatEachGivesAlone)
{
    // The call fills both outputs. value_or turns a missing one into an empty list after the
    // EXPECT has reported it.
    const auto both = [](const Introspector &catalog, quint32 oid) {
        std::optional<QList<ColumnInfo>> columns;
        std::optional<QList<ConstraintInfo>> keys;
        catalog.columnsAndKeyConstraints(oid, columns, keys);
        EXPECT_TRUE(columns && keys);
        return std::pair{columns.value_or(QList<ColumnInfo>{}), keys.value_or(QList<ConstraintInfo>{})};
    };
    auto pooled = sessiontest::connectedSession(poolerConfig());
    ASSERT_TRUE(pooled->status().isConnected());
    // A second introspector over a pooled connection, so the combined read is also checked through
    // the pooler.
    const Introspector throughPooler(std::shared_ptr<PostgresSession>(std::move(pooled)));
    // Keys whose columns are neither in table order nor at the numbers
    // their places suggest, after a dropped column.
    session->execute("DROP SCHEMA IF EXISTS key_probe CASCADE");
    // The primary key lists its columns in reverse table order, and the dropped first column
    // shifts every attribute number by one.
    for (const char *sql : {"CREATE SCHEMA key_probe",
                            "CREATE TABLE key_probe.\"Gone \"\"x\"\"\" (dropped int, y int, \"z, 1\" int UNIQUE)",
                            "ALTER TABLE key_probe.\"Gone \"\"x\"\"\" DROP COLUMN dropped",
                            "ALTER TABLE key_probe.\"Gone \"\"x\"\"\" ADD PRIMARY KEY (\"z, 1\", y)",
                            "ALTER TABLE key_probe.\"Gone \"\"x\"\"\" ADD UNIQUE (y, \"z, 1\") DEFERRABLE"})
        session->execute(QString::fromUtf8(sql));
    const quint32 gone = oidOf("key_probe", "Gone \"x\"");
    const QList<ConstraintInfo> goneKeys = introspector->keyConstraints(gone);
    // The primary key and the two unique constraints, the primary key first as keys sort by kind.
    ASSERT_EQ(goneKeys.size(), 3);
    EXPECT_EQ(goneKeys[0].columns, QStringList({"z, 1", "y"}));

    // Every relation there is, a dropped table (an oid no relation has, no
    // columns and no keys) among them.
    QList<quint32> oids = {std::numeric_limits<quint32>::max()};
    for (const SchemaInfo &schema : introspector->schemas()) {
        for (const RelationInfo &relation : introspector->relations(schema.name))
            oids.append(relation.oid);
    }
    ASSERT_TRUE(oids.contains(gone) && oids.contains(oidOf(shop, "orders")));
    for (const quint32 oid : oids) {
        SCOPED_TRACE(oid);
        const auto expected = std::pair{introspector->columns(oid), introspector->keyConstraints(oid)};
        EXPECT_EQ(both(*introspector, oid), expected);
    }
    for (const quint32 oid : {oidOf(shop, "orders"), oidOf(shop, "order_lines"), oidOf(customersSchema, "Kunde Nr.1"),
                              gone}) {
        SCOPED_TRACE(oid);
        EXPECT_EQ(both(throughPooler, oid), both(*introspector, oid));
    }
    // Keeps the comparisons above from passing only because both sides came back empty.
    EXPECT_FALSE(both(*introspector, oidOf(shop, "orders")).second.isEmpty());
    session->execute("DROP SCHEMA key_probe CASCADE");

    // Inside the caller's transaction both read in it and leave it open.
    session->execute("BEGIN");
    EXPECT_EQ(both(*introspector, oidOf(shop, "orders")).first, introspector->columns(oidOf(shop, "orders")));
    // The combined read neither commits nor rolls back the caller's transaction.
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);

    // A failed transaction fails the first read: its error, nothing read, and
    // the session still usable once rolled back.
    EXPECT_THROW(session->execute("SELECT 1 / 0"), PGServerError);
    std::optional<QList<ColumnInfo>> columns;
    std::optional<QList<ConstraintInfo>> keys;
    const auto error = sessiontest::thrownBy<PGServerError>(
        [&] { introspector->columnsAndKeyConstraints(oidOf(shop, "orders"), columns, keys); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "25P02");
    // On failure both outputs stay unset; no partial result is handed back.
    EXPECT_FALSE(columns);
    EXPECT_FALSE(keys);
    // The rollback ends the failed transaction, and the same read then succeeds again.
    session->execute("ROLLBACK");
    EXPECT_EQ(both(*introspector, oidOf(shop, "orders")).first, introspector->columns(oidOf(shop, "orders")));
}

TEST_F(IntrospectorServer, SessionErrorsPassUnchanged)
{
    // With the session disconnected, the SessionError must reach the caller with its kind intact,
    // not be swallowed or turned into another error.
    session->disconnect();
    const auto error = sessiontest::thrownBy<SessionError>([&] { introspector->relations(shop); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SessionError::Kind::notConnected);
}

} // namespace
