#pragma once

#include "QtPrinters.h"
#include "TestEnv.h"
#include "ThrownBy.h"
#include "core/QueryResult.h"
#include "postgres/PostgresSession.h"

#include <QString>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace varn::sessiontest {

// The test server's password role, TLS preferred.
inline ConnectionConfig serverConfig()
{
    ConnectionConfig config;
    config.host = testenv::get("VARN_TEST_PG_HOST");
    config.port = testenv::getInt("VARN_TEST_PG_PORT");
    config.database = testenv::get("VARN_TEST_PG_DATABASE");
    config.username = testenv::get("VARN_TEST_PG_USER");
    config.sslMode = SSLMode::prefer;
    config.connectTimeoutSeconds = 10;
    return config;
}

inline QString userPassword()
{
    return testenv::get("VARN_TEST_PG_PASSWORD");
}

inline std::unique_ptr<PostgresSession> connectedSession(const ConnectionConfig &config = serverConfig(),
                                                         const std::optional<QString> &password = userPassword())
{
    auto session = std::make_unique<PostgresSession>(config, password);
    session->connect();
    return session;
}

inline std::unique_ptr<PostgresSession> adminSession()
{
    ConnectionConfig config = serverConfig();
    config.username = testenv::get("VARN_TEST_PG_ADMIN_USER");
    return connectedSession(config, testenv::get("VARN_TEST_PG_ADMIN_PASSWORD"));
}

using testenv::thrownBy;

// The display text of the first cell of the first row.
inline QString firstCell(DatabaseSession &session, const QString &sql, const SQLParameters &parameters = {})
{
    const QueryResult result = session.execute(sql, parameters);
    if (result.rowCount() == 0 || result.row(0).values.isEmpty())
        return QStringLiteral("<no rows>");
    return result.displayText(0, 0);
}

// The server's version number (150004 for 15.4), read from the server itself:
// the tests run against any supported version, and a few details differ.
inline int serverVersionNumber(DatabaseSession &session)
{
    return firstCell(session, QStringLiteral("SELECT current_setting('server_version_num')")).toInt();
}

} // namespace varn::sessiontest
