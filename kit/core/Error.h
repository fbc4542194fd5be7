#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

namespace varn {

// Base of every error Varn throws. It is a QException so that it crosses
// QFuture boundaries with its concrete type intact (raise()/clone()).
class Error : public QException
{
public:
    // The text a screen shows for this error.
    virtual QString userDescription() const = 0;

    // UTF-8 form of userDescription(), made on first use and kept in the
    // object so the pointer stays valid as long as the error lives.
    const char *what() const noexcept override;

    void raise() const override = 0;
    Error *clone() const override = 0;

private:
    mutable QByteArray m_what;
};

// Concrete errors derive from ErrorOf<Themselves>; this supplies the
// QException plumbing that rethrows the error as its own type.
template <typename Derived>
class ErrorOf : public Error
{
public:
    void raise() const override { throw static_cast<const Derived &>(*this); }
    // Derived is incomplete here, so the covariant return stops at Error.
    Error *clone() const override { return new Derived(static_cast<const Derived &>(*this)); }
};

} // namespace varn
