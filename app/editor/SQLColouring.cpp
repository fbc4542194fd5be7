#include "editor/SQLColouring.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

namespace varn {

namespace {

using namespace std::string_view_literals;

// The keywords grouped by first letter, so a lookup compares a handful.
using KeywordBuckets = std::array<std::vector<std::string_view>, 26>;

const KeywordBuckets &keywords()
{
    static const KeywordBuckets buckets = [] {
        static constexpr std::array<std::string_view, 99> words = {
            "select"sv, "from"sv, "where"sv, "insert"sv, "into"sv, "values"sv, "update"sv, "set"sv,
            "delete"sv, "create"sv, "drop"sv, "alter"sv, "table"sv, "view"sv, "materialized"sv, "index"sv,
            "on"sv, "join"sv, "left"sv, "right"sv, "full"sv, "inner"sv, "outer"sv, "cross"sv,
            "group"sv, "by"sv, "order"sv, "having"sv, "limit"sv, "offset"sv, "union"sv, "all"sv,
            "distinct"sv, "as"sv, "and"sv, "or"sv, "not"sv, "null"sv, "is"sv, "in"sv,
            "like"sv, "ilike"sv, "between"sv, "exists"sv, "case"sv, "when"sv, "then"sv, "else"sv,
            "end"sv, "begin"sv, "commit"sv, "rollback"sv, "transaction"sv, "savepoint"sv, "explain"sv, "analyze"sv,
            "vacuum"sv, "grant"sv, "revoke"sv, "with"sv, "recursive"sv, "returning"sv, "using"sv, "primary"sv,
            "key"sv, "foreign"sv, "references"sv, "unique"sv, "check"sv, "default"sv, "constraint"sv, "cascade"sv,
            "restrict"sv, "true"sv, "false"sv, "asc"sv, "desc"sv, "nulls"sv, "first"sv, "last"sv,
            "extension"sv, "schema"sv, "database"sv, "function"sv, "procedure"sv, "trigger"sv, "sequence"sv, "if"sv,
            "cast"sv, "array"sv, "any"sv, "some"sv, "listen"sv, "notify"sv, "copy"sv, "do"sv,
            "language"sv, "returns"sv, "partition"sv,
        };
        KeywordBuckets grouped;
        for (std::string_view word : words)
            grouped[std::size_t(word.front() - 'a')].push_back(word);
        return grouped;
    }();
    return buckets;
}

constexpr std::size_t longestKeyword = 12; // "materialized"

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool startsWord(char16_t c) { return isAsciiLetter(c) || c == u'_'; }
bool continuesWord(char16_t c) { return startsWord(c) || isAsciiDigit(c); }

// A word character for \b, as a Unicode-aware engine sees it: letters,
// digits, marks and connectors such as "_", so "é1" holds no boundary.
bool isWordCodePoint(char32_t c)
{
    if (c < 0x80)
        return continuesWord(char16_t(c));
    return QChar::isLetterOrNumber(c) || QChar::isMark(c)
           || QChar::category(c) == QChar::Punctuation_Connector;
}

// Whether a word character ends just before `i`; a line's break is none,
// so nothing before the line's start `from` is read.
bool wordBefore(QStringView text, qsizetype i, qsizetype from)
{
    if (i <= from)
        return false;
    char16_t c = text[i - 1].unicode();
    if (QChar::isLowSurrogate(c) && i - 2 >= from && QChar::isHighSurrogate(text[i - 2].unicode()))
        return isWordCodePoint(QChar::surrogateToUcs4(text[i - 2].unicode(), c));
    return isWordCodePoint(c);
}

bool wordAt(QStringView text, qsizetype i)
{
    if (i >= text.size())
        return false;
    char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
        return isWordCodePoint(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
    return isWordCodePoint(c);
}


qsizetype digitsEnd(QStringView text, qsizetype i)
{
    while (i < text.size() && isAsciiDigit(text[i].unicode()))
        ++i;
    return i;
}

// Where `pair` (two units) starts at or after `from`, or -1. Searching for
// its first unit uses the library's vectorised search.
qsizetype indexOfPair(QStringView text, QStringView pair, qsizetype from)
{
    if (pair.size() == 1)
        return text.indexOf(pair.front(), from);
    qsizetype i = text.indexOf(pair.front(), from);
    while (i >= 0 && i + 1 < text.size()) {
        if (text[i + 1] == pair[1])
            return i;
        i = text.indexOf(pair.front(), i + 1);
    }
    return -1;
}

constexpr qsizetype never = std::numeric_limits<qsizetype>::max();
constexpr quint8 openMask = 0b111;

// One line of the text: [start, end) up to its line break or the end of the
// text. A construct open at the line's end also takes the line break.
struct Line
{
    QStringView text; // the whole text, cut at the line's end
    qsizetype start;
    qsizetype end;
    qsizetype paintEnd;
    SQLColour *colours; // indexed by position in the text; null: states only
};

void paint(const Line &line, qsizetype from, qsizetype to, SQLColour colour, qsizetype cut = never)
{
    to = std::min(to, cut);
    if (line.colours && from < to)
        std::fill(line.colours + from, line.colours + to, colour);
}

// \b[0-9]+(\.[0-9]+)?\b. No match holds a line break, nor borders on one.
void paintNumbers(const Line &line)
{
    const QStringView text = line.text;
    const qsizetype n = line.end;
    qsizetype i = line.start;
    while (i < n) {
        if (!isAsciiDigit(text[i].unicode()) || wordBefore(text, i, line.start)) {
            ++i;
            continue;
        }
        const qsizetype whole = digitsEnd(text, i);
        qsizetype end = -1;
        if (whole + 1 < n && text[whole] == u'.' && isAsciiDigit(text[whole + 1].unicode())) {
            const qsizetype fraction = digitsEnd(text, whole + 1);
            if (!wordAt(text, fraction))
                end = fraction;
        }
        // Without the fraction; a boundary inside a run of digits never holds.
        if (end < 0 && !wordAt(text, whole))
            end = whole;
        if (end >= 0) {
            paint(line, i, end, SQLColour::number);
            i = end;
        } else {
            i = whole; // no boundary before any later digit of this run
        }
    }
}

// '(?:[^']|'')*', from a string `open` at the line's start. Greedy: a doubled
// quote stays inside. Returns whether a string is open at the line's end and
// sets `opened` to its first quote when that is on this line.
bool paintStrings(const Line &line, bool open, qsizetype cut, qsizetype &opened)
{
    const QStringView text = line.text;
    opened = -1;
    qsizetype from = line.start;
    qsizetype i = line.start;
    while (true) {
        if (!open) {
            const qsizetype quote = text.indexOf(u'\'', i);
            if (quote < 0)
                return false;
            open = true;
            from = opened = quote;
            i = quote + 1;
        }
        qsizetype j = i;
        while ((j = text.indexOf(u'\'', j)) >= 0 && j + 1 < line.end && text[j + 1] == u'\'')
            j += 2;
        if (j < 0) {
            paint(line, from, line.paintEnd, SQLColour::string, cut);
            return true;
        }
        paint(line, from, j + 1, SQLColour::string, cut);
        open = false;
        opened = -1;
        i = j + 1;
    }
}

// An opening and the first closing after it, across lines: "[^"]*" for
// quoted names, /\*.*?\*/ (the dot matching line breaks) for block
// comments. Returns and sets as paintStrings().
bool paintDelimited(const Line &line, QStringView open, QStringView close, SQLColour colour, bool inside,
                    qsizetype cut, qsizetype &opened)
{
    opened = -1;
    qsizetype from = line.start;
    qsizetype i = line.start;
    while (true) {
        if (!inside) {
            const qsizetype opening = indexOfPair(line.text, open, i);
            if (opening < 0)
                return false;
            inside = true;
            from = opened = opening;
            i = opening + open.size();
        }
        const qsizetype closing = indexOfPair(line.text, close, i);
        if (closing < 0) {
            paint(line, from, line.paintEnd, colour, cut);
            return true;
        }
        i = closing + close.size();
        paint(line, from, i, colour, cut);
        inside = false;
        opened = -1;
    }
}

// --[^\n]*
void paintLineComment(const Line &line)
{
    const qsizetype i = indexOfPair(line.text, u"--", line.start);
    if (i >= 0)
        paint(line, i, line.end, SQLColour::comment);
}

// \$[0-9]+
void paintParameters(const Line &line)
{
    qsizetype i = line.text.indexOf(u'$', line.start);
    while (i >= 0) {
        const qsizetype end = digitsEnd(line.text, i + 1);
        if (end > i + 1)
            paint(line, i, end, SQLColour::parameter);
        i = line.text.indexOf(u'$', std::max(end, i + 1));
    }
}

// [a-zA-Z_][a-zA-Z0-9_]* whose lower case is a keyword.
void paintKeywords(const Line &line)
{
    const QStringView text = line.text;
    const qsizetype n = line.end;
    qsizetype i = line.start;
    while (i < n) {
        if (!startsWord(text[i].unicode())) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < n && continuesWord(text[end].unicode()))
            ++end;
        if (isSQLKeyword(text.sliced(i, end - i)))
            paint(line, i, end, SQLColour::keyword);
        i = end;
    }
}

// The line [start, end) of `text` from the state `before` (spans open at its
// start), painted in the order of the passes unless `colours` is null.
// Returns the line's state; `opened` gets, per span, where the one open at
// the line's end opened when it did on this line, else -1.
quint8 scanLine(QStringView text, qsizetype start, qsizetype end, quint8 before,
                const std::array<qsizetype, SQLColourMap::spanCount> &cuts, SQLColour *colours,
                std::array<qsizetype, SQLColourMap::spanCount> &opened)
{
    using Map = SQLColourMap;
    const Line line{text.first(end), start, end, end < text.size() ? end + 1 : end, colours};
    if (colours) {
        std::fill(colours + start, colours + line.paintEnd, SQLColour::plain);
        paintNumbers(line);
    }
    quint8 state = 0;
    auto span = [&](Map::Span kind, bool open) {
        if (open)
            state |= quint8(1u << kind);
        if (opened[kind] >= 0)
            state |= quint8(8u << kind);
    };
    span(Map::string, paintStrings(line, before & (1u << Map::string), cuts[Map::string], opened[Map::string]));
    span(Map::identifier, paintDelimited(line, u"\"", u"\"", SQLColour::identifier, before & (1u << Map::identifier),
                                         cuts[Map::identifier], opened[Map::identifier]));
    if (colours)
        paintLineComment(line);
    span(Map::comment, paintDelimited(line, u"/*", u"*/", SQLColour::comment, before & (1u << Map::comment),
                                      cuts[Map::comment], opened[Map::comment]));
    if (colours) {
        paintParameters(line);
        paintKeywords(line);
    }
    return state;
}

TextPieces whole(QStringView text)
{
    return {text.data(), text.data(), 0, text.size()};
}

// The text as read from the line that starts at `start` to the end: no line
// straddles the split.
QStringView readFrom(const TextPieces &text, qsizetype start)
{
    return QStringView(start < text.split ? text.head : text.tail, text.size);
}

// The last `c` before `before`, or -1.
qsizetype lastIndexBefore(const TextPieces &text, QChar c, qsizetype before)
{
    if (before > text.split) {
        const qsizetype found =
            QStringView(text.tail, text.size).sliced(text.split, before - text.split).lastIndexOf(c);
        if (found >= 0)
            return text.split + found;
        before = text.split;
    }
    return QStringView(text.head, text.size).first(before).lastIndexOf(c);
}

qsizetype lineEnd(const TextPieces &text, qsizetype start)
{
    const qsizetype end = readFrom(text, start).indexOf(u'\n', start);
    return end < 0 ? text.size : end;
}

qsizetype previousLineStart(const TextPieces &text, qsizetype start)
{
    return lastIndexBefore(text, u'\n', start - 1) + 1;
}

} // namespace

bool isSQLKeyword(QStringView word)
{
    if (word.isEmpty() || std::size_t(word.size()) > longestKeyword)
        return false;
    char lower[longestKeyword];
    for (qsizetype k = 0; k < word.size(); ++k) {
        const char16_t c = word[k].unicode();
        if (c >= 0x80)
            return false;
        lower[k] = char(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
    }
    if (lower[0] < 'a' || lower[0] > 'z')
        return false;
    const std::string_view key(lower, std::size_t(word.size()));
    for (std::string_view keyword : keywords()[std::size_t(lower[0] - 'a')])
        if (keyword == key)
            return true;
    return false;
}

void colourSQL(QStringView text, std::vector<SQLColour> &colours)
{
    SQLColourMap map;
    map.reset(text);
    colours = map.takeColours();
}

std::vector<SQLColour> SQLColourMap::takeColours()
{
    return m_colours.take();
}

void SQLColourMap::reset(QStringView text)
{
    reset(whole(text));
}

void SQLColourMap::reset(const TextPieces &text)
{
    const qsizetype n = text.size;
    m_colours.assign(std::vector<SQLColour>(std::size_t(n), SQLColour::plain));
    SQLColour *colours = m_colours.split(0).first;
    m_lines.clear();
    std::array<Opener, spanCount> found{};
    const Cuts none{never, never, never};
    quint8 state = 0;
    for (qsizetype start = 0, line = 0;; ++line) {
        const qsizetype end = lineEnd(text, start);
        std::array<qsizetype, spanCount> opened{};
        state = scanLine(readFrom(text, start), start, end, state & openMask, none, nullptr, opened);
        for (int span = 0; span < spanCount; ++span)
            if (opened[span] >= 0)
                found[span] = {line, opened[span]};
        m_lines.push_back(state);
        if (end == n)
            break;
        start = end + 1;
    }
    m_lastQuote = lastIndexBefore(text, u'\'', n);
    m_openers = {};
    m_cuts = cutsFor(text, found, 0, 0);
    for (qsizetype start = 0, line = 0;; ++line) {
        const qsizetype end = lineEnd(text, start);
        std::array<qsizetype, spanCount> opened{};
        scanLine(readFrom(text, start), start, end, line > 0 ? m_lines[line - 1] & openMask : 0, m_cuts,
                 colours, opened);
        if (end == n)
            break;
        start = end + 1;
    }
}

// Where each span pass stops painting: a span still open at the end of the
// text matched nothing. A string falls back to end at its last doubled
// quote, so from the last quote of the text on nothing is a string.
SQLColourMap::Cuts SQLColourMap::cutsFor(const TextPieces &text, const std::array<Opener, spanCount> &found,
                                         qsizetype knownLine, qsizetype knownStart)
{
    Cuts cuts{never, never, never};
    for (int span = 0; span < spanCount; ++span) {
        const quint8 open = quint8(1u << span);
        const quint8 openedHere = quint8(8u << span);
        if (!(m_lines.back() & open)) {
            m_openers[span] = {};
            continue;
        }
        // The line where the span open at the end began.
        qsizetype line = qsizetype(m_lines.size()) - 1;
        while (line > 0 && !(m_lines[std::size_t(line)] & openedHere))
            --line;
        if (found[span].line == line) {
            m_openers[span] = found[span];
        } else if (m_openers[span].line != line) {
            // Far from the edit: walk to the line and scan it again.
            qsizetype start = knownStart;
            for (qsizetype at = knownLine; at > line; --at)
                start = previousLineStart(text, start);
            for (qsizetype at = knownLine; at < line; ++at)
                start = lineEnd(text, start) + 1;
            std::array<qsizetype, spanCount> opened{};
            scanLine(readFrom(text, start), start, lineEnd(text, start),
                     line > 0 ? m_lines[std::size_t(line - 1)] & openMask : 0, cuts, nullptr, opened);
            m_openers[span] = {line, opened[span]};
        }
        cuts[span] = span == string ? m_lastQuote : m_openers[span].position;
    }
    return cuts;
}

std::optional<std::vector<qsizetype>> SQLColourMap::edit(QStringView text, qsizetype position, qsizetype removed,
                                                         qsizetype added, qsizetype firstLine, qsizetype lineCount)
{
    return edit(whole(text), position, removed, added, firstLine, lineCount);
}

std::optional<std::vector<qsizetype>> SQLColourMap::edit(const TextPieces &text, qsizetype position,
                                                         qsizetype removed, qsizetype added, qsizetype firstLine,
                                                         qsizetype lineCount)
{
    const qsizetype n = text.size;
    const qsizetype delta = added - removed;
    const qsizetype oldLines = qsizetype(m_lines.size());
    if (position < 0 || removed < 0 || added < 0 || position + added > n || qsizetype(m_colours.size()) != n - delta
        || firstLine < 0 || lineCount < 1 || text.split > position) {
        reset(text);
        return std::nullopt;
    }
    const QStringView typedText = readFrom(text, position).sliced(position, added);
    const qsizetype addedBreaks = typedText.count(u'\n');
    const qsizetype removedBreaks = addedBreaks + oldLines - lineCount;
    if (removedBreaks < 0 || removedBreaks > removed || firstLine + removedBreaks >= oldLines) {
        reset(text);
        return std::nullopt;
    }

    // Everything past the edit moves with it; the edited lines are scanned
    // below. The state of the last edited line stays for the comparison:
    // its end is the same text as before.
    const std::vector<SQLColour> typedColours(std::size_t(added), SQLColour::plain);
    m_colours.replace(position, removed, typedColours.data(), added);
    const qsizetype lineDelta = addedBreaks - removedBreaks;
    if (lineDelta > 0)
        m_lines.insert(m_lines.begin() + firstLine, std::size_t(lineDelta), quint8(0));
    else if (lineDelta < 0)
        m_lines.erase(m_lines.begin() + firstLine, m_lines.begin() + firstLine - lineDelta);
    const qsizetype lastEdited = firstLine + addedBreaks;
    const qsizetype editEnd = position + removed;
    auto moved = [&](qsizetype at) { return at == never || at < position ? at : at >= editEnd ? at + delta : position; };
    for (Opener &opener : m_openers) {
        if (opener.line > firstLine + removedBreaks)
            opener = {opener.line + lineDelta, opener.position + delta};
        else if (opener.line >= firstLine)
            opener = {};
    }
    if (m_lastQuote >= editEnd) {
        m_lastQuote += delta;
    } else {
        const qsizetype typed = typedText.lastIndexOf(u'\'');
        if (typed >= 0)
            m_lastQuote = position + typed;
        else if (m_lastQuote >= position)
            m_lastQuote = lastIndexBefore(text, u'\'', position);
    }

    // States from the edited lines on, until a line past them ends as before.
    const qsizetype firstStart = position == 0 ? 0 : lastIndexBefore(text, u'\n', position) + 1;
    std::array<Opener, spanCount> found{};
    const Cuts none{never, never, never};
    qsizetype line = firstLine;
    qsizetype start = firstStart;
    qsizetype end = 0;
    quint8 state = firstLine > 0 ? m_lines[std::size_t(firstLine - 1)] & openMask : 0;
    while (true) {
        if (line >= lineCount) {
            reset(text);
            return std::nullopt;
        }
        end = lineEnd(text, start);
        std::array<qsizetype, spanCount> opened{};
        const quint8 now = scanLine(readFrom(text, start), start, end, state, none, nullptr, opened);
        for (int span = 0; span < spanCount; ++span)
            if (opened[span] >= 0)
                found[span] = {line, opened[span]};
        const quint8 before = std::exchange(m_lines[std::size_t(line)], now);
        if (end == n)
            break;
        if (line >= lastEdited && (now & openMask) == (before & openMask))
            break;
        state = now & openMask;
        start = end + 1;
        ++line;
    }
    if (end == n && line != lineCount - 1) {
        reset(text);
        return std::nullopt;
    }
    qsizetype lastLine = line;

    // Colours from the edited lines, or from higher up where a span that is
    // never closed now starts elsewhere, down to the last line scanned.
    const Cuts oldCuts = m_cuts;
    m_cuts = cutsFor(text, found, firstLine, firstStart);
    qsizetype from = firstStart;
    for (int span = 0; span < spanCount; ++span) {
        const qsizetype before = moved(oldCuts[std::size_t(span)]);
        const qsizetype now = m_cuts[std::size_t(span)];
        if (before == now)
            continue;
        from = std::min({from, before, now});
        if (std::max(before, now) > end)
            lastLine = lineCount - 1;
    }
    line = firstLine;
    start = firstStart;
    while (start > from) {
        start = previousLineStart(text, start);
        --line;
    }
    std::vector<qsizetype> changed;
    std::vector<SQLColour> previous;
    // No line straddles the start of the first edited line.
    const auto [above, below] = m_colours.split(firstStart);
    for (;; ++line) {
        end = lineEnd(text, start);
        const qsizetype paintEnd = end < n ? end + 1 : end;
        const bool edited = line >= firstLine && line <= lastEdited;
        SQLColour *colours = start < firstStart ? above : below;
        if (!edited)
            previous.assign(colours + start, colours + paintEnd);
        std::array<qsizetype, spanCount> opened{};
        scanLine(readFrom(text, start), start, end, line > 0 ? m_lines[std::size_t(line - 1)] & openMask : 0,
                 m_cuts, colours, opened);
        if (edited || !std::equal(previous.begin(), previous.end(), colours + start))
            changed.push_back(start);
        if (line >= lastLine || end == n)
            break;
        start = end + 1;
    }
    return changed;
}

} // namespace varn
