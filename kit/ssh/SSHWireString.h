#pragma once

#include <QByteArray>
#include <optional>

namespace varn {

// Reads one string of the SSH binary format (a 32-bit big-endian length and
// that many bytes) at `offset` and moves `offset` past it. None when the data
// ends too early.
std::optional<QByteArray> takeSSHString(const QByteArray &data, qsizetype &offset);

} // namespace varn
