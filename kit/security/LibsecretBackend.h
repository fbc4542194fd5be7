#pragma once

#include "SecretBackend.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace varn {

// The freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC) on the
// session bus, through libsecret's synchronous calls. Every operation has a
// deadline: when the service does not answer in time the call is cancelled
// and fails, and every later call fails at once, without asking the service
// again: one that did not answer (a daemon the bus started that hangs) is
// not waited for on every use. Without libsecret itself every call fails
// as a keyring error too. Nothing here ever prompts: a locked keyring is
// reported, not unlocked.
class LibsecretBackend final : public SecretBackend
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    explicit LibsecretBackend(std::chrono::milliseconds timeout = defaultTimeout);

    void store(const QString &service, const QString &account, const QByteArray &data) override;
    std::optional<QByteArray> lookup(const QString &service, const QString &account) override;
    void remove(const QString &service, const QString &account) override;

private:
    // Runs one operation under the lock, as a keyring error whatever fails.
    void run(const std::function<void()> &operation);
    void storeUnlocked(const QString &service, const QString &account, const QByteArray &data);
    std::optional<QByteArray> lookupUnlocked(const QString &service, const QString &account);
    void removeUnlocked(const QString &service, const QString &account);

    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    // Set when a call went unanswered; the later ones fail at once.
    std::atomic<bool> m_unanswered{false};
};

} // namespace varn
