#pragma once

// libpq behind a small blocking interface for PostgresSession. Every wait is
// our own poll() on the socket, a wake pipe of the caller and the process's
// quit pipe, so a disconnect or the application quitting interrupts it.
// Only PostgresSession (and the benchmarks' connection lender) includes this
// header; libpq types stay out of every other header of the program.

#include "postgres/PGClientError.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <chrono>
#include <exception>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace varn {

// A pipe whose read end becomes readable when wake() is called, until
// clear(). Both ends are non-blocking.
class WakePipe
{
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe &) = delete;
    WakePipe &operator=(const WakePipe &) = delete;

    int readFD() const { return m_fds[0]; }
    void wake();
    void clear();

private:
    int m_fds[2] = {-1, -1};
};

// Wakes every wait of the process for good: after this, connects and
// statements fail at once. Called when the application quits.
void interruptAllConnections();

// Sends a cancel request for the statement the handle's connection runs, on
// a thread of its own (it may wait on the network), without waiting for it.
void requestCancel(const std::shared_ptr<PGcancel> &handle);
bool connectionsInterrupted();

// One statement parameter as libpq takes it.
struct PGParameter
{
    quint32 typeOID = 0;
    std::optional<QByteArray> bytes; // none is SQL NULL
};

// How a statement ended.
struct PGRunOutcome
{
    std::optional<PGClientError> error; // the first error; none on success
    bool interrupted = false;           // a wake ended the wait; the connection is unusable
    std::optional<QString> commandTag;  // none when the server sent no completion
    // What the server warned about the transaction state while the
    // statement ran (SQLSTATE class 25: "there is no transaction in
    // progress" for a COMMIT with none open). Filled by run() only.
    QList<PGErrorFields> transactionWarnings;
};

// One statement of a pipeline as libpq takes it.
struct PGPipelineStatement
{
    QByteArray sql;
    QList<PGParameter> parameters;
};

class PGConnection
{
public:
    using Clock = std::chrono::steady_clock;
    // Called for every result that carries rows, in arrival order.
    using RowSink = std::function<void(const PGresult *)>;

    ~PGConnection();
    PGConnection(const PGConnection &) = delete;
    PGConnection &operator=(const PGConnection &) = delete;

    // Connects with one conninfo text holding every option. Waits until
    // `deadline` at most; `wakeFD` (or -1) interrupts. Throws PGClientError;
    // a failed connection is closed before the throw.
    static std::unique_ptr<PGConnection> open(const QByteArray &conninfo, qint64 connectionID,
                                              Clock::time_point deadline, int wakeFD);

    // Called for each row of a COPY ... TO STDOUT as it arrives, its line
    // end included; it must not throw.
    using CopyRowSink = std::function<void(const char *data, int length)>;

    // Sends one statement with the extended protocol and reads every result
    // in single-row mode. `binaryResults` asks for binary format for all
    // columns. The rows of a COPY ... TO STDOUT go to `copyRows`, or are
    // read and dropped without one.
    PGRunOutcome run(const QByteArray &sql, const QList<PGParameter> &parameters, bool binaryResults,
                     const RowSink &sink, int wakeFD, const CopyRowSink *copyRows = nullptr);

    // Runs a COPY ... TO STDOUT statement and hands its rows to `copyRows`.
    // The outcome's command tag carries the row count.
    PGRunOutcome copyOut(const QByteArray &sql, const CopyRowSink &copyRows, int wakeFD);

    // Called before each statement of a pipeline is sent: the statement, or
    // none to end the input.
    using PipelineSource = std::function<std::optional<PGPipelineStatement>()>;
    // Called once per statement that succeeded, in order, with its command
    // tag, after its rows went to the sink.
    using PipelineAnswer = std::function<void(const std::optional<QString> &commandTag)>;

    // Sends statements in pipeline mode, results in text format, a bounded
    // number of them unanswered at a time. The first error stops the input
    // (the server skips what was sent after it) and is the outcome's error,
    // returned once every statement sent has been answered.
    PGRunOutcome runPipeline(const PipelineSource &next, const RowSink &sink, const PipelineAnswer &answered,
                             int wakeFD);

    // Runs `sql` as run() does, in pipeline mode after the statements of
    // `opening` and before those of `closing`, which follow a sync of their
    // own: everything goes out at once and is answered in one round trip.
    // A failed opening statement skips the rest of the opening and `sql`;
    // the closing statements run in any case. The outcome is that of the
    // opening and `sql`: the first failure, else the tag of `sql`. The
    // closing statements' failures are left to the transaction status.
    PGRunOutcome runEnclosed(const QList<QByteArray> &opening, const QByteArray &sql,
                             const QList<PGParameter> &parameters, bool binaryResults, const RowSink &sink,
                             const QList<QByteArray> &closing, int wakeFD);

    // Called for each piece of COPY data: the piece, or none at the end of
    // the data. A throw ends the copy with an error (the server fails the
    // statement) and comes back as `failure` once the server has answered.
    using CopySource = std::function<std::optional<QByteArray>()>;

    // Runs a COPY ... FROM STDIN statement and sends it the source's data.
    // The outcome's command tag carries the row count.
    PGRunOutcome copyIn(const QByteArray &sql, const CopySource &next, std::exception_ptr &failure, int wakeFD);

    // libpq's view after the last statement: the connection is gone (or
    // stuck in a pipeline it could not finish).
    bool isBroken() const;
    PGTransactionStatusType transactionStatus() const;
    int socket() const;
    // The libpq connection itself, for code that speaks libpq directly.
    PGconn *handle() const { return m_conn; }
    // Reads what the server sent while no statement runs, without waiting;
    // false when the connection is gone.
    bool consumeIdleInput();
    // What asks the server to cancel this connection's running statement
    // (see requestCancel); it outlives the connection.
    std::shared_ptr<PGcancel> cancelHandle() const;
    qint64 connectionID() const { return m_connectionID; }

private:
    PGConnection(PGconn *connection, qint64 connectionID);

    enum class Wait { ready, interrupted, timedOut };
    Wait waitFor(bool read, bool write, std::optional<Clock::time_point> deadline, int wakeFD) const;
    // Whether OpenSSL holds bytes it decrypted that libpq has not read yet.
    bool tlsHoldsInput() const;
    // Queues one statement with the extended protocol; false when libpq
    // refused it (the connection's error message says why).
    bool send(const QByteArray &sql, const QList<PGParameter> &parameters, bool binaryResults);
    // The next result once it has wholly arrived, or null after the last;
    // null with `interrupted` set when a wake ended the wait.
    PGresult *awaitResult(int wakeFD, bool &interrupted);
    // Sends the pieces of a copy and its end; false when interrupted.
    bool sendCopyData(const CopySource &next, std::exception_ptr &failure, int wakeFD);
    // Enters pipeline mode unless a wake is already waiting or libpq
    // refuses; false with `outcome` saying which.
    bool enterPipeline(int wakeFD, PGRunOutcome &outcome);
    // Sends what libpq has buffered; false when interrupted.
    bool flush(int wakeFD);
    PGClientError errorFromResult(const PGresult *result) const;
    PGClientError errorFromConnection() const;
    static void receiveNotice(void *self, const PGresult *result);

    PGconn *m_conn = nullptr;
    qint64 m_connectionID = 0;
    // Since the last run() began; a few at most are kept.
    QList<PGErrorFields> m_transactionWarnings;
};

} // namespace varn
