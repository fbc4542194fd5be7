#include "UuidText.h"

#include "NumberText.h"

namespace varn {

QString uuidUpperText(const QUuid &uuid)
{
    return uuidLowerText(uuid).toUpper();
}

QString uuidLowerText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

std::optional<QUuid> uuidFromText(QStringView text)
{
    // QUuid::fromString also takes braces and reports failure as the null
    // UUID, so check the exact shape first.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (hexDigitValue(c) < 0) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

} // namespace varn
