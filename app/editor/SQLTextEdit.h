#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QStaticText>
#include <QWidget>

namespace varn {

class SQLTextEdit;

// One line number and where its line starts, in viewport coordinates.
struct LineLabel
{
    int number = 0;
    QRect rect; // the first row of the line

    friend bool operator==(const LineLabel &a, const LineLabel &b)
    {
        return a.number == b.number && a.rect == b.rect;
    }
};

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
    // The view repaints `band` (rows of the area): the numbers there are
    // repainted unless the area shows the very numbers that belong there
    // (a letter typed, the cursor blinking). Looked at by updatePending().
    void updateBand(const QRect &band);
    // Before the view paints: repaints the numbers that changed in the
    // bands since.
    void updatePending();
    // The view scrolled by `dy` pixels.
    void scrollBy(int dy);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // A number's label as shaped in the label font: shaped once, drawn by
    // each paint from here.
    const QStaticText &label(int number, const QFont &font);
    // The labels whose rows meet the rows of `band`, top to bottom.
    QList<LineLabel> labelsMeeting(const QRect &band) const;
    // Keeps what a paint of `region` drew in m_shown.
    void notePainted(const QRegion &region, const QList<LineLabel> &drawn);

    SQLTextEdit *const m_edit;
    QHash<int, QStaticText> m_labels;
    QFont m_labelsFont;
    // The labels the area shows as painted, top to bottom; not known before
    // a paint of the whole area, nor after a paint that left a label drawn
    // in part.
    QList<LineLabel> m_shown;
    bool m_shownKnown = false;
    QRect m_pending;
};

// The plain text view of the SQL editor: Return keeps the line's
// indentation and always starts a new line, and the line numbers sit in the
// left margin.
class SQLTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    using LineLabel = varn::LineLabel;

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
    // The same for the lines that show in viewport rows [top, bottom].
    QList<LineLabel> lineLabels(int top, int bottom) const;
    // Scrolls so that the text from `position` on shows, leaving the cursor
    // and the selection where they are.
    void scrollToPosition(int position);
    // True while the cursor moves only for scrolling.
    bool isScrolling() const { return m_scrolling; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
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
