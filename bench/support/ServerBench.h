#pragma once

// What the benchmarks that run against the test server share: its
// connection settings from the VARN_TEST_PG_* variables (scripts/test-servers.sh
// start DIR, then source DIR/env.sh), a clock, and the bare libpq fetch that
// Varn's own paths are compared with.

#include "core/ConnectionConfig.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <vector>

namespace varn::bench {

inline QString env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? QString::fromUtf8(value) : QString();
}

// False, with a hint on stderr, when the server's variables are not set.
inline bool haveTestServer()
{
    if (!env("VARN_TEST_PG_PORT").isEmpty())
        return true;
    std::fprintf(stderr, "Set the VARN_TEST_PG_* variables: scripts/test-servers.sh start DIR; . DIR/env.sh\n");
    return false;
}

inline ConnectionConfig testServerConfig()
{
    ConnectionConfig config;
    config.host = env("VARN_TEST_PG_HOST");
    config.port = env("VARN_TEST_PG_PORT").toLongLong();
    config.database = env("VARN_TEST_PG_DATABASE");
    config.username = env("VARN_TEST_PG_USER");
    config.sslMode = SSLMode::require;
    return config;
}

inline QString testServerPassword()
{
    return env("VARN_TEST_PG_PASSWORD");
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value; the mean of the two middle ones for an even count.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct BareFetch
{
    double seconds = 0;
    qint64 rows = 0;
    qint64 payloadBytes = 0;
};

// A libpq connection to the config's host and port, TLS as its sslMode
// says (disable, prefer or require); exits the program on a failure.
inline PGconn *bareConnect(const ConnectionConfig &config, const QString &password)
{
    const QByteArray host = config.host.toUtf8(), port = QByteArray::number(config.port),
                     database = config.database.toUtf8(), user = config.username.toUtf8(), secret = password.toUtf8();
    const char *sslmode = config.sslMode == SSLMode::disable ? "disable"
                          : config.sslMode == SSLMode::prefer ? "prefer"
                                                              : "require";
    const char *keywords[] = {"host", "port", "dbname", "user", "password", "sslmode", "gssencmode", nullptr};
    const char *values[] = {host.constData(), port.constData(), database.constData(), user.constData(),
                            secret.constData(), sslmode, "disable", nullptr};
    PGconn *conn = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "bare connect failed: %s", PQerrorMessage(conn));
        std::exit(1);
    }
    return conn;
}

// The statement's rows fetched over `conn` by libpq alone in binary
// single-row mode, as the session sends a statement, every cell touched and
// nothing kept; exits the program on a failure.
inline BareFetch bareFetch(PGconn *conn, const QString &sql)
{
    BareFetch run;
    unsigned touched = 0;
    const QByteArray text = sql.toUtf8();
    const auto start = std::chrono::steady_clock::now();
    PQsendQueryParams(conn, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    PQsetSingleRowMode(conn);
    while (PGresult *result = PQgetResult(conn)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_SINGLE_TUPLE) {
            const int columns = PQnfields(result);
            for (int column = 0; column < columns; ++column) {
                if (PQgetisnull(result, 0, column))
                    continue;
                const int length = PQgetlength(result, 0, column);
                const char *bytes = PQgetvalue(result, 0, column);
                run.payloadBytes += length;
                touched += length > 0 ? unsigned(bytes[0]) ^ unsigned(bytes[length - 1]) : 0;
            }
            ++run.rows;
        } else if (status != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "bare query failed: %s", PQresultErrorMessage(result));
            std::exit(1);
        }
        PQclear(result);
    }
    run.seconds = secondsSince(start);
    if (touched == 0xFFFFFFFFu)
        std::printf(" "); // keeps the touching from being optimised away
    return run;
}

// The same over a connection of its own, made before the clock starts.
inline BareFetch bareLibpqFetch(const ConnectionConfig &config, const QString &password, const QString &sql)
{
    PGconn *conn = bareConnect(config, password);
    const BareFetch run = bareFetch(conn, sql);
    PQfinish(conn);
    return run;
}

} // namespace varn::bench
