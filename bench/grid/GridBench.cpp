// The result grid against the fetch it shows, on the test server
// (scripts/test-servers.sh start DIR, then source DIR/env.sh), offscreen:
// 10,000 rows x 20 mixed columns, the query tab's row limit, over one
// connection made before any timing on either side.
//   (a) a bare libpq loop fetching the rows in binary single-row mode,
//       touching every cell and keeping nothing;
//   (b) what the user waits for when a query tab runs the statement: the
//       tab's model runs it on the session's worker, which fetches and
//       decodes the rows; the result comes back to the main thread, the
//       tab's view hands it to its grid and the first screen is painted;
//   (c) then jumping to the last row and painting it;
//   (d) then paging through every row to the end, painting each screen.
// Both over the query tab's own connection, lent by its session between
// runs. Rounds alternate (a) and (b)-(d). Printed: the medians, (b) over (a), and
// the memory the process added as the kernel counts it (resident pages,
// whatever allocated them): at its peak during (b)-(d), and still held
// with the result shown, beside the rows' payload.

#include "grid/ResultGridView.h"
#include "model/AppModel.h"
#include "model/QueryTabModel.h"
#include "model/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "query/QueryTabView.h"
#include "security/KeychainStore.h"
#include "session/AsyncSession.h"

#include "Paint.h"
#include "ProcessMemory.h"
#include "ServerBench.h"

#include <QApplication>
#include <QCoroTask>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kRows = 10'000;
static_assert(QueryTabModel::rowLimit == kRows, "the query tab's row limit");
constexpr int kRounds = 7;
const char *const kTable = "varn_bench_grid";

QString selectAll()
{
    return QStringLiteral("SELECT * FROM %1 ORDER BY i4").arg(QLatin1String(kTable));
}

void prepareTable(PostgresSession &session)
{
    session.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(kTable)));
    session.execute(QStringLiteral(
        "CREATE TABLE %1 AS SELECT i AS i4, i::int8 * 1000003 AS i8, i * 1.25::float8 AS f8, "
        "(i * 3.14159)::numeric(14, 5) AS n, 'row ' || i AS t, repeat('lorem ipsum ', 1 + i % 8) AS long_t, "
        "('v' || (i % 97))::varchar(20) AS vc, i % 2 = 0 AS b, date '2024-01-01' + i AS d, "
        "timestamp '2024-01-01' + i * interval '1 minute' AS ts, "
        "timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second' AS tstz, md5(i::text)::uuid AS u, "
        "jsonb_build_object('id', i, 'tag', 'x' || (i % 100)) AS j, ARRAY[i, i + 1, i + 2] AS arr, "
        "decode(md5(i::text), 'hex') AS by, i * interval '1 second' AS iv, ('10.0.' || (i % 250) || '.1')::inet AS ip, "
        "time '00:00' + i * interval '1 second' AS tm, CASE WHEN i % 5 = 0 THEN NULL ELSE i END AS maybe, "
        "'note ' || (i % 13) AS note FROM generate_series(1, %2) AS i")
                        .arg(QLatin1String(kTable))
                        .arg(kRows));
    session.execute(QStringLiteral("VACUUM ANALYZE %1").arg(QLatin1String(kTable)));
}

struct GridRun
{
    double fetchShow = 0, fetch = 0, jump = 0, pages = 0;
    int screens = 0;
    long long peakAdded = 0; // resident peak during (b)-(d), above the start
    long long heldAdded = 0; // resident with the result shown, above the start
};

// The query tab's view, shown and settled once, as it is before the user
// runs a statement: its own making and first paint are not timed.
std::unique_ptr<QueryTabView> shownTabView(const std::shared_ptr<QueryTabModel> &tab)
{
    auto view = std::make_unique<QueryTabView>();
    view->resize(1280, 800);
    view->setTab(tab);
    view->show();
    QApplication::processEvents();
    (void)view->grab();
    return view;
}

// The tab without results, its empty grid painted.
void clearResults(QueryTabModel &tab, QueryTabView &view)
{
    tab.setResults({});
    view.grid()->table()->scrollToTop();
    QApplication::processEvents();
    (void)view.grab();
}

GridRun fetchAndShow(QueryTabModel &tab, QueryTabView &view)
{
    GridRun run;
    malloc_trim(0);
    const long long before = statusBytes("VmRSS");
    resetPeakMemory();

    QTableView *table = view.grid()->table();
    PaintWatch paints(*table->viewport());
    // Only a paint of the result counts, not one of the empty grid.
    const QMetaObject::Connection arrived =
        QObject::connect(&tab, &QueryTabModel::resultsChanged, [&paints] { paints.reset(); });
    auto start = std::chrono::steady_clock::now();
    QCoro::Task<> running = tab.run({StatementSplitter::Statement{selectAll(), 0}});
    while (tab.results().isEmpty() && tab.isRunning())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.fetch = secondsSince(start);
    paints.paintPending(); // the first screen
    run.fetchShow = secondsSince(start);
    QObject::disconnect(arrived);
    // The rest of the run (the transaction state, the history entry) is
    // not what the user waits for to see the rows.
    QCoro::waitFor(std::move(running));
    const QueryResult shown = view.grid()->spec().result;
    if (shown.rowCount() != kRows || shown.columnCount() != 20) {
        std::fprintf(stderr, "the grid shows %lld rows\n", static_cast<long long>(shown.rowCount()));
        std::exit(1);
    }

    start = std::chrono::steady_clock::now();
    table->scrollToBottom();
    PaintWatch(*table->viewport()).paintPending();
    run.jump = secondsSince(start);

    table->scrollToTop();
    QApplication::processEvents();
    QScrollBar *bar = table->verticalScrollBar();
    start = std::chrono::steady_clock::now();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        table->viewport()->repaint();
        ++run.screens;
    }
    run.pages = secondsSince(start);
    run.peakAdded = statusBytes("VmHWM") - before;
    run.heldAdded = statusBytes("VmRSS") - before;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (!haveTestServer())
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const ConnectionConfig config = testServerConfig();
    const QString password = testServerPassword();
    {
        PostgresSession setup(config, password);
        setup.connect();
        prepareTable(setup);
    }

    QTemporaryDir store;
    AppModel appModel(store.path(), KeychainStore(QStringLiteral("com.varn.bench.grid.")
                                                  + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto workspace = std::make_shared<WorkspaceModel>(config, password, &appModel);
    QCoro::waitFor(workspace->connectAndLoad());
    const auto session = std::dynamic_pointer_cast<PostgresSession>(workspace->session()->session());
    if (workspace->queryTabs().isEmpty() || !session) {
        std::fprintf(stderr, "the workspace has no query tab or no PostgreSQL session\n");
        return 1;
    }
    const std::shared_ptr<QueryTabModel> tab = workspace->queryTabs().first();

    const std::unique_ptr<QueryTabView> view = shownTabView(tab);
    std::vector<double> fetches, jump, pages, peak, held;
    int screens = 0;
    qint64 payload = 0;
    const Rounds fetchShow = alternate(
        kRounds,
        [&] {
            clearResults(*tab, *view);
            const GridRun run = fetchAndShow(*tab, *view);
            fetches.push_back(run.fetch);
            jump.push_back(run.jump);
            pages.push_back(run.pages);
            peak.push_back(double(run.peakAdded));
            held.push_back(double(run.heldAdded));
            screens = run.screens;
            return run.fetchShow;
        },
        [&] {
            const BareFetch fetched = bareFetch(*session, selectAll());
            if (fetched.rows != kRows) {
                std::fprintf(stderr, "the bare fetch gave %lld rows\n", static_cast<long long>(fetched.rows));
                std::exit(1);
            }
            payload = fetched.payloadBytes;
            return fetched.seconds;
        });
    clearResults(*tab, *view);

    const double a = median(fetchShow.anchor);
    std::printf("rows x columns                       %lld x 20, %d rounds, medians\n", static_cast<long long>(kRows),
                kRounds);
    std::printf("(a) bare libpq fetch                 %.2f ms\n", a * 1e3);
    std::printf("(b) query tab: run, show, paint      %.2f ms   b/a %.3f\n", median(fetchShow.varn) * 1e3,
                fetchShow.ratio());
    std::printf("    of which until the result is in  %.2f ms\n", median(fetches) * 1e3);
    std::printf("(c) jump to the end, paint           %.2f ms\n", median(jump) * 1e3);
    std::printf("(d) page through to the end          %.2f ms   %d screens, %.2f ms each\n", median(pages) * 1e3,
                screens, median(pages) * 1e3 / screens);
    std::printf("rows' payload (binary, as sent)      %.1f MiB\n", mebibytes(double(payload)));
    std::printf("resident peak added during (b)-(d)   %.1f MiB\n", mebibytes(median(peak)));
    std::printf("resident held with the result shown  %.1f MiB\n", mebibytes(median(held)));
    recordRatio("grid_fetch_show", fetchShow);
    printRatios();
    return 0;
}
