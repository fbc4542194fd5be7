#include "core/SharedLibrary.h"

#include <dlfcn.h>
#include <vector>

namespace varn {

void SharedLibrary::load()
{
    std::lock_guard lock(m_mutex);
    if (isLoaded())
        return;
    const auto failure = [this](const char *detail) {
        return LibraryLoadError(QStringLiteral("Varn could not load %1 (%2): %3")
                                    .arg(QString::fromUtf8(m_title), QString::fromUtf8(m_fileName),
                                         QString::fromUtf8(detail ? detail : "unknown error")));
    };
    // Kept open for the rest of the process: its functions may be running
    // on any thread. Tried again on the next use when it fails.
    void *handle = dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw failure(dlerror());
    std::vector<void *> addresses(static_cast<size_t>(m_count));
    for (int index = 0; index < m_count; ++index) {
        dlerror();
        addresses[size_t(index)] = dlsym(handle, m_names[index]);
        if (!addresses[size_t(index)])
            throw failure(dlerror());
    }
    // Published only once every function is there: the first one says the
    // library is loaded.
    for (int index = m_count - 1; index >= 0; --index)
        m_functions[index].store(addresses[size_t(index)], std::memory_order_release);
}

} // namespace varn
