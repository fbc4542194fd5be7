#pragma once

#include <QHashFunctions>
#include <QList>
#include <cstddef>
#include <optional>

namespace varn::hashing {

// Hash combining for value types: fields are folded in declaration order.
// Optional fields hash their absence too; doubles hash so that 0 and -0
// (equal values) give the same hash.

inline size_t mix(size_t seed, size_t value)
{
    return seed ^ (value + size_t(0x9e3779b97f4a7c15ULL) + (seed << 6) + (seed >> 2));
}

inline size_t hashOne(double value, size_t seed)
{
    if (value == 0.0)
        value = 0.0;
    return ::qHash(value, seed);
}

template <typename T>
size_t hashOne(const T &value, size_t seed);

template <typename T>
size_t hashOne(const std::optional<T> &value, size_t seed)
{
    if (!value)
        return mix(seed, 0);
    return hashOne(*value, mix(seed, 1));
}

template <typename T>
size_t hashOne(const QList<T> &values, size_t seed)
{
    size_t h = mix(seed, size_t(values.size()));
    for (const T &v : values)
        h = mix(h, hashOne(v, 0));
    return h;
}

template <typename T>
size_t hashOne(const T &value, size_t seed)
{
    using ::qHash;
    return qHash(value, seed);
}

template <typename... Fields>
size_t hashFields(size_t seed, const Fields &...fields)
{
    size_t h = seed;
    ((h = mix(h, hashOne(fields, 0))), ...);
    return h;
}

} // namespace varn::hashing
