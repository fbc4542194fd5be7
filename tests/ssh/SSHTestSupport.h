#pragma once

// Helpers of the SSH tests: key files made with OpenSSH's own ssh-keygen, and
// the fingerprints it reports, as the outside reference.

#include "QtPrinters.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace varn::sshtest {

// Runs a program to its end; fails the test when it does not exit with 0.
inline QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    if (exitCode)
        *exitCode = process.exitCode();
    else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << path.toStdString();
    return file.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

inline void appendFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot append to " << path.toStdString();
}

// Makes a key pair with ssh-keygen at `path` (and path + ".pub").
// `type` is ssh-keygen's -t value, `bits` its -b value (0: its default),
// `format` its -m value (empty: OpenSSH format).
inline void generateKey(const QString &path, const QString &type, int bits, const QString &passphrase,
                        const QString &format = QString())
{
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
                          QStringLiteral("-C"), QStringLiteral("varn test"), QStringLiteral("-f"), path};
    if (bits > 0)
        arguments << QStringLiteral("-b") << QString::number(bits);
    if (!format.isEmpty())
        arguments << QStringLiteral("-m") << format;
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    run(QStringLiteral("ssh-keygen"), arguments);
}

// "type data" of a public key file, without its comment.
inline QString publicKeyText(const QString &publicKeyPath)
{
    const QList<QByteArray> fields = readFile(publicKeyPath).trimmed().split(' ');
    if (fields.size() < 2)
        return {};
    return QString::fromLatin1(fields[0] + ' ' + fields[1]);
}

} // namespace varn::sshtest
