// A window of another program on the same display that one of ours lives
// inside: a program embedding the viewer hands over the id of one of its
// display windows, and the viewer puts its frame into it.
#pragma once

#include "win/message.h"

#include <cstdint>

// A top-level window of ours that fills the display window `nativeId` of
// another program and follows its place and size; windows made its
// children show inside that window and get its size. Closing the other
// program's window closes them. Null when there is no display or no such
// window.
HWND CreateNativeHostWindow(uintptr_t nativeId);

namespace wm {

// The display window of another program a top-level window of ours lives
// inside; 0 for none.
uintptr_t NativeParentOf(HWND topLevel);

}  // namespace wm
