#pragma once

#include "core/Error.h"

#include <QString>

namespace varn {

// The session's own failures. connectFailed and invalidCertificate carry the
// text the user reads; the other two have fixed texts.
class SessionError : public ErrorOf<SessionError>
{
public:
    enum class Kind { connectFailed, invalidCertificate, notConnected, queryLimitExceeded };

    static SessionError connectFailed(const QString &text) { return SessionError(Kind::connectFailed, text); }
    static SessionError invalidCertificate(const QString &text) { return SessionError(Kind::invalidCertificate, text); }
    static SessionError notConnected() { return SessionError(Kind::notConnected, {}); }
    static SessionError queryLimitExceeded() { return SessionError(Kind::queryLimitExceeded, {}); }

    Kind kind() const { return m_kind; }
    // The payload of connectFailed and invalidCertificate; empty otherwise.
    const QString &text() const { return m_text; }

    QString userDescription() const override;

    bool operator==(const SessionError &other) const { return m_kind == other.m_kind && m_text == other.m_text; }

private:
    SessionError(Kind kind, const QString &text) : m_kind(kind), m_text(text) {}

    Kind m_kind;
    QString m_text;
};

} // namespace varn
