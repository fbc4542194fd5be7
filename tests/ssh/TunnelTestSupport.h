/*
 * Runs a loopback TCP target server and a cuttable proxy for tunnel tests, plus the blocking send,
 * receive and close-detection helpers the tests use on their own sockets. TargetServer accepts on
 * one thread and starts one handler thread per connection; each handler picks its behaviour from
 * the first byte and reports orderly client closes through a mutex-guarded counter and condition
 * variable that waitForClientCloses waits on. CuttableProxy pairs each accepted client with a
 * fresh upstream connection and runs one pump thread in each direction; cut() shuts every paired
 * socket down so both pumps end. Both destructors shut the listener down first, join the acceptor,
 * then end and join the per-connection threads.
 */
#pragma once

// A TCP server on 127.0.0.1 for the tunnel to forward to, and blocking socket
// helpers for the local side.
//
// The first byte a client sends picks what the server does:
//   'E'  echo everything until the client closes;
//   'S'  read an 8-byte big-endian length N, then N bytes, and answer with
//        their 32-byte SHA-256;
//   'G'  read N and an 8-byte seed, send N bytes of patternBytes(seed), close;
//   'H'  read nothing more until the client closes;
//   'C'  close at once.

#include "LoopbackSocket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varn::sshtest {

// Deterministic bytes: position i of the stream for `seed`.
inline void patternBytes(quint64 seed, quint64 offset, char *out, size_t count)
{
    // Each group of eight positions shares one mixed 64-bit value that depends only on the seed
    // and position / 8, and a position takes byte position % 8 of it, lowest first. Bytes
    // therefore depend only on seed and absolute position, so a stream built in chunks at any
    // offsets equals one built whole. For example, position 10 uses group 1 and takes byte 2, that
    // is z >> 16.
    for (size_t i = 0; i < count; ++i) {
        const quint64 position = offset + i;
        quint64 z = seed + (position / 8 + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        out[i] = char(z >> (8 * (position % 8)));
    }
}

// Fills from the last index back, taking the low byte each time, so the most significant byte
// comes first; 258 becomes 00 00 00 00 00 00 01 02, the layout readLength expects for 'S' and 'G'.
inline QByteArray bigEndian64(quint64 value)
{
    QByteArray bytes(8, '\0');
    for (int i = 7; i >= 0; --i) {
        bytes[i] = char(value & 0xff);
        value >>= 8;
    }
    return bytes;
}

// Loops because send may take only part of the buffer. A signal interruption is retried, while an
// error or a zero-byte send returns false, possibly after some bytes were already sent.
// MSG_NOSIGNAL makes writing to a closed peer fail with an error instead of raising SIGPIPE.
inline bool sendAll(int fd, const char *data, size_t count)
{
    while (count > 0) {
        const ssize_t sent = ::send(fd, data, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        count -= size_t(sent);
    }
    return true;
}

inline bool sendAll(int fd, const QByteArray &bytes)
{
    return sendAll(fd, bytes.constData(), size_t(bytes.size()));
}

// Returns false on end of stream before count bytes arrive, on an error, or when the receive
// time-out set by connectTo expires. Bytes read before the failure stay in data.
inline bool receiveExactly(int fd, char *data, size_t count)
{
    while (count > 0) {
        const ssize_t got = ::recv(fd, data, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        count -= size_t(got);
    }
    return true;
}

inline QByteArray receiveExactly(int fd, size_t count)
{
    QByteArray bytes(qsizetype(count), '\0');
    // An empty array stands for failure, so a failed read can't be told apart from a request for
    // zero bytes.
    if (!receiveExactly(fd, bytes.data(), count))
        return {};
    return bytes;
}

// True when the peer closes (end of stream or reset) within `timeout`;
// bytes that arrive first are skipped.
inline bool closedWithin(int fd, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        // The time left is recomputed on each pass, so data that arrives and is skipped, or
        // interrupted polls, never stretch the total wait beyond the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A poll that times out or fails loops back, and the deadline check above then ends the
        // wait with false.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        // MSG_DONTWAIT keeps the read from blocking past the deadline. Data that arrives is thrown
        // away; EAGAIN and EINTR just loop.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // A zero-byte read is an orderly end of stream; any other error, such as a reset, also
        // counts as closed.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

using testenv::listenOnLoopback;
using testenv::unusedPort;

// A connected socket to 127.0.0.1:port with a 60-second receive time-out,
// or -1.
inline int connectTo(int port)
{
    const int fd = testenv::connectToLoopback(port);
    if (fd >= 0) {
        // A blocking receive on this socket fails after 60 seconds without data instead of waiting
        // forever, which is what lets receiveExactly return false.
        timeval timeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    return fd;
}

// Closes its socket when it goes.
struct Socket
{
    explicit Socket(int fd = -1) : fd(fd) {}
    ~Socket() { reset(); }
    // Copying is deleted so that two objects never close the same descriptor.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    void reset()
    {
        // Setting fd to -1 afterwards makes a second reset, or the destructor after reset, a
        // no-op.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd;
};

class TargetServer
{
public:
    explicit TargetServer(int port = 0)
    {
        m_listener = listenOnLoopback(port, m_port);
        if (m_listener < 0) {
            // Records a test failure without throwing. No acceptor starts, which the destructor's
            // joinable check relies on.
            ADD_FAILURE() << "target server cannot listen on port " << port;
            return;
        }
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~TargetServer()
    {
        // The flag is set before the shutdown so the acceptor, seeing accept fail, returns instead
        // of retrying.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
        ::close(m_listener);
        {
            // Shutting down each live client wakes handlers blocked in recv or poll. The list is
            // read under the mutex because handlers erase themselves from it.
            std::lock_guard lock(m_mutex);
            for (int fd : m_clients)
                ::shutdown(fd, SHUT_RDWR);
        }
        // Handlers are joined outside the lock because each one takes the mutex at its end to
        // remove its descriptor.
        for (std::thread &handler : m_handlers)
            handler.join();
    }

    int port() const { return m_port; }

    // Waits until `count` connections have ended because their client
    // closed them.
    bool waitForClientCloses(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        // The counter is cumulative over the server's life, so count is a total rather than a
        // number of new closes. Returns false on time-out.
        return m_changed.wait_for(lock, timeout, [&] { return m_clientCloses >= count; });
    }

    int connectionsSeen() const { return m_connections.load(); }
    // Connections in 'G' mode that have sent all their bytes.
    int generatedStreams() const { return m_generated.load(); }

private:
    void acceptLoop()
    {
        while (!m_stopping) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Interruptions and aborted connections are retried; any other failure, or a
                // failure after stopping, ends the loop.
                if (m_stopping || (errno != EINTR && errno != ECONNABORTED))
                    return;
                continue;
            }
            ++m_connections;
            // The push and the thread start happen under the lock so the destructor sees
            // consistent lists. A new handler needs the same lock only when it finishes.
            std::lock_guard lock(m_mutex);
            m_clients.push_back(fd);
            m_handlers.emplace_back([this, fd] { handle(fd); });
        }
    }

    void noteClientClose()
    {
        std::lock_guard lock(m_mutex);
        ++m_clientCloses;
        m_changed.notify_all();
    }

    void handle(int fd)
    {
        char mode = 0;
        // If the first byte never arrives, or the mode is 'C' or unknown, control goes straight to
        // the shutdown and close below.
        if (receiveExactly(fd, &mode, 1)) {
            if (mode == 'E')
                echo(fd);
            else if (mode == 'S')
                sink(fd);
            else if (mode == 'G')
                generate(fd);
            else if (mode == 'H')
                hold(fd);
        }
        ::shutdown(fd, SHUT_RDWR);
        std::lock_guard lock(m_mutex);
        // The descriptor leaves m_clients before it is closed, under the lock, so the destructor
        // never shuts down a number that is already closed.
        std::erase(m_clients, fd);
        ::close(fd);
    }

    void echo(int fd)
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Only a zero-byte read counts as a client close; errors return without counting.
                if (got == 0)
                    noteClientClose();
                return;
            }
            if (!sendAll(fd, buffer.data(), size_t(got)))
                return;
        }
    }

    static quint64 readLength(int fd, bool &ok)
    {
        unsigned char bytes[8];
        ok = receiveExactly(fd, reinterpret_cast<char *>(bytes), 8);
        quint64 value = 0;
        // Big-endian accumulation: the bytes 00 … 00 01 02 give 258.
        for (unsigned char b : bytes)
            value = (value << 8) | b;
        return value;
    }

    void sink(int fd)
    {
        bool ok = false;
        quint64 left = readLength(fd, ok);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::vector<char> buffer(256 * 1024);
        while (ok && left > 0) {
            // Never asks for more than the announced remainder, so no bytes past the payload are
            // consumed.
            const ssize_t got = ::recv(fd, buffer.data(), std::min<quint64>(buffer.size(), left), 0);
            if (got <= 0)
                return;
            hash.addData(QByteArrayView(buffer.data(), got));
            left -= quint64(got);
        }
        if (ok)
            sendAll(fd, hash.result());
        // After the answer, one more read decides whether this was a client close: only end of
        // stream counts, and a stray byte does not.
        char rest;
        if (::recv(fd, &rest, 1, 0) == 0)
            noteClientClose();
    }

    void generate(int fd)
    {
        bool ok = false;
        const quint64 total = readLength(fd, ok);
        // The seed is read only if the length arrived, so ok reflects both reads.
        const quint64 seed = ok ? readLength(fd, ok) : 0;
        std::vector<char> buffer(256 * 1024);
        for (quint64 offset = 0; ok && offset < total;) {
            // Chunks of up to 256 KiB are produced at their running offset, so together they form
            // the same stream one patternBytes call would give.
            const size_t count = size_t(std::min<quint64>(buffer.size(), total - offset));
            patternBytes(seed, offset, buffer.data(), count);
            if (!sendAll(fd, buffer.data(), count))
                return;
            offset += count;
        }
        // Counts only a stream whose N bytes were all sent. The shutdown in handle then gives the
        // client its end of stream.
        if (ok)
            ++m_generated;
    }

    static void hold(int fd)
    {
        // POLLRDHUP waits for the peer to close its side without reading any of its data; the poll
        // is retried only when interrupted.
        pollfd p{fd, POLLRDHUP, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    // Counts every accepted connection, including those already ended.
    std::atomic<int> m_connections{0};
    std::atomic<int> m_generated{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_handlers;
    std::vector<int> m_clients;
    // Guarded by m_mutex and announced through m_changed.
    int m_clientCloses = 0;
};

// Passes TCP connections on to 127.0.0.1:upstreamPort until cut() drops
// them all, as a broken network would. Counts the reads that carried bytes
// from a client to the server.
class CuttableProxy
{
public:
    explicit CuttableProxy(int upstreamPort) : m_upstreamPort(upstreamPort)
    {
        m_listener = listenOnLoopback(0, m_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                // Any accept failure, including the one caused by the destructor's shutdown, ends
                // the thread.
                if (client < 0)
                    return;
                // Each client gets its own upstream connection, with connectTo's 60-second receive
                // time-out.
                const int upstream = connectTo(m_upstreamPort);
                std::lock_guard lock(m_mutex);
                m_sockets.push_back(client);
                m_sockets.push_back(upstream);
                // Only the client-to-server direction counts its reads; this lambda captures the
                // proxy so it can reach the counter.
                m_pumps.emplace_back([this, client, upstream] { pump(client, upstream, &m_upstreamReads); });
                m_pumps.emplace_back([client, upstream] { pump(upstream, client, nullptr); });
            }
        });
    }

    ~CuttableProxy()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        // The acceptor is joined first so no pump is added while the pumps are being joined.
        m_acceptor.join();
        ::close(m_listener);
        // cut() makes every pump's blocked recv return so the joins below finish.
        cut();
        for (std::thread &pump : m_pumps)
            pump.join();
        // Descriptors are closed only after every pump has stopped, so no pump uses a closed
        // number.
        for (int fd : m_sockets)
            ::close(fd);
    }

    int port() const { return m_port; }
    int upstreamReads() const { return m_upstreamReads.load(); }

    // Shutdown without close leaves the descriptors valid for the pumps and the destructor. The
    // acceptor keeps running, so new connections still go through after a cut.
    void cut()
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_sockets)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    static void pump(int from, int to, std::atomic<int> *reads)
    {
        std::vector<char> buffer(64 * 1024);
        // The loop ends on end of stream or on an error, including the one cut() causes.
        for (ssize_t got; (got = ::recv(from, buffer.data(), buffer.size(), 0)) > 0;) {
            // Counts reads, not bytes or messages: one read may carry data from several sends.
            if (reads)
                ++*reads;
            if (!sendAll(to, buffer.data(), size_t(got)))
                break;
        }
        ::shutdown(to, SHUT_RDWR);
        ::shutdown(from, SHUT_RDWR);
    }

    int m_upstreamPort;
    std::atomic<int> m_upstreamReads{0};
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_pumps;
    std::vector<int> m_sockets;
};

} // namespace varn::sshtest
