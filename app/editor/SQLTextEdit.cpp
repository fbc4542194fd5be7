#include "editor/SQLTextEdit.h"

#include "common/CachedScrollBar.h"
#include "common/SystemColor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>
#include <cmath>
#include <utility>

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
        const int span = std::max(added, 1);
        // An edit within one line that colours it anew drops the line's
        // layout before it is reported: the rows the line took before can no
        // longer be measured, only read from its count. When it now takes
        // more or fewer rows, the lines below it move: the whole view is
        // repainted.
        const QTextBlock line = document()->findBlock(from);
        const bool oneLine = line.isValid() && line.contains(from + span - 1);
        const int rowsBefore = line.lineCount();
        QPlainTextDocumentLayout::documentChanged(from, 0, span);
        if (oneLine && line.isValid() && line.lineCount() != rowsBefore) {
            emit documentSizeChanged(documentSize());
            emit update();
        }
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

namespace {

// Whether the label's row meets the rows of `band`.
bool meets(const LineLabel &label, const QRect &band)
{
    return label.rect.top() <= band.bottom() && label.rect.top() + label.rect.height() > band.top();
}

} // namespace

QList<LineLabel> LineNumberArea::labelsMeeting(const QRect &band) const
{
    // Only the lines near the band are looked at. A label's row starts up to
    // the document margin below its line's top.
    const int reach = int(std::ceil(m_edit->document()->documentMargin())) + 1;
    QList<LineLabel> labels = m_edit->lineLabels(band.top() - reach, band.bottom() + reach);
    labels.removeIf([&](const LineLabel &line) { return !meets(line, band); });
    return labels;
}

void LineNumberArea::updateBand(const QRect &band)
{
    // A change of the whole view (a line break, a resize) repaints every
    // number.
    if (!m_shownKnown || (band.top() <= 0 && band.bottom() >= height() - 1)) {
        update();
        m_pending = QRect();
        return;
    }
    // Looked at when the view paints: the lines are laid out by then, and a
    // keystroke, which asks for several bands, is looked at once.
    m_pending |= band;
}

void LineNumberArea::updatePending()
{
    const QRect band = std::exchange(m_pending, QRect());
    if (band.isNull())
        return;
    if (!m_shownKnown) {
        update();
        return;
    }
    const QList<LineLabel> now = labelsMeeting(band);
    // A label that changed is repainted whole, also where it reaches past
    // the band.
    QRect changed;
    const auto add = [&](const LineLabel &line) {
        changed |= QRect(0, band.top(), width(), band.height()) | QRect(0, line.rect.top(), width(), line.rect.height());
    };
    for (const LineLabel &line : std::as_const(m_shown))
        if (meets(line, band) && !now.contains(line))
            add(line);
    for (const LineLabel &line : now)
        if (!m_shown.contains(line))
            add(line);
    if (!changed.isNull())
        update(changed);
}

void LineNumberArea::scrollBy(int dy)
{
    scroll(0, dy);
    m_pending.translate(0, dy);
    // The pixels move with the labels; the rows scrolled in get painted.
    for (LineLabel &line : m_shown)
        line.rect.translate(0, dy);
    m_shown.removeIf([&](const LineLabel &line) { return !meets(line, rect()); });
}

void LineNumberArea::notePainted(const QRegion &region, const QList<LineLabel> &drawn)
{
    if (QRegion(rect()).subtracted(region).isEmpty()) {
        m_shown = drawn;
        m_shownKnown = true;
        return;
    }
    const QRect band = region.boundingRect();
    if (!m_shownKnown || region.rectCount() != 1 || band.left() > 0 || band.right() < width() - 1) {
        m_shownKnown = false;
        return;
    }
    // A label drawn anew, or one painted over, must lie in the band as far
    // as it shows: else the area shows parts of two.
    const auto covered = [&](const LineLabel &line) {
        const QRect rows = QRect(0, line.rect.top(), width(), line.rect.height()) & rect();
        return rows.isEmpty() || (rows.top() >= band.top() && rows.bottom() <= band.bottom());
    };
    QList<LineLabel> kept;
    for (const LineLabel &line : std::as_const(m_shown)) {
        if (!meets(line, band))
            kept.append(line);
        else if (!drawn.contains(line) && !covered(line))
            m_shownKnown = false;
    }
    for (const LineLabel &line : drawn)
        if (!m_shown.contains(line) && !covered(line))
            m_shownKnown = false;
    if (!m_shownKnown)
        return;
    kept.append(drawn);
    std::sort(kept.begin(), kept.end(),
              [](const LineLabel &a, const LineLabel &b) { return a.rect.top() < b.rect.top(); });
    m_shown = kept;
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
    const QList<LineLabel> drawn = labelsMeeting(event->rect());
    for (const LineLabel &line : drawn) {
        const QStaticText &text = label(line.number, font);
        const QPointF at(right - text.size().width(), line.rect.top() + (line.rect.height() - lineHeight) / 2);
        painter.drawStaticText(at, text);
    }
    notePainted(event->region(), drawn);
}

void LineNumberArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_shownKnown = false;
}

void LineNumberArea::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The labels look different: all of them are painted again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange) {
        m_shownKnown = false;
        update();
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
            m_lineNumbers->scrollBy(dy);
        else
            m_lineNumbers->updateBand(QRect(0, rect.y(), m_lineNumbers->width(), rect.height()));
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

void SQLTextEdit::paintEvent(QPaintEvent *event)
{
    m_lineNumbers->updatePending();
    QPlainTextEdit::paintEvent(event);
}

void SQLTextEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    setMarginWidth(m_marginWidth);
}

QList<SQLTextEdit::LineLabel> SQLTextEdit::visibleLineLabels() const
{
    return lineLabels(0, viewport()->height());
}

QList<SQLTextEdit::LineLabel> SQLTextEdit::lineLabels(int top, int bottom) const
{
    QList<LineLabel> labels;
    const QTextBlock last = document()->lastBlock();
    // Each line starts where the one above it ends: asking the view for the
    // geometry of every line would walk down from the first line each time.
    // Lines above the band are only measured.
    QTextBlock block = firstVisibleBlock();
    if (!block.isValid())
        return labels;
    const qreal margin = document()->documentMargin();
    qreal y = blockBoundingGeometry(block).top() + contentOffset().y();
    for (int number = block.blockNumber() + 1; block.isValid(); block = block.next(), ++number) {
        if (y > bottom)
            break;
        const qreal lineTop = y;
        const qreal height = blockBoundingRect(block).height();
        y += height;
        if (block == last && block.length() <= 1)
            break; // an empty text, or the empty line after a final line feed
        if (y < top || !block.isVisible())
            continue;
        int rowHeight = int(height);
        if (const QTextLayout *layout = block.layout(); layout && layout->lineCount() > 0)
            rowHeight = int(std::ceil(layout->lineAt(0).height()));
        labels.append({number, QRect(0, int(std::floor(lineTop + margin)), 0, rowHeight)});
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
