// The history sheet over the application model's history: order, filter,
// rows, Insert into Editor, Copy, live additions and the keys of the sheet.

#include "query/HistorySheet.h"
#include "model/QueryTabModel.h"
#include "QtPrinters.h"
#include "ConnectedShopFixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testing;

namespace {

// Builds a history entry with a fresh id and the current time; the defaults describe a successful
// 2 ms run on "Shop".
QueryHistoryEntry entry(const QString &sql, const QString &connection = "Shop", bool succeeded = true,
                        double seconds = 0.002)
{
    QueryHistoryEntry e;
    e.id = QUuid::createUuid();
    e.sql = sql;
    e.executedAt = ReferenceDate::now();
    e.durationSeconds = seconds;
    e.succeeded = succeeded;
    e.connectionName = connection;
    return e;
}

// Fixture on the connected shop workspace. SetUp requires an active query tab, which the insert
// tests then write into.
class HistorySheetTest : public ConnectedShopFixture
{
protected:
    void SetUp() override
    {
        ConnectedShopFixture::SetUp();
        tab = workspace->activeQueryTab();
        ASSERT_TRUE(tab);
    }

    // The shown parent is owned by the fixture and the sheet is parented to it. Tests hold the
    // sheet in QPointer and check sheet && isVisible(), so a hidden sheet and a destroyed one both
    // count as closed.
    HistorySheet *openSheet()
    {
        parent = std::make_unique<QWidget>();
        parent->show();
        auto *sheet = new HistorySheet(workspace.get(), parent.get());
        sheet->open();
        return sheet;
    }

    // SQL texts in the order shown, so that displayed entries compare as a plain list.
    static QStringList sqls(const QList<QueryHistoryEntry> &entries)
    {
        QStringList texts;
        for (const QueryHistoryEntry &e : entries)
            texts.append(e.sql);
        return texts;
    }

    std::shared_ptr<QueryTabModel> tab;
    std::unique_ptr<QWidget> parent;
};

TEST(HistoryTexts, FilterSearchesOnlyTheSQLIgnoringCase)
{
    const QList<QueryHistoryEntry> entries{entry("SELECT 1"), entry("-- Selection of rows"),
                                           entry("UPDATE t SET a = 1", "select-db"), entry("VALUES (1)")};
    const auto texts = [&](const QString &filter) {
        QStringList found;
        for (const QueryHistoryEntry &e : filterHistory(entries, filter))
            found.append(e.sql);
        return found;
    };
    // Only the SQL text is searched, ignoring case: "select-db" is a connection name, so its
    // UPDATE does not match.
    EXPECT_EQ(texts("select"), (QStringList{"SELECT 1", "-- Selection of rows"}));
    EXPECT_EQ(texts("").size(), 4);
    // Spaces are a real filter, not trimmed away.
    EXPECT_EQ(texts("  "), QStringList{});
    // " 1" matches "SELECT 1" and "a = 1" but not "VALUES (1)", where the 1 follows a parenthesis.
    EXPECT_EQ(texts(" 1"), (QStringList{"SELECT 1", "UPDATE t SET a = 1"}));
}

TEST(HistoryTexts, DatesWithoutTheWeekday)
{
    // This date is a Sunday, so the missing "Sunday" shows that the weekday is left out rather
    // than just absent by chance.
    const QDateTime when(QDate(2026, 12, 13), QTime(14, 5));
    const QString date = historyDateText(when, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(date.contains("December")) << date.toStdString();
    EXPECT_TRUE(date.contains("2026")) << date.toStdString();
    EXPECT_FALSE(date.contains("Sunday")) << date.toStdString();
    // German locale gives a 24-hour time with no seconds.
    EXPECT_EQ(historyTimeText(when, QLocale(QLocale::German, QLocale::Germany)), "14:05");
}

TEST_F(HistorySheetTest, AnEmptyHistory)
{
    QPointer sheet = openSheet();
    EXPECT_EQ(sheet->list()->count(), 0);
    EXPECT_EQ(sheet->filterField()->placeholderText(), "Filter");
    EXPECT_EQ(sheet->closeButton()->text(), "Close");
    EXPECT_GE(sheet->minimumWidth(), 560);
    EXPECT_GE(sheet->minimumHeight(), 400);
}

TEST_F(HistorySheetTest, NewestFirstFilteredAndLive)
{
    appModel.recordHistory(entry("SELECT 1"));
    appModel.recordHistory(entry("UPDATE t SET a = 1", "Other server"));
    appModel.recordHistory(entry("-- Selection", "Shop", false, 0.0014));
    QPointer sheet = openSheet();
    // Newest first, the reverse of the order of recording.
    EXPECT_EQ(sqls(sheet->shownEntries()), (QStringList{"-- Selection", "UPDATE t SET a = 1", "SELECT 1"}));
    ASSERT_EQ(sheet->list()->count(), 3);

    // The row of the failed run: its status, duration and connection.
    QWidget *row = sheet->list()->itemWidget(sheet->list()->item(0));
    ASSERT_TRUE(row);
    // Row 0 is the failed run, recorded last: it has the cross symbol, and 0.0014 s shows as "1
    // ms".
    EXPECT_EQ(row->findChild<QLabel *>("history-status")->property("symbol").toString(), "xmark.circle");
    EXPECT_EQ(row->findChild<QLabel *>("history-connection")->text(), "Shop");
    QStringList texts;
    for (const QLabel *label : row->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("1 ms")) << texts.join('|').toStdString();
    QWidget *other = sheet->list()->itemWidget(sheet->list()->item(1));
    EXPECT_EQ(other->findChild<QLabel *>("history-status")->property("symbol").toString(), "checkmark.circle");
    EXPECT_EQ(other->findChild<QLabel *>("history-connection")->text(), "Other server");

    // The filter narrows the list; the UPDATE has no "select" in its text.
    QTest::keyClicks(sheet->filterField(), "select");
    EXPECT_EQ(sqls(sheet->shownEntries()), (QStringList{"-- Selection", "SELECT 1"}));

    // A run recorded while the sheet is open shows at once, on top.
    appModel.recordHistory(entry("SELECT 3"));
    appModel.recordHistory(entry("VALUES (4)"));
    // New entries pass through the active filter: "SELECT 3" appears on top, "VALUES (4)" is
    // filtered out, so the count stays 3.
    EXPECT_EQ(sqls(sheet->shownEntries()), (QStringList{"SELECT 3", "-- Selection", "SELECT 1"}));
    EXPECT_EQ(sheet->list()->count(), 3);
}

TEST_F(HistorySheetTest, ShortDurationsRoundToWholeMilliseconds)
{
    // 0.0004 s shows as "0 ms" and is not raised to 1.
    appModel.recordHistory(entry("SELECT 1", "Shop", true, 0.0004));
    QPointer sheet = openSheet();
    QStringList texts;
    for (const QLabel *label : sheet->list()->itemWidget(sheet->list()->item(0))->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("0 ms")) << texts.join('|').toStdString();
}

TEST_F(HistorySheetTest, InsertIntoEditor)
{
    appModel.recordHistory(entry("SELECT 2"));
    const struct
    {
        QString before;
        QString after;
    } cases[] = {{"", "SELECT 2;"}, {"SELECT 1", "SELECT 1;\n\nSELECT 2;"}};
    for (const auto &c : cases) {
        tab->setSql(c.before);
        // The range set here must come through the insertion unchanged.
        tab->setSelectedRange({1, 0});
        QPointer sheet = openSheet();
        // The first action of the row's menu is Insert into Editor.
        sheet->menuFor(0)->actions().value(0)->trigger();
        EXPECT_EQ(tab->sql(), c.after);
        EXPECT_TRUE(tab->hasUnsavedChanges());
        EXPECT_EQ(tab->selectedRange(), (TextRange{1, 0}));
        EXPECT_FALSE(sheet && sheet->isVisible());
    }
}

TEST_F(HistorySheetTest, DoubleClickInsertsLikeTheMenu)
{
    appModel.recordHistory(entry("SELECT 1"));
    appModel.recordHistory(entry("SELECT 2"));
    QPointer sheet = openSheet();
    QListWidget *list = sheet->list();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const QRect second = list->visualItemRect(list->item(1));
    ASSERT_FALSE(second.isEmpty());
    // The click selects item 1 and the double click inserts it; item 1 is "SELECT 1" because the
    // newest entry is first.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(tab->sql(), "SELECT 1;");
    EXPECT_FALSE(sheet && sheet->isVisible());
}

TEST_F(HistorySheetTest, WithoutATabInsertOnlyCloses)
{
    appModel.recordHistory(entry("SELECT 1"));
    // With the only tab closed, inserting just closes the sheet: no tab is created and the closed
    // tab's text stays empty.
    workspace->closeQueryTab(*tab);
    QPointer sheet = openSheet();
    sheet->insertIntoEditor("SELECT 1");
    EXPECT_FALSE(sheet && sheet->isVisible());
    EXPECT_TRUE(workspace->queryTabs().isEmpty());
    EXPECT_EQ(tab->sql(), "");
}

TEST_F(HistorySheetTest, CopyLeavesTheSheetOpen)
{
    appModel.recordHistory(entry("SELECT 42"));
    tab->setSql("SELECT 1");
    QPointer sheet = openSheet();
    QMenu *menu = sheet->menuFor(0);
    // The menu holds exactly two actions. Copy puts the SQL on the clipboard and leaves both the
    // sheet and the editor text as they were.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Insert into Editor");
    EXPECT_EQ(menu->actions()[1]->text(), "Copy");
    menu->actions()[1]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "SELECT 42");
    EXPECT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(tab->sql(), "SELECT 1");
}

TEST_F(HistorySheetTest, ReturnInTheFilterKeepsTheSheetOpenAndEscapeClosesIt)
{
    QPointer sheet = openSheet();
    sheet->filterField()->setFocus();
    // Return in the filter field does not close the sheet; Escape does.
    QTest::keyClick(sheet->filterField(), Qt::Key_Return);
    EXPECT_TRUE(sheet && sheet->isVisible());
    QTest::keyClick(sheet->filterField(), Qt::Key_Escape);
    EXPECT_FALSE(sheet && sheet->isVisible());
}

} // namespace
