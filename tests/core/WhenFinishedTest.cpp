// Work finished on another thread reaches the object that asked for it, or
// nobody when that object is gone by then.

#include "core/WhenFinished.h"

#include <QCoreApplication>
#include <QFutureInterface>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

using namespace varn;

namespace {

// Finishes `work` with `value` on a thread of its own, as a worker does.
void finishElsewhere(QFutureInterface<int> &work, int value)
{
    std::thread([&work, value] {
        work.reportResult(value);
        work.reportFinished();
    }).join();
}

} // namespace

TEST(WhenFinishedTest, TheResultReachesALivingContextOnItsThread)
{
    QFutureInterface<int> work;
    work.reportStarted();
    QObject context;
    std::optional<int> received;
    bool onContextThread = false;
    whenFinished(work.future(), &context, [&](QFuture<int> done) {
        received = done.takeResult();
        onContextThread = QThread::currentThread() == context.thread();
    });
    finishElsewhere(work, 42);
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 42);
    EXPECT_TRUE(onContextThread);
}

TEST(WhenFinishedTest, AContextGoneBeforeTheWorkFinishesHearsNothing)
{
    QFutureInterface<int> work;
    work.reportStarted();
    auto context = std::make_unique<QObject>();
    bool called = false;
    whenFinished(work.future(), context.get(), [&](const QFuture<int> &) { called = true; });
    context.reset();
    finishElsewhere(work, 7);
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}
