// The mui lock, the measuring graphics of each thread and the font cache.
#include "mui/MuiBase.h"

#include "base/GrowArray.h"
#include "base/TextOps.h"
#include "win/thread.h"

#include <cstdlib>
#include <cstring>

using namespace Gdiplus;

namespace mui {

namespace {

// A thread's measuring graphics; the bitmap's pixels live in the entry.
struct MeasureGraphicsEntry {
    // Thread that owns this entry; Acquire finds the calling thread's entry by this id.
    DWORD threadId = 0;
    // Outstanding Acquire calls not yet released; only entries at 0 may be dropped when the list
    // grows past kMaxEntries.
    int useCount = 0;
    Bitmap* bmp = nullptr;
    Graphics* gfx = nullptr;
    // Pixel memory handed to the Bitmap: kBmpDx * kBmpDy pixels of 4 bytes, 32 * 4 * 4 = 512
    // bytes, so it must live as long as bmp, which it does by being inside the entry.
    alignas(16) BYTE data[32 * 4 * 4] = {};
};

constexpr int kBmpDx = 32;
constexpr int kBmpDy = 4;
// Bytes per bitmap row: 32 pixels * 4 bytes = 128.
constexpr int kStride = kBmpDx * 4;
// With more entries than this, unused ones are dropped again.
constexpr size_t kMaxEntries = 63;

// Made on first use by Entries(), under the mui lock; never freed.
GrowArray<MeasureGraphicsEntry*>* gGraphics = nullptr;
// Head of a singly linked list; new fonts are pushed at the front, so the head is the newest font.
CachedFont* gFonts = nullptr;
bool gInitialized = false;

// The entry starts with useCount 1 because it is created on behalf of the Acquire call that asked
// for it.
MeasureGraphicsEntry* NewEntry(DWORD threadId) {
    MeasureGraphicsEntry* e = new MeasureGraphicsEntry();
    e->threadId = threadId;
    e->useCount = 1;
    e->bmp = new Bitmap(kBmpDx, kBmpDy, kStride, PixelFormat32bppARGB, e->data);
    e->gfx = new Graphics(e->bmp);
    SetHighQualityRendering(e->gfx);
    return e;
}

// gfx is deleted before bmp because the Graphics draws into that bitmap.
void DeleteEntry(MeasureGraphicsEntry* e) {
    delete e->gfx;
    delete e->bmp;
    delete e;
}

GrowArray<MeasureGraphicsEntry*>& Entries() {
    if (!gGraphics) {
        gGraphics = new GrowArray<MeasureGraphicsEntry*>();
    }
    return *gGraphics;
}

}  // namespace

// The mutex is allocated and never deleted, so it still exists while other static objects are
// destroyed at process exit.
std::recursive_mutex& MuiLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}

void InitializeToolkit() {
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    if (gInitialized) {
        return;
    }
    gInitialized = true;
    // Creates the list now so the UI thread's entry below becomes entry 0, which eviction never
    // drops.
    Entries();
    // Kept: the UI thread measures for the life of the process.
    AcquireMeasureGraphics();
}

Graphics* AcquireMeasureGraphics() {
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    GrowArray<MeasureGraphicsEntry*>& list = Entries();
    DWORD id = GetCurrentThreadId();
    MeasureGraphicsEntry* found = nullptr;
    // Linear search by thread id; a thread that acquires again gets the same Graphics, and its
    // count rises.
    for (MeasureGraphicsEntry* e : list) {
        if (e->threadId == id) {
            e->useCount++;
            found = e;
            break;
        }
    }
    if (!found) {
        found = NewEntry(id);
        list.Append(found);
    }
    // Example: a 64th thread appends its entry, Len() is 64 > 63, and the first idle entry from
    // index 1 to Len()-2 is removed; with none idle, the list stays at 64.
    if (list.Len() > kMaxEntries) {
        // Threads come and go; drop one idle entry per acquisition, never the
        // first (the UI thread's) nor the newest.
        for (size_t i = 1; i + 1 < list.Len(); i++) {
            MeasureGraphicsEntry* e = list.At(i);
            if (e->useCount == 0 && e != found) {
                list.RemoveAt(i);
                DeleteEntry(e);
                break;
            }
        }
    }
    return found->gfx;
}

void ReleaseMeasureGraphics(Graphics* g) {
    if (!g) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    for (MeasureGraphicsEntry* e : Entries()) {
        if (e->gfx == g) {
            // A Release without a matching Acquire leaves the count at 0 instead of going
            // negative.
            if (e->useCount > 0) {
                e->useCount--;
            }
            // A Graphics not found in the list is ignored.
            return;
        }
    }
}

size_t MeasureGraphicsCount() {
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    return Entries().Len();
}

void SetHighQualityRendering(Graphics* g) {
    if (!g) {
        return;
    }
    g->SetCompositingQuality(CompositingQualityHighQuality);
    g->SetSmoothingMode(SmoothingModeAntiAlias);
    g->SetTextRenderingHint(TextRenderingHintClearTypeGridFit);
    g->SetPageUnit(UnitPixel);
}

bool CachedFont::SameAs(const wchar_t* otherName, float otherSize, FontStyle otherStyle) const {
    return sizePt == otherSize && style == otherStyle && text::EqualW(name, otherName);
}

CachedFont* FindOrCreateFont(const wchar_t* name, float sizePt, FontStyle style) {
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    for (CachedFont* f = gFonts; f; f = f->next) {
        // A match needs the same size, style and requested name, not the face actually used.
        if (f->font && f->SameAs(name, sizePt, style)) {
            return f;
        }
    }
    // The font is made in points; the Graphics it is used with sets the pixel size.
    Font* font = new Font(name, sizePt, style, UnitPoint);
    if (font->GetLastStatus() != Ok) {
        delete font;
        font = new Font(L"Times New Roman", sizePt, style, UnitPoint);
        if (font->GetLastStatus() != Ok) {
            delete font;
            // When even the fallback face fails, the newest cached font is returned, or null if
            // the cache is empty; nothing is cached for this request.
            return gFonts;
        }
    }
    CachedFont* f = new CachedFont();
    // The name is copied, so the caller's string need not outlive the call.
    f->name = text::DupW(name);
    f->sizePt = sizePt;
    f->style = style;
    f->font = font;
    f->hFont = nullptr;
    f->next = gFonts;
    gFonts = f;
    return f;
}

HFONT FontHandleForGdi(CachedFont* font) {
    if (!font) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(MuiLock());
    if (!font->hFont && font->font) {
        ScopedMeasureGraphics g;
        LOGFONTW lf{};
        // GDI+ needs a Graphics to turn the font into a LOGFONT, so the calling thread's measuring
        // graphics is borrowed for the duration of this block.
        if (GdipGetLogFontW(font->font->native, g.Get()->native, &lf) == Ok) {
            // Made at most once per font while the lock is held; if the conversion fails, hFont
            // stays null and the next call tries again.
            font->hFont = CreateFontIndirectW(&lf);
        }
    }
    return font->hFont;
}

float GetFontHeight(CachedFont* font, Graphics* g) {
    REAL h = 0;
    if (font && font->font) {
        // Uses the flat call so that the shared Font object records no status; a null g is passed
        // through as null, and h stays 0 when there is no font.
        GdipGetFontHeight(font->font->native, g ? g->native : nullptr, &h);
    }
    return h;
}

}  // namespace mui
