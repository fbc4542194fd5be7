/*
 * Runs one worker thread for its whole life: the constructor opens the listening socket and a stop
 * pipe, then starts loop(). Each pass of loop() polls the stop pipe, the listener and both ends of
 * every pair, pumps whatever is readable, drops the pairs that ended and then accepts at most one
 * new client. The worker alone touches m_pairs until the destructor has joined it; tests read only
 * m_port and the atomic accept count.
 */
#pragma once

// A loopback TCP forwarder for tests: listens on 127.0.0.1 on a free port
// and copies bytes both ways between each accepted client and a new
// connection to the target, on one thread with poll(). Without a target it
// accepts connections and never answers, a server that hangs.

#include "LoopbackSocket.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varn::testenv {

class TcpRelay
{
public:
    // targetPort 0: accept and stay silent.
    explicit TcpRelay(int targetPort) : m_targetPort(targetPort)
    {
        m_listen = listenOnLoopback(0, m_port);
        // The pipe exists only to wake the worker: a byte written to m_stop[1] makes poll() return
        // on m_stop[0].
        if (m_listen < 0 || ::pipe(m_stop) != 0)
            throw std::runtime_error("cannot set up the relay");
        m_thread = std::thread([this] { loop(); });
    }

    ~TcpRelay()
    {
        const char byte = 0;
        [[maybe_unused]] auto written = ::write(m_stop[1], &byte, 1);
        // Joined before any descriptor is closed, so the worker never polls or reads a closed or
        // reused descriptor.
        m_thread.join();
        for (const Pair &pair : m_pairs) {
            ::close(pair.client);
            if (pair.upstream >= 0)
                ::close(pair.upstream);
        }
        ::close(m_listen);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    int port() const { return m_port; }
    int acceptedConnections() const { return m_accepted.load(); }

private:
    struct Pair
    {
        int client = -1;
        int upstream = -1;
    };

    // Copies what is readable on `from` to `to`; false when `from` ended.
    static bool pump(int from, int to)
    {
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        // Keeps writing until all `got` bytes are out, because write() may take only part of them.
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t put = ::write(to, buffer + sent, size_t(got - sent));
            if (put <= 0)
                return false;
            sent += put;
        }
        return true;
    }

    void loop()
    {
        for (;;) {
            std::vector<pollfd> fds = {{m_stop[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (const Pair &pair : m_pairs) {
                fds.push_back({pair.client, POLLIN, 0});
                // A silent pair still adds an entry, with no events, so pair i always sits at
                // fds[2 + 2i] and fds[3 + 2i]; for example, pair 1 uses fds[4] and fds[5].
                fds.push_back({pair.upstream, short(pair.upstream >= 0 ? POLLIN : 0), 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Returns without closing the pairs; the destructor closes them after the join.
            if (fds[0].revents)
                return;
            std::vector<Pair> kept;
            for (size_t i = 0; i < m_pairs.size(); ++i) {
                const Pair &pair = m_pairs[i];
                bool open = true;
                if (pair.upstream < 0) {
                    // Silent: hold the client until it leaves.
                    char buffer[4096];
                    if (fds[2 + 2 * i].revents && ::read(pair.client, buffer, sizeof buffer) <= 0)
                        open = false;
                } else {
                    if (fds[2 + 2 * i].revents && !pump(pair.client, pair.upstream))
                        open = false;
                    // Skipped once the first pump failed, so a pair whose descriptors are about to
                    // close is not pumped again.
                    if (open && fds[3 + 2 * i].revents && !pump(pair.upstream, pair.client))
                        open = false;
                }
                if (open) {
                    kept.push_back(pair);
                } else {
                    ::close(pair.client);
                    if (pair.upstream >= 0)
                        ::close(pair.upstream);
                }
            }
            // Replaced before the accept, so a new pair is appended only after the index
            // arithmetic above is done.
            m_pairs = std::move(kept);
            if (fds[1].revents) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++m_accepted;
                    Pair pair{client, -1};
                    if (m_targetPort != 0) {
                        pair.upstream = connectToLoopback(m_targetPort);
                        // When the target cannot be reached, the client is closed at once but
                        // still counts in m_accepted.
                        if (pair.upstream < 0) {
                            ::close(client);
                            continue;
                        }
                    }
                    m_pairs.push_back(pair);
                }
            }
        }
    }

    int m_targetPort = 0;
    int m_listen = -1;
    // Read end [0], polled by the worker; write end [1], written by the destructor.
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};

} // namespace varn::testenv
