/*
 * Loads the saved favorites, the query history and the list of unreadable state files from the
 * connection store when the model is built, then keeps all three in memory. saveFavorite(),
 * deleteFavorite() and recordHistory() change a list, write its file at once and emit. Keychain
 * reads, writes and deletes run as lambdas on the serial keyring worker. Each lambda works on its
 * own copy of the keychain store, so the worker thread never touches the model's members.
 */
#include "model/AppModel.h"

#include "common/ModelProperty.h"

#include <QCoroFuture>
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
    // The list is left empty, so a second call returns nothing.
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

QCoro::Task<std::optional<QString>> AppModel::readSecret(QUuid id, KeychainStore::Role role) const
{
    // Copied here on the model's thread; the lambda captures this copy by value rather than the
    // member.
    const KeychainStore keychain = m_keychain;
    QFuture<std::optional<QString>> reading =
        m_keyringWorker.run([keychain, id, role] { return keychain.read(id, role); });
    // No KeychainError is caught here, unlike in storeSecret(); a refused read reaches the
    // awaiting caller.
    std::optional<QString> secret = co_await reading;
    co_return secret;
}

QCoro::Task<std::optional<KeychainError>> AppModel::storeSecret(QString secret, QUuid id,
                                                                KeychainStore::Role role) const
{
    const KeychainStore keychain = m_keychain;
    QFuture<void> storing = m_keyringWorker.run([keychain, secret, id, role] { keychain.save(secret, id, role); });
    std::optional<KeychainError> refused;
    // A refusal becomes a returned value, so callers check an optional instead of catching.
    try {
        co_await storing;
    } catch (const KeychainError &error) {
        refused = error;
    }
    co_return refused;
}

QCoro::Task<std::optional<KeychainError>> AppModel::saveFavorite(ConnectionConfig config,
                                                                 std::optional<QString> password)
{
    assertMainThread();
    const auto existing = std::find_if(m_favorites.begin(), m_favorites.end(),
                                       [&](const ConnectionConfig &favorite) { return favorite.id == config.id; });
    if (existing != m_favorites.end())
        *existing = config;
    else
        m_favorites.append(config);
    m_store.saveConnections(m_favorites);
    emit favoritesChanged();

    // Nothing goes to the keychain for no password, an empty one, or a configuration with
    // savePassword off; the file write above already happened.
    if (!password || password->isEmpty() || !config.savePassword)
        co_return std::nullopt;
    // The favorite stays saved whatever the keyring says.
    std::optional<KeychainError> refused = co_await storeSecret(*password, config.id, KeychainStore::Role::serverPassword);
    co_return refused;
}

QFuture<void> AppModel::deleteFavorite(const ConnectionConfig &config)
{
    assertMainThread();
    // Removes every entry with this id, not only the first.
    m_favorites.removeIf([&](const ConnectionConfig &favorite) { return favorite.id == config.id; });
    m_store.saveConnections(m_favorites);
    emit favoritesChanged();
    // The future is returned without waiting: the favorites file is already written when the
    // keyring starts deleting.
    return m_keyringWorker.run([keychain = m_keychain, id = config.id] { keychain.deleteAll(id); });
}

bool AppModel::firstRefusalFor(const QUuid &id, KeychainStore::Role role)
{
    // Each id and role pair gets one slot in the set, so a refusal is reported once per connection
    // and role in a run.
    const QString key = id.toString() + toText(role);
    if (m_refusalsTold.contains(key))
        return false;
    m_refusalsTold.insert(key);
    return true;
}

void AppModel::recordHistory(const QueryHistoryEntry &entry)
{
    assertMainThread();
    m_queryHistory.append(entry);
    // Trims from the front, which holds the oldest entries. At 501 entries one is dropped; after
    // setQueryHistory() with 600 entries, the next record drops 101.
    if (m_queryHistory.size() > historyLimit)
        m_queryHistory.remove(0, m_queryHistory.size() - historyLimit);
    m_store.saveHistory(m_queryHistory, historyLimit);
    emit queryHistoryChanged();
}

} // namespace varn
