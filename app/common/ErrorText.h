#pragma once

#include <QString>
#include <exception>

namespace varn {

// The one text a screen shows for a caught failure: Qt's wrapper of a
// worker's exception is unwrapped, Varn's own errors give their
// userDescription(), anything else its what() text.
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);

} // namespace varn
