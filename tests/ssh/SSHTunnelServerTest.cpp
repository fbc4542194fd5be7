// The tunnel against the real sshd of the test servers: logins, the host-key
// check, and the relay to a TCP server of the test's own on 127.0.0.1.

#include "SSHTestSupport.h"
#include "TestEnv.h"
#include "TunnelTestSupport.h"
#include "ssh/KnownHosts.h"
#include "ssh/SSHConnection.h"
#include "ssh/SSHTunnel.h"
#include "ssh/TunnelRelay.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <sys/eventfd.h>

using namespace varn;
using namespace varn::sshtest;
using namespace std::chrono_literals;

namespace {

const QString keyPassphrase = QStringLiteral("tunnel test passphrase");

// What start() ended with: an endpoint, or the error's type, kind and text.
struct Outcome
{
    std::optional<SSHTunnelEndpoint> endpoint;
    std::optional<SSHTunnelError> tunnelError;
    std::optional<SSHClientError::Kind> clientError;
    QString text;
};

Outcome startTunnel(SSHTunnel &tunnel)
{
    Outcome outcome;
    try {
        outcome.endpoint = tunnel.start();
    } catch (const SSHTunnelError &error) {
        outcome.tunnelError = error;
        outcome.text = error.userDescription();
    } catch (const SSHClientError &error) {
        outcome.clientError = error.kind();
        outcome.text = error.userDescription();
    }
    return outcome;
}

class SSHTunnelServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { dir = new QTemporaryDir(); }

    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override { VARN_REQUIRE_SSHD(); }

    static QString keyPath(const char *name) { return dir->filePath(QString::fromLatin1(name)); }

    static SSHConfig passwordConfig()
    {
        SSHConfig ssh;
        ssh.enabled = true;
        ssh.host = testenv::get("VARN_TEST_SSH_HOST");
        ssh.port = testenv::getInt("VARN_TEST_SSH_PORT");
        ssh.username = testenv::get("VARN_TEST_SSH_USER");
        ssh.authMethod = SSHAuthMethod::password;
        return ssh;
    }

    static SSHConfig keyConfig(const QString &path)
    {
        SSHConfig ssh = passwordConfig();
        ssh.authMethod = SSHAuthMethod::privateKey;
        ssh.privateKeyPath = path;
        return ssh;
    }

    static QString knownHosts() { return testenv::get("VARN_TEST_SSH_KNOWN_HOSTS"); }
    static QString password() { return testenv::get("VARN_TEST_SSH_PASSWORD"); }

    // "[127.0.0.1]:port type data" for the server's own host key of `type`.
    static QString hostKeyLine(const char *type)
    {
        const QString pub = testenv::get("VARN_TEST_SSH_HOST_KEYS_DIR") + QStringLiteral("/ssh_host_%1_key.pub")
                                                                             .arg(QString::fromLatin1(type));
        return u'[' + testenv::get("VARN_TEST_SSH_HOST") + QStringLiteral("]:")
            + testenv::get("VARN_TEST_SSH_PORT") + u' ' + publicKeyText(pub);
    }

    static QString writeKnownHosts(const char *name, const QString &text)
    {
        const QString path = dir->filePath(QString::fromLatin1(name));
        writeFile(path, text.toUtf8());
        return path;
    }

    // A known-hosts file listing the server's keys for `port`, the port of
    // a proxy in front of it.
    static QString knownHostsThroughPort(const char *name, int port)
    {
        QString text;
        for (const char *type : {"ed25519", "rsa", "ecdsa"})
            text += hostKeyLine(type).replace(u':' + testenv::get("VARN_TEST_SSH_PORT") + u' ',
                                              u':' + QString::number(port) + u' ')
                + u'\n';
        return writeKnownHosts(name, text);
    }

    // Whether OpenSSH's own client, strict about host keys, accepts the
    // server's key with this known-hosts file: it then goes on to log in,
    // which fails here because no login method is allowed.
    static bool openSSHAccepts(const QString &knownHostsFile)
    {
        QProcess ssh;
        ssh.start(QStringLiteral("ssh"),
                  {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                   QStringLiteral("StrictHostKeyChecking=yes"), QStringLiteral("-o"),
                   QStringLiteral("UserKnownHostsFile=") + knownHostsFile, QStringLiteral("-o"),
                   QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                   QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=none"), QStringLiteral("-p"),
                   testenv::get("VARN_TEST_SSH_PORT"),
                   testenv::get("VARN_TEST_SSH_USER") + u'@' + testenv::get("VARN_TEST_SSH_HOST"), QStringLiteral("true")});
        if (!ssh.waitForFinished(60000)) {
            ADD_FAILURE() << "ssh did not finish";
            return false;
        }
        const QByteArray said = ssh.readAllStandardError();
        const bool accepted = said.contains("Permission denied");
        if (!accepted && !said.contains("Host key verification failed"))
            ADD_FAILURE() << "unexpected answer of ssh: " << said.toStdString();
        return accepted;
    }

    // A running tunnel by password to `targetPort`.
    static std::unique_ptr<SSHTunnel> startedTunnel(qint64 targetPort)
    {
        auto tunnel = std::make_unique<SSHTunnel>(passwordConfig(), password(), QStringLiteral("127.0.0.1"),
                                                  targetPort, knownHosts());
        const SSHTunnelEndpoint endpoint = tunnel->start();
        EXPECT_EQ(endpoint.host, QStringLiteral("127.0.0.1"));
        return tunnel;
    }

    // Sends a message through an echo connection and reads it back.
    static bool echoes(int port, const QByteArray &message)
    {
        Socket socket(connectTo(port));
        if (socket.fd < 0 || !sendAll(socket.fd, 'E' + message))
            return false;
        return receiveExactly(socket.fd, size_t(message.size())) == message;
    }

    static QTemporaryDir *dir;
};

QTemporaryDir *SSHTunnelServerTest::dir = nullptr;

TEST_F(SSHTunnelServerTest, LogsInWithPasswordOrKey)
{
    // Keys of the kinds the server script does not make, authorised for the
    // test account.
    const struct
    {
        const char *name;
        const char *type;
        int bits;
        const char *format;
        bool encrypted;
    } keys[] = {
        {"ed25519-plain", "ed25519", 0, "", false},
        {"ecdsa256", "ecdsa", 256, "", true},
        {"ecdsa384-plain", "ecdsa", 384, "", false},
        {"ecdsa521", "ecdsa", 521, "", true},
        {"rsa-pem", "rsa", 3072, "PEM", true},
        {"rsa-pem-plain", "rsa", 2048, "PEM", false},
        {"rsa-plain", "rsa", 2048, "", false},
    };
    QByteArray authorised;
    for (const auto &key : keys) {
        const QString path = dir->filePath(QString::fromLatin1(key.name));
        generateKey(path, QString::fromLatin1(key.type), key.bits, key.encrypted ? keyPassphrase : QString(),
                    QString::fromLatin1(key.format));
        authorised += readFile(path + QStringLiteral(".pub"));
    }
    appendFile(testenv::get("VARN_TEST_SSH_AUTHORIZED_KEYS"), authorised);
    // A key the server does not know.
    generateKey(dir->filePath(QStringLiteral("stranger")), QStringLiteral("ed25519"), 0, QString());

    TargetServer target;
    const QString env25519 = testenv::get("VARN_TEST_SSH_KEY_ED25519");
    const QString envRsa = testenv::get("VARN_TEST_SSH_KEY_RSA");
    const QString envPassphrase = testenv::get("VARN_TEST_SSH_KEY_PASSPHRASE");

    enum class Expect { runs, tunnelError, refusedLogin };
    const struct
    {
        const char *name;
        SSHConfig ssh;
        std::optional<QString> secret;
        Expect expect;
    } cases[] = {
        {"password", passwordConfig(), password(), Expect::runs},
        {"wrong password", passwordConfig(), QStringLiteral("not the password"), Expect::refusedLogin},
        {"no password", passwordConfig(), std::nullopt, Expect::refusedLogin},
        {"Ed25519, OpenSSH, passphrase", keyConfig(env25519), envPassphrase, Expect::runs},
        {"Ed25519, wrong passphrase", keyConfig(env25519), QStringLiteral("wrong"), Expect::tunnelError},
        {"Ed25519, passphrase missing", keyConfig(env25519), std::nullopt, Expect::tunnelError},
        {"Ed25519, unencrypted", keyConfig(keyPath("ed25519-plain")), std::nullopt, Expect::runs},
        {"RSA, OpenSSH, passphrase", keyConfig(envRsa), envPassphrase, Expect::runs},
        {"RSA, OpenSSH, unencrypted", keyConfig(keyPath("rsa-plain")), std::nullopt, Expect::runs},
        {"RSA, PEM, passphrase", keyConfig(keyPath("rsa-pem")), keyPassphrase, Expect::runs},
        {"RSA, PEM, wrong passphrase", keyConfig(keyPath("rsa-pem")), QStringLiteral("wrong"), Expect::tunnelError},
        {"RSA, PEM, unencrypted", keyConfig(keyPath("rsa-pem-plain")), std::nullopt, Expect::runs},
        {"ECDSA P-256, passphrase", keyConfig(keyPath("ecdsa256")), keyPassphrase, Expect::runs},
        {"ECDSA P-256, passphrase missing", keyConfig(keyPath("ecdsa256")), QString(), Expect::tunnelError},
        {"ECDSA P-384, unencrypted", keyConfig(keyPath("ecdsa384-plain")), std::nullopt, Expect::runs},
        {"ECDSA P-521, passphrase", keyConfig(keyPath("ecdsa521")), keyPassphrase, Expect::runs},
        {"key the server does not know", keyConfig(keyPath("stranger")), std::nullopt, Expect::refusedLogin},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SSHTunnel tunnel(c.ssh, c.secret, QStringLiteral("127.0.0.1"), target.port(), knownHosts());
        const Outcome outcome = startTunnel(tunnel);
        switch (c.expect) {
        case Expect::runs:
            ASSERT_TRUE(outcome.endpoint) << outcome.text.toStdString();
            EXPECT_EQ(outcome.endpoint->host, QStringLiteral("127.0.0.1"));
            EXPECT_GT(outcome.endpoint->port, 0);
            EXPECT_EQ(tunnel.localPort(), outcome.endpoint->port);
            EXPECT_TRUE(echoes(outcome.endpoint->port, "through the tunnel"));
            tunnel.stop();
            EXPECT_FALSE(tunnel.localPort());
            break;
        case Expect::tunnelError:
            EXPECT_EQ(outcome.tunnelError, SSHTunnelError::privateKeyUnreadable(c.ssh.privateKeyPath));
            EXPECT_FALSE(tunnel.localPort());
            break;
        case Expect::refusedLogin:
            EXPECT_EQ(outcome.clientError, SSHClientError::Kind::authentication) << outcome.text.toStdString();
            // libssh's own words reach the user.
            EXPECT_TRUE(outcome.text.contains(QStringLiteral("Access denied"))) << outcome.text.toStdString();
            EXPECT_FALSE(tunnel.localPort());
            break;
        }
    }
}

TEST_F(SSHTunnelServerTest, AcceptsTheServerByAnyOneOfItsKnownKeys)
{
    const QString ed25519 = hostKeyLine("ed25519");
    const QString revokedEd25519 = QStringLiteral("@revoked * ") + ed25519.section(u' ', 1) + u'\n';
    const struct
    {
        const char *name;
        QString text;
    } files[] = {
        {"all keys", readFile(knownHosts())},
        {"only the RSA key", hostKeyLine("rsa") + u'\n'},
        {"only the ECDSA key", hostKeyLine("ecdsa") + u'\n'},
        {"only the Ed25519 key", ed25519 + u'\n'},
        {"Ed25519 revoked, RSA listed", ed25519 + u'\n' + revokedEd25519 + hostKeyLine("rsa") + u'\n'},
        {"among other hosts' lines", QStringLiteral("otherhost ") + hostKeyLine("rsa").section(u' ', 1) + u'\n'
                                         + QStringLiteral("# comment\n") + hostKeyLine("ecdsa") + u'\n'},
        {"RSA written rsa-sha2-512", hostKeyLine("rsa").replace(QStringLiteral(" ssh-rsa "),
                                                                 QStringLiteral(" rsa-sha2-512 ")) + u'\n'},
        {"Base64 with a CR inside", hostKeyLine("ed25519").insert(60, u'\r') + u'\n'},
        {"a negation of another host", hostKeyLine("ed25519").replace(QStringLiteral(" ssh-ed25519 "),
                                                                       QStringLiteral(",!10.* ssh-ed25519 ")) + u'\n'},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const QString file = writeKnownHosts("accepting", f.text);
        SSHTunnel tunnel(passwordConfig(), password(), QStringLiteral("127.0.0.1"), 5432, file);
        const Outcome outcome = startTunnel(tunnel);
        EXPECT_TRUE(outcome.endpoint) << outcome.text.toStdString();
        EXPECT_TRUE(openSSHAccepts(file)) << "ssh refuses it";
    }

    // A hashed entry as ssh-keygen -H writes it.
    const QString hashed = writeKnownHosts("hashed", hostKeyLine("ed25519") + u'\n');
    run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-H"), QStringLiteral("-f"), hashed});
    ASSERT_TRUE(readFile(hashed).startsWith("|1|"));
    SSHTunnel tunnel(passwordConfig(), password(), QStringLiteral("127.0.0.1"), 5432, hashed);
    const Outcome outcome = startTunnel(tunnel);
    EXPECT_TRUE(outcome.endpoint) << outcome.text.toStdString();
}

TEST_F(SSHTunnelServerTest, RefusesAServerWhoseHostKeyIsNotTrusted)
{
    const QString fresh = keyPath("fresh-host-key");
    generateKey(fresh, QStringLiteral("ed25519"), 0, QString());
    const QString freshEcdsa = keyPath("fresh-ecdsa-384");
    generateKey(freshEcdsa, QStringLiteral("ecdsa"), 384, QString());
    // A certificate of the server's own Ed25519 key.
    const QString authority = keyPath("host-authority");
    generateKey(authority, QStringLiteral("ed25519"), 0, QString());
    const QString hostKeyCopy = keyPath("host-key.pub");
    writeFile(hostKeyCopy, readFile(testenv::get("VARN_TEST_SSH_HOST_KEYS_DIR") + "/ssh_host_ed25519_key.pub"));
    run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-s"), authority, QStringLiteral("-h"),
                                       QStringLiteral("-I"), QStringLiteral("test host"), hostKeyCopy});

    const QString port = testenv::get("VARN_TEST_SSH_PORT");
    const QString entry = QStringLiteral("[127.0.0.1]:") + port;
    const QString ed25519 = hostKeyLine("ed25519");
    const QString ed25519Key = ed25519.section(u' ', 1);
    const QString rsa = hostKeyLine("rsa");
    const QString rsaData = rsa.section(u' ', 2);
    const QString changedEd25519 = entry + u' ' + publicKeyText(fresh + ".pub");
    const QString notInFile = QStringLiteral("is not in the known-hosts file");
    const QString revoked = QStringLiteral("is marked as revoked");
    const QString revokedRSA = QStringLiteral("lists a key of type ssh-rsa (revoked) for it");
    const struct
    {
        const char *name;
        std::optional<QString> text; // none: no file
        QString says;                // a part of the message
        // false where we refuse on purpose what ssh accepts: ssh also takes
        // a plain entry for a server on another port.
        bool sameAsOpenSSH = true;
    } files[] = {
        {"no file", std::nullopt, notInFile},
        {"empty file", QString(), notInFile},
        {"changed host key", changedEd25519 + u'\n', QStringLiteral("lists a key of type ssh-ed25519 for it")},
        {"listed for port 22 only", QStringLiteral("127.0.0.1 ") + ed25519Key + u'\n', notInFile, false},
        {"listed for another port", QStringLiteral("[127.0.0.1]:1") + port + u' ' + ed25519Key + u'\n', notInFile},
        {"listed under another name", QStringLiteral("[localhost]:") + port + u' ' + ed25519Key + u'\n', notInFile},
        {"revoked", ed25519 + QStringLiteral("\n@revoked * ") + ed25519Key + u'\n', revoked},
        // Revoked in the forms OpenSSH reads.
        // (The server then proves its Ed25519 key, as it does to ssh.)
        {"revoked, written rsa-sha2-512", rsa + QStringLiteral("\n@revoked * rsa-sha2-512 ") + rsaData + u'\n',
         revokedRSA},
        {"revoked, written rsa-sha2-256", QStringLiteral("@revoked * rsa-sha2-256 ") + rsaData + u'\n' + rsa + u'\n',
         revokedRSA},
        {"revoked, a CR inside the Base64",
         rsa + QStringLiteral("\n@revoked * ssh-rsa ") + QString(rsaData).insert(30, u'\r') + u'\n', revokedRSA},
        {"revoked, a NUL and junk after the key",
         rsa + QStringLiteral("\n@revoked * ssh-rsa ") + rsaData + QChar(0) + QStringLiteral("junk\n"), revokedRSA},
        // Negated names as OpenSSH matches them.
        {"negated with a wildcard port", entry + QStringLiteral(",![127.0.0.1]:* ") + ed25519Key + u'\n', notInFile},
        {"negated with a question mark", entry + QStringLiteral(",![127.0.0.?]:") + port + u' ' + ed25519Key + u'\n',
         notInFile},
        {"negated with a star", entry + QStringLiteral(",!* ") + ed25519Key + u'\n', notInFile},
        // The server proves the key of the type OpenSSH prefers, which changed.
        {"right RSA key, changed Ed25519 key after it", rsa + u'\n' + changedEd25519 + u'\n',
         QStringLiteral("lists keys of the types ssh-rsa and ssh-ed25519 for it")},
        // Keys of no type the server has, or a certificate: the key is named,
        // not the network.
        {"only a key type the server lacks", entry + u' ' + publicKeyText(freshEcdsa + ".pub") + u'\n',
         QStringLiteral("lists a key of type ecdsa-sha2-nistp384 for it")},
        {"a host certificate on a plain line", entry + u' ' + publicKeyText(keyPath("host-key-cert.pub")) + u'\n',
         QStringLiteral("ssh-ed25519-cert-v01@openssh.com (a host certificate")},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const QString file = f.text ? writeKnownHosts("refusing", *f.text) : dir->filePath(QStringLiteral("none"));
        SSHTunnel tunnel(passwordConfig(), password(), QStringLiteral("127.0.0.1"), 5432, file);
        const Outcome outcome = startTunnel(tunnel);
        EXPECT_EQ(outcome.clientError, SSHClientError::Kind::hostKey) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains(file)) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains(f.says)) << outcome.text.toStdString();
        EXPECT_FALSE(tunnel.localPort());
        if (f.sameAsOpenSSH) {
            EXPECT_FALSE(openSSHAccepts(file)) << "ssh accepts it";
        }
    }
}

// A revoked line that cannot be read withdraws trust from the keys of its
// type, and the message names the line.
TEST_F(SSHTunnelServerTest, AnUnreadableRevokedLineIsNamed)
{
    const QString rsa = hostKeyLine("rsa");
    const QString file = writeKnownHosts("unreadable-revoked",
                                         QStringLiteral("# keys\n@revoked * ssh-rsa ") + rsa.section(u' ', 2)
                                             + QStringLiteral("junk\n") + rsa + u'\n');
    SSHTunnel tunnel(passwordConfig(), password(), QStringLiteral("127.0.0.1"), 5432, file);
    const Outcome outcome = startTunnel(tunnel);
    EXPECT_EQ(outcome.clientError, SSHClientError::Kind::hostKey) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("Line 2 of the file is marked @revoked but its key cannot be read")))
        << outcome.text.toStdString();
}

// sshd logs a login attempt with the user name it names; a name used only
// with an untrusted host key must never show up there.
TEST_F(SSHTunnelServerTest, NoLoginReachesAnUntrustedServer)
{
    const QString suffix = QString::number(QRandomGenerator::global()->generate(), 16);
    const QString untrustedUser = QStringLiteral("varn-probe-untrusted-") + suffix;
    const QString controlUser = QStringLiteral("varn-probe-control-") + suffix;
    const QString empty = writeKnownHosts("nothing-trusted", QString());

    SSHConfig ssh = passwordConfig();
    ssh.username = untrustedUser;
    SSHTunnel untrusted(ssh, password(), QStringLiteral("127.0.0.1"), 5432, empty);
    EXPECT_EQ(startTunnel(untrusted).clientError, SSHClientError::Kind::hostKey);

    // The same login against the trusted server is logged: this shows the
    // log would tell.
    ssh.username = controlUser;
    SSHTunnel control(ssh, password(), QStringLiteral("127.0.0.1"), 5432, knownHosts());
    EXPECT_EQ(startTunnel(control).clientError, SSHClientError::Kind::authentication);
    const QString logPath = testenv::get("VARN_TEST_SSH_LOG");
    QByteArray log;
    for (int attempt = 0; attempt < 100 && !log.contains(controlUser.toUtf8()); ++attempt) {
        QThread::msleep(100);
        log = readFile(logPath);
    }
    ASSERT_TRUE(log.contains(controlUser.toUtf8())) << "sshd did not log the control login";
    EXPECT_FALSE(log.contains(untrustedUser.toUtf8()));
}

TEST_F(SSHTunnelServerTest, StartAndStopCanBeRepeated)
{
    TargetServer target;
    auto tunnel = startedTunnel(target.port());
    const int port = *tunnel->localPort();
    EXPECT_EQ(tunnel->start(), (SSHTunnelEndpoint{QStringLiteral("127.0.0.1"), port}));
    EXPECT_TRUE(echoes(port, "once"));
    tunnel->stop();
    tunnel->stop();
    EXPECT_FALSE(tunnel->localPort());
    EXPECT_LT(connectTo(port), 0) << "the listener is closed";

    // A stopped tunnel starts again, on a new port.
    const SSHTunnelEndpoint again = tunnel->start();
    EXPECT_TRUE(echoes(again.port, "twice"));
}

TEST_F(SSHTunnelServerTest, BytesSentBeforeTheChannelOpensArriveFirstAndInOrder)
{
    TargetServer target;
    auto tunnel = startedTunnel(target.port());
    Socket socket(connectTo(*tunnel->localPort()));
    ASSERT_GE(socket.fd, 0);
    // Written at once after connecting, long before the server can have
    // confirmed the channel.
    QByteArray expected;
    ASSERT_TRUE(sendAll(socket.fd, "E"));
    for (int part = 0; part < 50; ++part) {
        const QByteArray piece = "part " + QByteArray::number(part) + ";";
        ASSERT_TRUE(sendAll(socket.fd, piece));
        expected += piece;
    }
    QByteArray large(3 * 1024 * 1024, '\0');
    patternBytes(7, 0, large.data(), size_t(large.size()));
    expected += large;
    std::thread writer([&] { sendAll(socket.fd, large); });
    EXPECT_EQ(receiveExactly(socket.fd, size_t(expected.size())), expected);
    writer.join();
}

TEST_F(SSHTunnelServerTest, HundredMegabytesArriveIntactBothWays)
{
    TargetServer target;
    auto tunnel = startedTunnel(target.port());
    const int port = *tunnel->localPort();
    const quint64 total = 100ull * 1024 * 1024;
    std::vector<char> buffer(1024 * 1024);

    Socket upload(connectTo(port));
    ASSERT_TRUE(sendAll(upload.fd, 'S' + bigEndian64(total)));
    QCryptographicHash sent(QCryptographicHash::Sha256);
    for (quint64 offset = 0; offset < total; offset += buffer.size()) {
        patternBytes(11, offset, buffer.data(), buffer.size());
        sent.addData(QByteArrayView(buffer.data(), qsizetype(buffer.size())));
        ASSERT_TRUE(sendAll(upload.fd, buffer.data(), buffer.size()));
    }
    EXPECT_EQ(receiveExactly(upload.fd, 32), sent.result());

    Socket download(connectTo(port));
    ASSERT_TRUE(sendAll(download.fd, 'G' + bigEndian64(total) + bigEndian64(13)));
    QCryptographicHash expected(QCryptographicHash::Sha256);
    QCryptographicHash received(QCryptographicHash::Sha256);
    for (quint64 offset = 0; offset < total; offset += buffer.size()) {
        ASSERT_TRUE(receiveExactly(download.fd, buffer.data(), buffer.size())) << "at " << offset;
        received.addData(QByteArrayView(buffer.data(), qsizetype(buffer.size())));
        patternBytes(13, offset, buffer.data(), buffer.size());
        expected.addData(QByteArrayView(buffer.data(), qsizetype(buffer.size())));
    }
    EXPECT_EQ(received.result(), expected.result());
    EXPECT_TRUE(closedWithin(download.fd, 10s)) << "the target closed after sending";
}

TEST_F(SSHTunnelServerTest, TwentyConnectionsAtOnce)
{
    TargetServer target;
    auto tunnel = startedTunnel(target.port());
    const int port = *tunnel->localPort();
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 20; ++i) {
        results.push_back(std::async(std::launch::async, [port, i] {
            QByteArray message(512 * 1024 + i, '\0');
            patternBytes(quint64(100 + i), 0, message.data(), size_t(message.size()));
            Socket socket(connectTo(port));
            if (socket.fd < 0 || !sendAll(socket.fd, "E"))
                return false;
            std::thread writer([&] { sendAll(socket.fd, message); });
            const bool same = receiveExactly(socket.fd, size_t(message.size())) == message;
            writer.join();
            return same;
        }));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(results[size_t(i)].get()) << "connection " << i;
    EXPECT_EQ(target.connectionsSeen(), 20);
}

TEST_F(SSHTunnelServerTest, EitherSideClosingClosesTheOther)
{
    TargetServer target;
    auto tunnel = startedTunnel(target.port());
    const int port = *tunnel->localPort();

    // The target closes at once.
    Socket closing(connectTo(port));
    ASSERT_TRUE(sendAll(closing.fd, "C"));
    EXPECT_TRUE(closedWithin(closing.fd, 10s));

    // The target sends, then closes: everything arrives before the end.
    Socket sending(connectTo(port));
    ASSERT_TRUE(sendAll(sending.fd, 'G' + bigEndian64(100000) + bigEndian64(5)));
    QByteArray expected(100000, '\0');
    patternBytes(5, 0, expected.data(), size_t(expected.size()));
    EXPECT_EQ(receiveExactly(sending.fd, 100000), expected);
    EXPECT_TRUE(closedWithin(sending.fd, 10s));

    // The local client closes: the target sees its connection end.
    Socket leaving(connectTo(port));
    ASSERT_TRUE(sendAll(leaving.fd, "Ebye"));
    EXPECT_EQ(receiveExactly(leaving.fd, 3), QByteArray("bye"));
    leaving.reset();
    EXPECT_TRUE(target.waitForClientCloses(1, 10s));

    // A client that leaves before its channel is open: the channel is closed
    // as soon as it opens, after the bytes it had sent.
    Socket early(connectTo(port));
    ASSERT_TRUE(sendAll(early.fd, "Equick"));
    early.reset();
    EXPECT_TRUE(target.waitForClientCloses(2, 10s));

    EXPECT_TRUE(echoes(port, "the tunnel still runs"));
}

TEST_F(SSHTunnelServerTest, RefusedForwardClosesOnlyThatConnection)
{
    const int port = unusedPort(); // nothing listens there yet
    auto tunnel = startedTunnel(port);
    Socket refused(connectTo(*tunnel->localPort()));
    ASSERT_GE(refused.fd, 0);
    EXPECT_TRUE(closedWithin(refused.fd, 10s));

    TargetServer target(port);
    EXPECT_TRUE(echoes(*tunnel->localPort(), "now it listens"));
}

TEST_F(SSHTunnelServerTest, TargetPortOutsideTheTcpRangeClosesEveryConnection)
{
    // Cut to 32 or 16 bits, the last two would be the port that listens.
    TargetServer target;
    const qint64 wrapping32 = (qint64(1) << 32) + target.port();
    const qint64 wrapping16 = 65536 + target.port();
    for (qint64 targetPort : {qint64(-1), qint64(65536), qint64(1) << 33, wrapping32, wrapping16}) {
        SCOPED_TRACE(targetPort);
        auto tunnel = startedTunnel(targetPort);
        for (int attempt = 0; attempt < 2; ++attempt) {
            Socket socket(connectTo(*tunnel->localPort()));
            ASSERT_GE(socket.fd, 0);
            sendAll(socket.fd, "Eanyone there?");
            EXPECT_TRUE(closedWithin(socket.fd, 10s));
        }
        EXPECT_TRUE(tunnel->localPort());
    }
    EXPECT_EQ(target.connectionsSeen(), 0);
}

TEST_F(SSHTunnelServerTest, StopEndsOpenConnectionsPromptly)
{
    TargetServer target;
    auto tunnel = startedTunnel(target.port());
    const int port = *tunnel->localPort();
    std::vector<std::unique_ptr<Socket>> sockets;
    for (int i = 0; i < 5; ++i) {
        sockets.push_back(std::make_unique<Socket>(connectTo(port)));
        ASSERT_TRUE(sendAll(sockets.back()->fd, "Ehello"));
        ASSERT_EQ(receiveExactly(sockets.back()->fd, 5), QByteArray("hello"));
    }
    // A download nobody reads, so the tunnel holds data for it.
    sockets.push_back(std::make_unique<Socket>(connectTo(port)));
    ASSERT_TRUE(sendAll(sockets.back()->fd, 'G' + bigEndian64(1ull << 32) + bigEndian64(1)));
    QThread::msleep(200);

    auto stopped = std::async(std::launch::async, [&] { tunnel->stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    for (const auto &socket : sockets)
        EXPECT_TRUE(closedWithin(socket->fd, 10s));
    EXPECT_LT(connectTo(port), 0);
}

TEST_F(SSHTunnelServerTest, DestroyingARunningTunnelStopsIt)
{
    TargetServer target;
    auto tunnel = startedTunnel(target.port());
    const int port = *tunnel->localPort();
    Socket socket(connectTo(port));
    ASSERT_TRUE(sendAll(socket.fd, "Eping"));
    ASSERT_EQ(receiveExactly(socket.fd, 4), QByteArray("ping"));

    tunnel.reset();
    EXPECT_TRUE(closedWithin(socket.fd, 10s));
    EXPECT_LT(connectTo(port), 0);
    EXPECT_TRUE(target.waitForClientCloses(1, 10s)) << "the channel ended on the server's side";
}

TEST_F(SSHTunnelServerTest, LosingTheSSHConnectionEndsEveryRelayedConnection)
{
    TargetServer target;
    CuttableProxy network(testenv::getInt("VARN_TEST_SSH_PORT"));
    // The server is reached on the proxy's port, so that is the port its
    // keys are listed for.
    SSHConfig ssh = passwordConfig();
    ssh.port = network.port();
    SSHTunnel tunnel(ssh, password(), QStringLiteral("127.0.0.1"), target.port(),
                     knownHostsThroughPort("through-proxy", network.port()));
    const SSHTunnelEndpoint endpoint = tunnel.start();

    Socket relayed(connectTo(endpoint.port));
    ASSERT_TRUE(sendAll(relayed.fd, "Ebefore"));
    ASSERT_EQ(receiveExactly(relayed.fd, 6), QByteArray("before"));

    network.cut();
    EXPECT_TRUE(closedWithin(relayed.fd, 10s));
    // The tunnel stays until it is stopped; what connects meanwhile is
    // closed at once.
    EXPECT_EQ(tunnel.localPort(), endpoint.port);
    Socket later(connectTo(endpoint.port));
    ASSERT_GE(later.fd, 0);
    EXPECT_TRUE(closedWithin(later.fd, 10s));

    auto stopped = std::async(std::launch::async, [&] { tunnel.stop(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

// A relay of the test's own on a thread of its own, so that the test can
// read its state while it runs.
class RunningRelay
{
public:
    RunningRelay(const SSHConfig &ssh, const QString &password, const QString &knownHosts, qint64 targetPort,
                 std::chrono::milliseconds keepaliveInterval = TunnelRelay::defaultKeepaliveInterval)
    {
        const KnownHosts::HostKeys trusted = KnownHosts::hostKeys(ssh.host, ssh.port, knownHosts);
        m_relay = std::make_unique<TunnelRelay>(SSHConnection::open(ssh, trusted, PasswordLogin{password}, knownHosts),
                                                QStringLiteral("127.0.0.1"), targetPort, keepaliveInterval);
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_thread = std::thread([this] { m_relay->run(m_stop, m_wake); });
    }
    ~RunningRelay()
    {
        m_stop = true;
        ::eventfd_write(m_wake, 1);
        m_thread.join();
        ::close(m_wake);
    }
    RunningRelay(const RunningRelay &) = delete;
    RunningRelay &operator=(const RunningRelay &) = delete;

    const TunnelRelay &relay() const { return *m_relay; }
    int port() const { return m_relay->port(); }

private:
    std::unique_ptr<TunnelRelay> m_relay;
    std::atomic<bool> m_stop{false};
    int m_wake = -1;
    std::thread m_thread;
};

template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds timeout = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

constexpr size_t queueBound = 1024 * 1024;

// The target sends far more than all the buffers on the way hold while the
// local client reads nothing: the relay holds back at its bound instead of
// taking in the rest (which it would do if unbounded, and the target would
// finish). Read afterwards, the stream arrives whole.
TEST_F(SSHTunnelServerTest, AClientThatStopsReadingHoldsTheRelayAtItsBound)
{
    TargetServer target;
    RunningRelay running(passwordConfig(), password(), knownHosts(), target.port());
    const quint64 total = 64ull * 1024 * 1024;
    Socket socket(connectTo(running.port()));
    ASSERT_GE(socket.fd, 0);
    ASSERT_TRUE(sendAll(socket.fd, 'G' + bigEndian64(total) + bigEndian64(21)));

    ASSERT_TRUE(waitFor([&] { return running.relay().heldBack() || target.generatedStreams() > 0; }));
    EXPECT_TRUE(running.relay().heldBack());
    EXPECT_EQ(target.generatedStreams(), 0) << "the whole stream was taken in while nobody read it";
    EXPECT_LE(running.relay().largestQueue(), queueBound);

    std::vector<char> buffer(1024 * 1024);
    std::vector<char> expected(buffer.size());
    for (quint64 offset = 0; offset < total; offset += buffer.size()) {
        ASSERT_TRUE(receiveExactly(socket.fd, buffer.data(), buffer.size())) << "at " << offset;
        patternBytes(21, offset, expected.data(), expected.size());
        ASSERT_EQ(buffer, expected) << "at " << offset;
    }
    EXPECT_LE(running.relay().largestQueue(), queueBound);
}

// The other way: the target reads nothing while the local client sends.
TEST_F(SSHTunnelServerTest, ATargetThatStopsReadingHoldsTheRelayAtItsBound)
{
    TargetServer target;
    RunningRelay running(passwordConfig(), password(), knownHosts(), target.port());
    Socket socket(connectTo(running.port()));
    ASSERT_GE(socket.fd, 0);
    ASSERT_TRUE(sendAll(socket.fd, "H"));

    std::atomic<bool> sentAll{false};
    std::thread sender([&] {
        std::vector<char> chunk(1024 * 1024, 'x');
        for (int i = 0; i < 64; ++i) {
            if (!sendAll(socket.fd, chunk.data(), chunk.size()))
                return;
        }
        sentAll = true;
    });
    const bool settled = waitFor([&] { return running.relay().heldBack() || sentAll.load(); });
    const bool heldBack = running.relay().heldBack();
    const size_t largest = running.relay().largestQueue();
    ::shutdown(socket.fd, SHUT_RDWR); // ends a send that waits
    sender.join();

    ASSERT_TRUE(settled);
    EXPECT_TRUE(heldBack);
    EXPECT_FALSE(sentAll.load()) << "all 64 MiB were taken in while the target read nothing";
    EXPECT_LE(largest, queueBound);
}

// libssh sends nothing on an idle connection by itself; the relay sends an
// ignored message after each quiet interval, seen here on the wire.
TEST_F(SSHTunnelServerTest, AnIdleTunnelSendsKeepalives)
{
    TargetServer target;
    CuttableProxy network(testenv::getInt("VARN_TEST_SSH_PORT"));
    SSHConfig ssh = passwordConfig();
    ssh.port = network.port();
    RunningRelay running(ssh, password(), knownHostsThroughPort("keepalive", network.port()), target.port(), 200ms);

    const int before = network.upstreamReads();
    EXPECT_TRUE(waitFor([&] { return network.upstreamReads() >= before + 3; }))
        << "reads from the client while idle: " << network.upstreamReads() - before;

    // The connection is still good for relaying.
    Socket socket(connectTo(running.port()));
    ASSERT_TRUE(sendAll(socket.fd, "Estill there"));
    EXPECT_EQ(receiveExactly(socket.fd, 11), QByteArray("still there"));
}

} // namespace
