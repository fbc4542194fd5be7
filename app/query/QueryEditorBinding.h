#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace varn {

class QueryTabModel;
class SQLEditorView;

// Binds an SQL editor to a query tab: the tab's text and error position go
// into the editor (a change of the bound tab's text as an edit the user can
// undo), the user's edits and selection go back to the tab. The editor
// itself knows no tab. Main thread only.
class QueryEditorBinding : public QObject
{
    Q_OBJECT

public:
    // Owned by the editor it binds.
    explicit QueryEditorBinding(SQLEditorView *editor);

    // Replaces an earlier binding; null unbinds.
    void setTab(QueryTabModel *tab);
    QueryTabModel *tab() const { return m_tab; }

private:
    SQLEditorView *const m_editor;
    QPointer<QueryTabModel> m_tab;
    QList<QMetaObject::Connection> m_connections;
    // While the tab takes an edit from the editor: the tab's change it
    // reports is the editor's own.
    bool m_echo = false;
};

} // namespace varn
