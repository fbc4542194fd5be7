#include "editor/SQLHighlighter.h"

#include "common/SystemColor.h"
#include "editor/SQLEditorView.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cstring>

namespace varn {

namespace {

// Past this many lines one pass over the whole text is cheaper than line
// after line.
constexpr qsizetype manyLines = 64;

// Offset of the first unit where a and b differ, or n.
qsizetype firstDifference(const SQLColour *a, const SQLColour *b, qsizetype n)
{
    constexpr qsizetype chunk = 256;
    qsizetype i = 0;
    while (i + chunk <= n && std::memcmp(a + i, b + i, chunk) == 0)
        i += chunk;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Offset of the last unit where a and b differ, or -1.
qsizetype lastDifference(const SQLColour *a, const SQLColour *b, qsizetype n)
{
    constexpr qsizetype chunk = 256;
    qsizetype i = n;
    while (i - chunk >= 0 && std::memcmp(a + i - chunk, b + i - chunk, chunk) == 0)
        i -= chunk;
    while (i > 0 && a[i - 1] == b[i - 1])
        --i;
    return i - 1;
}

} // namespace

SQLHighlighter::SQLHighlighter(QTextDocument *document)
    : QObject(document)
    , m_document(document)
{
    const std::pair<SQLColour, QColor> colours[] = {
        {SQLColour::number, systemColor::blue()},     {SQLColour::string, systemColor::red()},
        {SQLColour::identifier, systemColor::teal()}, {SQLColour::comment, systemColor::green()},
        {SQLColour::parameter, systemColor::orange()}, {SQLColour::keyword, systemColor::pink()},
    };
    for (const auto &[colour, color] : colours)
        m_formats[std::size_t(colour)].setForeground(color);
    m_map.reset(editorText(document));

    colourAll(0, -1);
}

QTextCharFormat SQLHighlighter::format(SQLColour colour) const
{
    return m_formats[std::size_t(colour)];
}

SQLColour SQLHighlighter::colourAt(qsizetype position) const
{
    if (!m_mapped)
        return position >= 0 && position < m_carried.size() ? m_carried.at(position) : SQLColour::plain;
    if (position < 0 || position >= m_map.size())
        return SQLColour::plain;
    return m_map.colourAt(position);
}

void SQLHighlighter::willReplaceText(qsizetype length)
{
    // Colouring every line of a text that gets no colours costs as much as
    // showing it: leave the lines alone until it is short enough again.
    if (length > sqlColouringLimit)
        m_colouring = false;
}

void SQLHighlighter::colourLine(const QTextBlock &block, bool edited)
{
    QTextLayout *layout = block.layout();
    if (!layout)
        return;
    QList<QTextLayout::FormatRange> ranges;
    if (m_colouring) {
        const qsizetype start = block.position();
        const qsizetype end = start + block.length() - 1;
        qsizetype i = start;
        while (i < end) {
            const SQLColour colour = colourAt(i);
            qsizetype runEnd = i + 1;
            while (runEnd < end && colourAt(runEnd) == colour)
                ++runEnd;
            if (colour != SQLColour::plain)
                ranges.append({int(i - start), int(runEnd - i), m_formats[std::size_t(colour)]});
            i = runEnd;
        }
    }
    if (ranges == layout->formats())
        return;

    // Each colour run is shaped on its own; without the shaped glyphs kept,
    // every paint would shape all visible lines again.
    if (!ranges.isEmpty())
        layout->setCacheEnabled(true);
    layout->setFormats(ranges);
    // The document lays out the lines its edit touched by itself.
    if (!edited)
        m_document->markContentsDirty(block.position(), block.length());
}

void SQLHighlighter::colourAll(qsizetype editStart, qsizetype editEnd)
{
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        colourLine(block, block.position() <= editEnd && block.position() + block.length() - 1 >= editStart);
}

void SQLHighlighter::colourEdited(qsizetype from, qsizetype to)
{
    for (QTextBlock block = m_document->findBlock(int(from)); block.isValid() && block.position() <= to;
         block = block.next())
        colourLine(block, true);
}

void SQLHighlighter::textChanged(const GapText &text, qsizetype position, qsizetype removed, qsizetype added)
{
    const qsizetype newLength = text.size();
    const qsizetype oldLength = newLength - added + removed;
    const qsizetype editEnd = position + added;

    if (!m_colouring) {
        if (newLength > sqlColouringLimit) {
            m_carried.assign({});
            m_mapped = false;
            colourEdited(position, editEnd);
            return;
        }
        m_map.reset(text.text());
        m_mapped = true;
        m_colouring = true;
        colourAll(position, editEnd);
        return;
    }

    if (m_mapped && newLength <= sqlColouringLimit) {
        // Split at the edited line's start: reading the whole text in one
        // piece would move every unit behind the edit.
        const QTextBlock first = m_document->findBlock(int(position));
        const std::optional<std::vector<qsizetype>> lines =
            m_map.edit(text.pieces(first.position()), position, removed, added, first.blockNumber(),
                       m_document->blockCount());
        if (!lines || qsizetype(lines->size()) > manyLines) {
            colourAll(position, editEnd);
            return;
        }
        colourEdited(position, editEnd);
        for (qsizetype start : *lines) {
            const QTextBlock block = m_document->findBlock(int(start));
            if (block.position() > editEnd || block.position() + block.length() - 1 < position)
                colourLine(block, false);
        }
        return;
    }

    if (newLength > sqlColouringLimit) {
        // Too long to colour: the old colours stay where their text stays,
        // so only the edited lines can show other colours.
        if (m_mapped) {
            m_carried.assign(m_map.takeColours());
            m_mapped = false;
        }
        if (m_carried.size() != oldLength)
            m_carried.assign(std::vector<SQLColour>(std::size_t(oldLength), SQLColour::plain));
        const SQLColour typed = position > 0 ? m_carried.at(position - 1)
                                : oldLength > 0 ? m_carried.at(0)
                                                : SQLColour::plain;
        const std::vector<SQLColour> units(std::size_t(added), typed);
        m_carried.replace(position, removed, units.data(), added);
        colourEdited(position, editEnd);
        return;
    }

    // Back under the limit: the carried colours stay for the comparison.
    const std::vector<SQLColour> old = m_carried.take();
    m_map.reset(text.text());
    m_mapped = true;
    if (qsizetype(old.size()) != oldLength) {
        colourAll(position, editEnd);
        return;
    }
    rehighlightChanged(old, position, position + removed, editEnd);
}

// Colours the edited lines and the lines around them whose colours changed.
void SQLHighlighter::rehighlightChanged(const std::vector<SQLColour> &old, qsizetype editStart, qsizetype oldEnd,
                                        qsizetype newEnd)
{
    const SQLColour *now = m_map.colours().data();
    const SQLColour *before = old.data();
    const qsizetype newLength = qsizetype(m_map.colours().size());
    QList<QTextBlock> changed;

    auto collect = [&](qsizetype from, qsizetype to, qsizetype shift) {
        const qsizetype first = from + firstDifference(now + from, before + from + shift, to - from);
        if (first >= to)
            return true;
        const qsizetype last = from + lastDifference(now + from, before + from + shift, to - from);
        for (QTextBlock block = m_document->findBlock(int(first)); block.isValid() && block.position() <= last;
             block = block.next()) {
            const qsizetype start = std::max<qsizetype>(block.position(), from);
            const qsizetype end = std::min<qsizetype>(block.position() + block.length() - 1, to);
            if (end > start && std::memcmp(now + start, before + start + shift, std::size_t(end - start)) != 0) {
                changed.append(block);
                if (changed.size() > manyLines)
                    return false;
            }
        }
        return true;
    };
    const bool few = collect(0, editStart, 0) && collect(newEnd, newLength, oldEnd - newEnd);
    if (!few) {
        colourAll(editStart, newEnd);
        return;
    }
    colourEdited(editStart, newEnd);
    for (const QTextBlock &block : std::as_const(changed))
        if (block.position() > newEnd || block.position() + block.length() - 1 < editStart)
            colourLine(block, false);
}

} // namespace varn
