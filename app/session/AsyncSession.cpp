#include "session/AsyncSession.h"

namespace varn {

AsyncSession::AsyncSession(std::shared_ptr<DatabaseSession> session) : m_session(std::move(session)) {}

AsyncSession::~AsyncSession()
{
    runInBackground([session = std::move(m_session)]() mutable { session.reset(); });
}

QFuture<void> AsyncSession::connect()
{
    return m_worker.run([session = m_session] { session->connect(); });
}

QFuture<QueryResult> AsyncSession::execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit)
{
    return m_worker.run(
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
