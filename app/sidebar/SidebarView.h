#pragma once

#include "sidebar/SidebarModel.h"
#include "model/WorkspaceModel.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QTreeView>
#include <QWidget>
#include <optional>

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

namespace varn {

class SidebarDelegate;

// The sidebar's list: the rows of a SidebarModel with the schema groups
// opened as a given set says and the row of a given item selected, kept so
// across every rebuild of the rows. It reports what the user opens, closes
// and selects, and nothing that it set itself.
class SidebarTree : public QTreeView
{
    Q_OBJECT

public:
    explicit SidebarTree(QWidget *parent = nullptr);

    SidebarModel *sidebarModel() const { return m_model; }

    void setExpandedSchemas(const QSet<QString> &schemas);
    void setSelectedItem(const std::optional<SidebarItem> &item);

    // The tooltip at a point of the viewport: the row-level-security text
    // over a row's shield, else empty.
    QString toolTipAt(const QPoint &position) const;

protected:
    bool viewportEvent(QEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

signals:
    // The user opened or closed a schema's group.
    void schemaExpansionToggled(const QString &schema, bool expanded);
    // The user selected a row, or cleared the selection (none).
    void itemSelected(const std::optional<varn::SidebarItem> &item);

private:
    void applyExpansion();
    void applySelection();
    void reportExpansion(const QModelIndex &index, bool expanded);
    void reportSelection();
    // The shield's area when the point is on one, else an empty rect.
    QRect rowLevelSecurityMarkAt(const QPoint &position) const;

    SidebarModel *m_model;
    SidebarDelegate *m_delegate;
    QSet<QString> m_expanded;
    std::optional<SidebarItem> m_selected;
    // Set while the tree follows the given state, so that it reports nothing.
    bool m_applying = false;
};

// The left column of the workspace window: the database switcher, the
// relations of the connected database grouped by schema (or flattened)
// under a filter field, the Extensions row, and the options menu (Show
// System Schemas, Refresh, Disconnect). Reads the catalog, the filter, the
// open groups and the selection from the workspace and writes what the user
// changes back to it; keeps nothing of its own but the flatten setting.
class SidebarView : public QWidget
{
    Q_OBJECT

public:
    // The workspace has to outlive the view. The flatten setting starts from
    // the "flattenSidebar" user default and follows its changes.
    explicit SidebarView(WorkspaceModel *workspace, QWidget *parent = nullptr);

    WorkspaceModel *workspace() const { return m_workspace; }

    bool flattenSidebar() const { return m_tree->sidebarModel()->isFlattened(); }
    void setFlattenSidebar(bool flatten);

    SidebarTree *list() const { return m_tree; }
    QLineEdit *filterField() const { return m_filter; }
    QToolButton *databaseSwitcher() const { return m_databaseSwitcher; }
    QToolButton *optionsButton() const { return m_options; }
    QAction *showSystemSchemasAction() const { return m_showSystemSchemas; }
    QAction *refreshAction() const { return m_refresh; }
    QAction *disconnectAction() const { return m_disconnect; }

private:
    void rebuildDatabaseMenu();
    void followFilter();
    void userSelected(const std::optional<SidebarItem> &item);
    void userToggledSchema(const QString &schema, bool expanded);

    QPointer<WorkspaceModel> m_workspace;
    SidebarTree *m_tree;
    QLineEdit *m_filter;
    QToolButton *m_databaseSwitcher;
    QMenu *m_databaseMenu;
    QToolButton *m_options;
    QAction *m_showSystemSchemas;
    QAction *m_refresh;
    QAction *m_disconnect;
};

} // namespace varn
