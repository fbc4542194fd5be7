#include "core/Prefault.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace varn {

void prefaultPages(const void *data, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    // On failure (an older kernel) the pages fault in as they are written.
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void prefaultStartHeap(std::size_t bytes)
{
#ifdef __GLIBC__
    // glibc maps a block above its threshold (128 KiB at first) apart from
    // the heap, and freeing such a block raises the threshold past its size,
    // as it does anyway the first time a program frees a large block. So the
    // block asked for next comes from the heap, and freeing it hands its
    // present pages to the allocations that follow: it stays below the trim
    // threshold, which rises with the other.
    void *mapped = std::malloc(bytes + bytes / 4);
    asm volatile("" : : "r"(mapped) : "memory"); // keeps the pair from being left out
    std::free(mapped);
    void *block = std::malloc(bytes);
    if (!block)
        return;
    prefaultPages(block, bytes);
    std::free(block);
#else
    (void)bytes;
#endif
}

} // namespace varn
