#pragma once

#include "PGValue.h"

#include <QString>
#include <QStringView>

namespace varn {

// Code units of the first maxCharacters characters of a text, counting
// characters as the user sees them (an emoji sequence or a letter with its
// accents is one). Only a bounded head of the text is examined, so the cost
// does not grow with the text; a single character longer than that bound
// (crafted text) is cut.
qsizetype leadingCharactersLength(QStringView text, qsizetype maxCharacters);

// Whether a text holds more than maxCharacters user-visible characters;
// bounded like leadingCharactersLength().
bool hasMoreCharactersThan(QStringView text, qsizetype maxCharacters);

// The first maxCharacters characters of value.displayText(), made without
// building the whole text first: a 10 MB text or bytea costs only its head.
QString displayTextPrefix(const PGValue &value, qsizetype maxCharacters);

} // namespace varn
