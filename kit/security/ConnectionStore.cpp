#include "ConnectionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace varn {

namespace {

constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions othersAccess = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
    | QFile::WriteOther | QFile::ExeOther;

// The elements of a JSON array, each decoded; none when the text is not an
// array or, unless `skipBad`, when any one element fails.
template <typename T, typename Decode>
std::optional<QList<T>> decodeArray(const QByteArray &bytes, Decode decode, bool skipBad = false,
                                    QString *why = nullptr)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("it is not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isArray())
        return fail(QStringLiteral("it holds no list"));
    const QJsonArray array = document.array();
    QList<T> list;
    list.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index) {
        std::optional<T> value = decode(array.at(index));
        if (value)
            list.append(std::move(*value));
        else if (!skipBad)
            return fail(QStringLiteral("entry %1 of %2 cannot be read").arg(index + 1).arg(array.size()));
    }
    return list;
}

std::optional<QList<ConnectionConfig>> decodeConnections(const QByteArray &bytes)
{
    return decodeArray<ConnectionConfig>(bytes, connectionConfigFromJson);
}

template <typename T, typename Decode>
std::optional<QString> arrayProblem(const QByteArray &bytes, Decode decode)
{
    QString why;
    if (decodeArray<T>(bytes, decode, false, &why))
        return std::nullopt;
    return why;
}

std::optional<QString> connectionsProblem(const QByteArray &bytes)
{
    return arrayProblem<ConnectionConfig>(bytes, connectionConfigFromJson);
}

std::optional<QString> historyProblem(const QByteArray &bytes)
{
    return arrayProblem<QueryHistoryEntry>(bytes, queryHistoryEntryFromJson);
}

// One favorite the program cannot read must not hide the others.
QList<ConnectionConfig> readableConnections(const QByteArray &bytes)
{
    return decodeArray<ConnectionConfig>(bytes, connectionConfigFromJson, true).value_or(QList<ConnectionConfig>());
}

std::optional<QList<QueryHistoryEntry>> decodeHistory(const QByteArray &bytes)
{
    return decodeArray<QueryHistoryEntry>(bytes, queryHistoryEntryFromJson);
}

bool numbersAreFinite(const QJsonValue &value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return numbersAreFinite(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue &v) { return numbersAreFinite(v); });
    }
    return true;
}

// None when the list has no JSON form. QJsonDocument would write an
// infinite or NaN number as null, and that one null would make the whole
// file unreadable at the next start.
template <typename T>
std::optional<QByteArray> encodeArray(const QList<T> &list, QJsonDocument::JsonFormat format)
{
    QJsonArray array;
    for (const T &element : list) {
        const QJsonObject object = toJson(element);
        if (!numbersAreFinite(object))
            return std::nullopt;
        array.append(object);
    }
    // QJsonObject keeps its keys in sorted order, at every level.
    return QJsonDocument(array).toJson(format);
}

// Something worth keeping sits at the path: anything but nothing or an
// empty file.
bool holdsContent(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    return !(info.isFile() && info.size() == 0);
}

// A free "<path>.unreadable-<time>" name.
QString asideName(const QString &path)
{
    const QString base =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return target;
}

// Renames whatever sits at the path (a file or a folder) to a free
// "<path>.unreadable-<time>" name.
bool moveAside(const QString &path)
{
    return QDir().rename(path, asideName(path));
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Applies to the temporary file, which then replaces the old one. An
    // uncommitted QSaveFile removes its temporary file.
    if (!file.setPermissions(ownerOnlyFile) || file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// A copy of the unreadable bytes beside the file: an earlier copy with the
// same bytes when there is one, so each start does not add another.
std::optional<QString> keepCopy(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QStringList earlier = folder.entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files,
                                                 QDir::Name);
    for (const QString &name : earlier) {
        QFile file(folder.filePath(name));
        if (file.size() == bytes.size() && file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return file.fileName();
    }
    const QString target = asideName(path);
    if (!writeAtomically(target, bytes))
        return std::nullopt;
    return target;
}

} // namespace

ConnectionStore::ConnectionStore(const std::optional<QString> &directory)
    : m_directory(QDir::cleanPath(directory ? *directory : defaultDirectory()))
{
    // Parents get the usual permissions; the folder itself, which holds the
    // user's SQL history, is owner-only. Failures show up as failed saves.
    const QFileInfo info(m_directory);
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
        QDir().mkdir(m_directory, ownerOnlyFolder);
    } else if (info.isDir() && (info.permissions() & othersAccess)) {
        QFile::setPermissions(m_directory, ownerOnlyFolder);
    }
}

QString ConnectionStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Varn");
}

QString ConnectionStore::filePath(const char *name) const
{
    return m_directory + QLatin1Char('/') + QLatin1String(name);
}

std::optional<QByteArray> ConnectionStore::readFile(const QString &path) const
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

void ConnectionStore::noteLoad(FileState &state, const QString &path, bool decoded) const
{
    state.checked = true;
    state.moveAside = !decoded && holdsContent(path);
}

template <typename T>
QList<T> ConnectionStore::load(FileState &state, const char *name, const Validator &validator,
                               std::optional<QList<T>> (*decode)(const QByteArray &),
                               QList<T> (*readable)(const QByteArray &))
{
    const std::lock_guard lock(m_mutex);
    const QString path = filePath(name);
    const std::optional<QByteArray> bytes = readFile(path);
    std::optional<QList<T>> list = bytes ? decode(*bytes) : std::nullopt;
    noteLoad(state, path, list.has_value());
    if (state.moveAside) {
        // Kept now, so the first save may replace the file; told to the
        // user through unreadableFiles().
        const std::optional<QString> keptAs = bytes ? keepCopy(path, *bytes) : std::nullopt;
        if (keptAs)
            state.moveAside = false;
        const QString reason = bytes                          ? validator(*bytes).value_or(QString())
            : QFileInfo(path).isFile() ? QStringLiteral("it cannot be read")
                                       : QStringLiteral("it is not a file");
        m_unreadable.append({path, reason, keptAs});
    }
    if (!list && bytes && readable)
        return readable(*bytes);
    return list.value_or(QList<T>());
}

QList<ConnectionConfig> ConnectionStore::loadConnections()
{
    return load(m_connectionsState, connectionsFileName, connectionsProblem, decodeConnections, readableConnections);
}

QList<QueryHistoryEntry> ConnectionStore::loadHistory()
{
    return load(m_historyState, historyFileName, historyProblem, decodeHistory);
}

QList<ConnectionStore::UnreadableFile> ConnectionStore::unreadableFiles() const
{
    const std::lock_guard lock(m_mutex);
    return m_unreadable;
}

void ConnectionStore::saveConnections(const QList<ConnectionConfig> &connections)
{
    const std::lock_guard lock(m_mutex);
    save(m_connectionsState, connectionsFileName, encodeArray(connections, QJsonDocument::Indented),
         connectionsProblem);
}

void ConnectionStore::saveHistory(const QList<QueryHistoryEntry> &history, qsizetype limit)
{
    const std::lock_guard lock(m_mutex);
    const qsizetype keep = std::clamp<qsizetype>(limit, 0, history.size());
    save(m_historyState, historyFileName, encodeArray(history.mid(history.size() - keep), QJsonDocument::Compact),
         historyProblem);
}

void ConnectionStore::save(FileState &state, const char *name, const std::optional<QByteArray> &bytes,
                           const Validator &validator)
{
    if (!bytes)
        return;
    const QString path = filePath(name);
    // A save without an earlier load looks at the old content itself.
    if (!state.checked) {
        const std::optional<QByteArray> old = readFile(path);
        noteLoad(state, path, old && !validator(*old));
    }
    if (state.moveAside) {
        // Keep the unreadable content; when it cannot be moved, write
        // nothing rather than destroy it.
        if (!moveAside(path))
            return;
        state.moveAside = false;
    }
    writeAtomically(path, *bytes);
}

} // namespace varn
