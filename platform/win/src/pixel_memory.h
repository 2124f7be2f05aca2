// Memory for the pixels of large images (page bitmaps, window backings).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdi::detail {

// size bytes, zeroed or filled with `fill`; null when out of memory. Blocks
// of 1.5 MB and more are mapped on their own, aligned for huge pages and
// asked to get them: filling a page-sized bitmap then costs a handful of
// page faults instead of one per 4 KB, which is most of what a fresh
// bitmap costs. The last such block freed is kept for the next one of the
// same size or up to one huge page smaller (a renderer making one page
// bitmap after the other).
uint8_t* AllocPixels(size_t size, bool zero, uint8_t fill);
void FreePixels(uint8_t* mem, size_t size);

// Nothing faults in pixel memory ahead of use: on a machine of one core a
// helper doing so competes with the first page's own drawing, which the
// window is waiting for.

}  // namespace gdi::detail
