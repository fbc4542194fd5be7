#include "editor/SQLHighlighter.h"

#include "common/SystemColor.h"

#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <cstring>

namespace varn {

namespace {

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
    if (position < 0 || position >= qsizetype(m_colours.size()))
        return SQLColour::plain;
    return m_colours[std::size_t(position)];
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

void SQLHighlighter::textChanged(const QString &oldText, const QString &newText, int position, int removed, int added)
{
    const qsizetype oldLength = oldText.size();
    const qsizetype newLength = newText.size();

    // The document's report can count the separator after the last line;
    // when it does not add up, find the changed span from the texts.
    qsizetype editStart = position;
    qsizetype oldEnd = qsizetype(position) + removed;
    qsizetype newEnd = qsizetype(position) + added;
    if (position < 0 || removed < 0 || added < 0 || oldEnd > oldLength || newEnd > newLength
        || newEnd - oldEnd != newLength - oldLength) {
        const qsizetype shorter = std::min(oldLength, newLength);
        editStart = 0;
        while (editStart < shorter && oldText[editStart] == newText[editStart])
            ++editStart;
        qsizetype suffix = 0;
        while (suffix < shorter - editStart && oldText[oldLength - 1 - suffix] == newText[newLength - 1 - suffix])
            ++suffix;
        oldEnd = oldLength - suffix;
        newEnd = newLength - suffix;
    }

    if (!m_attached) {
        if (newLength > sqlColouringLimit) {
            m_colours.clear();
            return;
        }
        colourSQL(newText, m_colours);
        attach();
        rehighlight();
        return;
    }

    // The previous colours stay for the comparison; their buffer is reused
    // next time, so a keystroke allocates nothing.
    std::vector<SQLColour> &old = m_previous;
    old.swap(m_colours);
    if (newLength <= sqlColouringLimit) {
        colourSQL(newText, m_colours);
    } else {
        // Too long to colour: the old colours stay where their text stays.
        if (qsizetype(old.size()) != oldLength)
            old.assign(std::size_t(oldLength), SQLColour::plain);
        const SQLColour typed = editStart > 0 ? old[std::size_t(editStart - 1)]
                                : oldLength > 0 ? old.front()
                                                : SQLColour::plain;
        m_colours.clear();
        m_colours.reserve(std::size_t(newLength));
        m_colours.insert(m_colours.end(), old.begin(), old.begin() + editStart);
        m_colours.insert(m_colours.end(), std::size_t(newEnd - editStart), typed);
        m_colours.insert(m_colours.end(), old.begin() + oldEnd, old.end());
    }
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
    // Past this many lines one pass over the whole text is cheaper than
    // line after line.
    constexpr qsizetype manyLines = 64;
    const SQLColour *now = m_colours.data();
    const SQLColour *before = old.data();
    const qsizetype newLength = qsizetype(m_colours.size());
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
    const qsizetype start = currentBlock().position();
    const qsizetype end = std::min(start + text.size(), qsizetype(m_colours.size()));
    qsizetype i = start;
    while (i < end) {
        const SQLColour colour = m_colours[std::size_t(i)];
        qsizetype runEnd = i + 1;
        while (runEnd < end && m_colours[std::size_t(runEnd)] == colour)
            ++runEnd;
        if (colour != SQLColour::plain)
            setFormat(int(i - start), int(runEnd - i), m_formats[std::size_t(colour)]);
        i = runEnd;
    }
}

} // namespace varn
