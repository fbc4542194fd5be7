#include "session/ConnectionWatch.h"

#include "core/WhenFinished.h"

#include <QSocketNotifier>
#include <unistd.h>

namespace varn {

ConnectionWatch::ConnectionWatch(QObject *parent) : QObject(parent) {}

ConnectionWatch::~ConnectionWatch()
{
    stopWatching();
}

void ConnectionWatch::setSession(std::shared_ptr<AsyncSession> session)
{
    m_session = std::move(session);
    follow();
}

bool ConnectionWatch::isWatching() const
{
    return m_notifier && m_notifier->isEnabled();
}

void ConnectionWatch::release()
{
    if (m_connection == 0)
        return;
    m_released = m_connection;
    stopWatching();
}

void ConnectionWatch::stopWatching()
{
    // The notifier goes before the socket it watches.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_connection = 0;
}

void ConnectionWatch::follow()
{
    qint64 connection = m_session ? m_session->session()->idleConnection() : 0;
    if (connection == m_released)
        connection = 0; // still open, but about to close
    else
        m_released = 0;
    if (connection != m_connection) {
        stopWatching();
        m_connection = connection;
        // -1 when the connection went meanwhile; the next follow() sees that.
        m_socket = connection ? m_session->session()->duplicateSocket(connection) : -1;
        if (m_socket >= 0) {
            m_notifier = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &ConnectionWatch::readable);
        }
    }
    // Off while a check is queued: a statement's own rows also make the
    // socket readable, and one check behind it is enough.
    if (m_notifier)
        m_notifier->setEnabled(!m_checking);
}

void ConnectionWatch::readable()
{
    if (!m_session || m_checking)
        return;
    m_checking = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    const QFuture<void> checked =
        m_session->run([](const std::shared_ptr<DatabaseSession> &session) { session->checkIdleConnection(); });
    // The watch may go with its workspace while the check runs.
    whenFinished(checked, this, [this](const QFuture<void> &) {
        m_checking = false;
        follow();
    });
}

} // namespace varn
