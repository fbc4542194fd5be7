#pragma once

#include <QObject>
#include <QString>

namespace varn {

// The software-update hook. It starts only when the build carries a
// non-empty update-signing public key; without one no check ever starts,
// automatically or by the user. This build has no update feed and no
// network code: a check started by the user ends at once and says so, so
// nothing is ever downloaded, let alone installed unverified.
class SoftwareUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // `publicKey` is the build's update-signing key (base64 text).
    explicit SoftwareUpdater(const QString &publicKey, QObject *parent = nullptr);

    bool isStarted() const { return m_started; }
    // Whether a user-initiated check can start now.
    bool canCheckForUpdates() const { return m_started && !m_checking; }

    // The user's "Check for Updates…". Does nothing when no check can start.
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    // A user-initiated check began.
    void updateCheckStarted();
    // It ended; the text tells the user what came of it.
    void updateCheckFinished(const QString &message);

private:
    void setChecking(bool checking);

    bool m_started = false;
    bool m_checking = false;
};

} // namespace varn
