// What the graphics' drawing calls use of the printer additions.
#pragma once

#include "gdiplus_internal.h"

namespace gdiplus_detail {

// Clips the context (whose matrix maps device pixels to its surface) to the
// region when the region is an intersection of rectangles and filled paths,
// which a printer's document keeps as clipping paths; false, leaving the
// context as it was, for any other region (drawn through a coverage mask).
bool ClipWithPaths(cairo_t* cr, const RegionRef& clip);

// Takes a reference to an image surface drawn on a printer's page until the
// page is written (or the document abandoned): the page's recording refers
// to the surface's pixels until then, and a surface let go before is first
// copied whole for it. False, taking nothing, when the context is no
// printer's.
bool KeepUntilPageEnd(gdi::detail::DeviceContext* dc, cairo_surface_t* surface);

}  // namespace gdiplus_detail
