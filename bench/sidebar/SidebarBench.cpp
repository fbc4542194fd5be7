// The workspace sidebar with 20,000 relations in one schema, offscreen: the
// time to show the list again after a catalog reload, and the time one
// filter keystroke takes, each until the visible rows are painted. Grouped
// (the big schema's group open) and flat.

#include "sidebar/SidebarView.h"

#include <benchmark/benchmark.h>


using namespace varn;

namespace {

constexpr int bigSchemaRelations = 20000;

RelationInfo relationNamed(const QString &schema, const QString &name, quint32 oid, RelationKind kind)
{
    RelationInfo relation;
    relation.oid = oid;
    relation.schema = schema;
    relation.name = name;
    relation.kind = kind;
    relation.owner = QStringLiteral("alice");
    relation.estimatedRowCount = oid * 7;
    relation.hasRowLevelSecurity = oid % 13 == 0;
    return relation;
}

// One schema with 20,000 relations of mixed kinds and names, and two small
// ones around it.
struct Catalog
{
    QList<SchemaInfo> schemas;
    QList<std::pair<QString, QList<RelationInfo>>> relations; // in loading order
};

const Catalog &catalog()
{
    static const Catalog made = [] {
        static const char *words[] = {"orders", "customer", "invoice", "line", "event", "audit", "stock", "price"};
        static const RelationKind kinds[] = {RelationKind::table, RelationKind::view, RelationKind::sequence,
                                             RelationKind::materializedView, RelationKind::partitionedTable};
        Catalog c;
        c.schemas = {SchemaInfo{QStringLiteral("accounting"), QStringLiteral("alice"), false},
                     SchemaInfo{QStringLiteral("bulk"), QStringLiteral("alice"), false},
                     SchemaInfo{QStringLiteral("public"), QStringLiteral("alice"), false}};
        quint32 oid = 16384;
        QList<RelationInfo> small;
        for (int i = 0; i < 40; ++i)
            small.append(relationNamed(QStringLiteral("accounting"), QStringLiteral("ledger_%1").arg(i), oid++,
                                       RelationKind::table));
        c.relations.append({QStringLiteral("accounting"), small});
        QList<RelationInfo> big;
        big.reserve(bigSchemaRelations);
        for (int i = 0; i < bigSchemaRelations; ++i) {
            const QString name = QStringLiteral("%1_%2_%3")
                                     .arg(QLatin1String(words[i % 8]), QLatin1String(words[(i / 8) % 8]))
                                     .arg(i, 5, 10, QLatin1Char('0'));
            big.append(relationNamed(QStringLiteral("bulk"), name, oid++, kinds[i % 5]));
        }
        c.relations.append({QStringLiteral("bulk"), big});
        c.relations.append({QStringLiteral("public"), {relationNamed(QStringLiteral("public"), QStringLiteral("settings"), oid++, RelationKind::table)}});
        return c;
    }();
    return made;
}

// A shown sidebar list holding the catalog, the groups open.
struct Sidebar
{
    explicit Sidebar(bool flatten)
    {
        tree.resize(260, 800);
        SidebarModel *model = tree.sidebarModel();
        model->setFlatten(flatten);
        model->setSchemas(catalog().schemas);
        reload();
        tree.setExpandedSchemas({QStringLiteral("accounting"), QStringLiteral("bulk"), QStringLiteral("public")});
        tree.show();
        settle();
    }

    // What a reload hands the list: the map emptied, then filled schema by
    // schema, each step a change of its own.
    void reload()
    {
        SidebarModel *model = tree.sidebarModel();
        RelationsBySchema relations;
        model->setRelationsBySchema(relations);
        for (const auto &[schema, list] : catalog().relations) {
            relations.insert(schema, list);
            model->setRelationsBySchema(relations);
        }
    }

    // Lays out and paints the visible rows now.
    void settle()
    {
        tree.viewport()->repaint();
        QCoreApplication::processEvents();
    }

    SidebarTree tree;
};

void BM_BuildAfterReload(benchmark::State &state)
{
    Sidebar sidebar(state.range(0) != 0);
    for (auto _ : state) {
        sidebar.reload();
        sidebar.settle();
    }
    state.SetLabel(state.range(0) ? "flat" : "grouped");
}

void BM_FilterKeystroke(benchmark::State &state)
{
    Sidebar sidebar(state.range(0) != 0);
    SidebarModel *model = sidebar.tree.sidebarModel();
    // Typing "orders_c" and taking the last letter back, over and over:
    // each step is one keystroke on a list of 20,000.
    const QStringList typed = {QStringLiteral("orders_"), QStringLiteral("orders_c")};
    int step = 0;
    for (auto _ : state) {
        model->setFilter(typed[step++ % 2]);
        sidebar.settle();
    }
    state.SetLabel(state.range(0) ? "flat" : "grouped");
}

void BM_FirstKeystroke(benchmark::State &state)
{
    // From the whole list to the first letter, the largest change.
    Sidebar sidebar(state.range(0) != 0);
    SidebarModel *model = sidebar.tree.sidebarModel();
    const QStringList typed = {QString(), QStringLiteral("o")};
    int step = 0;
    for (auto _ : state) {
        model->setFilter(typed[step++ % 2]);
        sidebar.settle();
    }
    state.SetLabel(state.range(0) ? "flat" : "grouped");
}

BENCHMARK(BM_BuildAfterReload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
