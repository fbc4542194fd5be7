#pragma once

#include "core/Error.h"

#include <QString>
#include <optional>

namespace varn {

// The fields of a PostgreSQL ErrorResponse that the session reads, by their
// protocol codes (S, V, C, M, D, H, P, R). Absent fields stay empty optionals.
struct PGErrorFields
{
    std::optional<QString> severity;             // S, may be translated by the server
    std::optional<QString> severityNonLocalized; // V
    std::optional<QString> sqlState;             // C
    std::optional<QString> message;              // M
    std::optional<QString> detail;               // D
    std::optional<QString> hint;                 // H
    std::optional<QString> position;             // P
    std::optional<QString> routine;              // R, the server's C function: never translated

    bool isEmpty() const
    {
        return !severity && !severityNonLocalized && !sqlState && !message && !detail && !hint && !position && !routine;
    }
    bool operator==(const PGErrorFields &) const = default;
};

// A failure as libpq reported it, before the session translates it: what
// kind of failure it was, libpq's own message, and the server's error
// fields when the server sent them. Callers of the session see it only from
// cancelCurrentQuery(); everything else goes through normalize().
class PGClientError : public ErrorOf<PGClientError>
{
public:
    enum class Code {
        serverError,               // the server answered with an error
        connectionError,           // the TCP connection could not be made or broke
        tlsUnsupported,            // the server refused TLS that the mode requires
        tlsNegotiationFailed,      // handshake, certificate or key failure
        unencryptedDataAfterTLSRequest,
        passwordRequired,
        unsupportedAuthentication,
        serverClosedConnection,
        clientClosedConnection,    // closed on our side: disconnect() or the application quitting
        uncleanShutdown,           // the TLS stream ended without a proper close
        invalidConfiguration,
        outOfMemory,
        protocolError,
        clientError,               // anything else libpq refused
    };

    PGClientError() = default;
    PGClientError(Code code, const QString &message, std::optional<PGErrorFields> fields = std::nullopt);

    Code code() const { return m_code; }
    // libpq's message, each line trimmed; may be empty.
    const QString &message() const { return m_message; }
    const std::optional<PGErrorFields> &fields() const { return m_fields; }

    QString userDescription() const override { return m_message; }

    // The code's name as it appears in "Connection failed (<name>).".
    static QString codeName(Code code);
    // The code in words for people ("invalid connection settings"), for
    // texts that name the kind of failure.
    static QString plainName(Code code);

    // The kind of failure a libpq message (without server fields) reports.
    static Code classify(const QString &message);

    // libpq 15 reports a server error met while connecting (wrong password,
    // unknown database) only as text. With verbose errors that text reads
    // "SEVERITY:  SQLSTATE: message" followed by "DETAIL:  " and "HINT:  "
    // lines; this reads the first such error back into fields.
    static std::optional<PGErrorFields> parseConnectError(const QString &message);

    // Trims every line of a libpq message and drops empty ones.
    static QString tidyMessage(const QString &message);

private:
    Code m_code = Code::clientError;
    QString m_message;
    std::optional<PGErrorFields> m_fields;
};

} // namespace varn
