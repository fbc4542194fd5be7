/*
 * Maps a failure to its display text. The pointer form rethrows to recover the exception's type.
 * The reference form unwraps QUnhandledException recursively, then prefers Error's
 * userDescription(), then reads what() as UTF-8.
 */
#include "common/ErrorText.h"

#include "core/Error.h"

#include <QUnhandledException>

namespace varn {

QString errorText(const std::exception_ptr &error)
{
    // A null pointer and a thrown non-std::exception both give the same fallback text.
    if (!error)
        return QStringLiteral("Unknown error.");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

QString errorText(const std::exception &error)
{
    // A call on a worker that threw something other than a QException.
    if (const auto *unhandled = dynamic_cast<const QUnhandledException *>(&error))
        return unhandled->exception() ? errorText(unhandled->exception()) : QStringLiteral("Unknown error.");
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->userDescription();
    return QString::fromUtf8(error.what());
}

} // namespace varn
