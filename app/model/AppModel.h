#pragma once

#include "core/ConnectionConfig.h"
#include "core/QueryResult.h"
#include "security/ConnectionStore.h"
#include "security/KeychainStore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace varn {

class WorkspaceModel;

// The root model of the process: the saved connections (favorites), the
// workspace of the open connection and the query history. It owns the
// store of the two state files and the keychain store. Main thread only.
// Failed file writes and keychain deletes are not reported; a password the
// keyring would not store is (see saveFavorite()).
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

    // Replaces the favorite with the same id in place, or appends it, and
    // writes the favorites file. The password goes to the keychain only when
    // it is given, not empty and the configuration saves passwords. The
    // favorite is saved also when the keyring refuses the password: the
    // keyring's error is handed back so the user can be told.
    std::optional<KeychainError> saveFavorite(const ConnectionConfig &config, const std::optional<QString> &password);
    // Removes every favorite with the configuration's id, writes the file
    // and removes the connection's keychain items.
    void deleteFavorite(const ConnectionConfig &config);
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
    QList<ConnectionStore::UnreadableFile> m_unreadableFiles;
};

} // namespace varn
