#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <memory>
#include <utility>

class QThreadPool;

namespace varn {

// One thread that runs the calls handed to it one after another, in the
// order given. Each session and each tunnel has its own, so that a blocking
// call never holds up the main thread and two calls of one object never run
// at the same time. Awaiting the returned future with QCoro resumes on the
// awaiting (main) thread and rethrows the error the call threw.
//
// Destroying a worker does not wait: the calls still queued run to their
// end, and the thread goes away afterwards.
class SerialWorker
{
public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    template <typename Call>
    auto run(Call &&call)
    {
        return QtConcurrent::run(m_pool, std::forward<Call>(call));
    }

private:
    QThreadPool *m_pool;
};

// Runs the call on a thread of the process-wide pool and destroys it, with
// everything it captured, there. Used to let go of sessions and tunnels,
// whose destructors close connections, without blocking the caller. The
// pool finishes these calls before the application object goes away.
void runInBackground(std::function<void()> call);

} // namespace varn
