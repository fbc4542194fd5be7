#pragma once

#include "session/AsyncSession.h"

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace varn {

// Watches a session's connection while no statement runs. When the server
// sends something on its own (above all its goodbye before it closes the
// connection, as after pg_terminate_backend or a restart), the session
// reads it on its worker, so a closed connection shows as lost within a
// moment instead of when the user next runs something. Main thread only.
class ConnectionWatch : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionWatch(QObject *parent = nullptr);
    ~ConnectionWatch() override;

    // The session to watch from now on; null stops watching.
    void setSession(std::shared_ptr<AsyncSession> session);
    // Takes the session's connection afresh: call it after every call on
    // the session, a connect or a disconnect.
    void follow();
    // Stops watching before the session closes its connection on purpose,
    // so that the watch holds no socket of it open. The same connection is
    // not watched again.
    void release();

    // Whether a socket is being watched right now (for tests).
    bool isWatching() const;

private:
    void readable();
    void stopWatching();

    std::shared_ptr<AsyncSession> m_session;
    QSocketNotifier *m_notifier = nullptr;
    // The watch's own duplicate of the connection's socket: the session
    // closes its socket on its worker, at any moment, and Qt must never
    // watch a closed number or another file that got it.
    int m_socket = -1;
    qint64 m_connection = 0;
    qint64 m_released = 0;
    bool m_checking = false;
};

} // namespace varn
