#pragma once

#include "core/Error.h"

#include <QString>
#include <atomic>
#include <mutex>

namespace varn {

// A library that could not be opened, or that lacks a function Varn calls.
class LibraryLoadError : public ErrorOf<LibraryLoadError>
{
public:
    explicit LibraryLoadError(const QString &text) : m_text(text) {}
    QString userDescription() const override { return m_text; }

private:
    QString m_text;
};

// A shared library opened on its first use instead of at start: the client
// libraries (and the dozens of libraries they pull in) would otherwise be
// loaded and relocated before the first window shows, although only a
// connection needs them. All its functions are looked up at once, so a
// library that lacks one fails as a whole and early.
class SharedLibrary
{
public:
    // names and functions have count entries and outlive the object.
    constexpr SharedLibrary(const char *fileName, const char *title, const char *const *names,
                            std::atomic<void *> *functions, int count)
        : m_fileName(fileName), m_title(title), m_names(names), m_functions(functions), m_count(count)
    {
    }

    // The address of the index-th function; opens the library first if
    // needed. Throws LibraryLoadError when it cannot be opened.
    void *function(int index)
    {
        if (void *address = m_functions[index].load(std::memory_order_acquire))
            return address;
        load();
        return m_functions[index].load(std::memory_order_acquire);
    }

    // Opens the library and looks up its functions unless done before.
    void load();
    bool isLoaded() const { return m_count > 0 && m_functions[0].load(std::memory_order_acquire); }

private:
    const char *m_fileName;
    const char *m_title;
    const char *const *m_names;
    std::atomic<void *> *m_functions;
    int m_count;
    std::mutex m_mutex;
};

} // namespace varn

// Helpers for a file that stands in for a library's functions. It lists
// them as X(return type, name, (parameters), (arguments)) and writes:
//     VARN_LIBRARY_FUNCTIONS(library, "libfoo.so.1", "the foo library", LIST)
// which defines each listed function with the header's signature; its body
// calls the library's own function through the looked-up address.
#define VARN_LIBRARY_INDEX(R, name, params, args) index_##name,
#define VARN_LIBRARY_NAME(R, name, params, args) #name,
#define VARN_LIBRARY_FORWARD(R, name, params, args)                                                            \
    extern "C" R(name) params                                                                                  \
    {                                                                                                          \
        return reinterpret_cast<decltype(&(name))>(varnLibrary.function(index_##name)) args;                  \
    }
#define VARN_LIBRARY_FUNCTIONS(fileName, title, LIST)                                                          \
    namespace {                                                                                                \
    enum : int { LIST(VARN_LIBRARY_INDEX) functionCount };                                                     \
    const char *const functionNames[] = {LIST(VARN_LIBRARY_NAME)};                                             \
    std::atomic<void *> functionAddresses[functionCount];                                                      \
    constinit varn::SharedLibrary varnLibrary(fileName, title, functionNames, functionAddresses, functionCount); \
    }                                                                                                          \
    LIST(VARN_LIBRARY_FORWARD)
