// The CSV import against psql's \copy of the same file into the same table,
// over a direct loopback connection and through Varn's SSH tunnel, the two
// contenders alternating within each round. Needs the test servers'
// variables (scripts/test-servers.sh start DIR; then source DIR/env.sh).
//
// Both sides are connected before the clock starts, as the workspace's
// session is when the user imports. Varn's time covers what the import does
// after the user chose the file: decoding and parsing it, then inserting
// the rows inside one transaction. psql's covers its \copy command, sent to
// a psql that has already started and connected. The table is emptied
// between runs, outside the timing. Each round runs both, who goes first
// alternating; the median of the rounds' Varn / psql is the ratio.

#include "postgres/PostgresSession.h"
#include "postgres/TransactionBatch.h"
#include "ssh/SSHTunnel.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheetState.h"

#include "ServerBench.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace varn;
using varn::bench::env;

namespace {

constexpr int rowCount = 100'000;

bool haveServers()
{
    return !env("VARN_TEST_SSH_PORT").isEmpty() && !env("VARN_TEST_PG_PORT").isEmpty();
}

// 100,000 rows of 6 columns with a header: numbers, texts that need quoting,
// dates, booleans and some NULLs, written NULL (both sides read that as NULL).
QString writeCsv(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("rows.csv"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray text = "id,name,email,amount,created,active\n";
    for (int i = 1; i <= rowCount; ++i) {
        text += QByteArray::number(i) + ",\"Customer " + QByteArray::number(i) + ", Ltd\"," + "user"
            + QByteArray::number(i) + "@example.com," + QByteArray::number(i % 1000) + "." + QByteArray::number(i % 100)
            + ",2024-" + QByteArray::number(1 + i % 12) + "-" + QByteArray::number(1 + i % 28) + ","
            + (i % 3 == 0 ? "NULL" : (i % 2 ? "true" : "false")) + "\n";
    }
    file.write(text);
    return path;
}

const QString table = QStringLiteral("varn_bench_import.rows");

struct Endpoint
{
    QString hostAddress;
    qint64 port = 0;
};

ConnectionConfig config()
{
    ConnectionConfig config = bench::testServerConfig();
    config.sslMode = SSLMode::prefer;
    return config;
}

double varnImport(DatabaseSession &session, const QString &path)
{
    const auto start = std::chrono::steady_clock::now();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const std::optional<QString> text = decodeImportText(file.readAll(), ImportEncoding::utf8);
    const CSVReader reader(*text, CSVReader::Options{QStringLiteral(","), true, QStringLiteral("NULL")});
    const QList<ImportColumn> columns = {{"id", "integer", 0},     {"name", "text", 1},    {"email", "text", 2},
                                         {"amount", "numeric", 3}, {"created", "date", 4}, {"active", "boolean", 5}};
    const ImportRows plan{QStringLiteral("varn_bench_import"), QStringLiteral("rows"), columns, reader.rows()};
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

void BM_Import(benchmark::State &state)
{
    if (!haveServers()) {
        state.SkipWithError("test servers not running");
        return;
    }
    const bool throughTunnel = state.range(0) == 1;
    QTemporaryDir folder;
    const QString path = writeCsv(folder);

    std::unique_ptr<SSHTunnel> tunnel;
    Endpoint endpoint{QStringLiteral("127.0.0.1"), env("VARN_TEST_PG_PORT").toInt()};
    if (throughTunnel) {
        SSHConfig ssh;
        ssh.enabled = true;
        ssh.host = env("VARN_TEST_SSH_HOST");
        ssh.port = env("VARN_TEST_SSH_PORT").toInt();
        ssh.username = env("VARN_TEST_SSH_USER");
        ssh.authMethod = SSHAuthMethod::password;
        tunnel = std::make_unique<SSHTunnel>(ssh, env("VARN_TEST_SSH_PASSWORD"), QStringLiteral("127.0.0.1"),
                                             endpoint.port, env("VARN_TEST_SSH_KNOWN_HOSTS"));
        tunnel->start();
        endpoint.port = *tunnel->localPort();
    }
    PostgresSession session(config(), bench::testServerPassword(),
                            SessionEndpoint{endpoint.hostAddress, endpoint.port});
    session.connect();
    session.execute(QStringLiteral("DROP SCHEMA IF EXISTS varn_bench_import CASCADE"));
    session.execute(QStringLiteral("CREATE SCHEMA varn_bench_import"));
    session.execute(QStringLiteral("CREATE TABLE ") + table
                    + QStringLiteral(" (id integer PRIMARY KEY, name text, email text, amount numeric, "
                                     "created date, active boolean)"));

    PsqlShell psql(bench::psqlConninfo(config(), endpoint.hostAddress, endpoint.port));
    // Each run into the emptied table, the emptying and the count untimed.
    auto intoEmptyTable = [&](auto import) {
        session.execute(QStringLiteral("TRUNCATE ") + table);
        const double seconds = import();
        if (count(session) != rowCount)
            state.SkipWithError("wrong row count");
        return seconds;
    };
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
    state.counters["psql_s"] = bench::median(rounds.anchor);
    state.counters["ratio"] = rounds.ratio();
    state.SetLabel(throughTunnel ? "SSH tunnel" : "loopback");
    bench::recordRatio(throughTunnel ? "csv_import_tunnel" : "csv_import_loopback", rounds);
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
