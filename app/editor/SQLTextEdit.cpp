#include "editor/SQLTextEdit.h"

#include "common/CachedScrollBar.h"
#include "common/SystemColor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>

namespace varn {

namespace {

constexpr int minimumNumberWidth = 40;
constexpr int labelRightMargin = 4;
constexpr qreal labelPointSize = 10;

// The plain text layout, told only what an edit really changed. Qt takes a
// change of n units reported as removed and added again (which is how new
// colours are reported) to end 2n units on, lays out the next lines again and
// repaints the whole view; and a report made while another one is handled (a
// line coloured while its edit is being reported) is followed by an empty one
// that repaints the whole view again.
class SQLDocumentLayout : public QPlainTextDocumentLayout
{
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

protected:
    void documentChanged(int from, int removed, int added) override
    {
        if (from < 0)
            return; // already handled
        // The changed span of the new text is [from, from + added); the
        // removed units are gone. At least one unit, so that the span never
        // ends before it starts.
        Q_UNUSED(removed);
        QPlainTextDocumentLayout::documentChanged(from, 0, std::max(added, 1));
    }
};

} // namespace

QString indentationOfLine(const QString &line)
{
    qsizetype end = 0;
    while (end < line.size() && (line[end] == u' ' || line[end] == u'\t'))
        ++end;
    return line.left(end);
}

LineNumberArea::LineNumberArea(SQLTextEdit *edit)
    : QWidget(edit)
    , m_edit(edit)
{
    setObjectName(QStringLiteral("sql-editor-line-numbers"));
    // Its paint fills all it repaints: the frame beneath need not be
    // painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QFont LineNumberArea::labelFont() const
{
    QFont font = this->font();
    font.setPointSizeF(labelPointSize);
    return font;
}

int LineNumberArea::widthFor(int lines) const
{
    const int digits = int(QString::number(std::max(1, lines)).size());
    const QFontMetrics metrics(labelFont());
    return std::max(minimumNumberWidth, metrics.horizontalAdvance(u'9') * digits + 2 * labelRightMargin);
}

QSize LineNumberArea::sizeHint() const
{
    return QSize(widthFor(m_edit->blockCount()), 0);
}

const QStaticText &LineNumberArea::label(int number, const QFont &font)
{
    // A few screens' worth is plenty; scrolling through a long text would
    // otherwise keep every number.
    if (font != m_labelsFont || m_labels.size() > 4096) {
        m_labels.clear();
        m_labelsFont = font;
    }
    auto found = m_labels.find(number);
    if (found == m_labels.end()) {
        QStaticText text(QString::number(number));
        text.setTextFormat(Qt::PlainText);
        text.setPerformanceHint(QStaticText::AggressiveCaching);
        text.prepare(QTransform(), font);
        found = m_labels.insert(number, text);
    }
    return *found;
}

void LineNumberArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    const QFont font = labelFont();
    painter.setFont(font);
    painter.setPen(systemColor::tertiaryText(palette()));
    const int right = width() - labelRightMargin;
    // Placed as drawText(place, AlignRight | AlignVCenter) places one line.
    const qreal lineHeight = QFontMetricsF(font).height();
    // A keystroke repaints the band of its own line only.
    const QRect band = event->rect();
    for (const SQLTextEdit::LineLabel &line : m_edit->visibleLineLabels()) {
        if (line.rect.top() > band.bottom())
            break;
        if (line.rect.top() + line.rect.height() <= band.top())
            continue;
        const QStaticText &text = label(line.number, font);
        const QPointF at(right - text.size().width(), line.rect.top() + (line.rect.height() - lineHeight) / 2);
        painter.drawStaticText(at, text);
    }
}

SQLTextEdit::SQLTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_lineNumbers(new LineNumberArea(this))
{
    auto *document = new QTextDocument(this);
    document->setDocumentLayout(new SQLDocumentLayout(document));
    setDocument(document);
    setObjectName(QStringLiteral("sql-editor"));
    setAccessibleName(QStringLiteral("sql-editor"));
    // Each change of the number of lines sets the vertical bar's range, and
    // a repaint of the whole view repaints both bars.
    useCachedScrollBars(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &SQLTextEdit::updateMargin);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        if (dy != 0)
            m_lineNumbers->scroll(0, dy);
        else
            m_lineNumbers->update(0, rect.y(), m_lineNumbers->width(), rect.height());
    });
    updateMargin();
}

void SQLTextEdit::useCachedScrollBars(QPlainTextEdit *edit)
{
    // A replaced bar keeps only the scroll area's own connections. The text
    // view's own one pages by the rows the lines take, wrapped lines
    // included, where the bar alone would page by its step.
    auto *vertical = new CachedScrollBar(Qt::Vertical, edit);
    edit->setVerticalScrollBar(vertical);
    QObject::connect(vertical, SIGNAL(actionTriggered(int)), edit, SLOT(_q_verticalScrollbarActionTriggered(int)));
    edit->setHorizontalScrollBar(new CachedScrollBar(Qt::Horizontal, edit));
}

void SQLTextEdit::updateMargin()
{
    if (!m_marginHeld)
        setMarginWidth(m_lineNumbers->widthFor(blockCount()));
}

void SQLTextEdit::setMarginWidth(int width)
{
    if (width != m_marginWidth) {
        m_marginWidth = width;
        setViewportMargins(width, 0, 0, 0);
    }
    const QRect contents = contentsRect();
    m_lineNumbers->setGeometry(contents.left(), contents.top(), width, contents.height());
}

void SQLTextEdit::replaceText(const QString &text)
{
    m_marginHeld = true;
    setMarginWidth(m_lineNumbers->widthFor(int(text.count(u'\n')) + 1));
    setPlainText(text);
    m_marginHeld = false;
    updateMargin();
}

void SQLTextEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    setMarginWidth(m_marginWidth);
}

QList<SQLTextEdit::LineLabel> SQLTextEdit::visibleLineLabels() const
{
    QList<LineLabel> labels;
    const int bottom = viewport()->height();
    const QTextBlock last = document()->lastBlock();
    // Each line starts where the one above it ends: asking the view for the
    // geometry of every line would walk down from the first line each time.
    QTextBlock block = firstVisibleBlock();
    if (!block.isValid())
        return labels;
    const QRectF first = blockBoundingGeometry(block);
    const QPointF offset = contentOffset();
    qreal top = first.top();
    for (; block.isValid(); block = block.next()) {
        const QRectF rect = blockBoundingRect(block);
        const QRectF geometry = QRectF(first.left(), top, rect.width(), rect.height()).translated(offset);
        top += rect.height();
        if (geometry.top() > bottom)
            break;
        if (block == last && block.length() <= 1)
            break; // an empty text, or the empty line after a final line feed
        if (!block.isVisible() || geometry.bottom() < 0)
            continue;
        int rowHeight = int(geometry.height());
        if (const QTextLayout *layout = block.layout(); layout && layout->lineCount() > 0)
            rowHeight = int(std::ceil(layout->lineAt(0).height()));
        labels.append({block.blockNumber() + 1,
                       QRect(0, int(std::floor(geometry.top() + document()->documentMargin())), 0, rowHeight)});
    }
    return labels;
}

void SQLTextEdit::scrollToPosition(int position)
{
    // The widget scrolls only to its own cursor: move the cursor there,
    // keep the scroll position it leads to, and put the cursor back.
    m_scrolling = true;
    const QTextCursor saved = textCursor();
    QTextCursor there(document());
    there.setPosition(std::clamp(position, 0, document()->characterCount() - 1));
    setTextCursor(there);
    ensureCursorVisible();
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    setTextCursor(saved);
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
    m_scrolling = false;
}

void SQLTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Shift+Return would insert a line separator inside the line;
        // Return with Ctrl, Alt or Meta is left to the window's shortcuts.
        if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            event->ignore();
            return;
        }
        insertLineBreak();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SQLTextEdit::insertLineBreak()
{
    const QTextCursor cursor = textCursor();
    const QTextBlock line = document()->findBlock(cursor.selectionStart());
    // Inserted as typing is, so that undo, colouring and the numbers follow.
    insertPlainText(QStringLiteral("\n") + indentationOfLine(line.text()));
    ensureCursorVisible();
}

} // namespace varn
