#pragma once

#include <exception>
#include <gtest/gtest.h>
#include <optional>

namespace varn::testenv {

// The error of type E that `call` throws; a test failure when it throws
// nothing or something else.
template <typename E, typename F>
std::optional<E> thrownBy(F &&call)
{
    try {
        call();
    } catch (const E &error) {
        return error;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::nullopt;
}

} // namespace varn::testenv
