#include "editor/SQLHighlighter.h"

#include "common/SystemColor.h"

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
    : QSyntaxHighlighter(static_cast<QObject *>(document))
    , m_target(document)
{
    const std::pair<SQLColour, QColor> colours[] = {
        {SQLColour::number, systemColor::blue()},     {SQLColour::string, systemColor::red()},
        {SQLColour::identifier, systemColor::teal()}, {SQLColour::comment, systemColor::green()},
        {SQLColour::parameter, systemColor::orange()}, {SQLColour::keyword, systemColor::pink()},
    };
    for (const auto &[colour, color] : colours)
        m_formats[std::size_t(colour)].setForeground(color);
    m_map.reset(QStringView());
    attach();
}

void SQLHighlighter::attach()
{
    m_attached = true;
    setDocument(m_target);
}

QTextCharFormat SQLHighlighter::format(SQLColour colour) const
{
    return m_formats[std::size_t(colour)];
}

SQLColour SQLHighlighter::colourAt(qsizetype position) const
{
    const std::vector<SQLColour> &colours = m_map.colours();
    if (position < 0 || position >= qsizetype(colours.size()))
        return SQLColour::plain;
    return colours[std::size_t(position)];
}

void SQLHighlighter::willReplaceText(qsizetype length)
{
    // Laying out every line of a text that gets no colours costs as much as
    // showing it: stay off the document until it is short enough again.
    if (length > sqlColouringLimit && m_attached) {
        m_attached = false;
        setDocument(nullptr);
    }
}

void SQLHighlighter::textChanged(QStringView text, qsizetype position, qsizetype removed, qsizetype added)
{
    const qsizetype newLength = text.size();
    const qsizetype oldLength = newLength - added + removed;
    std::vector<SQLColour> &colours = m_map.colours();

    if (!m_attached) {
        if (newLength > sqlColouringLimit) {
            colours.clear();
            m_mapped = false;
            return;
        }
        m_map.reset(text);
        m_mapped = true;
        attach();
        rehighlight();
        return;
    }

    if (m_mapped && newLength <= sqlColouringLimit) {
        const std::optional<std::vector<qsizetype>> lines =
            m_map.edit(text, position, removed, added, m_target->findBlock(int(position)).blockNumber(),
                       m_target->blockCount());
        if (!lines || qsizetype(lines->size()) > manyLines) {
            rehighlight();
            return;
        }
        for (qsizetype start : *lines)
            rehighlightBlock(m_target->findBlock(int(start)));
        return;
    }

    if (newLength > sqlColouringLimit) {
        // Too long to colour: the old colours stay where their text stays,
        // so only the edited lines can show other colours.
        m_mapped = false;
        if (qsizetype(colours.size()) != oldLength)
            colours.assign(std::size_t(oldLength), SQLColour::plain);
        const SQLColour typed = position > 0 ? colours[std::size_t(position - 1)]
                                : oldLength > 0 ? colours.front()
                                                : SQLColour::plain;
        const auto at = colours.begin() + position;
        const qsizetype kept = std::min(removed, added);
        std::fill(at, at + kept, typed);
        if (added > removed)
            colours.insert(at + kept, std::size_t(added - removed), typed);
        else
            colours.erase(at + kept, at + removed);
        QList<QTextBlock> edited;
        for (QTextBlock block = m_target->findBlock(int(position));
             block.isValid() && block.position() <= position + added; block = block.next()) {
            edited.append(block);
            if (edited.size() > manyLines) {
                rehighlight();
                return;
            }
        }
        for (const QTextBlock &block : std::as_const(edited))
            rehighlightBlock(block);
        return;
    }

    // The previous colours stay for the comparison; their buffer is reused
    // next time.
    std::vector<SQLColour> &old = m_previous;
    old.swap(colours);
    const qsizetype editStart = position;
    const qsizetype oldEnd = position + removed;
    const qsizetype newEnd = position + added;
    m_map.reset(text);
    m_mapped = true;
    if (qsizetype(old.size()) != oldLength) {
        rehighlight();
        return;
    }
    rehighlightChanged(old, editStart, oldEnd, newEnd);
}

// Re-lays out the edited lines and the lines around them whose colours
// changed. (The base class's own handling of the change, which runs next,
// skips every edit until its first full pass has run from the event loop.)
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
        for (QTextBlock block = m_target->findBlock(int(first)); block.isValid() && block.position() <= last;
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
    bool few = collect(0, editStart, 0);
    for (QTextBlock block = m_target->findBlock(int(editStart)); few && block.isValid() && block.position() <= newEnd;
         block = block.next()) {
        changed.append(block);
        few = changed.size() <= manyLines;
    }
    few = few && collect(newEnd, newLength, oldEnd - newEnd);
    if (!few) {
        rehighlight();
        return;
    }
    for (const QTextBlock &block : std::as_const(changed))
        rehighlightBlock(block);
}

void SQLHighlighter::highlightBlock(const QString &text)
{
    // Each colour run is shaped on its own; without the shaped glyphs kept,
    // every paint would shape all visible lines again.
    currentBlock().layout()->setCacheEnabled(true);
    const std::vector<SQLColour> &colours = m_map.colours();
    const qsizetype start = currentBlock().position();
    const qsizetype end = std::min(start + text.size(), qsizetype(colours.size()));
    qsizetype i = start;
    while (i < end) {
        const SQLColour colour = colours[std::size_t(i)];
        qsizetype runEnd = i + 1;
        while (runEnd < end && colours[std::size_t(runEnd)] == colour)
            ++runEnd;
        if (colour != SQLColour::plain)
            setFormat(int(i - start), int(runEnd - i), m_formats[std::size_t(colour)]);
        i = runEnd;
    }
}

} // namespace varn
