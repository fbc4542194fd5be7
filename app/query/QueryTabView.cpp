/*
 * Builds the query tab's screen: the SQL editor with a run bar above a results pane of picker,
 * grid, messages or empty state, plus a message strip. A QueryEditorBinding moves text and
 * selection between the editor and the shown QueryTabModel. bind() rewires this view to the
 * model's change signals, and each one funnels into updateRunBar or updateResults, which rebuild
 * the visible state from the model alone. The selected result index and result count are the
 * view's own state, kept across tabs and clamped with shownResultIndex whenever a result is read.
 * EXPLAIN ANALYZE goes through a window-modal confirmation that remembers the tab, SQL and
 * selection it was asked for.
 */
#include "query/QueryTabView.h"

#include "common/ContentUnavailableView.h"
#include "common/SymbolIcon.h"
#include "common/SystemColor.h"
#include "common/TextStyle.h"
#include "editor/SQLEditorView.h"
#include "grid/ResultGridView.h"
#include "common/Shortcuts.h"
#include "query/QueryEditorBinding.h"
#include "transfer/ExportSheet.h"

#include <QAction>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace varn {

// The index is zero-based and the label one-based: index 0 of a 5-row select gives "1: 5 rows",
// and index 1 of an insert gives "2: " followed by its command text.
QString resultLabel(const QueryResult &result, qsizetype index)
{
    const QString number = QString::number(index + 1) + QStringLiteral(": ");
    // Having columns is what marks a row-returning result, even when it returned no rows ("1: 0
    // rows").
    if (result.columnCount() > 0)
        return number + QString::number(result.rowCount())
            + (result.rowCount() == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
    return number + result.command;
}

// The message's colour depends on this check alone; a message that mentions ERROR only in its
// body, without a ']', stays faded.
bool isErrorMessage(const QString &message)
{
    // A server error's text starts with its severity; a bracketed prefix
    // ("[42601] ERROR: ...") still marks one.
    return message.startsWith(QStringLiteral("ERROR"))
        || (message.contains(QLatin1Char(']')) && message.contains(QStringLiteral("ERROR:")));
}

// Clamps the choice to the last result: selected 5 with count 3 gives 2. With count 0 it gives 0,
// which is not below the count, so callers must still check the index against the size.
qsizetype shownResultIndex(qsizetype selected, qsizetype count)
{
    return std::min(selected, std::max<qsizetype>(count - 1, 0));
}

// %.0f rounds to the nearest millisecond, so 0.0124 seconds gives "12 ms".
QString millisecondsText(double seconds)
{
    return QString::asprintf("%.0f ms", seconds * 1000.0);
}

namespace {

QFont captionMonospaced(const QWidget *widget)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A little smaller than the widget's own font, so messages and the duration read as captions.
    font.setPointSizeF(widget->font().pointSizeF() * 0.9);
    return font;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

MessageList::MessageList(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("query-messages"));
    setReadOnly(true);
    // Read-only but selectable, so messages can be copied without being edited.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setFont(captionMonospaced(this));
    document()->setDocumentMargin(8);
}

void MessageList::setMessages(const QStringList &messages)
{
    // Equal lists change nothing, so the document and the user's selection in it are left as they
    // are.
    if (messages == m_messages)
        return;
    // A run adds one message per statement: only the new ones are written.
    const bool grows = messages.size() > m_messages.size() && messages.mid(0, m_messages.size()) == m_messages;
    // Anything other than pure growth, such as a shrink, a new run or a changed message, rewrites
    // everything. For example, old [a, b] to new [a, b, c] appends only c, while new [a, x] clears
    // and writes both.
    if (!grows) {
        clear();
        m_messages.clear();
        m_starts.clear();
    }
    // After a clear m_messages is empty, so this loop writes every message; after growth it starts
    // at the first new one.
    for (qsizetype i = m_messages.size(); i < messages.size(); ++i)
        append(messages[i]);
}

void MessageList::append(const QString &message)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The first message uses the document's existing empty block, and each later one opens a new
    // block, so there is exactly one block per message.
    if (!m_messages.isEmpty())
        cursor.insertBlock();
    QTextBlockFormat spacing;
    // Three points of space between messages, none above the first.
    spacing.setTopMargin(m_messages.isEmpty() ? 0 : 3);
    cursor.setBlockFormat(spacing);
    QTextCharFormat format;
    format.setForeground(isErrorMessage(message) ? systemColor::red() : systemColor::secondaryText(palette()));
    // Recorded before the text goes in, so the start is the first character of this message;
    // colorOf relies on it.
    m_starts.append(cursor.position());
    m_messages.append(message);
    // Line breaks inside a message stay inside its rows.
    QString text = message;
    // U+2028 breaks the line visually but keeps the message in its one block, so one message still
    // maps to one block and one start.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    cursor.insertText(text, format);
}

QColor MessageList::colorOf(qsizetype index) const
{
    // Out of range gives an invalid QColor rather than reading another message's colour.
    if (index < 0 || index >= m_starts.size())
        return {};
    QTextCursor cursor(document());
    // charFormat reports the format of the character before the cursor, so start + 1 reads the
    // message's first character.
    cursor.setPosition(m_starts[index] + 1);
    return cursor.charFormat().foreground().color();
}

QueryTabView::QueryTabView(QWidget *parent)
    : QWidget(parent),
      m_split(new QSplitter(Qt::Vertical, this)),
      m_editor(new SQLEditorView),
      m_editorBinding(new QueryEditorBinding(m_editor)),
      m_run(new QPushButton(symbolIcon(QStringLiteral("play.fill")), tr("Run"))),
      m_runCurrent(new QPushButton(symbolIcon(QStringLiteral("play")), tr("Run Current"))),
      m_explain(new QToolButton),
      m_explainPlain(new QAction(QStringLiteral("EXPLAIN"), this)),
      m_explainAnalyze(new QAction(QStringLiteral("EXPLAIN ANALYZE\u2026"), this)),
      m_progress(new QProgressBar),
      m_cancel(new QPushButton(symbolIcon(QStringLiteral("stop.fill")), tr("Cancel"))),
      m_duration(new QLabel),
      m_picker(new QTabBar),
      m_pickerRow(new QWidget),
      m_main(new QStackedWidget),
      m_gridPage(new QWidget),
      m_grid(new ResultGridView),
      m_export(new QToolButton),
      m_messages(new MessageList),
      m_empty(new ContentUnavailableView(
          tr("No results"), QStringLiteral("tablecells"),
          tr("Run a query with %1").arg(shortcutText(executeAllShortcut())))),
      m_strip(new QWidget),
      m_stripMessages(new MessageList)
{
    setObjectName(QStringLiteral("query-tab-view"));

    // The run bar.
    m_run->setObjectName(QStringLiteral("run-query"));
    m_runCurrent->setObjectName(QStringLiteral("run-current"));
    // The tooltip shows the current shortcut text, so it follows whatever executeCurrentShortcut
    // returns.
    m_runCurrent->setToolTip(
        tr("Run the selection, or the statement under the cursor (%1)")
            .arg(shortcutText(executeCurrentShortcut())));
    auto *explainMenu = new QMenu(m_explain);
    explainMenu->addAction(m_explainPlain);
    explainMenu->addAction(m_explainAnalyze);
    m_explainPlain->setObjectName(QStringLiteral("explain"));
    m_explainAnalyze->setObjectName(QStringLiteral("explain-analyze"));
    m_explain->setObjectName(QStringLiteral("explain-menu"));
    m_explain->setText(QStringLiteral("EXPLAIN"));
    m_explain->setMenu(explainMenu);
    // InstantPopup opens the menu on any click; the button itself has no action of its own.
    m_explain->setPopupMode(QToolButton::InstantPopup);
    m_explain->setFixedWidth(90);
    m_progress->setObjectName(QStringLiteral("query-progress"));
    // A 0..0 range makes the bar an indeterminate busy indicator, since a run reports no progress
    // fraction.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(64, 10);
    m_cancel->setObjectName(QStringLiteral("cancel-query"));
    m_duration->setObjectName(QStringLiteral("query-duration"));
    QFont durationFont = captionMonospaced(m_duration);
    m_duration->setFont(durationFont);
    makeSecondary(m_duration);
    // Turns off auto-default so that Enter inside a dialog that hosts this view does not press Run
    // or Cancel.
    for (QPushButton *button : {m_run, m_runCurrent, m_cancel})
        button->setAutoDefault(false);

    auto *runBar = new QWidget;
    runBar->setObjectName(QStringLiteral("run-bar"));
    auto *bar = new QHBoxLayout(runBar);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(10);
    bar->addWidget(m_run);
    bar->addWidget(m_runCurrent);
    bar->addWidget(m_explain);
    bar->addWidget(m_progress);
    bar->addWidget(m_cancel);
    bar->addStretch(1);
    bar->addWidget(m_duration);

    auto *top = new QWidget;
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    m_editor->setMinimumHeight(120);
    topLayout->addWidget(m_editor, 1);
    topLayout->addWidget(runBar);

    // The results pane.
    m_pickerRow->setObjectName(QStringLiteral("result-picker-row"));
    m_picker->setObjectName(QStringLiteral("result-picker"));
    m_picker->setAccessibleName(tr("Result"));
    m_picker->setExpanding(false);
    m_picker->setDrawBase(false);
    m_picker->setUsesScrollButtons(true);
    auto *pickerLayout = new QHBoxLayout(m_pickerRow);
    pickerLayout->setContentsMargins(6, 6, 6, 6);
    pickerLayout->addWidget(m_picker);
    pickerLayout->addStretch(1);

    // The export button stands over the grid's top trailing corner.
    m_export->setObjectName(QStringLiteral("export-result"));
    m_export->setIcon(symbolIcon(QStringLiteral("square.and.arrow.up")));
    m_export->setAutoRaise(true);
    m_export->setToolTip(tr("Export this result set"));
    auto *exportCorner = new QWidget;
    auto *cornerLayout = new QHBoxLayout(exportCorner);
    cornerLayout->setContentsMargins(6, 6, 6, 6);
    cornerLayout->addWidget(m_export);
    auto *gridLayout = new QGridLayout(m_gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(m_grid, 0, 0);
    // Both widgets sit in the same cell; the alignment keeps the corner widget at the top right
    // over the grid instead of sharing the space.
    gridLayout->addWidget(exportCorner, 0, 0, Qt::AlignTop | Qt::AlignRight);
    // Added after the grid but raised anyway, so the button is drawn above the grid's viewport.
    exportCorner->raise();

    // The page order here is what mainArea tells apart by widget, not by index.
    m_main->addWidget(m_gridPage);
    m_main->addWidget(m_messages);
    m_main->addWidget(m_empty);

    m_strip->setObjectName(QStringLiteral("message-strip"));
    // Caps the strip at a few lines so the grid keeps most of the pane.
    m_stripMessages->setMaximumHeight(80);
    auto *stripLayout = new QVBoxLayout(m_strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(0);
    stripLayout->addWidget(divider(m_strip));
    stripLayout->addWidget(m_stripMessages);

    auto *bottom = new QWidget;
    bottom->setMinimumHeight(140);
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    bottomLayout->addWidget(m_pickerRow);
    bottomLayout->addWidget(m_main, 1);
    bottomLayout->addWidget(m_strip);

    m_split->addWidget(top);
    m_split->addWidget(bottom);
    // Neither pane can be dragged to zero height; the minimum heights of 120 and 140 hold.
    m_split->setChildrenCollapsible(false);
    // Stretch factors of 2 to 3 share extra height when the window grows, while setSizes fixes the
    // starting split.
    m_split->setStretchFactor(0, 2);
    m_split->setStretchFactor(1, 3);
    // The results get the larger share at first; the user drags from there.
    m_split->setSizes({240, 360});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_split);

    // Each action checks m_tab because the view can exist with no tab; the buttons are also
    // disabled then by updateRunBar.
    connect(m_run, &QPushButton::clicked, this, [this] {
        if (m_tab)
            m_tab->runAll();
    });
    connect(m_runCurrent, &QPushButton::clicked, this, [this] {
        if (m_tab)
            m_tab->runCurrent();
    });
    connect(m_explainPlain, &QAction::triggered, this, [this] {
        if (m_tab)
            m_tab->explainCurrent(false);
    });
    connect(m_explainAnalyze, &QAction::triggered, this, &QueryTabView::askExplainAnalyze);
    connect(m_cancel, &QPushButton::clicked, this, &QueryTabView::cancel);
    connect(m_export, &QToolButton::clicked, this, &QueryTabView::exportShownResult);
    // A QTabBar reports -1 when its last tab goes; that is not a choice, so it is ignored.
    connect(m_picker, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            setSelectedResultIndex(index);
    });

    // With no tab yet, this disables the editor, hides the run indicators and shows the empty
    // state.
    bind();
}

QueryTabView::~QueryTabView()
{
    // The editor writes its selection into the tab it shows; a view that
    // goes leaves the tab alone.
    m_editorBinding->setTab(nullptr);
}

void QueryTabView::setTab(std::shared_ptr<QueryTabModel> tab)
{
    // Re-setting the same tab would otherwise disconnect and rebind for nothing, and it would
    // reload the editor text.
    if (tab == m_tab)
        return;
    // A confirmation belongs to the tab that asked for it.
    dismissConfirmation();
    m_tab = std::move(tab);
    bind();
}

void QueryTabView::bind()
{
    // Drops every signal from the previous tab, so a background tab can no longer repaint this
    // view.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_editorBinding->setTab(m_tab.get());
    // Without a tab the editor cannot be typed in, since there is no model to take the edits.
    m_editor->setEnabled(m_tab != nullptr);
    // A tab's own results are not a change of their number.
    m_resultCount = m_tab ? m_tab->results().size() : 0;
    if (QueryTabModel *tab = m_tab.get()) {
        m_connections = {
            connect(tab, &QueryTabModel::sqlChanged, this, &QueryTabView::updateRunBar),
            connect(tab, &QueryTabModel::isRunningChanged, this, &QueryTabView::updateRunBar),
            connect(tab, &QueryTabModel::runDurationChanged, this, &QueryTabView::updateRunBar),
            connect(tab, &QueryTabModel::resultsChanged, this, &QueryTabView::resultsChanged),
            connect(tab, &QueryTabModel::messagesChanged, this, &QueryTabView::messagesChanged),
        };
    }
    // All three refreshes run even without a tab, clearing what the previous tab left behind.
    updateRunBar();
    messagesChanged();
    updateResults();
}

void QueryTabView::updateRunBar()
{
    const bool running = m_tab && m_tab->isRunning();
    // An empty editor or a running query disables all three run actions together.
    const bool canRun = m_tab && !running && m_tab->sqlLength() > 0;
    m_run->setEnabled(canRun);
    m_runCurrent->setEnabled(canRun);
    m_explain->setEnabled(canRun);
    m_progress->setVisible(running);
    m_cancel->setVisible(running);
    // A duration of 0 means no finished run to report, so the label hides instead of showing "0
    // ms".
    const bool showDuration = m_tab && !running && m_tab->runDuration() > 0;
    m_duration->setVisible(showDuration);
    m_duration->setText(showDuration ? millisecondsText(m_tab->runDuration()) : QString());
}

void QueryTabView::resultsChanged()
{
    const qsizetype count = m_tab ? m_tab->results().size() : 0;
    // Only a change in the number of results moves the choice. A run that grows from 1 to 3
    // results selects 0, then 1, then 2, and a run that clears to 0 selects 0. Results that change
    // in place keep the user's pick.
    if (count != m_resultCount) {
        // The newest result comes to the front, also while a run goes on.
        m_resultCount = count;
        m_selectedResultIndex = std::max<qsizetype>(count - 1, 0);
    }
    updateResults();
}

void QueryTabView::setSelectedResultIndex(qsizetype index)
{
    // setSelectedResultIndex itself does not clamp; an index past the end is stored and clamped at
    // display time.
    if (index == m_selectedResultIndex)
        return;
    m_selectedResultIndex = index;
    updateResults();
}

void QueryTabView::updatePicker()
{
    QStringList labels;
    // A single result needs no picker, so the labels stay empty and the row hides.
    if (m_tab && m_tab->results().size() >= 2) {
        const QList<QueryResult> &results = m_tab->results();
        for (qsizetype i = 0; i < results.size(); ++i)
            labels.append(resultLabel(results[i], i));
    }
    // Blocks currentChanged while tabs are removed, added and selected, so the rebuild does not
    // feed back into setSelectedResultIndex and reset the choice.
    const QSignalBlocker blocker(m_picker);
    // The tabs are rebuilt only when the labels differ, so a refresh with the same results keeps
    // the tab bar's scroll position.
    if (labels != m_pickerLabels) {
        while (m_picker->count() > 0)
            m_picker->removeTab(m_picker->count() - 1);
        for (const QString &label : std::as_const(labels))
            m_picker->addTab(label);
        m_pickerLabels = labels;
    }
    m_pickerRow->setVisible(!labels.isEmpty());
    if (!labels.isEmpty())
        m_picker->setCurrentIndex(int(shownResultIndex(m_selectedResultIndex, labels.size())));
}

QueryTabView::MainArea QueryTabView::mainArea() const
{
    if (m_main->currentWidget() == m_gridPage)
        return MainArea::grid;
    if (m_main->currentWidget() == m_messages)
        return MainArea::messages;
    return MainArea::empty;
}

void QueryTabView::updateResults()
{
    updatePicker();
    const QList<QueryResult> empty;
    const QList<QueryResult> &results = m_tab ? m_tab->results() : empty;
    const qsizetype shown = shownResultIndex(m_selectedResultIndex, results.size());
    const bool hasMessages = m_tab && !m_tab->messages().isEmpty();
    // The grid shows only a result that has columns; a command result or an empty list falls
    // through to messages or the empty state.
    if (shown < results.size() && results[shown].columnCount() > 0) {
        ResultGridSpec spec;
        spec.result = results[shown];
        m_grid->setSpec(std::move(spec));
        m_main->setCurrentWidget(m_gridPage);
    } else {
        // The grid lets go of rows it no longer shows.
        if (m_grid->spec().result.columnCount() > 0)
            m_grid->setSpec(ResultGridSpec{});
        m_main->setCurrentWidget(hasMessages ? static_cast<QWidget *>(m_messages) : m_empty);
    }
    const bool anyColumns =
        std::any_of(results.cbegin(), results.cend(), [](const QueryResult &r) { return r.columnCount() > 0; });
    // The strip appears only when there are messages and at least one result set has columns.
    m_strip->setVisible(hasMessages && anyColumns);
}

void QueryTabView::messagesChanged()
{
    const QStringList messages = m_tab ? m_tab->messages() : QStringList();
    m_messages->setMessages(messages);
    m_stripMessages->setMessages(messages);
    // The main area's choice between messages and empty depends on whether messages exist, so it
    // is recomputed here too.
    updateResults();
}

QMessageBox *QueryTabView::analyzeConfirmation() const
{
    return m_confirmation;
}

ExportSheet *QueryTabView::exportSheet() const
{
    return m_exportSheet;
}

void QueryTabView::cancel()
{
    if (!m_tab)
        return;
    // Cancelling goes to the workspace's active query, not to this tab; a tab with no workspace
    // cancels nothing.
    if (WorkspaceModel *workspace = m_tab->workspace())
        workspace->cancelActiveQuery();
}

void QueryTabView::askExplainAnalyze()
{
    // Only one confirmation at a time; a second request while one is open is ignored.
    if (!m_tab || m_confirmation)
        return;
    // Remember what is to run: the confirmation runs this statement of this
    // tab, or nothing.
    m_analyzeRequest = AnalyzeRequest{m_tab, m_tab->sql(), m_tab->selectedRange()};
    m_confirmation = new QMessageBox(this);
    m_confirmation->setObjectName(QStringLiteral("explain-analyze-confirmation"));
    m_confirmation->setIcon(QMessageBox::Warning);
    m_confirmation->setWindowTitle(QStringLiteral("EXPLAIN ANALYZE"));
    m_confirmation->setTextFormat(Qt::PlainText);
    m_confirmation->setText(explainAnalyzeQuestion());
    m_confirmRun = m_confirmation->addButton(tr("Run EXPLAIN ANALYZE"), QMessageBox::AcceptRole);
    m_confirmRun->setObjectName(QStringLiteral("run-explain-analyze"));
    QPushButton *cancel = m_confirmation->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel-explain-analyze"));
    // Cancel is both default and escape, so Enter and Esc decline; running takes an explicit
    // click.
    m_confirmation->setDefaultButton(cancel);
    m_confirmation->setEscapeButton(cancel);
    m_confirmation->setWindowModality(Qt::WindowModal);
    connect(m_confirmation, &QMessageBox::finished, this, &QueryTabView::confirmationFinished);
    // open() returns at once; the answer arrives through finished.
    m_confirmation->open();
}

void QueryTabView::confirmationFinished(int)
{
    QMessageBox *box = m_confirmation;
    if (!box)
        return;
    // The clicked button is read before the pointers are cleared, since after that nothing can
    // tell the two buttons apart.
    const bool confirmed = box->clickedButton() == m_confirmRun;
    m_confirmation = nullptr;
    m_confirmRun = nullptr;
    // deleteLater, because this runs inside the box's own finished signal.
    box->deleteLater();
    // Clears the stored request whatever the answer, so a later confirmation starts without a
    // leftover.
    const AnalyzeRequest request = std::exchange(m_analyzeRequest, AnalyzeRequest{});
    const std::shared_ptr<QueryTabModel> tab = request.tab.lock();
    // Only the statement that was confirmed runs.
    if (!confirmed || !tab || tab != m_tab || tab->sql() != request.sql || tab->selectedRange() != request.cursor)
        return;
    tab->explainCurrent(true);
}

void QueryTabView::dismissConfirmation()
{
    if (!m_confirmation)
        return;
    QMessageBox *box = m_confirmation;
    m_confirmation = nullptr;
    m_confirmRun = nullptr;
    m_analyzeRequest = AnalyzeRequest{};
    // Disconnected first, because closing a dialog emits finished, and that must not reach
    // confirmationFinished and run the statement.
    box->disconnect(this);
    box->close();
    box->deleteLater();
}

void QueryTabView::exportShownResult()
{
    if (!m_tab)
        return;
    const QList<QueryResult> &results = m_tab->results();
    // Exports the result the user sees, using the same clamp as updateResults.
    const qsizetype shown = shownResultIndex(m_selectedResultIndex, results.size());
    if (shown >= results.size())
        return;
    // The sheet keeps its own copy: a new run does not change what it exports.
    const QueryResult &result = results[shown];
    QList<ResultRow> rows;
    rows.reserve(result.rowCount());
    // Copies every row out of the result, so the sheet's data stays fixed even when the tab's
    // results are replaced.
    for (qsizetype r = 0; r < result.rowCount(); ++r)
        rows.append(result.row(r));
    auto *sheet = new ExportSheet(nullptr, result.columns, std::move(rows), QStringLiteral("query_result"), this);
    // The sheet deletes itself when closed, and the QPointer m_exportSheet then reads null, which
    // is how exportSheet reports that none is open.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_exportSheet = sheet;
    sheet->open();
}

} // namespace varn
