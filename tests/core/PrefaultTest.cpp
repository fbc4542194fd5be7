// Memory made present ahead of its first writes: the heap before the first
// window (blocks taken afterwards land on pages already there), and fresh
// mappings of the kinds a window's backing store lives in.

#include "core/Prefault.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/shm.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace varn;

namespace {

// How many of the whole pages in [data, data + size) are not present.
std::size_t absentPages(const void *data, std::size_t size)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    std::vector<unsigned char> present((end - start) / page);
    if (mincore(reinterpret_cast<void *>(start), end - start, present.data()) != 0)
        return present.size();
    std::size_t absent = 0;
    for (unsigned char flags : present)
        absent += (flags & 1) == 0;
    return absent;
}

// Why this system cannot make pages present ahead of their writes, or
// nothing when it can: that needs MADV_POPULATE_WRITE from both the C
// library's headers and the kernel, which answers EINVAL before Linux 5.14.
std::optional<std::string> whyPagesCannotBeMadePresent()
{
#ifdef MADV_POPULATE_WRITE
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    void *probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED)
        return std::nullopt; // the test itself says what fails
    const bool refused = madvise(probe, page, MADV_POPULATE_WRITE) != 0 && errno == EINVAL;
    munmap(probe, page);
    if (refused)
        return "the kernel has no MADV_POPULATE_WRITE (it came with Linux 5.14)";
    return std::nullopt;
#else
    return "the C library's headers have no MADV_POPULATE_WRITE (it came with glibc 2.35)";
#endif
}

} // namespace

TEST(PrefaultTest, HeapBlocksTakenAfterwardsAreAlreadyPresent)
{
    if (const auto why = whyPagesCannotBeMadePresent())
        GTEST_SKIP() << *why;
    constexpr std::size_t prepared = 1024 * 1024;
    prefaultStartHeap(prepared);
    // Larger than glibc's first threshold for mapping a block apart: without
    // the preparation it would get fresh pages of its own. Several smaller
    // blocks take the rest.
    std::vector<void *> blocks;
    std::size_t absent = 0;
    for (std::size_t size : {std::size_t(512 * 1024), std::size_t(256 * 1024), std::size_t(64 * 1024)}) {
        blocks.push_back(std::malloc(size));
        ASSERT_NE(blocks.back(), nullptr);
        absent += absentPages(blocks.back(), size);
    }
    EXPECT_EQ(absent, 0u);
    for (void *block : blocks)
        std::free(block);
}

// Fresh mappings start with no page present. Made present, every whole page
// is there and keeps what it held, whether the mapping is private (a backing
// store in the heap), shared (a Wayland buffer) or a System V segment (an
// X11 backing store).
TEST(PrefaultTest, PagesOfFreshMappingsBecomePresentUnchanged)
{
    if (const auto why = whyPagesCannotBeMadePresent())
        GTEST_SKIP() << *why;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t size = 64 * page;
    struct Mapping
    {
        const char *name;
        std::function<char *()> map;
        std::function<void(char *)> unmap;
    };
    auto anonymous = [size](int flags) {
        return [size, flags] {
            void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags | MAP_ANONYMOUS, -1, 0);
            return data == MAP_FAILED ? nullptr : static_cast<char *>(data);
        };
    };
    auto munmapped = [size](char *data) { munmap(data, size); };
    const Mapping mappings[] = {
        {"private", anonymous(MAP_PRIVATE), munmapped},
        {"shared", anonymous(MAP_SHARED), munmapped},
        {"System V",
         [size] {
             const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
             if (id < 0)
                 return static_cast<char *>(nullptr);
             void *data = shmat(id, nullptr, 0);
             shmctl(id, IPC_RMID, nullptr); // goes once detached
             return data == reinterpret_cast<void *>(-1) ? nullptr : static_cast<char *>(data);
         },
         [](char *data) { shmdt(data); }},
    };
    for (const Mapping &mapping : mappings) {
        SCOPED_TRACE(mapping.name);
        char *data = mapping.map();
        ASSERT_NE(data, nullptr);
        // The last page is written first, so that making the rest present
        // has something to keep.
        std::memset(data + size - page, 0x5a, page);
        ASSERT_EQ(absentPages(data, size), 63u);
        // Half a page in at each end: only the whole pages between are asked for.
        prefaultPages(data + page / 2, size - page);
        EXPECT_EQ(absentPages(data + page, size - 2 * page), 0u);
        EXPECT_EQ(absentPages(data, page), 1u);
        for (std::size_t i = size - page; i < size; ++i)
            ASSERT_EQ(data[i], 0x5a);
        EXPECT_EQ(data[page], 0);
        mapping.unmap(data);
    }
}
