#include "model/WorkspaceModel.h"

#include "model/DataBrowseModel.h"
#include "common/ErrorText.h"
#include "common/ModelProperty.h"
#include "model/QueryTabModel.h"
#include "model/StructureModel.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"
#include "postgres/SessionError.h"
#include "postgres/TransactionBatch.h"

#include <QCoroFuture>
#include <QException>
#include <QScopeGuard>
#include <QThread>
#include <utility>

namespace varn {

namespace {

QCoro::Task<> loadFirstPage(std::shared_ptr<DataBrowseModel> dataBrowse)
{
    dataBrowse->setOffset(0);
    co_await dataBrowse->load();
}

} // namespace

QString toText(WorkspaceTab tab)
{
    switch (tab) {
    case WorkspaceTab::structure:
        return QStringLiteral("Structure");
    case WorkspaceTab::data:
        return QStringLiteral("Data");
    case WorkspaceTab::relations:
        return QStringLiteral("Relations");
    case WorkspaceTab::info:
        return QStringLiteral("Info");
    case WorkspaceTab::query:
        return QStringLiteral("Query");
    }
    return {};
}

std::optional<WorkspaceTab> workspaceTabFromText(QStringView text)
{
    for (WorkspaceTab tab : allWorkspaceTabs()) {
        if (text == toText(tab))
            return tab;
    }
    return std::nullopt;
}

const QList<WorkspaceTab> &allWorkspaceTabs()
{
    static const QList<WorkspaceTab> tabs{WorkspaceTab::structure, WorkspaceTab::data, WorkspaceTab::relations,
                                          WorkspaceTab::info, WorkspaceTab::query};
    return tabs;
}

size_t qHash(WorkspaceTab tab, size_t seed)
{
    return qHash(toText(tab), seed);
}

size_t qHash(const SidebarItem &item, size_t seed)
{
    if (const auto &relation = item.relationInfo())
        return qHashMulti(seed, int(item.caseOf()), *relation);
    return qHashMulti(seed, int(item.caseOf()));
}

WorkspaceModel::WorkspaceModel(const ConnectionConfig &config, const std::optional<QString> &password,
                               AppModel *appModel, const std::optional<QString> &sshSecret, QObject *parent)
    : QObject(parent),
      m_id(QUuid::createUuid()),
      m_config(config),
      m_password(password),
      m_typedSshSecret(sshSecret),
      m_appModel(appModel),
      m_establish(&openSession),
      m_watch(new ConnectionWatch(this))
{
}

WorkspaceModel::~WorkspaceModel()
{
    if (m_session)
        m_session->setAfterEachCall(nullptr, {});
    m_watch->release();
    // Whatever is still open closes off the main thread: a disconnect waits
    // for the network, a tunnel's stop for its relay thread.
    std::shared_ptr<DatabaseSession> session = m_session ? m_session->session() : nullptr;
    if (session && session->status() == ConnectionStatus::disconnected())
        session.reset(); // nothing open; its own destructor closes a connect still in flight
    std::shared_ptr<SSHTunnel> tunnel = m_tunnel ? m_tunnel->tunnel() : nullptr;
    if (session || tunnel) {
        runInBackground([session = std::move(session), tunnel = std::move(tunnel)]() mutable {
            if (session)
                session->disconnect();
            if (tunnel)
                tunnel->stop();
            session.reset();
            tunnel.reset();
        });
    }
}

void WorkspaceModel::assertMainThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "WorkspaceModel", "used off its own thread");
}

void WorkspaceModel::setSessionEstablisher(SessionEstablisher establisher)
{
    m_establish = std::move(establisher);
}

QString WorkspaceModel::describe(const std::exception_ptr &error)
{
    return errorText(error);
}

QString WorkspaceModel::describe(const std::exception &error)
{
    return errorText(error);
}

QCoro::Task<std::optional<QString>> WorkspaceModel::sshSecret() const
{
    if (!m_config.ssh.enabled)
        co_return std::nullopt;
    // What the user typed wins: the keyring only holds secrets saved
    // earlier, and there may be no keyring at all.
    if (m_typedSshSecret)
        co_return m_typedSshSecret;
    if (!m_appModel)
        co_return std::nullopt;
    std::optional<QString> secret;
    try {
        secret = co_await m_appModel->readSecret(m_config.id, sshSecretRole(m_config.ssh.authMethod));
    } catch (...) {
        // The tunnel then starts without a secret and reports its own failure.
    }
    co_return secret;
}

QCoro::Task<> WorkspaceModel::connectAndLoad()
{
    assertMainThread();
    // A second Reconnect while one runs would connect twice.
    if (m_connecting)
        co_return;
    m_connecting = true;
    QPointer<WorkspaceModel> self(this);
    const auto connected = qScopeGuard([self] {
        if (self)
            self->m_connecting = false;
    });

    try {
        if (!m_session) {
            const std::optional<QString> secret = co_await sshSecret();
            if (!self)
                co_return;
            EstablishedSession established = co_await m_establish(m_config, m_password, secret);
            if (!self)
                co_return;
            m_tunnel = std::move(established.tunnel);
            setSession(std::move(established.session));
        }
        const std::shared_ptr<AsyncSession> session = m_session;
        co_await session->connect();
        if (!self)
            co_return;
        setStatus(session->status());
        setCapabilities(session->capabilities());
        if (m_status.isConnected())
            setServerVersion(m_status.serverVersion());
        co_await reloadSidebar();
        if (!self)
            co_return;
        // A reconnect leaves the user where they were, on their own tab
        // with its text; only a workspace without any tab gets one.
        if (m_queryTabs.isEmpty())
            newQueryTab();
    } catch (...) {
        if (!self)
            co_return;
        setStatus(ConnectionStatus::disconnected());
        setLastError(describe(std::current_exception()));
    }
}

QCoro::Task<> WorkspaceModel::disconnect()
{
    assertMainThread();
    QPointer<WorkspaceModel> self(this);
    if (const std::shared_ptr<AsyncSession> session = m_session) {
        m_watch->release();
        try {
            co_await session->disconnect();
        } catch (...) {
            // Never fails; nothing to report.
        }
        if (!self)
            co_return;
    }
    if (const std::shared_ptr<AsyncTunnel> tunnel = m_tunnel) {
        try {
            co_await tunnel->stop();
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    m_tunnel.reset();
    m_watch->follow();
    setStatus(ConnectionStatus::disconnected());
}

QCoro::Task<> WorkspaceModel::refreshTransactionState()
{
    assertMainThread();
    if (const std::shared_ptr<AsyncSession> session = m_session) {
        setTransactionState(session->transactionState());
        setStatus(shownStatus(session->status()));
    }
    co_return;
}

QCoro::Task<> WorkspaceModel::reloadSidebar()
{
    assertMainThread();
    QPointer<WorkspaceModel> self(this);
    const std::shared_ptr<AsyncSession> session = m_session;
    if (!session)
        throw SessionError::notConnected();

    const QList<DatabaseInfo> allDatabases = co_await session->catalog(&Introspector::databases);
    if (!self)
        co_return;
    QList<DatabaseInfo> databases;
    for (const DatabaseInfo &database : allDatabases) {
        if (database.canConnect && !database.isTemplate)
            databases.append(database);
    }
    setDatabases(databases);

    const QList<SchemaInfo> schemas = co_await session->catalog(&Introspector::schemas);
    if (!self)
        co_return;
    setSchemas(schemas);
    setRelationsBySchema({});

    QList<SchemaInfo> visible;
    for (const SchemaInfo &schema : schemas) {
        if (m_showSystemSchemas || !schema.isSystem)
            visible.append(schema);
    }
    for (const SchemaInfo &schema : visible) {
        const QString name = schema.name;
        QList<RelationInfo> relations = co_await session->catalog(&Introspector::relations, name);
        if (!self)
            co_return;
        m_relationsBySchema.insert(name, std::move(relations));
        emit relationsBySchemaChanged();
    }

    if (m_expandedSchemas.isEmpty()) {
        QSet<QString> expanded;
        for (const SchemaInfo &schema : visible) {
            if (!schema.isSystem && !m_relationsBySchema.value(schema.name).isEmpty())
                expanded.insert(schema.name);
        }
        setExpandedSchemas(expanded);
    }
}

QCoro::Task<> WorkspaceModel::select(const RelationInfo &relation)
{
    assertMainThread();
    // Set before the tab may switch to Data: this selection loads its page.
    m_selectionLoadPending = true;
    setSelectedSidebarItem(SidebarItem::relation(relation));
    setStructure(std::make_shared<StructureModel>(this, relation));
    setDataBrowse(std::make_shared<DataBrowseModel>(this, relation));
    if (m_selectedTab == WorkspaceTab::query)
        setSelectedTab(WorkspaceTab::data);
    return loadSelection();
}

QCoro::Task<> WorkspaceModel::loadSelection()
{
    // Each step takes the models that are current when it runs.
    QPointer<WorkspaceModel> self(this);
    const std::shared_ptr<StructureModel> structure = m_structure;
    if (structure)
        co_await structure->load();
    if (!self)
        co_return;
    // A newer selection keeps its own load pending.
    if (m_structure == structure)
        m_selectionLoadPending = false;
    if (m_selectedTab != WorkspaceTab::data)
        co_return;
    if (const std::shared_ptr<DataBrowseModel> dataBrowse = m_dataBrowse)
        co_await loadFirstPage(dataBrowse);
}

void WorkspaceModel::loadPageForDataTab()
{
    // The page loads once: not while the selection's own task will load it,
    // not while a load of it runs, not when it holds rows already.
    const std::shared_ptr<DataBrowseModel> dataBrowse = m_dataBrowse;
    if (!dataBrowse || dataBrowse->rowCount() > 0 || m_selectionLoadPending || dataBrowse->isLoading())
        return;
    loadFirstPage(dataBrowse);
}

void WorkspaceModel::newQueryTab()
{
    assertMainThread();
    auto tab = std::make_shared<QueryTabModel>(this);
    const QUuid id = tab->id();
    m_queryTabs.append(std::move(tab));
    emit queryTabsChanged();
    emit activeQueryTabChanged();
    setActiveQueryTabID(id);
    if (m_queryTabs.size() > 1 && m_selectedTab != WorkspaceTab::query)
        setSelectedTab(WorkspaceTab::query);
}

void WorkspaceModel::closeQueryTab(const QueryTabModel &tab)
{
    assertMainThread();
    // The tab may die with its removal: take its id first.
    const QUuid id = tab.id();
    // Keeps the removed tab alive until the signals are out.
    const QList<std::shared_ptr<QueryTabModel>> before = m_queryTabs;
    m_queryTabs.removeIf([&](const std::shared_ptr<QueryTabModel> &t) { return t->id() == id; });
    emit queryTabsChanged();
    emit activeQueryTabChanged();
    if (m_activeQueryTabID == id)
        setActiveQueryTabID(m_queryTabs.isEmpty() ? std::nullopt : std::optional<QUuid>(m_queryTabs.last()->id()));
}

std::shared_ptr<QueryTabModel> WorkspaceModel::activeQueryTab() const
{
    if (m_queryTabs.isEmpty())
        return nullptr;
    if (m_activeQueryTabID) {
        for (const auto &tab : m_queryTabs) {
            if (tab->id() == *m_activeQueryTabID)
                return tab;
        }
    }
    return m_queryTabs.last();
}

QCoro::Task<> WorkspaceModel::runTransactionCommand(const QString &sql)
{
    assertMainThread();
    QPointer<WorkspaceModel> self(this);
    const std::shared_ptr<AsyncSession> session = m_session;
    const QString text = sql;
    std::exception_ptr failure;
    QStringList warnings;
    try {
        if (!session)
            throw SessionError::notConnected();
        const QueryResult result = co_await session->execute(text);
        // The server answers COMMIT in a failed transaction with ROLLBACK and
        // no error: nothing was committed, and the user has to hear it.
        const QString word = PostgresSession::firstKeyword(text);
        if ((word == QLatin1String("COMMIT") || word == QLatin1String("END"))
            && result.command == QLatin1String("ROLLBACK"))
            throw commitRolledBackError();
        // Such as "there is no transaction in progress": not a success to
        // pass over in silence.
        warnings = result.notices;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setLastError(describe(failure));
    else if (!warnings.isEmpty())
        setLastError(warnings.join(u'\n'));
    co_await refreshTransactionState();
}

void WorkspaceModel::noteRollbackWithinTransaction()
{
    assertMainThread();
    emit rolledBackWithinTransaction();
}

QCoro::Task<> WorkspaceModel::cancelActiveQuery()
{
    assertMainThread();
    if (const std::shared_ptr<AsyncSession> session = m_session) {
        try {
            co_await session->cancelCurrentQuery();
        } catch (...) {
            // A cancel that did not get through changes nothing.
        }
    }
}

QCoro::Task<> WorkspaceModel::switchDatabase(const QString &database)
{
    assertMainThread();
    const QString name = database;
    if (name == m_config.database || !m_appModel)
        co_return;
    ConnectionConfig config = m_config;
    config.database = name;
    auto next = std::make_shared<WorkspaceModel>(config, m_password, m_appModel.data(), m_typedSshSecret);
    next->m_establish = m_establish;
    const quint64 generation = ++m_switchGeneration;
    QPointer<WorkspaceModel> self(this);

    co_await next->connectAndLoad();

    // A switch started after this one, or this workspace gone meanwhile:
    // the new connection is not wanted, whether it connected or not.
    bool takeOver = self && self->m_switchGeneration == generation;
    if (takeOver && !next->status().isConnected()) {
        self->setLastError(next->lastError().value_or(QStringLiteral("Could not connect to %1.").arg(name)));
        takeOver = false;
    }
    AppModel *appModel = takeOver ? self->m_appModel.data() : nullptr;
    if (!appModel) {
        co_await next->disconnect();
        co_return;
    }
    // Handing the window to the new workspace may drop the last other
    // reference to this one; it has to live through its own disconnect.
    const std::shared_ptr<WorkspaceModel> keepAlive = self->weak_from_this().lock();
    appModel->setActiveWorkspace(next);
    if (self)
        co_await self->disconnect();
}

void WorkspaceModel::setSession(std::shared_ptr<AsyncSession> session)
{
    if (m_session)
        m_session->setAfterEachCall(nullptr, {});
    m_session = std::move(session);
    if (m_session)
        m_session->setAfterEachCall(this, [this] { followSession(); });
    m_watch->setSession(m_session);
    emit sessionChanged();
}

void WorkspaceModel::followSession()
{
    // Whoever ran the statement (an export, an import, a page load), the
    // status bar shows the transaction state the server reported after it,
    // and a connection the statement found gone. Other status changes stay
    // with the connect sequence and disconnect().
    if (!m_session)
        return;
    // The loss first: a connection lost with its transaction ends that
    // transaction too, and what follows its end waits for the connection.
    const ConnectionStatus status = m_session->status();
    if (status.kind() == ConnectionStatus::Kind::Lost)
        setStatus(shownStatus(status));
    setTransactionState(m_session->transactionState());
    m_watch->follow();
}

ConnectionStatus WorkspaceModel::shownStatus(const ConnectionStatus &status) const
{
    // The transaction that went with the connection held the user's work
    // only when the window showed it open: between calls, a transaction
    // of the program's own (an import's, a read's unit) is already over.
    if (status.kind() == ConnectionStatus::Kind::Lost && status.reason() == PostgresSession::lostTransactionReason()
        && m_status != status && m_transactionState == TransactionState::idle)
        return ConnectionStatus::lost(PostgresSession::lostConnectionReason());
    return status;
}

void WorkspaceModel::setStatus(const ConnectionStatus &status)
{
    setIfChanged(m_status, status, this, &WorkspaceModel::statusChanged);
}

void WorkspaceModel::setTransactionState(TransactionState state)
{
    setIfChanged(m_transactionState, state, this, &WorkspaceModel::transactionStateChanged);
}

void WorkspaceModel::setServerVersion(const QString &version)
{
    setIfChanged(m_serverVersion, version, this, &WorkspaceModel::serverVersionChanged);
}

void WorkspaceModel::setCapabilities(const std::optional<ServerCapabilities> &capabilities)
{
    m_capabilities = capabilities;
    emit capabilitiesChanged();
}

void WorkspaceModel::setDatabases(const QList<DatabaseInfo> &databases)
{
    setIfChanged(m_databases, databases, this, &WorkspaceModel::databasesChanged);
}

void WorkspaceModel::setSchemas(const QList<SchemaInfo> &schemas)
{
    setIfChanged(m_schemas, schemas, this, &WorkspaceModel::schemasChanged);
}

void WorkspaceModel::setRelationsBySchema(const RelationsBySchema &relations)
{
    setIfChanged(m_relationsBySchema, relations, this, &WorkspaceModel::relationsBySchemaChanged);
}

void WorkspaceModel::setExpandedSchemas(const QSet<QString> &schemas)
{
    assertMainThread();
    setIfChanged(m_expandedSchemas, schemas, this, &WorkspaceModel::expandedSchemasChanged);
}

void WorkspaceModel::setShowSystemSchemas(bool show)
{
    assertMainThread();
    setIfChanged(m_showSystemSchemas, show, this, &WorkspaceModel::showSystemSchemasChanged);
}

void WorkspaceModel::setSidebarFilter(const QString &filter)
{
    assertMainThread();
    setIfChanged(m_sidebarFilter, filter, this, &WorkspaceModel::sidebarFilterChanged);
}

void WorkspaceModel::setSelectedSidebarItem(const std::optional<SidebarItem> &item)
{
    assertMainThread();
    setIfChanged(m_selectedSidebarItem, item, this, &WorkspaceModel::selectedSidebarItemChanged);
}

void WorkspaceModel::setSelectedTab(WorkspaceTab tab)
{
    assertMainThread();
    if (setIfChanged(m_selectedTab, tab, this, &WorkspaceModel::selectedTabChanged) && tab == WorkspaceTab::data)
        loadPageForDataTab();
}

void WorkspaceModel::setStructure(std::shared_ptr<StructureModel> structure)
{
    // The old model may still be loading; its load holds it until it ends.
    const std::shared_ptr<StructureModel> previous = std::exchange(m_structure, std::move(structure));
    emit structureChanged();
}

void WorkspaceModel::setDataBrowse(std::shared_ptr<DataBrowseModel> dataBrowse)
{
    const std::shared_ptr<DataBrowseModel> previous = std::exchange(m_dataBrowse, std::move(dataBrowse));
    emit dataBrowseChanged();
}

void WorkspaceModel::setActiveQueryTabID(const std::optional<QUuid> &id)
{
    assertMainThread();
    if (setIfChanged(m_activeQueryTabID, id, this, &WorkspaceModel::activeQueryTabIDChanged))
        emit activeQueryTabChanged();
}

void WorkspaceModel::setLastError(const std::optional<QString> &error)
{
    assertMainThread();
    setIfChanged(m_lastError, error, this, &WorkspaceModel::lastErrorChanged);
}

} // namespace varn
