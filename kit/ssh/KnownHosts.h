#pragma once

#include "SSHPublicKey.h"

#include <QList>
#include <QString>
#include <QStringView>

// The host keys the user's OpenSSH known-hosts file trusts for an SSH server.
// Plain and hashed ("|1|") host names are read, with "[host]:port" for ports
// other than 22; host names compare exactly, without wildcards, and a
// negated name ("!host") that matches rules its line out.
namespace varn::KnownHosts {

// ".ssh/known_hosts" in the user's home folder.
QString defaultFile();

// The keys `file` (the default file when empty) lists for host and port. A
// file that cannot be read, or is not UTF-8, gives no keys.
QList<SSHPublicKey> publicKeys(const QString &host, qint64 port, const QString &file = QString());

// The keys of the lines of `text` that match host and port, in file order
// (a key listed twice comes twice), without any key named on a "@revoked"
// line.
QList<SSHPublicKey> keys(QStringView text, const QString &host, qint64 port);

} // namespace varn::KnownHosts
