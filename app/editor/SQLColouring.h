#pragma once

#include <QStringView>
#include <QtGlobal>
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

} // namespace varn
