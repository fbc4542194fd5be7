// One run against the test server (scripts/test-servers.sh start, then
// source its env.sh; needs psql): an entire-table export of 1,000,000 rows
// x 8 mixed columns to CSV with a header,
//   (a) by Varn's export job path: a new session, one streamed statement,
//       the CSV writer and a save file, and
//   (b) by psql -c "\copy (the same SELECT) TO ... csv header",
// both from connect to a complete file, alternating over several rounds.
// Prints each round, the best of each and the ratio a/b, whether the two
// files hold the same lines (the CSV export ends them in CR LF), and the
// peak memory that (a) added for 250,000 and for 1,000,000 rows (flat when
// it does not grow with the rows).

#include "data/BrowseSQL.h"
#include "postgres/PostgresSession.h"
#include "transfer/ExportJob.h"

#include "ServerBench.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kRows = 1'000'000;
constexpr int kRounds = 3;
const QString kTable = QStringLiteral("varn_bench_export");

// Peak resident memory since the last reset, and the reset (Linux).
qint64 statusKilobytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QList<ColumnInfo> columns()
{
    QList<ColumnInfo> list;
    for (const char *name : {"id", "qty", "price", "label", "flag", "at", "day", "ratio"}) {
        ColumnInfo column;
        column.name = QString::fromLatin1(name);
        list.append(column);
    }
    return list;
}

QString selectAll(const QString &where = {})
{
    return BrowseSQL::selectAll(u"public", kTable, columns()).sql + where;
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

qint64 varnExport(const QString &sql, const QString &path)
{
    PostgresSession session(testServerConfig(), testServerPassword());
    session.connect();
    ExportRequest request;
    request.path = path;
    request.format = ExportFormat::csv;
    request.options = ExportOptions{true, QString()};
    request.tableName = QStringLiteral("\"public\".\"") + kTable + QLatin1Char('"');
    for (const ColumnInfo &column : columns())
        request.columns.append(ResultColumn{column.name, 25, QStringLiteral("text"), PGTypeKind::text});
    request.statement = SQLFragment{sql, {}};
    return ExportJob::writeFile(request, &session, [](qint64) {}, [] {});
}

bool psqlExport(const QString &sql, const QString &path)
{
    const ConnectionConfig config = testServerConfig();
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), testServerPassword());
    psql.setProcessEnvironment(environment);
    const QString conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=require gssencmode=disable")
                                 .arg(config.host)
                                 .arg(config.port)
                                 .arg(config.database, config.username);
    psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), conninfo, QStringLiteral("-c"),
                                        QStringLiteral("\\copy (%1) TO '%2' WITH (FORMAT csv, HEADER true)").arg(sql, path)});
    psql.waitForFinished(-1);
    if (psql.exitCode() != 0)
        std::fprintf(stderr, "psql failed: %s\n", psql.readAllStandardError().constData());
    return psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0;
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
    {
        PostgresSession setup(testServerConfig(), testServerPassword());
        setup.connect();
        prepareTable(setup);
        setup.execute(QStringLiteral("SELECT count(*) FROM (%1) AS warm").arg(selectAll())); // into the cache
    }

    const QString varnPath = dir.filePath(QStringLiteral("varn.csv"));
    const QString psqlPath = dir.filePath(QStringLiteral("psql.csv"));
    // --varn-only: one export by (a) alone, to profile it.
    if (argc > 1 && qstrcmp(argv[1], "--varn-only") == 0) {
        const auto start = std::chrono::steady_clock::now();
        varnExport(selectAll(), varnPath);
        std::printf("(a) Varn export %.3f s\n", secondsSince(start));
        return 0;
    }
    double bestVarn = 1e9, bestPsql = 1e9;
    for (int round = 1; round <= kRounds; ++round) {
        // Alternate who goes first.
        double varnSeconds = 0, psqlSeconds = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool varnTurn = (turn == 0) == (round % 2 == 1);
            const auto start = std::chrono::steady_clock::now();
            if (varnTurn) {
                if (varnExport(selectAll(), varnPath) != kRows) {
                    std::fprintf(stderr, "Varn wrote the wrong number of rows\n");
                    return 1;
                }
                varnSeconds = secondsSince(start);
            } else {
                if (!psqlExport(selectAll(), psqlPath))
                    return 1;
                psqlSeconds = secondsSince(start);
            }
        }
        std::printf("round %d: (a) Varn %.3f s, (b) psql \\copy %.3f s, a/b %.2f\n", round, varnSeconds, psqlSeconds,
                    varnSeconds / psqlSeconds);
        bestVarn = std::min(bestVarn, varnSeconds);
        bestPsql = std::min(bestPsql, psqlSeconds);
    }
    std::printf("rows x columns                %lld x 8\n", static_cast<long long>(kRows));
    std::printf("best (a) Varn export          %.3f s\n", bestVarn);
    std::printf("best (b) psql \\copy           %.3f s\n", bestPsql);
    std::printf("a/b                           %.2f\n", bestVarn / bestPsql);
    std::printf("same lines                    %s (%lld and %lld bytes)\n",
                digest(varnPath) == digest(psqlPath) ? "yes" : "no", static_cast<long long>(QFile(varnPath).size()),
                static_cast<long long>(QFile(psqlPath).size()));

    for (const qint64 rows : {kRows / 4, kRows}) {
        const qint64 before = statusKilobytes("VmRSS:");
        resetPeak();
        varnExport(selectAll(QStringLiteral(" WHERE id <= %1").arg(rows)), varnPath);
        std::printf("(a) peak memory added, %7lld rows   %lld KiB\n", static_cast<long long>(rows),
                    static_cast<long long>(statusKilobytes("VmHWM:") - before));
    }
    return 0;
}
