#include "TunnelRelay.h"

#include "SSHTunnelError.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace varn {

namespace {

// Bytes kept per direction and connection before we stop reading from the
// sending side; beyond this the sender waits (TCP or SSH window).
constexpr size_t highWater = 1 << 20;
constexpr size_t chunkSize = 64 * 1024;
// Longest sleep while a channel is opening or a write waits for the session
// (key re-exchange): libssh may take in their answer inside another call,
// where no event tells us.
constexpr int recheckMillis = 20;
// At most this many socket reads of libssh per pass (4 KiB each).
constexpr int sshReadRounds = 64;

// A byte queue that is consumed from the front.
class ByteQueue
{
public:
    size_t size() const { return m_bytes.size() - m_head; }
    bool empty() const { return size() == 0; }
    const char *data() const { return m_bytes.data() + m_head; }

    void append(const char *bytes, size_t count)
    {
        if (m_head > 0 && m_head >= m_bytes.size() / 2) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(m_head));
            m_head = 0;
        }
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
    }

    void consume(size_t count)
    {
        m_head += count;
        if (m_head >= m_bytes.size())
            clear();
    }

    void clear()
    {
        m_bytes.clear();
        m_head = 0;
    }

private:
    std::vector<char> m_bytes;
    size_t m_head = 0;
};

void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int openListener(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0
        || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || ntohs(address.sin_port) == 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

// One accepted local connection and its SSH channel.
struct TunnelRelay::Link
{
    enum class State { opening, open, closed };

    int fd = -1;
    ssh_channel channel = nullptr;
    State state = State::opening;
    ByteQueue toRemote; // read from the local socket, not yet taken by the channel
    ByteQueue toLocal;  // read from the channel, not yet taken by the local socket
    bool localEof = false;
    bool remoteEof = false;
    // libssh has taken in data, an EOF or a close for this channel.
    bool remoteAttention = false;
    // A write found window room but the session was busy (key re-exchange).
    bool writeStalled = false;
    ssh_channel_callbacks_struct callbacks{};
};

namespace {

// libssh calls these from inside any of its calls that reads packets; they
// only take note, the data is read in the relay pass.
int onChannelData(ssh_session, ssh_channel, void *, uint32_t length, int isStderr, void *userdata)
{
    if (isStderr)
        return int(length); // a forwarded TCP connection has no second stream
    *static_cast<bool *>(userdata) = true;
    return 0;
}

void onChannelEnd(ssh_session, ssh_channel, void *userdata)
{
    *static_cast<bool *>(userdata) = true;
}

} // namespace

TunnelRelay::TunnelRelay(std::unique_ptr<SSHConnection> connection, const QString &targetHost, qint64 targetPort,
                         std::chrono::milliseconds keepaliveInterval)
    : m_connection(std::move(connection))
    , m_targetHost(targetHost.toUtf8())
    , m_targetPort(targetPort >= 0 && targetPort <= 65535 ? int(targetPort) : -1)
    , m_keepaliveInterval(std::max(keepaliveInterval, std::chrono::milliseconds(1)))
{
    m_listener = openListener(m_port);
    m_event = ssh_event_new();
    if (m_listener < 0 || !m_event || ssh_event_add_session(m_event, m_connection->session()) != SSH_OK) {
        closeQuietly(m_listener);
        if (m_event)
            ssh_event_free(m_event);
        m_event = nullptr;
        m_connection.reset();
        throw SSHTunnelError::listenerFailed();
    }
    ssh_set_blocking(m_connection->session(), 0);
    m_lastTraffic = std::chrono::steady_clock::now();
}

TunnelRelay::~TunnelRelay()
{
    shutdown();
}

void TunnelRelay::shutdown()
{
    closeQuietly(m_listener);
    for (Link &link : m_links) {
        closeQuietly(link.fd);
        if (link.channel)
            ssh_remove_channel_callbacks(link.channel, &link.callbacks);
        link.channel = nullptr; // freed with the session
    }
    m_links.clear();
    if (m_event) {
        if (m_connection)
            ssh_event_remove_session(m_event, m_connection->session());
        ssh_event_free(m_event);
        m_event = nullptr;
    }
    // The disconnect message ends every channel on the server's side.
    m_connection.reset();
}

void TunnelRelay::acceptConnections()
{
    for (;;) {
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors: the pending connection stays queued, so
            // the listener rests a moment instead of waking us at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptPausedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            return;
        }
        // A port that does not fit a forwarding request, or a lost SSH
        // connection, ends the local connection at once.
        if (m_targetPort < 0 || !m_sessionAlive) {
            ::close(fd);
            continue;
        }
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

        ssh_channel channel = ssh_channel_new(m_connection->session());
        if (!channel) {
            ::close(fd);
            continue;
        }
        Link &link = m_links.emplace_back();
        link.fd = fd;
        link.channel = channel;
        link.callbacks.userdata = &link.remoteAttention;
        link.callbacks.channel_data_function = onChannelData;
        link.callbacks.channel_eof_function = onChannelEnd;
        link.callbacks.channel_close_function = onChannelEnd;
        ssh_callbacks_init(&link.callbacks);
        ssh_set_channel_callbacks(channel, &link.callbacks);
    }
}

bool TunnelRelay::readLocal(Link &link)
{
    char buffer[chunkSize];
    bool progress = false;
    while (link.toRemote.size() < highWater) {
        const size_t room = std::min(chunkSize, highWater - link.toRemote.size());
        const ssize_t count = ::recv(link.fd, buffer, room, 0);
        if (count > 0) {
            link.toRemote.append(buffer, size_t(count));
            progress = true;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of stream or a reset: the client will read nothing more.
        link.localEof = true;
        if (count < 0)
            link.toLocal.clear();
        progress = true;
        break;
    }
    return progress;
}

bool TunnelRelay::writeLocal(Link &link)
{
    bool progress = false;
    while (!link.toLocal.empty()) {
        const ssize_t count = ::send(link.fd, link.toLocal.data(), link.toLocal.size(), MSG_NOSIGNAL);
        if (count > 0) {
            link.toLocal.consume(size_t(count));
            progress = true;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        link.toLocal.clear();
        link.localEof = true;
        progress = true;
        break;
    }
    return progress;
}

bool TunnelRelay::readRemote(Link &link)
{
    char buffer[chunkSize];
    bool progress = false;
    while (link.toLocal.size() < highWater) {
        const size_t room = std::min(chunkSize, highWater - link.toLocal.size());
        const int count = ssh_channel_read_nonblocking(link.channel, buffer, uint32_t(room), 0);
        if (count > 0) {
            link.toLocal.append(buffer, size_t(count));
            progress = true;
            continue;
        }
        link.remoteAttention = false;
        if (count != 0) { // SSH_EOF, or an error of the channel or session
            link.remoteEof = true;
            progress = true;
        }
        break;
    }
    return progress;
}

bool TunnelRelay::writeRemote(Link &link)
{
    bool progress = false;
    link.writeStalled = false;
    while (!link.toRemote.empty()) {
        const size_t wanted = std::min(link.toRemote.size(), highWater);
        const int count = ssh_channel_write(link.channel, link.toRemote.data(), uint32_t(wanted));
        if (count < 0) {
            link.toRemote.clear();
            link.remoteEof = true;
            return true;
        }
        if (count > 0) {
            link.toRemote.consume(size_t(count));
            progress = true;
        }
        if (size_t(count) < wanted) {
            link.writeStalled = count == 0 && ssh_channel_window_size(link.channel) > 0;
            break;
        }
    }
    return progress;
}

void TunnelRelay::noteQueues(const Link &link)
{
    const size_t largest = std::max(link.toLocal.size(), link.toRemote.size());
    if (largest > m_largestQueue.load())
        m_largestQueue = largest;
    if (largest >= highWater)
        m_heldBack = true;
}

// Closes the local socket and the open channel. (A channel that is still
// opening is never closed here: libssh cannot forget it before the server
// answers, so a link whose client left early waits for the answer and then
// ends.)
void TunnelRelay::finish(Link &link)
{
    closeQuietly(link.fd);
    link.toLocal.clear();
    link.toRemote.clear();
    if (link.channel) {
        ssh_remove_channel_callbacks(link.channel, &link.callbacks);
        if (m_sessionAlive) {
            if (link.state == Link::State::open)
                ssh_channel_close(link.channel);
            ssh_channel_free(link.channel);
        }
        link.channel = nullptr;
    }
    link.state = Link::State::closed;
}

bool TunnelRelay::service(Link &link, short revents)
{
    bool progress = false;
    if (link.fd >= 0 && !link.localEof && (revents & (POLLIN | POLLHUP | POLLERR)))
        progress |= readLocal(link);

    if (link.state == Link::State::opening) {
        const int rc = ssh_channel_open_forward(link.channel, m_targetHost.constData(), m_targetPort, "127.0.0.1", 0);
        if (rc == SSH_AGAIN)
            return progress;
        if (rc != SSH_OK) {
            // Refused (for example forwarding is not allowed): only this
            // connection ends.
            link.toRemote.clear();
            ssh_remove_channel_callbacks(link.channel, &link.callbacks);
            ssh_channel_free(link.channel);
            link.channel = nullptr;
            closeQuietly(link.fd);
            link.state = Link::State::closed;
            return true;
        }
        link.state = Link::State::open;
        link.remoteAttention = true;
        progress = true;
    }

    if (!link.toRemote.empty())
        progress |= writeRemote(link);
    if (link.remoteAttention && link.toLocal.size() < highWater)
        progress |= readRemote(link);
    if (link.fd >= 0 && !link.toLocal.empty())
        progress |= writeLocal(link);

    // Either side ending ends both, once what it sent has been passed on.
    const bool localEnded = link.fd < 0 || (link.localEof && link.toRemote.empty());
    const bool remoteEnded = link.remoteEof && (link.toLocal.empty() || link.fd < 0);
    if (localEnded || remoteEnded) {
        finish(link);
        progress = true;
    }
    return progress;
}

// The SSH connection is gone: every relayed connection ends, and new ones are
// closed as they come, until the tunnel is stopped.
void TunnelRelay::dropSession()
{
    m_sessionAlive = false;
    for (Link &link : m_links) {
        closeQuietly(link.fd);
        if (link.channel)
            ssh_remove_channel_callbacks(link.channel, &link.callbacks);
        link.channel = nullptr; // freed with the session
        link.state = Link::State::closed;
    }
}

bool TunnelRelay::needsPass(const Link &link) const
{
    if (link.state != Link::State::open)
        return false;
    if (link.remoteAttention && link.toLocal.size() < highWater)
        return true;
    return !link.toRemote.empty() && !link.writeStalled && ssh_channel_window_size(link.channel) > 0;
}

void TunnelRelay::run(const std::atomic<bool> &stop, int wakeFd)
{
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> fds;

    while (!stop.load()) {
        const ssh_session session = m_connection->session();
        const int sshFd = m_sessionAlive ? ssh_get_fd(session) : -1;

        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        const bool acceptPaused = Clock::now() < m_acceptPausedUntil;
        fds.push_back({acceptPaused ? -1 : m_listener, POLLIN, 0});
        short sshEvents = POLLIN;
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)
            sshEvents |= POLLOUT;
        fds.push_back({sshFd, sshEvents, 0});

        const size_t polledLinks = m_links.size();
        int timeout = -1;
        bool recheck = false;
        for (Link &link : m_links) {
            short events = 0;
            if (link.fd >= 0 && !link.localEof && link.toRemote.size() < highWater)
                events |= POLLIN;
            if (link.fd >= 0 && !link.toLocal.empty())
                events |= POLLOUT;
            // A socket we do not wait on is left out, or a hang-up would wake
            // us again and again.
            fds.push_back({events ? link.fd : -1, events, 0});
            if (needsPass(link))
                timeout = 0;
            if (link.state == Link::State::opening || link.writeStalled)
                recheck = true;
        }
        if (timeout != 0 && m_sessionAlive) {
            const auto untilKeepalive = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_lastTraffic + m_keepaliveInterval - Clock::now());
            timeout = int(std::clamp<qint64>(untilKeepalive.count(), 0, m_keepaliveInterval.count()));
        }
        if (timeout != 0 && (recheck || acceptPaused))
            timeout = timeout < 0 ? recheckMillis : std::min(timeout, recheckMillis);

        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready < 0)
            continue;

        if (fds[0].revents & POLLIN) {
            eventfd_t value;
            eventfd_read(wakeFd, &value);
        }
        if (stop.load())
            break;

        if (m_sessionAlive && fds[2].revents) {
            // libssh reads its socket 4 KiB at a time: take in what has
            // arrived in one go rather than one full pass per 4 KiB.
            for (int round = 0; round < sshReadRounds && ssh_event_dopoll(m_event, 0) == SSH_OK; ++round) {
            }
            m_lastTraffic = Clock::now();
        }
        if (fds[1].revents & POLLIN)
            acceptConnections();

        // Links keep their order and new ones come last, so the first
        // entries line up with the polled sockets; new ones start opening
        // their channel in this pass.
        bool moved = false;
        if (m_sessionAlive) {
            size_t index = 0;
            for (Link &link : m_links) {
                const short revents = index < polledLinks ? fds[3 + index].revents : 0;
                ++index;
                moved |= service(link, revents);
                noteQueues(link);
            }
        }
        m_links.remove_if([](const Link &link) { return link.state == Link::State::closed; });

        if (m_sessionAlive
            && (!ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)))) {
            dropSession();
            m_links.clear();
            continue;
        }
        if (moved) {
            m_lastTraffic = Clock::now();
        } else if (m_sessionAlive && Clock::now() - m_lastTraffic >= m_keepaliveInterval) {
            // libssh sends no keepalive of its own. An ignored message keeps
            // NAT and firewall state of an idle connection alive, and a peer
            // that is gone shows up as a failed write.
            ssh_send_ignore(session, "");
            m_lastTraffic = Clock::now();
        }
    }
    shutdown();
}

} // namespace varn
