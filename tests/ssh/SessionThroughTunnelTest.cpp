// A database session through the tunnel to the PostgreSQL test server, with
// full certificate checking against the configured host name.

#include "../postgres/SessionTestSupport.h"
#include "ssh/SSHTunnel.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace varn;
using namespace varn::sessiontest;
using namespace std::chrono_literals;

namespace {

// SetUp opens the tunnel first, then connects a PostgreSQL session to the tunnel's local endpoint,
// so every test starts with a live session already running through SSH.
class SessionThroughTunnel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_SSHD();
        VARN_REQUIRE_POSTGRES();

        // The host name the server certificate is made out to: it is the
        // name the session checks, and the SSH server resolves it for the
        // forward.
        config = serverConfig();
        config.host = QStringLiteral("localhost");
        config.sslMode = SSLMode::verifyFull;
        config.rootCertificatePath = testenv::get("VARN_TEST_PG_CA");
        config.ssh.enabled = true;
        config.ssh.host = testenv::get("VARN_TEST_SSH_HOST");
        config.ssh.port = testenv::getInt("VARN_TEST_SSH_PORT");
        config.ssh.username = testenv::get("VARN_TEST_SSH_USER");
        config.ssh.authMethod = SSHAuthMethod::password;

        // The forward's target is config.host and config.port, which the SSH server resolves at
        // its end. The known-hosts file lets the tunnel check the server's host key.
        tunnel = std::make_unique<SSHTunnel>(config.ssh, testenv::get("VARN_TEST_SSH_PASSWORD"), config.host,
                                             config.port, testenv::get("VARN_TEST_SSH_KNOWN_HOSTS"));
        const SSHTunnelEndpoint endpoint = tunnel->start();
        // The session dials the tunnel's local endpoint but keeps config.host for verify-full, so
        // the certificate is still checked against "localhost" and not the forwarded address.
        session = std::make_unique<PostgresSession>(config, userPassword(),
                                                    SessionEndpoint{endpoint.host, endpoint.port});
        session->connect();
    }

    ConnectionConfig config;
    // tunnel is declared before session, so members are destroyed in reverse order and the session
    // goes down before the tunnel it depends on.
    std::unique_ptr<SSHTunnel> tunnel;
    std::unique_ptr<PostgresSession> session;
};

TEST_F(SessionThroughTunnel, RunsStatementsOverVerifiedTLS)
{
    EXPECT_TRUE(session->status().isConnected());
    // pg_stat_ssl, filtered to this backend's own pid, confirms that the tunnelled connection
    // really uses TLS.
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()")),
              QStringLiteral("true"));
    // Fifty thousand rows push many packets through the forward, not just a single reply.
    const QueryResult rows = session->execute(QStringLiteral("SELECT generate_series(1, 50000)"));
    EXPECT_EQ(rows.rowCount(), 50000);
}

TEST_F(SessionThroughTunnel, CancelTravelsThroughTheTunnel)
{
    // The sleeping statement runs on another thread so that this thread stays free to send the
    // cancel while it is still running.
    auto running = std::async(std::launch::async, [&] { session->execute(QStringLiteral("SELECT pg_sleep(30)")); });
    auto admin = adminSession();
    const QString pid = QString::number(*session->backendPID());
    // Polls up to 500 times at 10 ms each, about five seconds, until the backend reports active,
    // so the cancel reaches a statement that is actually running. After 500 tries the loop cancels
    // anyway.
    for (int tries = 0; tries < 500; ++tries) {
        if (firstCell(*admin, QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = $1::int"), {pid})
            == QLatin1String("active"))
            break;
        std::this_thread::sleep_for(10ms);
    }
    session->cancelCurrentQuery();
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the statement was not cancelled";
    const auto error = thrownBy<PGServerError>([&] { running.get(); });
    ASSERT_TRUE(error);
    // 57014 is PostgreSQL's SQLSTATE for a cancelled query. The SELECT 1 that follows shows the
    // session is still usable after the cancel.
    EXPECT_EQ(error->sqlState, QStringLiteral("57014"));
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

TEST_F(SessionThroughTunnel, StoppingTheTunnelLosesTheSession)
{
    // Stopping the tunnel cuts the session's transport, so the next statement must throw and the
    // status must report the session as disconnected.
    tunnel->stop();
    EXPECT_ANY_THROW(session->execute(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(session->status().isConnected());
}

} // namespace
