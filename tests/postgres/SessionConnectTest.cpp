/*
 * Integration tests, run against a live PostgreSQL server, for how PostgresSession connects, fails
 * and cleans up. They cover TLS modes against root files, both direct and through a TCP relay, and
 * client certificate logins with checks on the files. They also cover server refusals, client-side
 * failure texts, stopping a connect midway, and keeping libpq's environment variables and
 * home-folder files out. The rest check refusal of NUL characters, lending the connection, and the
 * server facts loaded after connecting. Each test builds a ConnectionConfig from serverConfig(),
 * builds a session from it with an optional password and endpoint, calls connect(), and checks the
 * thrown SessionError or PGServerError and the session status. Every fixture derives from
 * SessionConnect, whose SetUp needs a reachable server. Relays count accepted connections, which
 * shows whether a failure happened before or after network traffic.
 */
#include "SessionConnectionLender.h"
#include "SessionTestSupport.h"
#include "TcpRelay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <libpq-fe.h>
#include <list>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace varn;
using namespace varn::sessiontest;

namespace {

// Client failure texts start with a fixed sentence, an em dash and a blank, followed by libpq's
// own detail. The tests therefore compare only the start with startsWith and look for the detail
// separately.
const QString refusedReach = QStringLiteral("Could not reach the server. Check host, port, and network. \u2014 ");
const QString tlsFailed = QStringLiteral("TLS negotiation failed. \u2014 ");

// True when the session's own connection runs over TLS.
bool usesTLS(PostgresSession &session)
{
    // Selects the pg_stat_ssl row whose pid is the session's own backend, so the TLS state of any
    // other connection to the server cannot answer for this one.
    return firstCell(session, QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"))
        == QLatin1String("true");
}

// The root-file states the TLS matrix crosses with every mode. none leaves the path empty, the two
// CA values come from the test environment, and unreadable points at a path that does not exist.
enum class Root { none, rightCA, wrongCA, unreadable };
// tls and plain both expect a successful connect and are told apart by usesTLS. tlsFailed expects
// the TLS prefix. cannotReadRoot expects an invalidCertificate error raised before the relay
// accepts anything.
enum class Outcome { tls, plain, tlsFailed, cannotReadRoot };

// Gives the label that SCOPED_TRACE prints, so a failing combination names its root state.
const char *rootName(Root root)
{
    switch (root) {
    case Root::none: return "no root file";
    case Root::rightCA: return "right CA";
    case Root::wrongCA: return "wrong CA";
    case Root::unreadable: return "unreadable root file";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// What each TLS mode does with each root file. The relay route gives the
// same answers: the certificate is checked against the configured host
// name, not against the loopback address libpq connects to.
Outcome expected(SSLMode mode, Root root)
{
    if (mode == SSLMode::disable)
        return Outcome::plain; // no file is read, not even a missing one
    // Checked after disable but before the mode's own rule. So (require, unreadable) gives
    // cannotReadRoot, while (disable, unreadable) gives plain.
    if (root == Root::unreadable)
        return Outcome::cannotReadRoot;
    // Only the two verifying modes consult the root file for trust. For example, (verifyCA,
    // wrongCA) gives tlsFailed, while (require, wrongCA) gives tls.
    const bool verifies = mode == SSLMode::verifyCA || mode == SSLMode::verifyFull;
    if (!verifies)
        return Outcome::tls; // require checks nothing, even with a root file
    // The system's trust roots do not know the test CA.
    return root == Root::rightCA ? Outcome::tls : Outcome::tlsFailed;
}

// Every test in this fixture, and in the fixtures derived from it, needs a reachable server.
// Derived SetUps call this SetUp first.
class SessionConnect : public ::testing::Test
{
protected:
    // Runs the helper macro that requires the test server. WithHomeFolderFiles::SetUp calls
    // IsSkipped after it, so the macro can end a test as skipped.
    void SetUp() override { VARN_REQUIRE_POSTGRES(); }
};

TEST_F(SessionConnect, TLSModesAgainstRootFilesDirectAndThroughARelay)
{
    // One relay, forwarding to the server's port, serves every iteration. Its accepted-connection
    // count only grows, so each iteration compares against its own snapshot.
    testenv::TcpRelay relay(testenv::getInt("VARN_TEST_PG_PORT"));
    // The path is expected not to exist. It also builds the exact text expected for the
    // cannotReadRoot case.
    const QString missing = QDir::tempPath() + QStringLiteral("/varn-no-such-root.crt");
    for (SSLMode mode : allSSLModes()) {
        // Each mode runs against four root states, and each state runs both direct and relayed:
        // eight connects per mode.
        for (Root root : {Root::none, Root::rightCA, Root::wrongCA, Root::unreadable}) {
            for (bool throughRelay : {false, true}) {
                SCOPED_TRACE(toText(mode).toStdString() + ", " + rootName(root)
                             + (throughRelay ? ", relay" : ", direct"));
                ConnectionConfig config = serverConfig();
                config.sslMode = mode;
                // An empty QString for Root::none means no root file is configured at all.
                config.rootCertificatePath = root == Root::rightCA ? testenv::get("VARN_TEST_PG_CA")
                    : root == Root::wrongCA                       ? testenv::get("VARN_TEST_PG_OTHER_CA")
                    : root == Root::unreadable                    ? missing
                                                                  : QString();
                std::optional<SessionEndpoint> endpoint;
                if (throughRelay) {
                    // Through the relay, libpq connects to 127.0.0.1. The configured host stays
                    // localhost, so verify-full checks the certificate against the name it was
                    // issued for.
                    config.host = QStringLiteral("localhost"); // the certificate's name
                    endpoint = SessionEndpoint{QStringLiteral("127.0.0.1"), relay.port()};
                }
                // Snapshot taken before the connect, so the checks below count only this
                // iteration's connections.
                const int relayedBefore = relay.acceptedConnections();
                PostgresSession session(config, userPassword(), endpoint);

                // The expected outcome is derived from the mode and root, never hard-coded per
                // case, so adding a mode to allSSLModes needs only a rule in expected.
                switch (expected(mode, root)) {
                case Outcome::tls:
                case Outcome::plain:
                    ASSERT_NO_THROW(session.connect());
                    EXPECT_TRUE(session.status().isConnected());
                    // tls and plain share this branch, so expected is evaluated again to decide
                    // whether TLS must be in use.
                    EXPECT_EQ(usesTLS(session), expected(mode, root) == Outcome::tls);
                    break;
                case Outcome::tlsFailed: {
                    const auto error = thrownBy<SessionError>([&] { session.connect(); });
                    ASSERT_TRUE(error);
                    EXPECT_TRUE(error->text().startsWith(tlsFailed)) << error->text().toStdString();
                    // A failed TLS handshake must leave the session disconnected, not stuck in
                    // connecting.
                    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
                    break;
                }
                case Outcome::cannotReadRoot: {
                    const auto error = thrownBy<SessionError>([&] { session.connect(); });
                    ASSERT_TRUE(error);
                    // The missing path is the only unreadable root in this test, so the expected
                    // message is built from it.
                    EXPECT_EQ(*error, SessionError::invalidCertificate(
                                          QStringLiteral("Cannot read root certificate %1: the file does not exist.")
                                              .arg(missing)));
                    // Found before any network traffic.
                    EXPECT_EQ(relay.acceptedConnections(), relayedBefore);
                    break;
                }
                }
                // Every case that reaches the network must have gone through the relay when routed
                // there. Comparing to the snapshot shows that this iteration's connect did.
                if (throughRelay && expected(mode, root) != Outcome::cannotReadRoot) {
                    EXPECT_GT(relay.acceptedConnections(), relayedBefore);
                }
                // Called after failures too, so it must also work on a session that never
                // connected. Each iteration builds a fresh session anyway.
                session.disconnect();
            }
        }
    }
}

TEST_F(SessionConnect, FullVerificationChecksTheConfiguredHostNameThroughATunnel)
{
    // The relay supplies the address, while the configured host name is used only for the
    // certificate check.
    testenv::TcpRelay relay(testenv::getInt("VARN_TEST_PG_PORT"));
    const struct
    {
        SSLMode mode;
        bool connects;
    } cases[] = {{SSLMode::require, true}, {SSLMode::verifyCA, true}, {SSLMode::verifyFull, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(toText(c.mode).toStdString());
        ConnectionConfig config = serverConfig();
        config.sslMode = c.mode;
        config.rootCertificatePath = testenv::get("VARN_TEST_PG_CA");
        config.host = QStringLiteral("db.wrong-name.invalid"); // never resolved: the relay is the address
        // The endpoint overrides where libpq connects, so the unresolvable host name never has to
        // be looked up.
        PostgresSession session(config, userPassword(), SessionEndpoint{QStringLiteral("127.0.0.1"), relay.port()});
        if (c.connects) {
            ASSERT_NO_THROW(session.connect());
            EXPECT_TRUE(usesTLS(session));
        } else {
            const auto error = thrownBy<SessionError>([&] { session.connect(); });
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->text().startsWith(tlsFailed)) << error->text().toStdString();
            // The message must name the host that was checked, so the user can see why
            // verification failed.
            EXPECT_TRUE(error->text().contains(QLatin1String("db.wrong-name.invalid"))) << error->text().toStdString();
        }
        session.disconnect();
    }
}

// A fixture for the certificate role. scratch holds per-test files, and garbage is a text file
// with no PEM content, reused both as a non-certificate and as a non-key.
class ClientCertificates : public SessionConnect
{
protected:
    void SetUp() override
    {
        SessionConnect::SetUp();
        // isValid is false when the temporary folder could not be created, and the assertion ends
        // SetUp there.
        ASSERT_TRUE(scratch.isValid());
        garbage = scratch.filePath(QStringLiteral("garbage.pem"));
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes when it goes out of scope at the end of SetUp, so the bytes are on disk
        // before a test reads the file.
        file.write("not a certificate\n");
    }

    // Defaults to verifyFull with the test CA and the certificate user. Callers set the client
    // certificate and key paths themselves.
    ConnectionConfig certConfig(SSLMode mode = SSLMode::verifyFull) const
    {
        ConnectionConfig config = serverConfig();
        config.username = testenv::get("VARN_TEST_PG_CERT_USER");
        config.sslMode = mode;
        config.rootCertificatePath = testenv::get("VARN_TEST_PG_CA");
        return config;
    }

    QTemporaryDir scratch;
    QString garbage;
};

TEST_F(ClientCertificates, LogInWithTheKeyBesideOrInsideTheCertificateFile)
{
    // An empty key path means the key is read from the certificate file itself. The cases try that
    // and a separate key under verify-full, require and prefer.
    const struct
    {
        const char *name;
        SSLMode mode;
        QString certificate;
        QString key;
    } cases[] = {
        {"separate key, verify-full", SSLMode::verifyFull, testenv::get("VARN_TEST_PG_CLIENT_CERT"), testenv::get("VARN_TEST_PG_CLIENT_KEY")},
        {"key inside the certificate file", SSLMode::verifyFull, testenv::get("VARN_TEST_PG_CLIENT_COMBINED"), QString()},
        {"separate key, require", SSLMode::require, testenv::get("VARN_TEST_PG_CLIENT_CERT"), testenv::get("VARN_TEST_PG_CLIENT_KEY")},
        {"combined file, prefer", SSLMode::prefer, testenv::get("VARN_TEST_PG_CLIENT_COMBINED"), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionConfig config = certConfig(c.mode);
        config.clientCertificatePath = c.certificate;
        config.clientKeyPath = c.key;
        // Given no password, the session logs in only if the certificate reached the server.
        PostgresSession session(config); // no password: the certificate is the login
        ASSERT_NO_THROW(session.connect());
        // The server reports the certificate role as current_user, which shows that the
        // certificate, not some other method, logged the user in.
        EXPECT_EQ(firstCell(session, QStringLiteral("SELECT current_user")), testenv::get("VARN_TEST_PG_CERT_USER"));
        session.disconnect();
    }
}

// Each file that cannot be used is named, with the reason, before any
// network traffic.
TEST_F(ClientCertificates, UnreadableFilesAreNamedWithTheReasonBeforeConnecting)
{
    const QString certificate = testenv::get("VARN_TEST_PG_CLIENT_CERT");
    const QString key = testenv::get("VARN_TEST_PG_CLIENT_KEY");
    const QString missing = scratch.filePath(QStringLiteral("missing.pem"));
    const QString folder = scratch.filePath(QStringLiteral("folder.pem"));
    // A folder given a .pem name, so its path looks like a file. It serves as the "it is not a
    // file" case for both key and root.
    ASSERT_TRUE(QDir().mkdir(folder));
    // The test server's client key, encrypted as a user's key often is.
    const QString encrypted = scratch.filePath(QStringLiteral("encrypted.key"));
    // openssl pkey re-encrypts the test key with AES-256 under a passphrase. This needs openssl on
    // PATH, and a non-zero exit fails the test with openssl's stderr.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), key,
                                              QStringLiteral("-aes256"), QStringLiteral("-passout"),
                                              QStringLiteral("pass:varn"), QStringLiteral("-out"), encrypted});
    // Waits at most 30000 ms, that is 30 seconds, for openssl to finish.
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    const QString locked = scratch.filePath(QStringLiteral("locked.key"));
    ASSERT_TRUE(QFile::copy(key, locked));
    // An empty permission set clears every mode bit, so even the owner cannot read the copy.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    // Root reads any file: the case only holds for other users.
    const bool lockedIsUnreadable = !QFile(locked).open(QIODevice::ReadOnly);

    // Builds the expected error as "Cannot read <what> <path>: <reason>." For example, ("client
    // key", missing, "the file does not exist") gives "Cannot read client key <missing>: the file
    // does not exist."
    const auto cannotRead = [](const char *what, const QString &path, const char *reason) {
        return SessionError::invalidCertificate(
            QStringLiteral("Cannot read %1 %2: %3.").arg(QString::fromLatin1(what), path, QString::fromUtf8(reason)));
    };
    const char *const noCertificate = "it holds no certificate in a form Varn can read (PEM)";
    const char *const noKey = "it holds no private key in a form Varn can read (PEM)";
    // Each case breaks exactly one file, except "key from the other file", where both are wrong
    // and the error names the certificate, which shows the certificate is checked first. Modes
    // range from allow to verify-full, so the checks hold for every mode that uses TLS.
    const struct
    {
        const char *name;
        SSLMode mode;
        QString root;
        QString certificate;
        QString key;
        SessionError error;
        // Defaults to true. Only the locked-key case passes lockedIsUnreadable, so under a user
        // that can read any file that case is skipped.
        bool applies = true;
    } cases[] = {
        {"missing certificate", SSLMode::require, {}, missing, key,
         cannotRead("client certificate", missing, "the file does not exist")},
        {"certificate file without a certificate", SSLMode::require, {}, garbage, key,
         cannotRead("client certificate", garbage, noCertificate)},
        {"missing key", SSLMode::require, {}, certificate, missing,
         cannotRead("client key", missing, "the file does not exist")},
        {"a folder in place of the key", SSLMode::verifyFull, testenv::get("VARN_TEST_PG_CA"), certificate, folder,
         cannotRead("client key", folder, "it is not a file")},
        {"encrypted key", SSLMode::verifyCA, testenv::get("VARN_TEST_PG_CA"), certificate, encrypted,
         cannotRead("client key", encrypted, "it is protected by a passphrase, which Varn cannot ask for")},
        {"key the user may not read", SSLMode::require, {}, certificate, locked,
         cannotRead("client key", locked, "it is not readable (Permission denied)"), lockedIsUnreadable},
        {"key file without a key", SSLMode::require, {}, certificate, garbage, cannotRead("client key", garbage, noKey)},
        {"certificate file without a key and no key path", SSLMode::prefer, {}, certificate, {},
         cannotRead("the client key from the certificate file", certificate, noKey)},
        {"key from the other file", SSLMode::allow, {}, key, certificate,
         cannotRead("client certificate", key, noCertificate)},
        {"root file without a certificate", SSLMode::require, garbage, certificate, key,
         cannotRead("root certificate", garbage, noCertificate)},
        {"root folder", SSLMode::verifyFull, folder, certificate, key,
         cannotRead("root certificate", folder, "it is not a file")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped after SCOPED_TRACE, so nothing is asserted for a case that cannot hold.
        if (!c.applies)
            continue;
        ConnectionConfig config = certConfig(c.mode);
        config.rootCertificatePath = c.root;
        config.clientCertificatePath = c.certificate;
        config.clientKeyPath = c.key;
        PostgresSession session(config);
        // SessionError, not PGServerError: each of these failures must come from the local file
        // checks.
        const auto error = thrownBy<SessionError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.error) << error->text().toStdString();
        // A refused file must leave the session disconnected.
        EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    }
}

// With disable, the three nonexistent paths raise no file error. keyOnly sets a key path without a
// certificate path, so the missing key is never opened and no certificate is sent. Both failures
// therefore come from the server.
TEST_F(ClientCertificates, DisableReadsNoFileAndAKeyAloneIsIgnored)
{
    // disable: missing files are never looked at; the server then refuses
    // the certificate role over plain TCP.
    ConnectionConfig plain = certConfig(SSLMode::disable);
    plain.rootCertificatePath = scratch.filePath(QStringLiteral("missing-root.pem"));
    plain.clientCertificatePath = scratch.filePath(QStringLiteral("missing.pem"));
    plain.clientKeyPath = scratch.filePath(QStringLiteral("missing.key"));
    // A key path without a certificate path: no certificate is sent.
    ConnectionConfig keyOnly = certConfig(SSLMode::verifyFull);
    keyOnly.clientKeyPath = scratch.filePath(QStringLiteral("missing.key"));

    for (const ConnectionConfig &config : {plain, keyOnly}) {
        SCOPED_TRACE(toText(config.sslMode).toStdString());
        PostgresSession session(config);
        // PGServerError rather than SessionError proves the connect reached the server. SQLSTATE
        // 28000 is invalid_authorization_specification.
        const auto error = thrownBy<PGServerError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState, QStringLiteral("28000"));
        EXPECT_EQ(error->severity, QStringLiteral("FATAL"));
    }
}

TEST_F(SessionConnect, ServerRefusalsAreServerErrors)
{
    // The name is chosen to be absent from the test server.
    ConnectionConfig unknownDatabase = serverConfig();
    unknownDatabase.database = QStringLiteral("varn_no_such_database");
    const struct
    {
        const char *name;
        ConnectionConfig config;
        std::optional<QString> password;
        QString sqlState;
        QString message;
    } cases[] = {
        {"wrong password", serverConfig(), QStringLiteral("wrong"), "28P01",
         "password authentication failed for user \"" + testenv::get("VARN_TEST_PG_USER") + "\""},
        // Quotes and blanks in a value stay inside it: no other host is tried.
        {"password that looks like options", serverConfig(), QStringLiteral("x' host='nosuch.invalid' port='1"), "28P01",
         "password authentication failed for user \"" + testenv::get("VARN_TEST_PG_USER") + "\""},
        {"unknown database", unknownDatabase, userPassword(), "3D000", "database \"varn_no_such_database\" does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // password is optional. These cases pass one, so the refusals come from the server, not
        // from the missing-password check.
        PostgresSession session(c.config, c.password);
        const auto error = thrownBy<PGServerError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->severity, QStringLiteral("FATAL"));
        EXPECT_EQ(error->sqlState, c.sqlState);
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
        // A refused login leaves no server facts behind.
        EXPECT_EQ(session.capabilities(), std::nullopt);
    }
}

TEST_F(SessionConnect, ClientFailuresHaveTheirTexts)
{
    // A relay given 0 as its target. The hanging case relies on it accepting a TCP connection that
    // no server ever answers.
    testenv::TcpRelay silent(0);
    // Invoked at once, so the temporary relay is destroyed, and its port closed, before any
    // connect uses the number.
    const auto refusedPort = [] {
        testenv::TcpRelay closed(0);
        return closed.port(); // free again once the relay is gone
    }();
    ConnectionConfig refused = serverConfig();
    refused.port = refusedPort;
    ConnectionConfig unresolvable = serverConfig();
    unresolvable.host = QStringLiteral("nosuch.invalid");
    ConnectionConfig hanging = serverConfig();
    hanging.port = silent.port();
    // A one-second time-out keeps the hanging case well inside the 8-second bound checked below.
    hanging.connectTimeoutSeconds = 1;
    ConnectionConfig badPort = serverConfig();
    // 70000 is above 65535, the largest TCP port. The expected error is the invalid-settings one,
    // and its detail quotes 70000.
    badPort.port = 70000;

    const struct
    {
        const char *name;
        ConnectionConfig config;
        std::optional<QString> password;
        QString prefix;
        QString contains;
    } cases[] = {
        {"refused port", refused, userPassword(), refusedReach, "Connection refused"},
        {"unresolvable host", unresolvable, userPassword(), refusedReach, "could not translate host name \"nosuch.invalid\""},
        {"server that never answers", hanging, userPassword(), refusedReach, "timeout expired"},
        {"no password", serverConfig(), std::nullopt,
         "The server requires a password and none was provided. \u2014 ", "no password supplied"},
        {"port out of range", badPort, userPassword(), "Connection failed (invalid connection settings). \u2014 ", "70000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PostgresSession session(c.config, c.password);
        const auto started = std::chrono::steady_clock::now();
        const auto error = thrownBy<SessionError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        // All five cases share the kind connectFailed; only their texts tell them apart.
        EXPECT_EQ(error->kind(), SessionError::Kind::connectFailed);
        EXPECT_TRUE(error->text().startsWith(c.prefix)) << error->text().toStdString();
        EXPECT_TRUE(error->text().contains(c.contains)) << error->text().toStdString();
        EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
        // Nothing hangs past its time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    }
}

// Both end a connect to a server that never answers at once, worded as
// what the user asked for.
TEST_F(SessionConnect, DisconnectOrCancelEndsAConnect)
{
    // A pointer to a member function lets one loop body run both disconnect and
    // cancelCurrentQuery.
    const struct
    {
        const char *name;
        void (PostgresSession::*stop)();
        const char *text;
    } cases[] = {{"disconnect", &PostgresSession::disconnect, "The connection was closed. — connection closed by the client"},
                 {"cancel", &PostgresSession::cancelCurrentQuery, "Connecting was cancelled."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testenv::TcpRelay silent(0);
        ConnectionConfig config = serverConfig();
        config.port = silent.port();
        // A 60-second time-out, far above the 10-second bound below, so an ending within the bound
        // must come from the stop call and not from the time-out.
        config.connectTimeoutSeconds = 60;
        PostgresSession session(config, userPassword());

        std::optional<SessionError> error;
        // connect blocks, so it runs on a second thread. error is written there and read only
        // after join.
        std::thread connecting([&] { error = thrownBy<SessionError>([&] { session.connect(); }); });
        // Polls up to 2000 times at 5 ms, that is 10 seconds, until the relay accepts, so the stop
        // call lands while the connect is underway.
        for (int tries = 0; tries < 2000 && silent.acceptedConnections() == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(silent.acceptedConnections(), 1);
        // The session reports connecting while another thread is inside connect.
        EXPECT_EQ(session.status(), ConnectionStatus::connecting());
        const auto stopped = std::chrono::steady_clock::now();
        (session.*c.stop)();
        connecting.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
        ASSERT_TRUE(error);
        // Compared as exact text. The disconnect wording carries a detail after the em dash; the
        // cancel wording has none.
        EXPECT_EQ(error->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
        // No backend id is kept, since no backend ever answered.
        EXPECT_FALSE(session.backendPID());
    }
}

// A hand-edited favorites file may hold any number: far below zero it is the
// shortest time-out, not one that overflows into never. A watchdog ends a
// connect that would wait forever, so the fault shows within seconds.
TEST_F(SessionConnect, ATimeOutFarBelowZeroEndsTheConnectAtOnce)
{
    testenv::TcpRelay silent(0);
    ConnectionConfig config = serverConfig();
    config.port = silent.port();
    // -10,000,000,000 lies below the smallest 32-bit int, -2,147,483,648.
    config.connectTimeoutSeconds = -10'000'000'000LL;
    PostgresSession session(config, userPassword());
    // Atomic because the main thread writes it while the watchdog thread reads it.
    std::atomic<bool> ended{false};
    // Polls up to 100 times at 50 ms, about 5 seconds. If connect has not returned by then,
    // disconnect ends it, so a connect that waits forever shows as a failed assertion rather than
    // a stuck test.
    std::thread watchdog([&] {
        for (int tries = 0; tries < 100 && !ended; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ended)
            session.disconnect();
    });
    const auto error = thrownBy<SessionError>([&] { session.connect(); });
    // Set before join, so the watchdog stops polling and never disconnects a session that has
    // already returned.
    ended = true;
    watchdog.join();
    ASSERT_TRUE(error);
    // The error must carry libpq's time-out detail, which shows the connect ended on its time-out.
    EXPECT_TRUE(error->text().contains("timeout expired")) << error->text().toStdString();
}

// The environment variables libpq would otherwise read.
class WithPGEnvironment : public SessionConnect
{
protected:
    // Each variable would change the connection if libpq read it: password, database, host
    // address, verify-full with the wrong CA, application name, server options, time-out and
    // password file.
    void SetUp() override
    {
        SessionConnect::SetUp();
        set("PGPASSWORD", userPassword());
        set("PGDATABASE", testenv::get("VARN_TEST_PG_DATABASE2"));
        set("PGHOSTADDR", QStringLiteral("127.0.0.2"));
        set("PGSSLMODE", QStringLiteral("verify-full"));
        set("PGSSLROOTCERT", testenv::get("VARN_TEST_PG_OTHER_CA"));
        set("PGAPPNAME", QStringLiteral("from-environment"));
        set("PGOPTIONS", QStringLiteral("-c search_path=from_environment"));
        set("PGCONNECT_TIMEOUT", QStringLiteral("1"));
        set("PGPASSFILE", passfile());
    }

    // Restores each saved variable, resetting it to its old value or unsetting it when it was
    // absent before SetUp.
    void TearDown() override
    {
        for (const auto &[name, old] : saved) {
            if (old)
                ::setenv(name, old->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    // Copies the old value into a std::string before setenv, because the pointer getenv returns
    // may not survive a later setenv.
    void set(const char *name, const QString &value)
    {
        const char *old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.toUtf8().constData(), 1);
    }

    // A password file that would log the user in.
    QString passfile()
    {
        // The line uses the password-file form host:port:database:user:password, with * matching
        // any value, so it would log the test user in anywhere.
        const QString path = scratch.filePath(QStringLiteral("pgpass"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("*:*:*:*:%1\n").arg(userPassword()).toUtf8());
        // libpq ignores a password file that group or others can read. Owner-only bits keep this
        // file usable, so ignoring it is the session's doing.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    QTemporaryDir scratch;
    // Pairs each variable name with its value before SetUp, or nullopt when it was unset.
    std::vector<std::pair<const char *, std::optional<std::string>>> saved;
};

TEST_F(WithPGEnvironment, ChangeNothing)
{
    ConnectionConfig config = serverConfig();
    // Cleared on purpose: the expected "Varn" below shows that an empty name falls back to Varn
    // and not to PGAPPNAME.
    config.applicationName.clear();
    auto session = connectedSession(config);
    // The configured database, not the second one that PGDATABASE names.
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT current_database()")), testenv::get("VARN_TEST_PG_DATABASE"));
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT current_setting('application_name')")), QStringLiteral("Varn"));
    EXPECT_NE(firstCell(*session, QStringLiteral("SELECT current_setting('search_path')")), QStringLiteral("from_environment"));
    // TLS holds even though PGSSLMODE asks for verify-full against the other CA, which would fail
    // the connect if it were read.
    EXPECT_TRUE(usesTLS(*session));

    // Neither PGPASSWORD nor the password file stands in for a missing password.
    PostgresSession withoutPassword(serverConfig());
    const auto error = thrownBy<SessionError>([&] { withoutPassword.connect(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("The server requires a password and none was provided.")));
}

// libpq reads a password file, a client certificate and key and a root
// certificate from the home folder for every option left unset. A home
// folder holding all of them that would each work: the session uses none.
class WithHomeFolderFiles : public SessionConnect
{
protected:
    void SetUp() override
    {
        SessionConnect::SetUp();
        // SessionConnect::SetUp may mark the test skipped. Returning at once avoids writing files
        // for a test that will not run.
        if (IsSkipped())
            return;
        ASSERT_TRUE(home.isValid());
        // These libpq variables are given no value and HOME points at the temporary folder, so
        // ~/.pgpass and ~/.postgresql resolve there and nothing else names other files.
        for (const char *name : {"PGPASSFILE", "PGPASSWORD", "PGSSLCERT", "PGSSLKEY", "PGSSLROOTCERT", "PGSSLMODE",
                                 "PGSERVICE", "PGSERVICEFILE", "PGSYSCONFDIR"})
            environment.emplace_back(name, std::nullopt);
        environment.emplace_back("HOME", QFile::encodeName(home.path()));

        // Written owner-only, since libpq refuses a password file or private key that others can
        // read.
        writePrivate(home.filePath(QStringLiteral(".pgpass")), QStringLiteral("*:*:*:*:%1\n").arg(userPassword()).toUtf8());
        ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral(".postgresql")));
        writePrivate(home.filePath(QStringLiteral(".postgresql/postgresql.crt")), read(testenv::get("VARN_TEST_PG_CLIENT_CERT")));
        writePrivate(home.filePath(QStringLiteral(".postgresql/postgresql.key")), read(testenv::get("VARN_TEST_PG_CLIENT_KEY")));
        writePrivate(home.filePath(QStringLiteral(".postgresql/root.crt")), read(testenv::get("VARN_TEST_PG_CA")));
    }

    // Reads a whole file for copying into the home folder. A failed open is reported but does not
    // stop SetUp.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    static void writePrivate(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        // Permissions are narrowed before any bytes are written, so the key never sits on disk
        // with wider access.
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        // write returns the number of bytes written. Comparing it to the size catches a short
        // write.
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // libpq on its own, with its defaults: what the files would do.
    static bool libpqLogsIn(const ConnectionConfig &config, const char *sslmode)
    {
        // The conninfo has no password, sslcert, sslkey or sslrootcert, so libpq falls back to the
        // files in HOME. The two-argument arg fills %3 and %4 at once.
        const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 connect_timeout=10 sslmode=")
                                        .arg(config.host)
                                        .arg(config.port)
                                        .arg(config.database, config.username)
                                        .toUtf8()
            + sslmode;
        // PQfinish is called whatever the outcome, since a failed PQconnectdb still returns a
        // connection object to free.
        PGconn *connection = PQconnectdb(conninfo.constData());
        const bool ok = PQstatus(connection) == CONNECTION_OK;
        PQfinish(connection);
        return ok;
    }

    QTemporaryDir home;
    std::list<testenv::ScopedVariable> environment;
};

TEST_F(WithHomeFolderFiles, AreNotUsed)
{
    ConnectionConfig passwordRole = serverConfig();
    ConnectionConfig certificateRole = serverConfig();
    certificateRole.username = testenv::get("VARN_TEST_PG_CERT_USER");
    certificateRole.sslMode = SSLMode::require;
    ConnectionConfig systemRoots = serverConfig();
    systemRoots.sslMode = SSLMode::verifyFull;

    // The files work: libpq with its defaults logs in with each of them.
    ASSERT_TRUE(libpqLogsIn(passwordRole, "prefer")) << "the password file";
    ASSERT_TRUE(libpqLogsIn(certificateRole, "require")) << "the client certificate";
    ASSERT_TRUE(libpqLogsIn(systemRoots, "verify-full")) << "the root certificate (with the password file)";

    {
        SCOPED_TRACE("password file");
        // Given no password and unable to use ~/.pgpass, the session gives the same
        // missing-password text as anywhere else.
        PostgresSession session(passwordRole); // no password
        const auto error = thrownBy<SessionError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->text().startsWith(QStringLiteral("The server requires a password and none was provided.")))
            << error->text().toStdString();
    }
    {
        SCOPED_TRACE("client certificate");
        PostgresSession session(certificateRole);
        const auto error = thrownBy<PGServerError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState, QStringLiteral("28000"));
        // The server asks for a certificate, which shows the session sent none despite
        // ~/.postgresql holding a valid pair.
        EXPECT_EQ(error->message, QStringLiteral("connection requires a valid client certificate"));
    }
    {
        SCOPED_TRACE("root certificate");
        PostgresSession session(systemRoots, userPassword());
        const auto error = thrownBy<SessionError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        // Without a configured root file, ~/.postgresql/root.crt is not used and verify-full
        // fails.
        EXPECT_TRUE(error->text().startsWith(tlsFailed)) << error->text().toStdString();
    }
}

// libpq takes every setting as a C string: a NUL would end the value there
// unseen ("ab\0cd" would be sent as "ab"). Such a setting is refused before
// anything goes on the network.
TEST_F(SessionConnect, ANulInASettingIsRefusedNotCut)
{
    // Every case goes through this relay, so any network traffic would show in its count.
    testenv::TcpRelay relay(testenv::getInt("VARN_TEST_PG_PORT"));
    // Three UTF-16 units, NUL, c and d, appended to an otherwise valid value.
    const QString nul = QString::fromUtf16(u"\0cd", 3);
    // A pointer to a QString member lets one lambda put the NUL into any text field of the config.
    const auto withNul = [&](QString ConnectionConfig::*field) {
        ConnectionConfig config = serverConfig();
        config.*field += nul;
        return config;
    };
    const struct
    {
        const char *setting;
        ConnectionConfig config;
        QString password;
    } cases[] = {
        {"password", serverConfig(), userPassword() + nul},
        {"host", withNul(&ConnectionConfig::host), userPassword()},
        {"user", withNul(&ConnectionConfig::username), userPassword()},
        {"dbname", withNul(&ConnectionConfig::database), userPassword()},
        {"application_name", withNul(&ConnectionConfig::applicationName), userPassword()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        PostgresSession session(c.config, c.password, SessionEndpoint{QStringLiteral("127.0.0.1"), relay.port()});
        const auto error = thrownBy<SessionError>([&] { session.connect(); });
        ASSERT_TRUE(error);
        // The message names libpq's keyword, such as dbname or user, rather than the config field.
        EXPECT_EQ(error->text(), QStringLiteral("Connection failed (invalid connection settings). \u2014 the connection "
                                                "setting \"%1\" contains a NUL character")
                                     .arg(QLatin1String(c.setting)));
        EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    }
    // Zero connections across all five cases: each one was refused before touching the network.
    EXPECT_EQ(relay.acceptedConnections(), 0);
}

// The benchmarks' bare loops are lent the session's own connection, which
// the session goes on using afterwards; without a connection there is none.
TEST_F(SessionConnect, LendsItsOwnConnection)
{
    PostgresSession session(serverConfig(), userPassword());
    // Returns 0 if lend never runs the callback. Otherwise it returns the backend id of the
    // connection handed over.
    const auto lentBackend = [&session] {
        int backend = 0;
        // The callback receives the session's raw PGconn, and PQbackendPID reads the backend id
        // straight from it.
        SessionConnectionLender::lend(session, [&backend](PGconn *conn) { backend = PQbackendPID(conn); });
        return backend;
    };
    // Before connect there is no connection to lend, so lend throws notConnected.
    EXPECT_EQ(thrownBy<SessionError>(lentBackend), SessionError::notConnected());
    session.connect();
    // The lent connection is the session's own, so the session and the server report the same
    // backend.
    EXPECT_EQ(lentBackend(), session.backendPID());
    EXPECT_EQ(firstCell(session, QStringLiteral("SELECT pg_backend_pid()")), QString::number(*session.backendPID()));
    session.disconnect();
    // After disconnect nothing is lent, just as before the first connect.
    EXPECT_EQ(thrownBy<SessionError>(lentBackend), SessionError::notConnected());
}

TEST_F(SessionConnect, LoadsServerFactsAndKeepsThemAfterDisconnect)
{
    ConnectionConfig config = serverConfig();
    config.applicationName = QStringLiteral("varn session test");
    PostgresSession session(config, userPassword());
    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    // The type map stays empty until the first connect loads it.
    EXPECT_TRUE(session.typeMap().isEmpty());
    session.connect();

    const auto capabilities = session.capabilities();
    ASSERT_TRUE(capabilities);
    // The version the server itself reports, whichever it is.
    EXPECT_EQ(capabilities->versionNumber, serverVersionNumber(session));
    // The integer form is major×10000 + minor, so 140000 means PostgreSQL 14, the first with
    // multirange types that the lookup below needs.
    EXPECT_GE(capabilities->versionNumber, 140000);
    EXPECT_EQ(capabilities->versionString, firstCell(session, QStringLiteral("SELECT version()")));
    EXPECT_EQ(session.status(),
              ConnectionStatus::connected(firstCell(
                  session, QStringLiteral("SELECT 'PostgreSQL ' || split_part(current_setting('server_version'), ' ', 1)"))));
    // plpgsql is installed in every database by default, so it is a dependable probe of the
    // extension list.
    EXPECT_TRUE(capabilities->hasExtension(QStringLiteral("plpgsql")));
    EXPECT_EQ(session.transactionState(), TransactionState::idle);
    EXPECT_EQ(firstCell(session, QStringLiteral("SELECT current_setting('application_name')")), config.applicationName);
    EXPECT_EQ(QString::number(*session.backendPID()), firstCell(session, QStringLiteral("SELECT pg_backend_pid()")));

    const PGTypeMap types = session.typeMap();
    EXPECT_EQ(types.name(toNumber(PGTypeOID::int4)), QStringLiteral("int4"));
    EXPECT_EQ(types.kind(toNumber(PGTypeOID::int4)), PGTypeKind::integer);
    // Range types record their element type, so int4range must point back at int4.
    const PGTypeInfo *range = types.find(toNumber(PGTypeOID::int4range));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->rangeSubtypeOID, toNumber(PGTypeOID::int4));
    const PGTypeInfo *multirange = types.find(4451); // int4multirange
    ASSERT_TRUE(multirange);
    EXPECT_EQ(multirange->rangeSubtypeOID, toNumber(PGTypeOID::int4));

    session.disconnect();
    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    EXPECT_EQ(session.transactionState(), TransactionState::idle);
    // The backend id is cleared on disconnect, while the type map and capabilities stay loaded.
    EXPECT_EQ(session.backendPID(), std::nullopt);
    EXPECT_EQ(session.typeMap(), types);
    EXPECT_TRUE(session.capabilities());

    // The same session connects again with a fresh backend.
    session.connect();
    EXPECT_TRUE(session.status().isConnected());
    EXPECT_EQ(firstCell(session, QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

// A role whose search path finds a broken pg_range before the catalog's,
// so the type catalog load fails after libpq has opened the connection.
class BrokenCatalogRole : public SessionConnect
{
protected:
    void SetUp() override
    {
        // Runs first, so the remaining setup happens only when a server is reachable.
        SessionConnect::SetUp();
        admin = adminSession();
        // The process id in the name keeps concurrent runs from sharing a role.
        role = QStringLiteral("varn_broken_%1").arg(::getpid());
        // Run in order: the role, a schema it owns, the view, the grants, then the search path
        // that puts the schema before pg_catalog.
        for (const QString &sql : {
                 // The view has pg_range's column names, but WHERE 1 / 0 = 1 raises a division by
                 // zero as soon as it is read.
                 QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'broken'").arg(role),
                 QStringLiteral("CREATE SCHEMA %1 AUTHORIZATION %1").arg(role),
                 QStringLiteral("CREATE VIEW %1.pg_range AS SELECT 0::oid AS rngtypid, 0::oid AS rngmultitypid, "
                                "0::oid AS rngsubtype WHERE 1 / 0 = 1").arg(role),
                 QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %1").arg(role),
                 QStringLiteral("GRANT SELECT ON %1.pg_range TO %1").arg(role),
                 QStringLiteral("ALTER ROLE %1 SET search_path = %1, pg_catalog").arg(role),
             })
            admin->execute(sql);
    }

    void TearDown() override
    {
        // admin stays null when SetUp returned early, and then there is nothing to drop.
        if (!admin)
            return;
        // CASCADE removes the view with the schema. The role is dropped after, once it owns
        // nothing.
        admin->execute(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(role));
        admin->execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    }

    QString connectionCount() const
    {
        // $1 is bound to the role name. The query counts the server backends logged in as that
        // role.
        return firstCell(*admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = $1"), {role});
    }

    std::unique_ptr<PostgresSession> admin;
    QString role;
};

TEST_F(BrokenCatalogRole, AFailedLoadClosesTheOpenedConnection)
{
    ConnectionConfig config = serverConfig();
    config.username = role;
    PostgresSession session(config, QStringLiteral("broken"));
    const auto error = thrownBy<PGServerError>([&] { session.connect(); });
    ASSERT_TRUE(error);
    // SQLSTATE 22012 is division_by_zero, raised by the view during the catalog load.
    EXPECT_EQ(error->sqlState, QStringLiteral("22012"));
    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    // The connection is closed, so its backend id is forgotten (a cancel must
    // not reach another backend that gets it). Loaded after it: untouched.
    EXPECT_FALSE(session.backendPID());
    // The load failed, so nothing was kept: the type map is empty and capabilities are absent.
    EXPECT_TRUE(session.typeMap().isEmpty());
    EXPECT_EQ(session.capabilities(), std::nullopt);
    // After the failed load, the session refuses to run statements, as if it had never connected.
    EXPECT_EQ(thrownBy<SessionError>([&] { session.execute(QStringLiteral("SELECT 1")); }),
              SessionError::notConnected());

    // The backend goes away once its socket is closed.
    for (int tries = 0; tries < 100 && connectionCount() != QLatin1String("0"); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(connectionCount(), QStringLiteral("0"));
}

TEST_F(SessionConnect, AReplacedConnectionIsClosed)
{
    auto admin = adminSession();
    ConnectionConfig config = serverConfig();
    // The process id makes the application name unique, so the count sees only this test's
    // backends.
    config.applicationName = QStringLiteral("varn replaced %1").arg(::getpid());
    const auto count = [&] {
        return firstCell(*admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1"),
                         {config.applicationName});
    };
    PostgresSession session(config, userPassword());
    session.connect();
    // A second connect on a connected session replaces the first connection.
    session.connect();
    // Polls up to 100 times at 20 ms, about 2 seconds, until only one backend remains, which shows
    // the replaced one was closed.
    for (int tries = 0; tries < 100 && count() != QLatin1String("1"); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(), QStringLiteral("1"));
}

} // namespace

// Older set-ups round floats for the whole role or database; the session's
// text of a float must still read back as the same number.
TEST_F(SessionConnect, FloatsKeepEveryDigitUnderARoundingRole)
{
    auto admin = adminSession();
    const QString role = QStringLiteral("varn_rounding_%1").arg(::getpid());
    // Dropped first in case an earlier run with the same process id left the role behind.
    admin->execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    admin->execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'rounding'").arg(role));
    // extra_float_digits = 0 makes the server print float8 with 15 significant digits and float4
    // with 6.
    admin->execute(QStringLiteral("ALTER ROLE %1 SET extra_float_digits = 0").arg(role));
    ConnectionConfig config = serverConfig();
    config.username = role;
    PostgresSession session(config, QStringLiteral("rounding"));
    session.connect();
    // 16 threes: the exact shortest text, not the 15 digits the role's setting would give.
    EXPECT_EQ(firstCell(session, QStringLiteral("SELECT (1::float8 / 3)::text")), "0.3333333333333333");
    // 8 significant digits, where the role's setting would give 0.333333.
    EXPECT_EQ(firstCell(session, QStringLiteral("SELECT (1::float4 / 3::float4)::text")), "0.33333334");
    // The sign of negative zero must survive as well.
    EXPECT_EQ(firstCell(session, QStringLiteral("SELECT '-0'::float8::text")), "-0");
    // Set for the session, so a pooler passes the connect: a RESET typed
    // later gives the role's own setting back, as it would in psql.
    session.execute(QStringLiteral("RESET extra_float_digits"));
    // After RESET, SHOW gives the role's own 0, so the session changed the setting only for
    // itself.
    EXPECT_EQ(firstCell(session, QStringLiteral("SHOW extra_float_digits")), "0");
    session.disconnect();
    admin->execute(QStringLiteral("DROP ROLE %1").arg(role));

    // A setting that keeps floats exact already is left as it is.
    auto plain = connectedSession();
    // A plain session shows the server default of 1, which already prints floats exactly, and is
    // left unchanged.
    EXPECT_EQ(firstCell(*plain, QStringLiteral("SHOW extra_float_digits")), "1");
}
