#pragma once

#include "common/GapText.h"

#include <QStringView>
#include <QtGlobal>
#include <array>
#include <optional>
#include <vector>

namespace varn {

// The colour class of one UTF-16 unit of SQL text.
enum class SQLColour : quint8 {
    plain,      // the palette's text colour
    number,     // blue
    string,     // red: '...' with doubled quotes inside
    identifier, // teal: "..."
    comment,    // green: -- to the end of the line, /* ... */ across lines
    parameter,  // orange: $1
    keyword,    // pink
};

// Texts longer than this many UTF-16 units are not coloured at all.
inline constexpr qsizetype sqlColouringLimit = 199999;

// Colours every unit of `text` (lines separated by "\n"). Seven passes over
// the whole text, each painting over the ones before where they overlap:
// numbers \b[0-9]+(\.[0-9]+)?\b, strings '(?:[^']|'')*', quoted names "[^"]*",
// line comments --[^\n]*, block comments /\*.*?\*/ (across lines), parameters
// \$[0-9]+, and last every word [a-zA-Z_][a-zA-Z0-9_]* whose lower case is a
// keyword, also inside strings and comments. Each pass finds its matches
// exactly as that regular expression would, scanning left to right without
// overlaps; written out by hand so that it runs in one linear sweep and never
// backtracks on an unclosed quote in a long script.
void colourSQL(QStringView text, std::vector<SQLColour> &colours);

// Whether the word, in lower case, is one of the 99 keywords.
bool isSQLKeyword(QStringView word);

// The colours of colourSQL() kept up to date across edits of the text. Only
// strings, quoted names and block comments cross lines, so each line's
// colours follow from its text and which of the three is open at its start;
// an edit scans its own lines again and goes on down only while the state at
// a line's end differs from the one it had before. One more thing reaches
// back up: a construct still open at the end of the text matches nothing (a
// string falls back to its last doubled quote), which is kept as the point
// from which that pass paints nothing.
class SQLColourMap
{
public:
    // Colours the whole text.
    void reset(QStringView text);
    // After [position, position + removed) of the text last seen became
    // [position, position + added) of `text`. `firstLine` is the line that
    // holds `position` and `lineCount` the number of lines of `text` (one
    // more than its line breaks). Returns the starts of the lines whose
    // colours changed, the edited ones among them, in order; none when the
    // edit did not fit the text last seen and the whole text was coloured anew.
    std::optional<std::vector<qsizetype>> edit(QStringView text, qsizetype position, qsizetype removed, qsizetype added,
                                qsizetype firstLine, qsizetype lineCount);
    // The same for a text in two pieces split at a line start no later than
    // `position`: only the lines the edit reaches are read.
    std::optional<std::vector<qsizetype>> edit(const TextPieces &text, qsizetype position, qsizetype removed,
                                               qsizetype added, qsizetype firstLine, qsizetype lineCount);

    // The colours in one piece; colourAt() reads one without moving any.
    const std::vector<SQLColour> &colours() const { return m_colours.whole(); }
    std::vector<SQLColour> takeColours();
    qsizetype size() const { return m_colours.size(); }
    SQLColour colourAt(qsizetype position) const { return m_colours.at(position); }

    // The passes whose constructs cross lines.
    enum Span { string, identifier, comment, spanCount };

private:
    struct Opener
    {
        qsizetype line = -1;
        qsizetype position = -1;
    };
    using Cuts = std::array<qsizetype, spanCount>;

    // `found`: the last opener the scan of the edited lines met, per span;
    // the line `knownLine` starts at `knownStart`.
    void reset(const TextPieces &text);
    Cuts cutsFor(const TextPieces &text, const std::array<Opener, spanCount> &found, qsizetype knownLine,
                 qsizetype knownStart);

    // Kept apart at the last edit, so that an edit moves only the colours
    // between it and the one before.
    GapBuffer<std::vector<SQLColour>> m_colours;
    // Per line: bit k set when span k is open at the line's end, bit k + 3
    // when that span opened on the line itself.
    std::vector<quint8> m_lines;
    // Where each span pass stops painting, beyond the text when it never does.
    Cuts m_cuts{};
    // The opener of each span left open at the end of the text.
    std::array<Opener, spanCount> m_openers{};
    qsizetype m_lastQuote = -1;
};

} // namespace varn
