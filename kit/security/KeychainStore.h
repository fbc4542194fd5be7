#pragma once

#include "SecretBackend.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <memory>
#include <optional>

namespace varn {

// The secrets of connections in the system keyring, one generic-password
// item per connection and role: the account is the connection's id in
// upper-case UUID text, ".", and the role's text. A plain value; copies
// share the backend.
class KeychainStore
{
public:
    enum class Role { serverPassword, sshPassword, sshKeyPassphrase };

    // On the system keyring.
    explicit KeychainStore(const QString &service);
    KeychainStore(const QString &service, std::shared_ptr<SecretBackend> backend);

    const QString &service() const { return m_service; }

    // Stores the secret as UTF-8, replacing an earlier one of that id and
    // role. Throws KeychainError.
    void save(const QString &secret, const QUuid &id, Role role) const;
    // The stored secret; none when there is no item or its bytes are not
    // valid UTF-8. Throws KeychainError on any other failure.
    std::optional<QString> read(const QUuid &id, Role role) const;
    // Removes the item; a missing item is no failure. Throws KeychainError.
    void remove(const QUuid &id, Role role) const;
    // Removes the items of all three roles; failures are ignored.
    void deleteAll(const QUuid &id) const noexcept;

private:
    static QString account(const QUuid &id, Role role);

    QString m_service;
    std::shared_ptr<SecretBackend> m_backend;
};

QString toText(KeychainStore::Role role);
// Exactly one of the role texts; anything else is none.
std::optional<KeychainStore::Role> keychainRoleFromText(QStringView text);
// All roles, in the order deleteAll() removes them.
const QList<KeychainStore::Role> &allKeychainRoles();

} // namespace varn
