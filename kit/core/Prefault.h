#pragma once

#include <cstddef>

namespace varn {

// Making memory present ahead of its first writes. Each page a program
// writes for the first time otherwise costs a page fault: little on bare
// hardware, but many microseconds on a virtual machine. Both functions do
// nothing where the kernel or the C library offers no way to do it.

// Makes the next `bytes` of the heap present in one call, for a program
// about to grow its heap by about that much (the first window's megabyte).
void prefaultStartHeap(std::size_t bytes);

// Makes the whole pages of [data, data + bytes) present and writable in one
// call, leaving their contents as they are; for memory that is about to be
// written all over, such as a window's freshly made backing store.
void prefaultPages(const void *data, std::size_t bytes);

} // namespace varn
