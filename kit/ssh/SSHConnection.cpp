#include "SSHConnection.h"

#include "SSHTunnelError.h"

#include <algorithm>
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

// The host-key algorithms OpenSSH offers by default, in its order of
// preference (certificates left out: they are never trusted here).
const char *const preferredHostKeyAlgorithms[] = {
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "rsa-sha2-512",
    "rsa-sha2-256",
};

// As OpenSSH orders them: the algorithms of the trusted keys first, then
// the others, each group in the order above. A server with several host keys
// then proves the one OpenSSH would ask for, so that a changed key of a
// preferred type is seen as OpenSSH sees it, and a server with none of the
// trusted types still shows its key, which the check then refuses by name.
QByteArray hostKeyAlgorithms(const QList<SSHPublicKey> &trusted)
{
    QStringList first;
    QStringList last;
    for (const char *name : preferredHostKeyAlgorithms) {
        const QString algorithm = QString::fromLatin1(name);
        const bool known = std::any_of(trusted.cbegin(), trusted.cend(), [&algorithm](const SSHPublicKey &key) {
            return key.hostKeyAlgorithms().contains(algorithm);
        });
        (known ? first : last).append(algorithm);
    }
    return (first + last).join(u',').toUtf8();
}

// The key types the file lists for the server, each said with why it is not
// trusted when it is not: a listed key that is no certificate and not
// trusted was revoked.
QString typesText(const KnownHosts::HostKeys &known)
{
    QStringList named;
    for (const QString &type : known.listedTypes) {
        const bool trusted = std::any_of(known.trusted.cbegin(), known.trusted.cend(),
                                         [&type](const SSHPublicKey &key) { return key.type() == type; });
        if (type.endsWith(u"-cert-v01@openssh.com"))
            named.append(type + QStringLiteral(" (a host certificate on a plain line, which is not trusted)"));
        else
            named.append(trusted ? type : type + QStringLiteral(" (revoked)"));
    }
    if (named.size() == 1)
        return QStringLiteral("a key of type ") + named.first();
    const QString lastType = named.takeLast();
    return QStringLiteral("keys of the types ") + named.join(QStringLiteral(", ")) + QStringLiteral(" and ")
        + lastType;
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

    // libssh leaves out the algorithms it does not know.
    const QByteArray algorithms = hostKeyAlgorithms(trusted);
    if (ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, algorithms.constData()) != SSH_OK)
        throw SSHClientError(SSHClientError::Kind::connection,
                             libsshMessage(session, QStringLiteral("Invalid SSH host key algorithms.")));
}

void checkHostKey(ssh_session session, const SSHConfig &ssh, const KnownHosts::HostKeys &known,
                  const QString &knownHostsFile)
{
    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(session, &serverKey) != SSH_OK || !serverKey)
        throw SSHClientError(SSHClientError::Kind::hostKey,
                             libsshMessage(session, QStringLiteral("The SSH server sent no host key.")));
    const auto key = SSHPublicKey::fromLibssh(serverKey);
    ssh_key_free(serverKey);
    if (key && known.trusted.contains(*key))
        return;

    const QString presented = key ? key->type() + u' ' + key->fingerprint() : QStringLiteral("unreadable");
    QString message;
    if (key && known.revoked.contains(*key)) {
        message = QStringLiteral("Host key verification failed: the host key of %1 (%2) is marked as revoked in the "
                                 "known-hosts file %3. Someone may be using a stolen key to pose as this server.")
                      .arg(endpointText(ssh), presented, knownHostsFile);
    } else if (known.listedTypes.isEmpty()) {
        message = QStringLiteral("Host key verification failed: %1 is not in the known-hosts file %2 "
                                 "(the server's key is %3).")
                      .arg(endpointText(ssh), knownHostsFile, presented);
    } else {
        // Said so that the user checks the server's key, not the network.
        message = QStringLiteral("Host key verification failed: the host key of %1 (%2) is not one that the "
                                 "known-hosts file %3 lists for it; the file lists %4 for it. The host key may have "
                                 "changed: check the server's key before you trust it.")
                      .arg(endpointText(ssh), presented, knownHostsFile, typesText(known));
    }
    if (!known.unreadableRevokedLines.isEmpty()) {
        QStringList lines;
        for (int line : known.unreadableRevokedLines)
            lines.append(QString::number(line));
        message += (lines.size() == 1 ? QStringLiteral(" Line %1 of the file is marked @revoked but its key cannot "
                                                       "be read, so keys of its type are not trusted.")
                                      : QStringLiteral(" Lines %1 of the file are marked @revoked but their keys "
                                                       "cannot be read, so keys of their types are not trusted."))
                       .arg(lines.join(QStringLiteral(", ")));
    }
    throw SSHClientError(SSHClientError::Kind::hostKey, message);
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

std::unique_ptr<SSHConnection> SSHConnection::open(const SSHConfig &ssh, const KnownHosts::HostKeys &known,
                                                   const SSHLogin &login, const QString &knownHostsFile)
{
    ssh_session session = ssh_new();
    if (!session)
        throw SSHClientError(SSHClientError::Kind::connection, QStringLiteral("Cannot create an SSH session."));
    std::unique_ptr<SSHConnection> connection(new SSHConnection(session));

    configure(session, ssh, known.trusted);
    // Said as the SSH step: "Connection refused" alone reads like the
    // database server's answer.
    if (ssh_connect(session) != SSH_OK)
        throw SSHClientError(SSHClientError::Kind::connection,
                             QStringLiteral("Could not connect to the SSH server %1: %2")
                                 .arg(endpointText(ssh), libsshMessage(session, QStringLiteral("no answer."))));
    // ssh_connect ends after the key exchange; no login has been sent yet.
    checkHostKey(session, ssh, known, knownHostsFile);
    authenticate(session, ssh, login);
    return connection;
}

SSHConnection::~SSHConnection()
{
    ssh_disconnect(m_session);
    ssh_free(m_session);
}

} // namespace varn
