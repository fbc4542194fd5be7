#pragma once

#include "core/ConnectionConfig.h"
#include "postgres/DatabaseSession.h"
#include "postgres/SessionError.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct pg_result; // libpq's PGresult

struct pg_cancel;

struct pg_conn; // libpq's PGconn

namespace varn {

class PGConnection;
class WakePipe;
struct LocalSettingsUnit;
struct PGRunOutcome;

// Where the network connection goes instead of the configured host and
// port: the loopback end of an SSH tunnel.
struct SessionEndpoint
{
    QString host;
    qint64 port = 0;

    bool operator==(const SessionEndpoint &) const = default;
};

// The one link to a PostgreSQL server, over libpq.
//
// Statements, connect and disconnect run one at a time (a statement blocks
// its caller's thread until it ends). status(), transactionState(),
// typeMap(), capabilities(), backendPID() and cancelCurrentQuery() answer
// from any thread at any moment, also while a statement runs; disconnect()
// from another thread interrupts a running connect; a running statement is
// first asked to cancel and given a moment to end, so that its caller's
// outcome is what happened on the server.
class PostgresSession : public DatabaseSession
{
    // The benchmarks' bare loops borrow the libpq connection through it
    // (bench/support); the program itself has no such way in.
    friend struct SessionConnectionLender;

public:
    explicit PostgresSession(ConnectionConfig config, std::optional<QString> password = std::nullopt,
                             std::optional<SessionEndpoint> overrideEndpoint = std::nullopt);
    ~PostgresSession() override;

    PostgresSession(const PostgresSession &) = delete;
    PostgresSession &operator=(const PostgresSession &) = delete;

    const ConnectionConfig &config() const { return m_config; }
    const std::optional<SessionEndpoint> &overrideEndpoint() const { return m_overrideEndpoint; }

    ConnectionStatus status() const override;
    TransactionState transactionState() const override;
    PGTypeMap typeMap() const override;
    std::optional<ServerCapabilities> capabilities() const override;
    std::optional<qint64> backendPID() const;

    void connect() override;
    void disconnect() override;
    qint64 idleConnection() const override;
    int duplicateSocket(qint64 connection) const override;
    // Gives way at once to a statement or disconnect that holds the
    // connection: they see a closed connection themselves.
    void checkIdleConnection() override;
    void noteOwnTransactionLost() override;
    using DatabaseSession::execute;
    QueryResult execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit) override;
    // In libpq's pipeline mode; results are read in text format.
    void executePipeline(const NextStatement &next, const StatementAnswered &answered) override;
    bool canCopyIn() const override { return true; }
    QueryResult copyIn(const QString &sql, const CopyData &next) override;
    bool canCopyOut() const override { return true; }
    QueryResult copyOut(const QString &sql, const QStringList &columnNames, qint64 batchRows,
                        const RowBatchSink &sink) override;
    QueryResult copyOutRows(const QString &sql, qsizetype fieldCount, const CopyRowSink &row) override;
    // Reads the rows in libpq's single-row mode and decodes them batch by
    // batch while the server goes on sending. A sink that throws makes the
    // session cancel the statement and read what is left of it.
    QueryResult executeStreamed(const QString &sql, const SQLParameters &parameters, qint64 batchRows,
                                const RowBatchSink &sink) override;
    // Keeps the first rows twice while they arrive: once in the result, once
    // in the copy handed over.
    QueryResult executeWithFirstRows(const QString &sql, const SQLParameters &parameters, qint64 count,
                                     const FirstRows &firstRows) override;
    // Runs the body in a unit of its own with loadableTextSettings() made
    // local, every time: a setting can change without a statement of this
    // session (a reload of the server's configuration), and through a
    // transaction pooler each transaction may run on another server
    // connection.
    void readLoadableText(const std::function<void(DatabaseSession &)> &body) override;
    // The same unit, its statements sent along with the read's in one
    // round trip; the read's rows arrive as executeWithFirstRows() hands
    // them over.
    QueryResult readLoadableRows(const QString &sql, const SQLParameters &parameters, qint64 count,
                                 const FirstRows &firstRows) override;
    // Asks the server, over a short-lived second connection, to cancel the
    // statement this session runs. Its failures are not translated. During
    // a connect it ends the connect instead.
    void cancelCurrentQuery() override;

    // Turns a failure of libpq (PGClientError) into what callers see: a
    // PGServerError for anything the server said, SessionError::connectFailed
    // with a fixed text for libpq's own failures. Any other failure comes
    // back unchanged.
    static std::exception_ptr normalize(const std::exception_ptr &failure);

    // "PostgreSQL 15.4" from version(); "PostgreSQL <major>" when the text
    // has fewer than two words.
    static QString shortVersion(const QString &versionText, qint64 versionNumber);
    // The leading run of letters of an SQL text, upper-cased.
    static QString firstKeyword(const QString &sql);
    // The reasons of the lost status when the server ended the connection,
    // and when it did so with a transaction open.
    static QString lostConnectionReason();
    static QString lostTransactionReason();

    // What a command tag tells: the command and, for the tags that carry
    // one, the row count.
    struct CommandTag
    {
        QString command;
        std::optional<qint64> rowCount;
        bool operator==(const CommandTag &) const = default;
    };
    static CommandTag readCommandTag(const QString &tag);

    // When a connect that starts `now` gives up: `seconds` later; past a
    // century never, and a time-out below minus a century counts as that
    // (already passed), so a hand-edited number cannot overflow the clock.
    static std::chrono::steady_clock::time_point connectDeadline(qint64 seconds,
                                                                 std::chrono::steady_clock::time_point now);

private:
    using ConnectionOptions = std::vector<std::pair<QByteArray, QByteArray>>;

    // The libpq options of this session, certificate files already read.
    QByteArray makeConfiguration() const;
    void appendTLSOptions(ConnectionOptions &options) const;
    void readCertificateFiles() const;

    void loadServerInformation();
    // execute(), executeWithFirstRows() and readLoadableRows(): a
    // `firstCount` of 0 hands over nothing; a `unit` encloses the statement.
    QueryResult executeCollected(const QString &sql, const SQLParameters &parameters, qint64 rowLimit,
                                 qint64 firstCount, const FirstRows &firstRows,
                                 const LocalSettingsUnit *unit = nullptr);
    // Runs one statement (under m_runMutex), in binary, and once more in
    // text when a column type has no binary form and `restart` agrees;
    // with a `unit`, sent along with the unit's statements.
    PGRunOutcome runStatement(const QString &sql, const SQLParameters &parameters,
                              const std::function<void(const pg_result *)> &sink,
                              const std::function<bool()> &restart, const LocalSettingsUnit *unit = nullptr);
    // The transaction state after a statement that succeeded.
    // The duration, command and row count of a statement that ran, and the
    // transaction state after it.
    void finishSucceeded(const QString &sql, const PGRunOutcome &outcome, std::chrono::steady_clock::time_point start,
                         QueryResult &result);
    // The same, for a statement that a function of the caller fed or read:
    // that function's failure, which stopped the statement, counts before
    // the statement's own and is thrown after it ended.
    void finishWithCallerFailure(const QString &sql, const PGRunOutcome &outcome,
                                 std::chrono::steady_clock::time_point start, const std::exception_ptr &callerFailure,
                                 QueryResult &result);
    void noteSuccess(const QString &sql, const std::optional<QString> &command);
    // Runs a COPY ... TO STDOUT under m_runMutex, handing each row to `row`;
    // `stop` gets what ended it early (a row of another width, or `row`'s
    // own failure), after which the statement is cancelled.
    PGRunOutcome runCopyOut(const QString &sql, qsizetype fieldCount, const CopyRowSink &row,
                            std::exception_ptr &stop);
    // The program sends and reads UTF-8 only: after a statement that set
    // another client_encoding, sets UTF-8 again and says so in `result`'s
    // notices. Held under m_runMutex.
    void keepUTF8(QueryResult *result);
    // Notes a failed statement (dropping a connection that is gone) and
    // throws its translated error.
    [[noreturn]] void fail(const QString &sql, const PGRunOutcome &outcome);
    void noteStatementOutcome(const QString &sql, const std::exception_ptr &error,
                              const std::optional<QString> &command);
    // Closes the connection (held under m_runMutex).
    void dropConnection();
    // After the server ended the connection during `sql` (empty: while
    // idle): the status is lost, no transaction is open, and the reason
    // says when the server rolled an open one back.
    void noteConnectionLost(const QString &sql);

    const ConnectionConfig m_config;
    const std::optional<QString> m_password;
    const std::optional<SessionEndpoint> m_overrideEndpoint;

    // Held for the whole of connect, execute and disconnect.
    std::timed_mutex m_runMutex;
    std::unique_ptr<PGConnection> m_connection; // guarded by m_runMutex
    std::unique_ptr<WakePipe> m_wake;
    std::atomic<int> m_disconnectsWaiting{0};

    // Guards the fields below; never held while waiting on the network.
    mutable std::mutex m_stateMutex;
    ConnectionStatus m_status = ConnectionStatus::disconnected();
    TransactionState m_transactionState = TransactionState::idle;
    PGTypeMap m_typeMap;
    std::optional<ServerCapabilities> m_capabilities;
    std::optional<qint64> m_backendPID;
    int m_socket = -1; // of the open connection
    qint64 m_connectionID = 0; // of the open connection
    std::shared_ptr<pg_cancel> m_cancelHandle; // of the open connection
    bool m_connectCancelled = false;           // cancelCurrentQuery() during a connect
};

} // namespace varn
