#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

struct ssh_key_struct;

namespace varn {

// An SSH public key as OpenSSH writes it: a key type such as "ssh-ed25519"
// and the Base64 key data. Two keys are equal when type and data are.
class SSHPublicKey
{
public:
    // "type data", one space between. None unless the data is a key of that
    // very type that the SSH library reads, and reads back unchanged.
    static std::optional<SSHPublicKey> fromOpenSSH(QStringView text);
    static std::optional<SSHPublicKey> fromParts(QStringView type, QStringView data);
    // The key of a known-hosts or authorized-keys line, read as OpenSSH reads
    // it: an RSA key may be written with the signature names "rsa-sha2-256" or
    // "rsa-sha2-512", and the Base64 may hold white space. The key comes out in
    // the form OpenSSH writes ("ssh-rsa" and plain Base64).
    static std::optional<SSHPublicKey> fromOpenSSHFields(QStringView type, QStringView data);
    // The key type OpenSSH gives a key type name of a line: "ssh-rsa" for the
    // RSA signature names, the name itself otherwise.
    static QString keyTypeOfName(QStringView name);
    // The public half of a key the SSH library holds (a server's host key).
    static std::optional<SSHPublicKey> fromLibssh(ssh_key_struct *key);

    QString type() const { return m_type; }
    QString data() const { return m_data; }
    QString toOpenSSH() const { return m_type + u' ' + m_data; }
    // "SHA256:" and the unpadded Base64 SHA-256 of the key, as OpenSSH shows it.
    QString fingerprint() const;
    // The host-key signature algorithms that a server proves this key with.
    QStringList hostKeyAlgorithms() const;

    bool operator==(const SSHPublicKey &other) const = default;

private:
    SSHPublicKey(const QString &type, const QString &data, const QByteArray &blob)
        : m_type(type), m_data(data), m_blob(blob) {}

    QString m_type;
    QString m_data;
    QByteArray m_blob;
};

} // namespace varn
