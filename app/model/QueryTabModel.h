#pragma once

#include "model/WorkspaceModel.h"
#include "common/GapText.h"
#include "core/QueryResult.h"
#include "data/StatementSplitter.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

namespace varn {

// A span of editor text in UTF-16 units; length 0 is a plain cursor.
struct TextRange
{
    qint64 location = 0;
    qint64 length = 0;

    bool operator==(const TextRange &) const = default;
};

// One query tab: its SQL text and selection, and the results, messages,
// error position and duration of its last run. A run sends its statements
// one by one through the workspace's session, stops at the first failure,
// then refreshes the workspace's transaction state and records one history
// entry. Main thread only; hold tabs in std::shared_ptr (the workspace
// does), so that a run keeps its tab alive after the tab was closed.
//
// Change signals: a write of a value equal to the current one emits
// nothing; results and messages emit for each statement of a run.
class QueryTabModel : public QObject, public std::enable_shared_from_this<QueryTabModel>
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(varn::WorkspaceModel *workspace READ workspace CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString sql READ sql WRITE setSql NOTIFY sqlChanged)
    Q_PROPERTY(QString savedSQL READ savedSQL CONSTANT)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY hasUnsavedChangesChanged)
    Q_PROPERTY(varn::TextRange selectedRange READ selectedRange WRITE setSelectedRange NOTIFY selectedRangeChanged)
    Q_PROPERTY(QList<varn::QueryResult> results READ results WRITE setResults NOTIFY resultsChanged)
    Q_PROPERTY(QStringList messages READ messages WRITE setMessages NOTIFY messagesChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(std::optional<qint64> lastErrorPosition READ lastErrorPosition NOTIFY lastErrorPositionChanged)
    Q_PROPERTY(double runDuration READ runDuration NOTIFY runDurationChanged)

public:
    // Every statement of a tab keeps at most this many rows.
    static constexpr qint64 rowLimit = 10000;

    // The workspace is held weakly.
    explicit QueryTabModel(WorkspaceModel *workspace, QObject *parent = nullptr);
    ~QueryTabModel() override;

    QUuid id() const { return m_id; }
    // Null once the workspace is gone.
    WorkspaceModel *workspace() const { return m_workspace.data(); }
    QString title() const { return QStringLiteral("Query"); }

    const QString &sql() const { return m_sql.text(); }
    // sql().size(), without putting the text together.
    qsizetype sqlLength() const { return m_sql.size(); }
    void setSql(const QString &sql);
    // Takes an edit of the text: `typed` takes the place of [position,
    // position + removed) of sql(). A keystroke in a long script moves no
    // more of the text than lies between it and the edit before, until the
    // whole text is asked for. False, and nothing changes, when the span does
    // not fit sql().
    bool editSql(qint64 position, qint64 removed, QStringView typed);
    const QString &savedSQL() const { return m_savedSQL; }
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    // The editor's selection in UTF-16 units of sql().
    const TextRange &selectedRange() const { return m_selectedRange; }
    void setSelectedRange(const TextRange &range);

    // One result per successful statement of the last run.
    const QList<QueryResult> &results() const { return m_results; }
    void setResults(const QList<QueryResult> &results);
    // One line per statement of the last run that was sent: its summary, or
    // the error text of the one that failed.
    const QStringList &messages() const { return m_messages; }
    void setMessages(const QStringList &messages);
    bool isRunning() const { return m_isRunning; }
    // 1-based position in sql() of the last run's server error.
    const std::optional<qint64> &lastErrorPosition() const { return m_lastErrorPosition; }
    // Seconds the last run took.
    double runDuration() const { return m_runDuration; }
    // Also set by a run from outside the tab (the vector search) whose
    // result the tab shows.
    void setRunDuration(double seconds);

    // The selected part of sql(), none when nothing is selected or the
    // selection does not lie within the text.
    std::optional<QString> selectedText() const;

    // Runs the statements of the selection, or of the whole text.
    QCoro::Task<> runAll();
    // Runs the statements of the selection, or the statement under the
    // cursor; nothing when the cursor is before the first statement.
    QCoro::Task<> runCurrent();
    // Runs the statement under the cursor under "EXPLAIN " or, with
    // analyze, "EXPLAIN (ANALYZE, BUFFERS) ".
    QCoro::Task<> explainCurrent(bool analyze);
    // Runs statements taken from the whole of sql(). Does nothing while a
    // run is in progress, without statements or once the workspace is gone.
    QCoro::Task<> run(const QList<StatementSplitter::Statement> &statements);

signals:
    void sqlChanged();
    void hasUnsavedChangesChanged();
    void selectedRangeChanged();
    void resultsChanged();
    void messagesChanged();
    void isRunningChanged();
    void lastErrorPositionChanged();
    void runDurationChanged();

private:
    // Where the statements' text sits in the editor: their start offsets
    // count from `base`, and each statement sent starts with `prefixLength`
    // characters of our own (EXPLAIN) that the editor does not hold.
    struct TextOrigin
    {
        qint64 base = 0;
        qsizetype prefixLength = 0;
    };

    void assertMainThread() const;
    void updateHasUnsavedChanges();
    QCoro::Task<> runStatements(QList<StatementSplitter::Statement> statements, TextOrigin origin);
    void setIsRunning(bool running);
    void setLastErrorPosition(const std::optional<qint64> &position);

    const QUuid m_id;
    const QPointer<WorkspaceModel> m_workspace;
    GapText m_sql;
    const QString m_savedSQL;
    bool m_hasUnsavedChanges = false;
    TextRange m_selectedRange;
    QList<QueryResult> m_results;
    QStringList m_messages;
    bool m_isRunning = false;
    std::optional<qint64> m_lastErrorPosition;
    double m_runDuration = 0.0;
};

} // namespace varn
