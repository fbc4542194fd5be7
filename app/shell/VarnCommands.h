#pragma once

#include "model/WorkspaceModel.h"

#include <QKeySequence>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;

namespace varn {

class AppModel;

// The menu commands that act on the open connection: a new query tab, the
// detail tab, running and cancelling statements of the active query tab and
// the three transaction commands. Their enabled states follow the active
// workspace, its active query tab and its transaction state as they change;
// a disabled command's shortcut does nothing.
class VarnCommands : public QObject
{
    Q_OBJECT
public:
    explicit VarnCommands(AppModel &appModel, QObject *parent = nullptr);

    // Puts "New Query Tab" first into the File menu and adds the "View" and
    // "Query" menus to the bar, before `before` when given.
    void install(QMenuBar *bar, QMenu *fileMenu, QAction *before = nullptr);

    QAction *newQueryTabAction() const { return m_newQueryTab; }
    // One per WorkspaceTab, in picker order.
    const QList<QAction *> &viewActions() const { return m_viewActions; }
    QAction *executeAllAction() const { return m_executeAll; }
    QAction *executeCurrentAction() const { return m_executeCurrent; }
    QAction *cancelQueryAction() const { return m_cancelQuery; }
    QAction *beginTransactionAction() const { return m_begin; }
    QAction *commitAction() const { return m_commit; }
    QAction *rollbackAction() const { return m_rollback; }

private:
    void followActiveWorkspace();
    void updateEnabled();
    // The active workspace, none when no connection is open.
    WorkspaceModel *workspace() const;

    AppModel &m_appModel;
    QPointer<WorkspaceModel> m_followed;
    QList<QMetaObject::Connection> m_workspaceConnections;

    QAction *m_newQueryTab;
    QList<QAction *> m_viewActions;
    QAction *m_executeAll;
    QAction *m_executeCurrent;
    QAction *m_cancelQuery;
    QAction *m_begin;
    QAction *m_commit;
    QAction *m_rollback;
};

} // namespace varn
