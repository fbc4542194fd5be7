#pragma once

#include "session/SerialWorker.h"
#include "postgres/DatabaseSession.h"
#include "postgres/Introspector.h"
#include "ssh/SSHTunnel.h"

#include <QCoroFuture>
#include <QFuture>
#include <QObject>
#include <QScopeGuard>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace varn {

// A database session as the models use it: every call that may block runs
// on the session's own worker thread and comes back as a future to await
// from the main thread (co_await rethrows the call's error). The session object is shared with the queued calls,
// so it outlives whoever dropped this handle while a call still runs.
class AsyncSession
{
public:
    explicit AsyncSession(std::shared_ptr<DatabaseSession> session);
    // Lets go of the session on a background thread (its destructor closes
    // the connection).
    ~AsyncSession();
    AsyncSession(const AsyncSession &) = delete;
    AsyncSession &operator=(const AsyncSession &) = delete;

    const std::shared_ptr<DatabaseSession> &session() const { return m_session; }

    // `call` runs on `context`'s thread after each call queued on the
    // session's worker (connect, statements, catalog reads, run()) has
    // ended, whatever its outcome, before the caller's await resumes: the
    // owner copies the session's state from there, so what the window shows
    // follows every statement of every screen. A null context stops it.
    void setAfterEachCall(QObject *context, std::function<void()> call);

    // These answer at once, from the session's last known state.
    ConnectionStatus status() const { return m_session->status(); }
    TransactionState transactionState() const { return m_session->transactionState(); }
    std::optional<ServerCapabilities> capabilities() const { return m_session->capabilities(); }
    PGTypeMap typeMap() const { return m_session->typeMap(); }

    QFuture<void> connect();
    QFuture<QueryResult> execute(const QString &sql, const SQLParameters &parameters = {},
                                 qint64 rowLimit = DatabaseSession::noRowLimit);
    // A catalog read, queued with the statements:
    // co_await session->catalog(&Introspector::columns, oid).
    template <typename Read, typename... Args>
    auto catalog(Read read, Args... args) -> QFuture<std::invoke_result_t<Read, const Introspector &, Args...>>
    {
        return queue([session = m_session, read, args...] { return std::invoke(read, Introspector(session), args...); });
    }
    // Any other work with the session, queued with its statements. Keep the
    // future in a variable before awaiting it: g++ 12 destroys the captures
    // of a lambda written inside a co_await expression twice.
    template <typename Call>
    auto run(Call call) -> QFuture<std::invoke_result_t<Call, const std::shared_ptr<DatabaseSession> &>>
    {
        return queue([session = m_session, call = std::move(call)] { return call(session); });
    }

    // These two run beside the statements, not behind them: a cancel has to
    // reach the statement that runs, and a disconnect interrupts it.
    QFuture<void> cancelCurrentQuery();
    QFuture<void> disconnect();

private:
    struct AfterEachCall
    {
        std::mutex mutex;
        QObject *context = nullptr;
        std::function<void()> call;

        void post();
    };

    template <typename Call>
    auto queue(Call call)
    {
        return m_worker.run([after = m_afterEachCall, call = std::move(call)]() mutable {
            const auto ended = qScopeGuard([&after] { after->post(); });
            return call();
        });
    }

    std::shared_ptr<DatabaseSession> m_session;
    std::shared_ptr<AfterEachCall> m_afterEachCall = std::make_shared<AfterEachCall>();
    SerialWorker m_worker;
    SerialWorker m_sideWorker;
};

// An SSH tunnel as the models use it: start and stop run on the tunnel's own
// worker thread.
class AsyncTunnel
{
public:
    explicit AsyncTunnel(std::shared_ptr<SSHTunnel> tunnel);
    // Lets go of the tunnel on a background thread (its destructor stops it).
    ~AsyncTunnel();
    AsyncTunnel(const AsyncTunnel &) = delete;
    AsyncTunnel &operator=(const AsyncTunnel &) = delete;

    const std::shared_ptr<SSHTunnel> &tunnel() const { return m_tunnel; }
    std::optional<int> localPort() const { return m_tunnel->localPort(); }

    QFuture<SSHTunnelEndpoint> start();
    QFuture<void> stop();

private:
    std::shared_ptr<SSHTunnel> m_tunnel;
    SerialWorker m_worker;
};

} // namespace varn
