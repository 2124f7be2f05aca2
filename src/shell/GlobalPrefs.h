// The settings record in use, and the small operations on the records and
// their texts: display-mode and zoom texts, the week count of the open-count
// ageing, the history purge and freeing.
#pragma once

#include "shell/SettingsStructs.h"

#include <cstdint>

// The settings of the running program (prefs::Load makes it; a reload
// replaces it whole, so nobody keeps pointers into it across one).
extern GlobalPrefs* gGlobalPrefs;

// Display-mode texts compared ignoring case and blanks: the seven names of
// DisplayModes.h and "continuous single page" for continuous; anything else
// (null too) gives def.
int ParseDisplayMode(const wchar_t* text, int def);
int ParseDisplayMode(const char* text, int def);
// The name a settings file stores for a mode ("unknown display mode!?"
// outside 0..6).
const char* DisplayModeSettingsName(int mode);
// The name shortcuts and forwarded commands use: as above, but automatic
// has none ("unknown display mode!?"), so callers put "automatic" in
// themselves.
const char* DisplayModeName(int mode);

// "fit page", "fit width", "fit content" (ignoring case and blanks) or a
// number that is a valid zoom; else def.
float ParseZoomText(const char* text, float def);
// Stores the text of zoom in *slot ("fit page"... or "%g"), unless the old
// text already reads as that value. With a history entry whose zoom is
// invalid, the crash log gets the details first.
void ZoomToText(char** slot, float zoom, const FileState* ds);

// Whole weeks since 1 January 2011, counted as the stored week numbers of
// existing settings files are: from the high words of the FILETIMEs.
int WeeksSince2011();
int WeeksSince2011(uint64_t nowFileTime);
// Halves every entry's open count once per week since prefs->openCountWeek
// (32 weeks or more give 0) and moves openCountWeek to week.
void AgeOpenCounts(GlobalPrefs* prefs, int week);
// Sorts ZoomLevels and drops values below 10 % and above 6400 %.
void NormalizeZoomLevels(GlobalPrefs* prefs);

// The history entries that are not missing (or are pinned): pinned ones
// first, then by open count, most opened first, then by history position.
// Each entry's index is set to its history position.
void GetFrequencyOrder(GlobalPrefs* prefs, GrowArray<FileState*>& out);
// Drops history entries before a save (see the rules in GlobalPrefs.cpp).
void PurgeHistory(GlobalPrefs* prefs, bool alwaysUseDefaultState);

// Deletes a history entry's thumbnail; set by the code that owns page
// bitmaps (without it thumbnails are only dropped).
extern void (*gDeleteThumbnail)(PageBitmap* bmp);

Favorite* CreateFavoriteRecord(const wchar_t* name, int pageNo, const wchar_t* pageLabel);
// Frees an entry's thumbnail and fields, and the entry.
void FreeFileState(FileState* ds);
// Frees a whole record (history and thumbnails included).
void FreeGlobalPrefs(GlobalPrefs* prefs);
// Frees gGlobalPrefs and clears it.
void FreeGlobalPrefs();
