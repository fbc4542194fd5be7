#pragma once

#include "core/QueryResult.h"
#include "model/QueryTabModel.h"

#include <QList>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QAction;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace varn {

class ContentUnavailableView;
class ExportSheet;
class QueryEditorBinding;
class ResultGridView;
class SQLEditorView;

// "1: 5 rows" for a result with columns, "2: INSERT" for one without.
QString resultLabel(const QueryResult &result, qsizetype index);
// Messages shown in red: a server error of severity ERROR.
bool isErrorMessage(const QString &message);
// The result a picker choice shows: the choice, kept within the results.
qsizetype shownResultIndex(qsizetype selected, qsizetype count);
// Whole milliseconds: "12 ms".
QString millisecondsText(double seconds);

// The messages of a run, one after the other, selectable and copyable;
// errors of severity ERROR in red, the rest faded. A list that only grows
// (a run going on) is appended to, not rewritten.
class MessageList : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit MessageList(QWidget *parent = nullptr);

    void setMessages(const QStringList &messages);
    const QStringList &messages() const { return m_messages; }
    // The colour the message at `index` is drawn in.
    QColor colorOf(qsizetype index) const;

private:
    void append(const QString &message);

    QStringList m_messages;
    QList<int> m_starts;
};

// One query tab: the SQL editor with the run bar, and under a divider the
// results (a picker when a run gave several, the read-only grid with its
// export button, or the messages) and the message strip. The query screen
// keeps one of these and hands it the active tab; the chosen result and an
// open export sheet stay when the tab changes, an open EXPLAIN ANALYZE
// confirmation does not.
class QueryTabView : public QWidget
{
    Q_OBJECT

public:
    // What the area under the picker shows.
    enum class MainArea { grid, messages, empty };

    static QString explainAnalyzeQuestion()
    {
        return QStringLiteral(
            "EXPLAIN ANALYZE executes the statement for real \u2014 INSERT/UPDATE/DELETE effects are applied.");
    }

    explicit QueryTabView(QWidget *parent = nullptr);
    ~QueryTabView() override;

    // Shows another tab (null: none).
    void setTab(std::shared_ptr<QueryTabModel> tab);
    QueryTabModel *tab() const { return m_tab.get(); }

    qsizetype selectedResultIndex() const { return m_selectedResultIndex; }
    void setSelectedResultIndex(qsizetype index);
    MainArea mainArea() const;

    SQLEditorView *editor() const { return m_editor; }
    QPushButton *runButton() const { return m_run; }
    QPushButton *runCurrentButton() const { return m_runCurrent; }
    QToolButton *explainButton() const { return m_explain; }
    QAction *explainAction() const { return m_explainPlain; }
    QAction *explainAnalyzeAction() const { return m_explainAnalyze; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *durationLabel() const { return m_duration; }
    QTabBar *resultPicker() const { return m_picker; }
    ResultGridView *grid() const { return m_grid; }
    QToolButton *exportButton() const { return m_export; }
    MessageList *messageList() const { return m_messages; }
    QWidget *messageStrip() const { return m_strip; }
    MessageList *stripMessages() const { return m_stripMessages; }
    ContentUnavailableView *emptyState() const { return m_empty; }

    // The EXPLAIN ANALYZE confirmation while it is open, else null.
    QMessageBox *analyzeConfirmation() const;
    // The export sheet while it is open, else null.
    ExportSheet *exportSheet() const;

    // The actions of the run bar.
    void cancel();
    void askExplainAnalyze();
    void exportShownResult();

private:
    void bind();
    void updateRunBar();
    void resultsChanged();
    void updateResults();
    void updatePicker();
    void messagesChanged();
    void confirmationFinished(int result);
    void dismissConfirmation();

    std::shared_ptr<QueryTabModel> m_tab;
    QList<QMetaObject::Connection> m_connections;
    qsizetype m_selectedResultIndex = 0;
    qsizetype m_resultCount = 0;
    QStringList m_pickerLabels;

    // What the open confirmation was asked for; it runs only for these.
    struct AnalyzeRequest
    {
        std::weak_ptr<QueryTabModel> tab;
        QString sql;
        TextRange cursor;
    };
    QPointer<QMessageBox> m_confirmation;
    QPushButton *m_confirmRun = nullptr;
    AnalyzeRequest m_analyzeRequest;
    QPointer<ExportSheet> m_exportSheet;

    QSplitter *m_split;
    SQLEditorView *m_editor;
    QueryEditorBinding *m_editorBinding;
    QPushButton *m_run;
    QPushButton *m_runCurrent;
    QToolButton *m_explain;
    QAction *m_explainPlain;
    QAction *m_explainAnalyze;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    QLabel *m_duration;
    QTabBar *m_picker;
    QWidget *m_pickerRow;
    QStackedWidget *m_main;
    QWidget *m_gridPage;
    ResultGridView *m_grid;
    QToolButton *m_export;
    MessageList *m_messages;
    ContentUnavailableView *m_empty;
    QWidget *m_strip;
    MessageList *m_stripMessages;
};

} // namespace varn
