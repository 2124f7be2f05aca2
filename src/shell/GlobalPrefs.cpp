// Display-mode and zoom texts, open-count ageing, the history purge and the
// freeing of settings records.
#include "shell/GlobalPrefs.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "shell/DisplayModes.h"

#include "win/time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// Null until settings are loaded; FreeGlobalPrefs() sets it back to null.
GlobalPrefs* gGlobalPrefs = nullptr;
// Stays null unless the owner of page bitmaps sets it; FreeFileState then only drops the thumbnail
// pointer.
void (*gDeleteThumbnail)(PageBitmap* bmp) = nullptr;

namespace {

// Both name functions return this text for every out-of-range mode, never null, so callers can
// print the result directly.
constexpr const char* kUnknownDisplayMode = "unknown display mode!?";

// 1 January 2011 00:00 UTC as a FILETIME.
constexpr uint64_t kFileTime2011 = (1293840000ULL + 11644473600ULL) * 10000000ULL;

}  // namespace

// Table names are tried first, by position, so the index returned is the mode; the extra spelling
// is only an alias on reading and is never written back.
int ParseDisplayMode(const char* text, int def) {
    if (!text) {
        return def;
    }
    for (int i = 0; i < kDisplayModeCount; i++) {
        if (text::EqualNoSpaceI(text, kDisplayModeTexts[i])) {
            return i;
        }
    }
    if (text::EqualNoSpaceI(text, "continuous single page")) {
        return DM_CONTINUOUS;
    }
    return def;
}

// Converts to UTF-8 and reuses the narrow parser; the UTF-8 copy is freed here after parsing.
int ParseDisplayMode(const wchar_t* text, int def) {
    if (!text) {
        return def;
    }
    char* utf8 = text::WideToUtf8(text);
    int mode = ParseDisplayMode(utf8, def);
    free(utf8);
    return mode;
}

const char* DisplayModeSettingsName(int mode) {
    if (mode < 0 || mode >= kDisplayModeCount) {
        return kUnknownDisplayMode;
    }
    return kDisplayModeTexts[mode];
}

// The range starts at 1, not 0, so mode 0 maps to the unknown text; every other mode gives the
// same name as DisplayModeSettingsName.
const char* DisplayModeName(int mode) {
    if (mode <= 0 || mode >= kDisplayModeCount) {
        return kUnknownDisplayMode;
    }
    return kDisplayModeTexts[mode];
}

float ParseZoomText(const char* text, float def) {
    if (!text) {
        return def;
    }
    if (text::EqualNoSpaceI(text, "fit page")) {
        return ZOOM_FIT_PAGE;
    }
    if (text::EqualNoSpaceI(text, "fit width")) {
        return ZOOM_FIT_WIDTH;
    }
    if (text::EqualNoSpaceI(text, "fit content")) {
        return ZOOM_FIT_CONTENT;
    }
    float zoom = 0;
    // A number that fails IsValidZoom falls back to def just as unparsable text does, so an
    // out-of-range stored zoom never comes back from here.
    if (text::Parse(text, "%f", &zoom) && IsValidZoom(zoom)) {
        return zoom;
    }
    return def;
}

void ZoomToText(char** slot, float zoom, const FileState* ds) {
    // This only logs; the invalid zoom is still written below. Both converted strings are freed,
    // and empty text is logged when a conversion gives null.
    if (ds && !IsValidZoom(zoom)) {
        const wchar_t* ext = ds->filePath ? wcsrchr(ds->filePath, L'.') : nullptr;
        char* extUtf8 = text::WideToUtf8(ext ? ext : L"none");
        CrashLogF("Invalid ds->zoom: %g", (double)zoom);
        CrashLogF("File type: %s", extUtf8 ? extUtf8 : "");
        char* mode = text::WideToUtf8(ds->displayMode ? ds->displayMode : L"");
        CrashLogF("DisplayMode: %s", mode ? mode : "");
        CrashLogF("PageNo: %d", ds->pageNo);
        free(mode);
        free(extUtf8);
    }
    // Text that already reads back as zoom is kept, so a hand-written spelling such as "Fit Page"
    // or "100.0" survives a save; using INVALID_ZOOM as the default keeps unparsable text from
    // matching a real zoom.
    if (*slot && ParseZoomText(*slot, INVALID_ZOOM) == zoom) {
        return;
    }
    char* newText;
    if (zoom == ZOOM_FIT_PAGE) {
        newText = text::Dup("fit page");
    } else if (zoom == ZOOM_FIT_WIDTH) {
        newText = text::Dup("fit width");
    } else if (zoom == ZOOM_FIT_CONTENT) {
        newText = text::Dup("fit content");
    } else {
        // %g drops trailing zeros: 125.0 is written as "125" and 33.5 as "33.5".
        newText = text::Format("%g", (double)zoom);
    }
    // If allocation fails, the old text stays in place rather than leaving the slot empty.
    if (newText) {
        free(*slot);
        *slot = newText;
    }
}

int WeeksSince2011(uint64_t nowFileTime) {
    // One unit of the FILETIME high word is 2^32 × 100 ns, about 429.5 s, and a week of 604,800 s
    // is about 1408 of those units. Comparing only high words and dividing drops remainders, so
    // the week boundaries match the counts already stored. A time before kFileTime2011 gives zero
    // or a negative count.
    int64_t high = (int64_t)(nowFileTime >> 32) - (int64_t)(kFileTime2011 >> 32);
    return (int)(high / 1408);
}

int WeeksSince2011() {
    FILETIME ft;
    // System time is UTC, so the count does not move with the time zone.
    GetSystemTimeAsFileTime(&ft);
    return WeeksSince2011(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
}

void AgeOpenCounts(GlobalPrefs* prefs, int week) {
    // The gap is computed in 64 bits so it cannot overflow; a zero or negative gap (the clock went
    // back) leaves the counts alone but still stores week.
    int64_t passed = (int64_t)week - prefs->openCountWeek;
    if (passed > 0 && prefs->fileStates) {
        // Example: a count of 12 after two weeks becomes 12 >> 2 = 3; the shift works on the
        // unsigned value.
        for (void* p : *prefs->fileStates) {
            FileState* ds = (FileState*)p;
            // A shift by the bit width or more is undefined; every count has
            // halved to nothing by then.
            ds->openCount = passed >= 32 ? 0 : (int32_t)((uint32_t)ds->openCount >> passed);
        }
    }
    // The week is updated even when nothing aged, so the next call measures from this week.
    prefs->openCountWeek = week;
}

void NormalizeZoomLevels(GlobalPrefs* prefs) {
    GrowArray<float>* levels = prefs->zoomLevels;
    if (!levels) {
        return;
    }
    // Kept values are copied aside, sorted ascending and written back. The bounds are inclusive,
    // so 10 and 6400 stay, and duplicates are not removed.
    std::vector<float> v;
    for (float f : *levels) {
        if (f >= 10 && f <= 6400) {
            v.push_back(f);
        }
    }
    std::sort(v.begin(), v.end());
    levels->Reset();
    for (float f : v) {
        levels->Append(f);
    }
}

void GetFrequencyOrder(GlobalPrefs* prefs, GrowArray<FileState*>& out) {
    out.Reset();
    if (!prefs->fileStates) {
        return;
    }
    for (size_t i = 0; i < prefs->fileStates->Len(); i++) {
        FileState* ds = (FileState*)prefs->fileStates->At(i);
        // index is written for every entry, including those left out of out, and serves as the
        // final tie-break, so entries with equal counts keep their history order.
        ds->index = (int32_t)i;
        // Missing files are left out unless pinned; pinned entries come first whatever their
        // count.
        if (!ds->isMissing || ds->isPinned) {
            out.Append(ds);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const FileState* a, const FileState* b) {
        if (a->isPinned != b->isPinned) {
            return a->isPinned;
        }
        if (a->openCount != b->openCount) {
            return a->openCount > b->openCount;
        }
        return a->index < b->index;
    });
}

// Entries that are pinned, have a decryption key or favorites always stay.
// Otherwise an entry goes when it is missing and its view is not its own
// (or no entry's is), when it is past the 50th, or, without per-document
// state, when it is past the 10th and opened less than half as often as the
// 11th most opened one.
void PurgeHistory(GlobalPrefs* prefs, bool alwaysUseDefaultState) {
    GrowArray<void*>* states = prefs->fileStates;
    if (!states) {
        return;
    }
    // Stays 0 when 10 or fewer entries are listed, so no entry falls below it. Example: if the
    // 11th entry in frequency order was opened 7 times, the limit is 3, and entries past history
    // position 10 that were opened 0 to 2 times go.
    int minOpenCount = 0;
    if (alwaysUseDefaultState) {
        GrowArray<FileState*> order;
        GetFrequencyOrder(prefs, order);
        if (order.Len() > 10) {
            minOpenCount = order.At(10)->openCount / 2;
        }
    }
    // Walks from the end so RemoveAt never shifts an entry not yet visited; i is the 1-based
    // history position, which removals behind it do not change.
    for (size_t i = states->Len(); i > 0; i--) {
        FileState* ds = (FileState*)states->At(i - 1);
        bool hasFavorites = ds->favorites && ds->favorites->Len() > 0;
        if (ds->isPinned || ds->decryptionKey || hasFavorites) {
            continue;
        }
        bool drop = (ds->isMissing && (alwaysUseDefaultState || ds->useDefaultState)) || i > 50 ||
                    (alwaysUseDefaultState && ds->openCount < minOpenCount && i > 10);
        if (drop) {
            states->RemoveAt(i - 1);
            // The entry leaves the list before it is freed, so the list never holds a freed entry.
            FreeFileState(ds);
        }
    }
}

Favorite* CreateFavoriteRecord(const wchar_t* name, int pageNo, const wchar_t* pageLabel) {
    // calloc leaves every other field zero or null; null is returned if the record cannot be
    // allocated.
    Favorite* fav = (Favorite*)calloc(1, sizeof(Favorite));
    if (!fav) {
        return nullptr;
    }
    fav->name = text::DupW(name);
    fav->pageNo = pageNo;
    fav->pageLabel = text::DupW(pageLabel);
    return fav;
}

void FreeFileState(FileState* ds) {
    if (!ds) {
        return;
    }
    // The pointer is cleared even when no deleter is set, so the thumbnail is then dropped rather
    // than freed.
    if (ds->thumbnail && gDeleteThumbnail) {
        gDeleteThumbnail(ds->thumbnail);
    }
    ds->thumbnail = nullptr;
    // Every field, whatever the number a save currently writes.
    SettingsStructDesc all = gFileStateInfo;
    // The copy leaves gFileStateInfo itself unchanged for later saves.
    all.fieldCount = kFileStateAllFields;
    FreeStructFields(&all, ds);
    free(ds);
}

void FreeGlobalPrefs(GlobalPrefs* prefs) {
    if (!prefs) {
        return;
    }
    if (prefs->fileStates) {
        // Each entry is freed before the array, and the pointer is set to null before the generic
        // field freeing runs over prefs.
        for (void* p : *prefs->fileStates) {
            FreeFileState((FileState*)p);
        }
        delete prefs->fileStates;
        prefs->fileStates = nullptr;
    }
    FreeStructFields(&gGlobalPrefsInfo, prefs);
    free(prefs);
}

// Clearing the global keeps later null checks on it valid after the free.
void FreeGlobalPrefs() {
    FreeGlobalPrefs(gGlobalPrefs);
    gGlobalPrefs = nullptr;
}
