#include "win/gdi.h"

BOOL DeleteObject(HGDIOBJ obj) {
    if (!obj || obj->IsDC()) {
        return FALSE;
    }
    if (obj->Deletable()) {
        delete obj;
    }
    return TRUE;
}

BOOL DeleteDC(HDC dc) {
    if (!dc || !dc->IsDC() || !dc->Deletable()) {
        return FALSE;
    }
    delete dc;
    return TRUE;
}
