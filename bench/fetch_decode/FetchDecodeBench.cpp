// One run against the test server (scripts/test-servers.sh start, then
// source its env.sh): 1,000,000 rows of (int8, float8, numeric, text,
// timestamptz, uuid, bool, jsonb) fetched
//   (a) by a bare libpq loop in binary single-row mode that touches every
//       cell and keeps nothing, and
//   (b) through PostgresSession::execute without a row limit, decoded into
//       a QueryResult.
// Prints both times, b/a, and the peak memory (b) added per row beside the
// rows' raw payload. (b) runs first so the process's peak is its own.

#include "postgres/PostgresSession.h"

#include "ServerBench.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kRows = 1'000'000;
const char *const kTable = "varn_bench_fetch_decode";

// Resident memory now, in bytes.
qint64 residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

QString selectAll()
{
    return QStringLiteral("SELECT i, f, n, t, ts, u, b, j FROM %1 ORDER BY i").arg(QLatin1String(kTable));
}

void prepareTable(PostgresSession &session)
{
    session.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (i int8 PRIMARY KEY, f float8, n numeric, t text, "
                                   "ts timestamptz, u uuid, b bool, j jsonb)")
                        .arg(QLatin1String(kTable)));
    const QueryResult count = session.execute(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(kTable)));
    if (count.rows.first().values.first().intValue() == kRows)
        return;
    std::printf("filling %s with %lld rows...\n", kTable, static_cast<long long>(kRows));
    session.execute(QStringLiteral("TRUNCATE %1").arg(QLatin1String(kTable)));
    session.execute(QStringLiteral(
        "INSERT INTO %1 SELECT i, i * 1.25, (i * 3.14159)::numeric(14, 5), 'row number ' || i, "
        "timestamptz '2024-01-01 00:00:00+00' + i * interval '1 second', md5(i::text)::uuid, i % 2 = 0, "
        "jsonb_build_object('id', i, 'tag', 'x' || (i % 100)) FROM generate_series(1, %2) AS i")
                        .arg(QLatin1String(kTable))
                        .arg(kRows));
    session.execute(QStringLiteral("VACUUM ANALYZE %1").arg(QLatin1String(kTable)));
}

} // namespace

int main()
{
    if (!haveTestServer())
        return 2;
    const ConnectionConfig config = testServerConfig();
    const QString password = testServerPassword();
    {
        PostgresSession setup(config, password);
        setup.connect();
        prepareTable(setup);
        setup.execute(QStringLiteral("SELECT count(*) FROM (%1) AS warm").arg(selectAll())); // into the cache
        setup.disconnect();
    }

    double sessionSeconds = 0;
    double sessionTransfer = 0;
    qint64 sessionRows = 0;
    qint64 peakAdded = 0;
    {
        PostgresSession session(config, password);
        session.connect();
        const qint64 before = residentBytes();
        const auto start = std::chrono::steady_clock::now();
        const QueryResult result = session.execute(selectAll());
        sessionSeconds = secondsSince(start);
        sessionRows = result.rows.size();
        sessionTransfer = result.duration;
        peakAdded = peakResidentBytes() - before;
        session.disconnect();
    }

    const BareFetch bare = bareLibpqFetch(config, password, selectAll());
    if (bare.rows != kRows || sessionRows != kRows) {
        std::fprintf(stderr, "row counts differ: bare %lld, session %lld\n", static_cast<long long>(bare.rows),
                     static_cast<long long>(sessionRows));
        return 1;
    }
    const double payloadPerRow = double(bare.payloadBytes) / double(bare.rows);
    const double peakPerRow = double(peakAdded) / double(sessionRows);
    std::printf("rows                          %lld\n", static_cast<long long>(kRows));
    std::printf("(a) bare libpq, binary        %.3f s\n", bare.seconds);
    std::printf("(b) PostgresSession::execute  %.3f s\n", sessionSeconds);
    std::printf("    of which the transfer      %.3f s (the result's duration; the rest is decoding)\n", sessionTransfer);
    std::printf("b/a                           %.2f\n", sessionSeconds / bare.seconds);
    std::printf("(b) peak memory per row       %.0f bytes\n", peakPerRow);
    std::printf("raw payload per row           %.1f bytes\n", payloadPerRow);
    std::printf("peak / payload                %.2f\n", peakPerRow / payloadPerRow);
    return 0;
}
