#include "transfer/ExportJob.h"

#include "common/ErrorText.h"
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
#include <vector>

namespace varn {

namespace {

// Encoded and written in pieces of about this many characters.
constexpr qsizetype writeChunk = 1 << 16;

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
    m_writer.appendUtf8Row(cells, m_bytes);
    if (m_bytes.size() >= writeChunk)
        flush();
}

void ExportFile::encodePending()
{
    if (m_pending.isEmpty())
        return;
    m_bytes += m_pending.toUtf8();
    m_pending.resize(0); // keeps the capacity for the next rows
}

void ExportFile::flush()
{
    encodePending();
    if (m_bytes.isEmpty())
        return;
    const QByteArray &bytes = m_bytes;
    // A full disk first takes part of the bytes without an error; only the
    // next write fails and names the cause ("No space left on device").
    qsizetype written = 0;
    while (written < bytes.size()) {
        const qint64 count = m_file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0)
            fail(QStringLiteral("write"));
        written += count;
    }
    m_bytes.resize(0);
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

qint64 ExportJob::writeFile(const ExportRequest &request, DatabaseSession *session,
                           const std::function<void(qint64)> &progress, const std::function<void()> &check)
{
    check(); // stopped while it waited for its turn
    ExportFile file(request.path, request.format, request.columns, request.options, request.tableName);
    qint64 total = 0;
    if (request.statement) {
        // The statement reads every column as text: the values are typed
        // again by their columns, so the file equals a page export of the
        // same rows.
        const PGValueDecoder decoder(session->typeMap());
        QList<quint32> types;
        types.reserve(request.columns.size());
        for (const ResultColumn &column : request.columns)
            types.append(column.typeOID);
        const QList<PGTypeKind> kinds = decoder.kindsOf(types);
        // One row's values, typed from a view of the batch: a new row per
        // row cost a third of the export.
        ResultRow values;
        // Most cells are written from the server's bytes as they are; a row
        // with a cell that needs its value is typed as above.
        QList<LoadableUtf8> cells;
        std::vector<std::array<char, 32>> scratch(size_t(kinds.size()));
        const auto loadable = [&](const QueryResult &batch, qsizetype row) {
            for (qsizetype column = 0; column < cells.size(); ++column) {
                const std::optional<QByteArrayView> bytes = batch.storedBytes(row, column);
                if (!bytes)
                    return false;
                if (bytes->isNull()) {
                    cells[column] = LoadableUtf8{};
                    continue;
                }
                const auto cell = PGValueDecoder::loadableUtf8(*bytes, kinds[column], scratch[size_t(column)]);
                if (!cell)
                    return false;
                cells[column] = *cell;
            }
            return true;
        };
        const auto write = [&](const QueryResult &batch) {
            check();
            const bool textCells = file.writesUtf8Rows() && allText(batch.columns, kinds.size());
            cells.resize(batch.columnCount());
            for (qsizetype row = 0; row < batch.rowCount(); ++row) {
                if (textCells && loadable(batch, row)) {
                    file.appendUtf8Row(cells);
                    continue;
                }
                decoder.decodeTextRow(batch.rowView(row), kinds, values);
                file.appendRow(values);
            }
            total += batch.rowCount();
            if (total % ExportJob::progressRows == 0) {
                file.flush();
                progress(total);
            }
        };
        const SQLFragment &statement = *request.statement;
        if (statement.parameters.isEmpty() && session->canCopyOut()) {
            // COPY sends each row as one line of text instead of a result
            // per row; its cells are the statement's text columns.
            QStringList names;
            names.reserve(request.columns.size());
            for (const ResultColumn &column : request.columns)
                names.append(column.name);
            session->copyOut(QStringLiteral("COPY (") + statement.sql + QStringLiteral(") TO STDOUT"), names,
                             ExportJob::streamBatchRows, write);
        } else {
            session->executeStreamed(statement.sql, statement.parameters, ExportJob::streamBatchRows, write);
        }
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
                // Inside the user's transaction the read runs in a savepoint:
                // a cancel or a failed write then ends the read alone, not
                // the transaction with the user's changes.
                qint64 rows = 0;
                // Written in the text that loads back the same into a
                // server with default settings, whatever the user set.
                session->readLoadableText([&](DatabaseSession &reading) {
                    const TransactionBatchOutcome outcome = runTransactionBatch(
                        reading,
                        [&](DatabaseSession &s) {
                            shared->statementRunning = true;
                            const auto notRunning = qScopeGuard([&] { shared->statementRunning = false; });
                            rows = writeFile(request, &s, progress, check);
                        },
                        TransactionBatchKind::readOnly);
                    if (outcome.error)
                        std::rethrow_exception(outcome.error);
                });
                return rows;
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
