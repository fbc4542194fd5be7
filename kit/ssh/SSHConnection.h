#pragma once

#include "KnownHosts.h"
#include "SSHPrivateKey.h"
#include "core/ConnectionConfig.h"

#include <QList>
#include <QString>
#include <memory>
#include <variant>

struct ssh_session_struct;

namespace varn {

struct PasswordLogin
{
    QString password;
};

using SSHLogin = std::variant<PasswordLogin, SSHPrivateKey>;

// One logged-in SSH client connection (libssh session). Used by one thread
// at a time.
class SSHConnection
{
public:
    // Seconds allowed for reaching the server and for each step of the
    // handshake and login.
    static constexpr long connectTimeoutSeconds = 30;

    // Connects to ssh.host and ssh.port, accepts the server only when its host
    // key is one of known.trusted (nothing is sent to log in before that), and
    // logs in as ssh.username. The rest of `known` and `knownHostsFile` only
    // explain a refused host key. Throws SSHClientError.
    static std::unique_ptr<SSHConnection> open(const SSHConfig &ssh, const KnownHosts::HostKeys &known,
                                               const SSHLogin &login, const QString &knownHostsFile);

    ~SSHConnection();
    SSHConnection(const SSHConnection &) = delete;
    SSHConnection &operator=(const SSHConnection &) = delete;

    ssh_session_struct *session() const { return m_session; }

private:
    explicit SSHConnection(ssh_session_struct *session) : m_session(session) {}

    ssh_session_struct *m_session;
};

} // namespace varn
