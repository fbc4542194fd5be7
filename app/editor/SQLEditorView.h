#pragma once

#include "common/GapText.h"

#include <QString>
#include <QWidget>
#include <optional>

class QTextDocument;

namespace varn {

class FindBar;
class SQLHighlighter;
class SQLTextEdit;

// The SQL editor: a plain text view with colouring, line numbers, an error
// mark, auto-indent on Return, undo and a find bar (Ctrl+F). All offsets are UTF-16 units of text().
//
// Text flows both ways: every user edit is reported once through
// textEdited(), and setText() replaces the text without reporting it back.
// The selection flows out only, through selectedRangeChanged(). The font
// size follows the "editorFontSize" user default live.
// Main thread only.
class SQLEditorView : public QWidget
{
    Q_OBJECT

public:
    explicit SQLEditorView(QWidget *parent = nullptr);
    ~SQLEditorView() override;

    // The text as the user sees it, lines separated by "\n".
    const QString &text() const { return m_text.text(); }
    // Replaces the whole text (and clears undo) unless it equals text(); the
    // error mark is shown anew for the new text. Line breaks "\r\n" and "\r"
    // become "\n": a text that holds them is reported once through
    // textEdited() in its normalised form.
    void setText(const QString &text);
    // Changes the text to this one as one edit the user can undo (Ctrl+Z),
    // touching only the span that differs; nothing when it equals text().
    // Not reported through textEdited() unless line breaks were normalised,
    // as for setText().
    void editText(const QString &text);

    // 1-based position of an error; marks the token that starts there (a
    // word, a quoted name or literal, an operator, else one character) and
    // scrolls it into view. Absent, 0 or past the end: no mark. Marks only
    // when the position differs from the one marked last.
    void setErrorPosition(std::optional<qint64> position);
    std::optional<qint64> errorPosition() const { return m_errorPosition; }
    // The marked span (start, length), none when nothing is marked.
    std::optional<std::pair<qint64, qint64>> errorMark() const;

    // Points of the monospaced font. Values that are not a positive number
    // stand for the default.
    void setFontSize(double points);
    double fontSize() const { return m_fontSize; }

    // The selection last reported through selectedRangeChanged(), as
    // (location, length).
    std::pair<qint64, qint64> selectedRange() const { return m_reportedSelection; }

    SQLTextEdit *textEdit() const { return m_edit; }
    FindBar *findBar() const { return m_findBar; }
    SQLHighlighter *highlighter() const { return m_highlighter; }

signals:
    // A user edit (typing, paste, undo, ...): `typed` took the place of
    // [position, position + removed) of the text before (for line breaks
    // normalised by setText() or editText(), of the text it was given);
    // text() is the whole new text.
    void textEdited(qint64 position, qint64 removed, const QString &typed);
    // The selection after every change, as (location, length).
    void selectedRangeChanged(qint64 location, qint64 length);

private:
    void contentsChanged(int position, int removed, int added);
    void reportSelection();
    void markError(bool force);

    SQLTextEdit *const m_edit;
    FindBar *const m_findBar;
    SQLHighlighter *m_highlighter = nullptr;
    GapText m_text;
    bool m_replacing = false;
    std::optional<qint64> m_errorPosition;
    std::optional<qint64> m_lastMarkedError;
    std::pair<qint64, qint64> m_reportedSelection{0, 0};
    double m_fontSize = 0;
};

// The text of a document as the user sees it: the raw characters, no-break
// spaces kept, with only the separator between lines turned into "\n".
QString editorText(const QTextDocument *document);

} // namespace varn
