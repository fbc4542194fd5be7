#include "DisplayText.h"

#include <QTextBoundaryFinder>

namespace varn {

qsizetype leadingCharactersLength(QStringView text, qsizetype maxCharacters)
{
    if (maxCharacters <= 0)
        return 0;
    if (text.size() <= maxCharacters)
        return text.size(); // no more characters than code units
    // Boundaries found in a head of the text are final except at the head's
    // own end, so the head grows until the count is reached before its end.
    // Only crafted text (thousands of combining marks on one letter) grows
    // it to the bound; the cut then falls inside that cluster, never inside
    // a surrogate pair, and a huge value still costs only its head.
    const qsizetype bound = qMin(text.size(), qMax<qsizetype>(1024, maxCharacters * 64));
    qsizetype window = qMin(bound, 2 * maxCharacters + 16);
    for (;;) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.first(window));
        qsizetype seen = 0;
        qsizetype position = 0;
        while (seen < maxCharacters) {
            const qsizetype next = finder.toNextBoundary();
            if (next < 0)
                break;
            position = next;
            ++seen;
        }
        if (window == text.size())
            return position;
        if (seen == maxCharacters && position < window)
            return position;
        if (window == bound)
            return text[window - 1].isHighSurrogate() ? window - 1 : window;
        window = qMin(bound, window * 2);
    }
}

bool hasMoreCharactersThan(QStringView text, qsizetype maxCharacters)
{
    return leadingCharactersLength(text, maxCharacters) < text.size();
}

QString displayTextPrefix(const PGValue &value, qsizetype maxCharacters)
{
    switch (value.caseOf()) {
    case PGValue::Case::Decimal:
    case PGValue::Case::String:
    case PGValue::Case::Json:
    case PGValue::Case::TypedText: {
        const QString &text = value.text();
        const qsizetype length = leadingCharactersLength(text, maxCharacters);
        return length == text.size() ? text : text.left(length);
    }
    case PGValue::Case::Bytea:
    case PGValue::Case::UnknownBinary: {
        // "\x" and two hexadecimal digits per byte, all single units.
        const QByteArray &bytes = value.bytes();
        const qsizetype wantedBytes = qMax<qsizetype>(0, (maxCharacters - 1) / 2);
        if (bytes.size() <= wantedBytes)
            return value.displayText();
        const QString text = QStringLiteral("\\x") + hexString(bytes.left(wantedBytes + 1));
        return text.left(qMax<qsizetype>(0, maxCharacters));
    }
    case PGValue::Case::Null:
    case PGValue::Case::Bool:
    case PGValue::Case::Int:
    case PGValue::Case::Float:
    case PGValue::Case::Uuid: {
        const QString text = value.displayText(); // short and plain
        return text.left(qMax<qsizetype>(0, maxCharacters));
    }
    }
    Q_UNREACHABLE();
}

} // namespace varn
