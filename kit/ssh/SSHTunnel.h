#pragma once

#include "SSHTunnelError.h"
#include "core/ConnectionConfig.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace varn {

struct SSHTunnelEndpoint
{
    QString host;
    int port = 0;

    bool operator==(const SSHTunnelEndpoint &) const = default;
};

// Forwards a port on 127.0.0.1 through an SSH server to a database host and
// port as the SSH server sees them. The server is accepted only with a host
// key that the known-hosts file lists for it; login is by password or by an
// OpenSSH private key.
//
// Thread-safe and synchronous: start() and stop() block and run one at a
// time. While running, the tunnel's own thread owns the SSH session, all its
// channels and the local sockets.
class SSHTunnel
{
public:
    // `secret` is the SSH password (password login) or the private key's
    // passphrase (key login). `knownHostsFile` empty means the user's
    // ~/.ssh/known_hosts. Nothing is read or opened here.
    SSHTunnel(const SSHConfig &ssh, const std::optional<QString> &secret, const QString &targetHost,
              qint64 targetPort, const QString &knownHostsFile = QString());
    // Stops the tunnel.
    ~SSHTunnel();
    SSHTunnel(const SSHTunnel &) = delete;
    SSHTunnel &operator=(const SSHTunnel &) = delete;

    // Connects and logs in, opens the local listener and returns where to
    // connect: "127.0.0.1" and the listener's port. On a running tunnel it
    // returns the same endpoint again. Throws SSHTunnelError for a private
    // key it cannot use or a listener it cannot open, and SSHClientError for
    // failures of the SSH connection (unreachable server, time-out, host key
    // not trusted, login refused).
    SSHTunnelEndpoint start();

    // Closes the listener, every relayed connection and the SSH connection.
    // Never fails; does nothing on a stopped tunnel. Waits for a start() in
    // progress to finish first.
    void stop();

    // The listener's port while the tunnel runs.
    std::optional<int> localPort() const;

private:
    SSHConfig m_ssh;
    std::optional<QString> m_secret;
    QString m_targetHost;
    qint64 m_targetPort;
    QString m_knownHostsFile;

    std::mutex m_mutex; // serialises start() and stop()
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    int m_wakeFd = -1;
    std::atomic<int> m_localPort{0};
};

} // namespace varn
