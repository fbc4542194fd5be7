#include "session/SerialWorker.h"

#include <QRunnable>
#include <QThreadPool>

namespace varn {

namespace {

// Destroys the call, and so its captures, on the thread that ran it.
class BackgroundCall final : public QRunnable
{
public:
    explicit BackgroundCall(std::function<void()> call) : m_call(std::move(call)) {}

    void run() override
    {
        m_call();
        m_call = nullptr;
    }

private:
    std::function<void()> m_call;
};

} // namespace

SerialWorker::SerialWorker() : m_pool(new QThreadPool)
{
    m_pool->setMaxThreadCount(1);
}

SerialWorker::~SerialWorker()
{
    // A pool's destructor waits for its calls. Let another thread do that
    // waiting; the pool then belongs to no thread, so it may be deleted there.
    QThreadPool *pool = m_pool;
    pool->moveToThread(nullptr);
    runInBackground([pool] {
        pool->waitForDone();
        delete pool;
    });
}

void runInBackground(std::function<void()> call)
{
    QThreadPool::globalInstance()->start(new BackgroundCall(std::move(call)));
}

} // namespace varn
