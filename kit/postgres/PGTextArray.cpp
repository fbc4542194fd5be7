/*
 * Splits the text form of a PostgreSQL array into its top-level elements in one pass. It trims
 * spaces and tabs, skips any bound decoration and checks for braces. It then walks the inner text,
 * tracking quotes and brace depth, and cuts an element at each comma outside both.
 */
#include "PGTextArray.h"

#include <QChar>
#include <QString>

namespace varn {

namespace {

// Spaces and tabs, not line breaks.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedHorizontally(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

QStringList PGTextArray::parse(QStringView text)
{
    text = trimmedHorizontally(text);
    // The decoration runs up to the first "=", so "[0:1]={a,b}" is read as "{a,b}".
    if (text.startsWith(u'[')) {
        const qsizetype equals = text.indexOf(u'=');
        if (equals >= 0)
            text = text.sliced(equals + 1);
    }
    if (text.size() < 2 || !text.startsWith(u'{') || !text.endsWith(u'}'))
        return {};
    const QStringView inner = text.sliced(1, text.size() - 2);
    if (inner.isEmpty())
        return {};

    QStringList elements;
    QString current;
    bool inQuotes = false;
    int depth = 0;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (inQuotes) {
            // Inside quotes a backslash keeps the next character as it is, so an escaped quote or
            // comma stays in the element.
            if (c == u'\\') {
                if (i + 1 < inner.size())
                    current += inner[++i];
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
        } else if (c == u'{') {
            current += c;
            ++depth;
        } else if (c == u'}') {
            current += c;
            --depth;
        } else if (c == u',' && depth == 0) {
            elements.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last element has no comma after it, so it is added here: "{a,\"b,c\"}" gives "a" and
    // "b,c".
    elements.append(current);
    return elements;
}

} // namespace varn
