#pragma once

#include "core/Catalog.h"
#include "core/ConnectionConfig.h"
#include "core/PGType.h"
#include "core/QueryResult.h"
#include "core/SQLParameters.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <optional>

namespace varn {

class PGCopyTextRow;

// One statement of a pipeline: its text and its text parameters.
struct PipelineStatement
{
    QString sql;
    SQLParameters parameters;
};

// The interface through which statements run. Implementations are
// thread-safe and synchronous: callers run them on the session's own worker
// thread. Failures are thrown as varn::Error subclasses.
class DatabaseSession {
public:
    static constexpr qint64 noRowLimit = std::numeric_limits<qint64>::max();

    // Receives one batch of a streamed statement's rows, with their columns,
    // on the thread that runs the statement. Throwing stops the statement.
    using RowBatchSink = std::function<void(const QueryResult &batch)>;
    // Receives a copy of a statement's first rows (executeWithFirstRows()).
    using FirstRows = std::function<void(const QueryResult &rows)>;

    virtual ~DatabaseSession() = default;

    virtual ConnectionStatus status() const = 0;
    virtual TransactionState transactionState() const = 0;
    virtual PGTypeMap typeMap() const = 0;
    virtual std::optional<ServerCapabilities> capabilities() const = 0;

    virtual void connect() = 0;
    virtual void disconnect() = 0;

    // The open connection, to watch from another thread while no statement
    // runs: a number that no other connection of the program gets; 0
    // without one.
    virtual qint64 idleConnection() const { return 0; }
    // A duplicate of that connection's socket, which the caller watches and
    // closes itself; -1 once the connection is no longer open. The session
    // closes its own socket on its worker whenever it finds the connection
    // gone, and a watcher of that socket would then watch a closed number,
    // or another file that got it. Readable while idle means the server sent
    // something on its own, such as its goodbye before it closes the
    // connection.
    virtual int duplicateSocket(qint64 /*connection*/) const { return -1; }
    // Reads what the server sent while no statement runs; a connection the
    // server closed is dropped and the status becomes lost. Never throws.
    virtual void checkIdleConnection() {}
    virtual QueryResult execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit) = 0;
    virtual void cancelCurrentQuery() = 0;

    // Runs `body`, a read of values the program shows, copies, exports or
    // writes back, with the server writing every value as text that loads
    // back the same into a server with default settings (loadableTextSettings()
    // in LocalSettings.h), whatever a statement of the user's, the role or a
    // reload of the server's configuration set; the user's settings are as
    // they were afterwards. This one runs the body as it is. Throws what the
    // body throws.
    virtual void readLoadableText(const std::function<void(DatabaseSession &)> &body) { body(*this); }

    // One such read of rows, run as executeWithFirstRows() runs it. A
    // session that can send the settings along with the statement, in one
    // round trip, overrides it.
    virtual QueryResult readLoadableRows(const QString &sql, const SQLParameters &parameters, qint64 count,
                                         const FirstRows &firstRows)
    {
        QueryResult result;
        readLoadableText([&](DatabaseSession &s) { result = s.executeWithFirstRows(sql, parameters, count, firstRows); });
        return result;
    }

    // The connection was lost inside a transaction that the caller began
    // itself, outside any of the user's: the server ended it, so none is
    // open, the state reads idle and the lost status names no rollback.
    // Does nothing while connected.
    virtual void noteOwnTransactionLost() {}

    // Runs statements in order without waiting for each answer before the
    // next is sent. `next` is called before each statement goes out and gives
    // it, or none to end the input; `answered` gets each statement's result,
    // in order, as it arrives. The first failing statement ends the run:
    // nothing more is taken from `next`, the statements sent after it are
    // skipped, and its error is thrown as execute() throws it once
    // everything sent has been answered. Statements outside a transaction
    // block share one implicit transaction, so run it inside one.
    // This plain form sends one statement at a time; a session that speaks
    // a pipelining protocol overrides it.
    using NextStatement = std::function<std::optional<PipelineStatement>()>;
    using StatementAnswered = std::function<void(const QueryResult &)>;
    virtual void executePipeline(const NextStatement &next, const StatementAnswered &answered)
    {
        while (const std::optional<PipelineStatement> statement = next())
            answered(execute(statement->sql, statement->parameters, noRowLimit));
    }

    // Runs a COPY ... FROM STDIN statement and sends it the data `next`
    // gives, piece by piece, until it gives none. Returns the command and
    // its row count. A throw from `next` makes the server fail the
    // statement; that exception is rethrown once the server has answered.
    // Server failures are thrown as execute() throws them. Only sessions
    // whose canCopyIn() is true run it; this plain form refuses.
    using CopyData = std::function<std::optional<QByteArray>()>;
    virtual bool canCopyIn() const { return false; }
    virtual QueryResult copyIn(const QString &sql, const CopyData &next)
    {
        Q_UNUSED(sql);
        Q_UNUSED(next);
        throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("0A000"),
                            QStringLiteral("COPY FROM STDIN is not supported"));
    }

    // Runs a COPY ... TO STDOUT statement (text format) and hands its rows to
    // `sink` as executeStreamed() hands a statement's, one text column per
    // name of `columnNames` (COPY sends no column descriptions): NULL and
    // escaped characters read as the server meant them. A row with another
    // number of fields fails the statement. Returns the command and its row
    // count. Only sessions whose canCopyOut() is true run it; this plain form
    // refuses.
    virtual bool canCopyOut() const { return false; }
    virtual QueryResult copyOut(const QString &sql, const QStringList &columnNames, qint64 batchRows,
                                const RowBatchSink &sink)
    {
        Q_UNUSED(sql);
        Q_UNUSED(columnNames);
        Q_UNUSED(batchRows);
        Q_UNUSED(sink);
        throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("0A000"),
                            QStringLiteral("COPY TO STDOUT is not supported"));
    }
    // The same without keeping anything: each row goes to `row` as it
    // arrives, its fields read as the server meant them and valid during
    // the call only. A row of another number of fields than `fieldCount`
    // fails the statement; a `row` that throws makes the session cancel it,
    // and its error is thrown.
    using CopyRowSink = std::function<void(const PGCopyTextRow &row)>;
    virtual QueryResult copyOutRows(const QString &sql, qsizetype fieldCount, const CopyRowSink &row)
    {
        Q_UNUSED(sql);
        Q_UNUSED(fieldCount);
        Q_UNUSED(row);
        throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("0A000"),
                            QStringLiteral("COPY TO STDOUT is not supported"));
    }

    // Runs one statement without a row limit and hands its rows to `sink` in
    // batches of at most `batchRows` as they arrive, keeping no more than one
    // batch, so a result of any size reads in constant memory. Returns the
    // statement's command, row count, duration and columns, without rows.
    // When the sink throws, the statement is stopped and, once the session
    // can run the next one, that exception is rethrown.
    //
    // This default runs execute() and hands the whole result over in
    // batches; sessions that can read rows as they arrive override it.
    virtual QueryResult executeStreamed(const QString &sql, const SQLParameters &parameters, qint64 batchRows,
                                        const RowBatchSink &sink)
    {
        return handOverInBatches(execute(sql, parameters, noRowLimit), batchRows, sink);
    }

    // Runs one statement without a row limit, as execute() does, and hands a
    // copy of its first `count` rows to `firstRows` on the thread that runs
    // the statement as soon as they have come, while the rest still
    // arrives; a result of fewer rows hands over nothing. Once rows were
    // handed over the statement is not run a second time.
    //
    // This default hands over nothing; sessions that read rows as they
    // arrive override it.
    virtual QueryResult executeWithFirstRows(const QString &sql, const SQLParameters &parameters, qint64 count,
                                             const FirstRows &firstRows)
    {
        Q_UNUSED(count);
        Q_UNUSED(firstRows);
        return execute(sql, parameters, noRowLimit);
    }

    // Shorthands. Implementations add `using DatabaseSession::execute;` so
    // these stay visible next to their override.
    QueryResult execute(const QString &sql) { return execute(sql, {}, noRowLimit); }
    QueryResult execute(const QString &sql, const SQLParameters &parameters)
    {
        return execute(sql, parameters, noRowLimit);
    }

protected:
    // Passes the rows of a whole result to the sink in batches and gives the
    // result back without its rows.
    static QueryResult handOverInBatches(QueryResult whole, qint64 batchRows, const RowBatchSink &sink)
    {
        QueryResult summary;
        summary.columns = whole.columns;
        summary.command = whole.command;
        summary.affectedRows = whole.affectedRows;
        summary.duration = whole.duration;
        summary.notices = whole.notices;
        const qsizetype size = qMax<qint64>(1, batchRows);
        for (qsizetype first = 0; first < whole.rowCount(); first += size) {
            QueryResult batch;
            batch.columns = whole.columns;
            for (qsizetype row = first; row < qMin(whole.rowCount(), first + size); ++row)
                batch.appendRow(whole.row(row));
            sink(batch);
        }
        return summary;
    }
};

} // namespace varn
