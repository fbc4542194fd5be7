// Speed of the CSV export writer (rows in memory into a file) and of the CSV
// import reader on a 100 MB file. With the test server's variables set
// (scripts/test-servers.sh), it also compares the whole way from the server
// to a CSV file: Varn (session, result, export writer, file) against psql's
// \copy (SELECT ...) TO 'file' of the same rows.

#include "data/CSVReader.h"
#include "data/ExportWriter.h"
#include "postgres/PostgresSession.h"

#include "ServerBench.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <vector>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kWriteRows = 1'000'000;
constexpr qint64 kReadBytes = 100'000'000;
// Rows repeat their content every kPool rows (the id stays unique), so the
// writer is timed, not the making of values.
constexpr qint64 kPool = 1000;

const QStringList kNames = {"id", "ratio", "amount", "name", "note", "flag", "at", "digest"};

QList<ResultColumn> benchColumns()
{
    QList<ResultColumn> columns;
    for (const QString &name : kNames)
        columns.append(ResultColumn{name, 0, QString(), PGTypeKind::unknown});
    return columns;
}

// The content of rows with k = id % kPool; kServerSelect makes the same bytes.
ResultRow poolRow(qint64 k)
{
    static const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    const qint64 cents = k * 37 % 100000;
    return ResultRow{{
        PGValue::fromInt(k),
        PGValue::fromFloat(double(k) * 0.25),
        PGValue::decimal(QString::asprintf("%lld.%02lld", cents / 100, cents % 100)),
        PGValue::string(QStringLiteral("name ") + QString::number(k)),
        PGValue::string(k % 10 == 0 ? QStringLiteral("a, \"quoted\" value") : QStringLiteral("plain")),
        PGValue::fromBool(k % 2 == 0),
        PGValue::typedText(PGTypeKind::timestamp, base.addSecs(k).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
        k % 3 == 0 ? PGValue::null()
                   : PGValue::string(QString::fromLatin1(
                         QCryptographicHash::hash(QByteArray::number(k), QCryptographicHash::Md5).toHex())),
    }};
}

const char *kServerSelect =
    "SELECT i AS id, (i % 1000) * 0.25::float8 AS ratio, "
    "round(((i % 1000) * 37 % 100000)::numeric / 100, 2) AS amount, 'name ' || (i % 1000) AS name, "
    "CASE WHEN i % 1000 % 10 = 0 THEN 'a, \"quoted\" value' ELSE 'plain' END AS note, "
    "((i % 1000) % 2 = 0)::text AS flag, "
    "timestamp '2024-01-01 00:00:00' + (i % 1000) * interval '1 second' AS at, "
    "CASE WHEN i % 1000 % 3 = 0 THEN NULL ELSE md5((i % 1000)::text) END AS digest "
    "FROM generate_series(1, 1000000) i";

const QList<ResultRow> &pool()
{
    static const QList<ResultRow> rows = [] {
        QList<ResultRow> out;
        for (qint64 k = 0; k < kPool; ++k)
            out.append(poolRow(k));
        return out;
    }();
    return rows;
}

QString benchPath(const char *name)
{
    return QDir::tempPath() + QStringLiteral("/varn-bench-") + QString::fromLatin1(name);
}

// Writes rows 1..rows (or until the file reaches minBytes) as the export
// sheet does: each piece to UTF-8 and into the file at once. The file size.
qint64 writeCsv(const QString &path, qint64 rows, qint64 minBytes = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    qint64 bytes = 0;
    ExportWriter writer(ExportFormat::csv, benchColumns(), ExportOptions{true, QString()}, QString(),
                        [&](QStringView piece) {
                            const QByteArray utf8 = piece.toUtf8();
                            bytes += file.write(utf8);
                        });
    writer.begin();
    ResultRow row;
    for (qint64 id = 1; id <= rows || bytes < minBytes; ++id) {
        row = pool()[id % kPool];
        row.values[0] = PGValue::fromInt(id);
        writer.appendRow(row);
    }
    writer.end();
    return bytes;
}

// Resident memory figures of this process from /proc (KiB), Linux only.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_CsvExportToFile(benchmark::State &state)
{
    pool();
    const QString path = benchPath("export.csv");
    qint64 bytes = 0;
    qint64 growthKiB = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const qint64 before = statusKiB("VmRSS");
        bytes = writeCsv(path, state.range(0));
        growthKiB = qMax(growthKiB, statusKiB("VmHWM") - before);
    }
    QFile::remove(path);
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["peak_growth_MB"] = double(growthKiB) / 1024.0;
}
BENCHMARK(BM_CsvExportToFile)->Arg(100'000)->Arg(kWriteRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The 100 MB file, written once.
const QString &readFile(qint64 *size)
{
    static qint64 bytes = 0;
    static const QString path = [] {
        const QString p = benchPath("import.csv");
        bytes = writeCsv(p, 0, kReadBytes);
        return p;
    }();
    *size = bytes;
    return path;
}

void BM_CsvImportFile(benchmark::State &state)
{
    qint64 size = 0;
    const QString &path = readFile(&size);
    qsizetype rows = 0;
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        const QString text = QString::fromUtf8(file.readAll());
        const CSVReader reader(text, CSVReader::Options{QStringLiteral(","), true, QString()});
        rows = reader.rows().size();
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(size * state.iterations());
    state.counters["file_MB"] = double(size) / 1e6;
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_CsvImportFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reader alone on text already decoded; the second variant puts a CJK
// character after every row's fourth delimiter, where the reader must ask
// for character boundaries.
void BM_CsvParse(benchmark::State &state)
{
    qint64 size = 0;
    const QString &path = readFile(&size);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    QString text = QString::fromUtf8(file.readAll());
    if (state.range(0) == 1)
        text.replace(QStringLiteral(",name "), QStringLiteral(",名前 "));
    for (auto _ : state) {
        const CSVReader reader(text, CSVReader::Options{QStringLiteral(","), true, QString()});
        benchmark::DoNotOptimize(reader.rows().size());
    }
    state.SetBytesProcessed(text.toUtf8().size() * state.iterations());
}
BENCHMARK(BM_CsvParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Psql
{
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

// psql's \copy of the rows into `path`: the server's CSV, written by psql.
Psql psqlCopy(const QString &path)
{
    Psql p;
    const QString bin = env("VARN_TEST_PG_BIN");
    p.program = bin.isEmpty() ? QStringLiteral("psql") : bin + QStringLiteral("/psql");
    QString quotedPath = path;
    quotedPath.replace(u'\'', QStringLiteral("''"));
    p.arguments = {QStringLiteral("-X"), QStringLiteral("-q"),
                   QStringLiteral("-h"), env("VARN_TEST_PG_HOST"),
                   QStringLiteral("-p"), env("VARN_TEST_PG_PORT"),
                   QStringLiteral("-U"), env("VARN_TEST_PG_USER"),
                   QStringLiteral("-d"), env("VARN_TEST_PG_DATABASE"),
                   QStringLiteral("-c"),
                   QStringLiteral("\\copy (") + QString::fromUtf8(kServerSelect) + QStringLiteral(") TO '") + quotedPath
                       + QStringLiteral("' WITH (FORMAT csv, HEADER)")};
    p.environment = QProcessEnvironment::systemEnvironment();
    p.environment.insert(QStringLiteral("PGPASSWORD"), env("VARN_TEST_PG_PASSWORD"));
    return p;
}

bool runPsql(const Psql &p)
{
    QProcess process;
    process.setProcessEnvironment(p.environment);
    process.start(p.program, p.arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Varn's way: connect, run the statement through the session, write every
// row of the result with the CSV export writer into `path`.
bool varnExport(const QString &path)
{
    ConnectionConfig config = testServerConfig();
    config.sslMode = SSLMode::prefer;
    PostgresSession session(config, testServerPassword());
    session.connect();
    const QueryResult result = session.execute(QString::fromUtf8(kServerSelect));
    session.disconnect();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    ExportWriter writer(ExportFormat::csv, result.columns, ExportOptions{true, QString()}, QString(),
                        [&](QStringView piece) { file.write(piece.toUtf8()); });
    writer.begin();
    for (qsizetype row = 0; row < result.rowCount(); ++row)
        writer.appendRow(result.rowView(row));
    writer.end();
    return result.rowCount() == kWriteRows;
}

// End to end from the server to a CSV file, both ways, the same rows: one
// round per iteration, the order reversed every other round. Counters: the
// median seconds of each and Varn's speed as a share of psql's.
void BM_ServerToCsvFile(benchmark::State &state)
{
    if (env("VARN_TEST_PG_PORT").isEmpty()) {
        state.SkipWithError("VARN_TEST_PG_* unset: start scripts/test-servers.sh to compare with psql");
        return;
    }
    const QString varnPath = benchPath("varn.csv");
    const QString psqlPath = benchPath("psql.csv");
    const Psql psql = psqlCopy(psqlPath);
    std::vector<double> varnSeconds, psqlSeconds;
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool varnTurn = (turn == 0) == (round % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            const bool ok = varnTurn ? varnExport(varnPath) : runPsql(psql);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!ok) {
                state.SkipWithError(varnTurn ? "the export failed" : "psql failed");
                return;
            }
            (varnTurn ? varnSeconds : psqlSeconds).push_back(seconds);
        }
        ++round;
    }
    QFile varnFile(varnPath);
    QFile psqlFile(psqlPath);
    varnFile.open(QIODevice::ReadOnly);
    psqlFile.open(QIODevice::ReadOnly);
    const qint64 bytes = psqlFile.size();
    // psql ends lines with a line feed, the export with CR LF.
    const bool same = psqlFile.readAll() == varnFile.readAll().replace("\r\n", "\n");
    QFile::remove(varnPath);
    QFile::remove(psqlPath);
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["same_bytes"] = same ? 1 : 0;
    state.counters["varn_s"] = median(varnSeconds);
    state.counters["psql_s"] = median(psqlSeconds);
    state.counters["varn_vs_psql"] = median(psqlSeconds) / median(varnSeconds);
}
BENCHMARK(BM_ServerToCsvFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(benchPath("import.csv"));
    return 0;
}
