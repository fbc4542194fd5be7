#include "session/ConnectionWatch.h"

#include "core/WhenFinished.h"

#include <QSocketNotifier>

namespace varn {

ConnectionWatch::ConnectionWatch(QObject *parent) : QObject(parent) {}

ConnectionWatch::~ConnectionWatch() = default;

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
    if (m_socket < 0)
        return;
    m_released = m_socket;
    delete m_notifier;
    m_notifier = nullptr;
    m_socket = -1;
}

void ConnectionWatch::follow()
{
    int socket = m_session ? m_session->session()->idleSocket() : -1;
    if (socket == m_released)
        socket = -1; // still open, but about to close
    else
        m_released = -1;
    if (socket != m_socket) {
        delete m_notifier;
        m_notifier = nullptr;
        m_socket = socket;
        if (socket >= 0) {
            m_notifier = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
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
