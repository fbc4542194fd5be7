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

QString hostPattern(const QString &host, qint64 port)
{
    if (port == 22)
        return host;
    return u'[' + host + QStringLiteral("]:") + QString::number(port);
}

// "|1|salt|hash": the hash is HMAC-SHA1 of the pattern keyed with the salt.
bool hashedEntryMatches(QStringView field, const QByteArray &pattern)
{
    const QList<QStringView> pieces = field.split(u'|', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return false;
    const auto salt = decodeStrictBase64(pieces[1]);
    const auto hash = decodeStrictBase64(pieces[2]);
    if (!salt || !hash)
        return false;
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int codeLength = 0;
    if (!HMAC(EVP_sha1(), salt->constData(), int(salt->size()),
              reinterpret_cast<const unsigned char *>(pattern.constData()), size_t(pattern.size()), code,
              &codeLength))
        return false;
    return QByteArrayView(reinterpret_cast<const char *>(code), codeLength) == *hash;
}

// As OpenSSH: a negated name ("!host") that matches rules the line out,
// whatever the other names say.
bool plainEntryMatches(QStringView field, const QString &pattern)
{
    const QList<QStringView> names = field.split(u',', Qt::SkipEmptyParts);
    bool matched = false;
    for (QStringView name : names) {
        if (name.startsWith(u'!')) {
            if (name.mid(1) == pattern)
                return false;
        } else if (name == pattern) {
            matched = true;
        }
    }
    return matched;
}

struct Line
{
    QStringView marker; // "@revoked", "@cert-authority" or empty
    QStringView host;
    QStringView type;
    QStringView data;
};

// Fields are separated by runs of spaces and tabs, as OpenSSH reads them.
std::optional<Line> parseLine(QStringView rawLine)
{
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
    if (fields.size() - first < 3)
        return std::nullopt;
    parsed.host = fields[first];
    parsed.type = fields[first + 1];
    parsed.data = fields[first + 2];
    return parsed;
}

} // namespace

QString defaultFile()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

QList<SSHPublicKey> publicKeys(const QString &host, qint64 port, const QString &file)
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
    return keys(text, host, port);
}

QList<SSHPublicKey> keys(QStringView text, const QString &host, qint64 port)
{
    const QString pattern = hostPattern(host, port);
    const QByteArray patternBytes = pattern.toUtf8();
    QList<SSHPublicKey> found;
    QList<SSHPublicKey> revoked;

    for (QStringView rawLine : text.split(u'\n', Qt::SkipEmptyParts)) {
        const auto line = parseLine(rawLine);
        if (!line)
            continue;
        if (!line->marker.isEmpty()) {
            // A revoked key is refused for every host, whatever its host field
            // says: we read host patterns literally, and "@revoked *" is the
            // usual way to write it. Certificate authorities are not used.
            if (line->marker == u"@revoked") {
                if (auto key = SSHPublicKey::fromParts(line->type, line->data))
                    revoked.append(*key);
            }
            continue;
        }
        const bool matches = line->host.startsWith(u"|1|") ? hashedEntryMatches(line->host, patternBytes)
                                                           : plainEntryMatches(line->host, pattern);
        if (!matches)
            continue;
        if (auto key = SSHPublicKey::fromParts(line->type, line->data))
            found.append(*key);
    }

    if (!revoked.isEmpty())
        found.removeIf([&revoked](const SSHPublicKey &key) { return revoked.contains(key); });
    return found;
}

} // namespace varn::KnownHosts
