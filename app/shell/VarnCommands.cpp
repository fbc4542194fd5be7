/*
 * Builds the menu actions that act on the active workspace and keeps their enabled states current.
 * Each action's trigger runs a lambda that looks up the active workspace only when fired, so no
 * action holds a workspace of its own and a trigger with no connection open does nothing.
 * followActiveWorkspace moves three signal connections to whichever workspace the AppModel reports
 * as active, and every one of those signals, like the workspace change itself, ends in
 * updateEnabled. install only places the actions made here into menus.
 */
#include "shell/VarnCommands.h"

#include "common/Shortcuts.h"
#include "model/AppModel.h"
#include "model/QueryTabModel.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace varn {

VarnCommands::VarnCommands(AppModel &appModel, QObject *parent) : QObject(parent), m_appModel(appModel)
{
    // Qt::CTRL is the Command key on macOS, so these read as the usual
    // Command shortcuts there.
    m_newQueryTab = new QAction(tr("New Query Tab"), this);
    m_newQueryTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // The workspace is fetched again on each trigger; when it is null the shortcut does nothing.
    connect(m_newQueryTab, &QAction::triggered, this, [this] {
        if (WorkspaceModel *ws = workspace())
            ws->newQueryTab();
    });

    // The list's order sets the shortcuts: the tab at position i gets Ctrl plus the digit i + 1,
    // so the third tab is Ctrl+3.
    const QList<WorkspaceTab> &tabs = allWorkspaceTabs();
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        // The tab is copied by value so the lambda below keeps its own tab and not a reference
        // into the list.
        const WorkspaceTab tab = tabs[i];
        auto *action = new QAction(toText(tab), this);
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
        connect(action, &QAction::triggered, this, [this, tab] {
            WorkspaceModel *ws = workspace();
            // Choosing the tab that is already selected is skipped, so setSelectedTab is called
            // only for a real change.
            if (ws && ws->selectedTab() != tab)
                ws->setSelectedTab(tab);
        });
        m_viewActions.append(action);
    }

    m_executeAll = new QAction(tr("Execute All"), this);
    m_executeAll->setShortcut(executeAllShortcut());
    // Holding the shared_ptr keeps the active query tab alive for the whole runAll call.
    connect(m_executeAll, &QAction::triggered, this, [this] {
        if (WorkspaceModel *ws = workspace())
            if (const std::shared_ptr<QueryTabModel> tab = ws->activeQueryTab())
                tab->runAll();
    });

    m_executeCurrent = new QAction(tr("Execute Selection or Current Statement"), this);
    m_executeCurrent->setShortcut(executeCurrentShortcut());
    connect(m_executeCurrent, &QAction::triggered, this, [this] {
        if (WorkspaceModel *ws = workspace())
            if (const std::shared_ptr<QueryTabModel> tab = ws->activeQueryTab())
                tab->runCurrent();
    });

    m_cancelQuery = new QAction(tr("Cancel Query"), this);
    m_cancelQuery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    connect(m_cancelQuery, &QAction::triggered, this, [this] {
        if (WorkspaceModel *ws = workspace())
            ws->cancelActiveQuery();
    });

    // Makes one transaction action; the SQL is captured by value, so each action always sends its
    // own fixed statement.
    const auto transactionAction = [this](const QString &title, const QString &sql) {
        auto *action = new QAction(title, this);
        connect(action, &QAction::triggered, this, [this, sql] {
            if (WorkspaceModel *ws = workspace())
                ws->runTransactionCommand(sql);
        });
        return action;
    };
    m_begin = transactionAction(tr("Begin Transaction"), QStringLiteral("BEGIN"));
    m_commit = transactionAction(tr("Commit"), QStringLiteral("COMMIT"));
    m_rollback = transactionAction(tr("Rollback"), QStringLiteral("ROLLBACK"));

    // None of these belongs in the macOS application menu, whatever its title.
    for (QAction *action : {m_newQueryTab, m_executeAll, m_executeCurrent, m_cancelQuery, m_begin, m_commit, m_rollback})
        action->setMenuRole(QAction::NoRole);
    for (QAction *action : std::as_const(m_viewActions))
        action->setMenuRole(QAction::NoRole);

    // Connected first and then called once, so the states match the workspace that is already
    // active when the commands are made.
    connect(&m_appModel, &AppModel::activeWorkspaceChanged, this, &VarnCommands::followActiveWorkspace);
    followActiveWorkspace();
}

// New Query Tab goes before the File menu's current first item with a separator between them; in
// an empty File menu it is added alone. With a null `before`, both new menus go to the end of the
// bar.
void VarnCommands::install(QMenuBar *bar, QMenu *fileMenu, QAction *before)
{
    const QList<QAction *> fileItems = fileMenu->actions();
    QAction *first = fileItems.isEmpty() ? nullptr : fileItems.first();
    fileMenu->insertAction(first, m_newQueryTab);
    if (first)
        fileMenu->insertSeparator(first);

    auto *view = new QMenu(tr("&View"), bar);
    view->addActions(m_viewActions);
    bar->insertMenu(before, view);

    auto *query = new QMenu(tr("&Query"), bar);
    query->addAction(m_executeAll);
    query->addAction(m_executeCurrent);
    query->addAction(m_cancelQuery);
    query->addSeparator();
    query->addAction(m_begin);
    query->addAction(m_commit);
    query->addAction(m_rollback);
    bar->insertMenu(before, query);
}

WorkspaceModel *VarnCommands::workspace() const
{
    return m_appModel.activeWorkspace().get();
}

void VarnCommands::followActiveWorkspace()
{
    WorkspaceModel *ws = workspace();
    // Connections are swapped only when the workspace changes, so the same workspace never gets
    // its signals connected twice. m_followed is a QPointer, so a deleted workspace reads as null
    // here.
    if (ws != m_followed) {
        // The previous workspace's connections are cut first, so its signals no longer change
        // these actions.
        for (const QMetaObject::Connection &connection : std::as_const(m_workspaceConnections))
            disconnect(connection);
        m_workspaceConnections.clear();
        m_followed = ws;
        if (ws) {
            m_workspaceConnections = {
                connect(ws, &WorkspaceModel::activeQueryTabChanged, this, &VarnCommands::updateEnabled),
                connect(ws, &WorkspaceModel::queryTabsChanged, this, &VarnCommands::updateEnabled),
                connect(ws, &WorkspaceModel::transactionStateChanged, this, &VarnCommands::updateEnabled),
            };
        }
    }
    // Runs in every case, so a call with an unchanged workspace still refreshes the states.
    updateEnabled();
}

// With no workspace, everything is disabled. Execute needs an active query tab. Cancel and Begin
// need only a workspace. Commit needs exactly inTransaction, while Rollback is enabled in any
// state other than idle.
void VarnCommands::updateEnabled()
{
    const WorkspaceModel *ws = workspace();
    const bool open = ws != nullptr;
    const bool hasTab = open && ws->activeQueryTab() != nullptr;
    const TransactionState state = open ? ws->transactionState() : TransactionState::idle;

    m_newQueryTab->setEnabled(open);
    for (QAction *action : std::as_const(m_viewActions))
        action->setEnabled(open);
    m_executeAll->setEnabled(hasTab);
    m_executeCurrent->setEnabled(hasTab);
    m_cancelQuery->setEnabled(open);
    m_begin->setEnabled(open);
    m_commit->setEnabled(open && state == TransactionState::inTransaction);
    m_rollback->setEnabled(open && state != TransactionState::idle);
}

} // namespace varn
