// The sidebar's rows: sections, schema groups, the flat list, the filter,
// system schemas, the row-level-security mark and the relation symbols.

#include "sidebar/SidebarModel.h"
#include "common/SymbolIcon.h"
#include "WorkspaceWindowSupport.h"

#include <QSignalSpy>

using namespace varn;
using namespace varn::uitest;

namespace {

// The rows as text: "# " before a section header, a schema group in
// brackets with its relations indented below it.
QStringList rowsOf(const SidebarModel &model)
{
    // Walks only the top-level rows and goes exactly one level down, into schema groups; in the
    // flat layout every relation is itself a top-level row and is printed by the relation case.
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const QString text = index.data().toString();
        // The switch has no default, so a row of any kind not listed here adds nothing to the
        // list.
        switch (model.kindOf(index)) {
        case SidebarModel::RowKind::sectionHeader:
            rows.append(QStringLiteral("# ") + text);
            break;
        case SidebarModel::RowKind::schema:
            rows.append(QLatin1Char('[') + text + QLatin1Char(']'));
            for (int child = 0; child < model.rowCount(index); ++child)
                rows.append(QStringLiteral("  ") + model.index(child, 0, index).data().toString());
            break;
        case SidebarModel::RowKind::relation:
        case SidebarModel::RowKind::extensions:
            rows.append(text);
            break;
        }
    }
    return rows;
}

class SidebarModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only accounts is built with the extra true argument, and the row-level-security test
        // below expects it alone to carry the mark; its comment feeds the "archive" filter case,
        // which must match nothing.
        RelationInfo accounts = relation(QStringLiteral("public"), QStringLiteral("accounts"), RelationKind::table, true);
        accounts.comment = QStringLiteral("archive of orders");
        // Mixed case ("Order_Items", "Public" beside "public") and a non-ASCII name ("Äpfel") are
        // here for the case-folding and flat-prefix cases; "empty_corner" has no entry at all.
        m_relations = {
            {QStringLiteral("public"), {accounts, relation(QStringLiteral("public"), QStringLiteral("Äpfel"))}},
            {QStringLiteral("shop"),
             {relation(QStringLiteral("shop"), QStringLiteral("orders")),
              relation(QStringLiteral("shop"), QStringLiteral("Order_Items"), RelationKind::partitionedTable),
              relation(QStringLiteral("shop"), QStringLiteral("order_sums"), RelationKind::view)}},
            {QStringLiteral("ord"), {relation(QStringLiteral("ord"), QStringLiteral("customers"))}},
            {QStringLiteral("Public"), {relation(QStringLiteral("Public"), QStringLiteral("things"))}},
            {QStringLiteral("pg_catalog"), {relation(QStringLiteral("pg_catalog"), QStringLiteral("pg_class"))}},
        };
        // The expected rows follow this stored order (public, shop, ord, Public, pg_catalog,
        // empty_corner), not a sorted one; the true marks pg_catalog as the one system schema.
        m_model.setSchemas({schema(QStringLiteral("public")), schema(QStringLiteral("shop")),
                            schema(QStringLiteral("ord")), schema(QStringLiteral("Public")),
                            schema(QStringLiteral("pg_catalog"), true), schema(QStringLiteral("empty_corner"))});
        m_model.setRelationsBySchema(m_relations);
    }

    RelationsBySchema m_relations;
    SidebarModel m_model;
};

// One table row: the layout, the system-schema switch and the filter to apply, and the exact rows
// rowsOf must then return.
struct RowsCase
{
    const char *name;
    bool flatten;
    bool showSystemSchemas;
    QString filter;
    QStringList rows;
};

TEST_F(SidebarModelTest, RowsByLayoutFilterAndSystemSchemas)
{
    // The Server section closes every expected list unchanged, whatever the layout or filter.
    const QStringList server = {QStringLiteral("# Server"), QStringLiteral("Extensions")};
    // The cases run in sequence on one model, so each sets all three settings itself. Example:
    // "ORD" matches orders, Order_Items and order_sums ignoring case, but not the schema name
    // "ord", so ord.customers and its group disappear. In the flat list "public" gets no prefix
    // while "Public.things" does, so that test is case-sensitive.
    const RowsCase cases[] = {
        {"grouped, no filter: every non-system schema, empty ones too", false, false, QString(),
         QStringList{"# Schemas", "[public]", "  accounts", "  Äpfel", "[shop]", "  orders", "  Order_Items",
                     "  order_sums", "[ord]", "  customers", "[Public]", "  things", "[empty_corner]"}
             + server},
        {"grouped, ORD: names only, ignoring case; groups without a match hide", false, false, "ORD",
         QStringList{"# Schemas", "[shop]", "  orders", "  Order_Items", "  order_sums"} + server},
        {"grouped, a filter matching nothing leaves no group", false, false, "zzz",
         QStringList{"# Schemas"} + server},
        {"grouped, a comment's text is not matched", false, false, "archive", QStringList{"# Schemas"} + server},
        {"grouped, case folding beyond ASCII", false, false, "äPF",
         QStringList{"# Schemas", "[public]", "  Äpfel"} + server},
        {"grouped with system schemas, in stored order", false, true, QString(),
         QStringList{"# Schemas", "[public]", "  accounts", "  Äpfel", "[shop]", "  orders", "  Order_Items",
                     "  order_sums", "[ord]", "  customers", "[Public]", "  things", "[pg_catalog]", "  pg_class",
                     "[empty_corner]"}
             + server},
        {"flat, no filter: schema by schema, only exactly public without prefix", true, false, QString(),
         QStringList{"# Schemas", "accounts", "Äpfel", "shop.orders", "shop.Order_Items", "shop.order_sums",
                     "ord.customers", "Public.things"}
             + server},
        {"flat, ORD", true, false, "ORD",
         QStringList{"# Schemas", "shop.orders", "shop.Order_Items", "shop.order_sums"} + server},
        {"flat, matching nothing: an empty section", true, false, "zzz", QStringList{"# Schemas"} + server},
        {"flat with system schemas", true, true, "CLASS", QStringList{"# Schemas", "pg_catalog.pg_class"} + server},
    };
    for (const RowsCase &c : cases) {
        SCOPED_TRACE(c.name);
        m_model.setFlatten(c.flatten);
        m_model.setShowSystemSchemas(c.showSystemSchemas);
        m_model.setFilter(c.filter);
        EXPECT_EQ(rowsOf(m_model), c.rows);
    }
}

TEST_F(SidebarModelTest, RowLevelSecurityMarkOnlyOnGroupedRows)
{
    const QModelIndex publicGroup = m_model.indexOfSchema(QStringLiteral("public"));
    // Index 0 under the public group is accounts, since relations keep their stored order.
    EXPECT_TRUE(m_model.index(0, 0, publicGroup).data(SidebarModel::RowLevelSecurityRole).toBool()); // accounts
    EXPECT_FALSE(m_model.index(1, 0, publicGroup).data(SidebarModel::RowLevelSecurityRole).toBool()); // Äpfel

    m_model.setFlatten(true);
    // Row 0 in the flat layout is the "Schemas" header, so accounts sits at row 1; the ASSERT
    // guards that assumption before the mark is checked.
    const QModelIndex flatAccounts = m_model.index(1, 0);
    ASSERT_EQ(flatAccounts.data().toString(), QStringLiteral("accounts"));
    EXPECT_FALSE(flatAccounts.data(SidebarModel::RowLevelSecurityRole).toBool());
}

TEST_F(SidebarModelTest, SymbolsOfRowsAndRelationKinds)
{
    // For each relation kind, the symbol name it maps to; the icon of every name must also render
    // as a non-null 16×16 pixmap.
    const struct
    {
        RelationKind kind;
        const char *symbol;
    } kinds[] = {
        {RelationKind::table, "tablecells"},
        {RelationKind::partitionedTable, "tablecells.badge.ellipsis"},
        {RelationKind::view, "eye"},
        {RelationKind::materializedView, "eye.fill"},
        {RelationKind::foreignTable, "network"},
        {RelationKind::sequence, "number.circle"},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.symbol);
        EXPECT_EQ(SidebarModel::symbolFor(k.kind), QLatin1String(k.symbol));
        EXPECT_FALSE(symbolIcon(QLatin1String(k.symbol)).pixmap(16, 16).isNull());
    }

    // The same symbol in grouped and flat rows.
    const QModelIndex shop = m_model.indexOfSchema(QStringLiteral("shop"));
    // A schema group row has the "folder" symbol; row 1 under shop is Order_Items, the partitioned
    // table.
    EXPECT_EQ(shop.data(SidebarModel::SymbolRole).toString(), QStringLiteral("folder"));
    EXPECT_EQ(m_model.index(1, 0, shop).data(SidebarModel::SymbolRole).toString(),
              QStringLiteral("tablecells.badge.ellipsis"));
    m_model.setFlatten(true);
    // The item is built from the same RelationInfo that was stored, since items compare in every
    // field.
    const QModelIndex flatItems = m_model.indexOf(SidebarItem::relation(m_relations[QStringLiteral("shop")][1]));
    EXPECT_EQ(flatItems.data().toString(), QStringLiteral("shop.Order_Items"));
    EXPECT_EQ(flatItems.data(SidebarModel::SymbolRole).toString(), QStringLiteral("tablecells.badge.ellipsis"));

    const QModelIndex extensions = m_model.indexOf(SidebarItem::extensions());
    EXPECT_EQ(extensions.data().toString(), QStringLiteral("Extensions"));
    EXPECT_EQ(extensions.data(SidebarModel::SymbolRole).toString(), QStringLiteral("puzzlepiece.extension"));
    EXPECT_FALSE(extensions.data(Qt::DecorationRole).value<QIcon>().isNull());
}

TEST_F(SidebarModelTest, OnlyRelationsAndExtensionsAreSelectableAndMapBackToTheirItems)
{
    // Both layouts must hold the same rules: each row's parent round-trips, a row is selectable
    // exactly when itemAt returns an item, and indexOf of that item gives the row back.
    for (bool flatten : {false, true}) {
        SCOPED_TRACE(flatten ? "flat" : "grouped");
        m_model.setFlatten(flatten);
        int selectable = 0;
        // A std::function lets the lambda call itself to walk the whole tree.
        const std::function<void(const QModelIndex &)> visit = [&](const QModelIndex &parent) {
            for (int row = 0; row < m_model.rowCount(parent); ++row) {
                const QModelIndex index = m_model.index(row, 0, parent);
                EXPECT_EQ(m_model.parent(index), parent);
                const std::optional<SidebarItem> item = m_model.itemAt(index);
                const bool isSelectable = m_model.flags(index).testFlag(Qt::ItemIsSelectable);
                EXPECT_EQ(isSelectable, item.has_value()) << index.data().toString().toStdString();
                if (item) {
                    ++selectable;
                    EXPECT_EQ(m_model.indexOf(*item), index);
                }
                visit(index);
            }
        };
        visit(QModelIndex());
        // With system schemas hidden: accounts, Äpfel, orders, Order_Items, order_sums, customers
        // and things, plus Extensions; pg_class is not shown.
        EXPECT_EQ(selectable, 8); // seven relations and Extensions
    }

    // A relation that differs in any field is not the listed one.
    RelationInfo changed = m_relations[QStringLiteral("shop")][0];
    // Only the row estimate differs, yet indexOf finds no row.
    changed.estimatedRowCount = 99;
    EXPECT_FALSE(m_model.indexOf(SidebarItem::relation(changed)).isValid());
}

TEST_F(SidebarModelTest, OnlyRealChangesRebuildTheRows)
{
    // Counts modelReset emissions while settings are set.
    QSignalSpy resets(&m_model, &QAbstractItemModel::modelReset);
    m_model.setFilter(QString());
    m_model.setFlatten(false);
    m_model.setShowSystemSchemas(false);
    m_model.setRelationsBySchema(m_relations);
    // Each setter gets the value already in place (empty filter, grouped, system schemas hidden,
    // the same map), so none rebuilds.
    EXPECT_EQ(resets.count(), 0);

    m_model.setFilter(QStringLiteral("o"));
    m_model.setFlatten(true);
    m_model.setShowSystemSchemas(true);
    RelationsBySchema more = m_relations;
    more[QStringLiteral("ord")].append(relation(QStringLiteral("ord"), QStringLiteral("more")));
    m_model.setRelationsBySchema(more);
    // Four setters with new values give one reset each.
    EXPECT_EQ(resets.count(), 4);
}

} // namespace
