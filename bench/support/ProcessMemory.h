#pragma once

// This process's resident memory as the kernel counts it (Linux), so that
// every page a result or a widget touches is seen, whichever allocator
// made it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varn::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM"), in bytes; 0 when absent.
inline long long statusBytes(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    const size_t length = std::strlen(field);
    long long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = std::atoll(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return kib * 1024;
}

// Starts a new resident peak (VmHWM) at the current size.
inline void resetPeakMemory()
{
    if (FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
}

inline double mebibytes(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

} // namespace varn::bench
