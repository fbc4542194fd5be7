#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <utility>

namespace varn {

// Calls `done` with the future on `context`'s thread once `future` has
// finished, and not at all when `context` is gone by then. Qt 6.4's
// QFuture::then(context, ...) still posts to a context destroyed while the
// work ran, and crashes; a watcher owned by the context goes with it.
template <typename T, typename Done>
void whenFinished(const QFuture<T> &future, QObject *context, Done done)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->future());
                     });
    watcher->setFuture(future);
}

} // namespace varn
