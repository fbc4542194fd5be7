// The query tab view over a fake session: the run bar's states, results in
// the grid or as messages, the result picker, message colours, Cancel, the
// EXPLAIN items and the EXPLAIN ANALYZE confirmation, and the export button.

#include "common/ContentUnavailableView.h"
#include "editor/SQLEditorView.h"
#include "grid/ResultGridView.h"
#include "model/QueryTabModel.h"
#include "query/QueryTabView.h"
#include "transfer/ExportSheet.h"
#include "QtPrinters.h"
#include "ConnectedShopFixture.h"
#include "common/SystemColor.h"
#include "postgres/SessionError.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testing;

namespace {

class QueryTabViewTest : public ConnectedShopFixture
{
protected:
    // Builds on a connected shop fixture and installs a responder keyed on words in the statement.
    // It then shows the workspace's active tab in an 800 by 600 view. statementsBefore is taken
    // last, so sent() covers only what the test's own runs send.
    void SetUp() override
    {
        ConnectedShopFixture::SetUp();
        // "fail" fails as the server does; "nothing" returns no columns;
        // "two" returns two rows.
        session->setResponder([](const QString &sql, const SQLParameters &) -> QueryResult {
            if (sql.contains("fail"))
                throw PGServerError("ERROR", "42P01", "relation \"fail\" does not exist", std::nullopt,
                                    std::nullopt, 15);
            // INSERT and UPDATE come back without columns, with the statement's first word as
            // command and 1 affected row.
            if (sql.startsWith("INSERT") || sql.startsWith("UPDATE"))
                return textResult({}, {}, sql.section(' ', 0, 0), 1);
            if (sql.contains("two"))
                return textResult({"n"}, {{"1"}, {"2"}}, "SELECT", 2);
            return textResult({"?column?"}, {{"1"}}, "SELECT", 1);
        });
        tab = workspace->activeQueryTab();
        ASSERT_TRUE(tab);
        view = std::make_unique<QueryTabView>();
        view->resize(800, 600);
        view->setTab(tab);
        statementsBefore = session->statements().size();
    }

    void TearDown() override { view.reset(); }

    // Clicking Run starts the run without waiting for it, so the helper waits until the tab stops
    // running. An ASSERT here ends only this helper, not the test.
    void runAll(const QString &sql)
    {
        tab->setSql(sql);
        view->runButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !tab->isRunning(); }));
    }

    // isVisibleTo asks whether the widget would show if the view did, so visibility can be checked
    // though the view is never shown on screen.
    bool shown(QWidget *widget) const { return widget->isVisibleTo(view.get()); }
    QStringList sent() const { return session->statements().mid(statementsBefore); }

    std::shared_ptr<QueryTabModel> tab;
    std::unique_ptr<QueryTabView> view;
    qsizetype statementsBefore = 0;
};

// A label is the 1-based index and a colon, followed by the row count when the result has columns
// (singular for one row) or its command when it has none. An empty command leaves the text after
// the colon empty.
TEST(QueryTabTexts, ResultLabels)
{
    EXPECT_EQ(resultLabel(textResult({"a", "b"}, {{"1", "2"}, {"3", "4"}, {"5", "6"}, {"7", "8"}, {"9", "0"}},
                                     "SELECT", 5),
                          0),
              "1: 5 rows");
    EXPECT_EQ(resultLabel(textResult({}, {}, "INSERT", 1), 1), "2: INSERT");
    // One row in the singular, and an empty command stays empty.
    EXPECT_EQ(resultLabel(textResult({"a"}, {{"1"}}, "SELECT", 1), 2), "3: 1 row");
    EXPECT_EQ(resultLabel(textResult({}, {}, ""), 0), "1: ");
}

// Only messages of severity ERROR in upper case count as errors: FATAL, a translated severity,
// lower case and plain summaries are not red. "ERROR" alone at the start is enough, and "[42601]
// ERROR:" counts with its bracketed code.
TEST(QueryTabTexts, ErrorMessagesAreThoseOfSeverityError)
{
    const struct
    {
        QString message;
        bool red;
    } cases[] = {
        {"ERROR:  relation \"x\" does not exist", true},
        {"[42601] ERROR: syntax error", true},
        {"ERROR", true},
        {"FATAL:  terminating connection", false},
        {"FEHLER:  Relation existiert nicht", false},
        {"Not connected.", false},
        {"error: lower case", false},
        {"SELECT — 1 row · 3 ms", false},
        // Both marks are needed when the text does not start with ERROR.
        {"note ERROR: without a bracket", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isErrorMessage(c.message), c.red) << c.message.toStdString();
}

// Durations in seconds show as milliseconds: 0.0124 s as 12 ms, 1.5 s as 1500 ms.
TEST(QueryTabTexts, ShownIndexAndDuration)
{
    EXPECT_EQ(shownResultIndex(0, 0), 0);
    EXPECT_EQ(shownResultIndex(3, 2), 1);
    EXPECT_EQ(shownResultIndex(1, 3), 1);
    EXPECT_EQ(millisecondsText(0.0124), "12 ms");
    EXPECT_EQ(millisecondsText(1.5), "1500 ms");
}

// With an empty text, Run, Run Current and Explain are off, and the duration, progress, Cancel,
// picker and message strip are hidden. The area shows the empty state.
TEST_F(QueryTabViewTest, AFreshTab)
{
    for (QWidget *control : {static_cast<QWidget *>(view->runButton()), static_cast<QWidget *>(view->runCurrentButton()),
                             static_cast<QWidget *>(view->explainButton())})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_FALSE(shown(view->durationLabel()));
    EXPECT_FALSE(shown(view->progress()));
    EXPECT_FALSE(shown(view->cancelButton()));
    EXPECT_FALSE(shown(view->resultPicker()));
    EXPECT_FALSE(shown(view->messageStrip()));
    EXPECT_EQ(view->mainArea(), QueryTabView::MainArea::empty);
    EXPECT_EQ(view->emptyState()->title(), "No results");
    EXPECT_EQ(view->emptyState()->description(), "Run a query with Ctrl+R");
    EXPECT_EQ(view->runCurrentButton()->toolTip(), "Run the selection, or the statement under the cursor (Ctrl+Alt+R)");
    EXPECT_EQ(view->runButton()->objectName(), "run-query");

    // Blanks are a text: the controls come on, the run finds nothing.
    tab->setSql("  ");
    EXPECT_TRUE(view->runButton()->isEnabled());
    EXPECT_TRUE(view->explainButton()->isEnabled());
}

// A single result with rows fills the grid, read-only with no edit handler, and needs no picker.
// Its summary shows in the strip, and Export is offered.
TEST_F(QueryTabViewTest, OneResultWithRows)
{
    runAll("SELECT two");
    EXPECT_FALSE(shown(view->resultPicker()));
    ASSERT_EQ(view->mainArea(), QueryTabView::MainArea::grid);
    EXPECT_EQ(view->grid()->spec().result.rowCount(), 2);
    EXPECT_FALSE(view->grid()->spec().isEditable);
    EXPECT_FALSE(view->grid()->spec().onEdit);
    EXPECT_TRUE(shown(view->exportButton()));
    EXPECT_EQ(view->exportButton()->toolTip(), "Export this result set");
    ASSERT_TRUE(shown(view->messageStrip()));
    EXPECT_EQ(view->stripMessages()->messages(), tab->messages());
    EXPECT_EQ(view->stripMessages()->messages().size(), 1);
    EXPECT_TRUE(view->stripMessages()->messages()[0].startsWith("SELECT — 2 rows"));
}

// Without columns the summary fills the main area itself, and the strip stays hidden.
TEST_F(QueryTabViewTest, AResultWithoutColumnsShowsTheSummary)
{
    runAll("UPDATE t SET a = 1");
    EXPECT_EQ(view->mainArea(), QueryTabView::MainArea::messages);
    EXPECT_FALSE(shown(view->messageStrip()));
    EXPECT_EQ(view->messageList()->messages(), QStringList{"UPDATE — 1 row · 1 ms"});
}

TEST_F(QueryTabViewTest, SeveralResultsGetAPicker)
{
    runAll("SELECT two; INSERT INTO t VALUES (1)");
    ASSERT_TRUE(shown(view->resultPicker()));
    QTabBar *picker = view->resultPicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->tabText(0), "1: 2 rows");
    EXPECT_EQ(picker->tabText(1), "2: INSERT");
    // The newest result is chosen; it has no columns, so the messages show,
    // and the strip too, because the first one has columns.
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(view->mainArea(), QueryTabView::MainArea::messages);
    EXPECT_TRUE(shown(view->messageStrip()));

    // Picking the first result switches the area to the grid with its two rows.
    picker->setCurrentIndex(0);
    EXPECT_EQ(view->selectedResultIndex(), 0);
    EXPECT_EQ(view->mainArea(), QueryTabView::MainArea::grid);
    EXPECT_EQ(view->grid()->spec().result.rowCount(), 2);

    // A later single-result run removes the picker and shows its one row.
    runAll("SELECT 1");
    EXPECT_FALSE(shown(view->resultPicker()));
    EXPECT_EQ(view->mainArea(), QueryTabView::MainArea::grid);
    EXPECT_EQ(view->grid()->spec().result.rowCount(), 1);
}

// Summaries use the palette's secondary text colour and errors use red, in the list and the strip
// alike.
TEST_F(QueryTabViewTest, ErrorsAreRedAndSummariesFaded)
{
    runAll("SELECT 1; SELECT * FROM fail");
    ASSERT_EQ(view->messageList()->messages().size(), 2);
    EXPECT_EQ(view->messageList()->colorOf(0), systemColor::secondaryText(view->messageList()->palette()));
    EXPECT_EQ(view->messageList()->colorOf(1), systemColor::red());
    EXPECT_EQ(view->stripMessages()->colorOf(1), systemColor::red());

    // A single failing statement: no grid, the error fills the area.
    runAll("SELECT * FROM fail");
    EXPECT_FALSE(shown(view->resultPicker()));
    EXPECT_EQ(view->mainArea(), QueryTabView::MainArea::messages);
    EXPECT_EQ(view->messageList()->colorOf(0), systemColor::red());

    // Texts that are not of severity ERROR stay faded.
    tab->setMessages({"FATAL:  terminating connection", "Not connected."});
    EXPECT_EQ(view->messageList()->colorOf(0), systemColor::secondaryText(view->messageList()->palette()));
    EXPECT_EQ(view->messageList()->colorOf(1), systemColor::secondaryText(view->messageList()->palette()));
    // toPlainText joins the shown messages with newlines.
    EXPECT_EQ(view->messageList()->toPlainText(), "FATAL:  terminating connection\nNot connected.");
}

// The fake session holds statements containing "slow". The wait needs both a running tab and the
// statement at the session, so Cancel meets a statement in flight. While running, the three run
// controls are off and progress and Cancel show. After Cancel the session has one cancel, the run
// ends with one red message, and the duration label shows "N ms".
TEST_F(QueryTabViewTest, WhileRunning)
{
    session->holdStatementsContaining("slow");
    tab->setSql("SELECT slow");
    view->runButton()->click();
    ASSERT_TRUE(waitUntil([&] { return tab->isRunning() && session->statements().size() > statementsBefore; }));
    EXPECT_FALSE(view->runButton()->isEnabled());
    EXPECT_FALSE(view->runCurrentButton()->isEnabled());
    EXPECT_FALSE(view->explainButton()->isEnabled());
    EXPECT_TRUE(shown(view->progress()));
    EXPECT_TRUE(shown(view->cancelButton()));
    EXPECT_FALSE(shown(view->durationLabel()));

    view->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !tab->isRunning(); }));
    EXPECT_EQ(session->cancelCount(), 1);
    EXPECT_FALSE(shown(view->progress()));
    EXPECT_FALSE(shown(view->cancelButton()));
    ASSERT_TRUE(shown(view->durationLabel()));
    EXPECT_TRUE(QRegularExpression("^\\d+ ms$").match(view->durationLabel()->text()).hasMatch())
        << view->durationLabel()->text().toStdString();
    EXPECT_TRUE(view->runButton()->isEnabled());
    ASSERT_EQ(tab->messages().size(), 1);
    EXPECT_EQ(view->messageList()->colorOf(0), systemColor::red());
}

// After a run shows the grid, changing the text and the selection must not reset the grid's model
// or add rows to it.
TEST_F(QueryTabViewTest, TypingDoesNotRebuildTheGrid)
{
    runAll("SELECT two");
    QSignalSpy resets(view->grid()->table()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(view->grid()->table()->model(), &QAbstractItemModel::rowsInserted);
    tab->setSql("SELECT two;\nSELECT 3");
    tab->setSelectedRange({4, 2});
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), 0);
}

// Offset 12 lies in "SELECT two", which starts at 10 after "SELECT 1;\n", so only that statement
// is explained.
TEST_F(QueryTabViewTest, ExplainRunsTheStatementUnderTheCursor)
{
    tab->setSql("SELECT 1;\nSELECT two");
    tab->setSelectedRange({12, 0});
    view->explainAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !tab->isRunning() && !sent().isEmpty(); }));
    EXPECT_EQ(sent(), QStringList{"EXPLAIN SELECT two"});
}

// EXPLAIN ANALYZE first asks for confirmation and sends nothing until the box's run button is
// clicked; the buttons are found by object name.
TEST_F(QueryTabViewTest, ExplainAnalyzeRunsOnlyWhenConfirmed)
{
    tab->setSql("DELETE FROM t");
    view->explainAnalyzeAction()->trigger();
    QMessageBox *box = view->analyzeConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QueryTabView::explainAnalyzeQuestion());
    EXPECT_TRUE(sent().isEmpty());

    // Cancel: nothing runs, the tab is as it was.
    box->findChild<QPushButton *>("cancel-explain-analyze")->click();
    // Processing events lets the box close before the view is asked for it again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->analyzeConfirmation());
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(tab->messages().isEmpty());

    view->explainAnalyzeAction()->trigger();
    box = view->analyzeConfirmation();
    ASSERT_TRUE(box);
    box->findChild<QPushButton *>("run-explain-analyze")->click();
    ASSERT_TRUE(waitUntil([&] { return !sent().isEmpty() && !tab->isRunning(); }));
    EXPECT_EQ(sent(), QStringList{"EXPLAIN (ANALYZE, BUFFERS) DELETE FROM t"});
}

// Switching the view to another tab drops the pending confirmation. QPointers guard the box and
// its button, which may be gone by then.
TEST_F(QueryTabViewTest, AConfirmationGoesWithItsTab)
{
    tab->setSql("DELETE FROM t");
    workspace->newQueryTab();
    const std::shared_ptr<QueryTabModel> other = workspace->activeQueryTab();
    other->setSql("DELETE FROM other");

    view->explainAnalyzeAction()->trigger();
    QPointer<QMessageBox> box = view->analyzeConfirmation();
    ASSERT_TRUE(box);
    QPointer<QPushButton> run = box->findChild<QPushButton *>("run-explain-analyze");
    view->setTab(other);
    EXPECT_FALSE(view->analyzeConfirmation());
    // A late click on the old box runs nothing in either tab.
    if (run)
        run->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_FALSE(tab->isRunning());
    EXPECT_FALSE(other->isRunning());

    // A confirmation runs the statement it was asked for: a cursor moved
    // meanwhile (by a command of the window) runs nothing.
    other->setSql("SELECT 1;\nDELETE FROM other");
    // At 0 the cursor is in "SELECT 1"; 12 is inside "DELETE FROM other", which starts at 10.
    other->setSelectedRange({0, 0});
    view->explainAnalyzeAction()->trigger();
    ASSERT_TRUE(view->analyzeConfirmation());
    other->setSelectedRange({12, 0});
    view->analyzeConfirmation()->findChild<QPushButton *>("run-explain-analyze")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sent().isEmpty());
}

// The picker choice belongs to the view. A fresh tab shows the empty area while index 1 is kept,
// and back on the first tab the picker is again at 1, the "SELECT 1" result with one row.
TEST_F(QueryTabViewTest, ThePickerChoiceStaysWithTheViewWithinBounds)
{
    runAll("SELECT two; SELECT 1; SELECT two");
    view->resultPicker()->setCurrentIndex(1);
    workspace->newQueryTab();
    const std::shared_ptr<QueryTabModel> other = workspace->activeQueryTab();
    view->setTab(other);
    EXPECT_EQ(view->mainArea(), QueryTabView::MainArea::empty);
    EXPECT_EQ(view->selectedResultIndex(), 1);
    view->setTab(tab);
    EXPECT_EQ(view->resultPicker()->currentIndex(), 1);
    EXPECT_EQ(view->grid()->spec().result.rowCount(), 1);
}

// The sheet is opened for the first result, "SELECT two" with column n and rows 1 and 2, and is
// window-modal. The later run replaces the tab's results, yet the file still holds that result.
// Either line ending is accepted, and the wait also ends if the sheet is deleted.
TEST_F(QueryTabViewTest, ExportTakesTheShownResult)
{
    runAll("SELECT two; SELECT 1");
    view->resultPicker()->setCurrentIndex(0);
    view->exportButton()->click();
    QPointer<ExportSheet> sheet = view->exportSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    // A run after opening does not change what the sheet exports.
    runAll("SELECT 1");
    const QString path = m_temp.filePath("result.csv");
    sheet->exportTo(path);
    ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isExporting(); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(written.startsWith("n\n1\n2") || written.startsWith("n\r\n1\r\n2")) << written.toStdString();
}

} // namespace
