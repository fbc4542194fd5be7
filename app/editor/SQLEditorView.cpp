#include "editor/SQLEditorView.h"

#include "editor/FindBar.h"
#include "editor/SQLHighlighter.h"
#include "editor/SQLTextEdit.h"
#include "common/SystemColor.h"
#include "model/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>

namespace varn {

namespace {

bool isWordUnit(QChar c)
{
    // Identifiers may hold any letter, also one written as a surrogate pair.
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.isSurrogate() || c.isMark();
}

bool isOperatorUnit(QChar c)
{
    return QStringView(u"+-*/<>=~!@#%^&|`?").contains(c);
}

// Units of the token that starts at `start`: a word, a quoted identifier or
// literal up to its closing quote (doubled quotes inside), a run of
// operator characters, or else the one character.
qsizetype errorTokenLength(QStringView text, qsizetype start)
{
    const QChar first = text[start];
    qsizetype end = start + 1;
    if (first == u'"' || first == u'\'') {
        while (end < text.size()) {
            if (text[end] != first) {
                ++end;
            } else if (end + 1 < text.size() && text[end + 1] == first) {
                end += 2;
            } else {
                ++end;
                break;
            }
        }
    } else if (isWordUnit(first)) {
        while (end < text.size() && isWordUnit(text[end]))
            ++end;
    } else if (isOperatorUnit(first)) {
        while (end < text.size() && isOperatorUnit(text[end]))
            ++end;
    }
    return end - start;
}

void assertMainThread()
{
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "SQLEditorView",
               "used off the main thread");
}

} // namespace

QString editorText(const QTextDocument *document)
{
    // toPlainText() would also turn no-break spaces into spaces and line
    // separators into line feeds, changing literals the user wrote.
    QString text = document->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

SQLEditorView::SQLEditorView(QWidget *parent)
    : QWidget(parent)
    , m_edit(new SQLTextEdit(this))
    , m_findBar(new FindBar(m_edit, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_findBar);
    layout->addWidget(m_edit, 1);

    m_edit->setUndoRedoEnabled(true);
    m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_edit->document()->setDocumentMargin(4);

    // The document reports each change before it lays out the changed lines
    // again: the highlighter colours them in time.
    m_highlighter = new SQLHighlighter(m_edit->document());
    connect(m_edit->document(), &QTextDocument::contentsChange, this, &SQLEditorView::contentsChanged);

    connect(m_edit, &QPlainTextEdit::cursorPositionChanged, this, &SQLEditorView::reportSelection);
    connect(m_edit, &QPlainTextEdit::selectionChanged, this, &SQLEditorView::reportSelection);

    auto addFindAction = [this](QKeySequence::StandardKey key, auto slot) {
        auto *action = new QAction(this);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, m_findBar, slot);
        this->addAction(action);
    };
    addFindAction(QKeySequence::Find, &FindBar::open);
    addFindAction(QKeySequence::FindNext, [this] { m_findBar->findNext(); });
    addFindAction(QKeySequence::FindPrevious, [this] { m_findBar->findPrevious(); });

    UserDefaults &defaults = UserDefaults::shared();
    setFontSize(defaults.editorFontSize());
    connect(&defaults, &UserDefaults::editorFontSizeChanged, this, &SQLEditorView::setFontSize);
}

SQLEditorView::~SQLEditorView()
{
    // The document goes with the text view; nothing may report from it now.
    disconnect(m_edit->document(), nullptr, this, nullptr);
    disconnect(m_edit, nullptr, this, nullptr);
}

void SQLEditorView::setText(const QString &text)
{
    assertMainThread();
    if (m_text.equals(text))
        return;
    m_replacing = true;
    m_highlighter->willReplaceText(text.size());
    m_edit->replaceText(text);
    m_replacing = false;
    // The old mark went with the old text; the new text gets its own, even
    // at the same position.
    markError(true);
    reportSelection();
    if (!m_text.equals(text))
        emit textEdited(0, text.size(), m_text.text());
}

void SQLEditorView::editText(const QString &text)
{
    assertMainThread();
    // A bound tab hands every edit back: the very text shown, unchanged.
    if (text.size() == m_text.size() && text.constData() == m_text.text().constData())
        return;
    QString wanted = text;
    wanted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    wanted.replace(u'\r', u'\n');
    const QString &current = m_text.text();
    if (wanted == current) {
        if (text != wanted)
            emit textEdited(0, text.size(), current);
        return;
    }
    // Only the span that differs is replaced, so the cursor and the view
    // stay where they were outside it; never inside a surrogate pair.
    const qsizetype shorter = std::min(current.size(), wanted.size());
    qsizetype prefix = 0;
    while (prefix < shorter && current[prefix] == wanted[prefix])
        ++prefix;
    if (prefix > 0 && current[prefix - 1].isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && current[current.size() - 1 - suffix] == wanted[wanted.size() - 1 - suffix])
        ++suffix;
    if (suffix > 0 && current[current.size() - suffix].isLowSurrogate())
        --suffix;

    QTextCursor cursor(m_edit->document());
    cursor.setPosition(int(prefix));
    cursor.setPosition(int(current.size() - suffix), QTextCursor::KeepAnchor);
    m_replacing = true;
    cursor.beginEditBlock();
    cursor.insertText(wanted.mid(prefix, wanted.size() - prefix - suffix));
    cursor.endEditBlock();
    m_replacing = false;
    markError(true);
    reportSelection();
    if (text != wanted)
        emit textEdited(0, text.size(), m_text.text());
}

void SQLEditorView::contentsChanged(int position, int removed, int added)
{
    QTextDocument *document = m_edit->document();
    const qsizetype oldLength = m_text.size();
    const qsizetype newLength = document->characterCount() - 1;
    qsizetype start = position;
    qsizetype oldEnd = qsizetype(position) + removed;
    qsizetype newEnd = qsizetype(position) + added;
    // The document's report can count the separator after the last line.
    if (oldEnd == oldLength + 1 && newEnd == newLength + 1 && removed > 0 && added > 0) {
        --oldEnd;
        --newEnd;
    }
    if (start >= 0 && start <= oldEnd && start <= newEnd && oldEnd <= oldLength && newEnd <= newLength
        && newEnd - oldEnd == newLength - oldLength) {
        // Only the reported span is read back: a keystroke copies no more
        // than the units it typed, a few of them one by one.
        QString typed;
        if (newEnd - start <= 16) {
            typed.resize(newEnd - start);
            for (qsizetype i = start; i < newEnd; ++i)
                typed[i - start] = document->characterAt(int(i));
        } else {
            QTextCursor cursor(document);
            cursor.setPosition(int(start));
            cursor.setPosition(int(newEnd), QTextCursor::KeepAnchor);
            typed = cursor.selectedText();
        }
        typed.replace(QChar::ParagraphSeparator, u'\n');
        if (oldEnd - start == typed.size() && m_text.mid(start, typed.size()) == typed)
            return; // formats only
        m_text.replace(start, oldEnd - start, typed);
        m_highlighter->textChanged(m_text, start, oldEnd - start, newEnd - start);
        if (!m_replacing)
            emit textEdited(start, oldEnd - start, typed);
        return;
    }
    QString text = editorText(document);
    const QString &old = m_text.text();
    if (text == old)
        return; // formats only
    // Where the report does not add up, the changed span comes from the
    // texts.
    const qsizetype shorter = std::min(oldLength, newLength);
    start = 0;
    while (start < shorter && old[start] == text[start])
        ++start;
    qsizetype suffix = 0;
    while (suffix < shorter - start && old[oldLength - 1 - suffix] == text[newLength - 1 - suffix])
        ++suffix;
    oldEnd = oldLength - suffix;
    newEnd = newLength - suffix;
    const QString typed = text.mid(start, newEnd - start);
    m_text = std::move(text);
    m_highlighter->textChanged(m_text, start, oldEnd - start, newEnd - start);
    if (!m_replacing)
        emit textEdited(start, oldEnd - start, typed);
}

void SQLEditorView::reportSelection()
{
    if (m_replacing || m_edit->isScrolling())
        return;
    const QTextCursor cursor = m_edit->textCursor();
    const std::pair<qint64, qint64> range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    if (range == m_reportedSelection)
        return;
    m_reportedSelection = range;
    emit selectedRangeChanged(range.first, range.second);
}

void SQLEditorView::setErrorPosition(std::optional<qint64> position)
{
    assertMainThread();
    m_errorPosition = position;
    markError(false);
}

void SQLEditorView::markError(bool force)
{
    if (!force && m_errorPosition == m_lastMarkedError)
        return;
    m_lastMarkedError = m_errorPosition;
    QList<QTextEdit::ExtraSelection> marks;
    const qint64 length = m_text.size();
    if (m_errorPosition && *m_errorPosition > 0 && *m_errorPosition <= length) {
        const qint64 start = *m_errorPosition - 1;
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(m_edit->document());
        mark.cursor.setPosition(int(start));
        mark.cursor.setPosition(int(start + errorTokenLength(m_text.text(), start)), QTextCursor::KeepAnchor);
        QColor background = systemColor::red();
        background.setAlphaF(0.3f);
        mark.format.setBackground(background);
        marks.append(mark);
    }
    m_edit->setExtraSelections(marks);
    if (!marks.isEmpty())
        m_edit->scrollToPosition(marks.front().cursor.selectionStart());
}

std::optional<std::pair<qint64, qint64>> SQLEditorView::errorMark() const
{
    const QList<QTextEdit::ExtraSelection> marks = m_edit->extraSelections();
    if (marks.isEmpty())
        return std::nullopt;
    const QTextCursor &cursor = marks.front().cursor;
    return std::pair<qint64, qint64>(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
}

void SQLEditorView::setFontSize(double points)
{
    assertMainThread();
    if (!std::isfinite(points) || points <= 0)
        points = UserDefaults::editorFontSizeDefault;
    if (points == m_fontSize)
        return;
    m_fontSize = points;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    m_edit->setFont(font);
}

} // namespace varn
