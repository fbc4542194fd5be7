#pragma once

#include "SSHPublicKey.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The host keys the user's OpenSSH known-hosts file trusts for an SSH server.
// Plain and hashed ("|1|") host names are read, with "[host]:port" for ports
// other than 22. A positive host name must equal the one looked for exactly
// (letter case included, "*" and "?" as plain characters); a negated name
// ("!name") rules its line out wherever OpenSSH's would, wildcards and any
// letter case included. Keys are read as OpenSSH reads them.
namespace varn::KnownHosts {

// What the file says about one SSH server.
struct HostKeys
{
    // The keys to trust, in file order (a key listed twice comes twice),
    // without revoked keys and without host certificates.
    QList<SSHPublicKey> trusted;
    // The key types of every key the file lists for the server, revoked keys
    // and certificates included, each once, in file order.
    QStringList listedTypes;
    // The keys of the "@revoked" lines.
    QList<SSHPublicKey> revoked;
    // Lines (counted from 1) marked "@revoked" for this server whose key
    // cannot be read; the keys of their type are not trusted.
    QList<int> unreadableRevokedLines;
};

// ".ssh/known_hosts" in the user's home folder.
QString defaultFile();

// What `file` (the default file when empty) says about host and port. A file
// that cannot be read, or is not UTF-8, says nothing.
HostKeys hostKeys(const QString &host, qint64 port, const QString &file = QString());

// What the lines of `text` say about host and port.
HostKeys hostKeysInText(QStringView text, const QString &host, qint64 port);

// The trusted keys of hostKeys().
QList<SSHPublicKey> publicKeys(const QString &host, qint64 port, const QString &file = QString());
QList<SSHPublicKey> keys(QStringView text, const QString &host, qint64 port);

} // namespace varn::KnownHosts
