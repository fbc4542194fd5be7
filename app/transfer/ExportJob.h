#pragma once

#include "core/Error.h"
#include "core/QueryResult.h"
#include "data/ExportWriter.h"
#include "data/SQLFragment.h"
#include "session/AsyncSession.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

class WorkspaceModel;

// A file an export cannot open, write or put in place: the file and the
// system's reason, no server error code, since the server had no part in it.
class ExportFileError : public ErrorOf<ExportFileError>
{
public:
    explicit ExportFileError(QString text) : m_text(std::move(text)) {}
    QString userDescription() const override { return m_text; }

private:
    QString m_text;
};

// One export file on its way to disk. Text goes through a save file: the
// target is replaced only by commit(), so a failure or a cancel leaves the
// user's earlier file as it was and no partial file behind. Every write is
// checked; a failure throws ExportFileError. Used on one thread at a time.
class ExportFile
{
public:
    // Opens the save file and writes the format's opening text.
    ExportFile(const QString &path, ExportFormat format, const QList<ResultColumn> &columns,
               const ExportOptions &options, const QString &tableName);

    void appendRow(const ResultRow &row);
    void appendRow(const ResultRowView &row);
    // ExportWriter::appendUtf8Row(), for formats whose writesUtf8Rows().
    bool writesUtf8Rows() const { return m_writer.writesUtf8Rows(); }
    void appendUtf8Row(const QList<LoadableUtf8> &cells);
    // ExportWriter::writeUtf8Row(), for formats whose writesUtf8Fields():
    // false, with nothing written, when `cell` gives nothing for a cell.
    bool writesUtf8Fields() const { return m_writer.writesUtf8Fields(); }
    template <typename Cell>
    bool appendUtf8Row(qsizetype width, qsizetype textBytes, Cell &&cell, QByteArrayView whole = {})
    {
        if (!m_pending.isEmpty())
            encodePending();
        const char *end = m_writer.writeUtf8Row(room(m_writer.utf8RowBound(width, textBytes)), width, cell, whole);
        if (!end)
            return false;
        m_used = end - m_bytes.constData();
        if (m_used >= writeChunk)
            flush();
        return true;
    }
    // Writes what is buffered, so nothing of the rows given so far is held.
    void flush();
    // Writes the closing text and puts the file in place of the target.
    void commit();

private:
    template <typename Row>
    void append(const Row &row);
    [[noreturn]] void fail(const QString &action) const;

    // Encoded and written in pieces of about this many bytes.
    static constexpr qsizetype writeChunk = 1 << 16;

    QSaveFile m_file;
    // Turns the text not yet encoded into bytes, after those before it.
    void encodePending();

    // Room for `size` bytes after those not yet written, kept until flush().
    char *room(qsizetype size)
    {
        if (m_bytes.size() - m_used < size)
            m_bytes.resize(std::max(2 * m_bytes.size(), m_used + size));
        return m_bytes.data() + m_used;
    }
    void appendBytes(QByteArrayView bytes);

    QString m_pending; // text not yet encoded and written
    // Encoded and not yet written: the first m_used bytes. The rest is room
    // for the next rows, written in place: a resize of the array per row
    // cost more than the row's cells.
    QByteArray m_bytes;
    qsizetype m_used = 0;
    QByteArray m_row; // a row written by ExportWriter::appendUtf8Row(), reused
    qint64 m_writebackFrom = 0; // where the bytes not yet sent to the disk begin
    ExportWriter m_writer;
};

// What one export writes: the rows either in hand or read by one streamed
// statement on the session.
struct ExportRequest
{
    QString path;
    ExportFormat format = ExportFormat::csv;
    ExportOptions options;
    QString tableName;
    QList<ResultColumn> columns;
    QList<ResultRow> rows;                 // when no statement is given
    std::optional<SQLFragment> statement;  // every row of a relation
};

// An export that runs without any screen: it writes the file off the main
// thread (on the session's worker for a streamed statement, so the rows go
// to disk while the server sends them) and reports progress, the outcome
// and the error text on the main thread. It owns itself and is deleted
// after finished(); a sheet that started it watches it through QPointer
// and may go away first.
class ExportJob : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { succeeded, failed, cancelled };
    Q_ENUM(Outcome)

    // Rows per progress text. A streamed read is decoded and written in
    // smaller batches: few cells alive at once keep the allocator's work
    // small and the memory hot. A COPY, written row by row, looks for a
    // cancel after each such batch.
    static constexpr qint64 progressRows = 5000;
    static constexpr qint64 streamBatchRows = 500;

    // Starts the export at once. A request with a statement needs the
    // workspace that owns `session`: when it is gone before the export ends,
    // the export fails with "Not connected." and nothing is committed.
    // The job begins on the next turn of the event loop, so the caller can
    // connect to its signals first.
    static ExportJob *start(ExportRequest request, std::shared_ptr<AsyncSession> session = nullptr,
                            QPointer<WorkspaceModel> workspace = nullptr);

    bool isRunning() const { return !m_outcome; }
    const std::optional<Outcome> &outcome() const { return m_outcome; }
    // "12345 rows…": the rows written, after every batch and at the end.
    const QString &progressText() const { return m_progressText; }
    // The user text of a failed export.
    const std::optional<QString> &error() const { return m_error; }

    // Stops a running export; its file is not committed.
    void cancel();

    // "<n> rows…".
    static QString progressTextFor(qint64 rows);

    // The export itself, on the calling thread: opens the file, writes the
    // rows (reading the statement on `session`), commits. `progress` gets
    // the rows written after every batch and at the end; `check` throws to
    // stop. Returns the number of rows.
    static qint64 writeFile(const ExportRequest &request, DatabaseSession *session,
                            const std::function<void(qint64)> &progress, const std::function<void()> &check);
    // The read of a request's statement into its file as the job does it
    // on the session's thread: in a read-only transaction of its own (a
    // savepoint in the user's), with the settings that make its text load
    // back the same. `statementRunning`, when given, is true while the
    // statement runs.
    static qint64 readIntoFile(const ExportRequest &request, DatabaseSession &session,
                               const std::function<void(qint64)> &progress, const std::function<void()> &check,
                               std::atomic<bool> *statementRunning = nullptr);

signals:
    void progressTextChanged();
    void finished(varn::ExportJob::Outcome outcome);

private:
    struct Shared; // state the writing thread and the main thread both see

    explicit ExportJob(std::shared_ptr<AsyncSession> session, QPointer<WorkspaceModel> workspace);
    QCoro::Task<> run(ExportRequest request);
    void setProgressRows(qint64 rows);
    void finish(Outcome outcome, std::optional<QString> error = std::nullopt);

    std::shared_ptr<AsyncSession> m_session;
    QPointer<WorkspaceModel> m_workspace;
    std::shared_ptr<Shared> m_shared;
    std::optional<Outcome> m_outcome;
    QString m_progressText;
    std::optional<QString> m_error;
};

} // namespace varn
