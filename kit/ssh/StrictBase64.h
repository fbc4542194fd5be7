#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace varn {

// Standard Base64 with padding, nothing else: white space, a character outside
// the alphabet or a length that is not a multiple of four makes it fail.
std::optional<QByteArray> decodeStrictBase64(QStringView text);

// Base64 read as OpenSSH reads the keys of its own files: white space (space,
// tab, CR, LF, vertical tab, form feed) is skipped anywhere, the padding is
// optional only where no byte is left open, nothing but white space may follow
// the padding, and the unused bits of the last character must be zero.
std::optional<QByteArray> decodeBase64AsOpenSSH(QStringView text);

} // namespace varn
