#include "SSHConnection.h"

#include "SSHTunnelError.h"

#include <libssh/libssh.h>

namespace varn {

namespace {

QString libsshMessage(ssh_session session, const QString &fallback)
{
    const QString message = QString::fromUtf8(ssh_get_error(session));
    return message.isEmpty() ? fallback : message;
}

QString endpointText(const SSHConfig &ssh)
{
    if (ssh.port == 22)
        return ssh.host;
    return u'[' + ssh.host + QStringLiteral("]:") + QString::number(ssh.port);
}

// Only the signature algorithms of the trusted keys are offered, in the
// order the file lists them, so that the server proves the key we know even
// when it prefers another type.
QByteArray hostKeyAlgorithms(const QList<SSHPublicKey> &trusted)
{
    QStringList algorithms;
    for (const SSHPublicKey &key : trusted) {
        for (const QString &algorithm : key.hostKeyAlgorithms()) {
            if (!algorithms.contains(algorithm))
                algorithms.append(algorithm);
        }
    }
    return algorithms.join(u',').toUtf8();
}

void configure(ssh_session session, const SSHConfig &ssh, const QList<SSHPublicKey> &trusted)
{
    // libssh reads ~/.ssh/config and /etc/ssh/ssh_config by default, which
    // could change the host, the port, the user or add a proxy command.
    int processConfig = 0;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    // libssh never decides about host keys here; pointing its own files at
    // nothing keeps it from reading the user's files to order algorithms.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

    if (ssh.port < 1 || ssh.port > 65535)
        throw SSHClientError(SSHClientError::Kind::connection,
                             QStringLiteral("Invalid SSH port %1.").arg(ssh.port));
    const QByteArray host = ssh.host.toUtf8();
    const QByteArray user = ssh.username.toUtf8();
    const unsigned int port = unsigned(ssh.port);
    const long timeout = SSHConnection::connectTimeoutSeconds;
    const int noDelay = 1;
    // The user goes last: libssh takes a "user@" prefix of the host as user.
    if (ssh_options_set(session, SSH_OPTIONS_HOST, host.constData()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_USER, user.constData()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_NODELAY, &noDelay) != SSH_OK)
        throw SSHClientError(SSHClientError::Kind::connection,
                             libsshMessage(session, QStringLiteral("Invalid SSH connection settings.")));

    // When none of the trusted keys has an algorithm libssh knows, the
    // defaults stay: the handshake then completes and the check below
    // refuses the server's key with its fingerprint.
    const QByteArray algorithms = hostKeyAlgorithms(trusted);
    if (!algorithms.isEmpty())
        ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, algorithms.constData());
}

void checkHostKey(ssh_session session, const SSHConfig &ssh, const QList<SSHPublicKey> &trusted,
                  const QString &knownHostsFile)
{
    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(session, &serverKey) != SSH_OK || !serverKey)
        throw SSHClientError(SSHClientError::Kind::hostKey,
                             libsshMessage(session, QStringLiteral("The SSH server sent no host key.")));
    const auto key = SSHPublicKey::fromLibssh(serverKey);
    ssh_key_free(serverKey);
    if (key && trusted.contains(*key))
        return;

    const QString presented = key ? key->type() + u' ' + key->fingerprint() : QStringLiteral("unreadable");
    if (trusted.isEmpty())
        throw SSHClientError(SSHClientError::Kind::hostKey,
                             QStringLiteral("Host key verification failed: %1 is not in the known-hosts file %2 "
                                            "(the server's key is %3).")
                                 .arg(endpointText(ssh), knownHostsFile, presented));
    throw SSHClientError(SSHClientError::Kind::hostKey,
                         QStringLiteral("Host key verification failed: the host key of %1 (%2) does not match the "
                                        "key listed in the known-hosts file %3. The host key may have changed.")
                             .arg(endpointText(ssh), presented, knownHostsFile));
}

void authenticate(ssh_session session, const SSHConfig &ssh, const SSHLogin &login)
{
    int rc = SSH_AUTH_ERROR;
    if (const auto *password = std::get_if<PasswordLogin>(&login)) {
        QByteArray secret = password->password.toUtf8();
        rc = ssh_userauth_password(session, nullptr, secret.constData());
        secret.fill('\0');
    } else {
        rc = ssh_userauth_publickey(session, nullptr, std::get<SSHPrivateKey>(login).handle());
    }
    switch (rc) {
    case SSH_AUTH_SUCCESS:
        return;
    case SSH_AUTH_PARTIAL:
        throw SSHClientError(SSHClientError::Kind::authentication,
                             QStringLiteral("The SSH server asks for a further login step, which is not supported."));
    default:
        // Said as the SSH step, so that it is not taken for the database's
        // own login.
        throw SSHClientError(SSHClientError::Kind::authentication,
                             QStringLiteral("SSH login to %1 failed: %2")
                                 .arg(endpointText(ssh), libsshMessage(session, QStringLiteral("The SSH server refused the login."))));
    }
}

} // namespace

std::unique_ptr<SSHConnection> SSHConnection::open(const SSHConfig &ssh, const QList<SSHPublicKey> &trusted,
                                                   const SSHLogin &login, const QString &knownHostsFile)
{
    ssh_session session = ssh_new();
    if (!session)
        throw SSHClientError(SSHClientError::Kind::connection, QStringLiteral("Cannot create an SSH session."));
    std::unique_ptr<SSHConnection> connection(new SSHConnection(session));

    configure(session, ssh, trusted);
    // Said as the SSH step: "Connection refused" alone reads like the
    // database server's answer.
    if (ssh_connect(session) != SSH_OK)
        throw SSHClientError(SSHClientError::Kind::connection,
                             QStringLiteral("Could not connect to the SSH server %1: %2")
                                 .arg(endpointText(ssh), libsshMessage(session, QStringLiteral("no answer."))));
    // ssh_connect ends after the key exchange; no login has been sent yet.
    checkHostKey(session, ssh, trusted, knownHostsFile);
    authenticate(session, ssh, login);
    return connection;
}

SSHConnection::~SSHConnection()
{
    ssh_disconnect(m_session);
    ssh_free(m_session);
}

} // namespace varn
