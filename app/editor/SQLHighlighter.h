#pragma once

#include "editor/SQLColouring.h"

#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <array>
#include <vector>

class QTextDocument;

namespace varn {

// Colours one editor document. An edit colours its own lines again and the
// lines below whose colours it changes (strings, quoted names and block
// comments cross lines), and only the lines whose colours changed are re-laid
// out, so a keystroke in a long script touches a line or two. Formats live in the
// line layouts, never in the document: colouring adds no undo steps and no
// edits.
//
// A text above the colouring limit keeps the colours it had; typed text
// takes the colour of the text before it. A text that arrives above the
// limit as a whole is shown without colours, and the highlighter stays off
// the document until an edit brings it under the limit again.
class SQLHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit SQLHighlighter(QTextDocument *document);

    // Before the document's whole text is replaced by one of `length` units.
    void willReplaceText(qsizetype length);
    // After every change of the document's text, before the highlighter's own
    // handling of the same change: [position, position + removed) of the
    // text before became [position, position + added) of `text`.
    void textChanged(QStringView text, qsizetype position, qsizetype removed, qsizetype added);

    // The colour of one unit of the current text (plain when out of range).
    SQLColour colourAt(qsizetype position) const;
    QTextCharFormat format(SQLColour colour) const;

protected:
    void highlightBlock(const QString &text) override;

private:
    void attach();
    void rehighlightChanged(const std::vector<SQLColour> &old, qsizetype editStart, qsizetype oldEnd,
                            qsizetype newEnd);

    QTextDocument *const m_target;
    bool m_attached = false;
    SQLColourMap m_map;
    // Whether the map's colours are those of the text (not the ones carried
    // over above the limit).
    bool m_mapped = true;
    std::vector<SQLColour> m_previous;
    std::array<QTextCharFormat, 7> m_formats;
};

} // namespace varn
