/*
 * Runs an SSH tunnel on its own thread. start() launches a thread that reads the known host keys,
 * prepares the login, connects and builds a TunnelRelay. It passes the relay's port, or the
 * exception that stopped it, back through a promise, and start() blocks on that promise. stop()
 * sets m_stopping and writes to the eventfd so the relay's poll wakes, then joins. m_mutex
 * serialises the two, and localPort() reads the atomic port without locking.
 */
#include "SSHTunnel.h"

#include "KnownHosts.h"
#include "SSHConnection.h"
#include "SSHPrivateKey.h"
#include "TunnelRelay.h"

#include <future>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varn {

namespace {

SSHLogin loginMethod(const SSHConfig &ssh, const std::optional<QString> &secret)
{
    // A password login with no secret tries an empty password.
    if (ssh.authMethod == SSHAuthMethod::password)
        return PasswordLogin{secret.value_or(QString())};
    return SSHPrivateKey::load(ssh.privateKeyPath, secret);
}

} // namespace

SSHTunnel::SSHTunnel(const SSHConfig &ssh, const std::optional<QString> &secret, const QString &targetHost,
                     qint64 targetPort, const QString &knownHostsFile)
    : m_ssh(ssh)
    , m_secret(secret)
    , m_targetHost(targetHost)
    , m_targetPort(targetPort)
    , m_knownHostsFile(knownHostsFile)
{
}

SSHTunnel::~SSHTunnel()
{
    stop();
}

SSHTunnelEndpoint SSHTunnel::start()
{
    std::lock_guard lock(m_mutex);
    // A joinable thread means the tunnel runs, so the endpoint it already has is returned.
    if (m_thread.joinable())
        return {QStringLiteral("127.0.0.1"), m_localPort.load()};

    // The eventfd is how stop() interrupts the relay's poll; it is closed again on every path that
    // ends the thread.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        throw SSHTunnelError::listenerFailed();
    m_stopping = false;

    std::promise<int> started;
    std::future<int> port = started.get_future();
    m_thread = std::thread([this, started = std::move(started)]() mutable {
        std::unique_ptr<TunnelRelay> relay;
        try {
            // An empty known-hosts path means the default file.
            const QString file = m_knownHostsFile.isEmpty() ? KnownHosts::defaultFile() : m_knownHostsFile;
            const KnownHosts::HostKeys known = KnownHosts::hostKeys(m_ssh.host, m_ssh.port, file);
            // A key problem is reported before anything goes on the network.
            const SSHLogin login = loginMethod(m_ssh, m_secret);
            auto connection = SSHConnection::open(m_ssh, known, login, file);
            relay = std::make_unique<TunnelRelay>(std::move(connection), m_targetHost, m_targetPort);
        } catch (...) {
            // An exception from any step, of any type, reaches start() through the future.
            started.set_exception(std::current_exception());
            return;
        }
        // The port is only reported once the relay exists, so the listener is open when start()
        // returns.
        started.set_value(relay->port());
        try {
            relay->run(m_stopping, m_wakeFd);
        } catch (...) {
            // Out of memory in the relay: the tunnel ends as if stopped; the
            // relay's destructor closes what is open.
        }
    });

    try {
        // get() rethrows the thread's exception. The thread has already returned by then, so the
        // join below does not wait long.
        m_localPort = port.get();
    } catch (...) {
        m_thread.join();
        ::close(m_wakeFd);
        m_wakeFd = -1;
        // The thread's own exception, SSHTunnelError or SSHClientError, goes on to the caller.
        throw;
    }
    return {QStringLiteral("127.0.0.1"), m_localPort.load()};
}

void SSHTunnel::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        return;
    // The port is cleared first, so localPort() reports none while the tunnel shuts down.
    m_localPort = 0;
    m_stopping = true;
    // The flag is set before the wake, so the relay sees it as soon as poll returns.
    eventfd_write(m_wakeFd, 1);
    m_thread.join();
    ::close(m_wakeFd);
    m_wakeFd = -1;
}

std::optional<int> SSHTunnel::localPort() const
{
    const int port = m_localPort.load();
    // Zero stands for "not running".
    return port > 0 ? std::optional<int>(port) : std::nullopt;
}

} // namespace varn
