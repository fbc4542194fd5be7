// The result grid against the fetch it shows, on the test server
// (scripts/test-servers.sh start DIR, then source DIR/env.sh), offscreen:
// 10,000 rows x 20 mixed columns, the query tab's row limit.
//   (a) a bare libpq loop fetching the rows in binary single-row mode,
//       touching every cell and keeping nothing;
//   (b) handing the decoded result to a ResultGridView and painting its
//       first screen;
//   (c) jumping to the last row and painting it;
//   (d) paging through every row to the end, painting each screen.
// Rounds alternate (a) and (b)-(d); the medians and their ratios to (a) are
// printed, and the heap the grid holds beside the result's own.

#include "grid/ResultGridView.h"
#include "postgres/PostgresSession.h"

#include "ServerBench.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kRows = 10'000;
constexpr int kRounds = 7;
const char *const kTable = "varn_bench_grid";

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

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
    double show = 0, jump = 0, pages = 0;
    int screens = 0;
    qint64 widgetHeap = 0; // the shown grid with no rows
    qint64 heapAdded = 0;  // beside that, with the result shown and scrolled through
};

GridRun showInGrid(const QueryResult &result)
{
    GridRun run;
    const qint64 before = heapInUse();
    auto grid = std::make_unique<ResultGridView>();
    grid->resize(1280, 800);
    grid->show();
    QApplication::processEvents();
    (void)grid->grab();
    const qint64 empty = heapInUse();
    run.widgetHeap = empty - before;
    ResultGridSpec spec;
    spec.result = result;

    auto start = std::chrono::steady_clock::now();
    grid->setSpec(spec);
    QApplication::processEvents();
    (void)grid->grab(); // paints the first screen
    run.show = secondsSince(start);

    QTableView *table = grid->table();
    start = std::chrono::steady_clock::now();
    table->scrollToBottom();
    QApplication::processEvents();
    (void)grid->grab();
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
    run.heapAdded = heapInUse() - empty;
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

    PostgresSession session(config, password);
    session.connect();
    prepareTable(session);

    std::vector<double> fetch, show, jump, pages, heap, widget;
    int screens = 0;
    qint64 resultHeap = 0;
    for (int round = 0; round < kRounds; ++round) {
        const BareFetch bare = bareLibpqFetch(config, password, selectAll());
        if (bare.rows != kRows) {
            std::fprintf(stderr, "the bare fetch gave %lld rows\n", static_cast<long long>(bare.rows));
            return 1;
        }
        fetch.push_back(bare.seconds);
        malloc_trim(0);
        const qint64 before = heapInUse();
        const QueryResult result = session.execute(selectAll(), {}, kRows);
        resultHeap = heapInUse() - before;
        if (result.rowCount() != kRows || result.columnCount() != 20) {
            std::fprintf(stderr, "the result has %lld rows\n", static_cast<long long>(result.rowCount()));
            return 1;
        }
        const GridRun run = showInGrid(result);
        show.push_back(run.show);
        jump.push_back(run.jump);
        pages.push_back(run.pages);
        screens = run.screens;
        heap.push_back(double(run.heapAdded));
        widget.push_back(double(run.widgetHeap));
    }
    session.disconnect();

    const double a = median(fetch);
    std::printf("rows x columns                       %lld x 20, %d rounds, medians\n", static_cast<long long>(kRows),
                kRounds);
    std::printf("(a) bare libpq fetch                 %.2f ms\n", a * 1e3);
    std::printf("(b) hand to grid, paint first screen %.2f ms   b/a %.3f\n", median(show) * 1e3, median(show) / a);
    std::printf("(c) jump to the end, paint           %.2f ms   c/a %.3f\n", median(jump) * 1e3, median(jump) / a);
    std::printf("(d) page through to the end          %.2f ms   %d screens, %.2f ms each\n", median(pages) * 1e3,
                screens, median(pages) * 1e3 / screens);
    std::printf("result heap                          %.0f KB\n", double(resultHeap) / 1024.0);
    std::printf("empty grid widget heap               %.0f KB\n", median(widget) / 1024.0);
    std::printf("grid heap beside it                  %.0f KB   %.1f%% of the result\n", median(heap) / 1024.0,
                100.0 * median(heap) / double(resultHeap));
    return 0;
}
