// Blocks of megabytes mapped on their own and backed by huge pages.
//
// A fresh 4 KB page costs a page fault when first touched, and on virtual
// machines a fault costs microseconds: filling a few megabytes of fresh
// memory then takes longer than the work that fills it. A block mapped at a
// 2 MB boundary and advised for huge pages takes one fault per 2 MB instead.
#pragma once

#include <cstddef>

namespace largemem {

// Blocks from this size on are worth a mapping of their own: the unused end
// of the last huge page stays below a third of the block.
constexpr size_t kMinSize = ((size_t)3 << 20) / 2;
constexpr size_t kAlignment = (size_t)2 << 20;

// `size` rounded up to whole huge pages: what Map maps and Unmap releases.
inline size_t MappedSize(size_t size) {
    return (size + kAlignment - 1) & ~(kAlignment - 1);
}

// A zeroed block of at least `size` bytes starting at a 2 MB boundary; null
// when out of memory. Release it with Unmap and the same size. Without huge
// pages (hugePages false) the block costs memory only for the 4 KB pages
// written to: for a large table of which a few entries will be used.
void* Map(size_t size, bool hugePages = true);
void Unmap(void* block, size_t size);

}  // namespace largemem
