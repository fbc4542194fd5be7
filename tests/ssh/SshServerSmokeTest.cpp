// Proves the sshd test server is reachable with libssh the way the tunnel
// tests use it: its host key is the one in the test known-hosts file, and the
// test account logs in with its password.

#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <memory>

using namespace varn::testenv;

namespace {

// The unique_ptr deleter disconnects and then frees the session, so every early ASSERT return
// still releases it.
struct SessionDeleter {
    void operator()(ssh_session s) const
    {
        ssh_disconnect(s);
        ssh_free(s);
    }
};

} // namespace

TEST(SshServerSmoke, PasswordLoginAfterHostKeyMatchesKnownHosts)
{
    VARN_REQUIRE_SSHD();
    // ssh_session is a pointer to ssh_session_struct, so the unique_ptr holds the struct type and
    // gets() back an ssh_session.
    std::unique_ptr<ssh_session_struct, SessionDeleter> session(ssh_new());
    ASSERT_TRUE(session);
    int port = getInt("VARN_TEST_SSH_PORT");
    int processConfig = 0;
    const QByteArray host = get("VARN_TEST_SSH_HOST").toUtf8();
    const QByteArray user = get("VARN_TEST_SSH_USER").toUtf8();
    // A zero here stops libssh from reading the user's SSH config files, so only the options set
    // below apply.
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.constData());
    // Only ssh-ed25519 host keys are offered, which makes the server present the key that the
    // prefix built below assumes.
    ssh_options_set(session.get(), SSH_OPTIONS_HOSTKEYS, "ssh-ed25519");
    ASSERT_EQ(ssh_connect(session.get()), SSH_OK) << ssh_get_error(session.get());

    ssh_key serverKey = nullptr;
    ASSERT_EQ(ssh_get_server_publickey(session.get(), &serverKey), SSH_OK);
    char *base64 = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(serverKey, &base64), SSH_OK);
    // The key is freed once exported, and the base64 text is freed only after it has been copied
    // into serverKeyText.
    ssh_key_free(serverKey);
    const QByteArray serverKeyText = QByteArray("ssh-ed25519 ") + base64;
    ssh_string_free_char(base64);

    QFile knownHosts(get("VARN_TEST_SSH_KNOWN_HOSTS"));
    ASSERT_TRUE(knownHosts.open(QIODevice::ReadOnly));
    // Known-hosts lines for a non-default port take the form "[host]:port type base64". The whole
    // line must match exactly, so an entry with extra fields or a trailing carriage return would
    // not match.
    const QByteArray expectedLine = "[" + host + "]:" + QByteArray::number(port) + " " + serverKeyText;
    EXPECT_TRUE(knownHosts.readAll().split('\n').contains(expectedLine));

    const QByteArray password = get("VARN_TEST_SSH_PASSWORD").toUtf8();
    // A null user name makes libssh use the user already set through SSH_OPTIONS_USER.
    EXPECT_EQ(ssh_userauth_password(session.get(), nullptr, password.constData()), SSH_AUTH_SUCCESS)
        << ssh_get_error(session.get());
}
