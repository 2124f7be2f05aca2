/*
 * Mirrors a document canvas into the extend window. ComputeExtendMirror finds the source size and
 * the centred destination. DuplicateToExtendWindow clears the client area and stretches the canvas
 * into it, through an offscreen buffer when one exists.
 */
#include "signing/ExtendWindow.h"

#include "base/Log.h"
#include "base/WindowUtil.h"
#include "signlib/StepTrace.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/metrics.h"
#include "win/winerror.h"

static const wchar_t kStepSource[] = L"ExtendWindow";

ExtendMirror ComputeExtendMirror(int viewportDx, int viewportDy, int cw, int ch) {
    ExtendMirror m;
    // Drops the 4-pixel border on each side; the copy reads from (4, 4).
    m.srcDx = viewportDx - 8;
    m.srcDy = viewportDy - 8;
    if (m.srcDx <= 0 || m.srcDy <= 0 || cw <= 0 || ch <= 0) {
        return m;
    }
    double rx = (double)m.srcDx / cw, ry = (double)m.srcDy / ch;
    int w = m.srcDx, h = m.srcDy;
    // A 808x608 viewport into a 400x400 client gives a source of 800x600 and ratios 2 and 1.5, so
    // dest is 400x300 at (0, 50). A source that fits keeps its size and is only centred.
    if (rx > 1 || ry > 1) {
        if (rx >= ry) {
            w = cw;
            h = (int)(m.srcDy / rx);
        } else {
            h = ch;
            w = (int)(m.srcDx / ry);
        }
    }
    m.dest = IntRect((cw - w) / 2, (ch - h) / 2, w, h);
    return m;
}

static HRESULT LastErrorResult() {
    DWORD e = GetLastError();
    // Values at or below zero as a LONG pass through, with 0 turned into E_FAIL; any other code is
    // wrapped as a Win32-facility HRESULT.
    if ((LONG)e <= 0) {
        return (HRESULT)e ? (HRESULT)e : E_FAIL;
    }
    return (HRESULT)(0x80070000u | (e & 0xFFFF));
}

HRESULT DuplicateToExtendWindow(HWND extendWnd, HWND canvasWnd, IntRect viewport) {
    TraceHelper trace(L"DuplicateToExtendWindow");
    HDC extDC = GetDC(extendWnd);
    HDC canvasDC = GetDC(canvasWnd);
    RECT rc{0, 0, 0, 0};
    // A failed GetClientRect leaves an empty area, so nothing is drawn and the result stays S_OK.
    if (!GetClientRect(extendWnd, &rc)) {
        rc = RECT{0, 0, 0, 0};
    }
    int cw = rc.right - rc.left, ch = rc.bottom - rc.top;
    HRESULT hr = S_OK;
    {
        OffscreenBuffer buffer(extendWnd, 0, 0, cw, ch);
        HDC dc = buffer.memoryDC ? buffer.memoryDC : extDC;
        ExtendMirror m = ComputeExtendMirror(viewport.dx, viewport.dy, cw, ch);
        if (dc && cw > 0 && ch > 0) {
            if (!FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW))) {
                hr = LastErrorResult();
                STEP_FAILED(L"FillRect", L"FALSE == bResult", hr);
            } else if (!m.dest.IsEmpty()) {
                if (!StretchBlt(dc, m.dest.x, m.dest.y, m.dest.dx, m.dest.dy, canvasDC, 4, 4, m.srcDx, m.srcDy,
                                SRCCOPY)) {
                    hr = LastErrorResult();
                    STEP_FAILED(L"StretchBlt", L"FALSE == bResult", hr);
                }
            }
            if (SUCCEEDED(hr) && buffer.memoryDC) {
                buffer.Flush(extDC);
            }
        }
    }
    if (canvasDC) {
        ReleaseDC(canvasWnd, canvasDC);
    }
    if (extDC) {
        ReleaseDC(extendWnd, extDC);
    }
    return hr;
}
