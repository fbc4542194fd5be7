#pragma once

#include "common/GapText.h"
#include "editor/SQLColouring.h"

#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <array>
#include <vector>

class QTextBlock;
class QTextDocument;

namespace varn {

// Colours one editor document. Formats live in the line layouts
// (QTextLayout::setFormats), never in the document: colouring adds no undo
// steps and no edits. An edit gives its own lines their colours while the
// document reports the change, before the lines are laid out again, so the
// view repaints what the edit itself touched; a line further away is laid
// out again only when its colours changed (strings, quoted names and block
// comments cross lines).
//
// A text above the colouring limit keeps the colours it had; typed text
// takes the colour of the text before it. A text that arrives above the
// limit as a whole is shown without colours until an edit brings it under
// the limit again.
class SQLHighlighter : public QObject
{
    Q_OBJECT

public:
    explicit SQLHighlighter(QTextDocument *document);

    // Before the document's whole text is replaced by one of `length` units.
    void willReplaceText(qsizetype length);
    // From the document's report of every change of its text, which comes
    // before its lines are laid out again: [position, position + removed) of
    // the text before became [position, position + added) of `text`. The
    // whole text is read only while it is short enough to colour.
    void textChanged(const GapText &text, qsizetype position, qsizetype removed, qsizetype added);

    // The colour of one unit of the current text (plain when out of range).
    SQLColour colourAt(qsizetype position) const;
    QTextCharFormat format(SQLColour colour) const;

private:
    // Gives the line the colours of colourAt(). A line outside the span the
    // document is about to lay out again is marked for layout when its
    // colours changed.
    void colourLine(const QTextBlock &block, bool edited);
    // Every line of the document.
    void colourAll(qsizetype editStart, qsizetype editEnd);
    // The lines that hold [from, to] of the new text.
    void colourEdited(qsizetype from, qsizetype to);
    void rehighlightChanged(const std::vector<SQLColour> &old, qsizetype editStart, qsizetype oldEnd,
                            qsizetype newEnd);

    QTextDocument *const m_document;
    // Whether the lines carry colours at all (not after a text that arrived
    // above the limit).
    bool m_colouring = true;
    SQLColourMap m_map;
    // Whether the map's colours are those of the text (not the ones carried
    // over above the limit).
    bool m_mapped = true;
    // Above the limit: the colours the text had, following its edits.
    GapBuffer<std::vector<SQLColour>> m_carried;
    std::array<QTextCharFormat, 7> m_formats;
};

} // namespace varn
