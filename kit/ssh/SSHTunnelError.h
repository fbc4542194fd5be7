#pragma once

#include "core/Error.h"

#include <QString>

namespace varn {

// The tunnel's own failures, each with a fixed user text.
class SSHTunnelError : public ErrorOf<SSHTunnelError>
{
public:
    enum class Kind { privateKeyUnreadable, unsupportedKeyType, tooManyKeyRounds, listenerFailed };

    // The key file cannot be read, its type cannot be recognised, or it cannot
    // be decrypted; `path` is the path as configured, before "~" expansion.
    static SSHTunnelError privateKeyUnreadable(const QString &path);
    // The key is of a type the tunnel cannot log in with; `name` is the type's
    // display name, for example "DSA".
    static SSHTunnelError unsupportedKeyType(const QString &name);
    // The key file asks for far more key derivation rounds than any key
    // needs, so decrypting it would run for minutes; `path` as configured.
    static SSHTunnelError tooManyKeyRounds(const QString &path);
    // The loopback listener cannot be opened.
    static SSHTunnelError listenerFailed();

    Kind kind() const { return m_kind; }
    // The key path of privateKeyUnreadable and tooManyKeyRounds, the type name of
    // unsupportedKeyType, empty for listenerFailed.
    QString payload() const { return m_payload; }

    QString userDescription() const override;

    bool operator==(const SSHTunnelError &other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    SSHTunnelError(Kind kind, const QString &payload) : m_kind(kind), m_payload(payload) {}

    Kind m_kind;
    QString m_payload;
};

// A failure of the SSH connection itself: the server cannot be reached, the
// handshake fails, the host key is not trusted, or the login is refused. The
// text is the SSH library's message (our own for the host-key check, which
// the library does not do for us).
class SSHClientError : public ErrorOf<SSHClientError>
{
public:
    enum class Kind { connection, hostKey, authentication };

    SSHClientError(Kind kind, const QString &message) : m_kind(kind), m_message(message) {}

    Kind kind() const { return m_kind; }
    QString userDescription() const override { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

} // namespace varn
