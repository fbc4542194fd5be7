#pragma once

// Loads tests/fixtures/catalog_fixture.sql (and, when the superuser is
// known, catalog_fixture_admin.sql first) into the test database. The files
// hold several statements, dollar-quoted bodies among them, so they go
// through libpq's simple query protocol rather than a session.

#include "TestEnv.h"

#include <QFile>
#include <QString>
#include <libpq-fe.h>
#include <memory>
#include <string>

#ifndef VARN_TEST_FIXTURES_DIR
#error "VARN_TEST_FIXTURES_DIR must name the tests/fixtures folder"
#endif

namespace varn::testenv {

// Runs one SQL file as the given role; an empty text on success, otherwise
// what went wrong.
inline std::string runSqlFile(const QString &fileName, const QString &user, const QString &password)
{
    QFile file(QStringLiteral(VARN_TEST_FIXTURES_DIR "/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read " + file.fileName().toStdString();
    const QByteArray sql = file.readAll();

    const std::string host = get("VARN_TEST_PG_HOST").toStdString();
    const std::string port = get("VARN_TEST_PG_PORT").toStdString();
    const std::string database = get("VARN_TEST_PG_DATABASE").toStdString();
    const std::string role = user.toStdString();
    const std::string secret = password.toStdString();
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "application_name", nullptr};
    const char *values[] = {host.c_str(), port.c_str(), database.c_str(), role.c_str(), secret.c_str(),
                            "prefer", "varn-test-fixture", nullptr};
    std::unique_ptr<PGconn, void (*)(PGconn *)> conn(PQconnectdbParams(keys, values, 0), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return std::string("cannot connect: ") + PQerrorMessage(conn.get());

    std::string failure;
    if (!PQsendQuery(conn.get(), sql.constData()))
        return std::string("cannot send: ") + PQerrorMessage(conn.get());
    while (PGresult *result = PQgetResult(conn.get())) {
        const ExecStatusType status = PQresultStatus(result);
        if (failure.empty() && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            failure = fileName.toStdString() + ": " + PQresultErrorMessage(result);
        PQclear(result);
    }
    return failure;
}

// The catalog fixture, freshly made. The superuser part (a foreign-data
// wrapper for the foreign table) is left out when no superuser is known.
inline std::string loadCatalogFixture()
{
    if (has("VARN_TEST_PG_ADMIN_USER")) {
        const std::string failure = runSqlFile(QStringLiteral("catalog_fixture_admin.sql"),
                                               get("VARN_TEST_PG_ADMIN_USER"), get("VARN_TEST_PG_ADMIN_PASSWORD"));
        if (!failure.empty())
            return failure;
    }
    return runSqlFile(QStringLiteral("catalog_fixture.sql"), get("VARN_TEST_PG_USER"), get("VARN_TEST_PG_PASSWORD"));
}

} // namespace varn::testenv
