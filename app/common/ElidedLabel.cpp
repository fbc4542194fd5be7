/*
 * Keeps the whole text in m_fullText and shows, through QLabel::setText, a copy cut to fit. The
 * copy is worked out again whenever the width or the font changes. elided() lays the text out
 * word-wrapped at the given width. It copies each line until the last allowed one, which takes all
 * the remaining text, cut with "…" to one line. The height is capped at lines times line spacing,
 * both by the maximum height and by sizeHint().
 */
#include "common/ElidedLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTextLayout>

namespace varn {

// A count of zero or less is treated as one line.
ElidedLabel::ElidedLabel(int maximumLines, QWidget *parent) : QLabel(parent), m_maximumLines(std::max(1, maximumLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With 3 lines and a 17 px line spacing the label is never taller than 51 px.
    setMaximumHeight(fontMetrics().lineSpacing() * m_maximumLines);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(text);
    updateShownText();
    // The size hint depends on the text, so layouts must ask again.
    updateGeometry();
}

QString ElidedLabel::elided(const QString &text, const QFont &font, int width, int lines)
{
    // No width yet, or nothing to lay out: the text comes back as it is.
    if (width <= 0 || text.isEmpty())
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QString shown;
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
        // With lines = 2, the first line is copied as laid out and the second line takes
        // everything from its start onward.
        if (count == lines) {
            // The last line that fits takes the rest of the text, cut with "…"
            // when the rest is longer than the line.
            const QString rest = text.mid(line.textStart());
            const QFontMetrics metrics(font);
            // Newlines become spaces so the rest measures as one line; elidedText returns it uncut
            // when it fits the width.
            const QString last = metrics.elidedText(QString(rest).replace(u'\n', u' '), Qt::ElideRight, width);
            shown += last;
            break;
        }
        // Earlier lines are copied with their own spaces and newlines, so the shown text keeps
        // them.
        shown += text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return shown;
}

void ElidedLabel::updateShownText()
{
    const int width = contentsRect().width();
    // Before the label has a width, it shows the full text.
    setText(width > 0 ? elided(m_fullText, font(), width, m_maximumLines) : m_fullText);
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QSize hint = QLabel::sizeHint();
    // The height is whichever is smaller: QLabel's own hint or the line cap.
    return QSize(hint.width(), std::min(hint.height(), metrics.lineSpacing() * m_maximumLines));
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Eight average characters wide and one line high.
    return QSize(fontMetrics().averageCharWidth() * 8, fontMetrics().lineSpacing());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The cap is derived from line spacing, which the new font changes.
        setMaximumHeight(fontMetrics().lineSpacing() * m_maximumLines);
        updateShownText();
    }
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent *event)
{
    // The visible text may be cut: Copy takes the whole of it.
    auto *menu = new QMenu(this);
    // Each right-click makes a new menu; it is freed once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(tr("Copy"));
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(m_fullText); });
    menu->popup(event->globalPos());
}

} // namespace varn
