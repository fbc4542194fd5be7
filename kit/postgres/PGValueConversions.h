#pragma once

#include "core/PGValue.h"

#include <QtGlobal>

namespace varn {

// Readings of catalog cells that accept both native values and their text,
// so a column reads the same whether the server sent it typed or as text.

// The bool itself; for any other value, true exactly when the display text
// is "t" or "true" (so NULL is false).
bool boolValue(const PGValue &value);

// The int itself; for any other value, the display text as a signed 64-bit
// decimal (optional sign, digits only), or 0 when it is not one (so NULL
// is 0).
qint64 intValue(const PGValue &value);

} // namespace varn
