/*
 * Runs a user's update check as a pair of signals with the checking flag raised between them, and
 * then reports that no update source exists.
 */
#include "shell/SoftwareUpdater.h"

namespace varn {

SoftwareUpdater::SoftwareUpdater(const QString &publicKey, QObject *parent)
    : QObject(parent), m_started(!publicKey.isEmpty())
{
}

void SoftwareUpdater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    setChecking(true);
    emit updateCheckStarted();
    setChecking(false);
    emit updateCheckFinished(tr("This build of Varn has no update source, so it cannot look for updates."));
}

void SoftwareUpdater::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    // canCheckForUpdatesChanged is emitted only when the value actually flips; while the updater
    // is not started it stays false both ways, and nothing is emitted.
    const bool could = canCheckForUpdates();
    m_checking = checking;
    if (could != canCheckForUpdates())
        emit canCheckForUpdatesChanged(canCheckForUpdates());
}

} // namespace varn
