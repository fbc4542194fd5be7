#include "model/AppModel.h"

#include "common/ModelProperty.h"

#include <QThread>
#include <algorithm>
#include <utility>

namespace varn {

QString AppModel::keychainService()
{
    return QStringLiteral("com.varn.connections");
}

AppModel::AppModel(QObject *parent)
    : AppModel(ConnectionStore::defaultDirectory(), KeychainStore(keychainService()), parent)
{
}

AppModel::AppModel(const QString &storeDirectory, const KeychainStore &keychain, QObject *parent)
    : QObject(parent), m_store(storeDirectory), m_keychain(keychain)
{
    setFavorites(m_store.loadConnections());
    setQueryHistory(m_store.loadHistory());
    m_unreadableFiles = m_store.unreadableFiles();
}

QList<ConnectionStore::UnreadableFile> AppModel::takeUnreadableFiles()
{
    return std::exchange(m_unreadableFiles, {});
}

AppModel::~AppModel() = default;

void AppModel::assertMainThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "AppModel", "used off its own thread");
}

void AppModel::setFavorites(const QList<ConnectionConfig> &favorites)
{
    assertMainThread();
    setIfChanged(m_favorites, favorites, this, &AppModel::favoritesChanged);
}

void AppModel::setActiveWorkspace(std::shared_ptr<WorkspaceModel> workspace)
{
    assertMainThread();
    // Keep the old workspace alive until the signal is out: whoever handles
    // it may still look at it.
    const std::shared_ptr<WorkspaceModel> previous = std::exchange(m_activeWorkspace, std::move(workspace));
    emit activeWorkspaceChanged();
}

void AppModel::setQueryHistory(const QList<QueryHistoryEntry> &history)
{
    assertMainThread();
    setIfChanged(m_queryHistory, history, this, &AppModel::queryHistoryChanged);
}

std::optional<KeychainError> AppModel::saveFavorite(const ConnectionConfig &config,
                                                    const std::optional<QString> &password)
{
    assertMainThread();
    const auto existing = std::find_if(m_favorites.begin(), m_favorites.end(),
                                       [&](const ConnectionConfig &favorite) { return favorite.id == config.id; });
    if (existing != m_favorites.end())
        *existing = config;
    else
        m_favorites.append(config);
    m_store.saveConnections(m_favorites);

    std::optional<KeychainError> refused;
    if (password && !password->isEmpty() && config.savePassword) {
        try {
            m_keychain.save(*password, config.id, KeychainStore::Role::serverPassword);
        } catch (const KeychainError &error) {
            // The favorite stays saved; the password is not.
            refused = error;
        }
    }
    // Last, so observers find the file and the keychain already written.
    emit favoritesChanged();
    return refused;
}

void AppModel::deleteFavorite(const ConnectionConfig &config)
{
    assertMainThread();
    m_favorites.removeIf([&](const ConnectionConfig &favorite) { return favorite.id == config.id; });
    m_store.saveConnections(m_favorites);
    m_keychain.deleteAll(config.id);
    emit favoritesChanged();
}

void AppModel::recordHistory(const QueryHistoryEntry &entry)
{
    assertMainThread();
    m_queryHistory.append(entry);
    if (m_queryHistory.size() > historyLimit)
        m_queryHistory.remove(0, m_queryHistory.size() - historyLimit);
    m_store.saveHistory(m_queryHistory, historyLimit);
    emit queryHistoryChanged();
}

} // namespace varn
