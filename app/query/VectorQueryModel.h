#pragma once

#include "core/Catalog.h"
#include "core/PGType.h"
#include "data/VectorValue.h"
#include "postgres/LocalSettings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

namespace varn {

class WorkspaceModel;

// The pure rules of the nearest-neighbour builder, callable without a model.
namespace VectorQuery {

// The dimension count declared in a type name such as "vector(3)": the
// decimal integer (optionally signed) between the first "(" and the first
// ")"; none for a plain "vector" or anything else.
std::optional<qint64> expectedDimensions(const QString &typeName);

// The nearest-neighbour query over `column` of `relation`, listing the
// columns of `allColumns` named in `returnColumns`. `vectorParameter` and
// `limitParameter` are written where the query vector and the limit go:
// "$1" and "$2" for the parameterised form, literals for the inline one.
QString sql(const RelationInfo &relation, const QList<ColumnInfo> &allColumns, const QSet<QString> &returnColumns,
            const ColumnInfo &column, VectorMetric metric, const QString &vectorParameter,
            const QString &limitParameter);

// The note on whether one of `indexes` serves `metric` on `column`. Only an
// index whose key is the column itself, with no WHERE clause, serves the
// query, which reads the whole table.
QString indexNote(const QList<IndexInfo> &indexes, const ColumnInfo &column, VectorMetric metric);

// The search widths for a run with `limit` rows on a server with this
// pgvector, each named only from the version that knows it. An
// approximate index scan stops after hnsw.ef_search candidates, or after
// the lists ivfflat.probes reads, and so may give fewer rows than asked;
// iterative scans (0.8 on) carry on up to their bounds. None without
// pgvector.
QList<SessionSetting> searchSettings(const std::optional<ServerCapabilities> &capabilities, qint64 limit);

// The query of sql() with the vector (normalised pgvector text) and the
// limit written in, for the editor. With settings it stays one statement
// that neither opens nor ends a transaction, so run inside the user's open
// transaction it commits and rolls back nothing: a CTE makes the settings
// local (to the statement, or to the user's transaction) and the query
// vector is read through it, so they hold before the first row is read.
QString inlineSQL(const RelationInfo &relation, const QList<ColumnInfo> &allColumns,
                  const QSet<QString> &returnColumns, const ColumnInfo &column, VectorMetric metric,
                  const QString &vector, qint64 limit, const QList<SessionSetting> &settings);

// Counts the rows of `relation`, up to the limit given as $1.
QString availableRowsSQL(const RelationInfo &relation);

// The pgvector text form a column type takes: dense "[1,2,3]" (vector,
// halfvec) or sparse "{1:1,3:2}/5" (sparsevec); none for other types.
enum class VectorForm { dense, sparse };
std::optional<VectorForm> formOfType(const QString &typeName);

} // namespace VectorQuery

// What the user chose in the vector search sheet, kept for the next time it
// opens in the same query tab.
struct VectorQueryChoices
{
    QString relationID; // RelationInfo::id()
    QString column;
    VectorMetric metric = VectorMetric::l2;
    QString queryVector;
    qint64 limit = 10;

    bool operator==(const VectorQueryChoices &) const = default;
};

// One nearest-neighbour query while the user builds it in the vector search
// sheet: the table, its vector columns, the metric, the typed vector and
// the limit, and the texts made from them. Builds SQL only; runs nothing.
// Main thread only; the workspace is held weakly.
class VectorQueryModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<varn::RelationInfo> relation READ relation NOTIFY relationChanged)
    Q_PROPERTY(QList<varn::ColumnInfo> vectorColumns READ vectorColumns NOTIFY vectorColumnsChanged)
    Q_PROPERTY(std::optional<varn::ColumnInfo> selectedColumn READ selectedColumn WRITE setSelectedColumn
                   NOTIFY selectedColumnChanged)
    Q_PROPERTY(varn::VectorMetric metric READ metric WRITE setMetric NOTIFY metricChanged)
    Q_PROPERTY(QString queryVector READ queryVector WRITE setQueryVector NOTIFY queryVectorChanged)
    Q_PROPERTY(qint64 limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(QSet<QString> returnColumns READ returnColumns NOTIFY returnColumnsChanged)
    Q_PROPERTY(QList<varn::ColumnInfo> allColumns READ allColumns NOTIFY allColumnsChanged)
    Q_PROPERTY(std::optional<QString> validationError READ validationError WRITE setValidationError
                   NOTIFY validationErrorChanged)
    Q_PROPERTY(std::optional<QString> indexNote READ indexNote NOTIFY indexNoteChanged)

public:
    struct Validated
    {
        QString vector; // normalised pgvector text
        qint64 limit = 0;
    };

    explicit VectorQueryModel(WorkspaceModel *workspace, QObject *parent = nullptr);

    WorkspaceModel *workspace() const { return m_workspace.data(); }
    const std::optional<RelationInfo> &relation() const { return m_relation; }
    const QList<ColumnInfo> &vectorColumns() const { return m_vectorColumns; }
    const std::optional<ColumnInfo> &selectedColumn() const { return m_selectedColumn; }
    void setSelectedColumn(const std::optional<ColumnInfo> &column);
    VectorMetric metric() const { return m_metric; }
    void setMetric(VectorMetric metric);
    const QString &queryVector() const { return m_queryVector; }
    void setQueryVector(const QString &text);
    qint64 limit() const { return m_limit; }
    void setLimit(qint64 limit);
    const QSet<QString> &returnColumns() const { return m_returnColumns; }
    const QList<ColumnInfo> &allColumns() const { return m_allColumns; }
    const std::optional<QString> &validationError() const { return m_validationError; }
    void setValidationError(const std::optional<QString> &error);
    const std::optional<QString> &indexNote() const { return m_indexNote; }

    // Takes the relation and its columns; selects the first vector column
    // and returns the first four columns.
    void configure(const RelationInfo &relation, const QList<ColumnInfo> &columns, const PGTypeMap &typeMap);
    // The choices to keep; none before a relation is configured.
    std::optional<VectorQueryChoices> choices() const;
    // Takes the column (when the relation still has it), the metric (when
    // the column offers it), the vector text and the limit of earlier
    // choices for the same relation.
    void restore(const VectorQueryChoices &choices);
    // Keeps the relation's indexes; the note follows the selected column
    // and metric from now on.
    void updateIndexNote(const QList<IndexInfo> &indexes);

    QList<VectorMetric> availableMetrics() const;
    std::optional<qint64> expectedDimensions() const;
    // The parameterised query ($1 the vector, $2 the limit), none until a
    // relation and a column are chosen.
    std::optional<QString> generatedSQL() const;
    // The query with the validated vector and limit written in, and the
    // search widths a run sets, for the editor; none when generatedSQL()
    // is none.
    std::optional<QString> inlineSQL(const Validated &values) const;
    // The search widths of a run with this limit on the workspace's server.
    QList<SessionSetting> searchSettings(qint64 limit) const;
    // Checks the typed vector, then the limit; sets validationError on failure.
    std::optional<Validated> validate();

signals:
    void relationChanged();
    void vectorColumnsChanged();
    void selectedColumnChanged();
    void metricChanged();
    void queryVectorChanged();
    void limitChanged();
    void returnColumnsChanged();
    void allColumnsChanged();
    void validationErrorChanged();
    void indexNoteChanged();

private:
    void refreshIndexNote();
    std::optional<QString> formError() const;

    const QPointer<WorkspaceModel> m_workspace;
    std::optional<RelationInfo> m_relation;
    QList<ColumnInfo> m_vectorColumns;
    std::optional<ColumnInfo> m_selectedColumn;
    VectorMetric m_metric = VectorMetric::l2;
    QString m_queryVector;
    qint64 m_limit = 10;
    QSet<QString> m_returnColumns;
    QList<ColumnInfo> m_allColumns;
    std::optional<QString> m_validationError;
    std::optional<QString> m_indexNote;
    // The session's types, for the base type of a domain column.
    PGTypeMap m_typeMap;
    // None until the indexes were read: then no note is shown at all.
    std::optional<QList<IndexInfo>> m_indexes;
};

} // namespace varn
