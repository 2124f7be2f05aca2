// What the graphics' drawing calls use of the printer additions.
#pragma once

#include "gdiplus_internal.h"

namespace gdiplus_detail {

// Clips the context (whose matrix maps device pixels to its surface) to the
// region when the region is an intersection of rectangles and filled paths,
// which a printer's document keeps as clipping paths; false, leaving the
// context as it was, for any other region (drawn through a coverage mask).
bool ClipWithPaths(cairo_t* cr, const RegionRef& clip);

}  // namespace gdiplus_detail
