/*
 * Builds and reads the record of a failure as libpq reported it. The constructor stores a code, a
 * tidied copy of libpq's message and any server fields. codeName and plainName map each code to a
 * fixed identifier and to a phrase for people. classify picks a code from the message text alone
 * by searching for phrases in a fixed order. parseConnectError recovers the first server error
 * that a verbose connect message carries as text. Nothing is kept between calls except the two
 * compiled patterns that parseConnectError shares across calls.
 */
#include "PGClientError.h"

#include <QRegularExpression>
#include <QStringList>

namespace varn {

// The message is tidied once here, so message() and userDescription() always give the trimmed
// form; the fields are moved in as given, an empty optional included.
PGClientError::PGClientError(Code code, const QString &message, std::optional<PGErrorFields> fields)
    : m_code(code), m_message(tidyMessage(message)), m_fields(std::move(fields))
{
}

QString PGClientError::codeName(Code code)
{
    // Every enumerator has a case; the return after the switch only meets a value outside the
    // enumeration, such as one made by a cast, and names it clientError.
    switch (code) {
    case Code::serverError: return QStringLiteral("serverError");
    case Code::connectionError: return QStringLiteral("connectionError");
    case Code::tlsUnsupported: return QStringLiteral("tlsUnsupported");
    case Code::tlsNegotiationFailed: return QStringLiteral("tlsNegotiationFailed");
    case Code::unencryptedDataAfterTLSRequest: return QStringLiteral("unencryptedDataAfterTLSRequest");
    case Code::passwordRequired: return QStringLiteral("passwordRequired");
    case Code::unsupportedAuthentication: return QStringLiteral("unsupportedAuthentication");
    case Code::serverClosedConnection: return QStringLiteral("serverClosedConnection");
    case Code::clientClosedConnection: return QStringLiteral("clientClosedConnection");
    case Code::uncleanShutdown: return QStringLiteral("uncleanShutdown");
    case Code::invalidConfiguration: return QStringLiteral("invalidConfiguration");
    case Code::outOfMemory: return QStringLiteral("outOfMemory");
    case Code::protocolError: return QStringLiteral("protocolError");
    case Code::clientError: return QStringLiteral("clientError");
    }
    return QStringLiteral("clientError");
}

// The same cases as codeName, in words; a value outside the enumeration gets the clientError
// phrase.
QString PGClientError::plainName(Code code)
{
    switch (code) {
    case Code::serverError: return QStringLiteral("server error");
    case Code::connectionError: return QStringLiteral("server not reachable");
    case Code::tlsUnsupported: return QStringLiteral("TLS not supported");
    case Code::tlsNegotiationFailed: return QStringLiteral("TLS negotiation failed");
    case Code::unencryptedDataAfterTLSRequest: return QStringLiteral("unencrypted answer to a TLS request");
    case Code::passwordRequired: return QStringLiteral("password required");
    case Code::unsupportedAuthentication: return QStringLiteral("unsupported authentication");
    case Code::serverClosedConnection: return QStringLiteral("closed by the server");
    case Code::clientClosedConnection: return QStringLiteral("closed by Varn");
    case Code::uncleanShutdown: return QStringLiteral("unclean shutdown");
    case Code::invalidConfiguration: return QStringLiteral("invalid connection settings");
    case Code::outOfMemory: return QStringLiteral("out of memory");
    case Code::protocolError: return QStringLiteral("protocol error");
    case Code::clientError: return QStringLiteral("client error");
    }
    return QStringLiteral("client error");
}

PGClientError::Code PGClientError::classify(const QString &message)
{
    // libpq has no error codes of its own, only messages (kept in English,
    // see PGConnection). The order matters: a failed connect lists every
    // attempt, and the more specific phrases are looked for first.
    const auto has = [&message](const char *phrase) {
        // The phrases are plain ASCII and are matched without regard to case.
        return message.contains(QLatin1String(phrase), Qt::CaseInsensitive);
    };
    if (has("no password supplied"))
        return Code::passwordRequired;
    if ((has("authentication") && has("not supported")) || has("authentication mechanisms are supported"))
        return Code::unsupportedAuthentication;
    if (has("server does not support SSL"))
        return Code::tlsUnsupported;
    if (has("received invalid response to SSL negotiation") || has("received unencrypted data after SSL response"))
        return Code::unencryptedDataAfterTLSRequest;
    // Both phrases contain "unexpected", so they must come before the protocolError test, which
    // would otherwise claim them.
    if (has("closed the connection unexpectedly") || has("connection has been closed unexpectedly"))
        return Code::serverClosedConnection;
    // Checked before the broad SSL test: a message such as "SSL SYSCALL error: EOF detected"
    // becomes uncleanShutdown rather than tlsNegotiationFailed.
    if (has("EOF detected"))
        return Code::uncleanShutdown;
    // Any remaining mention of SSL, a certificate or a private key. The earlier tests that also
    // contain "SSL" must stay above this one.
    if (has("SSL") || has("certificate") || has("private key"))
        return Code::tlsNegotiationFailed;
    if (has("could not connect") || has("could not translate host name") || has("timeout expired")
        || has("could not send") || has("could not receive") || has("could not create socket")
        || has("could not parse network address") || has("connection refused") || has("unreachable")
        || has("no route to host") || has("connection reset") || has("connection timed out"))
        return Code::connectionError;
    if (has("out of memory"))
        return Code::outOfMemory;
    // "unexpected" is broad, so it only takes what the closed-connection phrases above did not.
    if (has("lost synchronization") || has("unexpected") || has("could not interpret result"))
        return Code::protocolError;
    // The trailing blank in "invalid " keeps words that merely begin with "invalid" from matching.
    if (has("invalid ") || has("could not match"))
        return Code::invalidConfiguration;
    // The bare "connection to server at/on" prefix of a failed attempt, reached only when no more
    // specific phrase matched anywhere in the message.
    if (has("connection to server at") || has("connection to server on"))
        return Code::connectionError;
    return Code::clientError;
}

// Splits on line feeds; trimmed() also drops a carriage return at a line's end. For example "
// FATAL: x \n\n  DETAIL: y\n" becomes "FATAL: x\nDETAIL: y", and an empty or all-blank message
// becomes an empty string.
QString PGClientError::tidyMessage(const QString &message)
{
    QStringList lines;
    for (const QString &line : message.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<PGErrorFields> PGClientError::parseConnectError(const QString &message)
{
    // "connection to server at "h", port 5432 failed: FATAL:  28P01: password ..."
    // libpq puts two blanks after the severity; the SQLSTATE is five
    // characters of digits and upper-case letters.
    static const QRegularExpression primary(
        QStringLiteral("^(?:connection to server .*? failed: )?(\\S+):  ([0-9A-Z]{5}): (.*)$"));
    // A DETAIL, HINT or other upper-case label followed by two blanks.
    static const QRegularExpression label(QStringLiteral("^([A-Z]+):  (.*)$"));

    const QStringList lines = message.split(QLatin1Char('\n'));
    qsizetype index = 0;
    PGErrorFields fields;
    // Lines before the first match, such as attempts that failed without a SQLSTATE, are passed
    // over; only the first matching attempt is read.
    for (; index < lines.size(); ++index) {
        const QRegularExpressionMatch match = primary.match(lines[index]);
        if (match.hasMatch()) {
            fields.severity = match.captured(1);
            fields.sqlState = match.captured(2);
            fields.message = match.captured(3);
            break;
        }
    }
    // sqlState is set only by a match, so its absence means no line had the verbose form.
    if (!fields.sqlState)
        return std::nullopt;

    // The lines that follow belong to the message until a label starts a
    // field; a field runs until the next label or the next attempt.
    std::optional<QString> *current = &fields.message;
    for (++index; index < lines.size(); ++index) {
        const QString &line = lines[index];
        // The next attempt's own error ends this one, so its fields are not mixed in.
        if (line.startsWith(QLatin1String("connection to server ")))
            break;
        const QRegularExpressionMatch match = label.match(line);
        if (match.hasMatch()) {
            const QString name = match.captured(1);
            // Any other label (a LOCATION line, for instance) sets current to null, and the lines
            // under it are dropped until DETAIL or HINT starts again.
            if (name == QLatin1String("DETAIL"))
                current = &fields.detail;
            else if (name == QLatin1String("HINT"))
                current = &fields.hint;
            else
                current = nullptr;
            if (current)
                *current = match.captured(2);
            continue;
        }
        // Continuation lines are joined untrimmed, and blank lines are skipped: "DETAIL:  x"
        // followed by "  more" gives detail "x\n  more".
        if (current && !line.isEmpty())
            **current += QLatin1Char('\n') + line;
    }
    return fields;
}

} // namespace varn
