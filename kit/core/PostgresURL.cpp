#include "PostgresURL.h"

#include "NumberText.h"
#include "Utf8Text.h"

namespace varn {

namespace {

// A hand-written splitter instead of QUrl: QUrl lower-cases and normalises
// hosts, re-encodes parts and repairs input, and each of those changes what
// the user pasted.

bool isAllowedAscii(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    // unreserved, gen-delims and sub-delims; '%' is checked separately
    return QStringView(u"-._~:/?#[]@!$&'()*+,;=%").contains(QChar(c));
}

// Every ASCII character must be one a URL may hold and every "%" must start
// an escape. Characters beyond ASCII are let through as typed.
bool hasValidCharacters(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            continue;
        if (!isAllowedAscii(c))
            return false;
        if (c == u'%'
            && (i + 2 >= text.size() || hexDigitValue(text[i + 1].unicode()) < 0
                || hexDigitValue(text[i + 2].unicode()) < 0))
            return false;
    }
    return true;
}

// Percent-decodes once. None when the bytes are not UTF-8 (also a sequence
// cut short by the end of the part) or hold a NUL, which the C strings handed
// to libpq would silently cut off.
std::optional<QString> percentDecoded(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plainStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        bytes += text.mid(plainStart, i - plainStart).toUtf8();
        bytes += char((hexDigitValue(text[i + 1].unicode()) << 4) | hexDigitValue(text[i + 2].unicode()));
        i += 2;
        plainStart = i + 1;
    }
    bytes += text.mid(plainStart).toUtf8();
    if (bytes.contains('\0'))
        return std::nullopt;
    return strictUtf8Text(bytes);
}

// The order in which the modes protect more.
int strength(SSLMode mode)
{
    return static_cast<int>(mode);
}

} // namespace

std::optional<PostgresURL> PostgresURL::parse(QStringView input)
{
    const QStringView text = input.trimmed();
    qsizetype schemeLength = 0;
    if (text.startsWith(u"postgres://", Qt::CaseInsensitive))
        schemeLength = 11;
    else if (text.startsWith(u"postgresql://", Qt::CaseInsensitive))
        schemeLength = 13;
    else
        return std::nullopt;

    QStringView rest = text.mid(schemeLength);
    if (!hasValidCharacters(rest))
        return std::nullopt;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest = rest.first(hash); // the fragment means nothing here

    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?')
        ++authorityEnd;
    const QStringView authority = rest.first(authorityEnd);
    QStringView pathAndQuery = rest.mid(authorityEnd);

    QStringView hostPort = authority;
    std::optional<QStringView> userInfo;
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        userInfo = authority.first(at);
        hostPort = authority.mid(at + 1);
    }

    QStringView rawHost;
    QStringView portText;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        rawHost = hostPort.mid(1, close - 1);
        const QStringView afterHost = hostPort.mid(close + 1);
        if (!afterHost.isEmpty()) {
            if (!afterHost.startsWith(u':'))
                return std::nullopt;
            portText = afterHost.mid(1);
        }
    } else {
        const qsizetype colon = hostPort.indexOf(u':');
        rawHost = colon >= 0 ? hostPort.first(colon) : hostPort;
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
        if (rawHost.contains(u'[') || rawHost.contains(u']'))
            return std::nullopt;
    }

    PostgresURL url;
    const auto host = percentDecoded(rawHost);
    // A list of hosts ("h1,h2:5433") cannot be kept in one host field: libpq
    // would give the one port to every host, which the URL did not ask for.
    if (!host || host->isEmpty() || host->contains(u','))
        return std::nullopt;
    url.host = *host;

    // An empty port ("host:") is allowed and means none; otherwise digits only.
    if (!portText.isEmpty()) {
        if (portText.startsWith(u'+') || portText.startsWith(u'-'))
            return std::nullopt;
        const auto port = parseInt64Strict(portText);
        if (!port)
            return std::nullopt;
        url.port = *port;
    }

    if (userInfo) {
        const qsizetype colon = userInfo->indexOf(u':');
        const auto user = percentDecoded(colon >= 0 ? userInfo->first(colon) : *userInfo);
        if (!user)
            return std::nullopt;
        // "@host" names no user: keep the form's user rather than blank it.
        if (!user->isEmpty())
            url.username = *user;
        if (colon >= 0) {
            const auto password = percentDecoded(userInfo->mid(colon + 1));
            if (!password)
                return std::nullopt;
            url.password = *password;
        }
    }

    QStringView query;
    if (const qsizetype question = pathAndQuery.indexOf(u'?'); question >= 0) {
        query = pathAndQuery.mid(question + 1);
        pathAndQuery = pathAndQuery.first(question);
    }
    QStringView path = pathAndQuery;
    if (path.startsWith(u'/'))
        path = path.mid(1);
    if (!path.isEmpty()) {
        const auto database = percentDecoded(path);
        if (!database)
            return std::nullopt;
        url.database = *database;
    }

    if (!query.isEmpty()) {
        // libpq reads "ssl=true" and "requiressl=1" as sslmode require; the
        // URL then never connects with less than that.
        bool requiresTLS = false;
        for (QStringView item : query.split(u'&')) {
            const qsizetype equals = item.indexOf(u'=');
            const auto name = percentDecoded(equals >= 0 ? item.first(equals) : item);
            if (!name)
                return std::nullopt;
            if (*name == u"ssl" || *name == u"requiressl") {
                const auto value = percentDecoded(equals >= 0 ? item.mid(equals + 1) : QStringView());
                if (!value)
                    return std::nullopt;
                if (*value == (*name == u"ssl" ? u"true" : u"1"))
                    requiresTLS = true;
                continue;
            }
            if (*name != u"sslmode")
                continue;
            if (equals < 0) {
                url.sslMode = std::nullopt;
                continue;
            }
            const auto value = percentDecoded(item.mid(equals + 1));
            if (!value)
                return std::nullopt;
            url.sslMode = sslModeFromText(*value);
        }
        if (requiresTLS && (!url.sslMode || strength(*url.sslMode) < strength(SSLMode::require)))
            url.sslMode = SSLMode::require;
    }
    return url;
}

ConnectionConfig PostgresURL::applied(const ConnectionConfig &config) const
{
    ConnectionConfig result = config;
    result.host = host;
    if (port)
        result.port = *port;
    if (database)
        result.database = *database;
    if (username)
        result.username = *username;
    if (sslMode)
        result.sslMode = *sslMode;
    return result;
}

} // namespace varn
