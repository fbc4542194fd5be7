/*
 * Builds the pgvector nearest-neighbour query and checks the user's inputs for it. The free
 * functions in VectorQuery hold no state: they read the dimension count from a type name, assemble
 * the distance query, describe which index serves it, pick search settings by pgvector version and
 * wrap those settings in a CTE for the editor. VectorQueryModel keeps the user's choices and feeds
 * them to those functions. configure() has to come first: until it sets a relation, choices() and
 * generatedSQL() return none and restore() does nothing. Each setter emits its signal only on a
 * real change, and a change of column or metric rebuilds the index note once updateIndexNote() has
 * supplied the indexes.
 */
#include "query/VectorQueryModel.h"

#include "common/ModelProperty.h"
#include "core/SQLIdentifier.h"
#include "model/WorkspaceModel.h"

#include <algorithm>


namespace varn {

namespace VectorQuery {

// Worked cases: "vector(3)" gives inside "3" and so 3; "vector(+3)" also gives 3; "vector" has no
// "(" and gives none; "vector(abc)" fails the digit loop and gives none.
std::optional<qint64> expectedDimensions(const QString &typeName)
{
    const qsizetype open = typeName.indexOf(u'(');
    const qsizetype close = typeName.indexOf(u')');
    // Rejects a missing bracket, an empty "()" and a ")" that comes before the "(". This also
    // guarantees that `inside` is non-empty, so front() below is safe.
    if (open < 0 || close < 0 || close <= open + 1)
        return std::nullopt;
    const QStringView inside = QStringView(typeName).mid(open + 1, close - open - 1);
    qsizetype digitsFrom = 0;
    if (inside.front() == u'+' || inside.front() == u'-')
        digitsFrom = 1;
    // A lone sign such as "(+)" has no digits after it.
    if (digitsFrom == inside.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < inside.size(); ++i) {
        if (inside[i] < u'0' || inside[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // The digit loop has already passed, but toLongLong still fails when the digits overflow
    // qint64, and that also gives none.
    const qint64 value = inside.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString sql(const RelationInfo &relation, const QList<ColumnInfo> &allColumns, const QSet<QString> &returnColumns,
            const ColumnInfo &column, VectorMetric metric, const QString &vectorParameter,
            const QString &limitParameter)
{
    // Output columns follow the table's order in allColumns, not the set's order. Names in
    // returnColumns that are not in allColumns are dropped, and when none are left the query
    // selects "*".
    QStringList selected;
    for (const ColumnInfo &candidate : allColumns) {
        if (returnColumns.contains(candidate.name))
            selected.append(SQLIdentifier::quote(candidate.name));
    }
    const QString selectList = selected.isEmpty() ? QStringLiteral("*") : selected.join(QStringLiteral(", "));
    // The distance expression, written twice: "col <-> $1::vector(3)".
    const QString distance = SQLIdentifier::quote(column.name) + u' ' + sqlOperator(metric) + u' ' + vectorParameter
                             + QStringLiteral("::") + column.typeName;
    // The result has the shape "SELECT a, b,\n       (<distance>)::float8 AS distance\nFROM
    // schema.table\nORDER BY <distance>\nLIMIT <limit>::int". Only the selected copy is cast to
    // float8; ORDER BY keeps the bare operator expression.
    return QStringLiteral("SELECT ") + selectList + QStringLiteral(",\n")
           + QStringLiteral("       (") + distance + QStringLiteral(")::float8 AS distance\n")
           + QStringLiteral("FROM ") + SQLIdentifier::qualified(relation.schema, relation.name) + u'\n'
           + QStringLiteral("ORDER BY ") + distance + u'\n'
           + QStringLiteral("LIMIT ") + limitParameter + QStringLiteral("::int");
}

namespace {

// An index the query over the whole table can use for this column: its key
// is the column itself, not an expression over it, and it has no WHERE
// clause. pgvector's index methods take one key.
bool coversColumn(const IndexInfo &index, const ColumnInfo &column)
{
    // A multi-column index never counts, and neither does a partial one. The single key must equal
    // the column's position.
    return !index.isPartial && index.keyColumnNumbers.size() == 1
           && index.keyColumnNumbers.first() == column.position;
}

// pgvector's defaults and bounds.
constexpr qint64 defaultEfSearch = 40;
constexpr qint64 maxEfSearch = 1000;
constexpr qint64 defaultMaxScanTuples = 20000;
constexpr qint64 maxLists = 32768;
// Tuples an iterative HNSW scan may visit per row asked for: room for the
// candidates that strict ordering passes over.
constexpr qint64 scanTuplesPerRow = 10;

} // namespace

// Only hnsw and ivfflat indexes are considered, so a table that has only other index methods gets
// the "no vector index" note. A match needs the covering index's first operator class to equal the
// class for this metric and column type. When no class exists for that pair, "?" is shown in its
// place.
QString indexNote(const QList<IndexInfo> &indexes, const ColumnInfo &column, VectorMetric metric)
{
    QList<IndexInfo> candidates;
    for (const IndexInfo &index : indexes) {
        if (index.method == QLatin1StringView("hnsw") || index.method == QLatin1StringView("ivfflat"))
            candidates.append(index);
    }
    if (candidates.isEmpty())
        return QStringLiteral("No vector index on this table — the query will use an exact (sequential) scan.");
    const QString wanted = operatorClass(metric, column.typeName);
    for (const IndexInfo &index : std::as_const(candidates)) {
        if (coversColumn(index, column) && index.operatorClasses.value(0) == wanted) {
            return index.method.toUpper() + QStringLiteral(" index “") + index.name
                   + QStringLiteral("” matches this metric (") + wanted + QStringLiteral(").");
        }
    }
    return QStringLiteral("Vector index exists but none matches operator class ")
           + (wanted.isEmpty() ? QStringLiteral("?") : wanted) + QStringLiteral(" — this query will not use it.");
}

// Worked numbers: with limit 5, ef_search is clamp(5, 40, 1000) = 40; with limit 500 it is 500;
// with limit 5000 it is 1000. max_scan_tuples is max(20000, 10 × limit), so limit 10 gives 20000
// and limit 5000 gives 50000. Servers before 0.5 get no settings, and 0.5 up to 0.8 get only
// ef_search.
QList<SessionSetting> searchSettings(const std::optional<ServerCapabilities> &capabilities, qint64 limit)
{
    QList<SessionSetting> settings;
    if (!capabilities)
        return settings;
    // HNSW came with 0.5; IVFFlat before it has no width that fits every
    // table, as its lists differ in size.
    // The widths only ever grow: a wider search the user's role or session
    // asks for stays.
    constexpr auto raise = SessionSetting::Rule::raise;
    if (capabilities->pgvectorAtLeast(0, 5)) {
        settings.append({QStringLiteral("hnsw.ef_search"),
                         QString::number(std::clamp(limit, defaultEfSearch, maxEfSearch)), raise});
    }
    if (capabilities->pgvectorAtLeast(0, 8)) {
        // The two iterative_scan entries carry no rule and take the SessionSetting default, while
        // the width entries use raise.
        settings.append({QStringLiteral("hnsw.iterative_scan"), QStringLiteral("strict_order")});
        settings.append({QStringLiteral("hnsw.max_scan_tuples"),
                         QString::number(std::max(defaultMaxScanTuples, scanTuplesPerRow * limit)), raise});
        // IVFFlat scans iteratively in relaxed order only.
        settings.append({QStringLiteral("ivfflat.iterative_scan"), QStringLiteral("relaxed_order")});
        settings.append({QStringLiteral("ivfflat.max_probes"), QString::number(maxLists), raise});
    }
    return settings;
}

// When there are no settings, for example without capabilities, this is the plain sql() query with
// the literal vector and the number written in.
QString inlineSQL(const RelationInfo &relation, const QList<ColumnInfo> &allColumns,
                  const QSet<QString> &returnColumns, const ColumnInfo &column, VectorMetric metric,
                  const QString &vector, qint64 limit, const QList<SessionSetting> &settings)
{
    // The normalised pgvector text holds no quote, so nothing needs escaping.
    const QString literal = u'\'' + vector + u'\'';
    if (settings.isEmpty())
        return sql(relation, allColumns, returnColumns, column, metric, literal, QString::number(limit));
    QStringList calls;
    for (const SessionSetting &setting : settings)
        calls.append(localSettingCall(setting));
    // The vector is read through a scalar subquery on search_settings. That makes the CTE's
    // setting calls part of the query the outer SELECT depends on.
    return QStringLiteral("WITH search_settings AS MATERIALIZED (\n       SELECT ")
        + calls.join(QStringLiteral(",\n              ")) + QStringLiteral("\n)\n")
        + sql(relation, allColumns, returnColumns, column, metric,
              QStringLiteral("(SELECT ") + literal + QStringLiteral(" FROM search_settings)"), QString::number(limit));
}

// The inner LIMIT stops counting at $1 rows: with $1 = 10 the answer is at most 10, however large
// the table is.
QString availableRowsSQL(const RelationInfo &relation)
{
    return QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + SQLIdentifier::qualified(relation.schema, relation.name)
           + QStringLiteral(" LIMIT $1::int) AS available");
}

// Trace for "extensions.vector(3)": cutting at "(" leaves "extensions.vector", and cutting after
// the last "." leaves "vector", which is dense. When there is no "(", left(-1) keeps the whole
// name; when there is no ".", mid(0) keeps it too.
std::optional<VectorForm> formOfType(const QString &typeName)
{
    // "vector(3)", or "extensions.vector(3)" when the type's schema is not
    // on the search path.
    QStringView name = QStringView(typeName).left(typeName.indexOf(u'('));
    name = name.mid(name.lastIndexOf(u'.') + 1);
    if (name == u"vector" || name == u"halfvec")
        return VectorForm::dense;
    if (name == u"sparsevec")
        return VectorForm::sparse;
    return std::nullopt;
}

} // namespace VectorQuery

VectorQueryModel::VectorQueryModel(WorkspaceModel *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
}

void VectorQueryModel::setSelectedColumn(const std::optional<ColumnInfo> &column)
{
    // The index note is rebuilt only when the column really changed.
    if (setIfChanged(m_selectedColumn, column, this, &VectorQueryModel::selectedColumnChanged))
        refreshIndexNote();
}

void VectorQueryModel::setMetric(VectorMetric metric)
{
    if (setIfChanged(m_metric, metric, this, &VectorQueryModel::metricChanged))
        refreshIndexNote();
}

void VectorQueryModel::setQueryVector(const QString &text)
{
    setIfChanged(m_queryVector, text, this, &VectorQueryModel::queryVectorChanged);
}

void VectorQueryModel::setLimit(qint64 limit)
{
    setIfChanged(m_limit, limit, this, &VectorQueryModel::limitChanged);
}

void VectorQueryModel::setValidationError(const std::optional<QString> &error)
{
    setIfChanged(m_validationError, error, this, &VectorQueryModel::validationErrorChanged);
}

// Vector columns are the ones whose type kind in typeMap is vector. The output defaults to the
// first four columns, or fewer for a narrower table.
void VectorQueryModel::configure(const RelationInfo &relation, const QList<ColumnInfo> &columns,
                                 const PGTypeMap &typeMap)
{
    QList<ColumnInfo> vectorColumns;
    for (const ColumnInfo &column : columns) {
        if (typeMap.kind(column.typeOID) == PGTypeKind::vector)
            vectorColumns.append(column);
    }
    QSet<QString> returned;
    // first() requires a count no larger than size(), hence the min.
    for (const ColumnInfo &column : columns.first(std::min<qsizetype>(4, columns.size())))
        returned.insert(column.name);

    // The type map is stored before any change signal is emitted. The metric is kept from before,
    // and the selection falls back to the first vector column, or to none when the table has no
    // vector column.
    m_typeMap = typeMap;
    setIfChanged(m_relation, std::optional<RelationInfo>(relation), this, &VectorQueryModel::relationChanged);
    setIfChanged(m_allColumns, columns, this, &VectorQueryModel::allColumnsChanged);
    setIfChanged(m_vectorColumns, vectorColumns, this, &VectorQueryModel::vectorColumnsChanged);
    setSelectedColumn(vectorColumns.isEmpty() ? std::nullopt : std::optional<ColumnInfo>(vectorColumns.first()));
    setIfChanged(m_returnColumns, returned, this, &VectorQueryModel::returnColumnsChanged);
}

std::optional<VectorQueryChoices> VectorQueryModel::choices() const
{
    if (!m_relation)
        return std::nullopt;
    // With no column selected, the kept column name is empty, and restore() then matches no
    // column.
    return VectorQueryChoices{m_relation->id(), m_selectedColumn ? m_selectedColumn->name : QString(), m_metric,
                              m_queryVector, m_limit};
}

void VectorQueryModel::restore(const VectorQueryChoices &choices)
{
    // Choices saved for a different relation are ignored as a whole.
    if (!m_relation || choices.relationID != m_relation->id())
        return;
    for (const ColumnInfo &column : std::as_const(m_vectorColumns)) {
        if (column.name == choices.column)
            setSelectedColumn(column);
    }
    // This check runs after the column is restored, so availableMetrics() reflects the restored
    // column and not the default one.
    if (availableMetrics().contains(choices.metric))
        setMetric(choices.metric);
    // The vector text and the limit come back unchecked; validate() judges them when they are
    // used.
    setQueryVector(choices.queryVector);
    setLimit(choices.limit);
}

void VectorQueryModel::updateIndexNote(const QList<IndexInfo> &indexes)
{
    m_indexes = indexes;
    refreshIndexNote();
}

// The note always describes the column and metric now chosen, so that it
// never claims an index serves a metric it does not.
void VectorQueryModel::refreshIndexNote()
{
    std::optional<QString> note;
    // No note appears until the indexes are read and a column is chosen.
    if (m_indexes && m_selectedColumn)
        note = VectorQuery::indexNote(*m_indexes, *m_selectedColumn, m_metric);
    setIfChanged(m_indexNote, note, this, &VectorQueryModel::indexNoteChanged);
}

QList<VectorMetric> VectorQueryModel::availableMetrics() const
{
    if (!m_selectedColumn)
        return {};
    bool extended = false;
    // Without a workspace or known capabilities, only the basic metrics for the type are offered.
    if (m_workspace && m_workspace->capabilities())
        extended = m_workspace->capabilities()->pgvectorSupportsExtendedTypes();
    return vectorMetricsForType(m_selectedColumn->typeName, extended);
}

std::optional<qint64> VectorQueryModel::expectedDimensions() const
{
    if (!m_selectedColumn)
        return std::nullopt;
    return VectorQuery::expectedDimensions(m_selectedColumn->typeName);
}

std::optional<QString> VectorQueryModel::generatedSQL() const
{
    if (!m_relation || !m_selectedColumn)
        return std::nullopt;
    return VectorQuery::sql(*m_relation, m_allColumns, m_returnColumns, *m_selectedColumn, m_metric,
                            QStringLiteral("$1"), QStringLiteral("$2"));
}

std::optional<QString> VectorQueryModel::inlineSQL(const Validated &values) const
{
    if (!m_relation || !m_selectedColumn)
        return std::nullopt;
    return VectorQuery::inlineSQL(*m_relation, m_allColumns, m_returnColumns, *m_selectedColumn, m_metric,
                                  values.vector, values.limit, searchSettings(values.limit));
}

QList<SessionSetting> VectorQueryModel::searchSettings(qint64 limit) const
{
    return VectorQuery::searchSettings(m_workspace ? m_workspace->capabilities() : std::nullopt, limit);
}

std::optional<VectorQueryModel::Validated> VectorQueryModel::validate()
{
    // The old error is cleared first, so a passing check leaves none. The checks then run in
    // order: the vector form, the parse against the column's declared dimensions (none for a plain
    // "vector"), and finally the limit within 1..10000. For example, limit 0 fails here even with
    // a good vector.
    setValidationError(std::nullopt);
    if (const std::optional<QString> error = formError()) {
        setValidationError(error);
        return std::nullopt;
    }
    std::optional<VectorValue> parsed;
    try {
        parsed.emplace(VectorValue::parse(m_queryVector, expectedDimensions()));
    } catch (const VectorValue::ParseError &error) {
        setValidationError(QStringLiteral("Invalid vector: ") + error.text());
        return std::nullopt;
    }
    if (m_limit < 1 || m_limit > 10000) {
        setValidationError(QStringLiteral("Limit must be between 1 and 10 000."));
        return std::nullopt;
    }
    return Validated{parsed->pgLiteral(), m_limit};
}

// The server refuses sparse text for a dense column and dense text for a
// sparse one; say which form the column takes before anything is sent.
std::optional<QString> VectorQueryModel::formError() const
{
    if (!m_selectedColumn)
        return std::nullopt;
    // A domain takes the form of the type it is made from.
    const PGTypeInfo *base = m_typeMap.resolvingDomain(m_selectedColumn->typeOID);
    const std::optional<VectorQuery::VectorForm> form = VectorQuery::formOfType(
        base && base->typeType != u'd' ? base->name : m_selectedColumn->typeName);
    // Trimming keeps leading spaces from hiding the opening bracket. Only the first character is
    // checked, everything else is left to the parser, and a type with no known form never errors
    // here.
    const QString typed = m_queryVector.trimmed();
    const QString prefix = QStringLiteral("Invalid vector: a ") + m_selectedColumn->typeName + QStringLiteral(" column takes the ");
    if (form == VectorQuery::VectorForm::dense && typed.startsWith(u'{'))
        return prefix + QStringLiteral("dense form [x,y,…], not the sparse form {index:value,…}/dimensions.");
    if (form == VectorQuery::VectorForm::sparse && typed.startsWith(u'['))
        return prefix + QStringLiteral("sparse form {index:value,…}/dimensions, not the dense form [x,y,…].");
    return std::nullopt;
}

} // namespace varn
