#pragma once

#include "core/QueryResult.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QString>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace varn {

class WorkspaceModel;

// The entries whose SQL contains `filter`, ignoring letter case, in stored
// order; an empty filter keeps every entry. Only the SQL is searched.
QList<QueryHistoryEntry> filterHistory(const QList<QueryHistoryEntry> &entries, const QString &filter);
// The date in the locale's long style without the weekday ("December 13,
// 2026"), and the time of day in its short style.
QString historyDateText(const QDateTime &when, const QLocale &locale = QLocale());
QString historyTimeText(const QDateTime &when, const QLocale &locale = QLocale());

// The process's query history, newest first, narrowed by a filter of the
// SQL text. Double click or "Insert into Editor" puts an entry's SQL into
// the active query tab and closes the sheet; "Copy" puts it on the
// clipboard. Open it with open(); it deletes itself when closed.
class HistorySheet : public QDialog
{
    Q_OBJECT

public:
    explicit HistorySheet(WorkspaceModel *workspace, QWidget *parent = nullptr);

    QLineEdit *filterField() const { return m_filter; }
    QListWidget *list() const { return m_list; }
    QPushButton *closeButton() const { return m_close; }
    // The entries the list shows, top to bottom.
    QList<QueryHistoryEntry> shownEntries() const;
    // The SQL of the row at `row` of the list.
    QString sqlAt(int row) const;

    void insertIntoEditor(const QString &sql);
    static void copy(const QString &sql);
    // The context menu of the row at `row`.
    QMenu *menuFor(int row);

private:
    void rebuild();
    QWidget *makeRow(const QueryHistoryEntry &entry);

    QPointer<WorkspaceModel> m_workspace;
    QList<QueryHistoryEntry> m_shown;
    QLineEdit *m_filter;
    QListWidget *m_list;
    QPushButton *m_close;
};

} // namespace varn
