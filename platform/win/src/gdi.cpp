#include "win/gdi.h"

BOOL DeleteObject(HGDIOBJ obj) {
    if (!obj || obj->IsDC()) {
        return FALSE;
    }
    delete obj;
    return TRUE;
}

BOOL DeleteDC(HDC dc) {
    if (!dc || !dc->IsDC()) {
        return FALSE;
    }
    delete dc;
    return TRUE;
}
