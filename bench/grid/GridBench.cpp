// The result grid against the fetch it shows, on the test server
// (scripts/test-servers.sh start DIR, then source DIR/env.sh), offscreen:
// 10,000 rows x 20 mixed columns, the query tab's row limit, over one
// connection made before any timing on either side.
//   (a) a bare libpq loop fetching the rows in binary single-row mode,
//       touching every cell and keeping nothing;
//   (b) what the user waits for: the session fetching and decoding the
//       rows, handing them to a ResultGridView and painting its first
//       screen;
//   (c) then jumping to the last row and painting it;
//   (d) then paging through every row to the end, painting each screen.
// Rounds alternate (a) and (b)-(d). Printed: the medians, (b) over (a), and
// the memory the process added as the kernel counts it (resident pages,
// whatever allocated them): at its peak during (b)-(d), and still held
// with the result shown, beside the rows' payload.

#include "grid/ResultGridView.h"
#include "postgres/PostgresSession.h"

#include "Paint.h"
#include "ProcessMemory.h"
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

// A shown, empty grid, so that the widget's own first paint is not timed.
std::unique_ptr<ResultGridView> emptyGrid()
{
    auto grid = std::make_unique<ResultGridView>();
    grid->resize(1280, 800);
    grid->show();
    QApplication::processEvents();
    (void)grid->grab();
    return grid;
}

GridRun fetchAndShow(PostgresSession &session, ResultGridView &grid)
{
    GridRun run;
    malloc_trim(0);
    const long long before = statusBytes("VmRSS");
    resetPeakMemory();

    QTableView *table = grid.table();
    auto start = std::chrono::steady_clock::now();
    ResultGridSpec spec;
    spec.result = session.execute(selectAll(), {}, kRows);
    run.fetch = secondsSince(start);
    grid.setSpec(spec);
    PaintWatch(*table->viewport()).paintPending(); // the first screen
    run.fetchShow = secondsSince(start);
    if (spec.result.rowCount() != kRows || spec.result.columnCount() != 20) {
        std::fprintf(stderr, "the result has %lld rows\n", static_cast<long long>(spec.result.rowCount()));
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

    PostgresSession session(config, password);
    session.connect();
    prepareTable(session);

    std::vector<double> fetches, jump, pages, peak, held;
    int screens = 0;
    qint64 payload = 0;
    const Rounds fetchShow = alternate(
        kRounds,
        [&] {
            // A fresh grid each round.
            const std::unique_ptr<ResultGridView> grid = emptyGrid();
            const GridRun run = fetchAndShow(session, *grid);
            fetches.push_back(run.fetch);
            jump.push_back(run.jump);
            pages.push_back(run.pages);
            peak.push_back(double(run.peakAdded));
            held.push_back(double(run.heldAdded));
            screens = run.screens;
            return run.fetchShow;
        },
        [&] {
            const BareFetch fetched = bareFetch(session, selectAll());
            if (fetched.rows != kRows) {
                std::fprintf(stderr, "the bare fetch gave %lld rows\n", static_cast<long long>(fetched.rows));
                std::exit(1);
            }
            payload = fetched.payloadBytes;
            return fetched.seconds;
        });
    session.disconnect();

    const double a = median(fetchShow.anchor);
    std::printf("rows x columns                       %lld x 20, %d rounds, medians\n", static_cast<long long>(kRows),
                kRounds);
    std::printf("(a) bare libpq fetch                 %.2f ms\n", a * 1e3);
    std::printf("(b) fetch, show, paint first screen  %.2f ms   b/a %.3f\n", median(fetchShow.varn) * 1e3,
                fetchShow.ratio());
    std::printf("    of which the fetch and decode    %.2f ms\n", median(fetches) * 1e3);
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
