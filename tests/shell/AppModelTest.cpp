// The application model's lists, files and change signals. The keychain is
// never touched here: no favorite saves a password and none is deleted
// (see AppModelKeychainTest.cpp for those).

#include "AppModelFixture.h"

using namespace varn;
using namespace varn::testing;

namespace {

// Every model in this fixture is built from folder() and this store. Only the store's service name
// is ever compared, because the model keeps the store it was given.
class AppModelTest : public AppModelFixture
{
protected:
    // A keychain store that no test here reaches.
    const KeychainStore m_keychain{uniqueService()};
};

TEST_F(AppModelTest, StartLoadsTheStoredFavoritesAndTheWholeHistory)
{
    // Two favorites and 600 history entries are written to disk before the model exists, so these
    // tests check how the model loads them.
    const QList<ConnectionConfig> favorites = {sampleFavorite(QStringLiteral("a")), sampleFavorite(QStringLiteral("b"))};
    QList<QueryHistoryEntry> history;
    for (int n = 1; n <= 600; ++n)
        history.append(sampleEntry(n));
    {
        ConnectionStore store(folder());
        store.saveConnections(favorites);
        // With a limit of 1000, all 600 entries reach the file. The next checks show that building
        // the model loads all of them without trimming.
        store.saveHistory(history, 1000); // more than the model keeps
    }

    AppModel model(folder(), m_keychain);
    EXPECT_EQ(model.favorites(), favorites);
    EXPECT_EQ(model.queryHistory(), history);
    EXPECT_EQ(model.activeWorkspace(), nullptr);

    // The first recorded run trims to the newest 500.
    const QueryHistoryEntry run = sampleEntry(601);
    model.recordHistory(run);
    // Trace: 600 loaded plus 1 recorded makes 601, and the newest 500 are kept. That drops the 101
    // oldest, so mid(101) holds entries 102..600 (499 of them) followed by the run.
    const QList<QueryHistoryEntry> expected = history.mid(101) + QList<QueryHistoryEntry>{run};
    EXPECT_EQ(model.queryHistory(), expected);
    // storedHistory() reads the file back, so recordHistory writes the trimmed list through to
    // disk.
    EXPECT_EQ(storedHistory(), expected);
}

TEST_F(AppModelTest, StartWithNoFilesIsEmpty)
{
    AppModel model(folder(), m_keychain);
    EXPECT_TRUE(model.favorites().isEmpty());
    EXPECT_TRUE(model.queryHistory().isEmpty());
    EXPECT_EQ(model.keychain().service(), m_keychain.service());
}

TEST_F(AppModelTest, SaveFavoriteReplacesByIdInPlaceOrAppends)
{
    AppModel model(folder(), m_keychain);
    SignalCounts signalCounts(model);
    const ConnectionConfig a = sampleFavorite(QStringLiteral("a"));
    ConnectionConfig b = sampleFavorite(QStringLiteral("b"));
    const ConnectionConfig c = sampleFavorite(QStringLiteral("c"));

    // Braced initializers are evaluated in order. The first three steps copy the original b; the
    // lambda then changes b's host and port, and the replace step and the last step see the
    // changed b. The changed b still sits at index 1 of the expected list, which proves the
    // replace happened in place.
    const struct
    {
        const char *what;
        ConnectionConfig config;
        QList<ConnectionConfig> expected;
    } steps[] = {
        {"first", a, {a}},
        {"new id appends", b, {a, b}},
        {"another", c, {a, b, c}},
        {"same id replaces in place", [&] { b.host = QStringLiteral("elsewhere"); b.port = 6543; return b; }(),
         {a, b, c}},
        {"unchanged value still saves", a, {a, b, c}},
    };
    int step = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        model.saveFavorite(s.config, std::nullopt);
        EXPECT_EQ(model.favorites(), s.expected);
        EXPECT_EQ(storedFavorites(), s.expected);
        // Every save emits exactly one favorites signal, even the last step, which stores a value
        // equal to the current one. So the count matches the step number.
        EXPECT_EQ(signalCounts.favorites, ++step);
    }
}

TEST_F(AppModelTest, RecordingPastFiveHundredDropsTheOldest)
{
    AppModel model(folder(), m_keychain);
    SignalCounts signalCounts(model);
    QList<QueryHistoryEntry> all;
    for (int n = 1; n <= 499; ++n)
        all.append(sampleEntry(n));
    // This single setQueryHistory call emits one queryHistory signal, which is why the count below
    // starts at 1 + step.
    model.setQueryHistory(all); // as if recorded one by one

    const struct
    {
        int n;
        qsizetype firstKept; // index into `all`
    } steps[] = {{500, 0}, {501, 1}, {502, 2}};
    int step = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.n);
        all.append(sampleEntry(s.n));
        model.recordHistory(all.last());
        EXPECT_EQ(model.queryHistory(), all.mid(s.firstKept));
        EXPECT_EQ(storedHistory(), all.mid(s.firstKept));
        EXPECT_EQ(signalCounts.queryHistory, 1 + ++step);
    }
}

TEST_F(AppModelTest, EqualWritesEmitNothingAndTheWorkspaceAlwaysEmits)
{
    AppModel model(folder(), m_keychain);
    SignalCounts signalCounts(model);
    const QList<ConnectionConfig> favorites = {sampleFavorite(QStringLiteral("a"))};
    const QList<QueryHistoryEntry> history = {sampleEntry(1)};

    // Setting an empty list on a model that is already empty is an equal write and emits nothing.
    model.setFavorites({});
    model.setQueryHistory({});
    EXPECT_EQ(signalCounts.favorites, 0);
    EXPECT_EQ(signalCounts.queryHistory, 0);

    model.setFavorites(favorites);
    model.setFavorites(favorites);
    model.setQueryHistory(history);
    // A separate copy with equal elements still counts as equal, so the comparison is by value,
    // not by identity.
    model.setQueryHistory(QList<QueryHistoryEntry>(history)); // equal element by element
    EXPECT_EQ(signalCounts.favorites, 1);
    EXPECT_EQ(signalCounts.queryHistory, 1);

    // A field that differs in one element is a change.
    QList<ConnectionConfig> changed = favorites;
    // Changing any one field of one element makes the list unequal.
    changed[0].lastUsed = ReferenceDate{1.5};
    model.setFavorites(changed);
    EXPECT_EQ(signalCounts.favorites, 2);

    // The workspace is an object: every write notifies, also of the same one.
    model.setActiveWorkspace(nullptr);
    model.setActiveWorkspace(nullptr);
    EXPECT_EQ(signalCounts.activeWorkspace, 2);

    // Whole-list writes stay in memory; the files are written by the
    // operations only.
    EXPECT_TRUE(storedFavorites().isEmpty());
    EXPECT_TRUE(storedHistory().isEmpty());
}

TEST_F(AppModelTest, PropertiesCarryTheSameValuesAsTheGetters)
{
    AppModel model(folder(), m_keychain);
    const ConnectionConfig a = sampleFavorite(QStringLiteral("a"));
    model.saveFavorite(a, std::nullopt);
    model.recordHistory(sampleEntry(1));
    EXPECT_EQ(model.property("favorites").value<QList<ConnectionConfig>>(), model.favorites());
    EXPECT_EQ(model.property("queryHistory").value<QList<QueryHistoryEntry>>(), model.queryHistory());
    // The activeWorkspace property reads as a valid QVariant even while no workspace is set.
    EXPECT_TRUE(model.property("activeWorkspace").isValid());
}

TEST_F(AppModelTest, UnwritableStoreKeepsTheChangesInMemory)
{
    // A plain file named blocker sits where the model's folder would have to be created, so every
    // write to the store fails.
    const QString blocker = m_temp.path() + QStringLiteral("/blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    AppModel model(blocker + QStringLiteral("/Varn"), m_keychain);
    SignalCounts signalCounts(model);
    const ConnectionConfig a = sampleFavorite(QStringLiteral("a"));
    const QueryHistoryEntry run = sampleEntry(1);
    // A failed write neither throws nor rolls back: the lists and the signals behave exactly as
    // they would with a writable folder.
    EXPECT_NO_THROW(model.saveFavorite(a, std::nullopt));
    EXPECT_NO_THROW(model.recordHistory(run));
    EXPECT_EQ(model.favorites(), QList<ConnectionConfig>{a});
    EXPECT_EQ(model.queryHistory(), QList<QueryHistoryEntry>{run});
    EXPECT_EQ(signalCounts.favorites, 1);
    EXPECT_EQ(signalCounts.queryHistory, 1);
}

} // namespace
