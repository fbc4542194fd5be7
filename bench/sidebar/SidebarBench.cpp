// The workspace sidebar with 20,000 relations in one schema, offscreen: the
// time to show the list again after a catalog reload, and the time one
// filter keystroke takes, each until the visible rows are painted. Grouped
// (the big schema's group open) and flat. The anchor is the plainest Qt
// list of the same rows: a QTreeView over a QSortFilterProxyModel over a
// QStandardItemModel, the same size, its groups open, filtering by name
// ignoring case. Each iteration is a round of both, who goes first
// alternating; the ratio lines are the grouped list's (the default).

#include "sidebar/SidebarView.h"

#include "GoogleBench.h"

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <benchmark/benchmark.h>

using namespace varn;
using namespace varn::bench;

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

// Lays out and paints the visible rows now.
void settle(QTreeView &tree)
{
    tree.viewport()->repaint();
    QCoreApplication::processEvents();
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
        settle(tree);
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

    void setFilter(const QString &filter) { tree.sidebarModel()->setFilter(filter); }

    SidebarTree tree;
};

// The anchor: the same rows in a plain item model behind a filter proxy.
struct PlainList
{
    explicit PlainList(bool flatten) : flat(flatten)
    {
        proxy.setSourceModel(&source);
        proxy.setRecursiveFilteringEnabled(true);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        tree.setModel(&proxy);
        tree.setHeaderHidden(true);
        tree.resize(260, 800);
        reload();
        tree.show();
        settle(tree);
    }

    // The rows made again, schema by schema, the groups opened.
    void reload()
    {
        source.removeRows(0, source.rowCount());
        for (const auto &[schema, list] : catalog().relations) {
            QList<QStandardItem *> items;
            items.reserve(list.size());
            for (const RelationInfo &relation : list)
                items.append(new QStandardItem(flat ? SidebarModel::flatName(relation) : relation.name));
            if (flat) {
                source.invisibleRootItem()->appendRows(items);
                continue;
            }
            auto *group = new QStandardItem(schema);
            group->appendRows(items);
            source.appendRow(group);
            tree.expand(proxy.mapFromSource(group->index()));
        }
    }

    void setFilter(const QString &filter) { proxy.setFilterFixedString(filter); }

    bool flat;
    QStandardItemModel source;
    QSortFilterProxyModel proxy;
    QTreeView tree;
};

// Both lists shown side by side.
struct Contenders
{
    explicit Contenders(bool flatten) : sidebar(flatten), plain(flatten) {}

    Sidebar sidebar;
    PlainList plain;
};

// One round per iteration of `step` on both lists, each until painted, who
// goes first alternating every two steps (so each order does both steps of
// a pair); the ratio is recorded for the grouped list.
template <typename Step>
void compare(benchmark::State &state, const char *workload, Step step)
{
    const bool flatten = state.range(0) != 0;
    Contenders contenders(flatten);
    const Rounds rounds = timeRounds(
        state, 2,
        [&](int iteration) {
            step(contenders.sidebar, iteration);
            settle(contenders.sidebar.tree);
        },
        [&](int iteration) {
            step(contenders.plain, iteration);
            settle(contenders.plain.tree);
        });
    state.counters["varn_ms"] = median(rounds.varn) * 1e3;
    state.counters["plain_ms"] = median(rounds.anchor) * 1e3;
    state.counters["ratio"] = rounds.ratio();
    state.SetLabel(flatten ? "flat" : "grouped");
    if (!flatten)
        recordRatio(workload, rounds);
}

void BM_BuildAfterReload(benchmark::State &state)
{
    compare(state, "sidebar_rebuild", [](auto &list, int) { list.reload(); });
}

void BM_FilterKeystroke(benchmark::State &state)
{
    // Typing "orders_c" and taking the last letter back, over and over:
    // each step is one keystroke on a list of 20,000.
    compare(state, "sidebar_keystroke", [](auto &list, int step) {
        list.setFilter(step % 2 ? QStringLiteral("orders_c") : QStringLiteral("orders_"));
    });
}

void BM_FirstKeystroke(benchmark::State &state)
{
    // From the whole list to the first letter, the largest change.
    compare(state, "sidebar_first_keystroke",
            [](auto &list, int step) { list.setFilter(step % 2 ? QStringLiteral("o") : QString()); });
}

BENCHMARK(BM_BuildAfterReload)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterKeystroke)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstKeystroke)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
