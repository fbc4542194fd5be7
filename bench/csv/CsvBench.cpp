// Speed of the CSV export writer (rows in memory into a file) and of the CSV
// import reader on a 100 MB file, each against the physical bound of its
// file's bytes. The whole way from the server to a CSV
// file, as the application exports an entire table, is bench_export's.

#include "data/CSVReader.h"
#include "data/ExportWriter.h"

#include "GoogleBench.h"
#include "ProcessMemory.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <benchmark/benchmark.h>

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

// The content of rows with k = id % kPool.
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

// The writer against the physical bound: the same bytes, made beforehand,
// written into a file. Each iteration is a round of both, who goes first
// alternating.
void BM_CsvExportToFile(benchmark::State &state)
{
    pool();
    const QString path = benchPath("export.csv");
    const QString plainPath = benchPath("export-plain.csv");
    writeCsv(path, state.range(0));
    QByteArray made;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        made = file.readAll();
    }
    qint64 bytes = 0;
    long long growth = 0;
    const Rounds rounds = timeRounds(
        state, 1,
        [&](int) {
            resetPeakMemory();
            const long long before = statusBytes("VmRSS");
            bytes = writeCsv(path, state.range(0));
            growth = std::max(growth, statusBytes("VmHWM") - before);
        },
        [&](int) {
            QFile file(plainPath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(made) != made.size())
                std::abort();
        });
    QFile::remove(path);
    QFile::remove(plainPath);
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["peak_growth_MB"] = mebibytes(double(growth));
    state.counters["plain_write_ms"] = median(rounds.anchor) * 1e3;
    state.counters["ratio"] = rounds.ratio();
    if (state.range(0) == kWriteRows)
        recordRatio("csv_write_1m_rows", rounds);
}
BENCHMARK(BM_CsvExportToFile)->Arg(100'000)->Arg(kWriteRows)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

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

// Reading, decoding and parsing the file against the physical bound:
// reading it and counting its line feeds. Each iteration is a round of
// both, who goes first alternating.
void BM_CsvImportFile(benchmark::State &state)
{
    qint64 size = 0;
    const QString &path = readFile(&size);
    auto readAll = [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        return file.readAll();
    };
    qsizetype rows = 0, lines = 0;
    const Rounds rounds = timeRounds(
        state, 1,
        [&](int) {
            const QString text = QString::fromUtf8(readAll());
            const CSVReader reader(text, CSVReader::Options{QStringLiteral(","), true, QString()});
            rows = reader.rows().size(); // read after the rounds, so nothing here is dropped
        },
        [&](int) {
            const QByteArray bytes = readAll();
            lines = std::count(bytes.begin(), bytes.end(), '\n');
        });
    state.SetBytesProcessed(size * state.iterations());
    state.counters["file_MB"] = double(size) / 1e6;
    state.counters["rows"] = double(rows);
    state.counters["lines"] = double(lines);
    state.counters["plain_read_ms"] = median(rounds.anchor) * 1e3;
    state.counters["ratio"] = rounds.ratio();
    recordRatio("csv_read_100mb", rounds);
}
BENCHMARK(BM_CsvImportFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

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

} // namespace

int main(int argc, char **argv)
{
    const int status = runBenchmarks(argc, argv);
    QFile::remove(benchPath("import.csv"));
    return status;
}
