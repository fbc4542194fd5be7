// The data browser showing one page against the fetch of that page, on the
// test server (scripts/test-servers.sh start DIR, then source DIR/env.sh),
// offscreen: 5,000 rows x 12 mixed columns.
//   (a) a bare libpq loop running the browser's own page statement in
//       binary single-row mode, touching every cell and keeping nothing,
//       over the browser's own connection, lent by its session between
//       loads;
//   (b) the browser reloading that page: the statement on the session's
//       worker, every value typed again by its column, the rows handed to
//       the grid, and the first screen painted with its scroll bar;
//   (c) the table opened: a new browser and its view made in the window's
//       detail area, which is already on screen, the table's columns and
//       key read from the catalog, the first page read, and its first
//       screen painted with its scroll bar, as when the user picks the
//       table in the sidebar.
// Rounds alternate which of (a) and (b), then (a) and (c), goes first,
// after one round of each that is not counted (the server's caches, the
// fonts' glyphs, the first layout of each kind of widget); the medians, the
// median of the rounds' b/a and c/a and their middle half are printed, and
// the CPU time this process spent on each (a steadier figure on a busy
// machine: on one CPU it bounds the wall time from below).
//
// The server and this program compete for the CPUs with whatever else runs:
// for figures that hold from run to run, pin the server to CPUs of its own
// (taskset -apc on the postmaster before the program connects) and run this
// program under taskset on one CPU, then on two.

#include "model/DataBrowseModel.h"
#include "browse/DataBrowseView.h"
#include "grid/ResultGridView.h"
#include "data/BrowseSQL.h"
#include "postgres/PostgresSession.h"
#include "security/KeychainStore.h"
#include "model/AppModel.h"
#include "model/WorkspaceModel.h"
#include "session/AsyncSession.h"

#include "Paint.h"
#include "ServerBench.h"

#include <QApplication>
#include <QCoroTask>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kRows = 5'000;
constexpr int kRounds = 15;
const char *const kSchema = "varn_bench_browse";

void prepareTable(PostgresSession &session)
{
    session.execute(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(QLatin1String(kSchema)));
    session.execute(QStringLiteral("CREATE SCHEMA %1").arg(QLatin1String(kSchema)));
    session.execute(QStringLiteral(
        "CREATE TABLE %1.page AS SELECT i AS id, i::int8 * 1000003 AS big, i * 1.25::float8 AS ratio, "
        "(i * 3.14159)::numeric(14, 5) AS amount, 'row ' || i AS name, i % 2 = 0 AS active, "
        "date '2024-01-01' + i AS day, timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second' AS seen, "
        "md5(i::text)::uuid AS token, jsonb_build_object('id', i, 'tag', 'x' || (i % 100)) AS doc, "
        "('10.0.' || (i % 250) || '.1')::inet AS address, CASE WHEN i % 5 = 0 THEN NULL ELSE 'note ' || (i % 13) END "
        "AS note FROM generate_series(1, %2) AS i")
                        .arg(QLatin1String(kSchema))
                        .arg(kRows));
    session.execute(QStringLiteral("ALTER TABLE %1.page ADD PRIMARY KEY (id)").arg(QLatin1String(kSchema)));
    session.execute(QStringLiteral("VACUUM ANALYZE %1.page").arg(QLatin1String(kSchema)));
}

// The middle half of the rounds' Varn / anchor: how far one run's figure
// may be trusted.
std::pair<double, double> middleHalf(const Rounds &rounds)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < rounds.varn.size() && round < rounds.anchor.size(); ++round)
        ratios.push_back(rounds.varn[round] / rounds.anchor[round]);
    std::sort(ratios.begin(), ratios.end());
    if (ratios.empty())
        return {0, 0};
    return {ratios[ratios.size() / 4], ratios[(ratios.size() * 3) / 4]};
}

// CPU seconds of this process so far, all its threads.
double processCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// `work`, which returns its seconds, with the CPU seconds it cost this
// process added to `cpu`.
template <typename Work>
auto timedCPU(std::vector<double> &cpu, Work work)
{
    return [&cpu, work] {
        const double before = processCPUSeconds();
        const double seconds = work();
        cpu.push_back(processCPUSeconds() - before);
        return seconds;
    };
}

// Drops the uncounted first round from figures kept alongside the rounds.
template <typename... Figures>
void dropWarmUp(Figures &...figures)
{
    (figures.erase(figures.begin()), ...);
}

// One uncounted round of each, then `rounds` alternating ones.
template <typename Varn, typename Anchor>
Rounds warmThenAlternate(int rounds, Varn &&varn, Anchor &&anchor)
{
    (void)varn();
    (void)anchor();
    return alternate(rounds, varn, anchor);
}

// Whether the vertical scroll bar was painted since its range last changed.
// The page is shown when its bar is too; Qt may paint the bar in a later
// pass than the cells.
class ScrollBarWatch : public QObject
{
public:
    explicit ScrollBarWatch(QScrollBar &bar) : m_bar(bar)
    {
        m_bar.installEventFilter(this);
        connect(&m_bar, &QScrollBar::rangeChanged, this, [this] { m_painted = false; });
    }
    ~ScrollBarWatch() override { m_bar.removeEventFilter(this); }

    // Lets the event loop run until the bar shows its present range.
    void paintPending()
    {
        for (int pass = 0; m_bar.isVisible() && !m_painted; ++pass) {
            if (pass == 100) {
                std::fprintf(stderr, "the scroll bar was not painted\n");
                std::exit(1);
            }
            QApplication::processEvents();
        }
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_painted = m_painted || event->type() == QEvent::Paint;
        return false;
    }

private:
    QScrollBar &m_bar;
    bool m_painted = true;
};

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
    AppModel appModel(store.path(), KeychainStore(QStringLiteral("com.varn.bench.browse.")
                                                  + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto workspace = std::make_shared<WorkspaceModel>(config, password, &appModel);
    QCoro::waitFor(workspace->connectAndLoad());
    QCoro::waitFor(workspace->reloadSidebar());
    const QList<RelationInfo> relations = workspace->relationsBySchema().value(QLatin1String(kSchema));
    if (relations.isEmpty() || workspace->lastError()) {
        std::fprintf(stderr, "the workspace did not find the table\n");
        return 1;
    }

    // A fresh model and view each round, its catalog read and one row shown
    // before the clock starts, so that (b) is the page alone.
    struct Browser
    {
        std::shared_ptr<DataBrowseModel> model;
        std::unique_ptr<DataBrowseView> view;
    };
    auto openBrowser = [&] {
        Browser browser;
        browser.model = std::make_shared<DataBrowseModel>(workspace.get(), relations.first());
        browser.model->setPageSize(1);
        QCoro::waitFor(browser.model->load());
        browser.view = std::make_unique<DataBrowseView>(browser.model);
        browser.view->resize(1280, 800);
        browser.view->show();
        QApplication::processEvents();
        (void)browser.view->grab();
        browser.model->setPageSize(kRows);
        return browser;
    };
    const QString pageSQL = [&] {
        const Browser browser = openBrowser();
        const DataBrowseModel &model = *browser.model;
        // With the key order the browser adds, so that both run one statement.
        return BrowseSQL::select(model.relation().schema, model.relation().name, model.columns(), std::nullopt,
                                 std::nullopt, {}, kRows, 0, model.rowIdentity().keyColumns())
            .sql;
    }();

    const auto bare = std::dynamic_pointer_cast<PostgresSession>(workspace->session()->session());
    if (!bare) {
        std::fprintf(stderr, "the workspace has no PostgreSQL session\n");
        return 1;
    }
    const auto bareRound = [&] {
        const BareFetch fetched = bareFetch(*bare, pageSQL);
        if (fetched.rows != kRows) {
            std::fprintf(stderr, "the bare fetch gave %lld rows\n", static_cast<long long>(fetched.rows));
            std::exit(1);
        }
        return fetched.seconds;
    };
    std::vector<double> loaded, pageCPU, openCPU, pageAnchorCPU, openAnchorCPU;
    const Rounds page = warmThenAlternate(
        kRounds,
        [&] {
            const Browser browser = openBrowser();
            // From the start: the wait for the page may already paint it.
            PaintWatch paints(*browser.view->grid()->table()->viewport());
            ScrollBarWatch bar(*browser.view->grid()->table()->verticalScrollBar());
            const auto start = std::chrono::steady_clock::now();
            const double startCPU = processCPUSeconds();
            QCoro::waitFor(browser.model->reloadFromStart());
            loaded.push_back(secondsSince(start));
            paints.paintPending(); // the first screen
            bar.paintPending();
            const double seconds = secondsSince(start);
            pageCPU.push_back(processCPUSeconds() - startCPU);
            // rowCount(), not rows(): that would type every cell once more.
            if (browser.model->rowCount() != kRows || browser.model->error()) {
                std::fprintf(stderr, "the browser shows %lld rows\n",
                             static_cast<long long>(browser.model->rowCount()));
                std::exit(1);
            }
            return seconds;
        },
        timedCPU(pageAnchorCPU, bareRound));
    dropWarmUp(loaded, pageCPU, pageAnchorCPU);

    // The app opens a table in the detail area of a window that is already
    // shown; a new top-level window each round would add the window's own
    // making, which opening a table does not pay.
    QWidget detailArea;
    new QVBoxLayout(&detailArea);
    detailArea.layout()->setContentsMargins(0, 0, 0, 0);
    detailArea.resize(1280, 800);
    detailArea.show();
    QApplication::processEvents();
    (void)detailArea.grab();

    const Rounds open = warmThenAlternate(
        kRounds,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            const double startCPU = processCPUSeconds();
            Browser browser;
            browser.model = std::make_shared<DataBrowseModel>(workspace.get(), relations.first());
            browser.model->setPageSize(kRows);
            browser.view = std::make_unique<DataBrowseView>(browser.model, &detailArea);
            detailArea.layout()->addWidget(browser.view.get());
            browser.view->show();
            PaintWatch paints(*browser.view->grid()->table()->viewport());
            ScrollBarWatch bar(*browser.view->grid()->table()->verticalScrollBar());
            // Only a paint of rows counts, not one of the empty grid: from
            // the first rows on when they come ahead of the page (the rest
            // then goes below them, and the screen is done once the bar
            // shows the page's range), else from the page.
            bool rowsCame = false;
            const auto rowsCome = [&paints, &rowsCame] {
                if (!std::exchange(rowsCame, true))
                    paints.reset();
            };
            QObject::connect(browser.model.get(), &DataBrowseModel::rowsChanged, rowsCome);
            QObject::connect(browser.model.get(), &DataBrowseModel::firstRowsChanged, [&] {
                if (browser.model->firstRows().rowCount() > 0)
                    rowsCome();
            });
            QCoro::waitFor(browser.model->load());
            paints.paintPending();
            bar.paintPending();
            const double seconds = secondsSince(start);
            openCPU.push_back(processCPUSeconds() - startCPU);
            if (browser.model->rowCount() != kRows || browser.model->error()
                || browser.model->rowIdentity().keyColumns().isEmpty()) {
                std::fprintf(stderr, "the opened browser shows %lld rows\n",
                             static_cast<long long>(browser.model->rowCount()));
                std::exit(1);
            }
            return seconds;
        },
        timedCPU(openAnchorCPU, bareRound));
    dropWarmUp(openCPU, openAnchorCPU);

    std::printf("page                                 %lld rows x 12 columns, %d rounds, medians\n",
                static_cast<long long>(kRows), kRounds);
    std::printf("(a) bare libpq fetch of the page     %.2f ms\n", median(page.anchor) * 1e3);
    std::printf("(b) load, decode, grid, paint        %.2f ms   b/a %.3f\n", median(page.varn) * 1e3, page.ratio());
    std::printf("    of which the load and decode     %.2f ms\n", median(loaded) * 1e3);
    std::printf("(a) bare libpq fetch of the page     %.2f ms\n", median(open.anchor) * 1e3);
    std::printf("(c) open: catalog, page, view, paint %.2f ms   c/a %.3f\n", median(open.varn) * 1e3, open.ratio());
    std::printf("CPU of this process, medians         a %.2f ms  b %.2f ms  a %.2f ms  c %.2f ms\n",
                median(pageAnchorCPU) * 1e3, median(pageCPU) * 1e3, median(openAnchorCPU) * 1e3,
                median(openCPU) * 1e3);
    const auto [pageLow, pageHigh] = middleHalf(page);
    const auto [openLow, openHigh] = middleHalf(open);
    std::printf("middle half of the rounds            b/a %.3f-%.3f   c/a %.3f-%.3f\n", pageLow, pageHigh, openLow,
                openHigh);
    recordRatio("browse_page", page);
    recordRatio("browse_open_table", open);
    printRatios();
    workspace.reset();
    PostgresSession cleanup(config, password);
    cleanup.connect();
    cleanup.execute(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(QLatin1String(kSchema)));
    return 0;
}
