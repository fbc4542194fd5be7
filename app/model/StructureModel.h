#pragma once

#include "model/WorkspaceModel.h"
#include "core/Catalog.h"
#include "data/RowIdentity.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace varn {

// The structure of one relation as the catalog gives it: columns,
// constraints, indexes, triggers and row-level-security policies, the
// editing key derived from them, and the definition of a view or the
// settings of a sequence. Reads through the workspace's session; never
// changes the database. Main thread only; hold it in std::shared_ptr (the
// workspace does), so that a load keeps its model alive to its end.
//
// Change signals: a write of a value equal to the current one emits nothing.
class StructureModel : public QObject, public std::enable_shared_from_this<StructureModel>
{
    Q_OBJECT
    Q_PROPERTY(varn::WorkspaceModel *workspace READ workspace CONSTANT)
    Q_PROPERTY(varn::RelationInfo relation READ relation CONSTANT)
    Q_PROPERTY(QList<varn::ColumnInfo> columns READ columns NOTIFY columnsChanged)
    Q_PROPERTY(QList<varn::ConstraintInfo> constraints READ constraints NOTIFY constraintsChanged)
    Q_PROPERTY(QList<varn::IndexInfo> indexes READ indexes NOTIFY indexesChanged)
    Q_PROPERTY(QList<varn::TriggerInfo> triggers READ triggers NOTIFY triggersChanged)
    Q_PROPERTY(QList<varn::PolicyInfo> policies READ policies NOTIFY policiesChanged)
    Q_PROPERTY(std::optional<QString> viewDefinition READ viewDefinition NOTIFY viewDefinitionChanged)
    Q_PROPERTY(std::optional<varn::SequenceDetail> sequenceDetail READ sequenceDetail NOTIFY sequenceDetailChanged)
    Q_PROPERTY(varn::RowIdentity rowIdentity READ rowIdentity NOTIFY rowIdentityChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    // The workspace is held weakly. Loads nothing.
    StructureModel(WorkspaceModel *workspace, const RelationInfo &relation, QObject *parent = nullptr);
    ~StructureModel() override;

    // Null once the workspace is gone.
    WorkspaceModel *workspace() const { return m_workspace.data(); }
    // The sidebar's snapshot of the relation; never reloaded here.
    const RelationInfo &relation() const { return m_relation; }

    // In the catalog's order: columns by position, constraints by kind and
    // name, the others by name.
    const QList<ColumnInfo> &columns() const { return m_columns; }
    const QList<ConstraintInfo> &constraints() const { return m_constraints; }
    const QList<IndexInfo> &indexes() const { return m_indexes; }
    const QList<TriggerInfo> &triggers() const { return m_triggers; }
    const QList<PolicyInfo> &policies() const { return m_policies; }
    // Views and materialized views only.
    const std::optional<QString> &viewDefinition() const { return m_viewDefinition; }
    // Sequences only.
    const std::optional<SequenceDetail> &sequenceDetail() const { return m_sequenceDetail; }
    const RowIdentity &rowIdentity() const { return m_rowIdentity; }
    // The text of the last failed load; cleared by a load that succeeds.
    const std::optional<QString> &error() const { return m_error; }
    bool isLoading() const { return m_isLoading; }

    // Reads the lists one after another, storing each as it arrives, then
    // the editing key, then the definition or sequence settings. Never
    // throws: a failure stops the load and goes to error(). Does nothing
    // once the workspace is gone.
    QCoro::Task<> load();

signals:
    void columnsChanged();
    void constraintsChanged();
    void indexesChanged();
    void triggersChanged();
    void policiesChanged();
    void viewDefinitionChanged();
    void sequenceDetailChanged();
    void rowIdentityChanged();
    void errorChanged();
    void isLoadingChanged();

private:
    void assertMainThread() const;

    const QPointer<WorkspaceModel> m_workspace;
    const RelationInfo m_relation;
    QList<ColumnInfo> m_columns;
    QList<ConstraintInfo> m_constraints;
    QList<IndexInfo> m_indexes;
    QList<TriggerInfo> m_triggers;
    QList<PolicyInfo> m_policies;
    std::optional<QString> m_viewDefinition;
    std::optional<SequenceDetail> m_sequenceDetail;
    RowIdentity m_rowIdentity = RowIdentity::none();
    std::optional<QString> m_error;
    bool m_isLoading = false;
};

} // namespace varn
