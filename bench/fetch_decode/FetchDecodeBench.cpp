// Fetching 1,000,000 rows of (int8, float8, numeric, text, timestamptz, uuid,
// bool, jsonb) from the test server (scripts/test-servers.sh start DIR, then
// source DIR/env.sh), by two contenders on the same statement:
//   bare     a libpq loop in binary single-row mode, as the session sends
//            the statement, that touches every cell and keeps nothing;
//   session  PostgresSession::execute without a row limit, into a QueryResult.
// Over plain TCP and over TLS; cold (every run in a fresh process that has
// touched no memory yet, each with its own connection) and in one process
// over one connection, after a run of each, where neither side carries
// memory over: before every run the session's kept result blocks go back
// to the system (as they do once a session idles) and the heap is trimmed,
// so each run pays for the memory it touches. Each round runs both
// contenders, the order alternating between rounds. Reported per run: wall
// time, CPU time, the peak resident memory the run added and what stayed
// resident once its result was dropped; then the medians and session/bare
// ratios (CPU time too: the process's, every thread), and the session's true
// peak against the rows' payload. Then the
// same rows with an int4 column besides, over TLS. The ratio lines are the
// one-process TLS ones: one server process serves both sides.
//
// bench_fetch_decode [rounds]   (default 5)

#include "core/ResultPages.h"
#include "postgres/PostgresSession.h"

#include "ProcessMemory.h"
#include "ServerBench.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 kRows = 1'000'000;
const char *const kTable = "varn_bench_fetch_decode";

ConnectionConfig benchConfig(bool tls)
{
    ConnectionConfig config = testServerConfig();
    config.sslMode = tls ? SSLMode::require : SSLMode::disable;
    return config;
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// With `int4`, an int4 column besides the eight.
QString selectAll(bool int4 = false)
{
    return QStringLiteral("SELECT i, %1f, n, t, ts, u, b, j FROM %2 ORDER BY i")
        .arg(int4 ? QLatin1String("i::int4 AS q, ") : QLatin1String(), QLatin1String(kTable));
}

void prepareTable(PostgresSession &session)
{
    session.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (i int8 PRIMARY KEY, f float8, n numeric, t text, "
                                   "ts timestamptz, u uuid, b bool, j jsonb)")
                        .arg(QLatin1String(kTable)));
    const QueryResult count = session.execute(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(kTable)));
    if (count.value(0, 0).intValue() == kRows)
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

enum Contender { bare = 0, session = 1 };
const char *const contenderNames[] = {"bare", "session"};

struct Sample
{
    double seconds = 0;
    double cpu = 0;
    qint64 rows = 0;
    qint64 payloadBytes = 0;
    qint64 peakAdded = 0;     // resident peak during the run, above the start
    qint64 residentAfter = 0; // resident once the result is dropped, above the start
};

// Both contenders over one connection, in one process.
struct Contenders
{
    Contenders(const ConnectionConfig &config, const QString &password, QString statement)
        : sql(std::move(statement)), session(config, password)
    {
        session.connect();
    }

    Sample run(Contender which)
    {
        Sample sample;
        PageBuffer::releasePool();
        malloc_trim(0);
        resetPeakMemory();
        const qint64 before = statusBytes("VmRSS");
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (which == bare) {
            const BareFetch fetched = bareFetch(session, sql);
            sample.rows = fetched.rows;
            sample.payloadBytes = fetched.payloadBytes;
            sample.seconds = secondsSince(start);
            sample.cpu = cpuSeconds() - cpuStart;
            sample.peakAdded = statusBytes("VmHWM") - before;
        } else {
            {
                const QueryResult result = session.execute(sql);
                sample.seconds = secondsSince(start);
                sample.cpu = cpuSeconds() - cpuStart;
                sample.peakAdded = statusBytes("VmHWM") - before;
                sample.rows = result.rowCount();
            }
        }
        sample.residentAfter = statusBytes("VmRSS") - before;
        return sample;
    }

    QString sql;
    PostgresSession session;
};

// Runs `work` in a child process and reads back the samples it writes.
template <typename Work>
std::vector<Sample> inChild(Work work)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::vector<Sample> samples = work();
        const ssize_t wanted = ssize_t(samples.size() * sizeof(Sample));
        if (write(fds[1], samples.data(), size_t(wanted)) != wanted)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::vector<Sample> samples;
    Sample sample;
    while (read(fds[0], &sample, sizeof sample) == ssize_t(sizeof sample))
        samples.push_back(sample);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measuring process failed\n");
        std::exit(1);
    }
    return samples;
}

// Wall and CPU seconds, session against bare, round by round.
struct Figures
{
    Rounds wall, cpu;
};

// Prints the runs and their medians; returns their figures.
Figures report(const char *title, const std::vector<Sample> (&samples)[2])
{
    std::printf("\n%s\n", title);
    std::printf("  round  %-8s %8s %8s %10s %10s\n", "", "wall s", "cpu s", "peak MiB", "kept MiB");
    for (size_t round = 0; round < samples[bare].size(); ++round)
        for (int which : {bare, session}) {
            const Sample &s = samples[which][round];
            std::printf("  %5zu  %-8s %8.3f %8.3f %10.1f %10.1f\n", round + 1, contenderNames[which], s.seconds, s.cpu,
                        mebibytes(double(s.peakAdded)), mebibytes(double(s.residentAfter)));
        }
    std::vector<double> wall[2], cpu[2], peak[2], kept[2];
    Rounds rounds;
    for (int which : {bare, session})
        for (const Sample &s : samples[which]) {
            wall[which].push_back(s.seconds);
            cpu[which].push_back(s.cpu);
            peak[which].push_back(double(s.peakAdded));
            kept[which].push_back(double(s.residentAfter));
        }
    Rounds cpuRounds;
    for (size_t round = 0; round < samples[bare].size(); ++round) {
        rounds.add(samples[session][round].seconds, samples[bare][round].seconds);
        cpuRounds.add(samples[session][round].cpu, samples[bare][round].cpu);
    }
    const double payload = double(samples[bare].front().payloadBytes);
    std::vector<double> paired;
    for (size_t round = 0; round < rounds.varn.size(); ++round)
        paired.push_back(rounds.varn[round] / rounds.anchor[round]);
    std::printf("  median wall     bare %.3f s, session %.3f s: median session/bare %.2f (rounds %.2f-%.2f)\n",
                median(wall[bare]), median(wall[session]), rounds.ratio(),
                *std::min_element(paired.begin(), paired.end()), *std::max_element(paired.begin(), paired.end()));
    std::printf("  median cpu      bare %.3f s, session %.3f s: median session/bare %.2f\n", median(cpu[bare]),
                median(cpu[session]), cpuRounds.ratio());
    std::printf("  session peak    %.1f MiB = %.0f bytes per row, %.2fx the payload (%.1f bytes per row)\n",
                mebibytes(median(peak[session])), median(peak[session]) / double(kRows), median(peak[session]) / payload,
                payload / double(kRows));
    std::printf("  after the drop  session keeps %.1f MiB resident, bare %.1f MiB\n", mebibytes(median(kept[session])),
                mebibytes(median(kept[bare])));
    return Figures{rounds, cpuRounds};
}

} // namespace

int main(int argc, char **argv)
{
    if (!haveTestServer())
        return 2;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString password = testServerPassword();
    inChild([&] {
        PostgresSession setup(benchConfig(true), password);
        setup.connect();
        prepareTable(setup);
        setup.execute(QStringLiteral("SELECT count(*) FROM (%1) AS warm").arg(selectAll())); // into the cache
        return std::vector<Sample>();
    });

    struct Workload
    {
        const char *name;
        const char *columns;
        bool int4;
        std::vector<bool> transports; // TLS or not
    };
    for (const Workload &workload :
         {Workload{"fetch_decode", "int8, float8, numeric, text, timestamptz, uuid, bool, jsonb", false, {false, true}},
          Workload{"fetch_decode_int4", "int8, int4, float8, numeric, text, timestamptz, uuid, bool, jsonb", true,
                   {true}}}) {
        std::printf("\n%lld rows x (%s), %d rounds\n", static_cast<long long>(kRows), workload.columns, rounds);
        const QString sql = selectAll(workload.int4);
        for (bool tls : workload.transports) {
            const ConnectionConfig config = benchConfig(tls);
            std::vector<Sample> cold[2];
            for (int round = 0; round < rounds; ++round) {
                const Contender first = round % 2 ? session : bare;
                for (Contender which : {first, Contender(1 - first)})
                    cold[which].push_back(
                        inChild([&] { return std::vector<Sample>{Contenders(config, password, sql).run(which)}; })
                            .front());
            }
            std::vector<Sample> warm[2];
            const std::vector<Sample> warmRuns = inChild([&] {
                Contenders contenders(config, password, sql);
                contenders.run(bare);
                contenders.run(session);
                std::vector<Sample> out;
                for (int round = 0; round < rounds; ++round) {
                    const Contender first = round % 2 ? session : bare;
                    Sample a = contenders.run(first);
                    Sample b = contenders.run(Contender(1 - first));
                    out.push_back(first == bare ? a : b);
                    out.push_back(first == bare ? b : a);
                }
                return out;
            });
            for (size_t i = 0; i < warmRuns.size(); ++i)
                warm[i % 2].push_back(warmRuns[i]);

            for (const auto *samples : {&cold, &warm})
                for (int which : {bare, session})
                    for (const Sample &s : (*samples)[which])
                        if (s.rows != kRows) {
                            std::fprintf(stderr, "%s fetched %lld rows\n", contenderNames[which],
                                         static_cast<long long>(s.rows));
                            return 1;
                        }
            report(tls ? "TLS, cold (a fresh process per run)" : "plain TCP, cold (a fresh process per run)", cold);
            const Figures warmFigures = report(tls ? "TLS, one process, nothing carried over"
                                                 : "plain TCP, one process, nothing carried over",
                                             warm);
            // The figure that stands for the workload: a running Varn over
            // TLS, which the server offers and Varn prefers.
            if (tls) {
                recordRatio(workload.name, warmFigures.wall);
                recordRatio(std::string(workload.name) + "_cpu", warmFigures.cpu);
            }
        }
    }
    printRatios();
    return 0;
}
