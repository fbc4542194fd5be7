#pragma once

#include <QString>

namespace varn {

// A byte count the way file sizes are shown: decimal units (1 KB = 1000
// bytes), whole kilobytes, one decimal for megabytes and two for larger
// units, trailing zeros dropped; "Zero KB", "1 byte", "999 bytes",
// "1.2 MB". No locale grouping, "." as the decimal point.
QString fileSizeText(qint64 bytes);

} // namespace varn
