// Tunnel behaviour that needs no SSH server: the error texts, the order of
// the checks in start(), unreachable and silent servers.

#include "SSHTestSupport.h"
#include "ThrownBy.h"
#include "TunnelTestSupport.h"
#include "ssh/SSHConnection.h"
#include "ssh/SSHTunnel.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::sshtest;

namespace {

SSHConfig sshConfig(int port, SSHAuthMethod method, const QString &keyPath = QString())
{
    SSHConfig ssh;
    ssh.enabled = true;
    ssh.host = QStringLiteral("127.0.0.1");
    ssh.port = port;
    ssh.username = QStringLiteral("nobody");
    ssh.authMethod = method;
    ssh.privateKeyPath = keyPath;
    return ssh;
}

// The exception start() throws, as the error type a caller catches.
template <typename ErrorType>
std::optional<ErrorType> startError(SSHTunnel &tunnel)
{
    // The tests read an empty optional as "start() threw nothing of ErrorType" and a filled one as
    // the caught exception, which lets each case compare the exact error value.
    return testenv::thrownBy<ErrorType>([&] { tunnel.start(); });
}

// Each case checks userDescription() and what() against the same UTF-8 text, so the two stay word
// for word alike.
TEST(SSHTunnelTest, ErrorTexts)
{
    const struct
    {
        SSHTunnelError error;
        const char *text;
    } cases[] = {
        {SSHTunnelError::privateKeyUnreadable(QStringLiteral("~/.ssh/id_ed25519")),
         "Cannot read or decrypt the SSH private key at ~/.ssh/id_ed25519. Check the path and passphrase."},
        {SSHTunnelError::unsupportedKeyType(QStringLiteral("DSA")),
         "Unsupported SSH key type: DSA. Supported: Ed25519, RSA, ECDSA P-256, ECDSA P-384 and ECDSA P-521."},
        {SSHTunnelError::listenerFailed(), "Could not open a local forwarding port."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.userDescription(), QString::fromUtf8(c.text));
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

// Every block points at a closed port. If start() connected before checking the key, the first two
// blocks would get a connection-kind SSHClientError instead of the expected SSHTunnelError, so
// passing them shows the key is checked first.
TEST(SSHTunnelTest, KeyProblemsAreReportedBeforeAnyConnection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dsa = dir.filePath(QStringLiteral("dsa"));
    generateKey(dsa, QStringLiteral("dsa"), 0, QString());
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // Nothing listens there: an attempt to connect would fail differently.
    const int closedPort = unusedPort();

    {
        // A key path that does not exist yields privateKeyUnreadable carrying that same path, and
        // a failed start() leaves localPort() empty.
        SSHTunnel tunnel(sshConfig(closedPort, SSHAuthMethod::privateKey, missing), std::nullopt,
                         QStringLiteral("db"), 5432);
        EXPECT_EQ(startError<SSHTunnelError>(tunnel), SSHTunnelError::privateKeyUnreadable(missing));
        EXPECT_FALSE(tunnel.localPort());
    }
    {
        // The DSA key is generated on the spot, and a passphrase is supplied, yet the type check
        // still rejects it as unsupportedKeyType("DSA") before any connection is tried.
        SSHTunnel tunnel(sshConfig(closedPort, SSHAuthMethod::privateKey, dsa), QStringLiteral("unused"),
                         QStringLiteral("db"), 5432);
        EXPECT_EQ(startError<SSHTunnelError>(tunnel), SSHTunnelError::unsupportedKeyType(QStringLiteral("DSA")));
    }
    {
        // Password auth has no key to check, so start() goes on to connect. The refused port then
        // surfaces as a connection-kind SSHClientError whose text names the cause.
        SSHTunnel tunnel(sshConfig(closedPort, SSHAuthMethod::password), std::nullopt, QStringLiteral("db"), 5432);
        const auto error = startError<SSHClientError>(tunnel);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), SSHClientError::Kind::connection);
        EXPECT_TRUE(error->userDescription().contains(QStringLiteral("Connection refused")))
            << error->userDescription().toStdString();
        // The text says that the SSH step failed, and where.
        EXPECT_TRUE(error->userDescription().startsWith(
            QStringLiteral("Could not connect to the SSH server [127.0.0.1]:%1: ").arg(closedPort)))
            << error->userDescription().toStdString();
        EXPECT_FALSE(tunnel.localPort());
    }
}

TEST(SSHTunnelTest, PortsOutsideTheTcpRangeAreRefused)
{
    // Zero, a negative number, 65536 and 2^40 all lie outside 1 to 65535. Each must be refused as
    // a connection error without any port being opened.
    for (qint64 port : {qint64(0), qint64(-22), qint64(65536), qint64(1) << 40}) {
        SSHConfig ssh = sshConfig(0, SSHAuthMethod::password);
        ssh.port = port;
        SSHTunnel outOfRange(ssh, std::nullopt, QStringLiteral("db"), 5432);
        const auto error = startError<SSHClientError>(outOfRange);
        ASSERT_TRUE(error) << port;
        EXPECT_EQ(error->kind(), SSHClientError::Kind::connection);
    }
}

// stop() on a tunnel that never started, even twice in a row, must not throw and leaves
// localPort() empty.
TEST(SSHTunnelTest, StopWithoutStartDoesNothing)
{
    SSHTunnel tunnel(sshConfig(22, SSHAuthMethod::password), std::nullopt, QStringLiteral("db"), 5432);
    EXPECT_FALSE(tunnel.localPort());
    tunnel.stop();
    tunnel.stop();
    EXPECT_FALSE(tunnel.localPort());
}

// A server that accepts the TCP connection and never says a word.
TEST(SSHTunnelTest, SilentServerFailsAfterTheConnectTimeout)
{
    int port = 0;
    // Asking for port 0 lets the listener take any free loopback port, which comes back through
    // port. The socket accepts connections but never sends the SSH banner.
    const int listener = listenOnLoopback(0, port);
    ASSERT_GE(listener, 0);

    SSHTunnel tunnel(sshConfig(port, SSHAuthMethod::password), std::nullopt,
                     QStringLiteral("db"), 5432);
    // The clock runs only around start(), so waited measures how long the connect attempt lasted
    // before giving up.
    const auto began = std::chrono::steady_clock::now();
    const auto error = startError<SSHClientError>(tunnel);
    const auto waited = std::chrono::steady_clock::now() - began;
    ::close(listener);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SSHClientError::Kind::connection);
    // It gave up because of the time-out, not at once.
    EXPECT_GE(waited, std::chrono::seconds(SSHConnection::connectTimeoutSeconds) - std::chrono::seconds(2));
    EXPECT_FALSE(tunnel.localPort());
}

} // namespace
