/*
 * Builds what() from userDescription() once per error.
 */
#include "Error.h"

namespace varn {

const char *Error::what() const noexcept
{
    if (m_what.isEmpty())
        m_what = userDescription().toUtf8();
    return m_what.constData();
}

} // namespace varn
