/*
 * Wraps a database session and an SSH tunnel so that each blocking call runs on a SerialWorker and
 * returns a QFuture. Statements, connect and catalog reads go through queue() on one worker in
 * order and post the after-each-call hook when they end. Cancel and disconnect use a second
 * worker, so they can run while a statement is still busy. Every lambda captures its own
 * shared_ptr copy, which keeps the session alive until the call ends.
 */
#include "session/AsyncSession.h"

namespace varn {

AsyncSession::AsyncSession(std::shared_ptr<DatabaseSession> session) : m_session(std::move(session)) {}

AsyncSession::~AsyncSession()
{
    // The pointer is moved out, so this handle's release happens off the caller's thread. Queued
    // calls still hold their own copies until they finish.
    runInBackground([session = std::move(m_session)]() mutable { session.reset(); });
}

void AsyncSession::setAfterEachCall(QObject *context, std::function<void()> call)
{
    std::lock_guard lock(m_afterEachCall->mutex);
    m_afterEachCall->context = context;
    // Clearing the context also drops the callable, so post() does nothing afterwards.
    m_afterEachCall->call = context ? std::move(call) : std::function<void()>();
}

void AsyncSession::AfterEachCall::post()
{
    // Under the lock: the owner clears the context before it goes away.
    std::lock_guard lock(mutex);
    if (context && call)
        QMetaObject::invokeMethod(context, call, Qt::QueuedConnection);
}

QFuture<void> AsyncSession::connect()
{
    return queue([session = m_session] { session->connect(); });
}

QFuture<QueryResult> AsyncSession::execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit)
{
    return queue(
        [session = m_session, sql, parameters, rowLimit] { return session->execute(sql, parameters, rowLimit); });
}

QFuture<void> AsyncSession::cancelCurrentQuery()
{
    return m_sideWorker.run([session = m_session] { session->cancelCurrentQuery(); });
}

QFuture<void> AsyncSession::disconnect()
{
    return m_sideWorker.run([session = m_session] { session->disconnect(); });
}

AsyncTunnel::AsyncTunnel(std::shared_ptr<SSHTunnel> tunnel) : m_tunnel(std::move(tunnel)) {}

AsyncTunnel::~AsyncTunnel()
{
    runInBackground([tunnel = std::move(m_tunnel)]() mutable { tunnel.reset(); });
}

QFuture<SSHTunnelEndpoint> AsyncTunnel::start()
{
    return m_worker.run([tunnel = m_tunnel] { return tunnel->start(); });
}

QFuture<void> AsyncTunnel::stop()
{
    return m_worker.run([tunnel = m_tunnel] { tunnel->stop(); });
}

} // namespace varn
