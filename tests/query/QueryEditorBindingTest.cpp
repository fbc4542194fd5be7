// The editor bound to a query tab: the tab's text in, the user's edits and
// selection out, with no echo either way.

#include "editor/SQLEditorView.h"
#include "editor/SQLTextEdit.h"
#include "model/QueryTabModel.h"
#include "query/QueryEditorBinding.h"
#include "EditorTestSupport.h"
#include "QtPrinters.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace varn;

namespace {

class QueryEditorBindingTest : public ::testing::Test
{
protected:
    SQLTextEdit *edit() const { return view.textEdit(); }

    void placeCursor(int position, int anchor = -1) { test::placeCursor(edit(), position, anchor); }

    void type(const QString &ascii) { QTest::keyClicks(edit(), ascii); }

    SQLEditorView view;
    QueryEditorBinding &binding = *new QueryEditorBinding(&view);
};

TEST_F(QueryEditorBindingTest, CarriesTextSelectionAndEditsBothWays)
{
    QueryTabModel tab(nullptr);
    QSignalSpy edits(&view, &SQLEditorView::textEdited);
    QSignalSpy sqlChanges(&tab, &QueryTabModel::sqlChanged);
    binding.setTab(&tab);
    tab.setSql(QStringLiteral("select 1"));
    EXPECT_EQ(view.text(), QStringLiteral("select 1"));
    EXPECT_EQ(edits.count(), 0); // no echo of an outside change
    sqlChanges.clear();

    placeCursor(8);
    type(QStringLiteral("0"));
    EXPECT_EQ(tab.sql(), QStringLiteral("select 10"));
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(sqlChanges.count(), 1);
    EXPECT_EQ(tab.selectedRange(), (TextRange{9, 0}));

    // No-break space and an emoji kept as written; offsets in UTF-16 units.
    const QString text = QStringLiteral("select 'a\u00a0b', '\U0001F600' as x");
    tab.setSql(text);
    EXPECT_EQ(view.text(), text);
    placeCursor(int(text.size()), int(text.size()) - 1);
    EXPECT_EQ(tab.selectedRange(), (TextRange{text.size() - 1, 1}));
    type(QStringLiteral("y"));
    EXPECT_EQ(tab.sql(), QStringLiteral("select 'a\u00a0b', '\U0001F600' as y"));
    EXPECT_EQ(tab.selectedRange(), (TextRange{text.size(), 0}));

    // Foreign line breaks become "\n", reported once so both sides agree.
    edits.clear();
    tab.setSql(QStringLiteral("select 1;\r\nselect 2;\rselect 3;"));
    EXPECT_EQ(view.text(), QStringLiteral("select 1;\nselect 2;\nselect 3;"));
    EXPECT_EQ(tab.sql(), view.text());
    EXPECT_EQ(edits.count(), 1);

    // A tab bound with such a text hears the normalised one.
    QueryTabModel other(nullptr);
    other.setSql(QStringLiteral("select 5;\r\nselect 6;"));
    binding.setTab(&other);
    EXPECT_EQ(other.sql(), QStringLiteral("select 5;\nselect 6;"));
    binding.setTab(&tab);
    EXPECT_EQ(view.text(), tab.sql());

    // Unbound, the tab no longer hears the editor, nor the editor the tab.
    binding.setTab(nullptr);
    type(QStringLiteral("z"));
    EXPECT_EQ(tab.sql(), QStringLiteral("select 1;\nselect 2;\nselect 3;"));
    tab.setSql(QStringLiteral("select 4"));
    EXPECT_NE(view.text(), tab.sql());
}

TEST_F(QueryEditorBindingTest, AnOutsideChangeOfTheTabIsOneUndoableStep)
{
    QueryTabModel tab(nullptr);
    binding.setTab(&tab);
    placeCursor(0);
    type(QStringLiteral("select 1;"));
    ASSERT_EQ(tab.sql(), QStringLiteral("select 1;"));
    placeCursor(7);

    // What Insert into Editor from the history or the vector search does.
    tab.setSql(tab.sql() + QStringLiteral("\n\nselect '\U0001F600', 2;\n"));
    EXPECT_EQ(view.text(), tab.sql());
    EXPECT_EQ(view.selectedRange(), (std::pair<qint64, qint64>(7, 0))) << "the cursor stays";

    edit()->undo();
    EXPECT_EQ(view.text(), QStringLiteral("select 1;"));
    EXPECT_EQ(tab.sql(), QStringLiteral("select 1;"));
    edit()->redo();
    EXPECT_EQ(tab.sql(), QStringLiteral("select 1;\n\nselect '\U0001F600', 2;\n"));

    // Changes inside the text: one whose first unit differs inside a
    // surrogate pair, one over two places at once.
    for (const QString &changed : {QStringLiteral("select 1;\n\nselect '\U0001F601', 2;\n"),
                                   QStringLiteral("select 10;\n\nselect 'x', 2;\n")}) {
        tab.setSql(changed);
        EXPECT_EQ(view.text(), changed);
        edit()->undo();
        EXPECT_EQ(tab.sql(), QStringLiteral("select 1;\n\nselect '\U0001F600', 2;\n"));
    }
    edit()->undo();
    EXPECT_EQ(tab.sql(), QStringLiteral("select 1;"));
    EXPECT_TRUE(edit()->document()->isUndoAvailable()) << "the typing before it is still there to undo";

    // Binding another tab starts afresh: nothing of this tab to undo there.
    QueryTabModel other(nullptr);
    other.setSql(QStringLiteral("select 5"));
    binding.setTab(&other);
    EXPECT_FALSE(edit()->document()->isUndoAvailable());
}

} // namespace
