#pragma once

#include "SSHConnection.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>

struct ssh_event_struct;

namespace varn {

// The running part of a tunnel: a listener on 127.0.0.1 and, for every local
// connection accepted there, a direct-tcpip channel of the SSH connection to
// the target. One thread runs it and owns the SSH session, all its channels
// and the local sockets.
class TunnelRelay
{
public:
    // Time without any SSH traffic after which a keepalive is sent.
    static constexpr std::chrono::milliseconds defaultKeepaliveInterval{30'000};

    // Binds the listener to 127.0.0.1 on a port the system chooses. Throws
    // SSHTunnelError::listenerFailed, closing the connection first.
    TunnelRelay(std::unique_ptr<SSHConnection> connection, const QString &targetHost, qint64 targetPort,
                std::chrono::milliseconds keepaliveInterval = defaultKeepaliveInterval);
    ~TunnelRelay();
    TunnelRelay(const TunnelRelay &) = delete;
    TunnelRelay &operator=(const TunnelRelay &) = delete;

    int port() const { return m_port; }

    // Relays until `stop` is true; `wakeFd` (an eventfd) becomes readable
    // when it is set. Closes the listener, every local connection and the SSH
    // connection before it returns.
    void run(const std::atomic<bool> &stop, int wakeFd);

    // Readable from any thread while the relay runs: the most bytes one
    // connection has held for one direction so far, and whether reading for
    // a connection has been held back because such a queue was full.
    size_t largestQueue() const { return m_largestQueue.load(); }
    bool heldBack() const { return m_heldBack.load(); }

private:
    struct Link;

    void acceptConnections();
    bool service(Link &link, short revents);
    bool readLocal(Link &link);
    bool writeLocal(Link &link);
    bool readRemote(Link &link);
    bool writeRemote(Link &link);
    void finish(Link &link);
    void noteQueues(const Link &link);
    void dropSession();
    bool needsPass(const Link &link) const;
    void shutdown();

    std::unique_ptr<SSHConnection> m_connection;
    ssh_event_struct *m_event = nullptr;
    QByteArray m_targetHost;
    int m_targetPort = -1; // -1 when the configured port cannot be forwarded
    int m_listener = -1;
    int m_port = 0;
    bool m_sessionAlive = true;
    std::list<Link> m_links;
    std::chrono::milliseconds m_keepaliveInterval;
    std::atomic<size_t> m_largestQueue{0};
    std::atomic<bool> m_heldBack{false};
    std::chrono::steady_clock::time_point m_lastTraffic;
    std::chrono::steady_clock::time_point m_acceptPausedUntil;
};

} // namespace varn
