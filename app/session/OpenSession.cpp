/*
 * Builds the session for a connection config, with an SSH tunnel underneath when SSH is on, and
 * later takes both down again. openSession awaits the tunnel's start before it makes a session
 * aimed at the endpoint the tunnel reports. closeSession disconnects the session first and only
 * then stops the tunnel.
 */
#include "session/OpenSession.h"

#include "postgres/PostgresSession.h"

#include <QCoroFuture>

namespace varn {

QCoro::Task<EstablishedSession> openSession(ConnectionConfig config, std::optional<QString> password,
                                            std::optional<QString> sshSecret)
{
    if (config.ssh.enabled) {
        auto tunnel = std::make_shared<AsyncTunnel>(
            std::make_shared<SSHTunnel>(config.ssh, sshSecret, config.host, config.port));
        // A tunnel that fails to start is dropped as it is.
        const SSHTunnelEndpoint endpoint = co_await tunnel->start();
        // The session is pointed at the tunnel's reported host and port instead of config.host and
        // config.port.
        auto session = std::make_shared<AsyncSession>(
            std::make_shared<PostgresSession>(config, password, SessionEndpoint{endpoint.host, endpoint.port}));
        co_return EstablishedSession{std::move(session), std::move(tunnel)};
    }
    co_return EstablishedSession{std::make_shared<AsyncSession>(std::make_shared<PostgresSession>(config, password)),
                                 nullptr};
}

QCoro::Task<> closeSession(EstablishedSession established)
{
    if (established.session) {
        try {
            co_await established.session->disconnect();
        } catch (...) {
            // Closing never fails in a way worth telling.
        }
    }
    // The tunnel stops only after the session's disconnect has finished, since that disconnect
    // still goes through it; a failure of either is swallowed.
    if (established.tunnel) {
        try {
            co_await established.tunnel->stop();
        } catch (...) {
        }
    }
}

KeychainStore::Role sshSecretRole(SSHAuthMethod method)
{
    return method == SSHAuthMethod::privateKey ? KeychainStore::Role::sshKeyPassphrase
                                               : KeychainStore::Role::sshPassword;
}

} // namespace varn
