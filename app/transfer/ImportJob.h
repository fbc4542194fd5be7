#pragma once

#include "core/Error.h"
#include "core/QueryResult.h"
#include "data/CSVFile.h"
#include "data/MutationSQL.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

class DataBrowseModel;
class DatabaseSession;

// One mapped table column of an import: the column, its type name for the
// parameter cast, and the 0-based CSV field it takes its value from.
struct ImportColumn
{
    QString name;
    QString typeName;
    qsizetype field = 0;

    bool operator==(const ImportColumn &) const = default;
};

// The values of one CSV row for its INSERT, one per mapped column in order:
// the field's text (an empty field is an empty text), or NULL when the row
// has no such field or the field was read as NULL. Extra fields are ignored.
QList<MutationSQL::InsertValue> importRowValues(const CSVRow &row, const QList<ImportColumn> &columns);

// "300/1250 rows…"
QString importProgressText(qint64 inserted, qint64 total);

// The error of a stopped import: a NOTICE with SQLSTATE 57014.
PGServerError importCancelledError(qint64 row);

// The connection was lost while a COPY's rows went out: which of them
// the server took is not known. Shows as the error that ended it.
class ImportCopyInterrupted : public ErrorOf<ImportCopyInterrupted>
{
public:
    ImportCopyInterrupted(qint64 sent, std::exception_ptr cause) : sent(sent), cause(std::move(cause)) {}

    qint64 sent; // rows handed to the connection
    std::exception_ptr cause;

    QString userDescription() const override;
};

// What an import inserts: the rows of a file into one relation.
struct ImportRows
{
    QString schema;
    QString table;
    QList<ImportColumn> columns;
    CSVFile file;
};

// The body of an import's transaction: the rows in file order, as one COPY
// where the server stores them exactly as INSERTs (the file's bytes turned
// into COPY's text as they are sent), else (and to name a failing row) one
// INSERT per row, pipelined. `inserted` counts the rows the
// server has taken (during a COPY, the rows sent to it), and
// `onInserted` hears each new count (on the session's thread). Throws the
// first failing row's error, or importCancelledError() for the next row
// once `stop` is set, looked at before each row and once more at the end,
// or ImportCopyInterrupted when the connection went during a COPY.
void insertImportRows(DatabaseSession &session, const ImportRows &plan, const std::atomic<bool> &stop,
                      std::atomic<qint64> &inserted, const std::function<void(qint64)> &onInserted);

// The import of parsed CSV rows into the browsed relation: one INSERT per
// row, all of them one unit on the workspace's session (a transaction, or a
// savepoint inside the user's open transaction), sent pipelined so the run
// does not wait for each row's answer. It runs as one job on the session's
// worker, so no other screen's statement lands inside it.
//
// The job is not tied to any window: it deletes itself after it finished,
// and a sheet observes it through a QPointer. Main thread only.
class ImportJob : public QObject
{
    Q_OBJECT

public:
    // Starts the import of `file`'s rows into `browse`'s relation from the event
    // loop, and returns the job; null, with nothing started, when the
    // browser's workspace is gone. A run that finds no session ends like a
    // failed BEGIN.
    static QPointer<ImportJob> start(const std::shared_ptr<DataBrowseModel> &browse, QList<ImportColumn> columns,
                                     CSVFile file);

    ~ImportJob() override;

    // The rows inserted so far, counted every 100th row.
    QString progressText() const { return m_progressText; }
    bool isRunning() const { return m_isRunning; }
    // The outcome line, once the run has ended.
    const std::optional<QString> &report() const { return m_report; }

    // Asks the run to stop before the next row, or before it commits. The
    // rows inserted so far are rolled back.
    void stop();

signals:
    void progressTextChanged(const QString &text);
    // Set once per run, before the browser reloads.
    void reportChanged(const QString &report);
    // The browser has reloaded (after a success) and the transaction state
    // is refreshed; the job is deleted right after.
    void finished();

private:
    struct Shared;

    ImportJob(const std::shared_ptr<DataBrowseModel> &browse, std::shared_ptr<Shared> shared);
    QCoro::Task<> run();
    void setProgressText(const QString &text);

    std::shared_ptr<DataBrowseModel> m_browse;
    std::shared_ptr<Shared> m_shared;
    QString m_progressText;
    bool m_isRunning = true;
    std::optional<QString> m_report;
};

} // namespace varn
