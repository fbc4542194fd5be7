#pragma once

// The two routes through the test servers' sshd to a port of their host,
// for the benchmarks that compare Varn's tunnel with OpenSSH's own `ssh -L`
// forward, as a user would set one up. Needs the test servers' variables
// and tests/support on the include path.

#include "LoopbackSocket.h"
#include "ServerBench.h"
#include "ssh/SSHTunnel.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <unistd.h>

namespace varn::bench {

// The test account, logged in with its password.
inline SSHConfig sshConfig()
{
    SSHConfig ssh;
    ssh.enabled = true;
    ssh.host = env("VARN_TEST_SSH_HOST");
    ssh.port = env("VARN_TEST_SSH_PORT").toInt();
    ssh.username = env("VARN_TEST_SSH_USER");
    ssh.authMethod = SSHAuthMethod::password;
    return ssh;
}

// Varn's tunnel to `targetPort`, started.
inline std::unique_ptr<SSHTunnel> varnTunnel(int targetPort)
{
    auto tunnel = std::make_unique<SSHTunnel>(sshConfig(), env("VARN_TEST_SSH_PASSWORD"), QStringLiteral("127.0.0.1"),
                                              targetPort, env("VARN_TEST_SSH_KNOWN_HOSTS"));
    tunnel->start();
    return tunnel;
}

// OpenSSH's client forwarding a local port, logged in with a key of its
// own that is added to the test account's authorised keys.
class OpenSSHForward
{
public:
    explicit OpenSSHForward(int targetPort) : m_port(testenv::unusedPort())
    {
        const QString key = m_dir.filePath(QStringLiteral("id_ed25519"));
        QProcess::execute(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                           QString(), QStringLiteral("-f"), key});
        QFile pub(key + QStringLiteral(".pub"));
        QFile authorised(env("VARN_TEST_SSH_AUTHORIZED_KEYS"));
        if (pub.open(QIODevice::ReadOnly) && authorised.open(QIODevice::Append))
            authorised.write(pub.readAll());
        authorised.close();
        m_ssh.start(QStringLiteral("ssh"),
                    {QStringLiteral("-N"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                     QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-o"),
                     QStringLiteral("UserKnownHostsFile=") + env("VARN_TEST_SSH_KNOWN_HOSTS"), QStringLiteral("-F"),
                     QStringLiteral("/dev/null"), QStringLiteral("-i"), key, QStringLiteral("-p"),
                     env("VARN_TEST_SSH_PORT"), QStringLiteral("-L"),
                     QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(m_port).arg(targetPort),
                     env("VARN_TEST_SSH_USER") + u'@' + env("VARN_TEST_SSH_HOST")});
        for (int tries = 0; tries < 100; ++tries) {
            const int fd = testenv::connectToLoopback(m_port);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            QThread::msleep(50);
        }
    }
    ~OpenSSHForward()
    {
        m_ssh.terminate();
        m_ssh.waitForFinished(5000);
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    int m_port;
    QProcess m_ssh;
};

} // namespace varn::bench
