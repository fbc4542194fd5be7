// Query tabs over a fake session: what runs, the messages and results of a
// run, error positions in the editor text, and the history entry.

#include "editor/SQLEditorView.h"
#include "editor/SQLTextEdit.h"
#include "model/QueryTabModel.h"
#include "query/QueryEditorBinding.h"
#include "WorkspaceFixture.h"
#include "postgres/SessionError.h"
#include "core/ReferenceDate.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace varn;
using namespace varn::testing;

namespace {

class QueryTabModelTest : public WorkspaceFixture
{
protected:
    // Gives the fixture a fake session and installs a responder on it, then makes and connects a
    // workspace and takes its active tab. The responder is set before the workspace exists, so it
    // is already in place for every statement sent through that session afterwards.
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        session = shopSession();
        // "bad" anywhere in a statement fails at the first "bad", as the
        // server counts: characters of the statement, 1-based.
        session->setResponder([this](const QString &sql, const SQLParameters &) -> QueryResult {
            if (const qsizetype at = sql.indexOf("bad"); at >= 0) {
                // toUcs4 counts code points, so a character outside the BMP before "bad" counts
                // once even though it takes two UTF-16 units. For "SELECT bad", at is 7, the
                // prefix "SELECT " has 7 code points, and the reported position is 8.
                const qint64 position = sql.left(at).toUcs4().size() + 1;
                throw PGServerError("ERROR", "42601", "syntax error at or near \"bad\"", std::nullopt, std::nullopt,
                                    position);
            }
            // A test's respond answers only statements without "bad"; the syntax error above
            // always wins.
            if (respond)
                return respond(sql);
            // The default answer is one row in one column with a duration of 0.0124 s, which the
            // tab summarises as "SELECT — 1 row · 12 ms".
            return textResult({"?column?"}, {{"1"}}, "SELECT", 1, 0.0124);
        });
        workspace = makeWorkspace();
        connect(*workspace);
        tab = workspace->activeQueryTab();
        ASSERT_TRUE(tab);
    }

    // Selects which of the tab's run coroutines perform awaits.
    enum class Run { all, current, explain, explainAnalyze };

    // Blocks on the chosen coroutine with QCoro::waitFor, so the run has ended when this returns.
    // Both EXPLAIN kinds go through explainCurrent and are told apart by its flag.
    void perform(Run run)
    {
        switch (run) {
        case Run::all:
            QCoro::waitFor(tab->runAll());
            break;
        case Run::current:
            QCoro::waitFor(tab->runCurrent());
            break;
        case Run::explain:
        case Run::explainAnalyze:
            QCoro::waitFor(tab->explainCurrent(run == Run::explainAnalyze));
            break;
        }
    }

    // The statements this tab's runs sent.
    QStringList sent() const { return session->statements().mid(statementsBefore); }
    // Records how many statements the session has seen so far, so that sent() reports only what
    // later runs send. Call it right before each run, or statements from the fixture's connect or
    // from earlier cases show up too.
    void markSent() { statementsBefore = session->statements().size(); }

    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
    std::shared_ptr<QueryTabModel> tab;
    // Left empty, the responder falls back to its default row; a test assigns it to shape the
    // answers to statements without "bad".
    std::function<QueryResult(const QString &)> respond;
    qsizetype statementsBefore = 0;
};

// A tab built straight on the workspace starts with a fresh id that differs from the fixture
// tab's. Its text and saved text are empty, the selection is empty at 0, and it has no results,
// messages, error position or run time.
TEST_F(QueryTabModelTest, ANewTab)
{
    QueryTabModel fresh(workspace.get());
    EXPECT_FALSE(fresh.id().isNull());
    EXPECT_NE(fresh.id(), tab->id());
    EXPECT_EQ(fresh.title(), "Query");
    EXPECT_EQ(fresh.sql(), "");
    EXPECT_EQ(fresh.savedSQL(), "");
    EXPECT_FALSE(fresh.hasUnsavedChanges());
    EXPECT_EQ(fresh.selectedRange(), (TextRange{0, 0}));
    EXPECT_TRUE(fresh.results().isEmpty());
    EXPECT_TRUE(fresh.messages().isEmpty());
    EXPECT_FALSE(fresh.isRunning());
    EXPECT_FALSE(fresh.lastErrorPosition());
    EXPECT_EQ(fresh.runDuration(), 0.0);
    // rowLimit is a class constant; SummaryLines relies on it when it expects the truncation note
    // at 10000 rows.
    EXPECT_EQ(QueryTabModel::rowLimit, 10000);
    EXPECT_EQ(fresh.workspace(), workspace.get());
}

// hasUnsavedChanges compares the text with savedSQL, which is empty here, so going back to ""
// clears it.
TEST_F(QueryTabModelTest, UnsavedFollowsTheText)
{
    QSignalSpy sqlChanged(tab.get(), &QueryTabModel::sqlChanged);
    tab->setSql("SELECT 1");
    EXPECT_TRUE(tab->hasUnsavedChanges());
    tab->setSql("SELECT 1");
    EXPECT_EQ(sqlChanged.size(), 1) << "an equal text notifies nothing";
    tab->setSql("");
    EXPECT_FALSE(tab->hasUnsavedChanges());
}

// Each case edits the tab's text with editSql(position, removed, typed). The removed span must lie
// within the text and neither number may be negative, or the call returns false and changes
// nothing. For instance, position 8 with nothing removed in "SELECT 1;" inserts "0" before the
// semicolon, giving "SELECT 10;". In "abc", removing 5 from 2 would reach 7, past its length 3, so
// it is refused.
TEST_F(QueryTabModelTest, AnEditTakesItsSpanOrNothing)
{
    const struct
    {
        const char *what;
        QString before;
        qint64 position, removed;
        QString typed;
        QString after;
        bool fits, changes;
    } cases[] = {
        {"a letter typed", "SELECT 1;", 8, 0, "0", "SELECT 10;", true, true},
        {"a line taken out", "a\nb\nc", 1, 2, "", "a\nc", true, true},
        {"a word replaced by a longer one", "SELECT a FROM t", 7, 1, "abc", "SELECT abc FROM t", true, true},
        {"the same units again", "SELECT 1", 7, 1, "1", "SELECT 1", true, false},
        {"a span longer than the tab's text", "abc", 2, 5, "x", "abc", false, false},
        {"a negative position", "abc", -1, 0, "x", "abc", false, false},
        {"a negative length", "abc", 1, -1, "x", "abc", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tab->setSql(c.before);
        const QString copy = tab->sql(); // as a run or a sheet keeps it
        QSignalSpy sqlChanged(tab.get(), &QueryTabModel::sqlChanged);
        // An edit that fits but leaves the text as it was, such as "1" written over "1", still
        // returns true but emits no sqlChanged.
        EXPECT_EQ(tab->editSql(c.position, c.removed, c.typed), c.fits);
        EXPECT_EQ(tab->sql(), c.after);
        EXPECT_EQ(sqlChanged.size(), c.changes ? 1 : 0);
        EXPECT_EQ(copy, c.before) << "a copy taken before keeps its text";
    }
    // Unsaved tracks edits as well as setSql: removing the one character of "x" brings the text
    // back to the empty saved text, and the flag clears.
    tab->setSql("");
    tab->setSql("x");
    EXPECT_TRUE(tab->hasUnsavedChanges());
    EXPECT_TRUE(tab->editSql(0, 1, QString()));
    EXPECT_EQ(tab->sql(), "");
    EXPECT_FALSE(tab->hasUnsavedChanges());
}

// Keystrokes far apart and close together, the text read in between or
// not: the tab holds what the same edits make of a plain string.
TEST_F(QueryTabModelTest, EditsOfALongTextKeepItsUnits)
{
    // 2000 lines of "select N from t;\n" make a long text. expected is kept as a plain QString and
    // given the same edits as the tab.
    QString expected;
    for (int line = 0; line < 2000; ++line)
        expected += QStringLiteral("select %1 from t;\n").arg(line);
    tab->setSql(expected);
    // A fixed seed makes the 600 steps the same on every run, so a failure reported at a step can
    // be repeated.
    QRandomGenerator random(7);
    for (int step = 0; step < 600; ++step) {
        // bounded(n + 1) gives 0..n, so the end of the text is a possible position too.
        const qint64 position = random.bounded(int(expected.size()) + 1);
        // Up to 2 units are removed, clipped to what follows the position, so every span fits and
        // editSql must return true.
        const qint64 removed = std::min<qint64>(random.bounded(3), expected.size() - position);
        // Mostly 0 to 2 copies of a letter cycling through a..z with the step; a draw of 0 out of
        // 6000 types 5000 letters at once instead.
        const QString typed = QString(random.bounded(6000) == 0 ? 5000 : random.bounded(3), QChar(u'a' + step % 26));
        ASSERT_TRUE(tab->editSql(position, removed, typed));
        expected.replace(position, removed, typed);
        ASSERT_EQ(tab->sqlLength(), expected.size());
        // Only every seventh step reads the whole text, so several edits pile up between full
        // reads; the length is checked on each step.
        if (step % 7 == 0) {
            ASSERT_EQ(tab->sql(), expected) << "step " << step;
        }
        // A span across the last edit.
        const qint64 from = std::max<qint64>(0, position - 5);
        const qint64 length = std::min<qint64>(10, expected.size() - from);
        tab->setSelectedRange(TextRange{from, length});
        if (length > 0) {
            ASSERT_EQ(tab->selectedText(), expected.mid(from, length)) << "step " << step;
        }
    }
    EXPECT_EQ(tab->sql(), expected);
}

// Typed, pasted, broken into lines and taken back in the editor: a run sends,
// and the history keeps, the text as it is now.
TEST_F(QueryTabModelTest, ARunSendsTheTextJustTyped)
{
    // The editor is bound to the fixture's tab, so what is typed below reaches the tab's text
    // through the binding.
    SQLEditorView editor;
    (new QueryEditorBinding(&editor))->setTab(tab.get());
    QPlainTextEdit *edit = editor.textEdit();
    QTest::keyClicks(edit, "SELECT 1;");
    QTest::keyClick(edit, Qt::Key_Return);
    edit->insertPlainText("SELECT 'a';\n  SELECT 3;");
    // This Return follows "  SELECT 3;", and the new line keeps its two blanks, as the expected
    // text ending in two spaces shows.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "SELECT 4");
    // undo takes back the typed "SELECT 4" and leaves the earlier text as it was.
    edit->undo();
    QTextCursor cursor = edit->textCursor();
    // Position 8 is just after "SELECT 1" in the first line, so Backspace removes the "1" and the
    // typed "2" takes its place.
    cursor.setPosition(8);
    edit->setTextCursor(cursor);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "2");
    ASSERT_EQ(editor.text(), "SELECT 2;\nSELECT 'a';\n  SELECT 3;\n  ");
    EXPECT_EQ(tab->sql(), editor.text());

    markSent();
    perform(Run::all);
    // Statements are sent without their semicolons, and surrounding blanks, such as the indent
    // before SELECT 3, are trimmed.
    EXPECT_EQ(sent(), (QStringList{"SELECT 2", "SELECT 'a'", "SELECT 3"}));
    // The history holds the sent statements joined with ";\n", not the raw editor text: the indent
    // and the trailing blank line are gone.
    EXPECT_EQ(appModel.queryHistory().last().sql, "SELECT 2;\nSELECT 'a';\nSELECT 3");

    // Ctrl+End puts the cursor after the trailing blanks, so the typed "SELECT 5" becomes the last
    // statement, and a current run with the cursor in it sends only that.
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(edit, "SELECT 5");
    markSent();
    perform(Run::current);
    EXPECT_EQ(sent(), (QStringList{"SELECT 5"}));
    EXPECT_EQ(tab->sql(), editor.text());
}

// The text is 18 units long, and a selection is read only when it is non-empty and lies wholly
// inside the text. {10, 8} ends exactly at 18 and gives "SELECT 2". {10, 9} ends at 19 and {19, 1}
// starts past the end, so both give nothing, as do empty and negative ranges.
TEST_F(QueryTabModelTest, SelectedText)
{
    tab->setSql("SELECT 1; SELECT 2");
    const struct
    {
        TextRange range;
        std::optional<QString> expected;
    } cases[] = {
        {{0, 0}, std::nullopt},     {{5, 0}, std::nullopt},       {{0, 8}, QString("SELECT 1")},
        {{10, 8}, QString("SELECT 2")}, {{10, 9}, std::nullopt}, {{19, 1}, std::nullopt},
        {{-1, 3}, std::nullopt},
    };
    for (const auto &c : cases) {
        tab->setSelectedRange(c.range);
        EXPECT_EQ(tab->selectedText(), c.expected) << c.range.location << "+" << c.range.length;
    }
}

// A run of all statements stops at the first failure: "SELECT 3" is never sent and only the first
// statement leaves a result. The messages are its summary followed by the error as "severity:
// message [code]".
TEST_F(QueryTabModelTest, TheSecondOfThreeFails)
{
    tab->setSql("SELECT 1;\nSELECT bad;\nSELECT 3");
    markSent();
    const qsizetype historyBefore = appModel.queryHistory().size();

    QCoro::waitFor(tab->runAll());

    EXPECT_EQ(sent(), (QStringList{"SELECT 1", "SELECT bad"}));
    EXPECT_EQ(tab->results().size(), 1);
    EXPECT_EQ(tab->messages(), (QStringList{"SELECT — 1 row · 12 ms",
                                            "ERROR: syntax error at or near \"bad\" [42601]"}));
    // The responder sees "SELECT bad" alone, where "bad" is at index 7, so the server position is
    // 8. "SELECT 1;\n" puts the statement at offset 10, and 10 + 8 = 18 is the 1-based position of
    // the "b" in the tab's text.
    EXPECT_EQ(tab->lastErrorPosition(), std::optional<qint64>(18)) << "start 10 + position 8";
    EXPECT_FALSE(tab->isRunning());
    EXPECT_GT(tab->runDuration(), 0.0);

    ASSERT_EQ(appModel.queryHistory().size(), historyBefore + 1);
    const QueryHistoryEntry entry = appModel.queryHistory().last();
    // The entry holds all three statements joined with ";\n", including the one that was never
    // sent. It is marked failed and carries the tab's run time.
    EXPECT_EQ(entry.sql, "SELECT 1;\nSELECT bad;\nSELECT 3");
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.durationSeconds, tab->runDuration());
    EXPECT_EQ(entry.connectionName, "Shop");
    EXPECT_FALSE(entry.id.isNull());
}

// Each case answers one statement with a result of the given command, affected count, row count
// and duration in seconds, then checks the one summary line. The duration shows in whole
// milliseconds: 0.0124 s as 12 ms, 0.0031 s as 3 ms. Without an affected count the "— N rows" part
// is left out, and an empty command shows as "OK". Reaching the 10000-row limit adds the
// truncation note; 9999 rows do not.
TEST_F(QueryTabModelTest, SummaryLines)
{
    const struct
    {
        QString command;
        std::optional<qint64> affected;
        int rows;
        double duration;
        QString expected;
    } cases[] = {
        {"SELECT", 3, 3, 0.0124, "SELECT — 3 rows · 12 ms"},
        {"INSERT", 1, 0, 0.004, "INSERT — 1 row · 4 ms"},
        {"UPDATE", 0, 0, 0.0031, "UPDATE — 0 rows · 3 ms"},
        {"CREATE TABLE", std::nullopt, 0, 0.0081, "CREATE TABLE · 8 ms"},
        {"", std::nullopt, 0, 0.0002, "OK · 0 ms"},
        {"SELECT", 10000, 10000, 1.5, "SELECT — 10000 rows · 1500 ms · output truncated at 10000 rows"},
        {"SELECT", 9999, 9999, 1.5, "SELECT — 9999 rows · 1500 ms"},
    };
    for (const auto &c : cases) {
        // respond is reassigned on each pass before the run, so the reference to c always names
        // the current case.
        respond = [&](const QString &) {
            QList<QStringList> rows(c.rows, QStringList{"x"});
            return textResult({"x"}, rows, c.command, c.affected, c.duration);
        };
        tab->setSql("SELECT x");
        QCoro::waitFor(tab->runAll());
        // Each run replaces the tab's messages rather than adding to them, so one line remains.
        EXPECT_EQ(tab->messages(), QStringList{c.expected});
        EXPECT_EQ(tab->results().size(), 1);
    }
}

// Offsets in text: "SELECT 1" runs 2..9 with its semicolon at 10 and blanks at 11 and 12. "SELECT
// 2" starts at 14 (second) with its semicolon at 22, and "SELECT 3" runs 24..31 before two blanks,
// for a length of 34. So {14, 18} covers "SELECT 2;\nSELECT 3", 17 is inside SELECT 2, 12 lies in
// the blanks after the first semicolon, and 1 is before any statement.
TEST_F(QueryTabModelTest, WhatEachRunSends)
{
    // Offsets:            0         10        20
    const QString text = "\n\nSELECT 1;  \nSELECT 2;\nSELECT 3  ";
    const qint64 second = text.indexOf("SELECT 2");
    const struct
    {
        const char *what;
        TextRange selection;
        Run run;
        QStringList expected;
    } cases[] = {
        {"all, nothing selected", {0, 0}, Run::all, {"SELECT 1", "SELECT 2", "SELECT 3"}},
        {"all, selection", {second, 18}, Run::all, {"SELECT 2", "SELECT 3"}},
        {"current, selection", {second, 18}, Run::current, {"SELECT 2", "SELECT 3"}},
        {"current, cursor in a statement", {second + 3, 0}, Run::current, {"SELECT 2"}},
        {"current, cursor before the first statement", {1, 0}, Run::current, {}},
        {"current, cursor in the blanks after a semicolon", {second - 2, 0}, Run::current, {"SELECT 1"}},
        {"current, cursor after the last statement", {text.size(), 0}, Run::current, {"SELECT 3"}},
        {"explain", {second, 0}, Run::explain, {"EXPLAIN SELECT 2"}},
        {"explain ignores the selection", {second, 18}, Run::explainAnalyze, {"EXPLAIN (ANALYZE, BUFFERS) SELECT 2"}},
        {"explain before the first statement", {0, 0}, Run::explain, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tab->setSql(text);
        tab->setSelectedRange(c.selection);
        markSent();
        const qsizetype historyBefore = appModel.queryHistory().size();
        perform(c.run);
        EXPECT_EQ(sent(), c.expected);
        // When nothing is found the run leaves no history entry. Otherwise one successful entry
        // holds the sent statements joined with ";\n", with the EXPLAIN prefix when there is one.
        if (c.expected.isEmpty()) {
            EXPECT_EQ(appModel.queryHistory().size(), historyBefore);
        } else {
            ASSERT_EQ(appModel.queryHistory().size(), historyBefore + 1);
            EXPECT_EQ(appModel.queryHistory().last().sql, c.expected.join(";\n"));
            EXPECT_TRUE(appModel.queryHistory().last().succeeded);
        }
    }
}

// A first run leaves one summary message and one result. Empty and whitespace-only texts then send
// nothing and leave both as they were rather than clearing them.
TEST_F(QueryTabModelTest, NoStatementsChangeNothing)
{
    tab->setSql("SELECT 1");
    QCoro::waitFor(tab->runAll());
    const QStringList messages = tab->messages();
    for (const QString &text : {QString(), QStringLiteral("  \n\t ")}) {
        tab->setSql(text);
        markSent();
        QCoro::waitFor(tab->runAll());
        EXPECT_TRUE(sent().isEmpty());
        EXPECT_EQ(tab->messages(), messages);
        EXPECT_EQ(tab->results().size(), 1);
    }
}

// The fake session holds statements containing "pg_sleep" until release(). Waiting for a
// heldCount() of 1 makes sure the first run is in flight before the second is tried. The refused
// run sends nothing and does not end the first, whose single summary is all the messages hold
// afterwards.
TEST_F(QueryTabModelTest, ASecondRunWhileOneRunsIsRefused)
{
    session->holdStatementsContaining("pg_sleep");
    tab->setSql("SELECT pg_sleep(1)");
    auto running = tab->runAll();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    EXPECT_TRUE(tab->isRunning());
    markSent();
    tab->setSql("SELECT 2");
    QCoro::waitFor(tab->runAll());
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(tab->isRunning());

    session->release();
    QCoro::waitFor(running);
    EXPECT_FALSE(tab->isRunning());
    EXPECT_EQ(tab->messages().size(), 1);
}

// The 50 ms pause puts the release time after the start of the run, so an entry dated when the run
// ended would not come out earlier than released.
TEST_F(QueryTabModelTest, TheHistoryEntryIsDatedWhenTheRunStarts)
{
    session->holdStatementsContaining("pg_sleep");
    tab->setSql("SELECT pg_sleep(1)");
    const ReferenceDate before = ReferenceDate::now();
    auto running = tab->runAll();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    QTest::qWait(50);
    const ReferenceDate released = ReferenceDate::now();
    session->release();
    QCoro::waitFor(running);
    ASSERT_FALSE(appModel.queryHistory().isEmpty());
    const QueryHistoryEntry entry = appModel.queryHistory().last();
    EXPECT_GE(entry.executedAt.seconds, before.seconds);
    EXPECT_LT(entry.executedAt.seconds, released.seconds) << "not when the run ended";
}

// The responder counts code points, while lastErrorPosition is a 1-based position in the tab's
// UTF-16 text, so each emoji before the error shifts the two apart by one. In "after an emoji",
// the first statement with its newline takes 13 units. In the second, "bad" follows 8 + 2 + 3 = 13
// code points (position 14) but 8 + 4 + 3 = 15 units. The mark is therefore 13 + 15 + 1 = 29, and
// mid(28) starts at "bad".
TEST_F(QueryTabModelTest, ErrorPositionsLandOnTheEditorCharacter)
{
    const QString emoji = QStringLiteral("\U0001F600"); // two UTF-16 units, one code point
    const struct
    {
        const char *what;
        QString sql;
        TextRange selection;
        Run run;
        std::optional<QString> markedFrom; // the editor text from the mark on
        bool errorInPrefix = false;
    } cases[] = {
        {"plain", "SELECT 1;\nSELECT bad", {0, 0}, Run::all, QString("bad")},
        {"after an emoji", "SELECT '" + emoji + "';\nSELECT '" + emoji + emoji + "', bad", {0, 0}, Run::all, QString("bad")},
        {"selection", "SELECT 0;\nSELECT '" + emoji + "', bad;", {10, 17}, Run::all, QString("bad;")},
        {"selection, current", "SELECT 0;\nSELECT '" + emoji + "', bad;", {10, 17}, Run::current, QString("bad;")},
        {"cursor statement", "SELECT 0;\nSELECT '" + emoji + "', bad", {12, 0}, Run::current, QString("bad")},
        {"explain", "SELECT 0;\nSELECT '" + emoji + "', bad", {12, 0}, Run::explain, QString("bad")},
        {"explain analyze", "SELECT 0;\nSELECT '" + emoji + "', bad", {12, 0}, Run::explainAnalyze, QString("bad")},
        {"explain, error in the prefix", "SELECT 0;\nbad", {11, 0}, Run::explain, std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tab->setSql(c.sql);
        tab->setSelectedRange(c.selection);
        // This responder replaces the fixture's for the rest of the test, which is why the case
        // stays last. Position 3 lies inside the "EXPLAIN " prefix, outside the editor text, so no
        // position is marked.
        if (c.errorInPrefix) {
            // The server reports the error inside "EXPLAIN ".
            session->setResponder([](const QString &sql, const SQLParameters &) -> QueryResult {
                throw PGServerError("ERROR", "42601", "syntax error", std::nullopt, std::nullopt,
                                    sql.startsWith("EXPLAIN") ? 3 : 1);
            });
        }
        perform(c.run);
        // A failed run has one summary per result plus the error line, so it has one more message
        // than results.
        ASSERT_EQ(tab->messages().size(), tab->results().size() + 1) << "the run failed";
        // In the selection cases, {10, 17} ends after the semicolon at index 26, the last unit of
        // the text, so the text from the mark on is "bad;". The mark is 1-based, hence the - 1.
        if (c.markedFrom) {
            ASSERT_TRUE(tab->lastErrorPosition());
            EXPECT_EQ(tab->sql().mid(*tab->lastErrorPosition() - 1), *c.markedFrom);
        } else {
            EXPECT_FALSE(tab->lastErrorPosition());
        }
    }
}

// The workspace is never connected. The run still fails with a message and is recorded as a failed
// entry whose text is the statements joined with ";\n".
TEST_F(QueryTabModelTest, WithoutASessionTheRunFailsAndIsRecorded)
{
    auto unconnected = makeWorkspace();
    unconnected->newQueryTab();
    auto orphan = unconnected->activeQueryTab();
    orphan->setSql("SELECT 1; SELECT 2");
    const qsizetype historyBefore = appModel.queryHistory().size();

    QCoro::waitFor(orphan->runAll());

    EXPECT_EQ(orphan->messages(), QStringList{"Not connected."});
    EXPECT_FALSE(orphan->isRunning());
    ASSERT_EQ(appModel.queryHistory().size(), historyBefore + 1);
    EXPECT_FALSE(appModel.queryHistory().last().succeeded);
    EXPECT_EQ(appModel.queryHistory().last().sql, "SELECT 1;\nSELECT 2");
}

// family is one character but several UTF-16 units. The second family is character 4000, and the
// closing quote, character 4001, is cut. Counted in UTF-16 units, the kept text of 3998 + 2 *
// family.size() units is longer than 4000, so the limit counts characters, not units.
TEST_F(QueryTabModelTest, HistoryTextKeepsItsFirst4000Characters)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character
    const QString statement = "SELECT '" + QString(3990, u'x') + family + family + "'";
    tab->setSql(statement);
    QCoro::waitFor(tab->runAll());
    const QString recorded = appModel.queryHistory().last().sql;
    // "SELECT '" is 8 characters, then 3990 x: the first emoji is character 3999.
    EXPECT_EQ(recorded, statement.left(8 + 3990 + 2 * family.size()));
}

// The test drops its own reference after closing the tab while the run is held. The QPointer shows
// that the tab stays alive until the released run ends, writes its history entry and lets it go.
TEST_F(QueryTabModelTest, AClosedTabFinishesItsRun)
{
    session->holdStatementsContaining("pg_sleep");
    tab->setSql("SELECT pg_sleep(1)");
    QPointer<QueryTabModel> watched = tab.get();
    auto running = tab->runAll();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    const qsizetype historyBefore = appModel.queryHistory().size();
    workspace->closeQueryTab(*tab);
    tab.reset();
    EXPECT_FALSE(watched.isNull()) << "the run holds its tab";

    session->release();
    QCoro::waitFor(running);
    EXPECT_EQ(appModel.queryHistory().size(), historyBefore + 1);
    EXPECT_TRUE(watched.isNull()) << "and lets it go at its end";
}

// respond echoes the statement as the result's command, so "BEGIN" comes back as command BEGIN.
// After it the workspace reports inTransaction, and after a failing statement it reports failed.
TEST_F(QueryTabModelTest, ARunRefreshesTheTransactionState)
{
    respond = [](const QString &sql) {
        QueryResult result;
        result.command = sql;
        return result;
    };
    tab->setSql("BEGIN");
    QCoro::waitFor(tab->runAll());
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    tab->setSql("SELECT bad");
    QCoro::waitFor(tab->runAll());
    EXPECT_EQ(workspace->transactionState(), TransactionState::failed);
}

// other.reset() drops the test's handle on the workspace before the run. Unlike an unconnected
// workspace, which records "Not connected.", this run leaves no messages and no history entry.
TEST_F(QueryTabModelTest, ATabWhoseWorkspaceIsGoneRunsNothing)
{
    auto other = makeWorkspace();
    QueryTabModel orphan(other.get());
    other.reset();
    orphan.setSql("SELECT 1");
    const qsizetype historyBefore = appModel.queryHistory().size();
    QCoro::waitFor(orphan.runAll());
    EXPECT_FALSE(orphan.isRunning());
    EXPECT_TRUE(orphan.messages().isEmpty());
    EXPECT_EQ(appModel.queryHistory().size(), historyBefore);
}

} // namespace
