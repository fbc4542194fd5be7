#include "transfer/ExportJob.h"

#include "common/ErrorText.h"
#include "core/Utf8Text.h"
#include "postgres/PGCopyText.h"
#include "postgres/PGValueDecoder.h"
#include "postgres/SessionError.h"
#include "postgres/TransactionBatch.h"
#include "model/WorkspaceModel.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>

namespace varn {

namespace {

// Once this many bytes are written and not yet on their way to the disk,
// the disk is asked to start on them (see ExportFile::flush).
constexpr qint64 writebackChunk = qint64(8) << 20;

// Thrown on the writing thread when the user stops the export.
class ExportStopped : public ErrorOf<ExportStopped>
{
public:
    QString userDescription() const override { return QStringLiteral("Export cancelled."); }
};

// Whether every column of a batch came as text, and no more of them than
// there are kinds to read them by.
bool allText(const QList<ResultColumn> &columns, qsizetype kinds)
{
    const quint32 text = quint32(toNumber(PGTypeOID::text));
    return columns.size() <= kinds
           && std::all_of(columns.begin(), columns.end(), [&](const ResultColumn &c) { return c.typeOID == text; });
}

// The rows of a streamed read or a COPY, each value typed again by its
// column, in the file.
class StreamedRows
{
public:
    StreamedRows(const PGTypeMap &types, const QList<ResultColumn> &columns, ExportFile &file)
        : m_decoder(types), m_file(file)
    {
        QList<quint32> oids;
        oids.reserve(columns.size());
        for (const ResultColumn &column : columns)
            oids.append(column.typeOID);
        m_kinds = m_decoder.kindsOf(oids);
        m_scratch.resize(size_t(m_kinds.size()));
        for (const PGTypeKind kind : std::as_const(m_kinds))
            m_asSent.push_back(PGValueDecoder::loadableAsSent(kind));
    }

    void write(const QueryResult &batch)
    {
        const bool textCells = allText(batch.columns, m_kinds.size());
        for (qsizetype row = 0; row < batch.rowCount(); ++row) {
            writeRow(
                textCells ? batch.columnCount() : -1, [&](qsizetype column) { return batch.storedBytes(row, column); },
                [&] { m_decoder.decodeTextRow(batch.rowView(row), m_kinds, m_values); });
        }
    }

    // One row of a COPY of the columns, its fields as they came.
    void write(const PGCopyTextRow &row)
    {
        const qsizetype width = m_kinds.size();
        // CSV and TSV take each cell as it is read, with no list of cells;
        // a text rewritten (a float's) is at most as long as its scratch.
        if (m_file.writesUtf8Fields()
            && m_file.appendUtf8Row(
                width, row.text().size() + width * qsizetype(sizeof(m_scratch[0])),
                [&](qsizetype column) -> std::optional<LoadableUtf8> {
                    const QByteArrayView field = row.field(column);
                    if (field.isNull())
                        return LoadableUtf8{};
                    if (row.isAscii() && m_asSent[size_t(column)])
                        return LoadableUtf8{*m_asSent[size_t(column)], field};
                    return PGValueDecoder::loadableUtf8(field, m_kinds[column], m_scratch[size_t(column)],
                                                        row.isAscii());
                },
                row.text()))
            return;
        writeRow(
            width, [&](qsizetype column) { return std::optional<QByteArrayView>(row.field(column)); },
            [&] {
                m_values.values.resize(width);
                for (qsizetype column = 0; column < width; ++column) {
                    const QByteArrayView field = row.field(column);
                    m_values.values[column] =
                        field.isNull() ? PGValue::null() : m_decoder.decodeText(utf8Text(field), m_kinds[column]);
                }
            });
    }

private:
    // Writes a row of `width` text cells (-1: not all text) from the
    // server's bytes as they are where the format and every cell allow it;
    // otherwise `decode` makes the row's values and they are written.
    template <typename Bytes, typename Decode>
    void writeRow(qsizetype width, const Bytes &bytes, const Decode &decode)
    {
        if (width >= 0 && width <= m_kinds.size() && m_file.writesUtf8Rows() && loadable(width, bytes)) {
            m_file.appendUtf8Row(m_cells);
            return;
        }
        decode();
        m_file.appendRow(m_values);
    }

    // Whether every cell of the row is written from the server's bytes as
    // they are; a row with a cell that needs its value is typed instead.
    template <typename Bytes>
    bool loadable(qsizetype width, const Bytes &bytes)
    {
        m_cells.resize(width);
        for (qsizetype column = 0; column < width; ++column) {
            const std::optional<QByteArrayView> cell = bytes(column);
            if (!cell)
                return false;
            if (cell->isNull()) {
                m_cells[column] = LoadableUtf8{};
                continue;
            }
            const auto text = PGValueDecoder::loadableUtf8(*cell, m_kinds[column], m_scratch[size_t(column)]);
            if (!text)
                return false;
            m_cells[column] = *text;
        }
        return true;
    }

    const PGValueDecoder m_decoder;
    ExportFile &m_file;
    QList<PGTypeKind> m_kinds;
    // One row's values, reused: a new row per row cost a third of the export.
    ResultRow m_values;
    QList<LoadableUtf8> m_cells;
    std::vector<std::array<char, 32>> m_scratch;
    // Per column: the case of a cell taken as the server sent it.
    std::vector<std::optional<PGValue::Case>> m_asSent;
};

// Writes batches on a thread of its own, in the order given; a few wait at
// most, so memory stays flat whichever side is faster. The first failure
// of a write is thrown to the giver at its next push(), at finish() or at
// throwIfFailed(), and nothing more is written; `failed` is called on the
// writing thread once it is known, since the giver may be waiting on a
// server that sends nothing more.
class BatchWriter
{
public:
    BatchWriter(std::function<void(const QueryResult &)> write, std::function<void()> failed)
        : m_write(std::move(write)), m_failed(std::move(failed)), m_thread([this] { run(); })
    {
    }

    // Stops after the batch being written; what waits is dropped.
    ~BatchWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_waiting.clear();
            m_closed = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void push(const QueryResult &batch)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting.size() < maxWaiting || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_waiting.push_back(batch);
        m_changed.notify_all();
    }

    // Returns once every batch given is written.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return (m_waiting.empty() && !m_writing) || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    void throwIfFailed()
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    static constexpr size_t maxWaiting = 4;

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_waiting.empty() || m_closed; });
            if (m_waiting.empty())
                return;
            const QueryResult batch = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_writing = true;
            m_changed.notify_all();
            lock.unlock();
            std::exception_ptr failure;
            try {
                m_write(batch);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            m_writing = false;
            if (failure) {
                m_failure = failure;
                m_waiting.clear();
                m_changed.notify_all();
                lock.unlock();
                m_failed();
                return;
            }
            m_changed.notify_all();
        }
    }

    const std::function<void(const QueryResult &)> m_write;
    const std::function<void()> m_failed;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QueryResult> m_waiting;
    bool m_writing = false;
    bool m_closed = false;
    std::exception_ptr m_failure;
    std::thread m_thread; // last: starts once the members it uses exist
};

} // namespace

ExportFile::ExportFile(const QString &path, ExportFormat format, const QList<ResultColumn> &columns,
                       const ExportOptions &options, const QString &tableName)
    : m_file(path), m_writer(format, columns, options, tableName, [this](QStringView piece) { m_pending += piece; })
{
    // Our own buffer is the only one: a write error shows at the write.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("open"));
    m_writer.begin();
}

template <typename Row>
void ExportFile::append(const Row &row)
{
    m_writer.appendRow(row);
    if (m_pending.size() >= writeChunk)
        flush();
}

void ExportFile::appendRow(const ResultRow &row)
{
    append(row);
}

void ExportFile::appendRow(const ResultRowView &row)
{
    append(row);
}

void ExportFile::appendUtf8Row(const QList<LoadableUtf8> &cells)
{
    encodePending();
    m_row.resize(0); // keeps the capacity for the next rows
    m_writer.appendUtf8Row(cells, m_row);
    appendBytes(m_row);
    if (m_used >= writeChunk)
        flush();
}

void ExportFile::appendBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    std::memcpy(room(bytes.size()), bytes.data(), size_t(bytes.size()));
    m_used += bytes.size();
}

void ExportFile::encodePending()
{
    if (m_pending.isEmpty())
        return;
    appendBytes(m_pending.toUtf8());
    m_pending.resize(0); // keeps the capacity for the next rows
}

void ExportFile::flush()
{
    encodePending();
    if (m_used == 0)
        return;
    // A full disk first takes part of the bytes without an error; only the
    // next write fails and names the cause ("No space left on device").
    qsizetype written = 0;
    while (written < m_used) {
        const qint64 count = m_file.write(m_bytes.constData() + written, m_used - written);
        if (count <= 0)
            fail(QStringLiteral("write"));
        written += count;
    }
    m_used = 0;
    // The save at the end waits until every byte is on the disk. Started on
    // the way, the disk writes while the rows still arrive, and the save
    // waits only for the last few megabytes. Only a start: a failure still
    // shows when the save waits.
    const qint64 end = m_file.pos();
    if (end - m_writebackFrom >= writebackChunk) {
        sync_file_range(m_file.handle(), m_writebackFrom, end - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = end;
    }
}

void ExportFile::commit()
{
    m_writer.end();
    flush();
    if (!m_file.commit())
        fail(QStringLiteral("save"));
}

void ExportFile::fail(const QString &action) const
{
    const QString name = QDir::toNativeSeparators(QFileInfo(m_file.fileName()).absoluteFilePath());
    throw ExportFileError(QStringLiteral("Could not %1 \u201c%2\u201d: %3").arg(action, name, m_file.errorString()));
}

struct ExportJob::Shared
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> workspaceGone{false};
    std::atomic<bool> statementRunning{false};

    void check() const
    {
        if (cancelled.load())
            throw ExportStopped();
        if (workspaceGone.load())
            throw SessionError::notConnected();
    }
};

qint64 ExportJob::readIntoFile(const ExportRequest &request, DatabaseSession &session,
                               const std::function<void(qint64)> &progress, const std::function<void()> &check,
                               std::atomic<bool> *statementRunning)
{
    // Inside the user's transaction the read runs in a savepoint: a cancel
    // or a failed write then ends the read alone, not the transaction with
    // the user's changes.
    qint64 rows = 0;
    // Written in the text that loads back the same into a server with
    // default settings, whatever the user set.
    session.readLoadableText([&](DatabaseSession &reading) {
        const TransactionBatchOutcome outcome = runTransactionBatch(
            reading,
            [&](DatabaseSession &s) {
                // Only the read itself may be cancelled on the server: a
                // cancel that met the savepoints or settings around it
                // would end the user's transaction.
                if (statementRunning)
                    *statementRunning = true;
                const auto notRunning = qScopeGuard([&] {
                    if (statementRunning)
                        *statementRunning = false;
                });
                rows = writeFile(request, &s, progress, check);
            },
            TransactionBatchKind::readOnly);
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    });
    return rows;
}

qint64 ExportJob::writeFile(const ExportRequest &request, DatabaseSession *session,
                           const std::function<void(qint64)> &progress, const std::function<void()> &check)
{
    check(); // stopped while it waited for its turn
    ExportFile file(request.path, request.format, request.columns, request.options, request.tableName);
    qint64 total = 0;
    if (request.statement && request.statement->parameters.isEmpty() && session->canCopyOut()) {
        // COPY sends each row as one line of text, not a result per row.
        // Each row is written to the file as it comes, on this thread: the
        // cells are mostly the server's own bytes, and handing rows to
        // another thread cost more than writing them.
        StreamedRows rows(session->typeMap(), request.columns, file);
        const qsizetype width = request.columns.size();
        session->copyOutRows(QStringLiteral("COPY (") + request.statement->sql + QStringLiteral(") TO STDOUT"), width,
                             [&](const PGCopyTextRow &row) {
                                 rows.write(row);
                                 if (++total % ExportJob::streamBatchRows != 0)
                                     return;
                                 check();
                                 if (total % ExportJob::progressRows == 0) {
                                     file.flush();
                                     progress(total);
                                 }
                             });
    } else if (request.statement) {
        StreamedRows rows(session->typeMap(), request.columns, file);
        // The file is written on a thread of its own while the session reads
        // the next rows: the two took turns on one thread before, and each
        // took about half of the time.
        // While the session still reads, a failed write must stop the read
        // itself: a statement whose next rows are slow to come (a lock, a
        // long scan) would otherwise keep the export going on a full disk.
        // The flag's lock keeps a late cancel from reaching what the session
        // runs after the read.
        std::mutex readingLock;
        bool reading = true;
        const auto readEnded = [&] {
            std::lock_guard lock(readingLock);
            reading = false;
        };
        BatchWriter writer(
            [&](const QueryResult &batch) {
                check();
                rows.write(batch);
                total += batch.rowCount();
                if (total % ExportJob::progressRows == 0) {
                    file.flush();
                    progress(total);
                }
            },
            [&] {
                std::lock_guard lock(readingLock);
                if (!reading)
                    return;
                try {
                    session->cancelCurrentQuery();
                } catch (...) {
                    // The read then learns of the failure with its next rows.
                }
            });
        const auto hand = [&](const QueryResult &batch) {
            check();
            writer.push(batch);
        };
        const SQLFragment &statement = *request.statement;
        try {
            session->executeStreamed(statement.sql, statement.parameters, ExportJob::streamBatchRows, hand);
        } catch (...) {
            readEnded();
            // A read cancelled for a failed write reports the write.
            writer.throwIfFailed();
            throw;
        }
        readEnded();
        writer.finish();
    } else {
        for (const ResultRow &row : request.rows) {
            file.appendRow(row);
            if (++total % ExportJob::progressRows == 0) {
                check();
                progress(total);
            }
        }
    }
    check();
    progress(total);
    file.commit();
    return total;
}

ExportJob::ExportJob(std::shared_ptr<AsyncSession> session, QPointer<WorkspaceModel> workspace)
    : m_session(std::move(session)), m_workspace(std::move(workspace)), m_shared(std::make_shared<Shared>())
{
}

ExportJob *ExportJob::start(ExportRequest request, std::shared_ptr<AsyncSession> session,
                            QPointer<WorkspaceModel> workspace)
{
    auto *job = new ExportJob(std::move(session), std::move(workspace));
    QTimer::singleShot(0, job, [job, request = std::move(request)]() mutable { job->run(std::move(request)); });
    return job;
}

QString ExportJob::progressTextFor(qint64 rows)
{
    return QString::number(rows) + QStringLiteral(" rows\u2026");
}

void ExportJob::cancel()
{
    if (!isRunning() || m_shared->cancelled.exchange(true))
        return;
    // A statement that has not sent a row yet is stopped by the server;
    // once rows flow, the next batch stops it.
    if (m_shared->statementRunning.load() && m_session)
        m_session->cancelCurrentQuery();
}

void ExportJob::setProgressRows(qint64 rows)
{
    const QString text = progressTextFor(rows);
    if (text == m_progressText)
        return;
    m_progressText = text;
    emit progressTextChanged();
}

void ExportJob::finish(Outcome outcome, std::optional<QString> error)
{
    m_outcome = outcome;
    m_error = std::move(error);
    emit finished(outcome);
    deleteLater();
}

QCoro::Task<> ExportJob::run(ExportRequest request)
{
    QPointer self(this);
    const std::shared_ptr<Shared> shared = m_shared;
    // Posted from the writing thread; this job lives until the write ends.
    const auto progress = [this](qint64 rows) {
        QMetaObject::invokeMethod(this, [this, rows] { setProgressRows(rows); }, Qt::QueuedConnection);
    };
    const auto check = [shared] { shared->check(); };

    const bool streamed = request.statement.has_value();
    if (streamed) {
        if (!m_workspace || !m_session) {
            finish(Outcome::failed, errorText(std::make_exception_ptr(SessionError::notConnected())));
            co_return;
        }
        connect(m_workspace.data(), &QObject::destroyed, this, [shared] { shared->workspaceGone = true; });
    }

    std::exception_ptr failure;
    try {
        if (streamed) {
            auto future = m_session->run([request, shared, progress, check](const std::shared_ptr<DatabaseSession> &session) {
                return readIntoFile(request, *session, progress, check, &shared->statementRunning);
            });
            co_await future;
        } else {
            auto future = QtConcurrent::run([request, progress, check] {
                return writeFile(request, nullptr, progress, check);
            });
            co_await future;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!failure)
        finish(Outcome::succeeded);
    else if (shared->cancelled.load())
        finish(Outcome::cancelled);
    else if (streamed && (!m_workspace || shared->workspaceGone.load()))
        finish(Outcome::failed, errorText(std::make_exception_ptr(SessionError::notConnected())));
    else
        finish(Outcome::failed, errorText(failure));
}

} // namespace varn
