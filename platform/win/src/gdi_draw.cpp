// Pens and the shapes drawn with them and the brush: lines, rectangles,
// ellipses, polygons; frames, gradients, alpha blending and frame controls.
#include "gdi_dc.h"

#include "win/kernel.h"
#include "win/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gdi::detail;

namespace {

[[maybe_unused]] DeviceContext* DC(HDC dc) {
    return GetObjectType(dc) ? AsDC(dc) : nullptr;
}

}  // namespace

int gdi::detail::GetObjectOfPenOrFont(HGDIOBJ obj, int size, LPVOID buffer) {
    if (auto* p = dynamic_cast<Pen*>(obj)) {
        if (p->extended) {
            EXTLOGPEN e{};
            e.elpPenStyle = (DWORD)p->style;
            e.elpWidth = (DWORD)p->width;
            e.elpBrushStyle = BS_SOLID;
            e.elpColor = p->color;
            int need = (int)offsetof(EXTLOGPEN, elpStyleEntry);
            if (!buffer) {
                return need;
            }
            if (size < need) {
                return 0;
            }
            memcpy(buffer, &e, (size_t)need);
            return need;
        }
        LOGPEN lp{(UINT)p->style, POINT{p->width, 0}, p->color};
        if (!buffer) {
            return (int)sizeof lp;
        }
        if (size < (int)sizeof lp) {
            return 0;
        }
        memcpy(buffer, &lp, sizeof lp);
        return (int)sizeof lp;
    }
    if (auto* f = dynamic_cast<Font*>(obj)) {
        if (!buffer) {
            return (int)sizeof(LOGFONTW);
        }
        // A short buffer gets the part that fits, as Windows does.
        int n = std::min<int>(size, (int)sizeof(LOGFONTW));
        if (n <= 0) {
            return 0;
        }
        memcpy(buffer, &f->lf, (size_t)n);
        return n;
    }
    return 0;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    if ((style & PS_STYLE_MASK) > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new Pen(style & PS_STYLE_MASK, std::max(width, 0), color);
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    if (!pen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreatePen((int)pen->lopnStyle, pen->lopnWidth.x, pen->lopnColor);
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
    if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL) || styleCount || styles ||
        (style & PS_STYLE_MASK) > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int s = brush->lbStyle == BS_NULL ? PS_NULL : (int)style;
    return new Pen(s, (int)std::min<DWORD>(width, 1u << 20), brush->lbColor, false, true);
}
