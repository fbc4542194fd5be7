#pragma once

#include <QChar>
#include <QStringView>

namespace varn {

// Blanks here are spaces and tabs only: the texts that trim them keep line
// breaks as content.
constexpr bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The text without the spaces and tabs at either end.
inline QStringView trimmedOfSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace varn
