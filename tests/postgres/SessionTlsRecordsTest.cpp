// Answers that arrive in TLS records larger than the room left in libpq's
// input buffer: libpq reads once per call, so the rest of such a record
// stays decrypted inside OpenSSL while the socket shows nothing more. Poolers,
// proxies and newer servers send records like that; here a small TLS proxy in
// front of the test server does, and every statement must still end.

#include "LoopbackSocket.h"
#include "SessionTestSupport.h"

#include <QFileInfo>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace varn;
using namespace varn::sessiontest;

namespace {

// Ends TLS from the client, talks plain to the test server, and sends the
// server's bytes on in writes of up to 64 KiB (so OpenSSL cuts full 16 KiB
// records): what it collects until the server pauses goes in one write.
class LargeRecordProxy
{
public:
    LargeRecordProxy(int serverPort, const QString &certificateFile, const QString &keyFile) : m_serverPort(serverPort)
    {
        m_context = SSL_CTX_new(TLS_server_method());
        if (!m_context
            || SSL_CTX_use_certificate_chain_file(m_context, QFile::encodeName(certificateFile).constData()) != 1
            || SSL_CTX_use_PrivateKey_file(m_context, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the test server's certificate and key");
        m_listen = testenv::listenOnLoopback(0, m_port);
        if (m_listen < 0)
            throw std::runtime_error("cannot listen");
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LargeRecordProxy()
    {
        cutEverything();
        m_acceptor.join();
        for (std::thread &thread : m_threads)
            thread.join();
        for (int fd : m_sockets)
            ::close(fd);
        ::close(m_listen);
        SSL_CTX_free(m_context);
    }

    LargeRecordProxy(const LargeRecordProxy &) = delete;
    LargeRecordProxy &operator=(const LargeRecordProxy &) = delete;

    int port() const { return m_port; }
    int tlsConnections() const { return m_tlsConnections.load(); }

    // Closes every connection, so that a client stuck on one gets to an end.
    void cutEverything()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        std::lock_guard lock(m_mutex);
        for (int fd : m_sockets)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    void acceptLoop()
    {
        while (!m_stopping) {
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            keep(client);
            std::lock_guard lock(m_mutex);
            m_threads.emplace_back([this, client] { serve(client); });
        }
    }

    // Holds a socket to close at the end, and cuts it at once if that came.
    void keep(int fd)
    {
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(fd);
        if (m_stopping)
            ::shutdown(fd, SHUT_RDWR);
    }

    static bool writeAll(int fd, const char *data, size_t size)
    {
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = ::write(fd, data + sent, size - sent);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    void serve(int client)
    {
        const int server = testenv::connectToLoopback(m_serverPort);
        if (server < 0)
            return;
        keep(server);

        char start[8];
        if (::recv(client, start, sizeof start, MSG_WAITALL) != ssize_t(sizeof start))
            return;
        std::uint32_t code = 0;
        std::memcpy(&code, start + 4, 4);
        if (ntohl(code) != 80877103) {
            // A cancel request, which comes plain: pass it on as it is.
            if (writeAll(server, start, sizeof start))
                relayPlain(client, server);
            return;
        }
        if (!writeAll(client, "S", 1))
            return;
        SSL *ssl = SSL_new(m_context);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            ++m_tlsConnections;
            relayTls(ssl, client, server);
        }
        SSL_free(ssl);
    }

    static void relayPlain(int client, int server)
    {
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0 || !writeAll(fds[1 - i].fd, buffer, size_t(n)))
                    return;
            }
        }
    }

    static void relayTls(SSL *ssl, int client, int server)
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // Records already decrypted here count as readable, or the proxy
            // would stall the same way.
            const int timeout = SSL_pending(ssl) > 0 ? 0 : -1;
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
                return;
            if (fds[0].revents || SSL_pending(ssl) > 0) {
                const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
                if (n <= 0 || !writeAll(server, buffer.data(), size_t(n)))
                    return;
            }
            if (fds[1].revents) {
                // Collect until the server pauses or 64 KiB are in hand.
                size_t held = 0;
                for (;;) {
                    const ssize_t n = ::read(server, buffer.data() + held, buffer.size() - held);
                    if (n <= 0) {
                        if (held > 0)
                            SSL_write(ssl, buffer.data(), int(held));
                        return;
                    }
                    held += size_t(n);
                    pollfd more = {server, POLLIN, 0};
                    if (held == buffer.size() || ::poll(&more, 1, 30) <= 0)
                        break;
                }
                if (SSL_write(ssl, buffer.data(), int(held)) <= 0)
                    return;
            }
        }
    }

    int m_serverPort;
    SSL_CTX *m_context = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_tlsConnections{0};
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

class SessionTlsRecords : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        // The proxy writes to connections the client may have closed.
        std::signal(SIGPIPE, SIG_IGN);
        // The test servers' script keeps the server's certificate and key
        // beside its CA.
        const QString directory = QFileInfo(testenv::get("VARN_TEST_PG_CA")).absolutePath();
        proxy = std::make_unique<LargeRecordProxy>(testenv::getInt("VARN_TEST_PG_PORT"),
                                                   directory + "/server.crt", directory + "/server.key");
        ConnectionConfig config = serverConfig();
        config.port = proxy->port();
        config.sslMode = SSLMode::require;
        session = connectedSession(config);
        ASSERT_EQ(proxy->tlsConnections(), 1);
    }

    void TearDown() override
    {
        session.reset();
        proxy.reset();
    }

    // Runs the work on its own thread; a statement that does not end in time
    // fails the test, and its connection is cut so the thread can end.
    ::testing::AssertionResult endsInTime(const std::function<void()> &work)
    {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread thread(std::move(task));
        const bool inTime = done.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
        if (!inTime)
            proxy->cutEverything();
        thread.join();
        if (!inTime)
            return ::testing::AssertionFailure() << "the statement still waited after 15 seconds";
        try {
            done.get();
        } catch (const std::exception &error) {
            return ::testing::AssertionFailure() << "the statement failed: " << error.what();
        }
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<LargeRecordProxy> proxy;
    std::unique_ptr<PostgresSession> session;
};

// Rows whose answers end at sizes around and past libpq's buffer sizes (its
// 16 KiB start, the 8 KiB it reads at least, 32 KiB).
TEST_F(SessionTlsRecords, RowsOfEverySizeArriveWhole)
{
    for (int size = 1000; size <= 40 * 1024; size += 509) {
        SCOPED_TRACE(size);
        QueryResult result;
        ASSERT_TRUE(endsInTime([&] {
            result = session->execute(
                QStringLiteral("SELECT repeat('x', %1 + i) AS v, i FROM generate_series(1, 3) i").arg(size));
        }));
        ASSERT_EQ(result.rowCount(), 3);
        EXPECT_EQ(result.displayText(2, 1), "3");
    }
}

TEST_F(SessionTlsRecords, CopyOutOfEverySizeArrivesWhole)
{
    for (int size = 1000; size <= 24 * 1024; size += 1531) {
        SCOPED_TRACE(size);
        QueryResult summary;
        qsizetype rows = 0;
        ASSERT_TRUE(endsInTime([&] {
            summary = session->copyOut(
                QStringLiteral("COPY (SELECT repeat('y', %1 + i) FROM generate_series(1, 7) i) TO STDOUT").arg(size),
                {"v"}, 3, [&rows](const QueryResult &batch) { rows += batch.rowCount(); });
        }));
        EXPECT_EQ(summary.affectedRows, 7);
        EXPECT_EQ(rows, 7);
    }
}

} // namespace
