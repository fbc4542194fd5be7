#pragma once

#include <QString>
#include <QStringView>

namespace varn {

// The plain description of an error case that has no wording of its own:
// the case name and its labelled text value, as in missingKeyValue(column: "id").
// The value is quoted with backslash escapes so that any name reads back.
inline QString caseDescription(QStringView caseName, QStringView label, QStringView value)
{
    QString text = caseName.toString();
    text += u'(';
    text += label;
    text += u": \"";
    for (QChar c : value) {
        switch (c.unicode()) {
        case u'"': text += u"\\\""; break;
        case u'\\': text += u"\\\\"; break;
        case u'\n': text += u"\\n"; break;
        case u'\r': text += u"\\r"; break;
        case u'\t': text += u"\\t"; break;
        default: text += c;
        }
    }
    text += u"\")";
    return text;
}

} // namespace varn
