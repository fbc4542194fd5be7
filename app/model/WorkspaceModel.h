#pragma once

#include "model/AppModel.h"
#include "session/AsyncSession.h"
#include "session/ConnectionWatch.h"
#include "session/OpenSession.h"
#include "core/Catalog.h"
#include "core/ConnectionConfig.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

class DataBrowseModel;
class QueryTabModel;
class StructureModel;

// The detail tab next to the sidebar. The text is the tab's label and its
// identity.
enum class WorkspaceTab { structure, data, relations, info, query };

QString toText(WorkspaceTab tab);
// Exactly one of the labels, letter case included; anything else is none.
std::optional<WorkspaceTab> workspaceTabFromText(QStringView text);
// All tabs in picker order: Structure, Data, Relations, Info, Query.
const QList<WorkspaceTab> &allWorkspaceTabs();
size_t qHash(WorkspaceTab tab, size_t seed = 0);

// What is selected in the sidebar: a relation, or the row of the installed
// extensions.
class SidebarItem
{
public:
    enum class Case { relation, extensions };

    static SidebarItem relation(const RelationInfo &relation) { return SidebarItem(Case::relation, relation); }
    static SidebarItem extensions() { return SidebarItem(Case::extensions, std::nullopt); }

    Case caseOf() const { return m_case; }
    // The relation of a relation item; none for the extensions item.
    const std::optional<RelationInfo> &relationInfo() const { return m_relation; }

    bool operator==(const SidebarItem &) const = default;

private:
    SidebarItem(Case c, std::optional<RelationInfo> relation) : m_case(c), m_relation(std::move(relation)) {}

    Case m_case;
    std::optional<RelationInfo> m_relation;
};
size_t qHash(const SidebarItem &item, size_t seed = 0);

// Schema name to the relations of that schema.
using RelationsBySchema = QMap<QString, QList<RelationInfo>>;

// The model of one open connection: the session (and the SSH tunnel it goes
// through), its status and transaction state, the sidebar catalog, the
// selection with the structure and data models of the selected relation,
// the detail tab and the query tabs. Main thread only.
//
// Asynchronous operations return a QCoro::Task that a caller may await or
// drop: the work goes on either way, and a workspace destroyed meanwhile
// is not touched again. None of them throws except reloadSidebar().
//
// Change signals: a write of a value equal to the current one emits nothing,
// except for session, capabilities, structure, dataBrowse and queryTabs,
// which emit on every write; changes in place (appending a tab, storing
// one schema's relations) always emit. activeQueryTabChanged follows
// queryTabs and activeQueryTabID.
//
// Create workspaces with std::make_shared: a database switch keeps the old
// workspace alive through its own disconnect that way.
class WorkspaceModel : public QObject, public std::enable_shared_from_this<WorkspaceModel>
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(varn::ConnectionConfig config READ config CONSTANT)
    Q_PROPERTY(varn::AppModel *appModel READ appModel CONSTANT)
    Q_PROPERTY(std::shared_ptr<varn::AsyncSession> session READ session NOTIFY sessionChanged)
    Q_PROPERTY(varn::ConnectionStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(varn::TransactionState transactionState READ transactionState NOTIFY transactionStateChanged)
    Q_PROPERTY(QString serverVersion READ serverVersion NOTIFY serverVersionChanged)
    Q_PROPERTY(std::optional<varn::ServerCapabilities> capabilities READ capabilities NOTIFY capabilitiesChanged)
    Q_PROPERTY(QList<varn::DatabaseInfo> databases READ databases NOTIFY databasesChanged)
    Q_PROPERTY(QList<varn::SchemaInfo> schemas READ schemas NOTIFY schemasChanged)
    Q_PROPERTY(varn::RelationsBySchema relationsBySchema READ relationsBySchema NOTIFY relationsBySchemaChanged)
    Q_PROPERTY(QSet<QString> expandedSchemas READ expandedSchemas WRITE setExpandedSchemas
                   NOTIFY expandedSchemasChanged)
    Q_PROPERTY(bool showSystemSchemas READ showSystemSchemas WRITE setShowSystemSchemas
                   NOTIFY showSystemSchemasChanged)
    Q_PROPERTY(QString sidebarFilter READ sidebarFilter WRITE setSidebarFilter NOTIFY sidebarFilterChanged)
    Q_PROPERTY(std::optional<varn::SidebarItem> selectedSidebarItem READ selectedSidebarItem
                   WRITE setSelectedSidebarItem NOTIFY selectedSidebarItemChanged)
    Q_PROPERTY(varn::WorkspaceTab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(std::shared_ptr<varn::StructureModel> structure READ structure NOTIFY structureChanged)
    Q_PROPERTY(std::shared_ptr<varn::DataBrowseModel> dataBrowse READ dataBrowse NOTIFY dataBrowseChanged)
    Q_PROPERTY(QList<std::shared_ptr<varn::QueryTabModel>> queryTabs READ queryTabs NOTIFY queryTabsChanged)
    Q_PROPERTY(std::optional<QUuid> activeQueryTabID READ activeQueryTabID WRITE setActiveQueryTabID
                   NOTIFY activeQueryTabIDChanged)
    Q_PROPERTY(std::shared_ptr<varn::QueryTabModel> activeQueryTab READ activeQueryTab NOTIFY activeQueryTabChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)

public:
    // Makes the session and, with SSH on, the tunnel for a connection.
    using SessionEstablisher = SessionOpener;

    // `password` is the server password, none when none was typed or
    // stored. `sshSecret` is the SSH password or key passphrase the user
    // typed; without one the keyring's is used. The application model is
    // held weakly. Opens nothing.
    WorkspaceModel(const ConnectionConfig &config, const std::optional<QString> &password, AppModel *appModel,
                   const std::optional<QString> &sshSecret = std::nullopt, QObject *parent = nullptr);
    // Closes the session and stops the tunnel on a background thread when
    // they are still open.
    ~WorkspaceModel() override;

    // Replaces openSession() for this workspace and the workspaces its
    // database switches make (tests hand in sessions of their own here).
    void setSessionEstablisher(SessionEstablisher establisher);

    // The one text every screen shows for an error.
    static QString describe(const std::exception_ptr &error);
    static QString describe(const std::exception &error);

    QUuid id() const { return m_id; }
    const ConnectionConfig &config() const { return m_config; }
    AppModel *appModel() const { return m_appModel.data(); }

    // Made by the first successful session set-up, then kept for the life
    // of the workspace, across disconnects and reconnects.
    const std::shared_ptr<AsyncSession> &session() const { return m_session; }
    const ConnectionStatus &status() const { return m_status; }
    TransactionState transactionState() const { return m_transactionState; }
    const QString &serverVersion() const { return m_serverVersion; }
    const std::optional<ServerCapabilities> &capabilities() const { return m_capabilities; }

    // Connectable databases that are not templates, in server order.
    const QList<DatabaseInfo> &databases() const { return m_databases; }
    // Every schema, system schemas included.
    const QList<SchemaInfo> &schemas() const { return m_schemas; }
    // An entry for each schema the sidebar shows.
    const RelationsBySchema &relationsBySchema() const { return m_relationsBySchema; }
    const QSet<QString> &expandedSchemas() const { return m_expandedSchemas; }
    void setExpandedSchemas(const QSet<QString> &schemas);
    bool showSystemSchemas() const { return m_showSystemSchemas; }
    // The sidebar reloads after changing this.
    void setShowSystemSchemas(bool show);
    const QString &sidebarFilter() const { return m_sidebarFilter; }
    void setSidebarFilter(const QString &filter);

    const std::optional<SidebarItem> &selectedSidebarItem() const { return m_selectedSidebarItem; }
    // For the extensions row and for clearing the selection; selecting a
    // relation goes through select().
    void setSelectedSidebarItem(const std::optional<SidebarItem> &item);
    WorkspaceTab selectedTab() const { return m_selectedTab; }
    // A switch to Data loads the selected relation's first page when that
    // page is empty, unless the selection's own task is about to load it or
    // a load of it runs already.
    void setSelectedTab(WorkspaceTab tab);
    const std::shared_ptr<StructureModel> &structure() const { return m_structure; }
    const std::shared_ptr<DataBrowseModel> &dataBrowse() const { return m_dataBrowse; }

    // In creation order.
    const QList<std::shared_ptr<QueryTabModel>> &queryTabs() const { return m_queryTabs; }
    const std::optional<QUuid> &activeQueryTabID() const { return m_activeQueryTabID; }
    void setActiveQueryTabID(const std::optional<QUuid> &id);
    // The tab named by activeQueryTabID, else the last tab; null without tabs.
    std::shared_ptr<QueryTabModel> activeQueryTab() const;

    const std::optional<QString> &lastError() const { return m_lastError; }
    void setLastError(const std::optional<QString> &error);

    // The connect sequence: makes the session (and tunnel) when there is
    // none yet, connects it, copies status, capabilities and server version,
    // loads the sidebar and opens a query tab when there is none (a
    // reconnect keeps the user's tabs and the active one). A failure ends in
    // status disconnected and lastError. A call while one runs is ignored.
    QCoro::Task<> connectAndLoad();
    // Closes the session and stops the tunnel; the session object stays.
    QCoro::Task<> disconnect();
    // Copies the session's transaction state and status.
    QCoro::Task<> refreshTransactionState();

    // Reads the catalog into databases, schemas and relationsBySchema, and
    // opens the non-system schemas that have relations when no group is
    // open. Throws the catalog's error, keeping what was written before it.
    QCoro::Task<> reloadSidebar();
    // Selects the relation with fresh structure and data models, switches
    // from Query to Data, then loads the structure and, on the Data tab,
    // the first page.
    QCoro::Task<> select(const RelationInfo &relation);
    void newQueryTab();
    // Removes the tab with the given tab's id; does not stop its run.
    void closeQueryTab(const QueryTabModel &tab);
    // Runs "BEGIN", "COMMIT" or "ROLLBACK"; a failure, or a warning the
    // server answered with, goes to lastError.
    QCoro::Task<> runTransactionCommand(const QString &sql);
    // Called by a query tab after such a rollback of the user's. The
    // program's own units roll back to savepoints too, but undo nothing a
    // screen shows.
    void noteRollbackWithinTransaction();
    // Asks the server to cancel the statement the session runs.
    QCoro::Task<> cancelActiveQuery();
    // Connects a second workspace to the named database and makes it the
    // active one when it connects (this one is disconnected then); when
    // it fails, its error text lands in lastError here.
    QCoro::Task<> switchDatabase(const QString &database);

signals:
    void sessionChanged();
    void statusChanged();
    void transactionStateChanged();
    void serverVersionChanged();
    void capabilitiesChanged();
    void databasesChanged();
    void schemasChanged();
    void relationsBySchemaChanged();
    void expandedSchemasChanged();
    void showSystemSchemasChanged();
    void sidebarFilterChanged();
    void selectedSidebarItemChanged();
    void selectedTabChanged();
    void structureChanged();
    void dataBrowseChanged();
    void queryTabsChanged();
    void activeQueryTabIDChanged();
    void activeQueryTabChanged();
    void lastErrorChanged();
    // A statement of the user's rolled work back and left the transaction
    // open (ROLLBACK TO SAVEPOINT): what was read inside the transaction
    // may be gone, as after its end.
    void rolledBackWithinTransaction();

private:
    void assertMainThread() const;
    QCoro::Task<std::optional<QString>> sshSecret() const;
    QCoro::Task<> loadSelection();
    void loadPageForDataTab();

    void setSession(std::shared_ptr<AsyncSession> session);
    void followSession();
    // The session's status as the window shows it.
    ConnectionStatus shownStatus(const ConnectionStatus &status) const;
    void setStatus(const ConnectionStatus &status);
    void setTransactionState(TransactionState state);
    void setServerVersion(const QString &version);
    void setCapabilities(const std::optional<ServerCapabilities> &capabilities);
    void setDatabases(const QList<DatabaseInfo> &databases);
    void setSchemas(const QList<SchemaInfo> &schemas);
    void setRelationsBySchema(const RelationsBySchema &relations);
    void setStructure(std::shared_ptr<StructureModel> structure);
    void setDataBrowse(std::shared_ptr<DataBrowseModel> dataBrowse);

    const QUuid m_id;
    const ConnectionConfig m_config;
    const std::optional<QString> m_password;
    const std::optional<QString> m_typedSshSecret;
    std::shared_ptr<AsyncSession> m_session;
    std::shared_ptr<AsyncTunnel> m_tunnel;
    const QPointer<AppModel> m_appModel;
    ConnectionStatus m_status = ConnectionStatus::connecting();
    TransactionState m_transactionState = TransactionState::idle;
    QString m_serverVersion;
    std::optional<ServerCapabilities> m_capabilities;
    QList<DatabaseInfo> m_databases;
    QList<SchemaInfo> m_schemas;
    RelationsBySchema m_relationsBySchema;
    QSet<QString> m_expandedSchemas;
    bool m_showSystemSchemas = false;
    QString m_sidebarFilter;
    std::optional<SidebarItem> m_selectedSidebarItem;
    WorkspaceTab m_selectedTab = WorkspaceTab::data;
    std::shared_ptr<StructureModel> m_structure;
    std::shared_ptr<DataBrowseModel> m_dataBrowse;
    QList<std::shared_ptr<QueryTabModel>> m_queryTabs;
    std::optional<QUuid> m_activeQueryTabID;
    std::optional<QString> m_lastError;

    SessionEstablisher m_establish;
    // Notices a connection the server closed while nothing ran.
    ConnectionWatch *m_watch;
    bool m_connecting = false;
    // From a selection until its structure load ends: that selection's task
    // then loads the page when the Data tab shows, so a switch to Data
    // meanwhile leaves the load to it.
    bool m_selectionLoadPending = false;
    // Counts database switches; only the newest one may take over.
    quint64 m_switchGeneration = 0;
};

} // namespace varn
