// The heap made present before the first window: blocks taken afterwards,
// up to the size asked for, land on pages already there.

#include "core/StartHeap.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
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

TEST(StartHeapTest, BlocksTakenAfterwardsAreAlreadyPresent)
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
