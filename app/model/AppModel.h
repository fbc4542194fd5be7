#pragma once

#include "core/ConnectionConfig.h"
#include "core/QueryResult.h"
#include "security/ConnectionStore.h"
#include "security/KeychainStore.h"
#include "session/SerialWorker.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QString>
#include <memory>
#include <optional>

namespace varn {

class WorkspaceModel;

// The root model of the process: the saved connections (favorites), the
// workspace of the open connection and the query history. It owns the
// store of the two state files and the keychain store. Main thread only.
// Failed file writes and keychain deletes are not reported; a password the
// keyring would not store is handed back (see saveFavorite()).
//
// Change signals: a whole-list write equal to the current list emits
// nothing; every write of the active workspace emits, also of the same
// one; saveFavorite(), deleteFavorite() and recordHistory() always emit.
class AppModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<varn::ConnectionConfig> favorites READ favorites WRITE setFavorites NOTIFY favoritesChanged)
    Q_PROPERTY(std::shared_ptr<varn::WorkspaceModel> activeWorkspace READ activeWorkspace WRITE setActiveWorkspace
                   NOTIFY activeWorkspaceChanged)
    Q_PROPERTY(QList<varn::QueryHistoryEntry> queryHistory READ queryHistory WRITE setQueryHistory
                   NOTIFY queryHistoryChanged)

public:
    static constexpr qsizetype historyLimit = 500;
    // The keychain service of every connection secret.
    static QString keychainService();

    // The state files in the default folder, secrets in the system keyring.
    explicit AppModel(QObject *parent = nullptr);
    // The state files in the given folder, secrets through the given store.
    AppModel(const QString &storeDirectory, const KeychainStore &keychain, QObject *parent = nullptr);
    ~AppModel() override;

    const QList<ConnectionConfig> &favorites() const { return m_favorites; }
    // Replaces the list in memory only; the file is written by
    // saveFavorite() and deleteFavorite().
    void setFavorites(const QList<ConnectionConfig> &favorites);

    // Held strongly: the model keeps the open connection's workspace alive.
    std::shared_ptr<WorkspaceModel> activeWorkspace() const { return m_activeWorkspace; }
    void setActiveWorkspace(std::shared_ptr<WorkspaceModel> workspace);

    // Oldest first.
    const QList<QueryHistoryEntry> &queryHistory() const { return m_queryHistory; }
    // Replaces the list in memory only; the file is written by recordHistory().
    void setQueryHistory(const QList<QueryHistoryEntry> &history);

    const KeychainStore &keychain() const { return m_keychain; }

    // The state files the start-up could not read whole, each handed out
    // once, so the user is told once per run.
    QList<ConnectionStore::UnreadableFile> takeUnreadableFiles();

    // Keyring calls run one after another on a thread of their own, so the
    // window never waits for a keyring that is slow or does not answer.
    // The stored secret, or none; throws KeychainError.
    QCoro::Task<std::optional<QString>> readSecret(QUuid id, KeychainStore::Role role) const;
    // None when the secret was stored, else the keyring's error.
    QCoro::Task<std::optional<KeychainError>> storeSecret(QString secret, QUuid id, KeychainStore::Role role) const;

    // Replaces the favorite with the same id in place, or appends it, and
    // writes the favorites file, all before it returns. The password then
    // goes to the keychain only when it is given, not empty and the
    // configuration saves passwords; the task ends when the keyring has
    // answered, with its error when it refused. The favorite is saved
    // either way.
    QCoro::Task<std::optional<KeychainError>> saveFavorite(ConnectionConfig config, std::optional<QString> password);
    // Removes every favorite with the configuration's id and writes the
    // file; the connection's keychain items are removed on the keyring's
    // thread, by the time the future ends.
    QFuture<void> deleteFavorite(const ConnectionConfig &config);
    // True the first time a connection's secret of this role was refused
    // in this run: the user is told once, not on every save or connect.
    bool firstRefusalFor(const QUuid &id, KeychainStore::Role role);
    // Appends the entry, keeps the newest historyLimit entries and writes the
    // history file.
    void recordHistory(const QueryHistoryEntry &entry);

signals:
    void favoritesChanged();
    void activeWorkspaceChanged();
    void queryHistoryChanged();

private:
    void assertMainThread() const;

    QList<ConnectionConfig> m_favorites;
    std::shared_ptr<WorkspaceModel> m_activeWorkspace;
    QList<QueryHistoryEntry> m_queryHistory;
    ConnectionStore m_store;
    KeychainStore m_keychain;
    mutable SerialWorker m_keyringWorker;
    QSet<QString> m_refusalsTold;
    QList<ConnectionStore::UnreadableFile> m_unreadableFiles;
};

} // namespace varn
