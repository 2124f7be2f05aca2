// A stream over memory that grows as it is written (the stream interface
// itself is the layer's, in win/com.h).
#pragma once

#include "win/com.h"
#include "win/file.h"
#include "win/heap.h"
#include "win/types.h"

#include <cstdint>

// A new stream over memory, with one reference, positioned at the start.
// Only new memory is offered: `global` must be null (E_INVALIDARG
// otherwise), and the memory always goes with the stream's last release.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, IStream** stream);
