#pragma once

#include "PGValue.h"

#include <QByteArrayView>

namespace varn {

// A value's loadable text in UTF-8, with the case of the value, where both
// are known without making the value. The bytes belong to the caller.
struct LoadableUtf8
{
    PGValue::Case valueCase = PGValue::Case::Null;
    QByteArrayView text;
};

} // namespace varn
