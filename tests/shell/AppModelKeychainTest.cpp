// The application model's keychain writes and deletes, against the Secret
// Service of the test command. Each test uses a keychain service of its own.

#include "AppModelFixture.h"
#include "TestEnv.h"

#include <QCoroTask>

using namespace varn;
using namespace varn::testing;
using Role = KeychainStore::Role;

namespace {

// Checks for a keyring before the base fixture validates its temporary folder, and cleans up only
// the items it stored under its own service.
class AppModelKeychainTest : public AppModelFixture
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_KEYRING();
        AppModelFixture::SetUp();
    }

    void TearDown() override
    {
        for (const QUuid &id : m_ids)
            m_keychain.deleteAll(id);
    }

    // Records the favorite's id so TearDown deletes its keychain items whatever the test does.
    ConnectionConfig tracked(const QString &name)
    {
        ConnectionConfig config = sampleFavorite(name);
        m_ids.append(config.id);
        return config;
    }

    const KeychainStore m_keychain{uniqueService()};
    QList<QUuid> m_ids;
};

// A password is written only when savePassword is set and the password is present and non-empty;
// otherwise any earlier item stays, e.g. "empty keeps the earlier one" saves "old" first, passes
// an empty password and still reads "old".
TEST_F(AppModelKeychainTest, ServerPasswordIsStoredOnlyWhenAskedForAndNotEmpty)
{
    const struct
    {
        const char *what;
        bool savePassword;
        std::optional<QString> password;
        bool storedBefore;
        std::optional<QString> expected;
    } cases[] = {
        {"on with a password", true, QStringLiteral("pw"), false, QStringLiteral("pw")},
        {"on with a password replaces", true, QStringLiteral("new"), true, QStringLiteral("new")},
        {"on without a password", true, std::nullopt, false, std::nullopt},
        {"on with an empty password", true, QString(), false, std::nullopt},
        {"off with a password", false, QStringLiteral("pw"), false, std::nullopt},
        {"off keeps the earlier one", false, QStringLiteral("pw"), true, QStringLiteral("old")},
        {"empty keeps the earlier one", true, QString(), true, QStringLiteral("old")},
        {"absent keeps the earlier one", true, std::nullopt, true, QStringLiteral("old")},
    };
    // One model serves every case, so each case's favorite is appended after the previous ones and
    // is last in the list.
    AppModel model(folder(), m_keychain);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionConfig config = tracked(QString::fromLatin1(c.what));
        config.savePassword = c.savePassword;
        if (c.storedBefore)
            m_keychain.save(QStringLiteral("old"), config.id, Role::serverPassword);

        // saveFavorite yields an optional error, so an empty result means success.
        EXPECT_FALSE(QCoro::waitFor(model.saveFavorite(config, c.password)).has_value())
            << "a working keyring refuses nothing";
        EXPECT_EQ(model.favorites().last(), config);
        EXPECT_EQ(m_keychain.read(config.id, Role::serverPassword), c.expected);
        // Only the server password is ever written here.
        EXPECT_EQ(m_keychain.read(config.id, Role::sshPassword), std::nullopt);
        EXPECT_EQ(m_keychain.read(config.id, Role::sshKeyPassphrase), std::nullopt);
    }
}

TEST_F(AppModelKeychainTest, DeleteFavoriteRemovesItsEntriesAndItsSecrets)
{
    const ConnectionConfig a = tracked(QStringLiteral("a"));
    const ConnectionConfig b = tracked(QStringLiteral("b"));
    ConnectionConfig aAgain = a; // a hand-edited file can hold an id twice
    aAgain.name = QStringLiteral("a again");
    // The file holds a, b and a second entry with a's id, before the model loads it.
    ConnectionStore(folder()).saveConnections({a, b, aAgain});
    for (const Role role : allKeychainRoles()) {
        m_keychain.save(QStringLiteral("secret-a"), a.id, role);
        m_keychain.save(QStringLiteral("secret-b"), b.id, role);
    }
    const QList<QueryHistoryEntry> history = {sampleEntry(1)};
    ConnectionStore(folder()).saveHistory(history, 500);

    AppModel model(folder(), m_keychain);
    SignalCounts signalCounts(model);
    // Only the id is set, so deletion matches entries by id and must remove both a and aAgain.
    ConnectionConfig byIdOnly;
    byIdOnly.id = a.id;
    model.deleteFavorite(byIdOnly).waitForFinished();

    EXPECT_EQ(model.favorites(), QList<ConnectionConfig>{b});
    EXPECT_EQ(storedFavorites(), QList<ConnectionConfig>{b});
    // Two entries go but favoritesChanged fires only once.
    EXPECT_EQ(signalCounts.favorites, 1);
    for (const Role role : allKeychainRoles()) {
        SCOPED_TRACE(toText(role).toStdString());
        // Every role of the deleted id is removed from the keychain, while b's items are
        // untouched.
        EXPECT_EQ(m_keychain.read(a.id, role), std::nullopt);
        EXPECT_EQ(m_keychain.read(b.id, role), QStringLiteral("secret-b"));
    }
    // History is loaded from the file and left alone by the deletion, with no change signal.
    EXPECT_EQ(model.queryHistory(), history);
    EXPECT_EQ(signalCounts.queryHistory, 0);
}

TEST_F(AppModelKeychainTest, DeletingAFavoriteWithoutSecretsStillWritesTheFile)
{
    const ConnectionConfig a = tracked(QStringLiteral("a"));
    AppModel model(folder(), m_keychain);
    // Its task is not awaited; the next assertion requires the favorite to be on disk already.
    model.saveFavorite(a, std::nullopt);
    ASSERT_EQ(storedFavorites().size(), 1);
    // The favorite has no keychain items, so deleting them finds nothing, yet the call must not
    // throw and must still rewrite the file.
    EXPECT_NO_THROW(model.deleteFavorite(a).waitForFinished());
    EXPECT_TRUE(model.favorites().isEmpty());
    EXPECT_TRUE(storedFavorites().isEmpty());
}

} // namespace
