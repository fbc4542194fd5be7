// The CSV import against psql's \copy of the same file into the same table.
// Needs the test servers' variables (scripts/test-servers.sh start DIR; then
// source DIR/env.sh).
//
// csv_import_flow_1m: the whole import of a 1,000,000-row file as the user
// waits for it, from choosing the file in the import sheet of an open data
// browser (the sheet's read and parse) through the Import button to the
// report, against one `psql -c "\copy ... FROM"` process, start and connect
// included.
//
// csv_import_tunnel: the import through Varn's SSH tunnel (the file decoded,
// parsed and inserted in one transaction) against psql's \copy through
// OpenSSH's `ssh -L` forward to the same server, both connected before the
// clock starts, 100,000 rows.
//
// The table is emptied between runs, outside the timing. Each round runs
// both, who goes first alternating; the median of the rounds' Varn / psql
// is the ratio.

#include "model/AppModel.h"
#include "model/DataBrowseModel.h"
#include "model/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "security/KeychainStore.h"
#include "transfer/ImportSheet.h"
#include "postgres/TransactionBatch.h"
#include "ssh/SSHTunnel.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheetState.h"

#include "SSHRoutes.h"
#include "ServerBench.h"

#include <QApplication>
#include <QCoroTask>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace varn;
using varn::bench::env;

namespace {

constexpr int rowCount = 100'000;
constexpr int flowRowCount = 1'000'000;

bool haveServers()
{
    return !env("VARN_TEST_SSH_PORT").isEmpty() && !env("VARN_TEST_PG_PORT").isEmpty();
}

// `rows` rows of 6 columns with a header: numbers, texts that need quoting,
// dates, booleans and some NULLs, written NULL (both sides read that as NULL).
QString writeCsv(const QTemporaryDir &folder, int rows = rowCount)
{
    const QString path = folder.filePath(QStringLiteral("rows%1.csv").arg(rows));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray text = "id,name,email,amount,created,active\n";
    for (int i = 1; i <= rows; ++i) {
        text += QByteArray::number(i) + ",\"Customer " + QByteArray::number(i) + ", Ltd\"," + "user"
            + QByteArray::number(i) + "@example.com," + QByteArray::number(i % 1000) + "." + QByteArray::number(i % 100)
            + ",2024-" + QByteArray::number(1 + i % 12) + "-" + QByteArray::number(1 + i % 28) + ","
            + (i % 3 == 0 ? "NULL" : (i % 2 ? "true" : "false")) + "\n";
    }
    file.write(text);
    return path;
}

const QString table = QStringLiteral("varn_bench_import.rows");

ConnectionConfig config()
{
    ConnectionConfig config = bench::testServerConfig();
    config.sslMode = SSLMode::prefer;
    return config;
}

double varnImport(DatabaseSession &session, const QString &path)
{
    const auto start = std::chrono::steady_clock::now();
    // The file read, checked and gone through as the import sheet does.
    const ImportFileRead read = readImportFile(ImportReadRequest{
        path, ImportEncoding::utf8, CSVReader::Options{QStringLiteral(","), true, QStringLiteral("NULL")}, false});
    const QList<ImportColumn> columns = {{"id", "integer", 0},     {"name", "text", 1},    {"email", "text", 2},
                                         {"amount", "numeric", 3}, {"created", "date", 4}, {"active", "boolean", 5}};
    const ImportRows plan{QStringLiteral("varn_bench_import"), QStringLiteral("rows"), columns, *read.reader};
    std::atomic<bool> stop{false};
    std::atomic<qint64> inserted{0};
    const TransactionBatchOutcome outcome = runTransactionBatch(
        session, [&](DatabaseSession &s) { insertImportRows(s, plan, stop, inserted, [](qint64) {}); });
    if (!outcome.succeeded())
        std::rethrow_exception(outcome.error);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A psql started and connected once, reading commands from its standard
// input, so that each command is timed without psql's start and connect.
class PsqlShell
{
public:
    explicit PsqlShell(const QString &conninfo)
    {
        bench::startPsql(m_psql, conninfo, {});
        run(QStringLiteral("SELECT 1")); // connected before anything is timed
    }
    ~PsqlShell()
    {
        m_psql.closeWriteChannel();
        m_psql.waitForFinished(5000);
    }

    // Runs one command and waits until psql has finished it.
    void run(const QString &command)
    {
        static const QByteArray done = "varn-bench-done";
        m_psql.write(command.toUtf8() + "\n\\echo " + done + "\n");
        QByteArray out;
        while (!out.contains(done)) {
            if (!m_psql.waitForReadyRead(-1))
                bench::psqlFailed(m_psql);
            out += m_psql.readAllStandardOutput();
        }
    }

private:
    QProcess m_psql;
};

double psqlCopy(PsqlShell &psql, const QString &path)
{
    return bench::secondsOf(
        [&] { psql.run(QStringLiteral("\\copy %1 FROM '%2' csv header null 'NULL'").arg(table, path)); });
}

qint64 count(DatabaseSession &session)
{
    return session.execute(QStringLiteral("SELECT count(*)::int8 FROM ") + table).value(0, 0).intValue();
}

// One run of `import` into the emptied table, its seconds; the emptying and
// the count of the rows it stored untimed.
template <typename Import>
double intoEmptied(benchmark::State &state, DatabaseSession &session, qint64 rows, Import import)
{
    session.execute(QStringLiteral("TRUNCATE ") + table);
    const double seconds = import();
    if (count(session) != rows)
        state.SkipWithError("wrong row count");
    return seconds;
}

void createTable(DatabaseSession &session)
{
    session.execute(QStringLiteral("DROP SCHEMA IF EXISTS varn_bench_import CASCADE"));
    session.execute(QStringLiteral("CREATE SCHEMA varn_bench_import"));
    session.execute(QStringLiteral("CREATE TABLE ") + table
                    + QStringLiteral(" (id integer PRIMARY KEY, name text, email text, amount numeric, "
                                     "created date, active boolean)"));
}

void BM_ImportTunnel(benchmark::State &state)
{
    if (!haveServers()) {
        state.SkipWithError("test servers not running");
        return;
    }
    QTemporaryDir folder;
    const QString path = writeCsv(folder);

    const int serverPort = env("VARN_TEST_PG_PORT").toInt();
    const std::unique_ptr<SSHTunnel> tunnel = bench::varnTunnel(serverPort);
    const bench::OpenSSHForward forward(serverPort);
    PostgresSession session(config(), bench::testServerPassword(),
                            SessionEndpoint{QStringLiteral("127.0.0.1"), *tunnel->localPort()});
    session.connect();
    createTable(session);

    PsqlShell psql(bench::psqlConninfo(config(), QStringLiteral("127.0.0.1"), forward.port()));
    const auto intoEmptyTable = [&](auto import) { return intoEmptied(state, session, rowCount, import); };
    bench::Rounds rounds;
    int round = 0;
    for (auto _ : state) {
        bench::runRound(
            rounds, round++, [&] { return intoEmptyTable([&] { return varnImport(session, path); }); },
            [&] { return intoEmptyTable([&] { return psqlCopy(psql, path); }); });
        state.SetIterationTime(rounds.varn.back());
    }
    session.execute(QStringLiteral("DROP SCHEMA varn_bench_import CASCADE"));

    state.counters["varn_s"] = bench::median(rounds.varn);
    state.counters["psql_ssh_L_s"] = bench::median(rounds.anchor);
    state.counters["ratio"] = rounds.ratio();
    bench::recordRatio("csv_import_tunnel", rounds);
}
BENCHMARK(BM_ImportTunnel)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Lets the event loop run until `done`; false after a minute.
template <typename Condition>
bool processUntil(Condition done)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (bench::secondsSince(start) > 60)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void BM_ImportFlow(benchmark::State &state)
{
    if (!haveServers()) {
        state.SkipWithError("test servers not running");
        return;
    }
    QTemporaryDir folder;
    const QString path = writeCsv(folder, flowRowCount);
    {
        PostgresSession setup(config(), bench::testServerPassword());
        setup.connect();
        createTable(setup);
    }
    // The table open in a data browser of a connected workspace, as when
    // the user opens the import sheet.
    QTemporaryDir store;
    AppModel appModel(store.path(), KeychainStore(QStringLiteral("com.varn.bench.import.")
                                                  + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto workspace = std::make_shared<WorkspaceModel>(config(), bench::testServerPassword(), &appModel);
    QCoro::waitFor(workspace->connectAndLoad());
    QCoro::waitFor(workspace->reloadSidebar());
    const QList<RelationInfo> relations = workspace->relationsBySchema().value(QStringLiteral("varn_bench_import"));
    if (relations.isEmpty()) {
        state.SkipWithError("the workspace did not find the table");
        return;
    }
    auto browse = std::make_shared<DataBrowseModel>(workspace.get(), relations.first());
    QCoro::waitFor(browse->load());
    PostgresSession counting(config(), bench::testServerPassword());
    counting.connect();
    const QString conninfo = bench::psqlConninfo(config());

    const auto intoEmptyTable = [&](auto import) { return intoEmptied(state, counting, flowRowCount, import); };
    const auto varnFlow = [&] {
        ImportSheet sheet(browse);
        sheet.findChild<QLineEdit *>(QStringLiteral("import-null-token"))->setText(QStringLiteral("NULL"));
        sheet.show();
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        sheet.takeFile(path);
        bool ok = processUntil([&] { return !sheet.isReading(); });
        sheet.findChild<QPushButton *>(QStringLiteral("import-import"))->click();
        ok = ok && processUntil([&] { return sheet.state().report().has_value(); });
        const double seconds = bench::secondsSince(start);
        ok = ok && sheet.state().report()->startsWith(QLatin1String("Imported"))
            && processUntil([&] { return !sheet.isImporting(); }); // the browser's reload, untimed
        if (!ok)
            state.SkipWithError("the sheet did not import the file");
        return seconds;
    };
    const auto psqlFlow = [&] {
        return bench::secondsOf([&] {
            bench::runPsql(conninfo, {QStringLiteral("-c"),
                                      QStringLiteral("\\copy %1 FROM '%2' csv header null 'NULL'").arg(table, path)});
        });
    };
    bench::Rounds rounds;
    int round = 0;
    for (auto _ : state) {
        bench::runRound(
            rounds, round++, [&] { return intoEmptyTable(varnFlow); }, [&] { return intoEmptyTable(psqlFlow); });
        state.SetIterationTime(rounds.varn.back());
    }
    browse.reset();
    workspace.reset();
    counting.execute(QStringLiteral("DROP SCHEMA varn_bench_import CASCADE"));

    state.counters["varn_s"] = bench::median(rounds.varn);
    state.counters["psql_s"] = bench::median(rounds.anchor);
    state.counters["ratio"] = rounds.ratio();
    bench::recordRatio("csv_import_flow_1m", rounds);
}
BENCHMARK(BM_ImportFlow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
