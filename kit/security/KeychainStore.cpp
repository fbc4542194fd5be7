/*
 * Maps each connection secret to one keyring item whose account joins the connection id and a role
 * text, and forwards save, read and remove to the shared backend. The role texts are part of the
 * stored account names, so toText and keychainRoleFromText must stay in step. read decodes the
 * stored bytes strictly, and deleteAll walks allKeychainRoles, so a role listed there is cleared
 * with the others.
 */
#include "KeychainStore.h"

#include "core/Utf8Text.h"
#include "core/UuidText.h"

namespace varn {

// These texts end up in stored account names: changing one leaves every item saved under the old
// text unreachable.
QString toText(KeychainStore::Role role)
{
    switch (role) {
    case KeychainStore::Role::serverPassword:
        return QStringLiteral("server-password");
    case KeychainStore::Role::sshPassword:
        return QStringLiteral("ssh-password");
    case KeychainStore::Role::sshKeyPassphrase:
        return QStringLiteral("ssh-key-passphrase");
    }
    Q_UNREACHABLE();
    return {};
}

// Compares against each role's text in turn, so the match is exact and case-sensitive; for example
// "SSH-password" gives none.
std::optional<KeychainStore::Role> keychainRoleFromText(QStringView text)
{
    for (const KeychainStore::Role role : allKeychainRoles()) {
        if (text == toText(role))
            return role;
    }
    return std::nullopt;
}

// A function-local static, built once on first use and returned by reference to every caller.
const QList<KeychainStore::Role> &allKeychainRoles()
{
    static const QList<KeychainStore::Role> roles = {KeychainStore::Role::serverPassword,
                                                     KeychainStore::Role::sshPassword,
                                                     KeychainStore::Role::sshKeyPassphrase};
    return roles;
}

KeychainStore::KeychainStore(const QString &service) : KeychainStore(service, systemSecretBackend()) {}

KeychainStore::KeychainStore(const QString &service, std::shared_ptr<SecretBackend> backend)
    : m_service(service), m_backend(std::move(backend))
{
}

// For sshPassword the account is the id's upper-case text from uuidUpperText followed by
// ".ssh-password".
QString KeychainStore::account(const QUuid &id, Role role)
{
    return uuidUpperText(id) + QLatin1Char('.') + toText(role);
}

void KeychainStore::save(const QString &secret, const QUuid &id, Role role) const
{
    m_backend->store(m_service, account(id, role), secret.toUtf8());
}

std::optional<QString> KeychainStore::read(const QUuid &id, Role role) const
{
    const std::optional<QByteArray> bytes = m_backend->lookup(m_service, account(id, role));
    // No bytes means the backend found no item; backend failures throw instead of arriving here.
    if (!bytes)
        return std::nullopt;
    // Strict: malformed, overlong or surrogate sequences make the value
    // unreadable instead of turning into replacement characters. A leading
    // byte-order mark is part of the secret.
    return strictUtf8Text(*bytes);
}

void KeychainStore::remove(const QUuid &id, Role role) const
{
    m_backend->remove(m_service, account(id, role));
}

void KeychainStore::deleteAll(const QUuid &id) const noexcept
{
    for (const Role role : allKeychainRoles()) {
        // Each role gets its own try block, so one failing removal does not skip the rest, and
        // catching everything keeps the noexcept promise.
        try {
            remove(id, role);
        } catch (...) {
            // Nothing to report to: the caller asked for a best effort.
        }
    }
}

} // namespace varn
