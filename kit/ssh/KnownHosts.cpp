#include "KnownHosts.h"

#include "StrictBase64.h"
#include "core/BlankText.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace varn::KnownHosts {

namespace {

constexpr int saltBytes = 20;
// OpenSSH gives up on a host list with a longer name.
constexpr qsizetype longestName = 1022;

QString hostPattern(const QString &host, qint64 port)
{
    if (port == 22)
        return host;
    return u'[' + host + QStringLiteral("]:") + QString::number(port);
}

QByteArray asciiLower(QByteArray text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// "*" any run of bytes, "?" any one byte, as OpenSSH matches host patterns.
bool globMatches(QByteArrayView text, QByteArrayView pattern)
{
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starPattern = -1;
    qsizetype starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = t;
        } else if (starPattern >= 0) {
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "|1|salt|hash", where hash is HMAC-SHA1 of the pattern keyed with a salt
// of 20 bytes. As OpenSSH does, the field must be exactly what hashing the
// pattern with its salt writes: no other salt length, no empty or extra piece.
bool hashedEntryMatches(QStringView field, const QByteArray &pattern)
{
    static const QLatin1StringView magic("|1|");
    if (!field.startsWith(magic))
        return false;
    const qsizetype saltEnd = field.indexOf(u'|', magic.size());
    if (saltEnd < 0)
        return false;
    const auto salt = decodeBase64AsOpenSSH(field.sliced(magic.size(), saltEnd - magic.size()));
    if (!salt || salt->size() != saltBytes)
        return false;
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int codeLength = 0;
    if (!HMAC(EVP_sha1(), salt->constData(), int(salt->size()),
              reinterpret_cast<const unsigned char *>(pattern.constData()), size_t(pattern.size()), code,
              &codeLength))
        return false;
    const QByteArray hash(reinterpret_cast<const char *>(code), qsizetype(codeLength));
    const QByteArray written = QByteArray("|1|") + salt->toBase64() + '|' + hash.toBase64();
    return field == QLatin1StringView(written);
}

enum class Positive { exact, asOpenSSH };

// A comma-separated host list as OpenSSH reads it: a negated name ("!name")
// that matches rules the line out, compared with wildcards and without
// letter case. Positive names compare exactly, unless asked to match as
// OpenSSH does.
bool plainEntryMatches(QStringView field, const QString &pattern, Positive positive)
{
    const QByteArray lowerPattern = asciiLower(pattern.toUtf8());
    bool matched = false;
    for (QStringView name : field.split(u',')) {
        const bool negated = name.startsWith(u'!');
        if (negated)
            name = name.sliced(1);
        const QByteArray bytes = name.toUtf8();
        if (bytes.size() > longestName)
            return false;
        const bool sshMatches = globMatches(lowerPattern, asciiLower(bytes));
        if (negated && sshMatches)
            return false;
        if (!negated && (positive == Positive::exact ? !name.isEmpty() && name == pattern : sshMatches))
            matched = true;
    }
    return matched;
}

bool hostFieldMatches(QStringView field, const QString &pattern, Positive positive)
{
    // OpenSSH takes any field that starts with "|" for a hashed one.
    if (!field.startsWith(u'|'))
        return plainEntryMatches(field, pattern, positive);
    // OpenSSH hashes the host name in lower case, so a line hashed from a
    // name in capitals never matches for it: nor does it for us.
    const QByteArray bytes = pattern.toUtf8();
    const QByteArray lower = asciiLower(bytes);
    if (positive == Positive::exact)
        return bytes == lower && hashedEntryMatches(field, bytes);
    return hashedEntryMatches(field, bytes) || hashedEntryMatches(field, lower);
}

struct Line
{
    QStringView marker; // "@revoked", "@cert-authority" or empty
    QStringView host;
    QStringView type;
    QStringView data;
};

// Fields are separated by runs of spaces and tabs, as OpenSSH reads them; a
// line ends at a NUL for OpenSSH, which reads lines as C strings.
std::optional<Line> parseLine(QStringView rawLine)
{
    const qsizetype nul = rawLine.indexOf(QChar(0));
    if (nul >= 0)
        rawLine.truncate(nul);
    // A file saved with CR LF line ends reads the same as one with LF.
    if (rawLine.endsWith(u'\r'))
        rawLine.chop(1);
    const QStringView line = trimmedOfSpacesAndTabs(rawLine);
    if (line.isEmpty() || line.startsWith(u'#'))
        return std::nullopt;
    QList<QStringView> fields;
    for (QStringView field : line.split(u' ', Qt::SkipEmptyParts))
        fields.append(field.split(u'\t', Qt::SkipEmptyParts));
    if (fields.isEmpty())
        return std::nullopt;
    Line parsed;
    qsizetype first = 0;
    if (line.startsWith(u'@')) {
        parsed.marker = fields[0];
        first = 1;
    }
    if (fields.size() > first)
        parsed.host = fields[first];
    if (fields.size() > first + 1)
        parsed.type = fields[first + 1];
    if (fields.size() > first + 2)
        parsed.data = fields[first + 2];
    return parsed;
}

bool isCertificateType(const QString &type)
{
    return type.endsWith(u"-cert-v01@openssh.com");
}

} // namespace

QString defaultFile()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

HostKeys hostKeys(const QString &host, qint64 port, const QString &file)
{
    QFile input(file.isEmpty() ? defaultFile() : file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return {};
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return hostKeysInText(text, host, port);
}

HostKeys hostKeysInText(QStringView text, const QString &host, qint64 port)
{
    const QString pattern = hostPattern(host, port);
    HostKeys result;
    QList<SSHPublicKey> listed;
    // The key types of the unreadable revoked lines; empty when a line names none.
    QList<std::pair<int, QString>> unreadableRevoked;

    int lineNumber = 0;
    for (QStringView rawLine : text.split(u'\n')) {
        ++lineNumber;
        const auto line = parseLine(rawLine);
        if (!line)
            continue;
        const auto key = line->data.isEmpty() ? std::nullopt : SSHPublicKey::fromOpenSSHFields(line->type, line->data);
        if (line->marker == u"@revoked") {
            // A revoked key is refused for every host, whatever its host field
            // says. A revoked line that cannot be read, but is one OpenSSH
            // would apply to this host, withdraws trust from every key of its
            // type: it may name one of them.
            if (key)
                result.revoked.append(*key);
            else if (!line->host.isEmpty() && hostFieldMatches(line->host, pattern, Positive::asOpenSSH))
                unreadableRevoked.append({lineNumber, SSHPublicKey::keyTypeOfName(line->type)});
            continue;
        }
        // Certificate authorities are not used; other markers are errors.
        if (!line->marker.isEmpty() || !key || !hostFieldMatches(line->host, pattern, Positive::exact))
            continue;
        if (!result.listedTypes.contains(key->type()))
            result.listedTypes.append(key->type());
        // A host certificate is trusted only through a certificate
        // authority, never as a plain key.
        if (!isCertificateType(key->type()))
            result.trusted.append(*key);
    }

    result.trusted.removeIf([&result](const SSHPublicKey &key) { return result.revoked.contains(key); });
    for (const auto &revoked : unreadableRevoked) {
        // A named copy: clang before 16 cannot capture a structured binding.
        const QString &type = revoked.second;
        const qsizetype removed = result.trusted.removeIf(
            [&type](const SSHPublicKey &key) { return type.isEmpty() || key.type() == type; });
        if (removed > 0)
            result.unreadableRevokedLines.append(revoked.first);
    }
    return result;
}

QList<SSHPublicKey> publicKeys(const QString &host, qint64 port, const QString &file)
{
    return hostKeys(host, port, file).trusted;
}

QList<SSHPublicKey> keys(QStringView text, const QString &host, qint64 port)
{
    return hostKeysInText(text, host, port).trusted;
}

} // namespace varn::KnownHosts
