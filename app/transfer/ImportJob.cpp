#include "transfer/ImportJob.h"

#include "common/ErrorText.h"
#include "model/DataBrowseModel.h"
#include "postgres/SessionError.h"
#include "postgres/TransactionBatch.h"
#include "model/WorkspaceModel.h"

#include <QFuture>
#include <atomic>

namespace varn {

QList<MutationSQL::InsertValue> importRowValues(const CSVRow &row, const QList<ImportColumn> &columns)
{
    QList<MutationSQL::InsertValue> values;
    values.reserve(columns.size());
    for (const ImportColumn &column : columns) {
        const bool present = column.field >= 0 && column.field < row.size() && row[column.field].has_value();
        values.append(MutationSQL::InsertValue{column.name, column.typeName,
                                               present ? PGValue::string(*row[column.field]) : PGValue::null()});
    }
    return values;
}

QString importProgressText(qint64 inserted, qint64 total)
{
    return QString::number(inserted) + QLatin1Char('/') + QString::number(total) + QStringLiteral(" rows\u2026");
}

PGServerError importCancelledError(qint64 row)
{
    return PGServerError(QStringLiteral("NOTICE"), QStringLiteral("57014"),
                         QStringLiteral("Import cancelled at row ") + QString::number(row));
}

QString ImportCopyInterrupted::userDescription() const
{
    return errorText(cause);
}

namespace {

const QString copySavepoint = QStringLiteral("varn_import_copy");

// One line of COPY's text: the row's values for the columns, as
// importRowValues() takes them.
void appendCopyRow(QByteArray &data, const CSVFile::Fields &fields, const QList<ImportColumn> &columns)
{
    bool first = true;
    for (const ImportColumn &column : columns) {
        if (!first)
            data.append('\t');
        first = false;
        const bool present = column.field >= 0 && column.field < fields.size();
        MutationSQL::appendCopyField(data, present ? fields[column.field] : std::nullopt);
    }
    data.append('\n');
}

// The rows as one COPY, which the server takes several times faster than
// one INSERT per row, where it stores and fires exactly what the INSERTs
// would. True when the rows are in. A failing row rolls the copy back and
// gives false, so that the INSERTs run and name that row and its error as
// they always do.
bool copyImportRows(DatabaseSession &session, const ImportRows &plan, const std::atomic<bool> &stop,
                    std::atomic<qint64> &inserted, const std::function<void(qint64)> &onInserted)
{
    const qint64 total = plan.file.rowCount();
    if (!session.canCopyIn() || plan.columns.isEmpty() || total == 0)
        return false;
    QStringList names;
    for (const ImportColumn &column : plan.columns)
        names.append(column.name);
    const MutationStatement check = MutationSQL::copyStoresAsInsert(plan.schema, plan.table, names);
    const QueryResult answer = session.execute(check.sql, check.parameters);
    if (answer.rowCount() != 1 || !answer.value(0, 0).boolValue())
        return false;

    session.execute(QStringLiteral("SAVEPOINT ") + copySavepoint);
    qint64 sent = 0;
    bool stopped = false;
    CSVFile::Rows rows(plan.file);
    bool more = true;
    try {
        session.copyIn(MutationSQL::copyFrom(plan.schema, plan.table, names), [&]() -> std::optional<QByteArray> {
            if (!more)
                return std::nullopt;
            // Pieces of a few pages: few calls, little memory.
            constexpr qsizetype pieceBytes = 256 * 1024;
            QByteArray piece;
            piece.reserve(pieceBytes + 4096);
            more = rows.read([&](const CSVFile::Fields &fields) {
                if (stop) {
                    stopped = true;
                    throw importCancelledError(inserted + 1);
                }
                appendCopyRow(piece, fields, plan.columns);
                ++sent;
                onInserted(++inserted);
                return piece.size() < pieceBytes;
            });
            if (piece.isEmpty())
                return std::nullopt;
            return piece;
        });
    } catch (const PGServerError &) {
        if (!session.status().isConnected())
            throw ImportCopyInterrupted(sent, std::current_exception());
        if (stopped || session.transactionState() != TransactionState::failed)
            throw;
        session.execute(QStringLiteral("ROLLBACK TO SAVEPOINT ") + copySavepoint);
        session.execute(QStringLiteral("RELEASE SAVEPOINT ") + copySavepoint);
        inserted = 0;
        return false;
    } catch (...) {
        // Gone with the connection, the rows cannot be tried one by one.
        if (!session.status().isConnected())
            throw ImportCopyInterrupted(sent, std::current_exception());
        throw;
    }
    session.execute(QStringLiteral("RELEASE SAVEPOINT ") + copySavepoint);
    return true;
}

} // namespace

void insertImportRows(DatabaseSession &session, const ImportRows &plan, const std::atomic<bool> &stop,
                      std::atomic<qint64> &inserted, const std::function<void(qint64)> &onInserted)
{
    if (copyImportRows(session, plan, stop, inserted, onInserted)) {
        if (stop)
            throw importCancelledError(inserted + 1);
        return;
    }
    const qint64 total = plan.file.rowCount();
    qint64 sent = 0;
    bool stopped = false;
    CSVFile::Rows rows(plan.file);
    session.executePipeline(
        [&]() -> std::optional<PipelineStatement> {
            if (sent == total)
                return std::nullopt;
            if (stop) {
                stopped = true;
                return std::nullopt;
            }
            const std::optional<CSVRow> row = rows.next();
            if (!row)
                return std::nullopt;
            const MutationStatement insert
                = MutationSQL::insert(plan.schema, plan.table, importRowValues(*row, plan.columns));
            ++sent;
            return PipelineStatement{insert.sql, insert.parameters};
        },
        [&](const QueryResult &) { onInserted(++inserted); });
    // Looked at once more after the last row: a stop pressed while it ran
    // must not commit.
    if (stopped || stop)
        throw importCancelledError(inserted + 1);
}

namespace {

// How many rows a COPY had sent when the connection went; none for any
// other failure.
std::optional<qint64> copySentBeforeLoss(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ImportCopyInterrupted &interrupted) {
        return interrupted.sent;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// What the main thread and the session's worker share during a run.
struct ImportJob::Shared
{
    ImportRows plan;
    std::atomic<bool> stopRequested{false};
    std::atomic<qint64> inserted{0};
};

QPointer<ImportJob> ImportJob::start(const std::shared_ptr<DataBrowseModel> &browse, QList<ImportColumn> columns,
                                     CSVFile file)
{
    if (!browse || !browse->workspace())
        return nullptr;
    for (ImportColumn &column : columns)
        column.typeName = browse->parameterType(column.name, column.typeName);
    auto shared = std::make_shared<Shared>();
    shared->plan = ImportRows{browse->relation().schema, browse->relation().name, std::move(columns), std::move(file)};
    QPointer<ImportJob> job(new ImportJob(browse, std::move(shared)));
    // Started from the event loop, so that the caller can connect to the
    // job's signals first. It runs on by itself and deletes itself at its end.
    QMetaObject::invokeMethod(job, [raw = job.data()] { raw->run(); }, Qt::QueuedConnection);
    return job;
}

ImportJob::ImportJob(const std::shared_ptr<DataBrowseModel> &browse, std::shared_ptr<Shared> shared)
    : m_browse(browse), m_shared(std::move(shared))
{
}

ImportJob::~ImportJob() = default;

void ImportJob::stop()
{
    m_shared->stopRequested = true;
}

void ImportJob::setProgressText(const QString &text)
{
    if (m_progressText == text)
        return;
    m_progressText = text;
    emit progressTextChanged(text);
}

QCoro::Task<> ImportJob::run()
{
    QPointer<ImportJob> self(this);
    const QPointer<WorkspaceModel> workspace = m_browse->workspace();
    // The workspace stays alive to the end of the run, for the final
    // transaction-state refresh.
    const std::shared_ptr<WorkspaceModel> keepWorkspace
        = workspace ? workspace->weak_from_this().lock() : nullptr;
    const std::shared_ptr<AsyncSession> session = workspace ? workspace->session() : nullptr;
    const std::shared_ptr<Shared> shared = m_shared;
    const qint64 total = shared->plan.file.rowCount();

    TransactionBatchOutcome outcome;
    if (!session) {
        outcome.stage = TransactionBatchOutcome::Stage::begin;
        outcome.error = std::make_exception_ptr(SessionError::notConnected());
    } else {
        // The job is deleted only after this run, so the worker may post
        // progress to it.
        ImportJob *const job = this;
        const auto body = [shared, total, job](DatabaseSession &s) {
            insertImportRows(s, shared->plan, shared->stopRequested, shared->inserted, [job, total](qint64 inserted) {
                if (inserted % 100 == 0) {
                    QMetaObject::invokeMethod(
                        job, [job, text = importProgressText(inserted, total)] { job->setProgressText(text); },
                        Qt::QueuedConnection);
                }
            });
        };
        QFuture<TransactionBatchOutcome> running = session->run(
            [body](const std::shared_ptr<DatabaseSession> &s) { return runTransactionBatch(*s, body); });
        outcome = co_await running;
        if (!self)
            co_return;
    }

    if (outcome.succeeded() && outcome.savepoint) {
        m_report = QStringLiteral("Imported %1 rows inside the open transaction: they are not committed until "
                                  "it is, and a rollback removes them.")
                       .arg(total);
    } else if (outcome.succeeded()) {
        m_report = QStringLiteral("Imported ") + QString::number(total) + QStringLiteral(" rows.");
    } else if (outcome.stage == TransactionBatchOutcome::Stage::begin) {
        m_report = QStringLiteral("Could not begin transaction: ") + WorkspaceModel::describe(outcome.error);
    } else if (const std::optional<qint64> sent = copySentBeforeLoss(outcome.error)) {
        m_report = QStringLiteral("Import failed: the connection was lost after %1 of %2 rows were sent; "
                                  "transaction rolled back.\n")
                       .arg(*sent)
                       .arg(total)
            + WorkspaceModel::describe(outcome.error);
    } else {
        m_report = QStringLiteral("Import failed at row ") + QString::number(shared->inserted + 1)
            + QStringLiteral("; transaction rolled back.\n") + WorkspaceModel::describe(outcome.error);
    }
    emit reportChanged(*m_report);

    if (outcome.succeeded()) {
        const std::shared_ptr<DataBrowseModel> browse = m_browse;
        browse->setOffset(0);
        co_await browse->load();
        if (!self)
            co_return;
    }
    if (workspace) {
        co_await workspace->refreshTransactionState();
        if (!self)
            co_return;
    }
    m_isRunning = false;
    emit finished();
    deleteLater();
}

} // namespace varn
