#pragma once

// The connection to the PostgreSQL test server that scripts/test-servers.sh
// starts: its host, port and CA, verified TLS.

#include "TestEnv.h"
#include "core/ConnectionConfig.h"

#include <QUuid>

namespace varn::testenv {

// The test database as the ordinary test user unless told otherwise.
inline ConnectionConfig testServerConfig(const QString &database = get("VARN_TEST_PG_DATABASE"),
                                         const QString &user = get("VARN_TEST_PG_USER"))
{
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Test cluster");
    config.host = get("VARN_TEST_PG_HOST");
    config.port = getInt("VARN_TEST_PG_PORT");
    config.database = database;
    config.username = user;
    config.sslMode = SSLMode::verifyFull;
    config.rootCertificatePath = get("VARN_TEST_PG_CA");
    return config;
}

// How a PgBouncer test server pools server connections.
enum class Pooling { session, transaction };

// The same database through a PgBouncer test server, which speaks no TLS
// to its clients.
inline ConnectionConfig poolerConfig(const QString &user = get("VARN_TEST_PG_USER"),
                                     Pooling pooling = Pooling::session)
{
    ConnectionConfig config = testServerConfig(get("VARN_TEST_PG_DATABASE"), user);
    config.name = QStringLiteral("Test pooler");
    const bool transaction = pooling == Pooling::transaction;
    config.host = get(transaction ? "VARN_TEST_PGBOUNCER_TX_HOST" : "VARN_TEST_PGBOUNCER_HOST");
    config.port = getInt(transaction ? "VARN_TEST_PGBOUNCER_TX_PORT" : "VARN_TEST_PGBOUNCER_PORT");
    config.sslMode = SSLMode::disable;
    config.rootCertificatePath.clear();
    return config;
}

} // namespace varn::testenv
