#pragma once

// Shared set-up of the AppModel tests: a temporary store folder, sample
// favorites and history entries, and a counter of change signals.

#include "model/AppModel.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace varn::testing {

inline ConnectionConfig sampleFavorite(const QString &name)
{
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = name;
    config.host = QStringLiteral("localhost");
    config.database = QStringLiteral("postgres");
    config.username = QStringLiteral("alice");
    config.applicationName = QStringLiteral("Varn");
    return config;
}

inline QueryHistoryEntry sampleEntry(int n)
{
    return QueryHistoryEntry{QUuid::createUuid(), QStringLiteral("SELECT %1").arg(n), ReferenceDate{1000.0 + n},
                             0.5, true, QStringLiteral("alice@localhost:5432/postgres")};
}

// Counts each change signal of one model.
struct SignalCounts
{
    explicit SignalCounts(AppModel &model)
    {
        QObject::connect(&model, &AppModel::favoritesChanged, [this] { ++favorites; });
        QObject::connect(&model, &AppModel::activeWorkspaceChanged, [this] { ++activeWorkspace; });
        QObject::connect(&model, &AppModel::queryHistoryChanged, [this] { ++queryHistory; });
    }

    int favorites = 0;
    int activeWorkspace = 0;
    int queryHistory = 0;
};

class AppModelFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }

    QString folder() const { return m_temp.path() + QStringLiteral("/Varn"); }

    // What a later start of the program would read.
    QList<ConnectionConfig> storedFavorites() const { return ConnectionStore(folder()).loadConnections(); }
    QList<QueryHistoryEntry> storedHistory() const { return ConnectionStore(folder()).loadHistory(); }

    static QString uniqueService()
    {
        return QStringLiteral("com.varn.tests.appmodel.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    QTemporaryDir m_temp;
};

} // namespace varn::testing
