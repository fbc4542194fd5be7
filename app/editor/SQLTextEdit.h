#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QStaticText>
#include <QWidget>

namespace varn {

class SQLTextEdit;

// The numbers beside the lines of an SQLTextEdit, in its left margin.
class LineNumberArea : public QWidget
{
    Q_OBJECT

public:
    explicit LineNumberArea(SQLTextEdit *edit);

    QSize sizeHint() const override;
    // Wide enough for the numbers of a text of `lines` lines: at least 40
    // pixels.
    int widthFor(int lines) const;
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A number's label as shaped in the label font: shaped once, drawn by
    // each paint from here (a keystroke repaints every visible number).
    const QStaticText &label(int number, const QFont &font);

    SQLTextEdit *const m_edit;
    QHash<int, QStaticText> m_labels;
    QFont m_labelsFont;
};

// The plain text view of the SQL editor: Return keeps the line's
// indentation and always starts a new line, and the line numbers sit in the
// left margin.
class SQLTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    // One line number and where its line starts, in viewport coordinates.
    struct LineLabel
    {
        int number = 0;
        QRect rect; // the first row of the line
    };

    explicit SQLTextEdit(QWidget *parent = nullptr);

    // Gives a plain text view bars that repaint what they last drew while
    // it is unchanged (CachedScrollBar), paging as its own bars did.
    static void useCachedScrollBars(QPlainTextEdit *edit);

    LineNumberArea *lineNumberArea() const { return m_lineNumbers; }
    // Replaces the whole text. The number margin gets its width for the new
    // text first: a change of width afterwards would lay out every line again.
    void replaceText(const QString &text);
    // The labels of the lines that show in the viewport, top to bottom. An
    // empty text has none, and the empty line after a final line feed has
    // no number.
    QList<LineLabel> visibleLineLabels() const;
    // Scrolls so that the text from `position` on shows, leaving the cursor
    // and the selection where they are.
    void scrollToPosition(int position);
    // True while the cursor moves only for scrolling.
    bool isScrolling() const { return m_scrolling; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void insertLineBreak();
    void updateMargin();
    void setMarginWidth(int width);

    LineNumberArea *const m_lineNumbers;
    int m_marginWidth = -1;
    bool m_marginHeld = false;
    bool m_scrolling = false;
};

// The run of spaces and tabs that starts `line`, up to its first other character.
QString indentationOfLine(const QString &line);

} // namespace varn
