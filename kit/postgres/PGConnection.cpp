#include "PGConnection.h"

#include <thread>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <libintl.h>
#endif

Q_LOGGING_CATEGORY(lcSession, "varn.session", QtWarningMsg)

namespace varn {

namespace {

// Written once when the application quits and never cleared.
WakePipe &quitPipe()
{
    static WakePipe pipe;
    return pipe;
}

std::atomic<bool> g_interrupted{false};

// An encrypted key must never make OpenSSL ask for a passphrase on the
// terminal: libpq only installs its own callback when sslpassword is set.
int noKeyPassphrase(char *buffer, int size, PGconn *)
{
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}

void setUpLibpqOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        PQsetSSLKeyPassHook_OpenSSL(noKeyPassphrase);
#ifdef __GLIBC__
        // libpq's messages are classified by their English phrases, so its
        // translations must not apply. libpq binds its text domain on its
        // first translated message; make that happen, then point the domain
        // at a folder without catalogs.
        char *error = nullptr;
        PQconninfoOption *options = PQconninfoParse("=", &error);
        PQconninfoFree(options);
        PQfreemem(error);
        const QByteArray major = QByteArray::number(PQlibVersion() / 10000);
        bindtextdomain(QByteArray("libpq5-" + major).constData(), "/dev/null/varn-no-catalogs");
        bindtextdomain("libpq5", "/dev/null/varn-no-catalogs");
#endif
    });
}

PGErrorFields fieldsOf(const PGresult *result)
{
    const auto field = [result](int code) -> std::optional<QString> {
        const char *value = PQresultErrorField(result, code);
        if (!value)
            return std::nullopt;
        return QString::fromUtf8(value);
    };
    PGErrorFields fields;
    fields.severity = field(PG_DIAG_SEVERITY);
    fields.severityNonLocalized = field(PG_DIAG_SEVERITY_NONLOCALIZED);
    fields.sqlState = field(PG_DIAG_SQLSTATE);
    fields.message = field(PG_DIAG_MESSAGE_PRIMARY);
    fields.detail = field(PG_DIAG_MESSAGE_DETAIL);
    fields.hint = field(PG_DIAG_MESSAGE_HINT);
    fields.position = field(PG_DIAG_STATEMENT_POSITION);
    fields.routine = field(PG_DIAG_SOURCE_FUNCTION);
    return fields;
}

} // namespace

WakePipe::WakePipe()
{
    if (::pipe(m_fds) == 0) {
        for (int fd : m_fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else {
        m_fds[0] = m_fds[1] = -1;
    }
}

WakePipe::~WakePipe()
{
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void WakePipe::wake()
{
    if (m_fds[1] < 0)
        return;
    const char byte = 1;
    // A full pipe is already readable: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(m_fds[1], &byte, 1);
}

void WakePipe::clear()
{
    if (m_fds[0] < 0)
        return;
    char buffer[64];
    while (::read(m_fds[0], buffer, sizeof buffer) > 0) {
    }
}

void requestCancel(const std::shared_ptr<PGcancel> &handle)
{
    if (!handle)
        return;
    std::thread([handle] {
        char error[256];
        PQcancel(handle.get(), error, int(sizeof error)); // nothing to report to: the statement's end tells
    }).detach();
}

void interruptAllConnections()
{
    g_interrupted.store(true);
    quitPipe().wake();
}

bool connectionsInterrupted()
{
    return g_interrupted.load();
}

PGConnection::PGConnection(PGconn *connection, qint64 connectionID)
    : m_conn(connection), m_connectionID(connectionID)
{
}

PGConnection::~PGConnection()
{
    if (m_conn)
        PQfinish(m_conn);
}

std::unique_ptr<PGConnection> PGConnection::open(const QByteArray &conninfo, qint64 connectionID,
                                                 Clock::time_point deadline, int wakeFD)
{
    setUpLibpqOnce();

    // Everything travels in one conninfo text given as an expanded dbname:
    // only that form can set an option to an empty value, which keeps libpq
    // from filling it from the environment.
    const char *const keywords[] = {"dbname", nullptr};
    const char *const values[] = {conninfo.constData(), nullptr};
    PGconn *raw = PQconnectStartParams(keywords, values, 1);
    if (!raw)
        throw PGClientError(PGClientError::Code::outOfMemory, QStringLiteral("out of memory"));

    std::unique_ptr<PGConnection> connection(new PGConnection(raw, connectionID));
    PQsetNoticeReceiver(raw, &PGConnection::receiveNotice, connection.get());
    // libpq 15 gives no fields for errors met during the handshake; in
    // verbose form the SQLSTATE is at least part of the text.
    PQsetErrorVerbosity(raw, PQERRORS_VERBOSE);

    const auto fail = [&connection]() -> PGClientError {
        const QString message = QString::fromUtf8(PQerrorMessage(connection->m_conn));
        if (auto fields = PGClientError::parseConnectError(message))
            return PGClientError(PGClientError::Code::serverError, message, std::move(fields));
        return PGClientError(PGClientError::classify(message), message);
    };

    if (PQstatus(raw) == CONNECTION_BAD)
        throw fail();

    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED)
            throw fail();
        const Wait wait = connection->waitFor(polling == PGRES_POLLING_READING, polling == PGRES_POLLING_WRITING,
                                              deadline, wakeFD);
        if (wait == Wait::interrupted)
            throw PGClientError(PGClientError::Code::clientClosedConnection,
                                QStringLiteral("connection closed by the client"));
        if (wait == Wait::timedOut)
            throw PGClientError(PGClientError::Code::connectionError, QStringLiteral("timeout expired"));
        polling = PQconnectPoll(raw);
    }

    PQsetErrorVerbosity(raw, PQERRORS_DEFAULT);
    if (PQsetnonblocking(raw, 1) != 0)
        throw PGClientError(PGClientError::classify(QString::fromUtf8(PQerrorMessage(raw))),
                            QString::fromUtf8(PQerrorMessage(raw)));
    return connection;
}

std::shared_ptr<PGcancel> PGConnection::cancelHandle() const
{
    PGcancel *handle = PQgetCancel(m_conn);
    if (!handle)
        return nullptr;
    return std::shared_ptr<PGcancel>(handle, &PQfreeCancel);
}

PGConnection::Wait PGConnection::waitFor(bool read, bool write, std::optional<Clock::time_point> deadline,
                                         int wakeFD) const
{
    const int socket = PQsocket(m_conn);
    if (socket < 0)
        return Wait::ready; // libpq reports the broken connection itself

    for (;;) {
        if (connectionsInterrupted())
            return Wait::interrupted;
        if (read && tlsHoldsInput())
            return Wait::ready;
        pollfd fds[3] = {
            {socket, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0},
            {quitPipe().readFD(), POLLIN, 0},
            {wakeFD, POLLIN, 0},
        };
        const nfds_t count = wakeFD >= 0 ? 3 : 2;

        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return Wait::timedOut;
            timeout = left > 60'000 ? 60'000 : int(left);
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::ready; // let libpq meet the failure on the socket
        }
        if ((fds[1].revents & POLLIN) || (count == 3 && (fds[2].revents & POLLIN)))
            return Wait::interrupted;
        if (fds[0].revents)
            return Wait::ready;
        // A timeout here loops to recheck the deadline.
    }
}

bool PGConnection::tlsHoldsInput() const
{
    // libpq reads once into the room its buffer has left, and a TLS record
    // can be larger: the rest stays decrypted in OpenSSL, and the socket
    // shows nothing more to read although the answer is all here. Only
    // whole records count, so this cannot spin on a record still arriving.
    if (!PQsslInUse(m_conn))
        return false;
    const auto *ssl = static_cast<const SSL *>(PQsslStruct(m_conn, "OpenSSL"));
    return ssl && SSL_pending(ssl) > 0;
}

bool PGConnection::flush(int wakeFD)
{
    for (;;) {
        const int result = PQflush(m_conn);
        if (result <= 0)
            return true; // sent, or failed: the results report a failure
        const Wait wait = waitFor(true, true, std::nullopt, wakeFD);
        if (wait == Wait::interrupted)
            return false;
        // Reading keeps the server from stalling while it waits for us.
        if (!PQconsumeInput(m_conn))
            return true;
    }
}

PGClientError PGConnection::errorFromConnection() const
{
    const QString message = QString::fromUtf8(PQerrorMessage(m_conn));
    return PGClientError(PGClientError::classify(message), message);
}

PGClientError PGConnection::errorFromResult(const PGresult *result) const
{
    PGErrorFields fields = fieldsOf(result);
    QString message = QString::fromUtf8(PQresultErrorMessage(result));
    if (message.trimmed().isEmpty())
        message = QString::fromUtf8(PQerrorMessage(m_conn));
    if (!fields.isEmpty())
        return PGClientError(PGClientError::Code::serverError, message, std::move(fields));
    return PGClientError(PGClientError::classify(message), message);
}

namespace {

PGRunOutcome interruptedOutcome()
{
    PGRunOutcome outcome;
    outcome.interrupted = true;
    outcome.error = PGClientError(PGClientError::Code::clientClosedConnection,
                                  QStringLiteral("connection closed by the client"));
    return outcome;
}

} // namespace

bool PGConnection::send(const QByteArray &sql, const QList<PGParameter> &parameters, bool binaryResults)
{
    // Parameters go as text (or the server's guess for NULL) in binary
    // format with explicit lengths: the text format would end a value at
    // an embedded NUL without a word.
    const int count = int(parameters.size());
    std::vector<Oid> types(count);
    std::vector<const char *> values(count);
    std::vector<int> lengths(count);
    std::vector<int> formats(count, 1);
    static const char empty = '\0';
    for (int i = 0; i < count; ++i) {
        const PGParameter &parameter = parameters[i];
        types[i] = parameter.typeOID;
        if (parameter.bytes) {
            values[i] = parameter.bytes->isEmpty() ? &empty : parameter.bytes->constData();
            lengths[i] = int(parameter.bytes->size());
        }
    }
    return PQsendQueryParams(m_conn, sql.constData(), count, types.data(), values.data(), lengths.data(),
                             formats.data(), binaryResults ? 1 : 0)
        != 0;
}

bool PGConnection::enterPipeline(int wakeFD, PGRunOutcome &outcome)
{
    pollfd wake = {wakeFD, POLLIN, 0};
    if (connectionsInterrupted() || (wakeFD >= 0 && ::poll(&wake, 1, 0) > 0)) {
        outcome = interruptedOutcome();
        return false;
    }
    if (!PQenterPipelineMode(m_conn)) {
        outcome.error = errorFromConnection();
        return false;
    }
    return true;
}

PGRunOutcome PGConnection::runPipeline(const PipelineSource &next, const RowSink &sink, const PipelineAnswer &answered,
                                       int wakeFD)
{
    PGRunOutcome outcome;
    if (!enterPipeline(wakeFD, outcome))
        return outcome;

    // Enough statements in flight to hide the round trip, few enough that
    // neither side's buffers fill while the other waits.
    constexpr qint64 window = 1000;
    qint64 sent = 0;
    qint64 answeredCount = 0;
    bool synced = false;   // the input ended and the closing sync is queued
    bool syncSeen = false; // the server answered that sync
    bool inStatement = false;
    bool statementFailed = false;
    std::optional<QString> tag;

    const auto broken = [this, &outcome] {
        if (PQstatus(m_conn) != CONNECTION_BAD)
            return false;
        if (!outcome.error)
            outcome.error = errorFromConnection();
        return true;
    };

    while (!syncSeen) {
        bool queued = false;
        while (!synced) {
            std::optional<PGPipelineStatement> statement;
            if (!outcome.error) {
                if (sent - answeredCount >= window)
                    break;
                statement = next();
            }
            if (!statement) {
                if (!PQpipelineSync(m_conn)) {
                    if (!outcome.error)
                        outcome.error = errorFromConnection();
                    return outcome; // left in pipeline mode: isBroken() says so
                }
                synced = true;
                break;
            }
            if (!send(statement->sql, statement->parameters, false)) {
                if (!outcome.error)
                    outcome.error = errorFromConnection();
                return outcome;
            }
            ++sent;
            queued = true;
        }
        // Without a flush request the server holds its answers until the
        // sync, and the window would never open again.
        if (queued && !synced)
            PQsendFlushRequest(m_conn);
        if (!flush(wakeFD))
            return interruptedOutcome();

        while (!PQisBusy(m_conn)) {
            PGresult *result = PQgetResult(m_conn);
            if (!result) {
                if (!inStatement)
                    break; // nothing more has arrived
                inStatement = false;
                ++answeredCount;
                if (!statementFailed && !outcome.error)
                    answered(tag);
                statementFailed = false;
                tag.reset();
                continue;
            }
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_PIPELINE_SYNC) {
                syncSeen = true;
                PQclear(result);
                continue;
            }
            inStatement = true;
            switch (status) {
            case PGRES_SINGLE_TUPLE: // libpq 15 may keep single-row mode from the statement before
                if (!outcome.error)
                    sink(result);
                break;
            case PGRES_TUPLES_OK:
                if (!outcome.error && PQntuples(result) > 0)
                    sink(result);
                tag = QString::fromUtf8(PQcmdStatus(result));
                break;
            case PGRES_COMMAND_OK:
                tag = QString::fromUtf8(PQcmdStatus(result));
                break;
            case PGRES_EMPTY_QUERY:
                break;
            case PGRES_PIPELINE_ABORTED:
                statementFailed = true;
                break;
            default:
                statementFailed = true;
                if (!outcome.error)
                    outcome.error = errorFromResult(result);
                break;
            }
            PQclear(result);
        }
        if (syncSeen || broken())
            break;
        if (synced || sent - answeredCount >= window) {
            if (waitFor(true, false, std::nullopt, wakeFD) == Wait::interrupted)
                return interruptedOutcome();
            if (!PQconsumeInput(m_conn) && broken())
                break;
        }
    }

    if (syncSeen)
        PQexitPipelineMode(m_conn);
    if (outcome.error)
        outcome.commandTag.reset();
    else
        outcome.commandTag = tag;
    return outcome;
}

PGRunOutcome PGConnection::runEnclosed(const QList<QByteArray> &opening, const QByteArray &sql,
                                       const QList<PGParameter> &parameters, bool binaryResults, const RowSink &sink,
                                       const QList<QByteArray> &closing, int wakeFD)
{
    PGRunOutcome outcome;
    if (!enterPipeline(wakeFD, outcome))
        return outcome;
    bool queued = true;
    for (const QByteArray &statement : opening)
        queued = queued && send(statement, {}, false);
    queued = queued && send(sql, parameters, binaryResults);
    // The closing statements behind a sync of their own, so that a failure
    // before them does not skip them.
    queued = queued && PQpipelineSync(m_conn);
    for (const QByteArray &statement : closing)
        queued = queued && send(statement, {}, false);
    queued = queued && PQpipelineSync(m_conn);
    if (!queued) {
        outcome.error = errorFromConnection();
        return outcome; // left in pipeline mode: isBroken() says so
    }
    if (!flush(wakeFD))
        return interruptedOutcome();

    const qsizetype read = opening.size();
    qsizetype statement = 0; // whose results come next
    bool inStatement = false;
    bool idleBefore = false; // the last call gave no result either
    int syncs = 0;
    while (syncs < 2) {
        // Set for each statement before its first result is asked for.
        if (statement == read && !inStatement)
            PQsetSingleRowMode(m_conn);
        bool stopped = false;
        PGresult *result = awaitResult(wakeFD, stopped);
        if (stopped)
            return interruptedOutcome();
        if (!result) {
            if (inStatement) {
                inStatement = false;
                ++statement;
            } else if (PQstatus(m_conn) == CONNECTION_BAD || std::exchange(idleBefore, true)) {
                // libpq gives one empty answer after a sync; a second one
                // means nothing more will come.
                break;
            }
            continue;
        }
        idleBefore = false;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_PIPELINE_SYNC) {
            ++syncs;
            PQclear(result);
            continue;
        }
        inStatement = true;
        const bool ours = statement <= read;
        switch (status) {
        case PGRES_SINGLE_TUPLE:
            if (statement == read && !outcome.error)
                sink(result);
            break;
        case PGRES_TUPLES_OK:
            if (statement == read && !outcome.error) {
                sink(result);
                outcome.commandTag = QString::fromUtf8(PQcmdStatus(result));
            }
            break;
        case PGRES_COMMAND_OK:
            if (statement == read && !outcome.error)
                outcome.commandTag = QString::fromUtf8(PQcmdStatus(result));
            break;
        case PGRES_EMPTY_QUERY:
        case PGRES_PIPELINE_ABORTED:
            break;
        default:
            if (ours && !outcome.error)
                outcome.error = errorFromResult(result);
            break;
        }
        PQclear(result);
    }

    if (syncs == 2)
        PQexitPipelineMode(m_conn);
    else if (!outcome.error)
        outcome.error = errorFromConnection(); // left in pipeline mode: isBroken() says so
    if (outcome.error)
        outcome.commandTag.reset();
    return outcome;
}

PGresult *PGConnection::awaitResult(int wakeFD, bool &interrupted)
{
    while (PQisBusy(m_conn)) {
        if (waitFor(true, false, std::nullopt, wakeFD) == Wait::interrupted) {
            interrupted = true;
            return nullptr;
        }
        if (!PQconsumeInput(m_conn))
            break; // PQgetResult reports the failure
    }
    return PQgetResult(m_conn);
}

PGRunOutcome PGConnection::copyIn(const QByteArray &sql, const CopySource &next, std::exception_ptr &failure,
                                  int wakeFD)
{
    pollfd wake = {wakeFD, POLLIN, 0};
    if (connectionsInterrupted() || (wakeFD >= 0 && ::poll(&wake, 1, 0) > 0))
        return interruptedOutcome();

    PGRunOutcome outcome;
    if (!send(sql, {}, false)) {
        outcome.error = errorFromConnection();
        return outcome;
    }
    if (!flush(wakeFD))
        return interruptedOutcome();

    for (;;) {
        bool stopped = false;
        PGresult *result = awaitResult(wakeFD, stopped);
        if (stopped)
            return interruptedOutcome();
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK) {
            if (!outcome.error)
                outcome.commandTag = QString::fromUtf8(PQcmdStatus(result));
        } else if (status != PGRES_COPY_IN && !outcome.error) {
            outcome.error = errorFromResult(result);
        }
        PQclear(result);
        if (status == PGRES_COPY_IN && !sendCopyData(next, failure, wakeFD))
            return interruptedOutcome();
        // Any other copy state means the statement was not a COPY FROM
        // STDIN; libpq would hand the same state back for ever.
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            PQputCopyEnd(m_conn, "unexpected copy direction");
            break;
        }
    }

    if (outcome.error)
        outcome.commandTag.reset();
    else if (PQstatus(m_conn) == CONNECTION_BAD)
        outcome.error = errorFromConnection();
    return outcome;
}

bool PGConnection::sendCopyData(const CopySource &next, std::exception_ptr &failure, int wakeFD)
{
    for (;;) {
        std::optional<QByteArray> piece;
        try {
            piece = next();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!piece)
            break;
        // libpq grows its buffer to take the whole piece; sending it before
        // the next one keeps memory to one piece.
        int put = PQputCopyData(m_conn, piece->constData(), int(piece->size()));
        if (put == 0) {
            // libpq could not make room: once its buffer is sent it can.
            if (!flush(wakeFD))
                return false;
            put = PQputCopyData(m_conn, piece->constData(), int(piece->size()));
            if (put == 0) {
                // A piece left out must fail the copy, never shorten it.
                failure = std::make_exception_ptr(
                    PGClientError(PGClientError::Code::outOfMemory, QStringLiteral("out of memory")));
                break;
            }
        }
        if (put < 0)
            break; // the server failed the copy, or the connection broke: the result tells
        if (!flush(wakeFD))
            return false;
    }
    int ended = 0;
    while ((ended = PQputCopyEnd(m_conn, failure ? "stopped by the client" : nullptr)) == 0) {
        if (waitFor(false, true, std::nullopt, wakeFD) == Wait::interrupted)
            return false;
    }
    return flush(wakeFD);
}

PGRunOutcome PGConnection::copyOut(const QByteArray &sql, const CopyRowSink &copyRows, int wakeFD)
{
    // A statement that is no COPY sends rows; they are not the caller's.
    return run(sql, {}, false, [](const PGresult *) {}, wakeFD, &copyRows);
}

PGRunOutcome PGConnection::run(const QByteArray &sql, const QList<PGParameter> &parameters, bool binaryResults,
                               const RowSink &sink, int wakeFD, const CopyRowSink *copyRows)
{
    PGRunOutcome outcome;
    const auto interrupted = [&outcome]() -> PGRunOutcome & {
        outcome = interruptedOutcome();
        return outcome;
    };
    // A disconnect already waiting: send nothing.
    pollfd wake = {wakeFD, POLLIN, 0};
    if (connectionsInterrupted() || (wakeFD >= 0 && ::poll(&wake, 1, 0) > 0))
        return interrupted();

    m_transactionWarnings.clear();
    if (!send(sql, parameters, binaryResults)) {
        outcome.error = errorFromConnection();
        return outcome;
    }
    PQsetSingleRowMode(m_conn);
    if (!flush(wakeFD))
        return interrupted();

    for (;;) {
        bool stopped = false;
        PGresult *result = awaitResult(wakeFD, stopped);
        if (stopped)
            return interrupted();
        if (!result)
            break;

        switch (PQresultStatus(result)) {
        case PGRES_SINGLE_TUPLE:
            if (!outcome.error)
                sink(result);
            break;
        case PGRES_TUPLES_OK:
            if (!outcome.error) {
                // Also without rows: a result that has none still has columns.
                sink(result);
                outcome.commandTag = QString::fromUtf8(PQcmdStatus(result));
            }
            break;
        case PGRES_COMMAND_OK:
            if (!outcome.error)
                outcome.commandTag = QString::fromUtf8(PQcmdStatus(result));
            break;
        case PGRES_EMPTY_QUERY:
            break;
        case PGRES_COPY_OUT: {
            // Without a taker the copied data is no result set: read it and
            // drop it.
            for (;;) {
                char *buffer = nullptr;
                const int got = PQgetCopyData(m_conn, &buffer, 1);
                if (got > 0 && copyRows && !outcome.error)
                    (*copyRows)(buffer, got);
                if (buffer)
                    PQfreemem(buffer);
                if (got > 0)
                    continue;
                if (got < 0)
                    break; // done, or failed: the next result says which
                if (waitFor(true, false, std::nullopt, wakeFD) == Wait::interrupted) {
                    PQclear(result);
                    return interrupted();
                }
                if (!PQconsumeInput(m_conn))
                    break;
            }
            break;
        }
        case PGRES_COPY_IN:
        case PGRES_COPY_BOTH: {
            // There is no data to send: end the copy with an error so the
            // server fails the statement instead of waiting for rows.
            int ended = 0;
            while ((ended = PQputCopyEnd(m_conn, "COPY FROM STDIN is not supported")) == 0) {
                if (waitFor(false, true, std::nullopt, wakeFD) == Wait::interrupted) {
                    PQclear(result);
                    return interrupted();
                }
            }
            if (!flush(wakeFD)) {
                PQclear(result);
                return interrupted();
            }
            break;
        }
        default: // PGRES_FATAL_ERROR, PGRES_NONFATAL_ERROR, PGRES_BAD_RESPONSE, pipeline states
            // A server FATAL comes with fields and is followed by libpq's
            // own note about the closed connection: the first one counts.
            if (!outcome.error)
                outcome.error = errorFromResult(result);
            break;
        }
        PQclear(result);
    }

    if (outcome.error)
        outcome.commandTag.reset();
    else if (PQstatus(m_conn) == CONNECTION_BAD)
        outcome.error = errorFromConnection();
    outcome.transactionWarnings = std::exchange(m_transactionWarnings, {});
    return outcome;
}

bool PGConnection::isBroken() const
{
    return PQstatus(m_conn) == CONNECTION_BAD || PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF;
}

int PGConnection::socket() const
{
    return PQsocket(m_conn);
}

bool PGConnection::consumeIdleInput()
{
    // A notice or a notification is read and dropped; a server that said
    // goodbye (FATAL, then the close) leaves the connection bad.
    if (PQconsumeInput(m_conn) == 0 || PQstatus(m_conn) == CONNECTION_BAD)
        return false;
    while (PGnotify *notification = PQnotifies(m_conn))
        PQfreemem(notification);
    return true;
}

PGTransactionStatusType PGConnection::transactionStatus() const
{
    return PQtransactionStatus(m_conn);
}

void PGConnection::receiveNotice(void *self, const PGresult *result)
{
    auto *connection = static_cast<PGConnection *>(self);
    const char *severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    // A statement that warns in a loop must not fill the memory.
    constexpr qsizetype keptWarnings = 8;
    const char *sqlState = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (sqlState && qstrncmp(sqlState, "25", 2) == 0 && connection->m_transactionWarnings.size() < keptWarnings)
        connection->m_transactionWarnings.append(fieldsOf(result));
    const QString text = PGClientError::tidyMessage(QString::fromUtf8(PQresultErrorMessage(result)));
    // Notices without a SQLSTATE are libpq's own remarks about the protocol.
    const bool warning = !PQresultErrorField(result, PG_DIAG_SQLSTATE)
        || (severity && qstrcmp(severity, "WARNING") == 0);
    if (warning)
        qCWarning(lcSession).noquote() << "connection" << connection->m_connectionID << text;
    else
        qCInfo(lcSession).noquote() << "connection" << connection->m_connectionID << text;
}

} // namespace varn
