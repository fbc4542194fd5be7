#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace varn {

// Standard Base64 with padding, nothing else: white space, a character outside
// the alphabet or a length that is not a multiple of four makes it fail.
std::optional<QByteArray> decodeStrictBase64(QStringView text);

} // namespace varn
