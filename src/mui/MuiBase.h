// The toolkit's shared GDI+ resources: the mui lock, the per-thread
// measuring graphics and the font cache.
//
// The ebook formatting thread measures text while the UI thread paints, and
// GDI+ objects must not be shared by two threads, so every thread that
// measures gets its own small Graphics. Fonts are shared: a CachedFont is
// never changed after it was made (only its HFONT is added, under the lock),
// so both threads may measure and draw with it. Call the flat GDI+ functions
// on `font->native` (GdipGetFontHeight, GdipMeasureString ...) rather than
// the Font wrapper's methods: those record a last status in the shared
// object.
#pragma once

#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/types.h"

#include <mutex>

namespace mui {

// Makes the mui lock and the measuring-graphics list and keeps a measuring
// graphics for the calling thread. Call once, on the UI thread, before
// anything else of the toolkit (a second call does nothing).
void InitializeToolkit();

// The mui lock: it guards the style cache, the font list and the measuring
// graphics list. Recursive.
std::recursive_mutex& MuiLock();

// The calling thread's measuring graphics (a Graphics on a 32 x 4 ARGB
// bitmap), made on first use; every Acquire is paired with a Release.
Gdiplus::Graphics* AcquireMeasureGraphics();
void ReleaseMeasureGraphics(Gdiplus::Graphics* g);
// Number of threads' entries kept (for tests).
size_t MeasureGraphicsCount();

// Acquire in the constructor, release in the destructor.
class ScopedMeasureGraphics {
  public:
    ScopedMeasureGraphics() : g(AcquireMeasureGraphics()) {}
    ~ScopedMeasureGraphics() { ReleaseMeasureGraphics(g); }
    ScopedMeasureGraphics(const ScopedMeasureGraphics&) = delete;
    ScopedMeasureGraphics& operator=(const ScopedMeasureGraphics&) = delete;
    Gdiplus::Graphics* Get() const { return g; }

  private:
    Gdiplus::Graphics* g;
};

// Compositing quality high, anti-aliased smoothing, ClearType grid-fit text,
// pixel page unit.
void SetHighQualityRendering(Gdiplus::Graphics* g);

// One font of the process-wide font cache. The name is the one asked for,
// which may differ from the face used (see FindOrCreateFont).
struct CachedFont {
    wchar_t* name;
    float sizePt;
    Gdiplus::FontStyle style;
    Gdiplus::Font* font;
    HFONT hFont;  // made by FontHandleForGdi
    CachedFont* next;

    bool SameAs(const wchar_t* name, float sizePt, Gdiplus::FontStyle style) const;
};

// The cached font for (name, size in points, style); made on first request.
// A family that is not installed gets a "Times New Roman" font, cached under
// the name asked for; when even that cannot be made, the newest font of the
// cache (null when it is empty).
CachedFont* FindOrCreateFont(const wchar_t* name, float sizePt, Gdiplus::FontStyle style);
// The GDI font of the same face, size and style, made once per font.
HFONT FontHandleForGdi(CachedFont* font);
// The font's line height in pixels for the graphics (thread-safe).
float GetFontHeight(CachedFont* font, Gdiplus::Graphics* g);

}  // namespace mui
