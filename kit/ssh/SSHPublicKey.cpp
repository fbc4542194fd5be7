/*
 * Parses and checks SSH public keys in OpenSSH text form. fromOpenSSH splits one line,
 * fromOpenSSHFields first maps the type name and rewrites the Base64, and fromLibssh exports a key
 * libssh holds; all three end in fromParts. fromParts decodes strict Base64, checks that the blob
 * names the same type (and curve), then has libssh import and export the key, and accepts it only
 * if the export matches the input exactly. The decoded blob is kept for fingerprint().
 */
#include "SSHPublicKey.h"

#include "SSHWireString.h"
#include "StrictBase64.h"

#include <QCryptographicHash>
#include <libssh/libssh.h>
#include <memory>

namespace varn {

namespace {

// The key data names its own type, and an ECDSA key its curve; both must
// agree with the type written before it, as OpenSSH requires.
bool blobMatchesType(const QByteArray &blob, const QByteArray &type)
{
    qsizetype offset = 0;
    const auto inner = takeSSHString(blob, offset);
    if (!inner || *inner != type)
        return false;
    static const QByteArray ecdsaPrefix = "ecdsa-sha2-";
    static const QByteArray skEcdsaPrefix = "sk-ecdsa-sha2-";
    QByteArray curve;
    if (type.startsWith(ecdsaPrefix) && !type.contains('@'))
        curve = type.mid(ecdsaPrefix.size());
    else if (type.startsWith(skEcdsaPrefix) && type.endsWith("@openssh.com"))
        curve = type.mid(skEcdsaPrefix.size(), type.size() - skEcdsaPrefix.size() - 12);
    // Types with no curve to check, such as Ed25519 or RSA, pass on the first string alone.
    if (curve.isEmpty())
        return true;
    // In an ECDSA blob the curve name is the second string, right after the type.
    const auto named = takeSSHString(blob, offset);
    return named && *named == curve;
}

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

} // namespace

std::optional<SSHPublicKey> SSHPublicKey::fromOpenSSH(QStringView text)
{
    // The split is at the first space, so a trailing comment stays in the data and then fails the
    // strict Base64 check.
    const qsizetype space = text.indexOf(u' ');
    if (space < 0)
        return std::nullopt;
    return fromParts(text.left(space), text.mid(space + 1));
}

std::optional<SSHPublicKey> SSHPublicKey::fromParts(QStringView type, QStringView data)
{
    const auto blob = decodeStrictBase64(data);
    // Empty data decodes to an empty blob, which is refused here.
    if (!blob || blob->isEmpty())
        return std::nullopt;
    const QByteArray typeBytes = type.toUtf8();
    if (!blobMatchesType(*blob, typeBytes))
        return std::nullopt;
    // The name must also be one libssh knows, or it cannot import the key.
    const enum ssh_keytypes_e keyType = ssh_key_type_from_name(typeBytes.constData());
    if (keyType == SSH_KEYTYPE_UNKNOWN)
        return std::nullopt;

    // The strict check has already limited the data to ASCII, so this conversion is exact.
    const QByteArray dataBytes = data.toLatin1();
    ssh_key imported = nullptr;
    if (ssh_pki_import_pubkey_base64(dataBytes.constData(), keyType, &imported) != SSH_OK)
        return std::nullopt;
    // From here the key is freed on every return.
    std::unique_ptr<ssh_key_struct, KeyDeleter> key(imported);

    // Written back by the library, the key must come out as it went in: this
    // refuses trailing bytes and anything the reader only half understood.
    char *exported = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &exported) != SSH_OK)
        return std::nullopt;
    // The comparison is byte for byte against the text as given, so any encoding other than
    // libssh's own form is refused too.
    const bool same = dataBytes == exported;
    ssh_string_free_char(exported);
    if (!same)
        return std::nullopt;
    return SSHPublicKey(type.toString(), data.toString(), *blob);
}

QString SSHPublicKey::keyTypeOfName(QStringView name)
{
    if (name == u"rsa-sha2-256" || name == u"rsa-sha2-512")
        return QStringLiteral("ssh-rsa");
    return name.toString();
}

std::optional<SSHPublicKey> SSHPublicKey::fromOpenSSHFields(QStringView type, QStringView data)
{
    // The white space OpenSSH allows is removed here, and the bytes are written again as plain
    // Base64 so that fromParts's strict decoder accepts them.
    const auto blob = decodeBase64AsOpenSSH(data);
    if (!blob)
        return std::nullopt;
    return fromParts(keyTypeOfName(type), QString::fromLatin1(blob->toBase64()));
}

std::optional<SSHPublicKey> SSHPublicKey::fromLibssh(ssh_key_struct *key)
{
    if (!key)
        return std::nullopt;
    // The type name comes from libssh's own key type, not from any text.
    const char *type = ssh_key_type_to_char(ssh_key_type(key));
    char *exported = nullptr;
    if (!type || ssh_pki_export_pubkey_base64(key, &exported) != SSH_OK)
        return std::nullopt;
    const QString data = QString::fromLatin1(exported);
    ssh_string_free_char(exported);
    return fromParts(QString::fromLatin1(type), data);
}

QString SSHPublicKey::fingerprint() const
{
    // The digest covers the raw key bytes, not their Base64 text.
    const QByteArray digest = QCryptographicHash::hash(m_blob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

QStringList SSHPublicKey::hostKeyAlgorithms() const
{
    // An RSA key signs with SHA-2 (RFC 8332); the SHA-1 "ssh-rsa" signature is
    // not offered, as current OpenSSH does not offer it either.
    if (m_type == u"ssh-rsa")
        return {QStringLiteral("rsa-sha2-512"), QStringLiteral("rsa-sha2-256")};
    // An RSA certificate gets the same SHA-2 names in their certificate form.
    if (m_type == u"ssh-rsa-cert-v01@openssh.com")
        return {QStringLiteral("rsa-sha2-512-cert-v01@openssh.com"), QStringLiteral("rsa-sha2-256-cert-v01@openssh.com")};
    return {m_type};
}

} // namespace varn
