#pragma once

// The change-signal idiom of every model: a setter stores the value and
// emits its signal only when the value really changed, so views that
// observe a model never redraw (or loop) on a write of the same value.
//
// Coroutine lifetimes, the same in every model: a model operation is a
// QCoro::Task that starts with `QPointer self(this)` (or a shared_ptr copy
// for objects that are not QObjects) and, after each co_await, returns at
// once when `!self`: the model may have been deleted while the work ran on
// a session's worker. Nothing after an await touches `this` before that check.

namespace varn {

template <typename Owner, typename T, typename U>
bool setIfChanged(T &field, U &&value, Owner *owner, void (Owner::*changed)())
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    (owner->*changed)();
    return true;
}

} // namespace varn
