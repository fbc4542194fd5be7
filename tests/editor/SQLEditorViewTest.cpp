// The SQL editor offscreen: colours read from the line layouts, the error
// mark from the extra selections, Return, line numbers, the scroll bars, the
// find bar and the live font size.

#include "editor/FindBar.h"
#include "editor/SQLEditorView.h"
#include "editor/SQLHighlighter.h"
#include "editor/SQLTextEdit.h"
#include "common/SystemColor.h"
#include "model/UserDefaults.h"
#include "EditorTestSupport.h"
#include "ScrollBarTestSupport.h"
#include "QtPrinters.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <functional>
#include <tuple>

using namespace varn;

namespace {

class SQLEditorViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::shared().setEditorFontSize(UserDefaults::editorFontSizeDefault);
        view.resize(600, 300);
    }

    SQLTextEdit *edit() const { return view.textEdit(); }

    // The colour a unit of the text is drawn in, from its line's layout.
    SQLColour colourAt(qsizetype position) const
    {
        const QTextBlock block = edit()->document()->findBlock(int(position));
        const int inBlock = int(position) - block.position();
        QColor colour;
        for (const QTextLayout::FormatRange &range : block.layout()->formats())
            if (inBlock >= range.start && inBlock < range.start + range.length)
                colour = range.format.foreground().color();
        if (!colour.isValid())
            return SQLColour::plain;
        for (SQLColour c : {SQLColour::number, SQLColour::string, SQLColour::identifier, SQLColour::comment,
                            SQLColour::parameter, SQLColour::keyword})
            if (view.highlighter()->format(c).foreground().color() == colour)
                return c;
        ADD_FAILURE() << "unknown colour at " << position;
        return SQLColour::plain;
    }

    // Colours of a span as letters (. n s i c p k), read from the layouts.
    QString shownColours(qsizetype from, qsizetype length) const
    {
        static const char code[] = {'.', 'n', 's', 'i', 'c', 'p', 'k'};
        QString out;
        for (qsizetype i = from; i < from + length; ++i)
            out += QChar(code[int(colourAt(i))]);
        return out;
    }

    // Shows a script of `count` lines "select 1;", "select 2;" and so on.
    void showNumberedLines(int count)
    {
        QStringList lines;
        for (int line = 1; line <= count; ++line)
            lines << QStringLiteral("select %1;").arg(line);
        view.setText(lines.join(u'\n'));
        view.show();
    }

    void placeCursor(int position, int anchor = -1) { test::placeCursor(edit(), position, anchor); }

    void type(const QString &ascii) { QTest::keyClicks(edit(), ascii); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(edit(), key, modifiers);
    }

    SQLEditorView view;
};

TEST_F(SQLEditorViewTest, TypedSQLIsColoured)
{
    type(QStringLiteral("select a from t where n = 1 and s = 'where' -- done"));
    EXPECT_EQ(shownColours(0, view.text().size()),
              QStringLiteral("kkkkkk...kkkk...kkkkk.....n.kkk.....skkkkks.ccccccc"));
}

TEST_F(SQLEditorViewTest, ColoursOfFarLinesFollowAnEdit)
{
    // Typing "/" opens a block comment that ends three lines further down.
    view.setText(QStringLiteral("x\n* a\nselect\nb */ 1"));
    placeCursor(2);
    type(QStringLiteral("/"));
    ASSERT_EQ(view.text(), QStringLiteral("x\n/* a\nselect\nb */ 1"));
    EXPECT_EQ(shownColours(2, 4), QStringLiteral("cccc"));
    EXPECT_EQ(colourAt(7), SQLColour::keyword);
    EXPECT_EQ(shownColours(14, 6), QStringLiteral("cccc.n"));
    press(Qt::Key_Backspace);
    EXPECT_EQ(shownColours(13, 6), QStringLiteral(".....n"));

    // An unclosed quote colours nothing until its partner is typed far above.
    view.setText(QStringLiteral("a\nb\nc 'd\ne"));
    EXPECT_EQ(shownColours(6, 4), QStringLiteral("...."));
    placeCursor(0);
    type(QStringLiteral("'"));
    // (Line breaks carry no colour of their own.)
    EXPECT_EQ(shownColours(0, 8), QStringLiteral("ss.s.sss"));
    EXPECT_EQ(shownColours(8, 3), QStringLiteral("..."));
    edit()->undo();
    EXPECT_EQ(shownColours(5, 4), QStringLiteral("...."));
}

// The colours colourSQL() gives the whole text, as letters; line breaks are
// drawn in no colour.
QString expectedColours(const QString &text)
{
    static const char code[] = {'.', 'n', 's', 'i', 'c', 'p', 'k'};
    std::vector<SQLColour> colours;
    colourSQL(text, colours);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i)
        out += text[i] == u'\n' ? QChar(u'.') : QChar(code[int(colours[std::size_t(i)])]);
    return out;
}

TEST_F(SQLEditorViewTest, FarLinesFollowEditsOfALongScript)
{
    QString text;
    for (int k = 0; k < 300; ++k)
        text += QStringLiteral("select a, b from t where n = %1;\n").arg(k);
    view.setText(text);
    // Settled as the user finds it: the first colouring ran from the event loop.
    QCoreApplication::processEvents();
    const qsizetype far = text.indexOf(QStringLiteral("= 30;")) + 2;
    ASSERT_EQ(colourAt(far), SQLColour::number);

    struct Opening
    {
        const char16_t *open;
        const char16_t *close;
        SQLColour colour;
    };
    for (const auto &[open, close, colour] : {Opening{u"/*", u"*/", SQLColour::comment},
                                              Opening{u"\"", u"\"", SQLColour::identifier},
                                              Opening{u"'", u"'", SQLColour::string}}) {
        SCOPED_TRACE(QString::fromUtf16(open).toStdString());
        // Opened on the first line without a partner: nothing changes yet.
        placeCursor(7);
        type(QString::fromUtf16(open));
        EXPECT_EQ(colourAt(far + 2), SQLColour::number);
        // Closed on the 40th line, the lines between take its colour.
        const qsizetype at = view.text().indexOf(QStringLiteral("from"), view.text().indexOf(QStringLiteral("= 39;")));
        placeCursor(int(at));
        type(QString::fromUtf16(close));
        EXPECT_EQ(colourAt(far + 2), colour);
        EXPECT_EQ(shownColours(0, view.text().size()), expectedColours(view.text()));
        // Taken back one by one, the far lines are as they were.
        edit()->undo();
        EXPECT_EQ(colourAt(far + 2), SQLColour::number);
        edit()->undo();
        ASSERT_EQ(view.text(), text);
        EXPECT_EQ(shownColours(0, view.text().size()), expectedColours(text));
    }
}

// Random edits, typed and through the document's own cursor, undone and
// redone: the text the view reports is the document's, and every line shows
// the colours of the whole text.
TEST_F(SQLEditorViewTest, RandomEditsKeepTextAndColours)
{
    const QStringList pieces = {"select", "x", "1", "2.5", "'", "''", "\"", "--", "/*", "*/", "$1", "\n", "\n",
                                " ", "\u00A0", "\u2028", "é", "\U0001F600"};
    QRandomGenerator random(39);
    view.setText(QStringLiteral("select 1;\n/* a */ 'b' \"c\"\n-- d\n"));
    QCoreApplication::processEvents();
    QTextDocument *document = edit()->document();
    for (int step = 0; step < 400; ++step) {
        const int length = document->characterCount() - 1;
        QTextCursor cursor(document);
        cursor.setPosition(random.bounded(length + 1));
        const int kind = random.bounded(5);
        if (kind == 0) {
            edit()->setTextCursor(cursor);
            type(QString(QStringView(u"s'\"*/-1 ")[random.bounded(8)]));
        } else if (kind == 1) {
            edit()->undo();
        } else if (kind == 2) {
            edit()->redo();
        } else {
            cursor.setPosition(std::min(length, cursor.position() + random.bounded(8)), QTextCursor::KeepAnchor);
            QString inserted;
            for (int k = random.bounded(3); k > 0; --k)
                inserted += pieces[random.bounded(int(pieces.size()))];
            cursor.insertText(inserted);
        }
        ASSERT_EQ(view.text(), editorText(document)) << "step " << step;
        ASSERT_EQ(shownColours(0, view.text().size()), expectedColours(view.text()))
            << "step " << step << ": " << view.text().toStdString();
    }
}

TEST_F(SQLEditorViewTest, ColouringStopsAboveTheLimit)
{
    // Lines of filler that colour nothing, then "selec" at the very end.
    auto text = [](qsizetype length) {
        QString filler;
        while (filler.size() < length - 6)
            filler += QStringLiteral("abc\n");
        filler.truncate(length - 6);
        filler += u'\n';
        return filler + QStringLiteral("selec");
    };
    view.setText(text(sqlColouringLimit - 1));
    placeCursor(int(view.text().size()));
    type(QStringLiteral("t"));
    ASSERT_EQ(view.text().size(), sqlColouringLimit);
    EXPECT_EQ(shownColours(view.text().size() - 6, 6), QStringLiteral("kkkkkk"));

    view.setText(text(sqlColouringLimit));
    EXPECT_EQ(shownColours(view.text().size() - 5, 5), QStringLiteral("....."));
    placeCursor(int(view.text().size()));
    type(QStringLiteral("t"));
    ASSERT_EQ(view.text().size(), sqlColouringLimit + 1);
    EXPECT_EQ(shownColours(view.text().size() - 6, 6), QStringLiteral("......"));

    // Coloured text that grows past the limit keeps its colours.
    view.setText(QStringLiteral("select ") + text(sqlColouringLimit - 7));
    ASSERT_EQ(view.text().size(), sqlColouringLimit);
    EXPECT_EQ(colourAt(0), SQLColour::keyword);
    placeCursor(int(view.text().size()));
    type(QStringLiteral("t"));
    EXPECT_EQ(colourAt(0), SQLColour::keyword);
    EXPECT_EQ(shownColours(view.text().size() - 6, 6), QStringLiteral("......"));
    // Typed at both ends in turn, the kept colours move with their text and
    // typed units take the colour before them.
    placeCursor(3);
    type(QStringLiteral("q"));
    EXPECT_EQ(shownColours(0, 9), QStringLiteral("kkkkkkk.."));
    placeCursor(int(view.text().size()));
    type(QStringLiteral("u"));
    placeCursor(1);
    press(Qt::Key_Backspace);
    EXPECT_EQ(shownColours(0, 8), QStringLiteral("kkkkkk.."));
    placeCursor(3);
    press(Qt::Key_Delete);
    EXPECT_EQ(shownColours(0, 7), QStringLiteral("kkkkk.."));
    placeCursor(0);
    type(QStringLiteral("s"));
    ASSERT_TRUE(view.text().startsWith(QStringLiteral("selqct abc")));
    ASSERT_TRUE(view.text().endsWith(QStringLiteral("selectu")));
    ASSERT_EQ(view.text().size(), sqlColouringLimit + 2);
    EXPECT_EQ(shownColours(0, 8), QStringLiteral("kkkkkk.."));
    EXPECT_EQ(shownColours(view.text().size() - 7, 7), QStringLiteral("......."));
    placeCursor(int(view.text().size()));
    press(Qt::Key_Backspace);
    // Back under the limit, everything is coloured anew.
    placeCursor(0);
    press(Qt::Key_Delete);
    ASSERT_EQ(view.text().size(), sqlColouringLimit);
    EXPECT_EQ(shownColours(view.text().size() - 6, 6), QStringLiteral("kkkkkk"));

    // A text that arrives above the limit is not coloured at all.
    view.setText(QStringLiteral("select ") + text(sqlColouringLimit));
    EXPECT_EQ(colourAt(0), SQLColour::plain);
}

// What a widget paints, all paint events together.
struct PaintedRegion : QObject
{
    explicit PaintedRegion(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
    QRegion region;
};

// A keystroke repaints its own line, not the whole view, and no line number:
// the numbers stay where they are. A letter typed (which changes the line's
// colours), Backspace at the end of a line and inside one, in a coloured
// script and in one above the colouring limit that came in as an edit.
TEST_F(SQLEditorViewTest, AKeystrokeRepaintsOnlyItsLine)
{
    QString script;
    for (int k = 0; k < 300; ++k)
        script += QStringLiteral("select a, b from t where n = %1;\n").arg(k);
    QString long_;
    while (long_.size() <= sqlColouringLimit)
        long_ += script;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QString line5 = QStringLiteral("select a, b from t where n = 5;");
    const struct
    {
        const char *what;
        int offset; // into the line
        Qt::Key key;
        SQLColour before, after; // of the line's first unit
    } keys[] = {
        {"a letter typed", 0, Qt::Key_X, SQLColour::keyword, SQLColour::plain},
        {"Backspace at the line's end", int(line5.size()), Qt::Key_Backspace, SQLColour::keyword, SQLColour::keyword},
        {"Backspace inside the line", 10, Qt::Key_Backspace, SQLColour::keyword, SQLColour::keyword},
    };
    for (const auto &[name, text, asEdit] : {std::tuple{"coloured", script, false}, std::tuple{"long", long_, true}}) {
        for (const auto &k : keys) {
            SCOPED_TRACE(std::string(name) + ", " + k.what);
            if (asEdit) {
                view.setText(QString());
                view.editText(text);
            } else {
                view.setText(text);
            }
            const int line = int(text.indexOf(line5));
            placeCursor(line + k.offset);
            QCoreApplication::processEvents();
            ASSERT_EQ(colourAt(line), asEdit ? SQLColour::plain : k.before);

            PaintedRegion lines(edit()->viewport());
            PaintedRegion numbers(edit()->lineNumberArea());
            press(k.key);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !lines.region.isEmpty(); }));
            QCoreApplication::processEvents();
            const QRect row = edit()->cursorRect();
            EXPECT_LE(lines.region.boundingRect().height(), 2 * row.height());
            EXPECT_TRUE(lines.region.boundingRect().intersects(row));
            EXPECT_TRUE(numbers.region.isEmpty());
            EXPECT_EQ(colourAt(line), asEdit ? SQLColour::plain : k.after);
        }
    }
}

TEST_F(SQLEditorViewTest, ErrorMark)
{
    const QString seven = QStringLiteral("select1");
    const QString longText = QStringLiteral("select * from orders where id = 1");
    struct Mark
    {
        QString text;
        std::optional<qint64> position;
        std::optional<std::pair<qint64, qint64>> mark;
    };
    // Letters outside ASCII, one of them a surrogate pair, before and inside the token.
    const QString wide = QString::fromUtf8("select '\xf0\x9f\x98\x80\xc3\xa9', caf\xc3\xa9_\xf0\x9d\x90\x80x + 1");
    const Mark cases[] = {
        {seven, 1, std::pair<qint64, qint64>(0, 7)},
        {longText, 3, std::pair<qint64, qint64>(2, 4)}, // the rest of "select"
        {QStringLiteral("select bogus_col from t"), 8, std::pair<qint64, qint64>(7, 9)},
        {QStringLiteral("select \"Odd \"\"name\"\"\" x"), 8, std::pair<qint64, qint64>(7, 14)},
        {QStringLiteral("select 'it''s' || x"), 8, std::pair<qint64, qint64>(7, 7)},
        {QStringLiteral("select 'open"), 8, std::pair<qint64, qint64>(7, 5)},
        {QStringLiteral("select a <=> b"), 10, std::pair<qint64, qint64>(9, 3)},
        {QStringLiteral("select (1)"), 8, std::pair<qint64, qint64>(7, 1)},
        {wide, 15, std::pair<qint64, qint64>(14, 8)},
        {longText, longText.size(), std::pair<qint64, qint64>(longText.size() - 1, 1)},
        {longText, longText.size() + 1, std::nullopt},
        {longText, 0, std::nullopt},
        {longText, -4, std::nullopt},
        {longText, std::nullopt, std::nullopt},
    };
    for (const Mark &c : cases) {
        SQLEditorView editor;
        editor.setText(c.text);
        editor.setErrorPosition(2); // an earlier mark, replaced by the new one
        editor.setErrorPosition(c.position);
        EXPECT_EQ(editor.errorMark(), c.mark) << c.text.toStdString() << " at " << c.position.value_or(-99);
    }
}

TEST_F(SQLEditorViewTest, ErrorMarkChangesOnlyWithItsPositionOrANewText)
{
    view.setText(QStringLiteral("select bad from t"));
    view.setErrorPosition(8);
    ASSERT_EQ(view.errorMark(), (std::pair<qint64, qint64>(7, 3)));
    // Typing before the mark carries it along; the same position again
    // changes nothing.
    placeCursor(0);
    type(QStringLiteral("  "));
    EXPECT_EQ(view.errorMark(), (std::pair<qint64, qint64>(9, 3)));
    view.setErrorPosition(8);
    EXPECT_EQ(view.errorMark(), (std::pair<qint64, qint64>(9, 3)));
    // A text replaced from outside shows the mark of the same position anew.
    view.setText(QStringLiteral("select * frm t"));
    EXPECT_EQ(view.errorMark(), (std::pair<qint64, qint64>(7, 1)));
    view.setErrorPosition(std::nullopt);
    EXPECT_EQ(view.errorMark(), std::nullopt);
}

TEST_F(SQLEditorViewTest, ErrorMarkScrollsIntoView)
{
    QString text;
    for (int line = 1; line <= 200; ++line)
        text += QStringLiteral("select %1;\n").arg(line);
    view.show();
    view.setText(text);
    placeCursor(0);
    const qint64 position = text.indexOf(QStringLiteral("select 150;")) + 1;
    view.setErrorPosition(position);
    EXPECT_GT(edit()->verticalScrollBar()->value(), 100);
    // The cursor stays where it was.
    EXPECT_EQ(edit()->textCursor().position(), 0);
    const QList<SQLTextEdit::LineLabel> labels = edit()->visibleLineLabels();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_LE(labels.front().number, 150);
    EXPECT_GE(labels.back().number, 150);
}

TEST_F(SQLEditorViewTest, ReturnKeepsTheIndentation)
{
    struct Indent
    {
        QString text;
        int cursor;
        int anchor;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString after;
    };
    const Indent cases[] = {
        {"    select", 10, -1, Qt::Key_Return, Qt::NoModifier, "    select\n    "},
        {"\t  from t", 9, -1, Qt::Key_Return, Qt::NoModifier, "\t  from t\n\t  "},
        {"where", 5, -1, Qt::Key_Return, Qt::NoModifier, "where\n"},
        {"  a\n    b c", 9, -1, Qt::Key_Enter, Qt::KeypadModifier, "  a\n    b\n     c"},
        {"  ab", 2, -1, Qt::Key_Return, Qt::ShiftModifier, "  \n  ab"},
        {"  select x", 10, 4, Qt::Key_Return, Qt::NoModifier, "  se\n  "},
    };
    for (const Indent &c : cases) {
        view.setText(c.text);
        placeCursor(c.cursor, c.anchor);
        QSignalSpy edits(&view, &SQLEditorView::textEdited);
        press(c.key, c.modifiers);
        EXPECT_EQ(view.text(), c.after) << c.text.toStdString();
        EXPECT_EQ(edits.count(), 1);
        EXPECT_FALSE(view.text().contains(QChar::LineSeparator));
        edit()->undo();
        EXPECT_EQ(view.text(), c.text);
    }
    // Typing then Return: undo takes back the line break only.
    view.setText(QString());
    type(QStringLiteral("  ab"));
    press(Qt::Key_Return);
    edit()->undo();
    EXPECT_EQ(view.text(), QStringLiteral("  ab"));
}

TEST_F(SQLEditorViewTest, LineNumbersOfTheVisibleLines)
{
    view.show();
    EXPECT_TRUE(edit()->visibleLineLabels().isEmpty()); // empty text

    view.setText(QStringLiteral("a\n"));
    QList<SQLTextEdit::LineLabel> labels = edit()->visibleLineLabels();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].number, 1);

    QStringList lines;
    for (int line = 1; line <= 10; ++line)
        lines << QStringLiteral("select %1;").arg(line);
    view.setText(lines.join(u'\n'));
    labels = edit()->visibleLineLabels();
    ASSERT_EQ(labels.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(labels[i].number, i + 1);
    EXPECT_LT(labels[0].rect.top(), labels[1].rect.top());

    for (int line = 11; line <= 100; ++line)
        lines << QStringLiteral("select %1;").arg(line);
    view.setText(lines.join(u'\n'));
    edit()->verticalScrollBar()->setValue(39);
    labels = edit()->visibleLineLabels();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front().number, 40);
    EXPECT_EQ(labels[1].number, 41);

    // A long first line wrapped over many rows, scrolled to its lower rows:
    // the next line still carries its own number.
    view.setText(QStringLiteral("select ").repeated(400) + QStringLiteral("\nfrom t"));
    edit()->verticalScrollBar()->setValue(edit()->verticalScrollBar()->maximum());
    labels = edit()->visibleLineLabels();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.back().number, 2);
}

// The margin draws each visible number as a right-aligned, vertically
// centred line of text in its line's first row: the same pixels as
// QPainter::drawText gives, also after scrolling and typing, when numbers
// come back from earlier paints.
TEST_F(SQLEditorViewTest, LineNumbersArePaintedAsTextInTheirRows)
{
    showNumberedLines(300);
    LineNumberArea *margin = edit()->lineNumberArea();
    const auto expected = [&] {
        QImage image(margin->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.fillRect(image.rect(), margin->palette().color(QPalette::Base));
        painter.setFont(margin->labelFont());
        painter.setPen(systemColor::tertiaryText(margin->palette()));
        for (const SQLTextEdit::LineLabel &label : edit()->visibleLineLabels())
            painter.drawText(QRect(0, label.rect.top(), margin->width() - 4, label.rect.height()),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(label.number));
        return image;
    };
    const auto painted = [&] {
        QImage image(margin->size(), QImage::Format_ARGB32_Premultiplied);
        margin->render(&image);
        return image;
    };
    const QImage first = painted();
    EXPECT_EQ(first, expected());
    edit()->verticalScrollBar()->setValue(120);
    EXPECT_EQ(painted(), expected());
    edit()->verticalScrollBar()->setValue(0);
    EXPECT_EQ(painted(), first);
    placeCursor(0);
    type(QStringLiteral("x"));
    EXPECT_EQ(painted(), expected());
}

// The lines and their numbers on screen (the window's pixels, not a fresh
// paint) are those of the text after each thing a user does: the margin
// repaints only where its numbers change, and a line that takes fewer rows
// after an undo moves the lines below it up.
TEST_F(SQLEditorViewTest, TheLinesOnScreenFollowTheText)
{
    // A steady cursor: a blink between two pictures would tell them apart.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto restore = qScopeGuard([&] { QApplication::setCursorFlashTime(flashTime); });
    showNumberedLines(300);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto expected = [&](QWidget *widget) {
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        widget->render(&image);
        return image;
    };
    const auto onScreen = [&](QWidget *widget) {
        const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
        return widget->screen()
            ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    QWidget *const margin = edit()->lineNumberArea();
    QWidget *const lines = edit()->viewport();
    const auto settle = [] {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
    };
    const int line40 = int(view.text().indexOf(QStringLiteral("select 40;")));
    const struct
    {
        const char *what;
        std::function<void()> act;
    } steps[] = {
        {"a letter typed", [&] { placeCursor(line40 + 3); type(QStringLiteral("x")); }},
        {"Backspace", [&] { press(Qt::Key_Backspace); }},
        {"Return", [&] { press(Qt::Key_Return); }},
        {"Backspace joining the lines", [&] { press(Qt::Key_Backspace); }},
        {"Return at a line's end", [&] { placeCursor(line40 + 10); press(Qt::Key_Return); }},
        {"undo", [&] { edit()->undo(); }},
        {"redo", [&] { edit()->redo(); }},
        {"a selection deleted over lines",
         [&] { placeCursor(line40 + 25, line40 + 3); press(Qt::Key_Delete); }},
        {"undo of the deletion", [&] { edit()->undo(); }},
        {"a line typed long enough to wrap",
         [&] { placeCursor(line40 + 10); type(QStringLiteral(" and x = 1").repeated(12)); }},
        {"undo of the long line", [&] { edit()->undo(); }},
        {"redo of the long line", [&] { edit()->redo(); }},
        {"scrolled down", [&] { edit()->verticalScrollBar()->setValue(37); }},
        {"scrolled down a line", [&] { edit()->verticalScrollBar()->setValue(38); }},
        {"a letter typed after scrolling", [&] { placeCursor(line40); type(QStringLiteral("y")); }},
        {"scrolled back up", [&] { edit()->verticalScrollBar()->setValue(0); }},
        {"resized", [&] { view.resize(600, 240); }},
        {"a larger font", [&] { view.setFontSize(UserDefaults::editorFontSizeDefault + 3); }},
        {"Return with the larger font", [&] { placeCursor(line40 - 30); press(Qt::Key_Return); }},
    };
    settle();
    ASSERT_EQ(onScreen(margin), expected(margin));
    ASSERT_EQ(onScreen(lines), expected(lines));
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settle();
        EXPECT_EQ(onScreen(margin), expected(margin));
        EXPECT_EQ(onScreen(lines), expected(lines));
    }
}

// A text view with the editor's bars pages as one with Qt's own bars, also
// over wrapped lines (where a page of the bar's own steps falls short), at
// several sizes.
TEST(SQLTextEditBarsTest, PageAsQtsOwnBars)
{
    QStringList lines;
    for (int line = 1; line <= 200; ++line)
        lines << (line % 3 == 0 ? QStringLiteral("select %1 from a_long_table_name where x = 1 and y = 2 and z = 3;")
                                : QStringLiteral("select %1;"))
                     .arg(line);
    const QString text = lines.join(u'\n');
    for (const QSize size : {QSize(300, 300), QSize(500, 200), QSize(400, 420)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QPlainTextEdit own;
        QPlainTextEdit cached;
        SQLTextEdit::useCachedScrollBars(&cached);
        for (QPlainTextEdit *edit : {&own, &cached}) {
            edit->setPlainText(text);
            edit->resize(size);
            edit->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));
        }
        ASSERT_EQ(cached.verticalScrollBar()->maximum(), own.verticalScrollBar()->maximum());
        for (const auto action : {QAbstractSlider::SliderPageStepAdd, QAbstractSlider::SliderPageStepAdd,
                                  QAbstractSlider::SliderPageStepAdd, QAbstractSlider::SliderPageStepSub}) {
            own.verticalScrollBar()->triggerAction(action);
            cached.verticalScrollBar()->triggerAction(action);
            QCoreApplication::processEvents();
            EXPECT_EQ(cached.verticalScrollBar()->value(), own.verticalScrollBar()->value());
        }
        EXPECT_GT(cached.verticalScrollBar()->value(), 0);
    }
}

// The editor's bar shows what Qt draws for its state: scrolled, and after
// lines are added, which changes only its range.
TEST_F(SQLEditorViewTest, TheScrollBarShowsItsState)
{
    showNumberedLines(200);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QScrollBar *bar = edit()->verticalScrollBar();
    bar->setValue(40);
    QCoreApplication::processEvents();

    EXPECT_EQ(bar->grab().toImage(), test::plainScrollBarPicture(bar));
    const int maximum = bar->maximum();
    placeCursor(int(edit()->document()->characterCount()) - 1);
    for (int k = 0; k < 30; ++k)
        press(Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), maximum);
    EXPECT_EQ(bar->grab().toImage(), test::plainScrollBarPicture(bar));
}

TEST_F(SQLEditorViewTest, FontSizeFollowsTheUserDefault)
{
    view.setText(QStringLiteral("select 1"));
    EXPECT_EQ(edit()->font().pointSizeF(), 13.0);
    UserDefaults::shared().setEditorFontSize(16);
    EXPECT_EQ(view.fontSize(), 16.0);
    EXPECT_EQ(edit()->font().pointSizeF(), 16.0);
    EXPECT_EQ(colourAt(0), SQLColour::keyword);
    EXPECT_EQ(colourAt(7), SQLColour::number);
    // One width for every glyph, as the user sees it: fontconfig does not
    // mark every monospaced font (Noto Sans Mono) as fixed pitch.
    const QFontMetricsF metrics(edit()->font());
    for (const QChar glyph : QStringLiteral("iW.M0_ l"))
        EXPECT_EQ(metrics.horizontalAdvance(glyph), metrics.horizontalAdvance(u'x')) << QString(glyph).toStdString();
    view.setFontSize(0);
    EXPECT_EQ(view.fontSize(), 13.0);
    UserDefaults::shared().setEditorFontSize(UserDefaults::editorFontSizeDefault);
}

TEST_F(SQLEditorViewTest, FindBar)
{
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setText(QStringLiteral("select a from t;\nselect b FROM u;"));
    QSignalSpy selections(&view, &SQLEditorView::selectedRangeChanged);
    edit()->setFocus();
    QTest::keyClick(edit(), Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = view.findBar();
    ASSERT_TRUE(bar->isVisible());
    QTest::keyClicks(bar->field(), QStringLiteral("from"));
    EXPECT_EQ(edit()->textCursor().selectionStart(), 9);
    EXPECT_EQ(edit()->textCursor().selectedText(), QStringLiteral("from"));
    ASSERT_FALSE(selections.isEmpty());
    EXPECT_EQ(selections.last(), (QVariantList{qint64(9), qint64(4)}));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(edit()->textCursor().selectionStart(), 26);
    QTest::keyClick(bar->field(), Qt::Key_Return); // wraps round
    EXPECT_EQ(edit()->textCursor().selectionStart(), 9);
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(edit()->textCursor().selectionStart(), 26);
    QTest::keyClicks(bar->field(), QStringLiteral("zz"));
    EXPECT_FALSE(bar->findNext());
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
}

} // namespace
