#include "editor/SQLColouring.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cstring>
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

bool wordBefore(QStringView text, qsizetype i)
{
    if (i <= 0)
        return false;
    char16_t c = text[i - 1].unicode();
    if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(text[i - 2].unicode()))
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

void paint(std::vector<SQLColour> &colours, qsizetype from, qsizetype to, SQLColour colour)
{
    std::fill(colours.begin() + from, colours.begin() + to, colour);
}

// \b[0-9]+(\.[0-9]+)?\b
void paintNumbers(QStringView text, std::vector<SQLColour> &colours)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isAsciiDigit(text[i].unicode()) || wordBefore(text, i)) {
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
            paint(colours, i, end, SQLColour::number);
            i = end;
        } else {
            i = whole; // no boundary before any later digit of this run
        }
    }
}

// '(?:[^']|'')*'. Greedy: a doubled quote stays inside; without a closing
// quote the match falls back to end at the last doubled quote's first half.
void paintStrings(QStringView text, std::vector<SQLColour> &colours)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != u'\'') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        qsizetype lastPair = -1;
        qsizetype close = -1;
        while (j < n) {
            if (text[j] != u'\'') {
                ++j;
            } else if (j + 1 < n && text[j + 1] == u'\'') {
                lastPair = j;
                j += 2;
            } else {
                close = j;
                break;
            }
        }
        if (close < 0)
            close = lastPair;
        if (close < 0)
            return; // no quote after this one: nothing further can match
        paint(colours, i, close + 1, SQLColour::string);
        i = close + 1;
    }
}

// An opening and the first closing after it, across lines: "[^"]*" for
// quoted names, /\*.*?\*/ (the dot matching line breaks) for block
// comments. Without a closing nothing further can match.
void paintDelimited(QStringView text, std::vector<SQLColour> &colours, QStringView open, QStringView close,
                    SQLColour colour)
{
    qsizetype i = indexOfPair(text, open, 0);
    while (i >= 0) {
        const qsizetype closing = indexOfPair(text, close, i + open.size());
        if (closing < 0)
            return;
        const qsizetype end = closing + close.size();
        paint(colours, i, end, colour);
        i = indexOfPair(text, open, end);
    }
}

// --[^\n]*
void paintLineComments(QStringView text, std::vector<SQLColour> &colours)
{
    qsizetype i = indexOfPair(text, u"--", 0);
    while (i >= 0) {
        qsizetype end = text.indexOf(u'\n', i + 2);
        if (end < 0)
            end = text.size();
        paint(colours, i, end, SQLColour::comment);
        i = indexOfPair(text, u"--", end);
    }
}

// \$[0-9]+
void paintParameters(QStringView text, std::vector<SQLColour> &colours)
{
    qsizetype i = text.indexOf(u'$');
    while (i >= 0) {
        const qsizetype end = digitsEnd(text, i + 1);
        if (end > i + 1)
            paint(colours, i, end, SQLColour::parameter);
        i = text.indexOf(u'$', std::max(end, i + 1));
    }
}

// [a-zA-Z_][a-zA-Z0-9_]* whose lower case is a keyword.
void paintKeywords(QStringView text, std::vector<SQLColour> &colours)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (!startsWord(text[i].unicode())) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < n && continuesWord(text[end].unicode()))
            ++end;
        if (isSQLKeyword(text.sliced(i, end - i)))
            paint(colours, i, end, SQLColour::keyword);
        i = end;
    }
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
    colours.assign(std::size_t(text.size()), SQLColour::plain);
    paintNumbers(text, colours);
    paintStrings(text, colours);
    paintDelimited(text, colours, u"\"", u"\"", SQLColour::identifier);
    paintLineComments(text, colours);
    paintDelimited(text, colours, u"/*", u"*/", SQLColour::comment);
    paintParameters(text, colours);
    paintKeywords(text, colours);
}

} // namespace varn
