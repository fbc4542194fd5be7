#pragma once

// What the benchmarks that run against the test server share: its
// connection settings from the VARN_TEST_PG_* variables (scripts/test-servers.sh
// start DIR, then source DIR/env.sh), a clock, and the bare libpq fetch that
// Varn's own paths are compared with.

#include "core/ConnectionConfig.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>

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

struct BareFetch
{
    double seconds = 0;
    qint64 rows = 0;
    qint64 payloadBytes = 0;
};

// The statement's rows fetched by libpq alone in binary single-row mode,
// every cell touched and nothing kept; exits the program on a failure.
inline BareFetch bareLibpqFetch(const ConnectionConfig &config, const QString &password, const QString &sql)
{
    const QByteArray host = config.host.toUtf8(), port = QByteArray::number(config.port),
                     database = config.database.toUtf8(), user = config.username.toUtf8(), secret = password.toUtf8();
    const char *keywords[] = {"host", "port", "dbname", "user", "password", "sslmode", "gssencmode", nullptr};
    const char *values[] = {host.constData(), port.constData(), database.constData(), user.constData(),
                            secret.constData(), "require", "disable", nullptr};
    PGconn *conn = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "bare connect failed: %s", PQerrorMessage(conn));
        std::exit(1);
    }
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
    PQfinish(conn);
    if (touched == 0xFFFFFFFFu)
        std::printf(" "); // keeps the touching from being optimised away
    return run;
}

} // namespace varn::bench
