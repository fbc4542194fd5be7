// One run against the test server (scripts/test-servers.sh start, then
// source its env.sh; needs psql): an entire-table export of 1,000,000 rows
// x 8 mixed columns, as CSV with a header and as JSON,
//   (a) by Varn's export job path: a new session, the columns as the data
//       browser reads them, the job's read-only transaction with the
//       settings it reads under, one streamed statement, the format's
//       writer and a save file, and
//   (b) by psql: \copy TABLE TO ... csv header for CSV, what a user types
//       (the server writes its own text of each value, no SELECT, no
//       casts); for JSON the server's row_to_json of a SELECT with every
//       column cast to text (the page statement's form; fixed, so Varn's
//       own statement changing does not move the anchor), one object a
//       line, written by psql -At,
// both from connect to a complete file, alternating over several rounds.
// For CSV also the CPU time each spends on it (user and system, every
// thread): (a) this process's, (b) the psql process's, as the kernel counts
// them.
// Prints each round, the medians and the median of the rounds' a/b,
// whether the two CSV files hold the same lines (the CSV export ends them
// in CR LF; values Varn writes in its own text differ), and the peak memory that (a) added for 250,000 and for
// 1,000,000 rows (flat when it does not grow with the rows).
//
// bench_export [rounds]   (default 5)

#include "core/SQLIdentifier.h"
#include "data/BrowseSQL.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"
#include "transfer/ExportJob.h"

#include "ProcessMemory.h"
#include "ServerBench.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <sys/resource.h>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kRows = 1'000'000;
const QString kTable = QStringLiteral("varn_bench_export");

// The table's columns as the data browser reads them (catalog order and
// types), and its export columns, as the export sheet hands them on.
struct Table
{
    QList<ColumnInfo> columns;
    QList<ResultColumn> resultColumns;
};

Table readTable(const std::shared_ptr<PostgresSession> &session)
{
    const Introspector introspector(session);
    Table table;
    for (const RelationInfo &relation : introspector.relations(QStringLiteral("public")))
        if (relation.name == kTable)
            table.columns = introspector.columns(relation.oid);
    const PGTypeMap types = session->typeMap();
    for (const ColumnInfo &column : table.columns)
        table.resultColumns.append(
            ResultColumn{column.name, column.typeOID, column.typeName, types.kind(column.typeOID)});
    return table;
}

QString selectAll(const Table &table, const QString &where = {})
{
    return BrowseSQL::selectAll(u"public", kTable, table.columns).sql + where;
}

// The JSON anchor's rows: every column cast to text under its own name.
QString selectAllCast(const Table &table)
{
    QStringList items;
    for (const ColumnInfo &column : table.columns) {
        const QString name = SQLIdentifier::quote(column.name);
        items.append(name + QStringLiteral("::text AS ") + name);
    }
    return QStringLiteral("SELECT ") + items.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
           + SQLIdentifier::qualified(u"public", kTable);
}

void prepareTable(PostgresSession &session)
{
    session.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS public.%1 (id int8 PRIMARY KEY, qty int4, "
                                   "price numeric(12,2), label text, flag bool, at timestamptz, day date, ratio float8)")
                        .arg(kTable));
    if (session.execute(QStringLiteral("SELECT count(*) FROM public.%1").arg(kTable)).value(0, 0).intValue() == kRows)
        return;
    std::printf("filling %s with %lld rows...\n", qPrintable(kTable), static_cast<long long>(kRows));
    session.execute(QStringLiteral("TRUNCATE public.%1").arg(kTable));
    session.execute(QStringLiteral(
        "INSERT INTO public.%1 SELECT i, i % 1000, (i * 1.37)::numeric(12,2), "
        "CASE WHEN i % 10 = 0 THEN NULL WHEN i % 7 = 0 THEN 'item \"' || i || '\", boxed' ELSE 'item ' || i END, "
        "i % 3 = 0, timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second', date '2020-01-01' + (i % 3000), "
        "i / 7.0 FROM generate_series(1, %2) AS i")
                        .arg(kTable)
                        .arg(kRows));
    session.execute(QStringLiteral("VACUUM ANALYZE public.%1").arg(kTable));
}

// The rows written.
qint64 varnExport(const Table &table, ExportFormat format, const QString &sql, const QString &path)
{
    PostgresSession session(testServerConfig(), testServerPassword());
    session.connect();
    ExportRequest request;
    request.path = path;
    request.format = format;
    request.options = ExportOptions{true, QString()};
    request.tableName = QStringLiteral("\"public\".\"") + kTable + QLatin1Char('"');
    request.columns = table.resultColumns;
    request.statement = SQLFragment{sql, {}};
    return ExportJob::readIntoFile(request, session, [](qint64) {}, [] {});
}

// CPU seconds (user and system) of this process's threads, or of its
// children that have ended.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void psqlExport(ExportFormat format, const QString &sql, const QString &path)
{
    const QString conninfo = psqlConninfo(testServerConfig());
    if (format == ExportFormat::csv)
        runPsql(conninfo, {QStringLiteral("-c"), QStringLiteral("\\copy public.%1 TO '%2' WITH (FORMAT csv, HEADER true)")
                                                     .arg(kTable, path)});
    else
        runPsql(conninfo, {QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-c"),
                           QStringLiteral("SELECT row_to_json(r) FROM (%1) AS r").arg(sql)},
                path);
}

// A digest of the file's lines without their line ends: the CSV export
// ends lines in CR LF, COPY in LF.
QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        hash.addData(line);
        hash.addData("\n");
    }
    return hash.result().toHex();
}

} // namespace

int main(int argc, char **argv)
{
    if (!haveTestServer())
        return 2;
    QTemporaryDir dir;
    Table table;
    {
        auto setup = std::make_shared<PostgresSession>(testServerConfig(), testServerPassword());
        setup->connect();
        prepareTable(*setup);
        table = readTable(setup);
        setup->execute(QStringLiteral("SELECT count(*) FROM (%1) AS warm").arg(selectAll(table))); // into the cache
    }
    if (table.columns.size() != 8) {
        std::fprintf(stderr, "the catalog shows %lld columns\n", static_cast<long long>(table.columns.size()));
        return 1;
    }

    const QString varnPath = dir.filePath(QStringLiteral("varn.out"));
    const QString psqlPath = dir.filePath(QStringLiteral("psql.out"));
    // --varn-only: one CSV export by (a) alone, to profile it.
    if (argc > 1 && qstrcmp(argv[1], "--varn-only") == 0) {
        const auto start = std::chrono::steady_clock::now();
        varnExport(table, ExportFormat::csv, selectAll(table), varnPath);
        std::printf("(a) Varn export %.3f s\n", secondsSince(start));
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("rows x columns                %lld x 8, %d rounds\n", static_cast<long long>(kRows), rounds);

    struct Workload
    {
        ExportFormat format;
        const char *name;
    };
    for (const Workload workload : {Workload{ExportFormat::csv, "export_csv_entire_table"},
                                    Workload{ExportFormat::json, "export_json_entire_table"}}) {
        const char *label = workload.format == ExportFormat::csv ? "CSV" : "JSON";
        Rounds cpu;
        const Rounds timed = alternate(
            rounds,
            [&] {
                const double cpuStart = cpuSeconds(RUSAGE_SELF);
                const double seconds = secondsOf([&] {
                    if (varnExport(table, workload.format, selectAll(table), varnPath) != kRows) {
                        std::fprintf(stderr, "Varn wrote the wrong number of rows\n");
                        std::exit(1);
                    }
                });
                cpu.varn.push_back(cpuSeconds(RUSAGE_SELF) - cpuStart);
                return seconds;
            },
            [&] {
                const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
                const double seconds =
                    secondsOf([&] { psqlExport(workload.format, selectAllCast(table), psqlPath); });
                cpu.anchor.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpuStart);
                return seconds;
            });
        for (size_t round = 0; round < timed.varn.size(); ++round)
            std::printf("%-4s round %zu: (a) Varn %.3f s, cpu %.3f s, (b) psql %.3f s, cpu %.3f s, a/b %.2f, cpu %.2f\n",
                        label, round + 1, timed.varn[round], cpu.varn[round], timed.anchor[round], cpu.anchor[round],
                        timed.varn[round] / timed.anchor[round], cpu.varn[round] / cpu.anchor[round]);
        std::printf("%-4s median (a) %.3f s, (b) %.3f s, median a/b %.2f (%lld and %lld bytes)\n", label,
                    median(timed.varn), median(timed.anchor), timed.ratio(),
                    static_cast<long long>(QFile(varnPath).size()), static_cast<long long>(QFile(psqlPath).size()));
        if (workload.format == ExportFormat::csv)
            std::printf("CSV  same lines as \\copy      %s\n", digest(varnPath) == digest(psqlPath) ? "yes" : "no");
        recordRatio(workload.name, timed);
        if (workload.format == ExportFormat::csv)
            recordRatio(std::string(workload.name) + "_cpu", cpu);
    }

    for (const qint64 rows : {kRows / 4, kRows}) {
        malloc_trim(0); // what earlier rounds freed is given back, so growth shows
        const long long before = statusBytes("VmRSS");
        resetPeakMemory();
        varnExport(table, ExportFormat::csv, selectAll(table, QStringLiteral(" WHERE id <= %1").arg(rows)), varnPath);
        std::printf("(a) peak memory added, %7lld rows   %lld KiB\n", static_cast<long long>(rows),
                    (statusBytes("VmHWM") - before) / 1024);
    }
    printRatios();
    return 0;
}
