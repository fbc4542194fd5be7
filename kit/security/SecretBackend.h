#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace varn {

// A failure of the system keyring. The status is the platform's own code
// where it gave one (0 otherwise); the detail says what went wrong in plain
// words. Neither ever holds a secret.
class KeychainError : public ErrorOf<KeychainError>
{
public:
    KeychainError(qint32 status, const QString &detail) : m_status(status), m_detail(detail) {}

    qint32 status() const { return m_status; }
    QString detail() const { return m_detail; }
    QString userDescription() const override;

private:
    qint32 m_status = 0;
    QString m_detail;
};

// Generic-password items of the system keyring, found by service and
// account. Implementations are thread-safe, block the calling thread and
// throw KeychainError on failure; a locked or missing keyring is a failure,
// never "no item".
class SecretBackend
{
public:
    virtual ~SecretBackend() = default;

    // Replaces the data of the item, or adds the item when there is none.
    virtual void store(const QString &service, const QString &account, const QByteArray &data) = 0;
    // The item's data, or none when there is no such item.
    virtual std::optional<QByteArray> lookup(const QString &service, const QString &account) = 0;
    // Removes the item; a missing item is no failure.
    virtual void remove(const QString &service, const QString &account) = 0;
};

// The keyring of this platform, shared by the whole process.
std::shared_ptr<SecretBackend> systemSecretBackend();

} // namespace varn
