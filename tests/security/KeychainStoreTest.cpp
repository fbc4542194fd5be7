// The keychain store against the Secret Service of the test command (an
// unlocked gnome-keyring on a private session bus). Every test works in a
// service name of its own and removes what it stored.

#include "TestEnv.h"

#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"

#include <QUuid>

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

using namespace varn;
using Role = KeychainStore::Role;

namespace {

// How many keyring items carry this service and account, seen directly
// through libsecret rather than through the code under test.
int itemCount(const QString &service, const QString &account)
{
    // The table borrows its keys and values without copying or freeing them, so serviceBytes and
    // accountBytes must outlive every use of attributes.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    g_hash_table_insert(attributes, const_cast<char *>("service"), const_cast<char *>(serviceBytes.constData()));
    g_hash_table_insert(attributes, const_cast<char *>("account"), const_cast<char *>(accountBytes.constData()));
    GError *error = nullptr;
    // Returns -1 when no service can be reached, which no real count can equal, so a test
    // expecting 0 or 1 fails instead of passing by accident.
    SecretService *secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secretService) {
        g_error_free(error);
        g_hash_table_unref(attributes);
        return -1;
    }
    // SECRET_SEARCH_ALL returns every matching item, not just the first, so a save that added a
    // second item instead of replacing the first shows up as a count of 2.
    GList *items = secret_service_search_sync(secretService, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    // A search error also gives -1 rather than the length of whatever list came back.
    int count = error ? -1 : int(g_list_length(items));
    if (error)
        g_error_free(error);
    g_list_free_full(items, g_object_unref);
    g_object_unref(secretService);
    g_hash_table_unref(attributes);
    return count;
}

// Each test runs against two stores whose service names carry fresh UUIDs, so items left by
// earlier or parallel runs can never match.
class KeychainStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { VARN_REQUIRE_KEYRING(); }

    // Cleans up both stores for every id a test asked for, because
    // TwoServicesNeverSeeEachOthersItems writes the same id into the other store.
    void TearDown() override
    {
        for (const QUuid &id : m_ids) {
            m_store.deleteAll(id);
            m_otherStore.deleteAll(id);
        }
    }

    // Records the id before returning it, so TearDown removes its items even when an ASSERT ends
    // the test early.
    QUuid newId()
    {
        m_ids.append(QUuid::createUuid());
        return m_ids.last();
    }

    static QString uniqueService(const char *name)
    {
        // For example "com.varn.tests.keychain." followed by a braceless UUID.
        return QStringLiteral("com.varn.tests.") + QLatin1String(name) + QLatin1Char('.')
               + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    const QString m_service = uniqueService("keychain");
    const KeychainStore m_store{m_service};
    const KeychainStore m_otherStore{uniqueService("other")};
    QList<QUuid> m_ids;
};

TEST_F(KeychainStoreTest, SaveAddsThenReplacesOneItem)
{
    const QUuid id = newId();
    // The account libsecret sees is the upper-case braceless id plus "." and the role text, the
    // same form AccountIsUpperCaseIdDotRole pins down.
    const QString account = id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".server-password");
    // A missing item reads as nullopt, not as an error.
    EXPECT_EQ(m_store.read(id, Role::serverPassword), std::nullopt);

    m_store.save(QStringLiteral("first"), id, Role::serverPassword);
    EXPECT_EQ(m_store.read(id, Role::serverPassword), QStringLiteral("first"));
    EXPECT_EQ(itemCount(m_service, account), 1);

    m_store.save(QStringLiteral("second"), id, Role::serverPassword);
    EXPECT_EQ(m_store.read(id, Role::serverPassword), QStringLiteral("second"));
    // Still exactly one item after the second save, so save replaced the first item instead of
    // adding beside it.
    EXPECT_EQ(itemCount(m_service, account), 1);
}

TEST_F(KeychainStoreTest, SecretsReadBackExactly)
{
    const struct
    {
        const char *what;
        QString secret;
    } cases[] = {
        {"ascii", QStringLiteral("hunter2")},
        {"empty", QString()},
        {"accents", QStringLiteral("p\u00e4ssw\u00f6rd")},
        {"outside the basic plane", QStringLiteral("key \U0001F511 \u6F22\u5B57")},
        {"line break and tab", QStringLiteral("line1\nline2\tend")},
        {"embedded NUL", QString::fromUtf16(u"a\0b", 3)},
        {"leading byte-order mark", QStringLiteral("\uFEFFsecret")},
        {"long", QString(5000, QLatin1Char('x'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QUuid id = newId();
        m_store.save(c.secret, id, Role::sshKeyPassphrase);
        const std::optional<QString> read = m_store.read(id, Role::sshKeyPassphrase);
        ASSERT_TRUE(read.has_value());
        // Compared with EXPECT_TRUE rather than EXPECT_EQ so a failure message never prints the
        // secret.
        EXPECT_TRUE(*read == c.secret); // no value printed on failure
    }
}

TEST_F(KeychainStoreTest, AccountIsUpperCaseIdDotRole)
{
    const QString upper = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The id is built from lower-case text, so the expected upper-case accounts show that the
    // store upper-cases the id itself.
    const QUuid id = QUuid::fromString(upper.toLower());
    m_ids.append(id);
    // A backend used directly reads the raw item by service and account, bypassing the store's own
    // account naming.
    LibsecretBackend backend;
    const struct
    {
        Role role;
        const char *account;
        const char *secret;
    } cases[] = {
        {Role::serverPassword, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.server-password", "db"},
        {Role::sshPassword, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.ssh-password", "ssh"},
        {Role::sshKeyPassphrase, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.ssh-key-passphrase", "key"},
    };
    for (const auto &c : cases)
        m_store.save(QString::fromUtf8(c.secret), id, c.role);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account);
        // The backend returns bytes, which must equal the UTF-8 form of the secret.
        EXPECT_EQ(backend.lookup(m_service, QString::fromUtf8(c.account)),
                  QByteArray(c.secret));
        EXPECT_EQ(m_store.read(id, c.role), QString::fromUtf8(c.secret));
    }
}

// Invalid UTF-8 written straight through the backend must make the store's read return nullopt,
// not a string and not an exception.
TEST_F(KeychainStoreTest, BytesThatAreNotUtf8ReadAsAbsent)
{
    LibsecretBackend backend;
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"stray continuation byte", QByteArray("ab\x80" "cd")},
        {"0xFF", QByteArray("\xff\xfe")},
        {"cut-off sequence", QByteArray("abc\xe2\x82")},
        {"overlong slash", QByteArray("\xc0\xaf")},
        {"encoded surrogate", QByteArray("\xed\xa0\x80")},
        {"beyond U+10FFFF", QByteArray("\xf4\x90\x80\x80")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QUuid id = newId();
        // Built by hand in the same form the store uses, so the store's read looks at exactly this
        // item.
        const QString account = id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".ssh-password");
        backend.store(m_service, account, c.bytes);
        EXPECT_EQ(backend.lookup(m_service, account), c.bytes); // stored bit for bit
        EXPECT_EQ(m_store.read(id, Role::sshPassword), std::nullopt);
    }
}

TEST_F(KeychainStoreTest, RemoveTakesOneRoleAndAMissingItemIsNoFailure)
{
    const QUuid id = newId();
    // Removing an item that was never stored must not throw.
    EXPECT_NO_THROW(m_store.remove(id, Role::sshPassword));

    m_store.save(QStringLiteral("db"), id, Role::serverPassword);
    m_store.save(QStringLiteral("ssh"), id, Role::sshPassword);
    m_store.remove(id, Role::sshPassword);
    EXPECT_EQ(m_store.read(id, Role::sshPassword), std::nullopt);
    // Removing one role leaves the other roles of the same id in place.
    EXPECT_EQ(m_store.read(id, Role::serverPassword), QStringLiteral("db"));
    EXPECT_NO_THROW(m_store.remove(id, Role::sshPassword));
}

TEST_F(KeychainStoreTest, DeleteAllTakesEveryRoleOfOneIdOnly)
{
    const QUuid onlyServer = newId();
    const QUuid allRoles = newId();
    const QUuid untouched = newId();
    m_store.save(QStringLiteral("db"), onlyServer, Role::serverPassword);
    for (const Role role : allKeychainRoles()) {
        m_store.save(QStringLiteral("a"), allRoles, role);
        m_store.save(QStringLiteral("u"), untouched, role);
    }

    // onlyServer holds a single role, so deleteAll must cope with roles that have no item.
    m_store.deleteAll(onlyServer);
    m_store.deleteAll(allRoles);
    m_store.deleteAll(newId()); // never had any

    for (const Role role : allKeychainRoles()) {
        SCOPED_TRACE(toText(role).toStdString());
        EXPECT_EQ(m_store.read(onlyServer, role), std::nullopt);
        EXPECT_EQ(m_store.read(allRoles, role), std::nullopt);
        // Items of an id that was never passed to deleteAll keep their values.
        EXPECT_EQ(m_store.read(untouched, role), QStringLiteral("u"));
    }
}

TEST_F(KeychainStoreTest, TwoServicesNeverSeeEachOthersItems)
{
    const QUuid id = newId();
    m_store.save(QStringLiteral("mine"), id, Role::serverPassword);
    // The same id and role under another service name is a separate item.
    EXPECT_EQ(m_otherStore.read(id, Role::serverPassword), std::nullopt);

    m_otherStore.save(QStringLiteral("theirs"), id, Role::serverPassword);
    EXPECT_EQ(m_store.read(id, Role::serverPassword), QStringLiteral("mine"));
    EXPECT_EQ(m_otherStore.read(id, Role::serverPassword), QStringLiteral("theirs"));

    // deleteAll reaches only items of its own store's service, even for a shared id.
    m_otherStore.deleteAll(id);
    EXPECT_EQ(m_store.read(id, Role::serverPassword), QStringLiteral("mine"));
    EXPECT_EQ(m_otherStore.read(id, Role::serverPassword), std::nullopt);
}

TEST(KeychainRole, TextsAreExactAndMadeBackFromText)
{
    const struct
    {
        Role role;
        const char *text;
    } cases[] = {
        {Role::serverPassword, "server-password"},
        {Role::sshPassword, "ssh-password"},
        {Role::sshKeyPassphrase, "ssh-key-passphrase"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toText(c.role), QLatin1String(c.text));
        EXPECT_EQ(keychainRoleFromText(QString::fromLatin1(c.text)), c.role);
    }
    // Matching is exact: case differs in one, a trailing space in another, and the empty string
    // and a bare word name no role.
    for (const char *unknown : {"", "Server-Password", "server-password ", "password"})
        EXPECT_EQ(keychainRoleFromText(QString::fromLatin1(unknown)), std::nullopt) << unknown;
}

} // namespace
