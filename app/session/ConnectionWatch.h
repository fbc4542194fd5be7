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
    // Takes the session's socket afresh: call it after every call on the
    // session, a connect or a disconnect.
    void follow();
    // Stops watching before the session closes its connection: a watched
    // socket that is closed makes Qt warn. The same socket is not watched
    // again until the session has reported another one (or none).
    void release();

    // Whether a socket is being watched right now (for tests).
    bool isWatching() const;

private:
    void readable();

    std::shared_ptr<AsyncSession> m_session;
    QSocketNotifier *m_notifier = nullptr;
    int m_socket = -1;
    int m_released = -1;
    bool m_checking = false;
};

} // namespace varn
