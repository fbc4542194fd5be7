#pragma once

#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

struct ssh_key_struct;

namespace varn {

// A private key for SSH login, read from an OpenSSH or PEM key file. Ed25519,
// RSA and ECDSA (P-256, P-384, P-521) keys are accepted.
class SSHPrivateKey
{
public:
    // Reads the key at `configuredPath` after expanding a leading "~", and
    // decrypts it with `passphrase` when that is present and not empty.
    // Throws SSHTunnelError (privateKeyUnreadable with the configured path,
    // or unsupportedKeyType); a key of an unsupported type is refused before
    // any decryption is tried.
    static SSHPrivateKey load(const QString &configuredPath, const std::optional<QString> &passphrase);

    ssh_key_struct *handle() const { return m_key.get(); }

private:
    struct Deleter {
        void operator()(ssh_key_struct *key) const;
    };
    explicit SSHPrivateKey(ssh_key_struct *key) : m_key(key) {}

    std::unique_ptr<ssh_key_struct, Deleter> m_key;
};

// "~" or "~/..." is the current user's home folder, "~name" or "~name/..."
// that user's home folder; any other path, and "~name" of an unknown user,
// stays as it is.
QString expandTilde(const QString &path);

// What the text of a private-key file tells about the key's type without its
// passphrase. None when the text is not a key file we know.
struct PrivateKeyTextType
{
    // Display name such as "Ed25519", "RSA", "ECDSA P-256" or "DSA"; empty
    // when only the decrypted key tells (PKCS #8 files).
    QString name;
    bool supported = false;
};
std::optional<PrivateKeyTextType> recognisePrivateKeyText(QStringView text);

} // namespace varn
