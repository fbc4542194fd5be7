// The structure screens on the catalog fixture of the PostgreSQL test
// server: each kind of relation, selected in a real workspace, shows its
// columns, detail tabs, foreign keys and Info form with the fixture's names.

#include "CatalogFixture.h"
#include "TestServerConfig.h"
#include "model/AppModel.h"
#include "structure/ExtensionsView.h"
#include "structure/RelationsView.h"
#include "model/StructureModel.h"
#include "structure/StructureView.h"
#include "structure/TableInfoView.h"
#include "workspace/WorkspaceView.h"
#include "QtPrinters.h"

#include <QCoroTask>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace varn;

namespace {

// Collects one column's values for the given role, in row order.
QStringList column(const QTableView *table, int column, int role = Qt::DisplayRole)
{
    QStringList texts;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        texts.append(table->model()->index(row, column).data(role).toString());
    return texts;
}

// The text of one cell, found by the first column's text.
QString cellOf(const QTableView *table, const QString &name, int column)
{
    // The parameter named column hides the free function, hence the :: qualifier. A missing row
    // returns a marker text so the failing comparison names the row instead of reading row -1.
    const int row = int(::column(table, 0).indexOf(name));
    return row < 0 ? QStringLiteral("<no row %1>").arg(name) : table->model()->index(row, column).data().toString();
}

QStringList tabLabels(const QTabWidget *tabs)
{
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels.append(tabs->tabText(i));
    return labels;
}

QString infoValue(const TableInfoView *view, const QString &label)
{
    for (const InfoSection &section : view->sections()) {
        for (const InfoRow &row : section.rows) {
            if (row.label == label)
                return row.value;
        }
    }
    // A missing label returns a marker text naming it, so the failing comparison shows which line
    // was absent.
    return QStringLiteral("<no line %1>").arg(label);
}

class StructureScreensServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The fixture is loaded once for the suite, and only when a test server is configured; its
        // failure text is kept for each test.
        if (testenv::has("VARN_TEST_PG_PORT"))
            s_fixtureFailure = testenv::loadCatalogFixture();
    }

    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        // Each test checks the stored failure so every test reports the fixture problem, not just
        // the first one.
        ASSERT_EQ(s_fixtureFailure, "");
        ASSERT_TRUE(m_dir.isValid());
        // A fresh temporary directory and a store prefix ending in a new UUID keep tests from
        // sharing saved state.
        m_app = std::make_unique<AppModel>(m_dir.path(),
                                           KeychainStore(QStringLiteral("com.varn.tests.structure.")
                                                         + QUuid::createUuid().toString(QUuid::WithoutBraces)));
        ConnectionConfig config = testenv::testServerConfig();
        config.name = QStringLiteral("Catalog fixture");
        config.sslMode = SSLMode::disable;
        m_workspace = std::make_shared<WorkspaceModel>(config, testenv::get("VARN_TEST_PG_PASSWORD"), m_app.get());
        QCoro::waitFor(m_workspace->connectAndLoad());
        // Any connection or load error stops the test before a window is built on a broken
        // workspace.
        ASSERT_EQ(m_workspace->lastError(), std::nullopt);
        m_window = std::make_unique<WorkspaceView>(m_workspace);
        m_window->resize(1100, 700);
        m_window->show();
    }

    void TearDown() override
    {
        // The window goes before the workspace disconnects.
        m_window.reset();
        if (m_workspace)
            QCoro::waitFor(m_workspace->disconnect());
    }

    // Selects the relation of the sidebar and waits for its structure.
    bool select(const QString &schema, const QString &name)
    {
        // Looks the name up within the schema's relations as the sidebar lists them; a relation
        // not listed gives false.
        for (const RelationInfo &relation : m_workspace->relationsBySchema().value(schema)) {
            if (relation.name == name) {
                QCoro::waitFor(m_workspace->select(relation));
                // Waits up to 10 seconds for the structure load to finish, and counts a load that
                // ended in an error as failure.
                return QTest::qWaitFor([&] { return !m_workspace->structure()->isLoading(); }, 10000)
                       && !m_workspace->structure()->error();
            }
        }
        return false;
    }

    template <typename View>
    View *show(WorkspaceTab tab)
    {
        m_workspace->setSelectedTab(tab);
        // Null when the widget shown for the tab is not the expected type, which callers check
        // with ASSERT_NE.
        return qobject_cast<View *>(m_window->detailWidget());
    }

    inline static std::string s_fixtureFailure;
    QTemporaryDir m_dir;
    std::unique_ptr<AppModel> m_app;
    std::shared_ptr<WorkspaceModel> m_workspace;
    std::unique_ptr<WorkspaceView> m_window;
};

TEST_F(StructureScreensServerTest, TableShowsItsColumnsListsForeignKeysAndSummary)
{
    ASSERT_TRUE(select("shop", "orders"));
    auto *structure = show<StructureView>(WorkspaceTab::structure);
    ASSERT_NE(structure, nullptr);
    const QTableView *columns = structure->columnsTable();
    // Column 1 holds the names; one name mixes a space, a comma, quotes and a backslash and must
    // appear verbatim.
    EXPECT_EQ(column(columns, 1), (QStringList{"id", "customer_id", "placed at", "status", "net", "gross",
                                               "Straße, \"Nr.\" \\ 1", "delivery"}));
    QStringList keyed;
    // Only primary-key columns carry a decoration, so only id is collected.
    for (int row = 0; row < columns->model()->rowCount(); ++row) {
        if (columns->model()->index(row, 1).data(Qt::DecorationRole).isValid())
            keyed.append(columns->model()->index(row, 1).data().toString());
    }
    EXPECT_EQ(keyed, QStringList{"id"});
    // Rows are found by the position number in column 0; column 4 shows identity, default and
    // generated text, column 5 the comment, and column 2 the full type.
    EXPECT_EQ(cellOf(columns, "1", 4), QStringLiteral("GENERATED ALWAYS AS IDENTITY"));
    EXPECT_EQ(cellOf(columns, "3", 4), QStringLiteral("now()"));
    EXPECT_EQ(cellOf(columns, "6", 4), QStringLiteral("GENERATED (stored)"));
    EXPECT_EQ(cellOf(columns, "5", 5), QStringLiteral("Amount before tax"));
    EXPECT_EQ(cellOf(columns, "4", 2), QStringLiteral("character varying(20)"));

    const QStringList tabs = tabLabels(structure->detailTabs());
    // A table has four detail tabs; tab labels carry their counts.
    ASSERT_EQ(tabs.size(), 4) << "no Definition tab for a table";
    EXPECT_EQ(tabs[2], QStringLiteral("Triggers (3)"));
    EXPECT_EQ(tabs[3], QStringLiteral("Policies (3)"));
    // The referenced table's quoted name is shown as the server returns it.
    EXPECT_EQ(cellOf(structure->constraintList(), "orders_customer_fk", 3),
              QStringLiteral("Kunden \"Süd\", v.2.Kunde Nr.1"));
    EXPECT_EQ(cellOf(structure->constraintList(), "orders_no_double_delivery", 1), QStringLiteral("EXCLUDE"));
    EXPECT_EQ(cellOf(structure->indexList(), "orders_pkey", 2), QStringLiteral("yes"));
    EXPECT_EQ(cellOf(structure->indexList(), "orders_open_idx", 1), QStringLiteral("btree"));
    EXPECT_EQ(cellOf(structure->indexList(), "orders_open_idx", 2), QString());
    // Index sizes are shown in kilobytes; only the suffix is checked, because the exact size
    // varies.
    EXPECT_TRUE(cellOf(structure->indexList(), "orders_pkey", 3).endsWith(QStringLiteral(" KB")));
    EXPECT_EQ(cellOf(structure->triggerList(), "orders_audit", 1), QStringLiteral("disabled"));
    EXPECT_EQ(cellOf(structure->triggerList(), "orders_touch", 1), QStringLiteral("yes"));
    EXPECT_EQ(cellOf(structure->policyList(), "orders_visible", 1), QStringLiteral("SELECT"));
    EXPECT_EQ(cellOf(structure->policyList(), "orders_visible", 2), QStringLiteral("public"));
    EXPECT_EQ(cellOf(structure->policyList(), "orders_visible", 4), QString());
    EXPECT_EQ(cellOf(structure->policyList(), "orders_small_only", 4), QStringLiteral("(net < (1000)::numeric)"));

    auto *relations = show<RelationsView>(WorkspaceTab::relations);
    ASSERT_NE(relations, nullptr);
    EXPECT_FALSE(relations->showsPlaceholder());
    // Only keys defined on this table are listed; the order_lines key that points here is not.
    EXPECT_EQ(column(relations->table(), 0), QStringList{"orders_customer_fk"})
        << "order_lines' key pointing here is not listed";
    EXPECT_EQ(cellOf(relations->table(), "orders_customer_fk", 1), QStringLiteral("customer_id"));

    auto *info = show<TableInfoView>(WorkspaceTab::info);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(infoValue(info, "Kind"), QStringLiteral("Table"));
    EXPECT_EQ(infoValue(info, "Schema"), QStringLiteral("shop"));
    EXPECT_EQ(infoValue(info, "Estimated Rows"), QStringLiteral("3"));
    EXPECT_EQ(infoValue(info, "Row-Level Security"), QStringLiteral("enabled — 3 policies"));
    EXPECT_EQ(infoValue(info, "Comment"), QStringLiteral("Bestellungen, eine Zeile je Auftrag"));
    EXPECT_EQ(infoValue(info, "Editing Key"), QStringLiteral("PRIMARY KEY (id)"));

    ASSERT_TRUE(select("shop", "order_lines"));
    // After a new selection the views are fetched again rather than reusing the earlier pointers.
    relations = show<RelationsView>(WorkspaceTab::relations);
    ASSERT_NE(relations, nullptr);
    EXPECT_EQ(cellOf(relations->table(), "order_lines_order_fk", 2), QStringLiteral("shop.orders"));
    info = show<TableInfoView>(WorkspaceTab::info);
    // A composite key lists its columns in key order.
    EXPECT_EQ(infoValue(info, "Editing Key"), QStringLiteral("PRIMARY KEY (order_id, line_no)"));
}

TEST_F(StructureScreensServerTest, ViewsSequencesPartitionsAndForeignTables)
{
    const struct
    {
        const char *name;
        const char *kind;
        bool definition;
    } viewCases[] = {{"open_orders", "View", true}, {"daily_totals", "Materialized View", true}};
    for (const auto &c : viewCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(select("shop", c.name));
        auto *structure = show<StructureView>(WorkspaceTab::structure);
        ASSERT_NE(structure, nullptr);
        // Views and materialized views get a fifth tab, Definition, whose text must mention the
        // source table.
        EXPECT_EQ(tabLabels(structure->detailTabs()).value(4), QStringLiteral("Definition"));
        ASSERT_NE(structure->definitionText(), nullptr);
        EXPECT_TRUE(structure->definitionText()->toPlainText().contains(QStringLiteral("FROM shop.orders")))
            << structure->definitionText()->toPlainText().toStdString();
        auto *relations = show<RelationsView>(WorkspaceTab::relations);
        EXPECT_TRUE(relations->showsPlaceholder());
        auto *info = show<TableInfoView>(WorkspaceTab::info);
        EXPECT_EQ(infoValue(info, "Kind"), QString::fromUtf8(c.kind));
        EXPECT_EQ(infoValue(info, "Editing Key"), QStringLiteral("none — data is read-only"));
        // Neither view kind has an editing key or a Sequence section.
        EXPECT_EQ(info->sections().size(), 2) << "no Sequence section";
    }

    ASSERT_TRUE(select("shop", "ticket_numbers"));
    auto *info = show<TableInfoView>(WorkspaceTab::info);
    EXPECT_EQ(infoValue(info, "Kind"), QStringLiteral("Sequence"));
    // These values come from the fixture's sequences, including a cycling one with a negative
    // minimum.
    EXPECT_EQ(infoValue(info, "Last Value"), QStringLiteral("1"));
    EXPECT_EQ(infoValue(info, "Start"), QStringLiteral("0"));
    EXPECT_EQ(infoValue(info, "Range"), QStringLiteral("-5 … 5"));
    EXPECT_EQ(infoValue(info, "Cycles"), QStringLiteral("yes"));
    ASSERT_TRUE(select("shop", "invoice_numbers"));
    info = show<TableInfoView>(WorkspaceTab::info);
    EXPECT_EQ(infoValue(info, "Last Value"), QStringLiteral("not used yet"));
    EXPECT_EQ(infoValue(info, "Increment"), QStringLiteral("10"));
    EXPECT_EQ(infoValue(info, "Range"), QStringLiteral("1 … 9223372036854775807"));
    auto *structure = show<StructureView>(WorkspaceTab::structure);
    // A sequence's structure screen has no Definition tab.
    EXPECT_EQ(structure->detailTabs()->count(), 4);

    ASSERT_TRUE(select("shop", "events"));
    info = show<TableInfoView>(WorkspaceTab::info);
    EXPECT_EQ(infoValue(info, "Kind"), QStringLiteral("Partitioned Table"));
    // The fixture's partitioned table shows no editing key.
    EXPECT_EQ(infoValue(info, "Editing Key"), QStringLiteral("none — data is read-only"));
    structure = show<StructureView>(WorkspaceTab::structure);
    EXPECT_EQ(column(structure->columnsTable(), 1), (QStringList{"id", "happened_on", "note"}));
    // The partition and the foreign table are checked only when the sidebar lists them.
    const bool partitionListed = select("shop", "events_2024");
    if (partitionListed) {
        info = show<TableInfoView>(WorkspaceTab::info);
        EXPECT_EQ(infoValue(info, "Partition"), QStringLiteral("yes"));
    }

    if (select("shop", "supplier_feed")) {
        info = show<TableInfoView>(WorkspaceTab::info);
        EXPECT_EQ(infoValue(info, "Kind"), QStringLiteral("Foreign Table"));
        structure = show<StructureView>(WorkspaceTab::structure);
        EXPECT_EQ(column(structure->columnsTable(), 1), (QStringList{"sku", "price"}));
    } else {
        // A missing foreign table is accepted only when no admin user is configured.
        EXPECT_FALSE(testenv::has("VARN_TEST_PG_ADMIN_USER")) << "the admin part makes the foreign table";
    }

    // The extensions of the test database, on the Structure tab.
    m_workspace->setSelectedSidebarItem(SidebarItem::extensions());
    auto *extensions = show<ExtensionsView>(WorkspaceTab::structure);
    ASSERT_NE(extensions, nullptr);
    EXPECT_TRUE(column(extensions->table(), 0).contains(QStringLiteral("plpgsql")));
}

} // namespace
