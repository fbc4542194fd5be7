#pragma once

// OpenSSH's own `ssh -L` forward to a port of the test servers' host, as a
// user would set one up, for the benchmarks that compare Varn's tunnel with
// it. Needs the test servers' variables and tests/support on the include
// path.

#include "LoopbackSocket.h"
#include "ServerBench.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <unistd.h>

namespace varn::bench {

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
