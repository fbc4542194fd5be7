#pragma once

// Shared set-up of the workspace model tests: an application model over a
// temporary store with an in-memory keyring that records what is read, and
// workspaces whose session is a FakeSession.

#include "model/AppModel.h"
#include "FakeSession.h"
#include "model/WorkspaceModel.h"

#include <QCoroTask>
#include <QMap>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <memory>
#include <condition_variable>
#include <mutex>

namespace varn::testing {

// Secrets in memory; records every lookup by account.
class RecordingSecrets : public SecretBackend
{
public:
    void store(const QString &, const QString &account, const QByteArray &data) override
    {
        std::lock_guard lock(m_mutex);
        m_items.insert(account, data);
    }
    std::optional<QByteArray> lookup(const QString &, const QString &account) override
    {
        std::unique_lock lock(m_mutex);
        m_lookups.append(account);
        m_released.wait(lock, [this] { return !m_held; });
        if (m_failing)
            throw KeychainError(-1, QStringLiteral("keyring locked"));
        if (!m_items.contains(account))
            return std::nullopt;
        return m_items.value(account);
    }
    void remove(const QString &, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        m_items.remove(account);
    }

    QStringList lookups() const
    {
        std::lock_guard lock(m_mutex);
        return m_lookups;
    }
    void setFailing(bool failing)
    {
        std::lock_guard lock(m_mutex);
        m_failing = failing;
    }
    // While held, lookups wait: a test can then act while a read is sure to
    // be under way, however fast the keyring thread is.
    void setHeld(bool held)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_released.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    QMap<QString, QByteArray> m_items;
    QStringList m_lookups;
    bool m_failing = false;
    bool m_held = false;
    std::condition_variable m_released;
};

inline ConnectionConfig sampleConnection()
{
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Shop");
    config.host = QStringLiteral("db.example");
    config.database = QStringLiteral("shop");
    config.username = QStringLiteral("alice");
    return config;
}

inline RelationInfo sampleRelation(quint32 oid, const QString &schema, const QString &name,
                                   RelationKind kind = RelationKind::table, qint64 estimate = 0)
{
    RelationInfo relation;
    relation.oid = oid;
    relation.schema = schema;
    relation.name = name;
    relation.kind = kind;
    relation.owner = QStringLiteral("alice");
    relation.estimatedRowCount = estimate;
    return relation;
}

inline ColumnInfo sampleColumn(qint64 position, const QString &name, quint32 typeOID, const QString &typeName,
                               bool nullable = true)
{
    ColumnInfo column;
    column.position = position;
    column.name = name;
    column.typeOID = typeOID;
    column.typeName = typeName;
    column.isNullable = nullable;
    return column;
}

inline ConstraintInfo primaryKey(const QString &name, const QStringList &columns)
{
    ConstraintInfo constraint;
    constraint.name = name;
    constraint.kind = ConstraintKind::primaryKey;
    constraint.columns = columns;
    constraint.definition = QStringLiteral("PRIMARY KEY (%1)").arg(columns.join(QStringLiteral(", ")));
    return constraint;
}

inline QCoro::Task<> catchInto(QCoro::Task<> task, std::exception_ptr *failure)
{
    try {
        co_await task;
    } catch (...) {
        *failure = std::current_exception();
    }
}

// Waits for the task and gives the error it threw (QCoro::waitFor would
// wait for ever on one that throws).
inline std::exception_ptr failureOf(QCoro::Task<> task)
{
    std::exception_ptr failure;
    QCoro::waitFor(catchInto(std::move(task), &failure));
    return failure;
}

template <typename Condition>
bool waitUntil(Condition condition, int milliseconds = 5000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

class WorkspaceFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }

    // A workspace whose sessions are `session`; records what each set-up
    // was handed.
    std::shared_ptr<WorkspaceModel> makeWorkspace(const ConnectionConfig &config = sampleConnection(),
                                                  std::optional<QString> password = std::nullopt,
                                                  std::optional<QString> sshSecret = std::nullopt)
    {
        auto workspace = std::make_shared<WorkspaceModel>(config, password, &appModel, sshSecret);
        workspace->setSessionEstablisher(establisher());
        return workspace;
    }

    WorkspaceModel::SessionEstablisher establisher()
    {
        return [this](ConnectionConfig config, std::optional<QString> password,
                      std::optional<QString> sshSecret) -> QCoro::Task<EstablishedSession> {
            established.append(Established{config, password, sshSecret});
            if (establishError)
                std::rethrow_exception(establishError);
            co_return EstablishedSession{std::make_shared<AsyncSession>(sessionFor(config)), nullptr};
        };
    }

    // The fake behind a database's sessions; the same one for every
    // workspace of that database.
    std::shared_ptr<FakeSession> sessionFor(const ConnectionConfig &config)
    {
        std::shared_ptr<FakeSession> &session = m_sessions[config.database];
        if (!session)
            session = std::make_shared<FakeSession>();
        return session;
    }
    std::shared_ptr<FakeSession> sessionFor(const QString &database)
    {
        ConnectionConfig config;
        config.database = database;
        return sessionFor(config);
    }

    // Drops the shared fake of a database, so the next workspace gets a new
    // one: a destroyed workspace closes its session on a background thread,
    // which would otherwise race with the next workspace's connect.
    void forgetSession(const QString &database) { m_sessions.remove(database); }

    // A fake of database "shop" with one schema and one table.
    std::shared_ptr<FakeSession> shopSession()
    {
        auto session = sessionFor(QStringLiteral("shop"));
        session->catalog.databases = {DatabaseInfo{QStringLiteral("shop"), QStringLiteral("alice"), false, true}};
        session->catalog.schemas = {SchemaInfo{QStringLiteral("public"), QStringLiteral("alice"), false}};
        session->catalog.relations[QStringLiteral("public")] = {sampleRelation(10, QStringLiteral("public"),
                                                                               QStringLiteral("orders"))};
        return session;
    }

    // Connects the workspace (the session set up by the fixture) and waits.
    static void connect(WorkspaceModel &workspace) { QCoro::waitFor(workspace.connectAndLoad()); }

    struct Established
    {
        ConnectionConfig config;
        std::optional<QString> password;
        std::optional<QString> sshSecret;
    };

    QTemporaryDir m_temp;
    std::shared_ptr<RecordingSecrets> secrets = std::make_shared<RecordingSecrets>();
    AppModel appModel{m_temp.path(), KeychainStore(QStringLiteral("com.varn.tests.workspace"), secrets)};
    QList<Established> established;
    std::exception_ptr establishError;

private:
    QMap<QString, std::shared_ptr<FakeSession>> m_sessions;
};

} // namespace varn::testing
