// Memory made present ahead of its first writes: the heap before the first
// window (blocks taken afterwards land on pages already there), and fresh
// mappings of the kinds a window's backing store lives in.

#include "core/Prefault.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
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

} // namespace

TEST(PrefaultTest, HeapBlocksTakenAfterwardsAreAlreadyPresent)
{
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
