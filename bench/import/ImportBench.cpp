// The CSV import against psql's \copy of the same file into the same table,
// over a direct loopback connection and through Varn's SSH tunnel, the two
// contenders alternating within each round. Needs the test servers'
// variables (scripts/test-servers.sh start DIR; then source DIR/env.sh).
//
// Varn's time covers what the import does after the user chose the file:
// decoding and parsing it, then one INSERT per row, pipelined, inside one
// transaction. psql's covers the whole \copy command, connection included.
// The table is emptied between runs, outside the timing.

#include "postgres/PostgresSession.h"
#include "postgres/TransactionBatch.h"
#include "ssh/SSHTunnel.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheetState.h"

#include "ServerBench.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace varn;
using varn::bench::env;

namespace {

constexpr int rowCount = 100'000;
constexpr int rounds = 3;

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

double psqlCopy(const Endpoint &endpoint, const QString &path)
{
    const ConnectionConfig c = config();
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), bench::testServerPassword());
    psql.setProcessEnvironment(environment);
    const QString conninfo = QStringLiteral("host=%1 hostaddr=%2 port=%3 dbname=%4 user=%5 sslmode=prefer")
                                 .arg(c.host, endpoint.hostAddress)
                                 .arg(endpoint.port)
                                 .arg(c.database, c.username);
    const auto start = std::chrono::steady_clock::now();
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-d"), conninfo, QStringLiteral("-c"),
                QStringLiteral("\\copy %1 FROM '%2' csv header null 'NULL'").arg(table, path)});
    psql.waitForFinished(-1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (psql.exitCode() != 0)
        throw std::runtime_error(psql.readAllStandardError().toStdString());
    return seconds;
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

    double varnTotal = 0;
    double psqlTotal = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Who goes first alternates from round to round.
            for (int turn = 0; turn < 2; ++turn) {
                session.execute(QStringLiteral("TRUNCATE ") + table);
                const bool varnTurn = (round + turn) % 2 == 0;
                const double seconds = varnTurn ? varnImport(session, path) : psqlCopy(endpoint, path);
                (varnTurn ? varnTotal : psqlTotal) += seconds;
                if (count(session) != rowCount)
                    state.SkipWithError("wrong row count");
            }
        }
        state.SetIterationTime(varnTotal / rounds);
    }
    session.execute(QStringLiteral("DROP SCHEMA varn_bench_import CASCADE"));

    const double runs = double(state.iterations()) * rounds;
    state.counters["varn_s"] = varnTotal / runs;
    state.counters["psql_s"] = psqlTotal / runs;
    state.counters["ratio"] = varnTotal / psqlTotal;
    state.SetLabel(throughTunnel ? "SSH tunnel" : "loopback");
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
