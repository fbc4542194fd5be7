#pragma once

// Plain libpq access to the PostgreSQL test server for the decoder tests:
// they check the decoder against the server itself, independently of the
// session code.

#include "TestEnv.h"
#include "core/NumberText.h"
#include "core/PGType.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <libpq-fe.h>
#include <memory>
#include <vector>

namespace varn::testserver {

struct ConnectionDeleter
{
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

struct ResultDeleter
{
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Connects as the test role, or as the superuser when `admin` is set, to
// `database` (the test database when empty). TLS is verified when the test
// servers provide their CA.
inline Connection connect(bool admin, const QString &database = {})
{
    const QByteArray host = testenv::get("VARN_TEST_PG_HOST").toUtf8();
    const QByteArray port = testenv::get("VARN_TEST_PG_PORT").toUtf8();
    const QByteArray db = (database.isEmpty() ? testenv::get("VARN_TEST_PG_DATABASE") : database).toUtf8();
    const QByteArray user = testenv::get(admin ? "VARN_TEST_PG_ADMIN_USER" : "VARN_TEST_PG_USER").toUtf8();
    const QByteArray password = testenv::get(admin ? "VARN_TEST_PG_ADMIN_PASSWORD" : "VARN_TEST_PG_PASSWORD").toUtf8();
    const QByteArray ca = testenv::get("VARN_TEST_PG_CA").toUtf8();
    std::vector<const char *> keys = {"hostaddr", "port", "dbname", "user", "password", "connect_timeout"};
    std::vector<const char *> values = {host.constData(), port.constData(), db.constData(), user.constData(),
                                        password.constData(), "10"};
    if (!ca.isEmpty()) {
        keys.insert(keys.end(), {"host", "sslmode", "sslrootcert"});
        values.insert(values.end(), {"localhost", "verify-full", ca.constData()});
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    return Connection(PQconnectdbParams(keys.data(), values.data(), 0));
}

// Runs one statement; the result for the caller to check.
inline Result exec(PGconn *conn, const char *sql, int resultFormat = 0)
{
    return Result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, resultFormat));
}

inline bool ok(const Result &result)
{
    const ExecStatusType status = PQresultStatus(result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Every row of pg_type, read the way a session builds its type map.
inline QList<PGTypeInfo> fetchTypeCatalog(PGconn *conn)
{
    const Result result = exec(conn,
        "SELECT t.oid, t.typname, n.nspname, t.typcategory, t.typelem, t.typbasetype, t.typtype,"
        " COALESCE(r.rngsubtype, m.rngsubtype, 0)"
        " FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace"
        " LEFT JOIN pg_range r ON r.rngtypid = t.oid"
        " LEFT JOIN pg_range m ON m.rngmultitypid = t.oid");
    QList<PGTypeInfo> types;
    if (!ok(result))
        return types;
    const auto text = [&](int row, int column) { return QString::fromUtf8(PQgetvalue(result.get(), row, column)); };
    const auto number = [&](int row, int column) { return parseUInt32Strict(text(row, column)).value_or(0); };
    for (int row = 0; row < PQntuples(result.get()); ++row)
        types.append({number(row, 0), text(row, 1), text(row, 2), text(row, 3).at(0), number(row, 4), number(row, 5),
                      text(row, 6).at(0), number(row, 7)});
    return types;
}

} // namespace varn::testserver
