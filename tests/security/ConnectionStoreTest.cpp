// The two state files: round trips, unreadable files, the history cap, the
// written form, file modes and failed writes. Every test works in a
// temporary folder of its own.

#include "security/ConnectionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QDateTime>
#include <QMap>

#include <algorithm>
#include <bit>
#include <climits>
#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace varn;

namespace {

// Builds a minimal favorite whose name, host and port depend on n, so favorite(1) gets port 5433
// and host db1.example.com. The id is random on every call, so two calls with the same n still
// give configs that differ. SSH, colorTag and lastUsed keep their defaults;
// AbsentOptionalsAreLeftOutAndReadBack relies on the two optionals being unset here.
ConnectionConfig favorite(int n)
{
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("favorite %1").arg(n);
    config.host = QStringLiteral("db%1.example.com").arg(n);
    config.port = 5432 + n;
    config.database = QStringLiteral("app");
    config.username = QStringLiteral("alice");
    config.sslMode = SSLMode::prefer;
    config.applicationName = QStringLiteral("Varn");
    return config;
}

// Starts from favorite(1), so the port stays 5433, and fills every optional and SSH field. The
// name carries a non-ASCII letter, double quotes and a slash so that the written JSON must escape
// them and read them back unchanged.
ConnectionConfig favoriteWithEverything()
{
    ConnectionConfig config = favorite(1);
    config.name = QStringLiteral("Prod \u00e9 \"quoted\" / slash");
    config.savePassword = true;
    config.sslMode = SSLMode::verifyFull;
    config.rootCertificatePath = QStringLiteral("/etc/ssl/root.pem");
    config.clientCertificatePath = QStringLiteral("/home/a/client.crt");
    config.clientKeyPath = QStringLiteral("/home/a/client.key");
    config.connectTimeoutSeconds = 30;
    // Brace initialisation follows the member order of SSHConfig; the Python check later expects
    // enabled true, port as an integer and authMethod written as "privateKey".
    config.ssh = SSHConfig{true, QStringLiteral("bastion"), 2222, QStringLiteral("bob"), SSHAuthMethod::privateKey,
                           QStringLiteral("~/.ssh/id_ed25519")};
    config.colorTag = 3;
    // A fraction that needs all seventeen digits to come back bit for bit.
    config.lastUsed = ReferenceDate{786297600.1234567891};
    return config;
}

// Each entry differs by n: executedAt for n = 2 is 700000002.125, duration is 0.002 plus 1e-9, and
// succeeded is false only when n is a multiple of 3, so entry(3) fails and entry(7) succeeds. The
// SQL holds a newline, which the one-line history form must escape.
QueryHistoryEntry entry(int n)
{
    return QueryHistoryEntry{QUuid::createUuid(), QStringLiteral("SELECT %1;\nSELECT 'two'").arg(n),
                             ReferenceDate{700000000.0 + n + 0.125}, 0.001 * n + 1e-9, n % 3 != 0,
                             QStringLiteral("alice@db:5432/app")};
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty file read
// alike; callers that need real content compare against QByteArray() explicitly.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE inside a void helper returns only from this helper; the calling test keeps running
// after a failed open, with the failure recorded.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps only the permission bits, including set-id and sticky bits, and drops the file type. A
// failed stat gives 0, which never equals the 0700 or 0600 the tests expect, so a missing path
// fails those checks.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Matches "<name>.unreadable-*" among files, folders, hidden and system entries alike, so a folder
// moved aside is counted as well as a copied file.
QStringList movedAside(const QString &folder, const QString &name)
{
    return QDir(folder).entryList({name + QStringLiteral(".unreadable-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Each test gets its own temporary directory. The "Varn" folder inside it does not exist until a
// ConnectionStore is constructed on it.
class ConnectionStoreTest : public ::testing::Test
{
protected:
    // If the temporary directory could not be made, the fatal assertion stops the test before its
    // body runs.
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }

    QString folder() const { return m_temp.path() + QStringLiteral("/Varn"); }
    QString connectionsPath() const { return folder() + QStringLiteral("/connections.json"); }
    QString historyPath() const { return folder() + QStringLiteral("/query-history.json"); }

    QTemporaryDir m_temp;
};

// The parents of the target folder do not exist yet. Construction alone must create the whole
// chain with mode 0700, and loading absent files must leave the folder empty, with no copy or
// temporary file.
TEST_F(ConnectionStoreTest, FirstStartMakesAPrivateFolderAndWritesNothing)
{
    const QString nested = m_temp.path() + QStringLiteral("/missing/parent/Varn");
    ConnectionStore store(nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(modeOf(nested), mode_t(0700));
    EXPECT_TRUE(store.loadConnections().isEmpty());
    EXPECT_TRUE(store.loadHistory().isEmpty());
    EXPECT_TRUE(QDir(nested).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// The expected location rests on XDG_DATA_HOME, so the test points it into its own temporary
// directory and expects "<that>/Varn".
TEST_F(ConnectionStoreTest, DefaultFolderIsVarnInTheApplicationDataFolder)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const bool hadValue = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_temp.path() + QStringLiteral("/data")));
    ConnectionStore store;
    const QString expected = m_temp.path() + QStringLiteral("/data/Varn");
    const bool isDir = QFileInfo(expected).isDir();
    const mode_t mode = modeOf(expected);
    // Every observation is taken before the variable is restored, and the checks come after, so
    // the environment is put back whatever the results are.
    const QString directory = store.directory();
    // An originally unset variable is unset again rather than set to an empty value, which would
    // be a different environment.
    if (hadValue)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(directory, expected);
    EXPECT_TRUE(isDir);
    EXPECT_EQ(mode, mode_t(0700));
}

// The first store lives in its own scope and is destroyed before the second is made. The load
// therefore goes through a fresh object that can only know what is on disk.
TEST_F(ConnectionStoreTest, FavoritesRoundTripExactly)
{
    ConnectionConfig lowerCaseAuth = favorite(2);
    lowerCaseAuth.ssh.enabled = false;
    const QList<ConnectionConfig> list = {favoriteWithEverything(), lowerCaseAuth, favorite(3)};
    {
        ConnectionStore store(folder());
        store.saveConnections(list);
    }
    ConnectionStore store(folder());
    const QList<ConnectionConfig> loaded = store.loadConnections();
    // A fatal check here guarantees that loaded[0] exists for the bit comparison that follows.
    ASSERT_EQ(loaded, list);
    // Comparing raw 64-bit patterns, not just equal values, catches a change in the last digit or
    // in the sign of zero.
    EXPECT_EQ(std::bit_cast<quint64>(loaded[0].lastUsed->seconds),
              std::bit_cast<quint64>(list[0].lastUsed->seconds));
}

// favorite() leaves both optionals unset. The written text must omit their keys altogether and
// contain no null, and none of the other values written contains the text "null".
TEST_F(ConnectionStoreTest, AbsentOptionalsAreLeftOutAndReadBack)
{
    ConnectionStore store(folder());
    store.saveConnections({favorite(1)});
    const QByteArray text = readBytes(connectionsPath());
    EXPECT_FALSE(text.contains("colorTag"));
    EXPECT_FALSE(text.contains("lastUsed"));
    EXPECT_FALSE(text.contains("null"));
    const QList<ConnectionConfig> loaded = store.loadConnections();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_FALSE(loaded[0].colorTag.has_value());
    EXPECT_FALSE(loaded[0].lastUsed.has_value());
}

// This hand-written file uses a lower-case UUID, the text "verify-ca", a null colorTag, an unknown
// "extra" key and no lastUsed at all. The test expects all of these to be accepted.
TEST_F(ConnectionStoreTest, HandWrittenLowerCaseUuidAndNullOptionalsLoad)
{
    ConnectionStore store(folder());
    writeBytes(connectionsPath(), R"([{"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "name": "", "host": "h",
        "port": 5432, "database": "d", "username": "u", "savePassword": false, "sslMode": "verify-ca",
        "rootCertificatePath": "", "clientCertificatePath": "", "clientKeyPath": "", "applicationName": "Varn",
        "connectTimeoutSeconds": 10, "colorTag": null, "extra": [1, 2],
        "ssh": {"enabled": false, "host": "", "port": 22, "username": "", "authMethod": "password",
                "privateKeyPath": ""}}])");
    const QList<ConnectionConfig> loaded = store.loadConnections();
    ASSERT_EQ(loaded.size(), 1);
    // QUuid::fromString ignores case, so equality with the upper-case parse shows the lower-case
    // text was read as the same id.
    EXPECT_EQ(loaded[0].id, QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    EXPECT_EQ(loaded[0].sslMode, SSLMode::verifyCA);
    EXPECT_FALSE(loaded[0].colorTag.has_value());
}

// The list is 600 entries, oldest first, held in `six`. Each case writes it with a different cap
// into the same folder, overwriting the previous file. Limit 500 keeps indices 100 to 599, so the
// cap drops entries from the front. A limit of 600 or more keeps everything, limit 1 keeps only
// index 599, and limit 0 keeps nothing.
TEST_F(ConnectionStoreTest, HistoryRoundTripsAndKeepsTheNewestEntriesInOrder)
{
    QList<QueryHistoryEntry> six;
    for (int n = 1; n <= 600; ++n)
        six.append(entry(n));

    const struct
    {
        qsizetype limit;
        qsizetype first; // index into `six` of the first entry written
        qsizetype count;
    } cases[] = {{500, 100, 500}, {600, 0, 600}, {1000, 0, 600}, {1, 599, 1}, {0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        ConnectionStore store(folder());
        store.saveHistory(six, c.limit);
        EXPECT_EQ(store.loadHistory(), six.mid(c.first, c.count));
    }
    ConnectionStore store(folder());
    store.saveHistory(six, 0);
    // A cap of 0 must produce exactly "[]", with no whitespace, which matches the compact history
    // form.
    EXPECT_EQ(readBytes(historyPath()), QByteArray("[]"));
}

// Describes one bad state of a data file. keptAside says whether the store is expected to report
// it and keep its content under an ".unreadable-" name. readable is how many favorites still load;
// history cases leave it at 0.
struct BadFile
{
    const char *what;
    const char *fileName;
    QByteArray content; // ignored for a folder
    bool isFolder = false;
    bool keptAside = true;
    qsizetype readable = 0; // favorites that still load from it
};

// Holds one valid favorite with every required key and no optionals. Each substring that goodWith
// replaces occurs once in it, so QByteArray::replace changes exactly one spot.
const char *const goodEntry = R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "", "host": "h",
    "port": 5432, "database": "d", "username": "u", "savePassword": false, "sslMode": "prefer",
    "rootCertificatePath": "", "clientCertificatePath": "", "clientKeyPath": "", "applicationName": "",
    "connectTimeoutSeconds": 10, "ssh": {"enabled": false, "host": "", "port": 22, "username": "",
    "authMethod": "password", "privateKeyPath": ""}})";

// The good entry comes first and the bad one second. A readable count of 1 therefore means the
// first loads and the second is skipped, and the reason for such a file names "entry 2 of 2".
QByteArray withGood(const QByteArray &bad)
{
    return QByteArray("[") + goodEntry + ",\n" + bad + "]";
}

// For example, goodWith("5432", "5432.5") yields a two-entry list whose second port is fractional.
QByteArray goodWith(const char *from, const char *to)
{
    return withGood(QByteArray(goodEntry).replace(from, to));
}

// A valid history entry used as the base for the history cases below.
const char *const goodHistory =
    R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "sql": "select 1", "executedAt": 1.5,
        "durationSeconds": 0.25, "succeeded": true, "connectionName": "c"})";

// A missing or empty file counts as a first start and is neither reported nor kept aside; every
// other case is. The history cases all load as an empty list, even "history entry lacks a key",
// whose first entry is valid. So, unlike favorites, one bad history entry drops the whole history.
QList<BadFile> badFiles()
{
    return {
        {"missing", "connections.json", {}, false, false},
        {"empty file", "connections.json", "", false, false},
        {"folder in its place", "connections.json", {}, true, true},
        {"not JSON", "connections.json", "this is not json", false, true},
        {"an object", "connections.json", QByteArray(goodEntry), false, true},
        {"cut short", "connections.json", QByteArray("[") + goodEntry, false, true},
        {"one entry lacks a key", "connections.json", goodWith("\"database\": \"d\", ", ""), false, true, 1},
        {"ssh lacks a key", "connections.json", goodWith(", \"privateKeyPath\": \"\"", ""), false, true, 1},
        {"wrong enum case", "connections.json", goodWith("\"prefer\"", "\"PREFER\""), false, true, 1},
        {"unknown auth method", "connections.json", goodWith("\"password\"", "\"agent\""), false, true, 1},
        {"fractional port", "connections.json", goodWith("5432", "5432.5"), false, true, 1},
        {"port as text", "connections.json", goodWith("5432", "\"5432\""), false, true, 1},
        {"uuid with braces", "connections.json",
         goodWith("\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"", "\"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}\""), false,
         true, 1},
        {"history not JSON", "query-history.json", "[{", false, true},
        {"history entry lacks a key", "query-history.json",
         QByteArray("[") + goodHistory + ", " + QByteArray(goodHistory).replace("\"succeeded\": true,", "") + "]",
         false, true},
        {"history date as text", "query-history.json",
         QByteArray("[") + QByteArray(goodHistory).replace("1.5", "\"1.5\"") + "]", false, true},
    };
}

// Each bad state is tried twice, once loaded before the first save and once saved without a load.
// Each run uses its own temporary folder. The store is made before the bad content is written, so
// its constructor has already created the folder.
TEST_F(ConnectionStoreTest, UnreadableFilesReadAsEmptyAndAreKeptAsideBeforeTheNextSave)
{
    for (const bool loadFirst : {true, false}) {
        for (const BadFile &bad : badFiles()) {
            SCOPED_TRACE(std::string(bad.what) + (loadFirst ? ", loaded first" : ", saved without a load"));
            QTemporaryDir temp;
            const QString dir = temp.path() + QStringLiteral("/Varn");
            const QString name = QString::fromLatin1(bad.fileName);
            const QString path = dir + QLatin1Char('/') + name;
            ConnectionStore store(dir);
            // A folder with a subfolder "inside" sits where the file belongs, so that after it is
            // moved aside its content can still be recognised.
            if (bad.isFolder) {
                ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
            } else if (QByteArray(bad.what) != "missing") {
                writeBytes(path, bad.content);
            }
            const bool history = name == QLatin1String(ConnectionStore::historyFileName);

            if (loadFirst) {
                // The entries that can be read still load; the file is still kept aside.
                if (history)
                    EXPECT_TRUE(store.loadHistory().isEmpty());
                else
                    EXPECT_EQ(store.loadConnections().size(), bad.readable);
                // The load leaves the file as it was; its content is kept
                // in a copy at once, and the store says so.
                const QList<ConnectionStore::UnreadableFile> told = store.unreadableFiles();
                // The load must neither change nor remove the original, so its bytes are compared
                // whenever it is still a file.
                if (!bad.isFolder && QFileInfo::exists(path)) {
                    EXPECT_EQ(readBytes(path), bad.content);
                }
                // A missing or empty file is neither reported nor copied.
                if (!bad.keptAside) {
                    EXPECT_TRUE(told.isEmpty());
                    EXPECT_TRUE(movedAside(dir, name).isEmpty());
                } else {
                    // Exactly one report, naming the file's own path and giving a non-empty
                    // reason.
                    ASSERT_EQ(told.size(), 1);
                    EXPECT_EQ(told.first().path, path);
                    EXPECT_FALSE(told.first().reason.isEmpty());
                    // A folder is only reported at load, with keptAs empty; the save later moves
                    // the folder itself aside.
                    if (bad.isFolder) {
                        EXPECT_EQ(told.first().reason, QStringLiteral("it is not a file"));
                        EXPECT_EQ(told.first().keptAs, std::nullopt) << "moved aside by the save";
                        EXPECT_TRUE(movedAside(dir, name).isEmpty());
                    } else {
                        // A file is copied at once, and keptAs names that copy, the only aside
                        // entry, holding the same bytes.
                        ASSERT_TRUE(told.first().keptAs.has_value());
                        EXPECT_EQ(movedAside(dir, name), QStringList{QFileInfo(*told.first().keptAs).fileName()});
                        EXPECT_EQ(readBytes(*told.first().keptAs), bad.content);
                    }
                }
                // A second load of the same content keeps no second copy.
                if (history)
                    store.loadHistory();
                else
                    store.loadConnections();
                // Loading the same content again must not add a second copy, so the count stays at
                // 1 for copied files and 0 otherwise.
                EXPECT_EQ(movedAside(dir, name).size(), bad.keptAside && !bad.isFolder ? 1 : 0);
            }

            // The first save after a bad state: when loaded first, the copy made by the load stays
            // the only aside entry; otherwise the save itself moves the original aside. In both
            // cases exactly one entry must exist afterwards.
            const QList<ConnectionConfig> favorites = {favorite(1)};
            const QList<QueryHistoryEntry> entries = {entry(1)};
            if (history)
                store.saveHistory(entries, 500);
            else
                store.saveConnections(favorites);

            const QStringList aside = movedAside(dir, name);
            if (bad.keptAside) {
                ASSERT_EQ(aside.size(), 1);
                const QString asidePath = dir + QLatin1Char('/') + aside.first();
                if (bad.isFolder) {
                    EXPECT_TRUE(QFileInfo(asidePath + QStringLiteral("/inside")).isDir());
                } else {
                    EXPECT_EQ(readBytes(asidePath), bad.content);
                }
            } else {
                EXPECT_TRUE(aside.isEmpty());
            }
            // After the bad file is out of the way, the saved content must load back exactly.
            if (history) {
                EXPECT_EQ(store.loadHistory(), entries);
            } else {
                EXPECT_EQ(store.loadConnections(), favorites);
            }

            // Once: later saves replace the new file in place.
            if (history)
                store.saveHistory(entries + QList<QueryHistoryEntry>{entry(2)}, 500);
            else
                store.saveConnections(favorites + QList<ConnectionConfig>{favorite(2)});
            EXPECT_EQ(movedAside(dir, name).size(), aside.size());
        }
    }
}

// The time in a kept-aside name has whole seconds: two unreadable files
// met within one second (here: every name of the next half minute already
// taken) each get a name of their own, and nothing kept aside earlier is
// replaced.
// What a user is told of an unreadable favorites file says why.
TEST_F(ConnectionStoreTest, TheReasonNamesWhatIsWrong)
{
    // Only the start of each reason is checked, so text after it, such as the byte offset of a
    // parse error, can vary.
    const struct
    {
        QByteArray content;
        const char *reason;
    } cases[] = {
        {QByteArray("[") + goodEntry, "it is not valid JSON (unterminated array at byte "},
        {QByteArray(goodEntry), "it holds no list"},
        {goodWith("\"prefer\"", "\"PREFER\""), "entry 2 of 2 cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        QTemporaryDir temp;
        const QString dir = temp.path() + QStringLiteral("/Varn");
        ConnectionStore store(dir);
        writeBytes(dir + QStringLiteral("/connections.json"), c.content);
        store.loadConnections();
        ASSERT_EQ(store.unreadableFiles().size(), 1);
        EXPECT_TRUE(store.unreadableFiles().first().reason.startsWith(QString::fromLatin1(c.reason)))
            << store.unreadableFiles().first().reason.toStdString();
    }
}

// Before any save, the folder already holds kept-aside names for every second from one second
// before now to thirty seconds after, 32 names in all. With now at 12:00:00, they run from
// ...-115959 to ...-120030 in the yyyyMMdd-HHmmss form. Each later unreadable file must then find
// a name outside that range.
TEST_F(ConnectionStoreTest, KeptAsideNamesAreNeverReused)
{
    for (const char *fileName : {ConnectionStore::connectionsFileName, ConnectionStore::historyFileName}) {
        SCOPED_TRACE(fileName);
        QTemporaryDir temp;
        const QString dir = temp.path() + QStringLiteral("/Varn");
        const QString name = QString::fromLatin1(fileName);
        const QString path = dir + QLatin1Char('/') + name;
        ASSERT_TRUE(QDir().mkpath(dir));

        QMap<QString, QByteArray> expected; // name -> content of every file kept aside
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = -1; second <= 30; ++second) {
            const QString taken =
                name + QStringLiteral(".unreadable-") + now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss"));
            // Each pre-made file holds its own name, so a file written over another, or two
            // swapped, shows up in the final comparison.
            const QByteArray content = "kept earlier " + taken.toUtf8();
            writeBytes(dir + QLatin1Char('/') + taken, content);
            expected.insert(taken, content);
        }

        // Each round writes a new bad file and saves through a fresh store without loading first,
        // so the save itself must move the file aside.
        for (const QByteArray &bad : {QByteArray("first unreadable"), QByteArray("second unreadable")}) {
            writeBytes(path, bad);
            ConnectionStore store(dir);
            if (name == QLatin1String(ConnectionStore::historyFileName))
                store.saveHistory({entry(1)}, 500);
            else
                store.saveConnections({favorite(1)});
            // The names not yet known are the ones this round created; exactly one must appear,
            // and its content is recorded for the final check.
            const QStringList fresh = [&] {
                QStringList names = movedAside(dir, name);
                names.removeIf([&](const QString &n) { return expected.contains(n); });
                return names;
            }();
            ASSERT_EQ(fresh.size(), 1) << bad.toStdString();
            expected.insert(fresh.first(), bad);
        }
        // All earlier files are unchanged, and the total is 32 pre-made plus 2 new, so nothing was
        // replaced.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(readBytes(dir + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(movedAside(dir, name).size(), expected.size());
    }
}

// A folder where the unreadable file cannot be moved aside but could be
// replaced: its path is a few characters short of the longest the system
// takes, room for the save's temporary name but not for the
// ".unreadable-<time>" suffix. Root is no exception. The unreadable file
// is then left as it is and nothing is written over it.
TEST_F(ConnectionStoreTest, NothingIsWrittenWhenTheUnreadableFileCannotBeMovedAside)
{
    // Qt warns of every name it cannot look at; here that is the point.
    static QtMessageHandler previous = nullptr;
    // A lambda converts to a QtMessageHandler only if it captures nothing, so the previous handler
    // is kept in a static for it to forward to.
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        // Only messages about over-long names are dropped; every other message still reaches the
        // previous handler.
        if (!text.contains(QLatin1String("File name too long")))
            previous(type, context, text);
    });
    // The guard reinstalls the previous handler when the test ends, including after a fatal
    // assertion returns early.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
    for (const char *fileName : {ConnectionStore::connectionsFileName, ConnectionStore::historyFileName}) {
        SCOPED_TRACE(fileName);
        const QString name = QString::fromLatin1(fileName);
        const bool history = name == QLatin1String(ConnectionStore::historyFileName);
        // With a PATH_MAX of 4096, the data file's path is 4085 characters long.
        const qsizetype pathLength = PATH_MAX - 1 - 10;
        QString dir = m_temp.path();
        // Leaves room for the slash and the file name. connections.json has 16 characters, giving
        // a folder of 4068; query-history.json has 18, giving 4066.
        const qsizetype dirLength = pathLength - 1 - name.size();
        // Appends "/" plus at most 200 'd' characters per step, keeping each component under the
        // usual 255-byte name limit. The last step is cut short so the folder lands exactly on
        // dirLength, the extra 1 being its slash.
        while (dir.size() < dirLength)
            dir += QLatin1Char('/') + QString(std::min<qsizetype>(200, dirLength - dir.size() - 1), QLatin1Char('d'));
        ASSERT_EQ(dir.size(), dirLength);
        const QString path = dir + QLatin1Char('/') + name;
        ASSERT_EQ(path.size(), pathLength);

        const auto save = [&](ConnectionStore &store, int n) {
            if (history)
                store.saveHistory({entry(n)}, 500);
            else
                store.saveConnections({favorite(n)});
        };
        {
            // Saving, and replacing what was saved, works in this folder.
            ConnectionStore store(dir);
            save(store, 1);
            save(store, 2);
            if (history)
                EXPECT_EQ(store.loadHistory().size(), 1);
            else
                EXPECT_EQ(store.loadConnections().size(), 1);
            // A non-empty file here makes the later check, that the bytes stay "unreadable",
            // meaningful.
            ASSERT_NE(readBytes(path), QByteArray());
        }

        // In both modes, two saves must leave the unreadable bytes in place and the folder holding
        // only that file, with no temporary file or partial copy. When loaded first, the load's
        // attempt to keep a copy must also leave nothing behind.
        writeBytes(path, "unreadable");
        for (const bool loadFirst : {true, false}) {
            SCOPED_TRACE(loadFirst ? "loaded first" : "saved without a load");
            ConnectionStore store(dir);
            if (loadFirst)
                history ? void(store.loadHistory()) : void(store.loadConnections());
            save(store, 3);
            save(store, 4);
            EXPECT_EQ(readBytes(path), QByteArray("unreadable"));
            EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{name});
        }
    }
}

// Saves two favorites, one with every field, and two history entries, then checks the layout of
// both files.
TEST_F(ConnectionStoreTest, FavoritesArePrettyWithSortedKeysAndHistoryIsOneLine)
{
    ConnectionStore store(folder());
    store.saveConnections({favoriteWithEverything(), favorite(2)});
    store.saveHistory({entry(1), entry(2)}, 500);

    // One member per line; within each object the keys rise, nested "ssh"
    // included.
    const QList<QByteArray> lines = readBytes(connectionsPath()).split('\n');
    // Captures the key at the start of a line. lastKey is a stack holding the last key seen in
    // each open object.
    const QRegularExpression keyLine(QStringLiteral(R"re(^\s*"([^"]+)":)re"));
    QList<QString> lastKey;
    int keyLines = 0;
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw);
        const QRegularExpressionMatch match = keyLine.match(line);
        // The key is checked before the braces on the same line. A line such as `"ssh": {` is
        // therefore checked in the outer object and then opens a fresh level for the nested one.
        if (match.hasMatch()) {
            ++keyLines;
            // Exactly one `":` on a key line means one member per line.
            EXPECT_EQ(line.count(QStringLiteral("\":")), 1) << line.toStdString();
            // A key line outside any open object fails here instead of indexing an empty list.
            ASSERT_FALSE(lastKey.isEmpty());
            // The check is strict, so keys must rise within each object and cannot repeat.
            EXPECT_LT(lastKey.last(), match.captured(1)) << line.toStdString();
            lastKey.last() = match.captured(1);
        }
        if (line.trimmed().startsWith(QLatin1Char('}')))
            lastKey.removeLast();
        if (line.trimmed().endsWith(QLatin1Char('{')))
            lastKey.append(QString());
    }
    // The full favorite has the 14 required keys plus colorTag and lastUsed, making 16; the plain
    // one has 14; each adds 6 "ssh" members.
    EXPECT_EQ(keyLines, 16 + 6 + 14 + 6); // both favorites with their "ssh" members
    // An empty stack at the end means every object that was opened was closed.
    EXPECT_TRUE(lastKey.isEmpty());

    // History is compact: no raw newline even though each SQL contains one, no ": " separator, and
    // no space between "[" and "{".
    const QByteArray history = readBytes(historyPath());
    EXPECT_FALSE(history.contains('\n'));
    EXPECT_FALSE(history.contains(": "));
    EXPECT_TRUE(history.startsWith("[{"));
}

// Files loosened to 0644 and 0666, and read once, must come out as 0600 after a save. The fresh
// store then shows that a history file created by a first save is 0600 too.
TEST_F(ConnectionStoreTest, FilesAreOwnerOnlyEvenWhenTheyWereNot)
{
    ConnectionStore store(folder());
    writeBytes(connectionsPath(), "[]");
    writeBytes(historyPath(), "[]");
    ::chmod(QFile::encodeName(connectionsPath()).constData(), 0644);
    ::chmod(QFile::encodeName(historyPath()).constData(), 0666);
    store.loadConnections();
    store.loadHistory();

    store.saveConnections({favorite(1)});
    store.saveHistory({entry(1)}, 500);
    EXPECT_EQ(modeOf(connectionsPath()), mode_t(0600));
    EXPECT_EQ(modeOf(historyPath()), mode_t(0600));

    QTemporaryDir fresh;
    ConnectionStore newStore(fresh.path() + QStringLiteral("/Varn"));
    newStore.saveHistory({entry(1)}, 500);
    EXPECT_EQ(modeOf(fresh.path() + QStringLiteral("/Varn/query-history.json")), mode_t(0600));
}

TEST_F(ConnectionStoreTest, AnExistingFolderOpenToOthersIsMadeOwnerOnly)
{
    // The modes include group and other bits, down to 0701, which only lets others search the
    // folder. Construction alone must tighten each to 0700.
    for (const mode_t mode : {mode_t(0755), mode_t(0777), mode_t(0750), mode_t(0701)}) {
        SCOPED_TRACE(mode);
        QTemporaryDir temp;
        const QString dir = temp.path() + QStringLiteral("/Varn");
        ASSERT_TRUE(QDir().mkdir(dir));
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode), 0);
        ConnectionStore store(dir);
        EXPECT_EQ(modeOf(dir), mode_t(0700));
    }
}

// A write that fails half-way (here: the process may not write files past
// a small size, which holds for root too) leaves the old file whole and no
// temporary file behind.
TEST_F(ConnectionStoreTest, FailedWriteLeavesTheOldFileIntact)
{
    // The small old files are written first, then 200 full favorites and 200 history entries are
    // prepared, each far larger than the limit allows.
    ConnectionStore store(folder());
    const QList<ConnectionConfig> oldList = {favorite(1)};
    store.saveConnections(oldList);
    store.saveHistory({entry(1)}, 500);
    const QByteArray oldConnections = readBytes(connectionsPath());
    const QByteArray oldHistory = readBytes(historyPath());

    QList<ConnectionConfig> many;
    QList<QueryHistoryEntry> entries;
    for (int n = 0; n < 200; ++n) {
        many.append(favoriteWithEverything());
        entries.append(entry(n));
    }

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it turns
    // the oversize write into an ordinary write error.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The limit is the two old sizes plus 100 bytes, so each new file fails part of the way
    // through writing.
    small.rlim_cur = rlim_t(oldConnections.size() + oldHistory.size() + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    store.saveConnections(many);
    store.saveHistory(entries, 500);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(readBytes(connectionsPath()), oldConnections);
    EXPECT_EQ(readBytes(historyPath()), oldHistory);
    // Hidden and system files are listed too, so a dot-named temporary file left behind would show
    // up.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({QStringLiteral("connections.json"), QStringLiteral("query-history.json")}));
    // The old file must still parse to the old list, not just match byte for byte.
    EXPECT_EQ(store.loadConnections(), oldList);
}

// JSON has no infinite or NaN numbers; such a list is not written at all,
// rather than written with a null that makes the whole file unreadable.
TEST_F(ConnectionStoreTest, NumbersJsonCannotHoldWriteNothing)
{
    ConnectionStore store(folder());
    const QList<ConnectionConfig> oldList = {favorite(1)};
    const QList<QueryHistoryEntry> oldHistory = {entry(1)};
    store.saveConnections(oldList);
    store.saveHistory(oldHistory, 500);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // For each value, a favorite with a bad lastUsed, a history entry with a bad duration and one
    // with a bad executedAt are saved in turn. The same store is reused, so the old content must
    // survive all nine attempts.
    for (const double bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        ConnectionConfig config = favorite(2);
        config.lastUsed = ReferenceDate{bad};
        store.saveConnections(oldList + QList<ConnectionConfig>{config});
        QueryHistoryEntry badDuration = entry(2);
        badDuration.durationSeconds = bad;
        store.saveHistory(oldHistory + QList<QueryHistoryEntry>{badDuration}, 500);
        QueryHistoryEntry badDate = entry(3);
        badDate.executedAt = ReferenceDate{bad};
        store.saveHistory(oldHistory + QList<QueryHistoryEntry>{badDate}, 500);

        EXPECT_EQ(store.loadConnections(), oldList);
        EXPECT_EQ(store.loadHistory(), oldHistory);
    }
}

// A regular file stands where a parent folder is needed. Saves must not throw, loads come back
// empty, and the blocking file keeps its bytes.
TEST_F(ConnectionStoreTest, AFileWhereTheFolderShouldBeMakesSavesFailQuietly)
{
    const QString blocker = m_temp.path() + QStringLiteral("/blocker");
    writeBytes(blocker, "not a folder");
    ConnectionStore store(blocker + QStringLiteral("/Varn"));
    EXPECT_NO_THROW(store.saveConnections({favorite(1)}));
    EXPECT_NO_THROW(store.saveHistory({entry(1)}, 500));
    EXPECT_TRUE(store.loadConnections().isEmpty());
    EXPECT_TRUE(store.loadHistory().isEmpty());
    EXPECT_EQ(readBytes(blocker), QByteArray("not a folder"));
}

// Read with a JSON tool that knows nothing of Varn: the keys and value
// forms other programs see.
TEST_F(ConnectionStoreTest, FilesReadWithAPlainJsonToolHaveTheDocumentedForm)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    ConnectionConfig config = favoriteWithEverything();
    // The id is given in lower case; the script expects it in the file in upper case.
    config.id = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    config.lastUsed = ReferenceDate{725846400.25}; // 2024-01-01 00:00:00.25 UTC
    ConnectionStore store(folder());
    store.saveConnections({config, favorite(2)});
    QueryHistoryEntry run = entry(7);
    // The history entry shares that id and has a fixed time, so the script can check its
    // upper-case id and executedAt directly.
    run.id = config.id;
    run.executedAt = ReferenceDate{725846400.5};
    store.saveHistory({run}, 500);

    const char *script = R"PY(
import json, re, sys
favorites = json.load(open(sys.argv[1]))
history = json.load(open(sys.argv[2]))
uuid = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
required = {"id", "name", "host", "port", "database", "username", "savePassword", "sslMode",
            "rootCertificatePath", "clientCertificatePath", "clientKeyPath", "applicationName",
            "connectTimeoutSeconds", "ssh"}
assert isinstance(favorites, list) and len(favorites) == 2
full, plain = favorites
assert set(full) == required | {"colorTag", "lastUsed"}, sorted(full)
assert set(plain) == required, sorted(plain)
assert full["id"] == "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", full["id"]
assert uuid.match(plain["id"]), plain["id"]
assert type(full["port"]) is int and full["port"] == 5433
assert type(full["connectTimeoutSeconds"]) is int and full["connectTimeoutSeconds"] == 30
assert type(full["colorTag"]) is int and full["colorTag"] == 3
assert type(full["lastUsed"]) in (int, float) and full["lastUsed"] == 725846400.25
assert full["savePassword"] is True and plain["savePassword"] is False
assert full["sslMode"] == "verify-full" and plain["sslMode"] == "prefer"
ssh = full["ssh"]
assert set(ssh) == {"enabled", "host", "port", "username", "authMethod", "privateKeyPath"}, sorted(ssh)
assert ssh["enabled"] is True and ssh["authMethod"] == "privateKey" and type(ssh["port"]) is int
assert plain["ssh"]["authMethod"] == "password"
assert isinstance(history, list) and len(history) == 1
h = history[0]
assert set(h) == {"id", "sql", "executedAt", "durationSeconds", "succeeded", "connectionName"}, sorted(h)
assert h["id"] == "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" and h["executedAt"] == 725846400.5
assert h["sql"] == "SELECT 7;\nSELECT 'two'" and h["succeeded"] is True
print("ok")
)PY";
    QProcess process;
    // Merging stderr into the output puts the script's assertion message and traceback into the
    // failure text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // After "-c" and the script, the two paths become sys.argv[1] and sys.argv[2].
    process.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), connectionsPath(), historyPath()});
    // The process gets at most 30 seconds before the test gives up.
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray output = process.readAll();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    // "ok" is printed only after every assertion in the script has passed.
    EXPECT_EQ(output.trimmed(), QByteArray("ok"));
}

} // namespace
