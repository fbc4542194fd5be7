#include "model/DataBrowseModel.h"

#include "common/ErrorText.h"
#include "common/ModelProperty.h"
#include "model/WorkspaceModel.h"
#include "core/NumberText.h"
#include "data/TypeCast.h"
#include "postgres/Introspector.h"
#include "postgres/PGValueDecoder.h"
#include "postgres/SessionError.h"
#include "postgres/TransactionBatch.h"
#include "model/UserDefaults.h"

#include <QCoroFuture>
#include <QThread>
#include <algorithm>
#include <functional>
#include <utility>

namespace varn {

namespace {

// One page as the session returned it, every value still the text the
// server sent, and the type map that types it.
struct Page
{
    QueryResult result;
    PGTypeMap typeMap;
};

// Read as the session's readLoadableRows() reads: the page is shown, edited
// from, duplicated and exported in the text that loads back the same,
// whatever the user's statements, the role or the server's configuration set.
Page readPage(DatabaseSession &session, const SQLFragment &query, const DatabaseSession::FirstRows &firstRows)
{
    QueryResult result =
        session.readLoadableRows(query.sql, query.parameters, DataBrowseModel::firstRowCount, firstRows);
    return Page{std::move(result), session.typeMap()};
}

// A page's cell, sent as text, read as a value of its column's type.
class ColumnTextTyping final : public ResultCellTyping
{
public:
    ColumnTextTyping(PGTypeMap typeMap, QList<quint32> typeOIDs)
        : m_decoder(std::move(typeMap)), m_typeOIDs(std::move(typeOIDs))
    {
    }

    PGValue value(const PGValue &stored, qsizetype column) const override
    {
        // What decodeTextRow makes of the cell, made for this cell alone.
        return column < m_typeOIDs.size() ? m_decoder.decodeTextValue(stored, m_typeOIDs[column]) : stored;
    }

private:
    const PGValueDecoder m_decoder;
    const QList<quint32> m_typeOIDs;
};

// The browser's columns as the grid shows them, with the catalog's types.
QList<ResultColumn> gridColumns(const QList<ColumnInfo> &columns, const PGTypeMap &typeMap)
{
    QList<ResultColumn> gridColumns;
    gridColumns.reserve(columns.size());
    for (const ColumnInfo &column : columns)
        gridColumns.append(ResultColumn{column.name, column.typeOID, column.typeName, typeMap.kind(column.typeOID)});
    return gridColumns;
}

// The stored rows read by the columns' types, under the grid's columns.
QueryResult typedRows(const QueryResult &stored, const QList<ResultColumn> &columns, const PGTypeMap &typeMap)
{
    QList<quint32> typeOIDs;
    typeOIDs.reserve(columns.size());
    for (const ResultColumn &column : columns)
        typeOIDs.append(column.typeOID);
    QueryResult typed = stored;
    typed.columns = columns;
    typed.setCellTyping(std::make_shared<ColumnTextTyping>(typeMap, typeOIDs));
    return typed;
}

// Whether both hold the same rows of the same values.
bool sameCells(const QueryResult &a, const QueryResult &b)
{
    if (a.rowCount() != b.rowCount())
        return false;
    for (qsizetype r = 0; r < a.rowCount(); ++r) {
        const ResultRowView x = a.rowView(r);
        const ResultRowView y = b.rowView(r);
        if (x.size() != y.size())
            return false;
        for (qsizetype c = 0; c < x.size(); ++c) {
            if (x.value(c) != y.value(c))
                return false;
        }
    }
    return true;
}

// The type a value for the named column is cast to; `typeName` when the
// column is not among `columns`.
QString columnParameterType(const QList<ColumnInfo> &columns, const PGTypeMap &typeMap, const QString &column,
                            const QString &typeName)
{
    const auto found = std::find_if(columns.cbegin(), columns.cend(),
                                    [&](const ColumnInfo &c) { return c.name == column; });
    if (found == columns.cend())
        return typeName;
    return TypeCast::parameterType(typeMap, found->typeOID, found->typeName);
}

// The condition of these rules, each value cast to its column's type. Throws
// FilterError.
SQLFragment filterOf(QList<FilterRule> rules, const QList<ColumnInfo> &columns, const PGTypeMap &typeMap)
{
    for (FilterRule &rule : rules)
        rule.columnType = columnParameterType(columns, typeMap, rule.column, rule.columnType);
    return FilterBuilder::whereClause(rules, 1);
}

} // namespace

// The columns and keys of a browser's relation, read on the session's worker
// as soon as the browser is made, while its screen is built: its first load
// follows on the same worker and takes them from here.
struct CatalogAhead
{
    // Written by the read, then only read by the load queued after it.
    std::weak_ptr<DatabaseSession> session;
    std::optional<QList<ColumnInfo>> columns;
    std::optional<QList<ConstraintInfo>> constraints;

    void read(const std::shared_ptr<DatabaseSession> &from, quint32 relationOID)
    {
        try {
            Introspector(from).columnsAndKeyConstraints(relationOID, columns, constraints);
            session = from;
        } catch (...) {
            // The load reads them itself and meets the failure there.
        }
    }
};

namespace {

// What one load reads on the session's worker, as the model stood when it
// began: the catalog entries not read yet, then the page built on them.
struct LoadPlan
{
    RelationInfo relation;
    // The columns and keys read when the browser was made, if any.
    std::shared_ptr<const CatalogAhead> ahead;
    // The columns (when none are known) and the editing key.
    bool readCatalog = false;
    bool readColumns = false;
    // The columns that sort by their text.
    bool readUnordered = false;
    QList<ColumnInfo> columns;
    RowIdentity identity = RowIdentity::none();
    QStringList unordered;
    // The active rules; none while filters are off or there are no rules.
    std::optional<QList<FilterRule>> rules;
    std::optional<QString> rawWhere;
    QList<SortDescriptor> sort;
    qint64 pageSize = 0;
    qint64 offset = 0;
};

struct LoadRead
{
    BrowseCatalogRead catalog;
    // What the page was built on.
    QList<ColumnInfo> columns;
    RowIdentity identity = RowIdentity::none();
    // None when a newer load overtook this one before it was read, or a
    // read failed.
    std::optional<Page> page;
    std::exception_ptr failure;
};

QStringList orderKey(const RowIdentity &identity, const QList<ColumnInfo> &columns);

void readInto(LoadRead &read, const std::shared_ptr<DatabaseSession> &session, const LoadPlan &plan,
              const std::function<bool()> &newest,
              const std::function<void(const BrowseCatalogRead &)> &catalogRead,
              const std::function<void(const QueryResult &, const QList<ColumnInfo> &)> &firstRows);

// Reads on the worker what the plan asks for, hands the catalog reads to
// `catalogRead` (also those made before one failed) and, while `newest`
// holds, reads the page, its first rows going to `firstRows`. The catalog
// reads and the first failure come back with the page.
LoadRead readForLoad(const std::shared_ptr<DatabaseSession> &session, const LoadPlan &plan,
                     const std::function<bool()> &newest,
                     const std::function<void(const BrowseCatalogRead &)> &catalogRead,
                     const std::function<void(const QueryResult &, const QList<ColumnInfo> &)> &firstRows)
{
    LoadRead read{{}, plan.columns, plan.identity, std::nullopt, nullptr};
    try {
        readInto(read, session, plan, newest, catalogRead, firstRows);
    } catch (...) {
        read.failure = std::current_exception();
    }
    return read;
}

void readInto(LoadRead &read, const std::shared_ptr<DatabaseSession> &session, const LoadPlan &plan,
              const std::function<bool()> &newest,
              const std::function<void(const BrowseCatalogRead &)> &catalogRead,
              const std::function<void(const QueryResult &, const QList<ColumnInfo> &)> &firstRows)
{
    const RelationInfo &relation = plan.relation;
    QStringList unordered = plan.unordered;
    // The page on the columns and key known by now, unless a newer load
    // overtook this one.
    const auto pageRead = [&] {
        if (!newest())
            return;
        DatabaseSession &s = *session;
        QList<SortDescriptor> sort = plan.sort;
        for (SortDescriptor &key : sort)
            key.byText = unordered.contains(key.column);
        const PGTypeMap typeMap = s.typeMap();
        const std::optional<SQLFragment> filter =
            plan.rules ? std::optional(filterOf(*plan.rules, read.columns, typeMap)) : std::nullopt;
        const SQLFragment query = BrowseSQL::select(relation.schema, relation.name, read.columns, filter,
                                                    plan.rawWhere, sort, plan.pageSize, plan.offset,
                                                    orderKey(read.identity, read.columns));
        const QList<ColumnInfo> columns = read.columns;
        read.page = readPage(s, query, [&](const QueryResult &rows) { firstRows(rows, columns); });
    };
    if (!plan.readCatalog && !plan.readUnordered) {
        pageRead();
        return;
    }

    const Introspector catalog(session);
    BrowseCatalogRead &reads = read.catalog;
    const auto keyRead = [&] {
        read.identity = RowIdentity::determine(*reads.constraints, read.columns, relation.kind,
                                               relation.hasInheritanceChildren);
    };
    const CatalogAhead *ahead = plan.ahead.get();
    const bool readAhead = ahead && ahead->session.lock() == session && ahead->columns && ahead->constraints
                           && plan.readColumns && !plan.readUnordered;
    try {
        if (readAhead) {
            reads.columns = ahead->columns;
            reads.constraints = ahead->constraints;
            read.columns = *reads.columns;
            keyRead();
        } else if (plan.readCatalog) {
            if (plan.readColumns) {
                catalog.columnsAndKeyConstraints(relation.oid, reads.columns, reads.constraints);
                read.columns = *reads.columns;
            } else {
                reads.constraints = catalog.keyConstraints(relation.oid);
            }
            keyRead();
        }
        if (plan.readUnordered) {
            reads.unordered = catalog.unorderedColumns(relation.oid);
            unordered = *reads.unordered;
        }
    } catch (...) {
        // The columns read before the keys failed.
        if (reads.columns)
            read.columns = *reads.columns;
        catalogRead(reads);
        throw;
    }
    // Shown while the page is read.
    catalogRead(reads);
    pageRead();
}

struct KeyColumn
{
    QString name;
    qsizetype position = 0;
};

// The key columns found among `columns`, in key order.
QList<KeyColumn> keyColumns(const RowIdentity &identity, const QList<ColumnInfo> &columns)
{
    QList<KeyColumn> found;
    for (const QString &name : identity.keyColumns()) {
        const auto column = std::find_if(columns.cbegin(), columns.cend(),
                                         [&](const ColumnInfo &c) { return c.name == name; });
        if (column != columns.cend())
            found.append({name, column - columns.cbegin()});
    }
    return found;
}

// The key's column names when every one of them is among `columns`: what
// makes the page order total. Empty otherwise.
QStringList orderKey(const RowIdentity &identity, const QList<ColumnInfo> &columns)
{
    const QList<KeyColumn> found = keyColumns(identity, columns);
    if (found.size() != identity.keyColumns().size())
        return {};
    QStringList names;
    for (const KeyColumn &key : found)
        names.append(key.name);
    return names;
}

// Runs the statement and throws the affected-row error when the server
// counted other rows than expected. The caller undoes it then.
void executeChecked(DatabaseSession &session, const MutationStatement &statement)
{
    const QueryResult result = session.execute(statement.sql, statement.parameters, DatabaseSession::noRowLimit);
    if (result.affectedRows && *result.affectedRows != statement.expectedAffectedRows)
        throw DataBrowseModel::affectedRowError(*result.affectedRows, statement);
}

// Whether the failure is an UPDATE or DELETE that found no row to change.
bool touchedNoRow(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AffectedRowsError &error) {
        return error.affected == 0;
    } catch (...) {
        return false;
    }
}

qint64 storedPageSize()
{
    const qint64 stored = UserDefaults::shared().defaultPageSize();
    return stored >= 1 ? stored : DataBrowseModel::fallbackPageSize;
}

} // namespace

DataBrowseModel::DataBrowseModel(WorkspaceModel *workspace, const RelationInfo &relation, QObject *parent)
    : QObject(parent), m_workspace(workspace), m_relation(relation)
{
    if (workspace) {
        connect(workspace, &WorkspaceModel::transactionStateChanged, this,
                &DataBrowseModel::transactionStateChanged);
        // A connection lost with the transaction: the page is read again
        // once it is back.
        connect(workspace, &WorkspaceModel::statusChanged, this, &DataBrowseModel::transactionStateChanged);
        connect(workspace, &WorkspaceModel::rolledBackWithinTransaction, this,
                &DataBrowseModel::dropReadsOfTransaction);
        readCatalogAhead(*workspace);
    }
    // Read once the catalog read is out: the settings are read from disk.
    m_pageSize = storedPageSize();
}

void DataBrowseModel::readCatalogAhead(WorkspaceModel &workspace)
{
    // The first load needs the columns and keys before its page: read them
    // now, while the screen is made. Only where the page follows at once
    // (the Data tab, or Query, which a selection turns to Data): elsewhere
    // it waits for the Data tab, which may never come or come after the
    // table changed, and then reads what is there.
    const std::shared_ptr<AsyncSession> session = workspace.session();
    const WorkspaceTab tab = workspace.selectedTab();
    if (!session || !session->status().isConnected() || (tab != WorkspaceTab::data && tab != WorkspaceTab::query))
        return;
    m_catalogAhead = std::make_shared<CatalogAhead>();
    const QFuture<void> reading =
        session->run([ahead = m_catalogAhead, oid = m_relation.oid](const std::shared_ptr<DatabaseSession> &s) {
            ahead->read(s, oid);
        });
    Q_UNUSED(reading);
    // The read goes out before the screen is built rather than whenever the
    // system next lets the worker run: where both threads share one CPU,
    // the worker would otherwise wait for most of the screen's making, and
    // the page after it with it. It then waits on the server, not the CPU.
    QThread::yieldCurrentThread();
}

void DataBrowseModel::transactionStateChanged()
{
    if (m_workspace && m_workspace->transactionState() == TransactionState::idle)
        dropReadsOfTransaction();
}

void DataBrowseModel::dropReadsOfTransaction()
{
    if (!m_workspace || !m_workspace->status().isConnected())
        return;
    if (m_countReadInTransaction) {
        m_countReadInTransaction = false;
        setExactCount(std::nullopt);
    }
    if (m_pageReadInTransaction) {
        m_pageReadInTransaction = false;
        load();
    }
}

DataBrowseModel::~DataBrowseModel() = default;

void DataBrowseModel::assertMainThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "DataBrowseModel", "used off its own thread");
}

bool DataBrowseModel::isEditable() const
{
    return m_rowIdentity.allowsEditing()
           && (m_relation.kind == RelationKind::table || m_relation.kind == RelationKind::partitionedTable);
}

QString DataBrowseModel::readOnlyReason() const
{
    switch (m_relation.kind) {
    case RelationKind::view:
    case RelationKind::materializedView: return QStringLiteral("views are read-only");
    case RelationKind::foreignTable: return QStringLiteral("foreign tables are read-only");
    case RelationKind::sequence: return QStringLiteral("sequences are read-only");
    case RelationKind::table:
    case RelationKind::partitionedTable: break;
    }
    if (isEditable() || !m_rowIdentityRead)
        return {};
    if (m_relation.hasInheritanceChildren)
        return QStringLiteral("a table with inheritance children");
    return QStringLiteral("no primary key or unique key of not-null columns");
}

QString DataBrowseModel::readOnlyNote() const
{
    const QString reason = readOnlyReason();
    return reason.isEmpty() ? QString() : QStringLiteral("Read-only \u2014 ") + reason;
}

QString DataBrowseModel::statusText() const
{
    QString text;
    const qint64 last = m_offset + rowCount();
    if (rowCount() == 0) {
        text = m_offset > 0 ? QStringLiteral("No rows after row %1").arg(m_offset) : QStringLiteral("No rows");
    } else {
        text = QStringLiteral("Rows %1–%2").arg(m_offset + 1).arg(last);
        // A page shorter than the page size is the last one: the count is
        // known exactly, whatever an older count or the planner's estimate
        // says. An estimate below the rows on screen is plainly stale.
        if (m_lastPageRowCount < m_pageSize && m_lastPageRowCount == rowCount())
            text += QStringLiteral(" of %1").arg(last);
        else if (m_exactCount && *m_exactCount >= last)
            text += QStringLiteral(" of %1").arg(*m_exactCount);
        else if (m_relation.estimatedRowCount >= last)
            text += QStringLiteral(" of ~%1").arg(m_relation.estimatedRowCount);
    }
    if (m_loadDuration > 0)
        text += QString::asprintf(" · %.0f ms", m_loadDuration * 1000.0);
    if (!isEditable())
        text += QStringLiteral(" · read-only");
    // Without a key the server may order each page differently; it matters
    // only once there is more than one page.
    if (!m_columns.isEmpty() && orderKey(m_rowIdentity, m_columns).isEmpty()
        && (m_offset > 0 || (m_pageSize > 0 && m_lastPageRowCount >= m_pageSize)))
        text += QStringLiteral(" · row order not stable");
    return text;
}

QList<FilterRule> DataBrowseModel::activeRules() const
{
    QList<FilterRule> rules;
    if (!m_filtersEnabled)
        return rules;
    for (const FilterRule &rule : m_filterRules) {
        if (!needsValue(rule.op) || !rule.value.isEmpty())
            rules.append(rule);
    }
    return rules;
}

std::optional<SQLFragment> DataBrowseModel::activeFilter() const
{
    if (!m_filtersEnabled || m_filterRules.isEmpty())
        return std::nullopt;
    const std::shared_ptr<AsyncSession> session = m_workspace ? m_workspace->session() : nullptr;
    // Without a session the rules keep their own types, as parameterType() does.
    return filterOf(activeRules(), session ? m_columns : QList<ColumnInfo>(),
                    session ? session->typeMap() : PGTypeMap());
}

bool DataBrowseModel::isFilterRuleApplied(const QUuid &id) const
{
    return m_appliedRuleIDs.contains(id);
}

QString DataBrowseModel::parameterType(const QString &column, const QString &typeName) const
{
    const std::shared_ptr<AsyncSession> session = m_workspace ? m_workspace->session() : nullptr;
    if (!session)
        return typeName;
    return columnParameterType(m_columns, session->typeMap(), column, typeName);
}

std::optional<QString> DataBrowseModel::activeRawWhere() const
{
    return m_rawWhereEnabled ? std::optional<QString>(m_rawWhere) : std::nullopt;
}

QCoro::Task<> DataBrowseModel::load()
{
    assertMainThread();
    const QPointer<WorkspaceModel> workspace = m_workspace;
    if (!workspace)
        co_return;
    const quint64 generation = ++m_loadGeneration;
    m_newestLoad->store(generation);
    const std::shared_ptr<DataBrowseModel> keepAlive = weak_from_this().lock();
    QPointer<DataBrowseModel> self(this);
    // A load that a newer one overtook writes nothing more.
    const auto newest = [&] { return self && self->m_loadGeneration == generation; };

    setIsLoading(true);
    const std::shared_ptr<AsyncSession> session = workspace->session();
    try {
        if (!session)
            throw SessionError::notConnected();
        // The columns and the editing key describe the relation, not the
        // page: a load that a newer one overtook still stores them, and a
        // load that finds the columns read but the key not yet (an older
        // load still reading it) reads the key itself, so every load that
        // completes leaves the key right.
        LoadPlan plan;
        plan.relation = m_relation;
        plan.readCatalog = !m_keyRead && !m_keyReadFailed;
        plan.readColumns = plan.readCatalog && m_columns.isEmpty();
        plan.readUnordered = !m_sort.isEmpty() && !m_unorderedColumns;
        plan.columns = m_columns;
        plan.identity = m_rowIdentity;
        plan.unordered = m_unorderedColumns.value_or(QStringList());
        if (m_filtersEnabled && !m_filterRules.isEmpty())
            plan.rules = activeRules();
        plan.rawWhere = activeRawWhere();
        plan.sort = m_sort;
        plan.pageSize = m_pageSize;
        plan.offset = m_offset;
        // Only the first load may use it: later ones read what is there then.
        plan.ahead = std::exchange(m_catalogAhead, nullptr);
        m_appliedRuleIDs.clear();
        for (const FilterRule &rule : activeRules())
            m_appliedRuleIDs.insert(rule.id);

        // Called on the session's worker; the model outlives the read
        // (keepAlive), and the calls are dropped with it otherwise. Both
        // reach this thread in the order they were made, before the read ends.
        DataBrowseModel *receiver = this;
        const auto catalogRead = [receiver](const BrowseCatalogRead &read) {
            QMetaObject::invokeMethod(
                receiver, [receiver, read] { receiver->storeCatalog(read); }, Qt::QueuedConnection);
        };
        const auto firstRows = [receiver, generation](const QueryResult &rows, const QList<ColumnInfo> &columns) {
            QMetaObject::invokeMethod(
                receiver, [receiver, generation, rows, columns] { receiver->showFirstRows(generation, rows, columns); },
                Qt::QueuedConnection);
        };
        // The catalog reads and the page in one call: the page goes out as
        // soon as its columns and key are known, without waiting for this
        // thread, which may be busy painting meanwhile.
        QFuture<LoadRead> reading
            = session->run([plan, generation, newestLoad = m_newestLoad, catalogRead,
                            firstRows](const std::shared_ptr<DatabaseSession> &s) {
                  return readForLoad(s, plan, [&] { return newestLoad->load() == generation; }, catalogRead,
                                     firstRows);
              });
        const LoadRead read = co_await reading;
        // The catalog reads may come back before the call that hands them
        // over early.
        if (self)
            storeCatalog(read.catalog);
        if (read.failure)
            std::rethrow_exception(read.failure);
        if (!newest() || !read.page)
            co_return;
        // Only when loads overlapped while the table changed: the page was
        // built on other columns or another key than those kept (the first
        // read), which its keys and cells are read by. Read it again on them.
        if (read.columns != m_columns || read.identity != m_rowIdentity) {
            co_await load();
            co_return;
        }

        const Page &page = *read.page;
        const bool continued = m_firstRowsGeneration == generation && m_firstRows.rowCount() > 0;
        const QList<ResultColumn> resultColumns = gridColumns(read.columns, page.typeMap);
        setResultColumns(resultColumns);
        // Said before the page goes out, so a screen showing the first rows
        // adds the rest below them instead of painting them again.
        m_pageContinuesFirstRows = continued;
        m_pageReadInTransaction = session->transactionState() != TransactionState::idle;
        setPage(page.result, typedRows(page.result, resultColumns, page.typeMap));
        setLastPageRowCount(page.result.rowCount());
        setLoadDuration(page.result.duration);
        setError(std::nullopt);
        endFirstRows(continued);
        setIsLoading(false);
    } catch (...) {
        // A failed read of the key, once the columns are there, is not
        // repeated: the relation stays read-only.
        if (self && !m_columns.isEmpty() && !m_keyRead)
            m_keyReadFailed = true;
        if (!newest())
            co_return;
        // The first rows go with the failed page: the previous page shows.
        endFirstRows(false);
        setError(errorText(std::current_exception()));
        setIsLoading(false);
    }
}

void DataBrowseModel::storeCatalog(const BrowseCatalogRead &read)
{
    if (read.columns && m_columns.isEmpty())
        setColumns(*read.columns);
    if (read.constraints && !m_keyRead) {
        m_keyRead = true;
        setRowIdentity(RowIdentity::determine(*read.constraints, m_columns, m_relation.kind,
                                              m_relation.hasInheritanceChildren));
    }
    if (read.unordered && !m_unorderedColumns)
        m_unorderedColumns = read.unordered;
}

void DataBrowseModel::showFirstRows(quint64 generation, const QueryResult &stored, const QList<ColumnInfo> &columns)
{
    if (generation != m_loadGeneration || !m_isLoading)
        return;
    const std::shared_ptr<AsyncSession> session = m_workspace ? m_workspace->session() : nullptr;
    if (!session)
        return;
    const PGTypeMap typeMap = session->typeMap();
    m_firstRows = typedRows(stored, gridColumns(columns, typeMap), typeMap);
    m_firstRowsGeneration = generation;
    m_pageContinuesFirstRows = false;
    emit firstRowsChanged();
}

void DataBrowseModel::endFirstRows(bool continued)
{
    m_pageContinuesFirstRows = continued;
    if (m_firstRows.rowCount() == 0)
        return;
    m_firstRows = QueryResult();
    emit firstRowsChanged();
}

QCoro::Task<> DataBrowseModel::nextPage()
{
    assertMainThread();
    if (m_lastPageRowCount != m_pageSize)
        co_return;
    setOffset(m_offset + m_pageSize);
    co_await load();
}

QCoro::Task<> DataBrowseModel::previousPage()
{
    assertMainThread();
    if (m_offset <= 0)
        co_return;
    setOffset(std::max<qint64>(0, m_offset - m_pageSize));
    co_await load();
}

QCoro::Task<> DataBrowseModel::requestExactCount()
{
    assertMainThread();
    const QPointer<WorkspaceModel> workspace = m_workspace;
    if (!workspace)
        co_return;
    const std::shared_ptr<DataBrowseModel> keepAlive = weak_from_this().lock();
    QPointer<DataBrowseModel> self(this);
    const std::shared_ptr<AsyncSession> session = workspace->session();
    QueryResult result;
    try {
        const SQLFragment query =
            BrowseSQL::exactCount(m_relation.schema, m_relation.name, activeFilter(), activeRawWhere());
        if (!session)
            throw SessionError::notConnected();
        result = co_await session->execute(query.sql, query.parameters);
    } catch (...) {
        if (self)
            setError(errorText(std::current_exception()));
        co_return;
    }
    if (!self || result.rowCount() == 0 || result.row(0).values.isEmpty())
        co_return;
    m_countReadInTransaction = session->transactionState() != TransactionState::idle;
    const PGValue first = result.value(0, 0);
    if (first.caseOf() == PGValue::Case::Int)
        setExactCount(first.intValue());
    else
        setExactCount(parseInt64Strict(first.displayText()));
}

QCoro::Task<> DataBrowseModel::toggleSort(const QString &column)
{
    assertMainThread();
    QList<SortDescriptor> sort = m_sort;
    const auto found = std::find_if(sort.begin(), sort.end(),
                                    [&](const SortDescriptor &key) { return key.column == column; });
    if (found == sort.end())
        sort = {SortDescriptor{column, true}};
    else if (found->ascending)
        found->ascending = false;
    else
        sort.erase(found);
    setSort(sort);
    return reloadFromStart();
}

QCoro::Task<> DataBrowseModel::reloadFromStart()
{
    setOffset(0);
    co_await load();
}

QString AffectedRowsError::userDescription() const
{
    if (affected == 0) {
        return QStringLiteral("The row is gone: it was changed or deleted since it was read. Nothing was changed; "
                              "reload the page to see the rows as they are now.");
    }
    return QStringLiteral("The change would have touched %1 rows instead of %2, so nothing was changed: the table's "
                          "key may not be unique. Reload the page.\nStatement: %3")
        .arg(affected)
        .arg(expected)
        .arg(statement);
}

AffectedRowsError DataBrowseModel::affectedRowError(qint64 affected, const MutationStatement &statement)
{
    return AffectedRowsError(affected, statement.expectedAffectedRows, statement.sql);
}

MutationSQL::KeyValues DataBrowseModel::keyValues(qsizetype rowIndex) const
{
    MutationSQL::KeyValues key;
    if (rowIndex < 0 || rowIndex >= m_storedPage.rowCount())
        return key;
    // The texts as the server sent them, not the typed values.
    const ResultRowView stored = m_storedPage.rowView(rowIndex);
    for (const KeyColumn &column : keyColumns(m_rowIdentity, m_columns))
        key.insert(column.name, column.position < stored.size() ? stored.value(column.position) : PGValue::null());
    return key;
}

MutationSQL::KeyTypes DataBrowseModel::keyTypes() const
{
    MutationSQL::KeyTypes types;
    for (const ColumnInfo &column : m_columns) {
        if (m_rowIdentity.keyColumns().contains(column.name))
            types.insert(column.name, parameterType(column.name, column.typeName));
    }
    return types;
}

MutationStatement DataBrowseModel::updateStatement(const MutationSQL::KeyValues &key, qsizetype columnIndex,
                                                   const std::optional<QString> &newText) const
{
    const ColumnInfo &column = m_columns.at(columnIndex);
    const PGValue value = newText ? PGValue::string(*newText) : PGValue::null();
    return MutationSQL::update(m_relation.schema, m_relation.name, m_rowIdentity, key, keyTypes(),
                               {{column.name, parameterType(column.name, column.typeName), value}});
}

MutationStatement DataBrowseModel::deleteStatement(const MutationSQL::KeyValues &key) const
{
    return MutationSQL::delete_(m_relation.schema, m_relation.name, m_rowIdentity, key, keyTypes());
}

QCoro::Task<> DataBrowseModel::updateCell(qsizetype rowIndex, qsizetype columnIndex, std::optional<QString> newText)
{
    assertMainThread();
    if (!m_workspace || !isEditable() || rowIndex < 0 || rowIndex >= rowCount() || columnIndex < 0
        || columnIndex >= m_columns.size())
        co_return;
    co_await updateCell(keyValues(rowIndex), columnIndex, std::move(newText));
}

QCoro::Task<> DataBrowseModel::updateCell(MutationSQL::KeyValues key, qsizetype columnIndex,
                                          std::optional<QString> newText)
{
    assertMainThread();
    if (!m_workspace || !isEditable() || columnIndex < 0 || columnIndex >= m_columns.size())
        co_return;
    const ColumnInfo column = m_columns[columnIndex];
    if (column.isGenerated) {
        setError(QStringLiteral("Column %1 is generated and cannot be edited.").arg(column.name));
        co_return;
    }
    const std::shared_ptr<DataBrowseModel> keepAlive = weak_from_this().lock();
    QPointer<DataBrowseModel> self(this);
    std::exception_ptr failure;
    try {
        const QList<MutationStatement> statements = {updateStatement(key, columnIndex, newText)};
        co_await executeGuarded(statements);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        co_await load();
        co_return;
    }
    // The row was deleted, or its key changed, since the page was read: the
    // page is read again so that it no longer shows the row or counts it.
    // The error is set after the load, which clears it when it succeeds.
    if (touchedNoRow(failure))
        co_await load();
    if (self)
        setError(errorText(failure));
}

QCoro::Task<> DataBrowseModel::executeGuarded(QList<MutationStatement> statements)
{
    const QPointer<WorkspaceModel> workspace = m_workspace;
    if (!workspace)
        co_return;
    const std::shared_ptr<AsyncSession> session = workspace->session();
    if (!session)
        throw SessionError::notConnected();
    // One job on the session's worker, so that no statement of another
    // screen lands inside it; a mismatch rolls every statement back.
    QFuture<TransactionBatchOutcome> running = session->run([statements](const std::shared_ptr<DatabaseSession> &s) {
        return runTransactionBatch(*s, [&statements](DatabaseSession &batch) {
            for (const MutationStatement &statement : statements)
                executeChecked(batch, statement);
        });
    });
    const TransactionBatchOutcome outcome = co_await running;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

QList<MutationSQL::KeyValues> DataBrowseModel::deletionKeys(const QList<qsizetype> &indices) const
{
    QList<qsizetype> positions;
    for (const qsizetype index : indices) {
        if (index >= 0 && index < rowCount())
            positions.append(index);
    }
    std::sort(positions.begin(), positions.end(), std::greater<>());
    QList<MutationSQL::KeyValues> keys;
    keys.reserve(positions.size());
    for (const qsizetype position : positions)
        keys.append(keyValues(position));
    return keys;
}

QCoro::Task<> DataBrowseModel::deleteRows(QList<qsizetype> indices)
{
    assertMainThread();
    return deleteRowsWithKeys(deletionKeys(indices));
}

QCoro::Task<> DataBrowseModel::deleteRowsWithKeys(QList<MutationSQL::KeyValues> keys)
{
    assertMainThread();
    const QPointer<WorkspaceModel> workspace = m_workspace;
    if (!workspace || !isEditable())
        co_return;
    const std::shared_ptr<DataBrowseModel> keepAlive = weak_from_this().lock();
    QPointer<DataBrowseModel> self(this);
    std::optional<QString> failure;
    try {
        // Every statement is built before the first is sent: a row without
        // its key fails the delete with nothing sent.
        QList<MutationStatement> statements;
        statements.reserve(keys.size());
        for (const MutationSQL::KeyValues &key : keys)
            statements.append(deleteStatement(key));
        co_await executeGuarded(statements);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure)
        setError(failure);
    else
        co_await load();
    // The status bar shows the state the delete left.
    if (workspace)
        co_await workspace->refreshTransactionState();
}

QCoro::Task<> DataBrowseModel::insertRow(QList<MutationSQL::InsertValue> values)
{
    assertMainThread();
    const QPointer<WorkspaceModel> workspace = m_workspace;
    if (!workspace)
        co_return;
    const std::shared_ptr<DataBrowseModel> keepAlive = weak_from_this().lock();
    QPointer<DataBrowseModel> self(this);
    for (MutationSQL::InsertValue &entry : values)
        entry.type = parameterType(entry.column, entry.type);
    const MutationStatement statement = MutationSQL::insert(m_relation.schema, m_relation.name, values);
    const std::shared_ptr<AsyncSession> session = workspace->session();
    if (!session)
        throw SessionError::notConnected();
    co_await session->execute(statement.sql, statement.parameters);
    if (!self)
        co_return;
    co_await load();
}

QCoro::Task<> DataBrowseModel::duplicateRow(qsizetype rowIndex)
{
    assertMainThread();
    if (rowIndex < 0 || rowIndex >= rowCount())
        co_return;
    co_await duplicateRow(m_page.row(rowIndex));
}

QCoro::Task<> DataBrowseModel::duplicateRow(ResultRow row)
{
    assertMainThread();
    const QStringList &keys = m_rowIdentity.keyColumns();
    QList<MutationSQL::InsertValue> values;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        const ColumnInfo &column = m_columns[i];
        // The server fills these itself: a serial key gets a new number.
        if (column.isGenerated || column.isIdentity || (keys.contains(column.name) && column.defaultExpression))
            continue;
        values.append({column.name, column.typeName, row.values.value(i)});
    }
    const std::shared_ptr<DataBrowseModel> keepAlive = weak_from_this().lock();
    QPointer<DataBrowseModel> self(this);
    try {
        co_await insertRow(values);
    } catch (...) {
        if (self)
            setError(errorText(std::current_exception()));
    }
}

void DataBrowseModel::setColumns(const QList<ColumnInfo> &columns)
{
    if (setIfChanged(m_columns, columns, this, &DataBrowseModel::columnsChanged))
        emit statusTextChanged();
}

void DataBrowseModel::setResultColumns(const QList<ResultColumn> &columns)
{
    setIfChanged(m_resultColumns, columns, this, &DataBrowseModel::resultColumnsChanged);
}

const QList<ResultRow> &DataBrowseModel::rows() const
{
    if (!m_rows) {
        QList<ResultRow> rows;
        rows.reserve(m_page.rowCount());
        for (qsizetype r = 0; r < m_page.rowCount(); ++r)
            rows.append(m_page.row(r));
        m_rows = std::move(rows);
    }
    return *m_rows;
}

void DataBrowseModel::setPage(const QueryResult &stored, const QueryResult &typed)
{
    const bool changed = !sameCells(stored, m_storedPage);
    m_storedPage = stored;
    m_page = typed;
    m_rows.reset();
    if (!changed)
        return;
    emit rowsChanged();
    emit statusTextChanged();
}

void DataBrowseModel::setRowIdentity(const RowIdentity &identity)
{
    const QString oldReason = readOnlyReason();
    m_rowIdentityRead = true;
    if (identity != m_rowIdentity) {
        const bool wasEditable = isEditable();
        m_rowIdentity = identity;
        emit rowIdentityChanged();
        if (isEditable() != wasEditable) {
            emit isEditableChanged();
            emit statusTextChanged();
        }
    }
    if (readOnlyReason() != oldReason)
        emit readOnlyReasonChanged();
}

void DataBrowseModel::setPageSize(qint64 size)
{
    assertMainThread();
    if (setIfChanged(m_pageSize, size, this, &DataBrowseModel::pageSizeChanged))
        emit statusTextChanged();
}

void DataBrowseModel::setOffset(qint64 offset)
{
    assertMainThread();
    if (setIfChanged(m_offset, offset, this, &DataBrowseModel::offsetChanged))
        emit statusTextChanged();
}

void DataBrowseModel::setLastPageRowCount(qint64 count)
{
    if (setIfChanged(m_lastPageRowCount, count, this, &DataBrowseModel::lastPageRowCountChanged))
        emit statusTextChanged();
}

void DataBrowseModel::setExactCount(const std::optional<qint64> &count)
{
    if (setIfChanged(m_exactCount, count, this, &DataBrowseModel::exactCountChanged))
        emit statusTextChanged();
}

void DataBrowseModel::setIsLoading(bool loading)
{
    setIfChanged(m_isLoading, loading, this, &DataBrowseModel::isLoadingChanged);
}

void DataBrowseModel::setLoadDuration(double seconds)
{
    if (setIfChanged(m_loadDuration, seconds, this, &DataBrowseModel::loadDurationChanged))
        emit statusTextChanged();
}

void DataBrowseModel::setError(const std::optional<QString> &error)
{
    assertMainThread();
    setIfChanged(m_error, error, this, &DataBrowseModel::errorChanged);
}

void DataBrowseModel::setFilterRules(const QList<FilterRule> &rules)
{
    assertMainThread();
    setIfChanged(m_filterRules, rules, this, &DataBrowseModel::filterRulesChanged);
}

void DataBrowseModel::setFiltersEnabled(bool enabled)
{
    assertMainThread();
    setIfChanged(m_filtersEnabled, enabled, this, &DataBrowseModel::filtersEnabledChanged);
}

void DataBrowseModel::setRawWhere(const QString &text)
{
    assertMainThread();
    setIfChanged(m_rawWhere, text, this, &DataBrowseModel::rawWhereChanged);
}

void DataBrowseModel::setRawWhereEnabled(bool enabled)
{
    assertMainThread();
    setIfChanged(m_rawWhereEnabled, enabled, this, &DataBrowseModel::rawWhereEnabledChanged);
}

void DataBrowseModel::setSort(const QList<SortDescriptor> &sort)
{
    setIfChanged(m_sort, sort, this, &DataBrowseModel::sortChanged);
}

void DataBrowseModel::setSelectedRowIndices(const IndexSet &indices)
{
    assertMainThread();
    setIfChanged(m_selectedRowIndices, indices, this, &DataBrowseModel::selectedRowIndicesChanged);
}

} // namespace varn
