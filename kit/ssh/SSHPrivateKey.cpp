#include "SSHPrivateKey.h"

#include "SSHTunnelError.h"
#include "SSHWireString.h"
#include "StrictBase64.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <libssh/libssh.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace varn {

namespace {

struct TypeName
{
    const char *sshName;
    const char *displayName;
    bool supported;
};

constexpr TypeName typeNames[] = {
    {"ssh-ed25519", "Ed25519", true},
    {"ssh-rsa", "RSA", true},
    {"ecdsa-sha2-nistp256", "ECDSA P-256", true},
    {"ecdsa-sha2-nistp384", "ECDSA P-384", true},
    {"ecdsa-sha2-nistp521", "ECDSA P-521", true},
    {"ssh-dss", "DSA", false},
    {"sk-ssh-ed25519@openssh.com", "Ed25519-SK", false},
    {"sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK", false},
};

PrivateKeyTextType typeFromSSHName(const QByteArray &sshName)
{
    for (const TypeName &entry : typeNames) {
        if (sshName == entry.sshName)
            return {QString::fromLatin1(entry.displayName), entry.supported};
    }
    return {QString::fromUtf8(sshName), false};
}

// The body between a PEM-style BEGIN and END line, without line breaks.
std::optional<QString> armouredBody(QStringView text, QStringView begin, QStringView end)
{
    const qsizetype start = text.indexOf(begin);
    if (start < 0)
        return std::nullopt;
    const qsizetype bodyStart = start + begin.size();
    const qsizetype stop = text.indexOf(end, bodyStart);
    if (stop < 0)
        return std::nullopt;
    QString body;
    for (QChar c : text.mid(bodyStart, stop - bodyStart)) {
        if (c != u'\n' && c != u'\r' && c != u' ' && c != u'\t')
            body.append(c);
    }
    return body;
}

// OpenSSH's default is 16 rounds; each costs a noticeable part of a second,
// so a count far beyond this makes loading run for minutes or hours.
constexpr quint32 maxBcryptRounds = 1000;

struct OpenSSHKeyHeader
{
    PrivateKeyTextType type;
    std::optional<quint32> bcryptRounds; // for a key encrypted with bcrypt
};

std::optional<quint32> takeUInt32(const QByteArray &data, qsizetype &offset)
{
    if (data.size() - offset < 4)
        return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + offset);
    offset += 4;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// An OpenSSH key file keeps the public key unencrypted in front of the
// private part: its type (and an ECDSA key's curve) is readable without the
// passphrase, and so are the KDF's options.
std::optional<OpenSSHKeyHeader> openSSHKeyHeader(QStringView text)
{
    const auto body = armouredBody(text, u"-----BEGIN OPENSSH PRIVATE KEY-----", u"-----END OPENSSH PRIVATE KEY-----");
    if (!body)
        return std::nullopt;
    const auto data = decodeStrictBase64(*body);
    static const QByteArray magic("openssh-key-v1", 15); // with its terminating zero
    if (!data || !data->startsWith(magic))
        return std::nullopt;
    qsizetype offset = magic.size();
    const auto cipher = takeSSHString(*data, offset);
    const auto kdf = takeSSHString(*data, offset);
    const auto kdfOptions = takeSSHString(*data, offset);
    if (!cipher || !kdf || !kdfOptions)
        return std::nullopt;
    OpenSSHKeyHeader header;
    if (*kdf == "bcrypt") {
        qsizetype optionsOffset = 0;
        if (!takeSSHString(*kdfOptions, optionsOffset)) // salt
            return std::nullopt;
        header.bcryptRounds = takeUInt32(*kdfOptions, optionsOffset);
        if (!header.bcryptRounds)
            return std::nullopt;
    }
    if (!takeUInt32(*data, offset)) // number of keys
        return std::nullopt;
    const auto publicKey = takeSSHString(*data, offset);
    if (!publicKey)
        return std::nullopt;
    qsizetype keyOffset = 0;
    const auto type = takeSSHString(*publicKey, keyOffset);
    if (!type)
        return std::nullopt;
    header.type = typeFromSSHName(*type);
    return header;
}

std::optional<PrivateKeyTextType> pemKeyType(QStringView text)
{
    struct PemLabel
    {
        const char16_t *begin;
        const char16_t *name;
        bool supported;
    };
    static constexpr PemLabel labels[] = {
        {u"-----BEGIN RSA PRIVATE KEY-----", u"RSA", true},
        // The curve is inside the encrypted part; every curve OpenSSL reads
        // here is one we accept.
        {u"-----BEGIN EC PRIVATE KEY-----", u"ECDSA", true},
        {u"-----BEGIN DSA PRIVATE KEY-----", u"DSA", false},
        // PKCS #8: the type shows only once the key is decrypted.
        {u"-----BEGIN PRIVATE KEY-----", u"", true},
        {u"-----BEGIN ENCRYPTED PRIVATE KEY-----", u"", true},
    };
    for (const PemLabel &label : labels) {
        if (text.contains(QStringView(label.begin)))
            return PrivateKeyTextType{QString::fromUtf16(label.name), label.supported};
    }
    return std::nullopt;
}

PrivateKeyTextType typeOfLoadedKey(ssh_key key)
{
    const char *name = ssh_key_type_to_char(ssh_key_type(key));
    return typeFromSSHName(QByteArray(name ? name : "unknown"));
}

// Private key bytes and passphrases are cleared from our own buffers once
// the library has them.
void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
}

} // namespace

void SSHPrivateKey::Deleter::operator()(ssh_key_struct *key) const
{
    ssh_key_free(key);
}

QString expandTilde(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;

    const QByteArray userName = user.toUtf8();
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? size_t(bufferSize) : 16384);
    passwd entry{};
    passwd *result = nullptr;
    if (getpwnam_r(userName.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result
        || !result->pw_dir)
        return path;
    return QFile::decodeName(result->pw_dir) + rest;
}

std::optional<PrivateKeyTextType> recognisePrivateKeyText(QStringView text)
{
    if (auto header = openSSHKeyHeader(text))
        return header->type;
    if (text.contains(u"-----BEGIN OPENSSH PRIVATE KEY-----"))
        return std::nullopt; // damaged
    return pemKeyType(text);
}

SSHPrivateKey SSHPrivateKey::load(const QString &configuredPath, const std::optional<QString> &passphrase)
{
    const SSHTunnelError unreadable = SSHTunnelError::privateKeyUnreadable(configuredPath);

    QFile file(expandTilde(configuredPath));
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable;
    QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder.decode(bytes);
    wipe(bytes);
    if (readFailed || decoder.hasError())
        throw unreadable;

    const auto textType = recognisePrivateKeyText(text);
    if (!textType) {
        text.fill(u'\0');
        throw unreadable;
    }
    if (!textType->supported) {
        text.fill(u'\0');
        throw SSHTunnelError::unsupportedKeyType(textType->name);
    }
    // Checked before libssh runs the KDF, which cannot be interrupted.
    if (const auto header = openSSHKeyHeader(text);
        header && header->bcryptRounds && *header->bcryptRounds > maxBcryptRounds) {
        text.fill(u'\0');
        throw SSHTunnelError::tooManyKeyRounds(configuredPath);
    }

    // The passphrase is never left null: with none, OpenSSL would ask for it
    // on the terminal. An empty one decrypts nothing, so an encrypted key
    // without a passphrase fails like a wrong one.
    QByteArray secret = passphrase && !passphrase->isEmpty() ? passphrase->toUtf8() : QByteArray("");
    QByteArray keyText = text.toUtf8();
    text.fill(u'\0');
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(keyText.constData(), secret.constData(), nullptr, nullptr, &key);
    wipe(keyText);
    wipe(secret);
    if (rc != SSH_OK || !key)
        throw unreadable;

    SSHPrivateKey loaded(key);
    const PrivateKeyTextType loadedType = typeOfLoadedKey(key);
    if (!loadedType.supported)
        throw SSHTunnelError::unsupportedKeyType(loadedType.name);
    return loaded;
}

} // namespace varn
