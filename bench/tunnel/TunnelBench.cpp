// Throughput through the SSH tunnel against a direct loopback connection, in
// one run, and against OpenSSH's own `ssh -L` forward on the same data as the
// practical ceiling. Needs the test servers' variables
// (scripts/test-servers.sh start DIR; then source DIR/env.sh).
//
//   Rows:  1,000,000 rows fetched by a bare libpq loop (TLS preferred) that
//          decodes nothing, so the figures are the tunnel's;
//   Bytes: 256 MiB from a local TCP source, read as fast as possible.
// Every iteration is one round over the three routes (direct, Varn's
// tunnel, ssh -L), the order reversed every other round; the counters are
// the median seconds per route and the tunnel's throughput against ssh -L
// and against the direct connection. The ratio lines are the tunnel's time
// over ssh -L's, the median of the rounds.

#include "LoopbackSocket.h"
#include "SSHRoutes.h"
#include "ServerBench.h"
#include "ssh/SSHTunnel.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace varn;
using namespace varn::bench;

namespace {

constexpr qint64 rowCount = 1'000'000;
constexpr quint64 byteCount = 256ull * 1024 * 1024;
const char *rowsSql = "SELECT i, md5(i::text) AS digest, now() AS at FROM generate_series(1, 1000000) i";

bool haveServers()
{
    return !env("VARN_TEST_SSH_PORT").isEmpty() && !env("VARN_TEST_PG_PORT").isEmpty();
}

// A TCP server that sends byteCount bytes to every client and closes.
class ByteSource
{
public:
    ByteSource()
    {
        m_listener = testenv::listenOnLoopback(0, m_port);
        m_thread = std::thread([this] {
            std::vector<char> block(256 * 1024, 'x');
            for (;;) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                for (quint64 sent = 0; sent < byteCount;) {
                    const ssize_t n = ::send(fd, block.data(), std::min<quint64>(block.size(), byteCount - sent),
                                             MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += quint64(n);
                }
                ::close(fd);
            }
        });
    }
    ~ByteSource()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

enum Route { direct = 0, tunnel = 1, openSSH = 2 };
const char *const routeNames[] = {"direct", "tunnel", "ssh_L"};

// The three routes to one target port, each ready before any timing.
class Routes
{
public:
    explicit Routes(int targetPort)
        : m_varn(varnTunnel(targetPort)), m_openssh(std::make_unique<OpenSSHForward>(targetPort))
    {
        m_ports[direct] = targetPort;
        m_ports[tunnel] = *m_varn->localPort();
        m_ports[openSSH] = m_openssh->port();
    }
    int port(Route route) const { return m_ports[route]; }

private:
    std::unique_ptr<SSHTunnel> m_varn;
    std::unique_ptr<OpenSSHForward> m_openssh;
    int m_ports[3] = {};
};

// One round per iteration: `transfer` over every route, the order reversed
// every other round. Reports each route's median seconds and the tunnel's
// throughput as a share of ssh -L's (1.0 = as fast).
template <typename Transfer>
void compareRoutes(benchmark::State &state, const char *workload, const Routes &routes, Transfer transfer)
{
    std::vector<double> seconds[3];
    int round = 0;
    for (auto _ : state) {
        static const Route orders[2][3] = {{direct, tunnel, openSSH}, {openSSH, tunnel, direct}};
        for (Route route : orders[round % 2]) {
            const auto start = std::chrono::steady_clock::now();
            if (!transfer(routes.port(route))) {
                state.SkipWithError("transfer failed");
                return;
            }
            seconds[route].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        ++round;
    }
    for (Route route : {direct, tunnel, openSSH})
        state.counters[std::string(routeNames[route]) + "_s"] = median(seconds[route]);
    state.counters["tunnel_vs_ssh_L"] = median(seconds[openSSH]) / median(seconds[tunnel]);
    state.counters["tunnel_vs_direct"] = median(seconds[direct]) / median(seconds[tunnel]);
    recordRatio(workload, Rounds{seconds[tunnel], seconds[openSSH]});
}

// The rows of rowsSql fetched by the bare libpq loop (nothing decoded or
// kept): the tunnel's work, not the session's. Connecting is timed too.
bool fetchRows(int port)
{
    ConnectionConfig config = testServerConfig();
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.sslMode = SSLMode::prefer;
    PGconn *conn = bareConnect(config, testServerPassword());
    const BareFetch fetched = bareFetch(conn, QString::fromLatin1(rowsSql));
    PQfinish(conn);
    return fetched.rows == rowCount;
}

bool receiveBytes(int port)
{
    static std::vector<char> buffer(256 * 1024);
    const int fd = testenv::connectToLoopback(port);
    quint64 received = 0;
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
        received += quint64(n);
    ::close(fd);
    return received == byteCount;
}

void BM_Rows(benchmark::State &state)
{
    if (!haveServers()) {
        state.SkipWithError("test servers not running");
        return;
    }
    const Routes routes(env("VARN_TEST_PG_PORT").toInt());
    compareRoutes(state, "tunnel_rows", routes, fetchRows);
    state.counters["rows"] = double(rowCount);
}
BENCHMARK(BM_Rows)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Bytes(benchmark::State &state)
{
    if (!haveServers()) {
        state.SkipWithError("test servers not running");
        return;
    }
    ByteSource source;
    const Routes routes(source.port());
    compareRoutes(state, "tunnel_raw", routes, receiveBytes);
    state.counters["MiB"] = double(byteCount) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Bytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
