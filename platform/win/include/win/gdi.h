// GDI object handles. Every GDI object (bitmap, pen, brush, font, region)
// and device context is a GdiObject; DeleteObject/DeleteDC destroy it.
#pragma once

#include "win/types.h"

class GdiObject {
  public:
    GdiObject() = default;
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    virtual ~GdiObject() = default;
    virtual bool IsDC() const { return false; }
};

typedef GdiObject* HGDIOBJ;
typedef GdiObject* HDC;

// Destroys a GDI object that is not a device context; false for null or DCs.
BOOL DeleteObject(HGDIOBJ obj);
// Destroys a device context the program created; false for null or non-DCs.
BOOL DeleteDC(HDC dc);
