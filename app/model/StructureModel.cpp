/*
 * Loads one relation's structure from the catalog through the workspace's session in a single
 * coroutine, one query after another. Each list is stored as soon as its query returns, so a view
 * fills in step by step. The editing key is then derived from the stored lists, and only views,
 * materialized views and sequences need one more query. After every await the coroutine checks
 * that the model still exists before touching it. A failure at any step ends the load, keeps the
 * lists stored so far, and reports the error text.
 */
#include "model/StructureModel.h"

#include "common/ErrorText.h"
#include "common/ModelProperty.h"
#include "model/WorkspaceModel.h"
#include "postgres/Introspector.h"
#include "postgres/SessionError.h"

#include <QCoroFuture>
#include <QThread>

namespace varn {

StructureModel::StructureModel(WorkspaceModel *workspace, const RelationInfo &relation, QObject *parent)
    : QObject(parent), m_workspace(workspace), m_relation(relation)
{
}

StructureModel::~StructureModel() = default;

void StructureModel::assertMainThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "StructureModel", "used off its own thread");
}

QCoro::Task<> StructureModel::load()
{
    assertMainThread();
    const QPointer<WorkspaceModel> workspace = m_workspace;
    if (!workspace)
        co_return;
    // Non-null only when the model is owned by a std::shared_ptr; otherwise the self checks below
    // are what stop the coroutine after the model is destroyed.
    const std::shared_ptr<StructureModel> keepAlive = weak_from_this().lock();
    QPointer<StructureModel> self(this);

    // Raised before the first await, so the view shows loading at once; both the success path and
    // the catch clear it again.
    setIfChanged(m_isLoading, true, this, &StructureModel::isLoadingChanged);
    const std::shared_ptr<AsyncSession> session = workspace->session();
    const quint32 oid = m_relation.oid;
    try {
        // Thrown rather than returned, so a missing session reaches error() the same way a failed
        // query does.
        if (!session)
            throw SessionError::notConnected();
        const auto columns = co_await session->catalog(&Introspector::columns, oid);
        // The model may have been destroyed during the await; from here on no member may be read
        // or written.
        if (!self)
            co_return;
        setIfChanged(m_columns, columns, this, &StructureModel::columnsChanged);

        const auto constraints =
            co_await session->catalog(&Introspector::constraints, oid);
        if (!self)
            co_return;
        setIfChanged(m_constraints, constraints, this, &StructureModel::constraintsChanged);

        const auto indexes = co_await session->catalog(&Introspector::indexes, oid);
        if (!self)
            co_return;
        setIfChanged(m_indexes, indexes, this, &StructureModel::indexesChanged);

        const auto triggers = co_await session->catalog(&Introspector::triggers, oid);
        if (!self)
            co_return;
        setIfChanged(m_triggers, triggers, this, &StructureModel::triggersChanged);

        const auto policies = co_await session->catalog(&Introspector::policies, oid);
        if (!self)
            co_return;
        setIfChanged(m_policies, policies, this, &StructureModel::policiesChanged);

        // Needs columns and constraints to be stored already, which is why it follows those
        // queries rather than running alongside them.
        setIfChanged(m_rowIdentity, RowIdentity::determine(m_constraints, m_columns, m_relation.kind,
                                                             m_relation.hasInheritanceChildren), this,
                     &StructureModel::rowIdentityChanged);

        switch (m_relation.kind) {
        case RelationKind::view:
        case RelationKind::materializedView: {
            const QString definition =
                co_await session->catalog(&Introspector::viewDefinition, oid);
            if (!self)
                co_return;
            setIfChanged(m_viewDefinition, std::optional<QString>(definition), this,
                         &StructureModel::viewDefinitionChanged);
            break;
        }
        case RelationKind::sequence: {
            const QString schema = m_relation.schema;
            const QString name = m_relation.name;
            // Sequence settings are looked up by schema and name, not by oid.
            const std::optional<SequenceDetail> detail = co_await session->catalog(&Introspector::sequenceDetail, schema, name);
            if (!self)
                co_return;
            setIfChanged(m_sequenceDetail, detail, this, &StructureModel::sequenceDetailChanged);
            break;
        }
        // These kinds need no query beyond the lists.
        case RelationKind::table:
        case RelationKind::partitionedTable:
        case RelationKind::foreignTable:
            break;
        }
        // A successful load clears the error left by an earlier failed one.
        setIfChanged(m_error, std::optional<QString>(), this, &StructureModel::errorChanged);
        setIfChanged(m_isLoading, false, this, &StructureModel::isLoadingChanged);
    } catch (...) {
        if (!self)
            co_return;
        // Lists stored before the failure stay as they are; only error and isLoading change here.
        setIfChanged(m_error, std::optional<QString>(errorText(std::current_exception())), this,
                     &StructureModel::errorChanged);
        setIfChanged(m_isLoading, false, this, &StructureModel::isLoadingChanged);
    }
}

} // namespace varn
