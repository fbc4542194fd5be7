#pragma once

// What the benchmarks that run against the test server share: its
// connection settings from the VARN_TEST_PG_* variables (scripts/test-servers.sh
// start DIR, then source DIR/env.sh) and the bare libpq fetch that
// Varn's own paths are compared with.

#include "Ratio.h"
#include "SessionConnectionLender.h"
#include "core/ConnectionConfig.h"
#include "postgres/PostgresSession.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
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

// The same fetch over the session's own connection, so that one server
// process serves both contenders: two server processes can differ in speed
// by half when the machine's CPUs do, and the figure would measure which
// CPU each landed on.
inline BareFetch bareFetch(PostgresSession &session, const QString &sql)
{
    BareFetch fetched;
    SessionConnectionLender::lend(session, [&](PGconn *conn) { fetched = bareFetch(conn, sql); });
    return fetched;
}

// The libpq connection string psql is given for `config` (its sslMode as
// bareConnect maps it), reaching the server at `hostAddress`:`port` when
// given (a tunnel's end), else at the config's own.
inline QString psqlConninfo(const ConnectionConfig &config, const QString &hostAddress = {}, qint64 port = 0)
{
    const char *sslmode = config.sslMode == SSLMode::disable ? "disable"
                          : config.sslMode == SSLMode::prefer ? "prefer"
                                                              : "require";
    QString conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=%5 gssencmode=disable")
                           .arg(config.host)
                           .arg(port ? port : config.port)
                           .arg(config.database, config.username, QLatin1String(sslmode));
    if (!hostAddress.isEmpty())
        conninfo += QStringLiteral(" hostaddr=") + hostAddress;
    return conninfo;
}

// Starts psql -X -q -v ON_ERROR_STOP=1 -d CONNINFO ARGUMENTS... with the
// test server's password, from VARN_TEST_PG_BIN when set.
inline void startPsql(QProcess &psql, const QString &conninfo, const QStringList &arguments)
{
    const QString bin = env("VARN_TEST_PG_BIN");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), testServerPassword());
    psql.setProcessEnvironment(environment);
    psql.start(bin.isEmpty() ? QStringLiteral("psql") : bin + QStringLiteral("/psql"),
               QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                           QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), conninfo}
                   + arguments);
}

[[noreturn]] inline void psqlFailed(QProcess &psql)
{
    std::fprintf(stderr, "psql failed: %s\n", psql.readAllStandardError().constData());
    std::exit(1);
}

// Runs psql as startPsql does until it ends; exits the program when it
// fails. Its standard output goes to `output` when given.
inline void runPsql(const QString &conninfo, const QStringList &arguments, const QString &output = {})
{
    QProcess psql;
    if (!output.isEmpty())
        psql.setStandardOutputFile(output);
    startPsql(psql, conninfo, arguments);
    if (!psql.waitForFinished(-1) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0)
        psqlFailed(psql);
}

} // namespace varn::bench
