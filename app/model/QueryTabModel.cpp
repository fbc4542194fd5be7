/*
 * Holds the SQL text of one query tab, whether it differs from the saved text, and the editor
 * selection, and runs statements from it on the workspace's session. runAll, runCurrent,
 * explainCurrent and run only choose the statements and a TextOrigin; runStatements runs them one
 * after another, clearing and then filling the results and message lines. The first failure ends
 * the run, and a server error position is mapped back into editor UTF-16 units. Afterwards it
 * refreshes the workspace's transaction state and records a history entry.
 */
#include "model/QueryTabModel.h"

#include "common/ErrorText.h"
#include "core/DisplayText.h"
#include "common/ModelProperty.h"
#include "model/WorkspaceModel.h"
#include "postgres/SessionError.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QThread>

namespace varn {

namespace {

// The most user-perceived characters of the joined statement texts that a history entry keeps.
constexpr qsizetype historyTextLimit = 4000;

// The message line of a statement that succeeded.
QString summary(const QueryResult &result)
{
    // With no command tag the line starts with "OK"; affectedRows 1 gives " — 1 row", 3 gives " —
    // 3 rows".
    QString text = result.command.isEmpty() ? QStringLiteral("OK") : result.command;
    if (result.affectedRows) {
        const qint64 count = *result.affectedRows;
        text += QStringLiteral(" — %1 row").arg(count);
        if (count != 1)
            text += u's';
    }
    // %.0f rounds, so a duration of 0.0421 s reads " · 42 ms".
    text += QString::asprintf(" · %.0f ms", result.duration * 1000.0);
    // A result that reached rowLimit rows is taken as cut off by the limit passed to execute.
    if (result.rowCount() == QueryTabModel::rowLimit)
        text += QStringLiteral(" · output truncated at %1 rows").arg(QueryTabModel::rowLimit);
    return text;
}

// The first `limit` user-perceived characters of the text.
QString firstCharacters(const QString &text, qsizetype limit)
{
    return text.left(leadingCharactersLength(text, limit));
}

// The server counts an error position in characters (code points) of the
// statement it was sent, 1-based; the editor counts UTF-16 units. None when
// the position lies in the prefix the editor does not hold.
std::optional<qint64> editorPosition(const QString &sent, qint64 serverPosition, qsizetype prefixLength,
                                     qint64 statementOffset)
{
    // Example: prefix "EXPLAIN " (8), then "SELECT 😀x", server position 17: 16 characters before,
    // 8 after the prefix; seven steps reach unit 15, the emoji's surrogate pair takes the eighth,
    // so unitsBefore is 9 and the result is statementOffset + 10.
    qint64 charactersBefore = serverPosition - 1;
    if (charactersBefore < prefixLength)
        return std::nullopt;
    charactersBefore -= prefixLength;
    // Walks the sent text from the end of the prefix, one code point per step.
    qsizetype unit = prefixLength;
    while (charactersBefore > 0 && unit < sent.size()) {
        const bool pair =
            sent.at(unit).isHighSurrogate() && unit + 1 < sent.size() && sent.at(unit + 1).isLowSurrogate();
        unit += pair ? 2 : 1;
        --charactersBefore;
    }
    // Past the end of the text (the server's "at end of input"), one unit
    // per character.
    const qint64 unitsBefore = qint64(unit - prefixLength) + charactersBefore;
    // Stays 1-based, as the server's position is.
    return statementOffset + unitsBefore + 1;
}

} // namespace

QueryTabModel::QueryTabModel(WorkspaceModel *workspace, QObject *parent)
    : QObject(parent), m_id(QUuid::createUuid()), m_workspace(workspace)
{
}

QueryTabModel::~QueryTabModel() = default;

void QueryTabModel::assertMainThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "QueryTabModel", "used off its own thread");
}

void QueryTabModel::setSql(const QString &sql)
{
    assertMainThread();
    if (!m_sql.equals(sql)) {
        m_sql = sql;
        emit sqlChanged();
    }
    updateHasUnsavedChanges();
}

bool QueryTabModel::editSql(qint64 position, qint64 removed, QStringView typed)
{
    assertMainThread();
    // A range outside the text is refused with false.
    if (position < 0 || removed < 0 || position + removed > m_sql.size())
        return false;
    // Replacing a span with the same text succeeds without emitting sqlChanged.
    if (removed == typed.size() && m_sql.mid(position, removed) == typed)
        return true;
    m_sql.replace(position, removed, typed);
    emit sqlChanged();
    updateHasUnsavedChanges();
    return true;
}

void QueryTabModel::updateHasUnsavedChanges()
{
    // Compares with the saved text, so editing back to it clears the flag.
    const bool unsaved = !m_sql.equals(m_savedSQL);
    if (unsaved != m_hasUnsavedChanges) {
        m_hasUnsavedChanges = unsaved;
        emit hasUnsavedChangesChanged();
    }
}

void QueryTabModel::setSelectedRange(const TextRange &range)
{
    assertMainThread();
    setIfChanged(m_selectedRange, range, this, &QueryTabModel::selectedRangeChanged);
}

void QueryTabModel::setResults(const QList<QueryResult> &results)
{
    assertMainThread();
    // Results have no equality: every write counts as a change.
    m_results = results;
    emit resultsChanged();
}

void QueryTabModel::setMessages(const QStringList &messages)
{
    assertMainThread();
    setIfChanged(m_messages, messages, this, &QueryTabModel::messagesChanged);
}

void QueryTabModel::setIsRunning(bool running)
{
    setIfChanged(m_isRunning, running, this, &QueryTabModel::isRunningChanged);
}

void QueryTabModel::setLastErrorPosition(const std::optional<qint64> &position)
{
    setIfChanged(m_lastErrorPosition, position, this, &QueryTabModel::lastErrorPositionChanged);
}

void QueryTabModel::setRunDuration(double seconds)
{
    setIfChanged(m_runDuration, seconds, this, &QueryTabModel::runDurationChanged);
}

std::optional<QString> QueryTabModel::selectedText() const
{
    const TextRange &range = m_selectedRange;
    // Nothing for an empty or out-of-range selection, so runAll and runCurrent fall back to the
    // whole text or the statement at the cursor.
    if (range.length <= 0 || range.location < 0 || range.location > m_sql.size()
        || range.length > m_sql.size() - range.location)
        return std::nullopt;
    return m_sql.mid(range.location, range.length);
}

QCoro::Task<> QueryTabModel::runAll()
{
    if (const std::optional<QString> selection = selectedText())
        return runStatements(StatementSplitter::split(*selection), TextOrigin{m_selectedRange.location, 0});
    return runStatements(StatementSplitter::split(m_sql.text()), TextOrigin{});
}

QCoro::Task<> QueryTabModel::runCurrent()
{
    if (const std::optional<QString> selection = selectedText())
        return runStatements(StatementSplitter::split(*selection), TextOrigin{m_selectedRange.location, 0});
    const std::optional<StatementSplitter::Statement> current =
        StatementSplitter::statement(m_selectedRange.location, m_sql.text());
    // An empty list makes runStatements return at once.
    if (!current)
        return runStatements({}, TextOrigin{});
    return runStatements({*current}, TextOrigin{});
}

QCoro::Task<> QueryTabModel::explainCurrent(bool analyze)
{
    const std::optional<StatementSplitter::Statement> current =
        StatementSplitter::statement(m_selectedRange.location, m_sql.text());
    if (!current)
        return runStatements({}, TextOrigin{});
    const QString prefix = analyze ? QStringLiteral("EXPLAIN (ANALYZE, BUFFERS) ") : QStringLiteral("EXPLAIN ");
    // startOffset is already an editor position, so the origin's base stays 0.
    const StatementSplitter::Statement explain{prefix + current->sql, current->startOffset};
    // An error position inside the prefix then maps to no editor position.
    return runStatements({explain}, TextOrigin{0, prefix.size()});
}

QCoro::Task<> QueryTabModel::run(const QList<StatementSplitter::Statement> &statements)
{
    return runStatements(statements, TextOrigin{});
}

QCoro::Task<> QueryTabModel::runStatements(QList<StatementSplitter::Statement> statements, TextOrigin origin)
{
    assertMainThread();
    const QPointer<WorkspaceModel> workspace = m_workspace;
    // Nothing runs without a workspace, while a run is under way, or with no statements.
    if (!workspace || m_isRunning || statements.isEmpty())
        co_return;

    // Output of the previous run is cleared before the first statement.
    setIsRunning(true);
    setResults({});
    setMessages({});
    setLastErrorPosition(std::nullopt);

    // A closed tab still finishes its run and records it.
    const std::shared_ptr<QueryTabModel> keepAlive = weak_from_this().lock();
    QPointer<QueryTabModel> self(this);
    const std::shared_ptr<AsyncSession> session = workspace->session();
    // What the history entry needs, should the workspace go away meanwhile.
    const QPointer<AppModel> appModel = workspace->appModel();
    // Taken now, so the history entry can be recorded after the workspace is gone.
    const QString connectionName = workspace->config().displayName();

    // The history entry is dated when the run starts.
    const ReferenceDate startedAt = ReferenceDate::now();
    QElapsedTimer clock;
    clock.start();
    bool succeeded = true;
    for (const StatementSplitter::Statement &statement : statements) {
        QueryResult result;
        std::exception_ptr failure;
        try {
            if (!session)
                throw SessionError::notConnected();
            // The row limit is what summary() compares against to report truncation.
            result = co_await session->execute(statement.sql, {}, rowLimit);
        } catch (...) {
            failure = std::current_exception();
        }
        // The tab was destroyed during the await: the remaining statements are dropped and the run
        // counts as failed.
        if (!self) {
            succeeded = false;
            break;
        }
        // The first failure ends the run; later statements are not sent.
        if (failure) {
            succeeded = false;
            m_messages.append(errorText(failure));
            emit messagesChanged();
            // Rethrown only to read a server error's position; any other failure leaves the
            // position unset.
            try {
                std::rethrow_exception(failure);
            } catch (const PGServerError &error) {
                if (error.position)
                    setLastErrorPosition(editorPosition(statement.sql, *error.position, origin.prefixLength,
                                                        origin.base + statement.startOffset));
            } catch (...) {
            }
            break;
        }
        // ROLLBACK TO SAVEPOINT answers ROLLBACK and leaves the transaction
        // open (as does ROLLBACK AND CHAIN); the state after it is the
        // workspace's already.
        if (result.command == QLatin1String("ROLLBACK") && workspace
            && workspace->transactionState() != TransactionState::idle)
            workspace->noteRollbackWithinTransaction();
        const QString line = summary(result);
        // Copied before the result is moved into m_results.
        const QStringList notices = result.notices;
        m_results.append(std::move(result));
        emit resultsChanged();
        m_messages.append(line);
        m_messages.append(notices);
        emit messagesChanged();
    }
    // Covers all statements run, including a failed one.
    const double duration = double(clock.nsecsElapsed()) / 1e9;
    if (self) {
        setRunDuration(duration);
        setIsRunning(false);
    }
    // Refreshed even when the tab is gone, since statements may have begun or ended a transaction.
    if (workspace)
        co_await workspace->refreshTransactionState();

    // The entry lists every statement of the run, including those a failure kept from running,
    // joined by ";\n" and cut to historyTextLimit.
    if (AppModel *app = appModel.data()) {
        QStringList texts;
        for (const StatementSplitter::Statement &statement : statements)
            texts.append(statement.sql);
        app->recordHistory(QueryHistoryEntry{
            QUuid::createUuid(),
            firstCharacters(texts.join(QStringLiteral(";\n")), historyTextLimit),
            startedAt,
            duration,
            succeeded,
            connectionName,
        });
    }
}

} // namespace varn
