/*
 * Builds each tunnel error kind with its payload, and turns each kind into a fixed English message
 * with the payload put into it.
 */
#include "SSHTunnelError.h"

namespace varn {

SSHTunnelError SSHTunnelError::privateKeyUnreadable(const QString &path)
{
    return SSHTunnelError(Kind::privateKeyUnreadable, path);
}

SSHTunnelError SSHTunnelError::unsupportedKeyType(const QString &name)
{
    return SSHTunnelError(Kind::unsupportedKeyType, name);
}

SSHTunnelError SSHTunnelError::tooManyKeyRounds(const QString &path)
{
    return SSHTunnelError(Kind::tooManyKeyRounds, path);
}

SSHTunnelError SSHTunnelError::listenerFailed()
{
    return SSHTunnelError(Kind::listenerFailed, QString());
}

QString SSHTunnelError::userDescription() const
{
    switch (m_kind) {
    case Kind::privateKeyUnreadable:
        return QStringLiteral("Cannot read or decrypt the SSH private key at ") + m_payload
            + QStringLiteral(". Check the path and passphrase.");
    case Kind::unsupportedKeyType:
        return QStringLiteral("Unsupported SSH key type: ") + m_payload
            + QStringLiteral(". Supported: Ed25519, RSA, ECDSA P-256, ECDSA P-384 and ECDSA P-521.");
    // The configured path appears twice: once in the sentence, and once at the end of the
    // suggested ssh-keygen command.
    case Kind::tooManyKeyRounds:
        return QStringLiteral("The SSH private key at ") + m_payload
            + QStringLiteral(" is protected with far more key derivation rounds than a key needs and would take"
                             " minutes to open. Save it again with fewer rounds: ssh-keygen -p -a 16 -f ")
            + m_payload;
    // listenerFailed has no payload and falls through to the text after the switch. That text is
    // also returned for any other value of m_kind.
    case Kind::listenerFailed:
        break;
    }
    return QStringLiteral("Could not open a local forwarding port.");
}

} // namespace varn
