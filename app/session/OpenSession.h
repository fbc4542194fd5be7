#pragma once

#include "session/AsyncSession.h"
#include "core/ConnectionConfig.h"
#include "security/KeychainStore.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

// A session made for a connection and, with SSH on, the started tunnel it
// goes through.
struct EstablishedSession
{
    std::shared_ptr<AsyncSession> session; // not connected yet
    std::shared_ptr<AsyncTunnel> tunnel;   // null without SSH
};

// With SSH on, starts a tunnel to the configured host and port (secret: the
// SSH password or the key's passphrase) and makes a session that goes
// through it, still naming the configured host for TLS; otherwise a session
// to the configured host. The session is not connected. Throws what the
// tunnel's start throws. Connect, Test Connection and the workspace all
// open their sessions here.
QCoro::Task<EstablishedSession> openSession(ConnectionConfig config, std::optional<QString> password,
                                            std::optional<QString> sshSecret);

// openSession() or a stand-in of the same shape (tests hand in sessions of
// their own).
using SessionOpener = std::function<QCoro::Task<EstablishedSession>(
    ConnectionConfig config, std::optional<QString> password, std::optional<QString> sshSecret)>;

// Closes the session and stops the tunnel, whichever of them exists. Never
// throws.
QCoro::Task<> closeSession(EstablishedSession established);

// Under which role a connection's SSH secret is kept in the keyring: the
// key's passphrase for a key login, the SSH password otherwise.
KeychainStore::Role sshSecretRole(SSHAuthMethod method);

} // namespace varn
