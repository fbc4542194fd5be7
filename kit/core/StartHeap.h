#pragma once

#include <cstddef>

namespace varn {

// Makes the next `bytes` of the heap present in one call, for a program
// about to grow its heap by about that much. Each page the heap grows into
// otherwise costs a page fault when first written: little on bare hardware,
// but many microseconds on a virtual machine, where the first window's
// megabyte of heap took a noticeable part of the start. Does nothing where
// the kernel or the C library offers no way to do it.
void prefaultStartHeap(std::size_t bytes);

} // namespace varn
