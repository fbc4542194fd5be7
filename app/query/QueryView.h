#pragma once

#include "model/WorkspaceModel.h"
#include "query/VectorQueryModel.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace varn {

class ContentUnavailableView;
class HistorySheet;
class QueryTabModel;
class QueryTabView;
class VectorQueryBuilderSheet;

// One item of the query tab strip: the tab's title (with " •" while its
// text is unsaved) and a close button. A click anywhere else in it makes
// the tab active.
class QueryTabItem : public QWidget
{
    Q_OBJECT

public:
    QueryTabItem(WorkspaceModel *workspace, std::shared_ptr<QueryTabModel> tab, QWidget *parent = nullptr);

    QUuid tabID() const { return m_id; }
    QString text() const;
    QToolButton *closeButton() const { return m_close; }
    bool isActive() const { return m_active; }
    void setActive(bool active);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateText();

    QPointer<WorkspaceModel> m_workspace;
    std::weak_ptr<QueryTabModel> m_tab;
    QUuid m_id;
    QLabel *m_label;
    QToolButton *m_close;
    bool m_active = false;
};

// The Query tab of the workspace window: the strip of query tabs with a
// "+" button, and under it the active tab's view, or "No query tab". Its
// two toolbar buttons (Vector Search, History) sit in toolbarItems(), which
// the window places in its toolbar. The tabs and the active one live in the
// workspace.
class QueryView : public QWidget
{
    Q_OBJECT

public:
    static QString emptyTitle() { return QStringLiteral("No query tab"); }
    // The strip item's label of a tab.
    static QString itemText(const QString &title, bool unsaved);

    explicit QueryView(WorkspaceModel *workspace, QWidget *parent = nullptr);
    ~QueryView() override;

    QWidget *tabBar() const { return m_tabBar; }
    QList<QueryTabItem *> items() const { return m_items; }
    QToolButton *newTabButton() const { return m_newTab; }
    QueryTabView *tabView() const { return m_tabView; }
    ContentUnavailableView *emptyState() const { return m_empty; }
    // Shows the tab view, or the empty state.
    bool showsTab() const;

    // The toolbar group; not in this view's layout.
    QWidget *toolbarItems() const { return m_toolbarItems; }
    QToolButton *vectorSearchButton() const { return m_vectorSearch; }
    QToolButton *historyButton() const { return m_history; }

    HistorySheet *historySheet() const;
    VectorQueryBuilderSheet *vectorBuilder() const;
    void showHistory();
    void showVectorBuilder();

private:
    void rebuildItems();
    void updateActive();
    void updateVectorSearch();

    QPointer<WorkspaceModel> m_workspace;
    QWidget *m_tabBar;
    QHBoxLayout *m_tabLayout;
    QList<QueryTabItem *> m_items;
    QToolButton *m_newTab;
    QStackedWidget *m_area;
    QueryTabView *m_tabView;
    ContentUnavailableView *m_empty;
    QPointer<QWidget> m_toolbarItems;
    QToolButton *m_vectorSearch;
    QToolButton *m_history;
    QPointer<HistorySheet> m_historySheet;
    QPointer<VectorQueryBuilderSheet> m_vectorBuilder;
    // The vector search choices of each query tab, by tab id.
    QHash<QUuid, VectorQueryChoices> m_vectorChoices;
};

} // namespace varn
