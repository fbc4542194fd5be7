// The Relations, Info and Extensions screens: foreign keys or their
// placeholder, the Info form's lines, and the pgvector badge.

#include "structure/ExtensionsView.h"
#include "structure/RelationsView.h"
#include "structure/TableInfoView.h"

#include "common/ContentUnavailableView.h"
#include "model/StructureModel.h"
#include "QtPrinters.h"
#include "ConnectedShopFixture.h"

#include <QLabel>
#include <QTableView>

using namespace varn;
using namespace varn::testing;

namespace {

// The definition text is built from the columns joined with ", " and the referenced name, so
// columns {order_id, shop_id} and shop.orders give "FOREIGN KEY (order_id, shop_id) REFERENCES
// shop.orders", the exact text the Definition column is expected to show.
ConstraintInfo foreignKey(const QString &name, const QStringList &columns, const QString &references)
{
    ConstraintInfo constraint;
    constraint.name = name;
    constraint.kind = ConstraintKind::foreignKey;
    constraint.columns = columns;
    constraint.definition = QStringLiteral("FOREIGN KEY (%1) REFERENCES %2").arg(columns.join(", "), references);
    constraint.referencedTable = references;
    return constraint;
}

using InfoViewsTest = ConnectedShopFixture;

TEST_F(InfoViewsTest, RelationsListsTheForeignKeysOrAPlaceholder)
{
    // Relation 7 mixes a primary key with two foreign keys so the view's filtering can be seen.
    session->catalog.columns[7] = {sampleColumn(1, "id", 23, "integer", false)};
    session->catalog.constraints[7] = {
        primaryKey("lines_pkey", {"id"}),
        foreignKey("lines_customer_fk", {"customer_id"}, "crm.customers"),
        foreignKey("lines_order_fk", {"order_id", "shop_id"}, "shop.orders"),
    };
    RelationsView view(loadedModel(sampleRelation(7, "shop", "lines")));
    EXPECT_FALSE(view.showsPlaceholder());
    const QAbstractItemModel *rows = view.table()->model();
    // Two rows: the primary key is left out, and the foreign keys keep their catalog order.
    ASSERT_EQ(rows->rowCount(), 2);
    const auto at = [&](int row, int column) { return rows->index(row, column).data().toString(); };
    QStringList titles;
    for (int c = 0; c < rows->columnCount(); ++c)
        titles.append(rows->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(titles, (QStringList{"Constraint", "Columns", "References", "Definition"}));
    EXPECT_EQ(at(0, 0), QStringLiteral("lines_customer_fk"));
    EXPECT_EQ(at(0, 2), QStringLiteral("crm.customers"));
    EXPECT_EQ(at(1, 0), QStringLiteral("lines_order_fk"));
    // Multi-column keys show their columns joined with ", ".
    EXPECT_EQ(at(1, 1), QStringLiteral("order_id, shop_id"));
    EXPECT_EQ(at(1, 2), QStringLiteral("shop.orders"));
    EXPECT_EQ(at(1, 3), QStringLiteral("FOREIGN KEY (order_id, shop_id) REFERENCES shop.orders"));

    // Before the constraints arrive, and for a relation without foreign keys.
    auto empty = model(sampleRelation(8, "shop", "plain"));
    RelationsView placeholder(empty);
    EXPECT_TRUE(placeholder.showsPlaceholder());
    EXPECT_EQ(placeholder.placeholder()->title(), QStringLiteral("No foreign keys"));
    EXPECT_EQ(placeholder.placeholder()->symbol(), QStringLiteral("arrow.triangle.branch"));
    // The placeholder has a title and a symbol but an empty description.
    EXPECT_EQ(placeholder.placeholder()->description(), QString());
    session->catalog.constraints[8] = {primaryKey("plain_pkey", {"id"})};
    QCoro::waitFor(empty->load());
    // A load with only a primary key still leaves the placeholder.
    EXPECT_TRUE(placeholder.showsPlaceholder());
    session->catalog.constraints[8].append(foreignKey("plain_fk", {"id"}, "shop.other"));
    QCoro::waitFor(empty->load());
    // Reloading the same model after a foreign key is added switches the same view to the table,
    // so the view follows later loads rather than reading the model once.
    EXPECT_FALSE(placeholder.showsPlaceholder()) << "follows the model";
}

TEST(TableInfo, LinesOfTheSummary)
{
    // With the last argument -1 the Estimated Rows line reads "never analyzed", while 0 below
    // reads "0".
    RelationInfo relation = sampleRelation(7, "shop", "orders", RelationKind::table, -1);
    relation.totalSizeBytes = 1234567;
    const auto summary = [&](qsizetype policies = 0) {
        // Only the first section's rows are compared. The policy count comes separately from the
        // relation, and no sequence detail is passed.
        return tableInfoSections(relation, policies, std::nullopt, RowIdentity::none()).first().rows;
    };
    // 1234567 bytes show with one decimal as "1.2 MB".
    EXPECT_EQ(summary(), (QList<InfoRow>{{"Schema", "shop"},
                                         {"Name", "orders"},
                                         {"Kind", "Table"},
                                         {"Owner", "alice"},
                                         {"Estimated Rows", "never analyzed"},
                                         {"Total Size", "1.2 MB"}}));
    relation.estimatedRowCount = 0;
    EXPECT_EQ(summary()[4].value, QStringLiteral("0"));
    relation.estimatedRowCount = 12345678;
    EXPECT_EQ(summary()[4].value, QStringLiteral("12345678")) << "no grouping";

    relation.hasRowLevelSecurity = true;
    // The line appears as the seventh (index 6) only when row-level security is enabled, with the
    // passed count; a count of 1 still reads "policies".
    EXPECT_EQ(summary(1).value(6), (InfoRow{"Row-Level Security", "enabled — 1 policies"}));
    EXPECT_EQ(summary(2).value(6), (InfoRow{"Row-Level Security", "enabled — 2 policies"}));
    relation.hasRowLevelSecurity = false;
    EXPECT_EQ(summary(2).size(), 6) << "no line without row-level security, whatever the policies";

    relation.isPartition = true;
    relation.comment = QString();
    // A present but empty comment still gets a line; only the reset comment below drops it.
    EXPECT_EQ(summary().mid(6), (QList<InfoRow>{{"Partition", "yes"}, {"Comment", ""}}))
        << "an empty comment is a comment";
    relation.isPartition = false;
    relation.comment = QStringLiteral("Bestellungen");
    EXPECT_EQ(summary().mid(6), (QList<InfoRow>{{"Comment", "Bestellungen"}}));
    relation.comment.reset();
    EXPECT_EQ(summary().size(), 6);
}

TEST(TableInfo, SequenceSectionAndEditingKey)
{
    const RelationInfo sequence = sampleRelation(9, "shop", "ticket_numbers", RelationKind::sequence);
    // Positional fields as the output shows them: last value (absent, so "not used yet"), start,
    // increment, minimum, maximum, one more, and cycling.
    const SequenceDetail unused{std::nullopt, 1, 1, 1, std::numeric_limits<qint64>::max(), 1, false};
    QList<InfoSection> sections = tableInfoSections(sequence, 0, unused, RowIdentity::none());
    // A sequence gives three sections: the untitled summary, Sequence, and Row Identity.
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].title, QString());
    EXPECT_EQ(sections[0].rows[2].value, QStringLiteral("Sequence"));
    EXPECT_EQ(sections[1], (InfoSection{"Sequence",
                                        {{"Last Value", "not used yet"},
                                         {"Start", "1"},
                                         {"Increment", "1"},
                                         {"Range", "1 … 9223372036854775807"},
                                         {"Cycles", "no"}}}));
    EXPECT_EQ(sections[2], (InfoSection{"Row Identity", {{"Editing Key", "none — data is read-only"}}}));

    const SequenceDetail cycling{-3, 0, -2, -5, 5, 1, true};
    sections = tableInfoSections(sequence, 0, cycling, RowIdentity::none());
    // Negative last value and increment print with their sign.
    EXPECT_EQ(sections[1].rows, (QList<InfoRow>{{"Last Value", "-3"},
                                                {"Start", "0"},
                                                {"Increment", "-2"},
                                                {"Range", "-5 … 5"},
                                                {"Cycles", "yes"}}));

    const RelationInfo view = sampleRelation(10, "shop", "open_orders", RelationKind::view);
    sections = tableInfoSections(view, 0, std::nullopt, RowIdentity::none());
    // Without sequence detail there are only the summary and Row Identity sections.
    EXPECT_EQ(sections.size(), 2) << "no Sequence section";
    EXPECT_EQ(sections[0].rows[2].value, QStringLiteral("View"));

    EXPECT_EQ(editingKeyText(RowIdentity::primaryKey({"order_id", "line_no"})),
              QStringLiteral("PRIMARY KEY (order_id, line_no)"));
    EXPECT_EQ(editingKeyText(RowIdentity::uniqueColumns({"code"})), QStringLiteral("UNIQUE NOT NULL (code)"));
    EXPECT_EQ(editingKeyText(RowIdentity::none()), QStringLiteral("none — data is read-only"));
}

TEST_F(InfoViewsTest, InfoFormFollowsTheLoad)
{
    RelationInfo relation = sampleRelation(7, "shop", "orders");
    relation.hasRowLevelSecurity = true;
    session->catalog.columns[7] = {sampleColumn(1, "id", 23, "integer", false)};
    session->catalog.constraints[7] = {primaryKey("orders_pkey", {"id"})};
    session->catalog.policies[7] = {PolicyInfo{"p1", "ALL", {"public"}, std::nullopt, std::nullopt, true},
                                    PolicyInfo{"p2", "SELECT", {"public"}, std::nullopt, std::nullopt, true}};
    auto structure = model(relation);
    TableInfoView view(structure);
    // Before the load the form counts 0 policies, though the relation has row-level security and
    // the catalog holds two, and shows no editing key.
    EXPECT_EQ(view.sections().first().rows.value(6).value, QStringLiteral("enabled — 0 policies"));
    EXPECT_EQ(view.sections().last().rows.first().value, QStringLiteral("none — data is read-only"));

    QCoro::waitFor(structure->load());
    EXPECT_EQ(view.sections().first().rows.value(6).value, QStringLiteral("enabled — 2 policies"));
    EXPECT_EQ(view.sections().last().rows.first().value, QStringLiteral("PRIMARY KEY (id)"));
    QStringList shown;
    // Checks the shown labels as well as sections(), so the form's widgets are rebuilt after the
    // load and not merely its data.
    for (const QLabel *label : view.findChildren<QLabel *>(QStringLiteral("info-value")))
        shown.append(label->text());
    EXPECT_TRUE(shown.contains(QStringLiteral("PRIMARY KEY (id)")));
    EXPECT_FALSE(shown.contains(QStringLiteral("none — data is read-only"))) << "the old form is gone";
}

TEST_F(InfoViewsTest, ExtensionsBadgeOnlyForVector)
{
    // Made before any capabilities exist; it must still pick up the extensions that arrive later.
    ExtensionsView before(workspace.get());
    EXPECT_EQ(before.table()->objectName(), QStringLiteral("extensions-table"));

    auto other = makeWorkspace();
    ExtensionsView none(other.get());
    // A workspace with no capabilities gives an empty table.
    EXPECT_EQ(none.table()->model()->rowCount(), 0) << "no capabilities: an empty table";

    ServerCapabilities capabilities;
    // Only the exact lowercase name "vector" earns the badge; "vectors" and "Vector" show that the
    // match is neither a prefix nor case-insensitive.
    capabilities.extensions = {ExtensionInfo{"plpgsql", "1.0", "pg_catalog", QStringLiteral("PL/pgSQL")},
                               ExtensionInfo{"vector", "0.7.4", "public", std::nullopt},
                               ExtensionInfo{"vectors", "0.2", "public", QStringLiteral("look-alike")},
                               ExtensionInfo{"Vector", "1.0", "public", std::nullopt}};
    session->setCapabilities(capabilities);
    QCoro::waitFor(workspace->connectAndLoad());
    const QAbstractItemModel *rows = before.table()->model();
    ASSERT_EQ(rows->rowCount(), 4) << "follows the workspace";
    QStringList badges;
    for (int row = 0; row < rows->rowCount(); ++row)
        badges.append(rows->index(row, 0).data(ExtensionsView::badgeRole).toString());
    EXPECT_EQ(badges, (QStringList{"", "pgvector — first-class support", "", ""}));
    EXPECT_EQ(rows->index(1, 1).data().toString(), QStringLiteral("0.7.4"));
    EXPECT_EQ(rows->index(0, 2).data().toString(), QStringLiteral("pg_catalog"));
    EXPECT_EQ(rows->index(0, 3).data().toString(), QStringLiteral("PL/pgSQL"));
    // An extension without a description shows an empty cell.
    EXPECT_EQ(rows->index(1, 3).data().toString(), QString());
}

} // namespace
