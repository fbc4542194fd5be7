// Throughput through the SSH tunnel against a direct loopback connection, in
// one run, and against OpenSSH's own `ssh -L` forward on the same data as the
// practical ceiling. Needs the test servers' variables
// (scripts/test-servers.sh start DIR; then source DIR/env.sh).
//
//   Session/*: 1,000,000 rows fetched by a PostgresSession (TLS preferred).
//   Bytes/*:   256 MiB from a local TCP source, read as fast as possible.

#include "LoopbackSocket.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace varn;

namespace {

constexpr qint64 rowCount = 1'000'000;
constexpr quint64 byteCount = 256ull * 1024 * 1024;
const char *rowsSql = "SELECT i, md5(i::text) AS digest, now() AS at FROM generate_series(1, 1000000) i";

QString env(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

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

SSHConfig sshConfig()
{
    SSHConfig ssh;
    ssh.enabled = true;
    ssh.host = env("VARN_TEST_SSH_HOST");
    ssh.port = env("VARN_TEST_SSH_PORT").toInt();
    ssh.username = env("VARN_TEST_SSH_USER");
    ssh.authMethod = SSHAuthMethod::password;
    return ssh;
}

std::unique_ptr<SSHTunnel> varnTunnel(int targetPort)
{
    auto tunnel = std::make_unique<SSHTunnel>(sshConfig(), env("VARN_TEST_SSH_PASSWORD"), QStringLiteral("127.0.0.1"),
                                              targetPort, env("VARN_TEST_SSH_KNOWN_HOSTS"));
    tunnel->start();
    return tunnel;
}

// OpenSSH's client forwarding a local port, logged in with a key of its
// own that is added to the test account's authorised keys.
class OpenSSHForward
{
public:
    explicit OpenSSHForward(int targetPort) : m_port(testenv::unusedPort())
    {
        const QString key = m_dir.filePath(QStringLiteral("id_ed25519"));
        QProcess::execute(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                           QString(), QStringLiteral("-f"), key});
        QFile pub(key + QStringLiteral(".pub"));
        QFile authorised(env("VARN_TEST_SSH_AUTHORIZED_KEYS"));
        if (pub.open(QIODevice::ReadOnly) && authorised.open(QIODevice::Append))
            authorised.write(pub.readAll());
        authorised.close();
        m_ssh.start(QStringLiteral("ssh"),
                    {QStringLiteral("-N"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                     QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-o"),
                     QStringLiteral("UserKnownHostsFile=") + env("VARN_TEST_SSH_KNOWN_HOSTS"), QStringLiteral("-F"),
                     QStringLiteral("/dev/null"), QStringLiteral("-i"), key, QStringLiteral("-p"),
                     env("VARN_TEST_SSH_PORT"), QStringLiteral("-L"),
                     QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(m_port).arg(targetPort),
                     env("VARN_TEST_SSH_USER") + u'@' + env("VARN_TEST_SSH_HOST")});
        for (int tries = 0; tries < 100; ++tries) {
            const int fd = testenv::connectToLoopback(m_port);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            QThread::msleep(50);
        }
    }
    ~OpenSSHForward()
    {
        m_ssh.terminate();
        m_ssh.waitForFinished(5000);
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    int m_port;
    QProcess m_ssh;
};

enum Route { direct = 0, tunnel = 1, openSSH = 2 };

void setRouteLabel(benchmark::State &state)
{
    static const char *names[] = {"direct", "Varn tunnel", "ssh -L"};
    state.SetLabel(names[state.range(0)]);
}

void BM_SessionRows(benchmark::State &state)
{
    if (!haveServers()) {
        state.SkipWithError("test servers not running");
        return;
    }
    const int pgPort = env("VARN_TEST_PG_PORT").toInt();
    std::unique_ptr<SSHTunnel> varn;
    std::unique_ptr<OpenSSHForward> openssh;
    std::optional<SessionEndpoint> endpoint;
    if (state.range(0) == tunnel) {
        varn = varnTunnel(pgPort);
        endpoint = SessionEndpoint{QStringLiteral("127.0.0.1"), *varn->localPort()};
    } else if (state.range(0) == openSSH) {
        openssh = std::make_unique<OpenSSHForward>(pgPort);
        endpoint = SessionEndpoint{QStringLiteral("127.0.0.1"), openssh->port()};
    }
    ConnectionConfig config;
    config.host = env("VARN_TEST_PG_HOST");
    config.port = pgPort;
    config.database = env("VARN_TEST_PG_DATABASE");
    config.username = env("VARN_TEST_PG_USER");
    config.sslMode = SSLMode::prefer;
    PostgresSession session(config, env("VARN_TEST_PG_PASSWORD"), endpoint);
    session.connect();
    // The bytes the rows take in the server's text output, for MB/s.
    const qint64 bytes = session.execute(QStringLiteral("SELECT sum(octet_length(i::text) + octet_length(md5(i::text)) "
                                                        "+ octet_length(now()::text))::bigint FROM "
                                                        "generate_series(1, 1000000) i"))
                             .rows.first().values.first().displayText().toLongLong();
    for (auto _ : state) {
        const QueryResult result = session.execute(QString::fromLatin1(rowsSql));
        if (result.rows.size() != rowCount)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(result.rows.size());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations() * rowCount), benchmark::Counter::kIsRate);
    setRouteLabel(state);
}
BENCHMARK(BM_SessionRows)->DenseRange(direct, openSSH)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Bytes(benchmark::State &state)
{
    if (!haveServers()) {
        state.SkipWithError("test servers not running");
        return;
    }
    ByteSource source;
    std::unique_ptr<SSHTunnel> varn;
    std::unique_ptr<OpenSSHForward> openssh;
    int port = source.port();
    if (state.range(0) == tunnel) {
        varn = varnTunnel(source.port());
        port = *varn->localPort();
    } else if (state.range(0) == openSSH) {
        openssh = std::make_unique<OpenSSHForward>(source.port());
        port = openssh->port();
    }
    std::vector<char> buffer(256 * 1024);
    for (auto _ : state) {
        const int fd = testenv::connectToLoopback(port);
        quint64 received = 0;
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            received += quint64(n);
        ::close(fd);
        if (received != byteCount)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(qint64(state.iterations() * byteCount));
    setRouteLabel(state);
}
BENCHMARK(BM_Bytes)->DenseRange(direct, openSSH)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
