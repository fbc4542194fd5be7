#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace varn {

// UTF-8 to text that keeps a leading U+FEFF: QString::fromUtf8 and a default
// QStringDecoder drop it, and a value must come back exactly as stored.
// Invalid bytes become U+FFFD, as with QString::fromUtf8.
QString utf8Text(QByteArrayView bytes);

// The same, or none when the bytes are not complete, valid UTF-8 (a
// sequence cut short at the end counts as invalid).
std::optional<QString> strictUtf8Text(QByteArrayView bytes);

} // namespace varn
