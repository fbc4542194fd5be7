/*
 * A find bar tied to one plain-text editor. Typing searches from the start of the current
 * selection, so the match can grow in place; Return and the down arrow search after the selection,
 * Shift+Return and the up arrow before it. Every search runs through find(), which wraps once to
 * the start or end of the document, selects the match in the editor and turns the field's text red
 * through showFound() when nothing matches. Escape or Done calls close(), which hides the bar and
 * gives focus back to the editor.
 */
#include "editor/FindBar.h"

#include "common/SystemColor.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

namespace varn {

FindBar::FindBar(QPlainTextEdit *text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_field(new QLineEdit(this))
    , m_previous(new QToolButton(this))
    , m_next(new QToolButton(this))
{
    setObjectName(QStringLiteral("sql-editor-find-bar"));
    m_field->setObjectName(QStringLiteral("find-field"));
    m_field->setPlaceholderText(tr("Find"));
    m_field->setClearButtonEnabled(true);
    // The filter lets eventFilter() see Escape and Shift+Return before the line edit handles them.
    m_field->installEventFilter(this);
    m_previous->setObjectName(QStringLiteral("find-previous"));
    m_previous->setArrowType(Qt::UpArrow);
    m_previous->setToolTip(tr("Previous"));
    m_next->setObjectName(QStringLiteral("find-next"));
    m_next->setArrowType(Qt::DownArrow);
    m_next->setToolTip(tr("Next"));
    auto *done = new QToolButton(this);
    done->setObjectName(QStringLiteral("find-done"));
    done->setText(tr("Done"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_previous);
    layout->addWidget(m_next);
    layout->addWidget(done);

    // textEdited fires only on user edits, so setting the field's text in code starts no search.
    connect(m_field, &QLineEdit::textEdited, this, [this] { find(Direction::here); });
    connect(m_field, &QLineEdit::returnPressed, this, &FindBar::findNext);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(done, &QToolButton::clicked, this, &FindBar::close);
    hide();
}

void FindBar::open()
{
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindBar::close()
{
    hide();
    m_text->setFocus(Qt::OtherFocusReason);
}

bool FindBar::findNext()
{
    return find(Direction::forward);
}

bool FindBar::findPrevious()
{
    return find(Direction::backward);
}

bool FindBar::find(Direction direction)
{
    const QString needle = m_field->text();
    // An empty field gives the normal colour rather than red, and the selection stays as it is.
    if (needle.isEmpty()) {
        showFound(true);
        return false;
    }
    QTextDocument *document = m_text->document();
    const QTextCursor current = m_text->textCursor();
    QTextDocument::FindFlags flags;
    QTextCursor from = current;
    if (direction == Direction::backward) {
        flags |= QTextDocument::FindBackward;
        // Searching back from the selection's start skips the current match; forward starts at its
        // end. With "abc" selected at [10,13), next searches from 13 and previous from 10.
        from.setPosition(current.selectionStart());
    } else if (direction == Direction::here) {
        // Searching as one types: the match may grow where it stands.
        from.setPosition(current.selectionStart());
    } else {
        from.setPosition(current.selectionEnd());
    }
    QTextCursor found = document->find(needle, from, flags);
    if (found.isNull()) {
        // A new cursor sits at position 0, and a backward search moves it to the end; after this
        // single wrap, a miss means no match anywhere.
        QTextCursor wrapped(document);
        if (direction == Direction::backward)
            wrapped.movePosition(QTextCursor::End);
        found = document->find(needle, wrapped, flags);
    }
    showFound(!found.isNull());
    if (found.isNull())
        return false;
    m_text->setTextCursor(found);
    return true;
}

void FindBar::showFound(bool found)
{
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, found ? this->palette().color(QPalette::Text) : systemColor::red());
    m_field->setPalette(palette);
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            // Returning true keeps the key from reaching the line edit.
            return true;
        }
        // Only Shift+Return is taken here; plain Return goes to returnPressed and findNext.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ShiftModifier)) {
            findPrevious();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace varn
