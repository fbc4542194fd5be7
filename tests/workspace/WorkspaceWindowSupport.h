#pragma once

// Shared pieces of the workspace window tests: sample catalog records, a
// connection nobody answers, and waiting for the event loop.

#include "model/WorkspaceModel.h"

#include <QTest>
#include <QUuid>
#include <chrono>

#include <gtest/gtest.h>

namespace varn::uitest {

inline RelationInfo relation(const QString &schema, const QString &name, RelationKind kind = RelationKind::table,
                             bool rowLevelSecurity = false)
{
    static quint32 nextOid = 70000;
    RelationInfo info;
    info.oid = nextOid++;
    info.schema = schema;
    info.name = name;
    info.kind = kind;
    info.owner = QStringLiteral("alice");
    info.hasRowLevelSecurity = rowLevelSecurity;
    return info;
}

inline SchemaInfo schema(const QString &name, bool isSystem = false)
{
    return SchemaInfo{name, QStringLiteral("alice"), isSystem};
}

// A connection to a loopback port where nothing listens: its connect fails
// at once.
inline ConnectionConfig unreachableConfig(const QString &name = QStringLiteral("nowhere"))
{
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = name;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 1;
    config.database = QStringLiteral("shopdb");
    config.username = QStringLiteral("alice");
    config.sslMode = SSLMode::disable;
    config.connectTimeoutSeconds = 5;
    return config;
}

// Runs the event loop until the condition holds or the time is up.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return QTest::qWaitFor(condition, int(timeout.count()));
}

} // namespace varn::uitest

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace varn::uitest {

// User settings of the test run go to a folder of its own, never to the
// user's.
class IsolatedSettings : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("varn-ui-tests"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }

private:
    QTemporaryDir m_dir;
};

} // namespace varn::uitest
