#pragma once

#include "model/WorkspaceModel.h"
#include "core/Catalog.h"
#include "core/QueryResult.h"
#include "data/BrowseSQL.h"
#include "data/FilterBuilder.h"
#include "data/MutationSQL.h"
#include "data/RowIdentity.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <set>

namespace varn {

struct CatalogAhead;

// Positions of rows, ascending.
using IndexSet = std::set<qsizetype>;

// An UPDATE or DELETE of one row touched none (the row was changed or
// deleted since it was read) or several; it was undone. Varn's own error,
// so it carries no SQLSTATE.
class AffectedRowsError : public ErrorOf<AffectedRowsError>
{
public:
    AffectedRowsError(qint64 affected, qint64 expected, QString statement)
        : affected(affected), expected(expected), statement(std::move(statement))
    {
    }

    qint64 affected;
    qint64 expected;
    QString statement;

    QString userDescription() const override;
};

// Catalog entries of a relation that one load of its data browser read, on
// the session's worker, before its page: each one read, or none.
struct BrowseCatalogRead
{
    std::optional<QList<ColumnInfo>> columns;
    // Those the editing key is chosen from.
    std::optional<QList<ConstraintInfo>> constraints;
    std::optional<QStringList> unordered;
};

// The data browser of one relation: its columns and editing key, the
// current page of rows with the grid's columns, page size and offset, the
// filter rules, the raw WHERE condition, the sort, the grid selection, an
// exact row count made on demand, the last page's duration and the last
// error text. Every value of a page arrives as text and is typed again by
// its column's type when it is read. Main thread only; hold it in
// std::shared_ptr (the workspace does), so that a load keeps its model alive
// to its end.
//
// When loads overlap (paging, sorting and refreshing in quick succession),
// only the newest one writes its page; the columns and the editing key are
// stored by whichever load reads them first.
//
// Change signals: a write of a value equal to the current one emits
// nothing. statusTextChanged follows every field the status line reads,
// isEditableChanged follows rowIdentity.
class DataBrowseModel : public QObject, public std::enable_shared_from_this<DataBrowseModel>
{
    Q_OBJECT
    Q_PROPERTY(varn::WorkspaceModel *workspace READ workspace CONSTANT)
    Q_PROPERTY(varn::RelationInfo relation READ relation CONSTANT)
    Q_PROPERTY(QList<varn::ColumnInfo> columns READ columns NOTIFY columnsChanged)
    Q_PROPERTY(QList<varn::ResultColumn> resultColumns READ resultColumns NOTIFY resultColumnsChanged)
    Q_PROPERTY(QList<varn::ResultRow> rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(varn::RowIdentity rowIdentity READ rowIdentity NOTIFY rowIdentityChanged)
    Q_PROPERTY(qint64 pageSize READ pageSize WRITE setPageSize NOTIFY pageSizeChanged)
    Q_PROPERTY(qint64 offset READ offset WRITE setOffset NOTIFY offsetChanged)
    Q_PROPERTY(qint64 lastPageRowCount READ lastPageRowCount NOTIFY lastPageRowCountChanged)
    Q_PROPERTY(std::optional<qint64> exactCount READ exactCount NOTIFY exactCountChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(double loadDuration READ loadDuration NOTIFY loadDurationChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QList<varn::FilterRule> filterRules READ filterRules WRITE setFilterRules NOTIFY filterRulesChanged)
    Q_PROPERTY(bool filtersEnabled READ filtersEnabled WRITE setFiltersEnabled NOTIFY filtersEnabledChanged)
    Q_PROPERTY(QString rawWhere READ rawWhere WRITE setRawWhere NOTIFY rawWhereChanged)
    Q_PROPERTY(bool rawWhereEnabled READ rawWhereEnabled WRITE setRawWhereEnabled NOTIFY rawWhereEnabledChanged)
    Q_PROPERTY(QList<varn::SortDescriptor> sort READ sort NOTIFY sortChanged)
    Q_PROPERTY(varn::IndexSet selectedRowIndices READ selectedRowIndices WRITE setSelectedRowIndices
                   NOTIFY selectedRowIndicesChanged)
    Q_PROPERTY(bool isEditable READ isEditable NOTIFY isEditableChanged)
    Q_PROPERTY(QString readOnlyReason READ readOnlyReason NOTIFY readOnlyReasonChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    // The page size when the "defaultPageSize" setting holds none of 1 or more.
    static constexpr qint64 fallbackPageSize = 500;

    // The workspace is held weakly. Reads the "defaultPageSize" setting;
    // loads nothing.
    DataBrowseModel(WorkspaceModel *workspace, const RelationInfo &relation, QObject *parent = nullptr);
    ~DataBrowseModel() override;

    // Null once the workspace is gone.
    WorkspaceModel *workspace() const { return m_workspace.data(); }
    const RelationInfo &relation() const { return m_relation; }

    // In attribute order, read by the first load; the page selects exactly these.
    const QList<ColumnInfo> &columns() const { return m_columns; }
    // One per column, with the column's catalog type.
    const QList<ResultColumn> &resultColumns() const { return m_resultColumns; }
    // The current page; one value per column in each row. Made when first
    // asked for: the grid reads page() instead.
    const QList<ResultRow> &rows() const;
    // The rows of the current page.
    qsizetype rowCount() const { return m_page.rowCount(); }
    // The current page as the grid shows it: its columns are resultColumns(),
    // and each cell is typed by its column when it is read.
    const QueryResult &page() const { return m_page; }
    // The first rows of the page a load still reads, typed as page() is and
    // with their own columns, handed over while the rest arrives so they can
    // be shown early; empty otherwise. Never the page: rows(), rowCount(),
    // keys and the status line speak of page() only.
    const QueryResult &firstRows() const { return m_firstRows; }
    // Whether page() is the page whose first rows firstRows() last held: it
    // begins with exactly those rows.
    bool pageContinuesFirstRows() const { return m_pageContinuesFirstRows; }
    // How many rows a load hands over as firstRows(): a screenful and more.
    static constexpr qint64 firstRowCount = 200;
    // Chosen once, by the first load.
    const RowIdentity &rowIdentity() const { return m_rowIdentity; }
    qint64 pageSize() const { return m_pageSize; }
    void setPageSize(qint64 size);
    qint64 offset() const { return m_offset; }
    void setOffset(qint64 offset);
    // Rows the last successful page query returned.
    qint64 lastPageRowCount() const { return m_lastPageRowCount; }
    // The last exact count; kept through later loads until the next count.
    const std::optional<qint64> &exactCount() const { return m_exactCount; }
    bool isLoading() const { return m_isLoading; }
    // Seconds the last successful page query took.
    double loadDuration() const { return m_loadDuration; }
    const std::optional<QString> &error() const { return m_error; }
    void setError(const std::optional<QString> &error);

    const QList<FilterRule> &filterRules() const { return m_filterRules; }
    void setFilterRules(const QList<FilterRule> &rules);
    bool filtersEnabled() const { return m_filtersEnabled; }
    void setFiltersEnabled(bool enabled);
    // Sent verbatim, in brackets, when enabled.
    const QString &rawWhere() const { return m_rawWhere; }
    void setRawWhere(const QString &text);
    bool rawWhereEnabled() const { return m_rawWhereEnabled; }
    void setRawWhereEnabled(bool enabled);
    const QList<SortDescriptor> &sort() const { return m_sort; }
    // Written by the grid; no operation here reads or clears it.
    const IndexSet &selectedRowIndices() const { return m_selectedRowIndices; }
    void setSelectedRowIndices(const IndexSet &indices);

    // A table or partitioned table with a usable key.
    bool isEditable() const;
    // Why the rows cannot be changed ("views are read-only", "no primary
    // key or unique key of not-null columns", "a table with inheritance
    // children"); empty while they can, or while a table's key is not read yet.
    QString readOnlyReason() const;
    // "Read-only — " and the reason, what the disabled controls and the cell
    // viewer say; empty without a reason.
    QString readOnlyNote() const;
    // "Rows 501–1000 of ~12000 · 42 ms · read-only", and " · row order not
    // stable" after it when rows without a key fill more than one page; "No
    // rows" for an empty page. The total is exact when the page is the last one or the rows
    // were counted, otherwise the planner's estimate when it is not below
    // the rows shown.
    QString statusText() const;

    // Whether the rule with that id took part in the filter of the newest
    // page query (possibly in an earlier form): removing it changes what
    // the page should show.
    bool isFilterRuleApplied(const QUuid &id) const;

    // Reads the columns and the editing key when not read yet, then the page
    // at offset(). A failure goes to error() and leaves the previous page.
    QCoro::Task<> load();
    // The next page, when the last one was full.
    QCoro::Task<> nextPage();
    // The previous page, never before offset 0.
    QCoro::Task<> previousPage();
    // Counts the rows that pass the filter and the raw WHERE condition.
    QCoro::Task<> requestExactCount();
    // Unsorted, ascending, descending, unsorted for one column; another
    // column replaces the sort. Reloads from the first page.
    QCoro::Task<> toggleSort(const QString &column);
    // Sets offset() to 0 and loads: what every reload of the browser does.
    QCoro::Task<> reloadFromStart();

    // The key of the row at that position of rows(): key column name to the
    // server's own text of the value as the page read it (display texts may
    // differ from it on purpose), NULL kept as NULL. Empty without a key or
    // out of range. Take it when a sheet or confirmation opens, so that a
    // page loaded meanwhile cannot redirect the change to another row.
    MutationSQL::KeyValues keyValues(qsizetype rowIndex) const;

    // The type a value for the named column is cast to in SQL (see
    // TypeCast::parameterType); `typeName` when the column is not known.
    QString parameterType(const QString &column, const QString &typeName) const;

    // The UPDATE that sets the cell of that column (a position in columns())
    // in the row with that key; no text sets SQL NULL. Throws MutationError.
    MutationStatement updateStatement(const MutationSQL::KeyValues &key, qsizetype columnIndex,
                                      const std::optional<QString> &newText) const;
    // The DELETE of the row with that key. Throws MutationError.
    MutationStatement deleteStatement(const MutationSQL::KeyValues &key) const;

    // Sets one cell of the row at that position; no text sets SQL NULL.
    // Does nothing for a read-only relation or a position outside the page.
    // A statement that touches no row or several is undone and reported as
    // the affected-row error. Failures go to error(); success reloads the
    // page, and so does an update that found its row gone.
    QCoro::Task<> updateCell(qsizetype rowIndex, qsizetype columnIndex, std::optional<QString> newText);
    // The same for the row with that key, taken earlier with keyValues().
    QCoro::Task<> updateCell(MutationSQL::KeyValues key, qsizetype columnIndex, std::optional<QString> newText);
    // Inserts one row (an entry without value gets its DEFAULT) and reloads
    // the page. Throws the failure to the caller and leaves error() alone.
    QCoro::Task<> insertRow(QList<MutationSQL::InsertValue> values);
    // Inserts a copy of the row at that position, leaving generated and
    // identity columns and key columns with a default to the server.
    // Failures go to error().
    QCoro::Task<> duplicateRow(qsizetype rowIndex);
    // The same for a row of the page taken earlier.
    QCoro::Task<> duplicateRow(ResultRow row);
    // Deletes the rows at these positions of rows() (positions past the page
    // are left out) together: all of them or none. Runs in its own
    // transaction, or in a savepoint inside the user's open transaction, and
    // is refused in a failed one. Failures go to error(); success reloads
    // the page. Either way the workspace's transaction state is refreshed.
    QCoro::Task<> deleteRows(QList<qsizetype> indices);
    // The same for rows identified by keys taken earlier with keyValues(),
    // deleted in the order given.
    QCoro::Task<> deleteRowsWithKeys(QList<MutationSQL::KeyValues> keys);
    // The keys of the rows at these positions, in descending order of
    // position; positions past the page are left out. What a delete
    // confirmation holds on to while it is open.
    QList<MutationSQL::KeyValues> deletionKeys(const QList<qsizetype> &indices) const;

    // The error of an UPDATE or DELETE that touched another number of rows
    // than expected.
    static AffectedRowsError affectedRowError(qint64 affected, const MutationStatement &statement);

signals:
    void columnsChanged();
    // firstRows() came or went.
    void firstRowsChanged();
    void resultColumnsChanged();
    void rowsChanged();
    void rowIdentityChanged();
    void pageSizeChanged();
    void offsetChanged();
    void lastPageRowCountChanged();
    void exactCountChanged();
    void isLoadingChanged();
    void loadDurationChanged();
    void errorChanged();
    void filterRulesChanged();
    void filtersEnabledChanged();
    void rawWhereChanged();
    void rawWhereEnabledChanged();
    void sortChanged();
    void selectedRowIndicesChanged();
    void isEditableChanged();
    void readOnlyReasonChanged();
    void statusTextChanged();

private:
    void assertMainThread() const;
    // Starts the read of the columns and keys that the first load takes.
    void readCatalogAhead(WorkspaceModel &workspace);
    // The workspace's transaction ended: a page or count read inside it
    // may hold what it changed, which a rollback took back.
    void transactionStateChanged();
    // Reads the page again, and drops the count, when they were read inside
    // a transaction that rolled back or ended; waits while not connected.
    void dropReadsOfTransaction();
    // The condition of the enabled rules; none when filters are off or no
    // rule is enabled. Throws FilterError.
    std::optional<SQLFragment> activeFilter() const;
    // The enabled rules that take part in the filter: those with a value or
    // an operator that needs none.
    QList<FilterRule> activeRules() const;
    std::optional<QString> activeRawWhere() const;
    // Each key column's parameter type, so that a row is found through the
    // key's index.
    MutationSQL::KeyTypes keyTypes() const;
    // Runs UPDATE or DELETE statements on the session's worker as one
    // transaction batch, undone together when one fails or touches another
    // number of rows than expected. Throws.
    QCoro::Task<> executeGuarded(QList<MutationStatement> statements);

    // Stores what a load read of the catalog, where nothing was stored yet.
    void storeCatalog(const BrowseCatalogRead &read);
    // Keeps the first rows of the load with that number, read with these
    // columns, while it is the newest and still reading.
    void showFirstRows(quint64 generation, const QueryResult &stored, const QList<ColumnInfo> &columns);
    // Ends the first rows of a load that ended, its page (when it has one)
    // continuing them or not.
    void endFirstRows(bool continued);
    void setColumns(const QList<ColumnInfo> &columns);
    void setResultColumns(const QList<ResultColumn> &columns);
    // `stored` holds the page's cells as the server sent them, `typed` the
    // same cells read by their columns' types.
    void setPage(const QueryResult &stored, const QueryResult &typed);
    void setRowIdentity(const RowIdentity &identity);
    void setLastPageRowCount(qint64 count);
    void setExactCount(const std::optional<qint64> &count);
    void setIsLoading(bool loading);
    void setLoadDuration(double seconds);
    void setSort(const QList<SortDescriptor> &sort);

    const QPointer<WorkspaceModel> m_workspace;
    const RelationInfo m_relation;
    QList<ColumnInfo> m_columns;
    QList<ResultColumn> m_resultColumns;
    // The page's cells as the server sent them (what keys are taken from),
    // and the same cells typed by their columns.
    QueryResult m_storedPage;
    QueryResult m_page;
    QueryResult m_firstRows;
    // The load whose first rows m_firstRows holds.
    quint64 m_firstRowsGeneration = 0;
    bool m_pageContinuesFirstRows = false;
    // rows(), once made for the current page.
    mutable std::optional<QList<ResultRow>> m_rows;
    RowIdentity m_rowIdentity = RowIdentity::none();
    // Set once the first load has chosen m_rowIdentity.
    bool m_rowIdentityRead = false;
    qint64 m_pageSize = fallbackPageSize;
    qint64 m_offset = 0;
    qint64 m_lastPageRowCount = 0;
    std::optional<qint64> m_exactCount;
    bool m_isLoading = false;
    double m_loadDuration = 0.0;
    std::optional<QString> m_error;
    QList<FilterRule> m_filterRules;
    bool m_filtersEnabled = false;
    QString m_rawWhere;
    bool m_rawWhereEnabled = false;
    QList<SortDescriptor> m_sort;
    IndexSet m_selectedRowIndices;

    // The editing key has been read, or its read failed once the columns
    // were there: either way the catalog is not read again.
    bool m_keyRead = false;
    bool m_keyReadFailed = false;
    // The columns whose type has no ordering of its own, which sort by
    // their text; read with the first sorted load.
    std::optional<QStringList> m_unorderedColumns;
    // The page, or the exact count, was read inside a transaction.
    bool m_pageReadInTransaction = false;
    bool m_countReadInTransaction = false;
    // The ids of activeRules() when the newest page query was built.
    QSet<QUuid> m_appliedRuleIDs;
    // Counts loads; a load whose number is no longer the newest writes no page.
    quint64 m_loadGeneration = 0;
    // The same number, for the session's worker: a load overtaken by the
    // time its catalog reads end does not read its page.
    std::shared_ptr<std::atomic<quint64>> m_newestLoad = std::make_shared<std::atomic<quint64>>(0);
    // The columns and keys read as the browser was made, until the first load.
    std::shared_ptr<CatalogAhead> m_catalogAhead;
};

} // namespace varn
