/*
 * Formats a keyring error for the user, for example detail "locked" with status 5 gives "Keyring
 * error: locked (status 5)".
 */
#include "SecretBackend.h"

namespace varn {

QString KeychainError::userDescription() const
{
    QString text = QStringLiteral("Keyring error: ") + m_detail;
    if (m_status != 0)
        text += QStringLiteral(" (status ") + QString::number(m_status) + QLatin1Char(')');
    return text;
}

} // namespace varn
