#pragma once

#include "core/ConnectionConfig.h"
#include "core/QueryResult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

namespace varn {

// The two state files: "connections.json" (the favorites, pretty-printed
// with sorted keys) and "query-history.json" (compact), both in one folder.
// Each file is read whole and replaced whole and atomically. No operation
// fails towards the caller: an unreadable file reads as an empty list (the
// favorites as the entries that can be read) and a failed write leaves the
// old file as it was.
//
// An existing file that does not decode is kept: the load copies it to
// "<name>.unreadable-<time>" (once per content) and reports it, so that the
// first save may replace it and one bad entry never costs the user the rest
// of the file. Where no copy can be made, the file is moved aside before
// the first save, and nothing is written when that fails too. The folder is
// created owner-only (an existing one is made so) and the files are written
// owner-only, since the history holds the user's SQL.
//
// Thread-safe: operations run one at a time, each returning when its file
// work is done.
class ConnectionStore
{
public:
    static constexpr const char *connectionsFileName = "connections.json";
    static constexpr const char *historyFileName = "query-history.json";

    // A file that a load could not read whole.
    struct UnreadableFile
    {
        QString path;
        QString reason;                // why, in words for the user
        std::optional<QString> keptAs; // the copy of its content; none when no copy could be made

        bool operator==(const UnreadableFile &) const = default;
    };

    // Without a folder: the platform's application-data folder + "/Varn".
    explicit ConnectionStore(const std::optional<QString> &directory = std::nullopt);
    ConnectionStore(const ConnectionStore &) = delete;
    ConnectionStore &operator=(const ConnectionStore &) = delete;

    static QString defaultDirectory();
    QString directory() const { return m_directory; }

    QList<ConnectionConfig> loadConnections();
    void saveConnections(const QList<ConnectionConfig> &connections);
    QList<QueryHistoryEntry> loadHistory();
    // Writes the last `limit` entries, in their order.
    void saveHistory(const QList<QueryHistoryEntry> &history, qsizetype limit);
    // The files the loads so far could not read whole, oldest first.
    QList<UnreadableFile> unreadableFiles() const;

private:
    // What the store knows about one file's old content.
    struct FileState
    {
        bool checked = false;   // loaded or saved once by this store
        bool moveAside = false; // holds content that did not decode
    };
    // None when the bytes decode as a whole, else why not.
    using Validator = std::function<std::optional<QString>(const QByteArray &)>;

    QString filePath(const char *name) const;
    std::optional<QByteArray> readFile(const QString &path) const;
    void noteLoad(FileState &state, const QString &path, bool decoded) const;
    // A file that does not decode whole reads as the entries `readable`
    // finds in it, or as empty without one.
    template <typename T>
    QList<T> load(FileState &state, const char *name, const Validator &validator,
                  std::optional<QList<T>> (*decode)(const QByteArray &),
                  QList<T> (*readable)(const QByteArray &) = nullptr);
    // Nothing is written when the list could not be encoded (no bytes).
    void save(FileState &state, const char *name, const std::optional<QByteArray> &bytes, const Validator &validator);

    const QString m_directory;
    mutable std::mutex m_mutex;
    FileState m_connectionsState;
    FileState m_historyState;
    QList<UnreadableFile> m_unreadable;
};

} // namespace varn
