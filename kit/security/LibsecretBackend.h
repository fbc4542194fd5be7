#pragma once

#include "SecretBackend.h"

#include <chrono>
#include <mutex>

namespace varn {

// The freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC) on the
// session bus, through libsecret's synchronous calls. Every operation has a
// deadline: when the service does not answer in time the call is cancelled
// and fails, so a hung or absent daemon can never freeze the caller.
// Nothing here ever prompts: a locked keyring is reported, not unlocked.
class LibsecretBackend final : public SecretBackend
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    explicit LibsecretBackend(std::chrono::milliseconds timeout = defaultTimeout);

    void store(const QString &service, const QString &account, const QByteArray &data) override;
    std::optional<QByteArray> lookup(const QString &service, const QString &account) override;
    void remove(const QString &service, const QString &account) override;

private:
    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
};

} // namespace varn
