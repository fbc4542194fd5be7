/*
 * Gives each session failure the text the user reads: its own text for connect and certificate
 * failures, fixed wording otherwise.
 */
#include "SessionError.h"

namespace varn {

QString SessionError::userDescription() const
{
    switch (m_kind) {
    case Kind::connectFailed:
    case Kind::invalidCertificate:
        return m_text;
    case Kind::notConnected:
        return QStringLiteral("Not connected.");
    case Kind::queryLimitExceeded:
        return QStringLiteral("Row limit exceeded.");
    }
    // Reached only when the kind is none of the four enumerators.
    return m_text;
}

} // namespace varn
