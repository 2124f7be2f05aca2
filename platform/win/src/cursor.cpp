// Standard cursors: one fixed object per id, so the handles compare equal
// wherever the program loads them.
#include "win/cursor.h"

#include "gdi_dc.h"
#include "win/kernel.h"
#include "win/presenter.h"


namespace {

const UINT_PTR kIds[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643, 32644,
                         32645, 32646, 32648, 32649, 32650, 32651};
constexpr size_t kCount = sizeof(kIds) / sizeof(kIds[0]);

// The handles point into this table; nothing is ever read through them.
char gCursors[kCount];


}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    UINT_PTR id = (UINT_PTR)name;
    if (!instance && id < 0x10000) {
        for (size_t i = 0; i < kCount; i++) {
            if (kIds[i] == id) {
                return (HCURSOR)(void*)&gCursors[i];
            }
        }
    }
    if (instance) {
        // The program's own cursors come from its resources, loaded once.
        return (HCURSOR)LoadImageW(instance, name, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

UINT_PTR wm::StandardCursorId(HCURSOR cursor) {
    const char* p = (const char*)(void*)cursor;
    if (p >= gCursors && p < gCursors + kCount) {
        return kIds[p - gCursors];
    }
    return 0;
}

// The presenter takes the images GDI keeps for the icons and cursors it made.
wm::CursorImageProvider wm::GetCursorImageProvider() {
    return gdi::detail::CursorImage;
}
