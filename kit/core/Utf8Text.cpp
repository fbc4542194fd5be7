/*
 * Decodes UTF-8 so that a leading byte order mark comes back as U+FEFF instead of being dropped;
 * utf8Text uses QString::fromUtf8 when the first byte cannot start one.
 */
#include "Utf8Text.h"

#include <QStringDecoder>

namespace varn {

namespace {

// Stateless: each decoder call takes its bytes as a whole, carrying no state between calls.
constexpr auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

} // namespace

QString utf8Text(QByteArrayView bytes)
{
    // Plain ASCII cannot start with U+FEFF; take the fast path.
    if (bytes.isEmpty() || static_cast<unsigned char>(bytes.front()) != 0xEF)
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    return decoder(bytes);
}

std::optional<QString> strictUtf8Text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace varn
