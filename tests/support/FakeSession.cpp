/*
 * Answers SQL for tests without a server, behind one mutex so a test thread can steer it while
 * another thread is blocked inside a statement. Each statement is refused unless connected, then
 * logged as a Call. Catalog reads are answered from the `catalog` member, and everything else goes
 * to the responder or gets an empty result. Transaction state follows the command tags of the
 * answers. Statements that contain the hold text wait until the test calls release, cancels or
 * disconnects, so tests can watch work that is in flight.
 */
#include "FakeSession.h"

#include "core/QueryResult.h"
#include "postgres/SessionError.h"

#include <algorithm>

namespace varn::testing {

namespace {

PGValue text(const QString &value)
{
    return PGValue::string(value);
}

// A missing value becomes SQL null, not an empty string.
PGValue optionalText(const std::optional<QString> &value)
{
    return value ? PGValue::string(*value) : PGValue::null();
}

// Builds array literal text from the items. Backslashes are doubled before quotes are escaped, so
// the backslash added for a quote is not doubled again; e.g. {x, a"b} becomes {"x","a\"b"}.
PGValue array(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items)
        quoted.append(u'"' + QString(item).replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")) + u'"');
    return PGValue::typedText(PGTypeKind::array, u'{' + quoted.join(u',') + u'}');
}

// E.g. {1, 3} gives "1" and "3", which array() then turns into {"1","3"}.
QStringList numberTexts(const QList<qint64> &numbers)
{
    QStringList texts;
    for (const qint64 number : numbers)
        texts.append(QString::number(number));
    return texts;
}

// Every catalog answer is tagged SELECT, with affectedRows equal to its row count; an empty list
// gives zero rows and no columns.
template <typename Record, typename Cells>
QueryResult rowsOf(const QList<Record> &records, Cells cells)
{
    QueryResult result;
    for (const Record &record : records)
        result.appendRow(ResultRow{cells(record)});
    result.command = QStringLiteral("SELECT");
    result.affectedRows = result.rowCount();
    return result;
}

// Yields 0 when there is no first parameter, when it is null, or when its text is not a number,
// since QString::toUInt returns 0 on failure.
quint32 oidParameter(const SQLParameters &parameters)
{
    return parameters.isEmpty() || !parameters.first() ? 0 : parameters.first()->toUInt();
}

// Reads only the leading letters after trimming, upper-cased: "  begin;" gives "BEGIN", "START
// TRANSACTION" gives "START", and "(select" gives an empty word.
QString firstKeyword(const QString &sql)
{
    QString word;
    for (QChar c : sql.trimmed()) {
        if (!c.isLetter())
            break;
        word += c.toUpper();
    }
    return word;
}

} // namespace

// Columns are declared only when there is at least one row, so an empty rows list yields a
// column-less result. A cell spelled exactly "<null>" becomes SQL null.
QueryResult textResult(const QStringList &columns, const QList<QStringList> &rows, const QString &command,
                       std::optional<qint64> affectedRows, double duration)
{
    QueryResult result;
    if (!rows.isEmpty()) {
        for (const QString &name : columns)
            result.columns.append(ResultColumn{name, 25, QStringLiteral("text"), PGTypeKind::text});
    }
    for (const QStringList &row : rows) {
        ResultRow values;
        for (const QString &cell : row)
            values.values.append(cell == QStringLiteral("<null>") ? PGValue::null() : PGValue::string(cell));
        result.appendRow(values);
    }
    result.command = command;
    result.affectedRows = affectedRows;
    result.duration = duration;
    return result;
}

FakeSession::FakeSession() = default;

void FakeSession::setResponder(Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void FakeSession::setServerVersion(const QString &version)
{
    std::lock_guard lock(m_mutex);
    m_serverVersion = version;
}

void FakeSession::setCapabilities(const std::optional<ServerCapabilities> &capabilities)
{
    std::lock_guard lock(m_mutex);
    m_capabilities = capabilities;
}

void FakeSession::setConnectError(std::exception_ptr error)
{
    std::lock_guard lock(m_mutex);
    m_connectError = std::move(error);
}

void FakeSession::failCatalog(const QString &kind, std::exception_ptr error)
{
    std::lock_guard lock(m_mutex);
    m_catalogErrors.insert(kind, std::move(error));
}

// Statements whose SQL contains this text block in answer(); an empty text turns holding off.
void FakeSession::holdStatementsContaining(const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_holdText = text;
}

// A counter rather than a flag: each held statement compares it with the value it saw on entry, so
// one release frees every statement held at that moment.
void FakeSession::release()
{
    std::lock_guard lock(m_mutex);
    ++m_releases;
    m_wake.notify_all();
}

// Only the status changes; the transaction state is left as it was until noteOwnTransactionLost or
// a reconnect resets it.
void FakeSession::loseConnection()
{
    std::lock_guard lock(m_mutex);
    m_status = ConnectionStatus::lost(QStringLiteral("Server closed the connection"));
}

// Resets the transaction to idle only while the status is not connected.
void FakeSession::noteOwnTransactionLost()
{
    std::lock_guard lock(m_mutex);
    if (!m_status.isConnected())
        m_transactionState = TransactionState::idle;
}

QList<FakeSession::Call> FakeSession::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// Takes the lock once through calls(), then builds the list from that copy.
QStringList FakeSession::statements() const
{
    QStringList list;
    for (const Call &call : calls())
        list.append(call.sql);
    return list;
}

QStringList FakeSession::catalogLog() const
{
    std::lock_guard lock(m_mutex);
    return m_catalogLog;
}

int FakeSession::connectCount() const
{
    std::lock_guard lock(m_mutex);
    return m_connectCount;
}

int FakeSession::disconnectCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_disconnects);
}

int FakeSession::cancelCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_cancels);
}

int FakeSession::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

int FakeSession::holdsEntered() const
{
    std::lock_guard lock(m_mutex);
    return m_holdsEntered;
}

ConnectionStatus FakeSession::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

TransactionState FakeSession::transactionState() const
{
    std::lock_guard lock(m_mutex);
    return m_transactionState;
}

PGTypeMap FakeSession::typeMap() const
{
    std::lock_guard lock(m_mutex);
    return m_typeMap;
}

void FakeSession::setTypeMap(const PGTypeMap &typeMap)
{
    std::lock_guard lock(m_mutex);
    m_typeMap = typeMap;
}

std::optional<ServerCapabilities> FakeSession::capabilities() const
{
    std::lock_guard lock(m_mutex);
    return m_capabilities;
}

// Every attempt is counted, failed ones included. The transaction is reset before the error check,
// so a failed connect also leaves it idle and the status disconnected.
void FakeSession::connect()
{
    std::lock_guard lock(m_mutex);
    ++m_connectCount;
    m_transactionState = TransactionState::idle;
    if (m_connectError) {
        m_status = ConnectionStatus::disconnected();
        std::rethrow_exception(m_connectError);
    }
    m_status = ConnectionStatus::connected(m_serverVersion);
}

// Wakes held statements, which see the changed disconnect count and throw notConnected.
void FakeSession::disconnect()
{
    std::lock_guard lock(m_mutex);
    ++m_disconnects;
    m_status = ConnectionStatus::disconnected();
    m_transactionState = TransactionState::idle;
    m_wake.notify_all();
}

// Only a held statement reacts to a cancel; a statement that is not waiting finishes normally,
// although the count still rises.
void FakeSession::cancelCurrentQuery()
{
    std::lock_guard lock(m_mutex);
    ++m_cancels;
    m_wake.notify_all();
}

// Called with m_mutex already held. A failure inside a transaction marks it failed, and outside
// one it stays idle. A success of BEGIN or START opens a transaction, COMMIT, ROLLBACK or END
// closes it, and any other keyword leaves the state alone.
void FakeSession::noteOutcome(const QString &keyword, bool failed)
{
    if (failed) {
        if (m_transactionState != TransactionState::idle)
            m_transactionState = TransactionState::failed;
        return;
    }
    if (keyword == QStringLiteral("BEGIN") || keyword == QStringLiteral("START"))
        m_transactionState = TransactionState::inTransaction;
    else if (keyword == QStringLiteral("COMMIT") || keyword == QStringLiteral("ROLLBACK")
             || keyword == QStringLiteral("END"))
        m_transactionState = TransactionState::idle;
}

// A batch size of 0 in the recorded Call marks a plain, non-streamed execution.
QueryResult FakeSession::execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit)
{
    return answer(sql, parameters, rowLimit, 0);
}

// The whole answer is built with no row limit. The recorded batch size is clamped to at least 1,
// so tests can tell streamed calls apart.
QueryResult FakeSession::executeStreamed(const QString &sql, const SQLParameters &parameters, qint64 batchRows,
                                         const RowBatchSink &sink)
{
    return handOverInBatches(answer(sql, parameters, noRowLimit, std::max<qint64>(1, batchRows)), batchRows, sink);
}

// The connection is checked before logging, so statements refused for want of a connection never
// appear in calls().
QueryResult FakeSession::answer(const QString &sql, const SQLParameters &parameters, qint64 rowLimit,
                                qint64 batchRows)
{
    std::unique_lock lock(m_mutex);
    if (!m_status.isConnected())
        throw SessionError::notConnected();
    m_calls.append(Call{sql, parameters, rowLimit, batchRows});

    if (!m_holdText.isEmpty() && sql.contains(m_holdText)) {
        // Snapshots of the counters, so that only a release, cancel or disconnect that comes after
        // entering wakes this statement.
        const quint64 releases = m_releases, cancels = m_cancels, disconnects = m_disconnects;
        ++m_held;
        ++m_holdsEntered;
        m_wake.wait(lock, [&] {
            return m_releases != releases || m_cancels != cancels || m_disconnects != disconnects;
        });
        --m_held;
        // When both happened while waiting, the disconnect wins over the cancel.
        if (m_disconnects != disconnects)
            throw SessionError::notConnected();
        // A cancelled statement fails any open transaction and throws the server error a
        // user-cancelled statement gets.
        if (m_cancels != cancels) {
            noteOutcome(QString(), true);
            throw PGServerError(QStringLiteral("ERROR"), QStringLiteral("57014"),
                                QStringLiteral("canceling statement due to user request"));
        }
    }

    QueryResult result;
    try {
        // Catalog patterns take precedence over the responder. With neither matching, the result
        // is empty and tagged with the statement's first keyword, e.g. "insert into t" gives
        // INSERT.
        if (std::optional<QueryResult> answer = answerCatalog(sql, parameters))
            result = std::move(*answer);
        else if (m_responder)
            result = m_responder(sql, parameters);
        else
            result.command = firstKeyword(sql);
    } catch (const PGServerError &) {
        // Only server errors move the transaction to failed; other exception types pass through
        // and leave the state untouched.
        noteOutcome(QString(), true);
        throw;
    }
    // ROLLBACK TO SAVEPOINT answers with the tag ROLLBACK but keeps the
    // transaction open, healthy again.
    if (sql.trimmed().startsWith(QStringLiteral("ROLLBACK TO"), Qt::CaseInsensitive)) {
        if (m_transactionState != TransactionState::idle)
            m_transactionState = TransactionState::inTransaction;
    } else {
        // The answer's tag is preferred over the SQL text, reduced to its first word; e.g. a tag
        // of "INSERT 0 1" counts as INSERT, and "begin" with no responder counts as BEGIN.
        noteOutcome(result.command.isEmpty() ? firstKeyword(sql) : firstKeyword(result.command), false);
    }
    // Trims to the row limit after the state update; e.g. a limit of 2 on 5 rows keeps rows 0 and
    // 1, with the command and affectedRows unchanged.
    if (result.rowCount() > rowLimit) {
        QueryResult kept = result;
        kept.clearRows();
        for (qsizetype r = 0; r < rowLimit; ++r)
            kept.appendRow(result.row(r));
        result = std::move(kept);
    }
    return result;
}

// Picks the catalog kind by text markers, tested in a fixed order so that a query holding several
// markers lands on the first one. For example, a type_parts query is never read as columns, and
// constraint or index queries that join pg_attribute are never read as columns either.
std::optional<QueryResult> FakeSession::answerCatalog(const QString &sql, const SQLParameters &parameters)
{
    QString kind;
    if (sql.contains(QStringLiteral("type_parts")))
        kind = QStringLiteral("unorderedColumns");
    else if (sql.contains(QStringLiteral("FROM pg_database")))
        kind = QStringLiteral("databases");
    else if (sql.contains(QStringLiteral("FROM pg_constraint")))
        kind = QStringLiteral("constraints");
    else if (sql.contains(QStringLiteral("FROM pg_index ")))
        kind = QStringLiteral("indexes");
    else if (sql.contains(QStringLiteral("FROM pg_trigger")))
        kind = QStringLiteral("triggers");
    else if (sql.contains(QStringLiteral("FROM pg_policy")))
        kind = QStringLiteral("policies");
    else if (sql.contains(QStringLiteral("FROM pg_sequences")))
        kind = QStringLiteral("sequence");
    else if (sql.contains(QStringLiteral("pg_get_viewdef(")))
        kind = QStringLiteral("viewDefinition");
    else if (sql.contains(QStringLiteral("FROM pg_attribute a")))
        kind = QStringLiteral("columns");
    else if (sql.contains(QStringLiteral("c.relkind IN (")))
        kind = QStringLiteral("relations");
    else if (sql.contains(QStringLiteral("FROM pg_namespace n")))
        kind = QStringLiteral("schemas");
    else
        return std::nullopt;

    // The first parameter as text, or empty. Log entries look like "columns:42", or just the kind
    // when there is no argument.
    const QString argument = parameters.isEmpty() || !parameters.first() ? QString() : *parameters.first();
    m_catalogLog.append(argument.isEmpty() ? kind : kind + u':' + argument);
    // The error configured for the kind is thrown after logging, so failed reads still show in
    // catalogLog().
    if (const std::exception_ptr error = m_catalogErrors.value(kind))
        std::rethrow_exception(error);

    const quint32 oid = oidParameter(parameters);
    if (kind == QStringLiteral("databases"))
        return rowsOf(catalog.databases, [](const DatabaseInfo &d) {
            return QList<PGValue>{text(d.name), text(d.owner), PGValue::fromBool(d.isTemplate),
                                  PGValue::fromBool(d.canConnect)};
        });
    if (kind == QStringLiteral("schemas"))
        return rowsOf(catalog.schemas, [](const SchemaInfo &s) {
            return QList<PGValue>{text(s.name), text(s.owner), PGValue::fromBool(s.isSystem)};
        });
    // Relations are looked up by the argument text, while the per-table kinds below use the first
    // parameter read as an oid.
    if (kind == QStringLiteral("relations"))
        return rowsOf(catalog.relations.value(argument), [](const RelationInfo &r) {
            return QList<PGValue>{PGValue::fromInt(r.oid),
                                  text(r.schema),
                                  text(r.name),
                                  text(toText(r.kind)),
                                  text(r.owner),
                                  optionalText(r.comment),
                                  PGValue::fromInt(r.estimatedRowCount),
                                  PGValue::fromInt(r.totalSizeBytes),
                                  PGValue::fromBool(r.isPartition),
                                  PGValue::fromBool(r.hasRowLevelSecurity)};
        });
    if (kind == QStringLiteral("columns"))
        return rowsOf(catalog.columns.value(oid), [](const ColumnInfo &c) {
            return QList<PGValue>{PGValue::fromInt(c.position),
                                  text(c.name),
                                  PGValue::fromInt(c.typeOID),
                                  text(c.typeName),
                                  PGValue::fromBool(c.isNullable),
                                  optionalText(c.defaultExpression),
                                  PGValue::fromBool(c.isIdentity),
                                  optionalText(c.identityKind),
                                  PGValue::fromBool(c.isGenerated),
                                  optionalText(c.comment)};
        });
    if (kind == QStringLiteral("unorderedColumns"))
        return rowsOf(catalog.unorderedColumns.value(oid),
                      [](const QString &name) { return QList<PGValue>{text(name)}; });
    if (kind == QStringLiteral("constraints")) {
        // The key's read: its kinds only, without definitions.
        const bool keyOnly = sql.contains(QStringLiteral("contype IN ('p', 'u')"));
        QList<ConstraintInfo> constraints = catalog.constraints.value(oid);
        if (keyOnly) {
            constraints.removeIf([](const ConstraintInfo &c) {
                return c.kind != ConstraintKind::primaryKey && c.kind != ConstraintKind::unique;
            });
            for (ConstraintInfo &c : constraints) {
                c.definition.clear();
                c.referencedTable.reset();
            }
        }
        // The key's read beside the columns: each column by its number.
        if (sql.contains(QStringLiteral("con.conkey::text"))) {
            const QList<ColumnInfo> columns = catalog.columns.value(oid);
            return rowsOf(constraints, [&columns](const ConstraintInfo &c) {
                QStringList numbers;
                for (const QString &name : c.columns) {
                    for (const ColumnInfo &column : columns) {
                        if (column.name == name)
                            numbers.append(QString::number(column.position));
                    }
                }
                return QList<PGValue>{text(c.name), text(toText(c.kind)),
                                      text(u'{' + numbers.join(u',') + u'}'), PGValue::fromBool(c.isDeferrable),
                                      PGValue::fromBool(c.isValidated)};
            });
        }
        return rowsOf(constraints, [](const ConstraintInfo &c) {
            return QList<PGValue>{text(c.name),
                                  text(toText(c.kind)),
                                  array(c.columns),
                                  text(c.definition),
                                  optionalText(c.referencedTable),
                                  PGValue::fromBool(c.isDeferrable),
                                  PGValue::fromBool(c.isValidated)};
        });
    }
    if (kind == QStringLiteral("indexes"))
        return rowsOf(catalog.indexes.value(oid), [](const IndexInfo &i) {
            return QList<PGValue>{text(i.name),
                                  text(i.method),
                                  PGValue::fromBool(i.isUnique),
                                  PGValue::fromBool(i.isPrimary),
                                  PGValue::fromBool(i.isPartial),
                                  text(i.definition),
                                  array(i.columns),
                                  PGValue::fromInt(i.sizeBytes),
                                  array(i.operatorClasses),
                                  array(numberTexts(i.keyColumnNumbers))};
        });
    if (kind == QStringLiteral("triggers"))
        return rowsOf(catalog.triggers.value(oid), [](const TriggerInfo &t) {
            return QList<PGValue>{text(t.name), text(t.definition), PGValue::fromBool(t.isEnabled)};
        });
    if (kind == QStringLiteral("policies"))
        return rowsOf(catalog.policies.value(oid), [](const PolicyInfo &p) {
            return QList<PGValue>{text(p.name),
                                  text(p.command),
                                  array(p.roles),
                                  optionalText(p.usingExpression),
                                  optionalText(p.checkExpression),
                                  PGValue::fromBool(p.isPermissive)};
        });
    if (kind == QStringLiteral("viewDefinition")) {
        // A view with no stored definition yields zero rows rather than a null cell.
        if (!catalog.viewDefinitions.contains(oid))
            return rowsOf(QList<QString>{}, [](const QString &) { return QList<PGValue>{}; });
        return rowsOf(QList<QString>{catalog.viewDefinitions.value(oid)},
                      [](const QString &definition) { return QList<PGValue>{text(definition)}; });
    }
    // sequence: schema and name
    const QString key = argument + u'.' + (parameters.size() > 1 && parameters[1] ? *parameters[1] : QString());
    QList<SequenceDetail> found;
    if (catalog.sequences.contains(key))
        found.append(catalog.sequences.value(key));
    return rowsOf(found, [](const SequenceDetail &s) {
        return QList<PGValue>{s.lastValue ? PGValue::fromInt(*s.lastValue) : PGValue::null(),
                              PGValue::fromInt(s.startValue),
                              PGValue::fromInt(s.increment),
                              PGValue::fromInt(s.minValue),
                              PGValue::fromInt(s.maxValue),
                              PGValue::fromInt(s.cacheSize),
                              PGValue::fromBool(s.cycles)};
    });
}

} // namespace varn::testing
