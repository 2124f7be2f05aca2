// The descriptor tables of the settings schema.
#include "shell/SettingsStructs.h"

#include <cstddef>

// Turns a pointer into the uintptr_t value slot of a descriptor. It is used only by the
// hand-written "gp" entry further down.
#define PTR(p) ((uintptr_t)(p))
// Builds one field descriptor: the member's byte offset in its record, its kind, and a default or
// nested descriptor packed into uintptr_t. A nested designator such as scrollPos.x gives the
// offset inside the outer record. That is how the legacy tables address single coordinates.
#define F(type, field, kind, value) \
    { (int32_t) offsetof(type, field), SettingsFieldKind::kind, (uintptr_t)(value) }
// Comment entries take offset -1 because they name no member. Their value is the comment text, or
// nullptr. Each one still takes an empty slot in its descriptor's names string.
#define COMMENT(text) \
    { -1, SettingsFieldKind::Comment, (uintptr_t)(text) }

// Has external linkage through the header, unlike the tables in the anonymous namespace below. The
// first COMMENT of the global table points at it.
const char kSettingsFileComment[] =
    "The following content is the preserved settings for VelloranPDF and previous loaded PDF files";

namespace {

// All four defaults are 0. Only ComicBookUI.windowMargin uses this descriptor.
const SettingsFieldDesc gWindowMarginFields[] = {
    F(WindowMarginI, top, Int, 0),
    F(WindowMarginI, right, Int, 0),
    F(WindowMarginI, bottom, Int, 0),
    F(WindowMarginI, left, Int, 0),
};
// Every descriptor holds its record size, a field count, the field table and a names string. The
// string has one NUL-terminated name per field, in field order. The literal 4 and the four names
// must change together with the table.
const SettingsStructDesc gWindowMarginInfo = {sizeof(WindowMarginI), 4, gWindowMarginFields,
                                              "Top\0Right\0Bottom\0Left\0"};

// The same record with the page margins' defaults.
const SettingsFieldDesc gFixedMarginFields[] = {
    F(WindowMarginI, top, Int, 2),
    F(WindowMarginI, right, Int, 4),
    F(WindowMarginI, bottom, Int, 2),
    F(WindowMarginI, left, Int, 4),
};
// A descriptor carries its defaults. The same record therefore needs a second descriptor to
// default to 2, 4, 2, 4 rather than zeros.
const SettingsStructDesc gFixedMarginInfo = {sizeof(WindowMarginI), 4, gFixedMarginFields,
                                             "Top\0Right\0Bottom\0Left\0"};

// Shared by FixedPageUI.pageSpacing and ComicBookUI.pageSpacing, so both default to 4 by 4.
const SettingsFieldDesc gSizeFields[] = {
    F(SizeI, dx, Int, 4),
    F(SizeI, dy, Int, 4),
};
const SettingsStructDesc gSizeInfo = {sizeof(SizeI), 2, gSizeFields, "Dx\0Dy\0"};

// Element descriptor of FileState.scrollPos.
const SettingsFieldDesc gPointFields[] = {
    F(PointI, x, Int, 0),
    F(PointI, y, Int, 0),
};
const SettingsStructDesc gPointInfo = {sizeof(PointI), 2, gPointFields, "X\0Y\0"};

// Shared by the windowPos of FileState and of GlobalPrefs. Both default to an all-zero rectangle.
const SettingsFieldDesc gRectFields[] = {
    F(RectI, x, Int, 0),
    F(RectI, y, Int, 0),
    F(RectI, dx, Int, 0),
    F(RectI, dy, Int, 0),
};
const SettingsStructDesc gRectInfo = {sizeof(RectI), 4, gRectFields, "X\0Y\0Dx\0Dy\0"};

// Two Int fields carry the two 32-bit halves of the time, high half first, as the names show.
const SettingsFieldDesc gFileTimeFields[] = {
    F(FileTimeI, dwHighDateTime, Int, 0),
    F(FileTimeI, dwLowDateTime, Int, 0),
};
const SettingsStructDesc gFileTimeInfo = {sizeof(FileTimeI), 2, gFileTimeFields, "DwHighDateTime\0DwLowDateTime\0"};

// Color fields are uint32_t members whose default is the value itself. Compact fields point at a
// nested descriptor. The ColorArray default of 0 gives no default colours.
const SettingsFieldDesc gFixedPageUIFields[] = {
    F(FixedPageUI, textColor, Color, 0x000000),       F(FixedPageUI, backgroundColor, Color, 0xffffff),
    F(FixedPageUI, selectionColor, Color, 0x9d5800),  F(FixedPageUI, windowMargin, Compact, &gFixedMarginInfo),
    F(FixedPageUI, pageSpacing, Compact, &gSizeInfo), F(FixedPageUI, gradientColors, ColorArray, 0),
};
const SettingsStructDesc gFixedPageUIInfo = {
    sizeof(FixedPageUI), 6, gFixedPageUIFields,
    "TextColor\0BackgroundColor\0SelectionColor\0WindowMargin\0PageSpacing\0GradientColors\0"};

// Float defaults are passed as text ("12.5"), not as numbers. String fields are wchar_t* members
// and take wide literals, while Utf8String fields are char* and take narrow ones.
const SettingsFieldDesc gEbookUIFields[] = {
    F(EbookUI, fontName, String, L"Georgia"), F(EbookUI, fontSize, Float, "12.5"),
    F(EbookUI, textColor, Color, 0x324b5f),   F(EbookUI, backgroundColor, Color, 0xd9f0fb),
    F(EbookUI, useFixedPageUI, Bool, false),
};
const SettingsStructDesc gEbookUIInfo = {sizeof(EbookUI), 5, gEbookUIFields,
                                         "FontName\0FontSize\0TextColor\0BackgroundColor\0UseFixedPageUI\0"};

// Margins come from gWindowMarginInfo, so they default to zero, unlike the fixed-page margins.
const SettingsFieldDesc gComicBookUIFields[] = {
    F(ComicBookUI, windowMargin, Compact, &gWindowMarginInfo),
    F(ComicBookUI, pageSpacing, Compact, &gSizeInfo),
    F(ComicBookUI, cbxMangaMode, Bool, false),
};
const SettingsStructDesc gComicBookUIInfo = {sizeof(ComicBookUI), 3, gComicBookUIFields,
                                             "WindowMargin\0PageSpacing\0CbxMangaMode\0"};

// One Bool field; the count 1 at the descriptor must stay in step.
const SettingsFieldDesc gChmUIFields[] = {
    F(ChmUI, useFixedPageUI, Bool, false),
};
const SettingsStructDesc gChmUIInfo = {sizeof(ChmUI), 1, gChmUIFields, "UseFixedPageUI\0"};

// nullptr defaults leave the strings unset. This descriptor describes each element of
// GlobalPrefs.externalViewers.
const SettingsFieldDesc gExternalViewerFields[] = {
    F(ExternalViewer, commandLine, String, nullptr),
    F(ExternalViewer, name, String, nullptr),
    F(ExternalViewer, filter, String, nullptr),
};
const SettingsStructDesc gExternalViewerInfo = {sizeof(ExternalViewer), 3, gExternalViewerFields,
                                                "CommandLine\0Name\0Filter\0"};

// printScale is a char*, hence Utf8String with a narrow default.
const SettingsFieldDesc gPrinterDefaultsFields[] = {
    F(PrinterDefaults, printScale, Utf8String, "shrink"),
    F(PrinterDefaults, printAsImage, Bool, false),
};
const SettingsStructDesc gPrinterDefaultsInfo = {sizeof(PrinterDefaults), 2, gPrinterDefaultsFields,
                                                 "PrintScale\0PrintAsImage\0"};

// highlightWidth defaults to 15 and highlightOffset to 0.
const SettingsFieldDesc gForwardSearchFields[] = {
    F(ForwardSearch, highlightOffset, Int, 0),
    F(ForwardSearch, highlightWidth, Int, 15),
    F(ForwardSearch, highlightColor, Color, 0xff8165),
    F(ForwardSearch, highlightPermanent, Bool, false),
};
const SettingsStructDesc gForwardSearchInfo = {sizeof(ForwardSearch), 4, gForwardSearchFields,
                                               "HighlightOffset\0HighlightWidth\0HighlightColor\0HighlightPermanent\0"};

// Used only through the UnsavedStruct entry of the global table.
const SettingsFieldDesc gAnnotationDefaultsFields[] = {
    F(AnnotationDefaults, highlightColor, Color, 0x60ffff),
    F(AnnotationDefaults, saveIntoDocument, Bool, true),
};
const SettingsStructDesc gAnnotationDefaultsInfo = {sizeof(AnnotationDefaults), 2, gAnnotationDefaultsFields,
                                                    "HighlightColor\0SaveIntoDocument\0"};

// menuId has no entry, so it never reaches the file. Three entries match the count 3 in
// gFavoriteInfo.
const SettingsFieldDesc gFavoriteFields[] = {
    F(Favorite, name, String, nullptr),
    F(Favorite, pageNo, Int, 0),
    F(Favorite, pageLabel, String, nullptr),
};

// Order here is file order. The first seven entries, filePath through useDefaultState, are the
// ones kept when gFileStateInfo's count drops to kFileStateMinFields. Moving a field across that
// boundary changes what such a save keeps.
const SettingsFieldDesc gFileStateFields[] = {
    F(FileState, filePath, String, nullptr),
    F(FileState, favorites, Array, &gFavoriteInfo),
    F(FileState, isPinned, Bool, false),
    F(FileState, isMissing, Bool, false),
    F(FileState, openCount, Int, 0),
    F(FileState, decryptionKey, Utf8String, nullptr),
    F(FileState, useDefaultState, Bool, false),
    F(FileState, displayMode, String, L"automatic"),
    F(FileState, scrollPos, Compact, &gPointInfo),
    F(FileState, pageNo, Int, 1),
    F(FileState, zoom, Utf8String, "fit page"),
    F(FileState, rotation, Int, 0),
    F(FileState, windowState, Int, 0),
    F(FileState, windowPos, Compact, &gRectInfo),
    F(FileState, sidebarType, Int, 0),
    F(FileState, sidebarDx, Int, 0),
    F(FileState, displayR2L, Bool, false),
    F(FileState, reparseIdx, Int, 0),
    F(FileState, tocState, IntArray, 0),
    F(FileState, tosState, IntArray, 0),
};
// gFileStateInfo takes its count from kFileStateAllFields rather than from this table. Adding or
// removing an entry without updating that constant fails to compile.
static_assert(sizeof(gFileStateFields) / sizeof(gFileStateFields[0]) == kFileStateAllFields);

// Two leading comment entries: the file's opening text, then an empty one. Two later
// COMMENT(nullptr) entries split the table into groups. Struct, Compact, Array and UnsavedStruct
// entries point at nested descriptors. zoomLevels gets its default list as space-separated text.
const SettingsFieldDesc gGlobalPrefsFields[] = {
    COMMENT(kSettingsFileComment),
    COMMENT(nullptr),
    F(GlobalPrefs, mainWindowBackground, Color, 0x8000f2ff),
    F(GlobalPrefs, escToExit, Bool, false),
    F(GlobalPrefs, reuseInstance, Bool, false),
    F(GlobalPrefs, fixedPageUI, Struct, &gFixedPageUIInfo),
    F(GlobalPrefs, ebookUI, Struct, &gEbookUIInfo),
    F(GlobalPrefs, comicBookUI, Struct, &gComicBookUIInfo),
    F(GlobalPrefs, chmUI, Struct, &gChmUIInfo),
    F(GlobalPrefs, externalViewers, Array, &gExternalViewerInfo),
    F(GlobalPrefs, showMenubar, Bool, true),
    F(GlobalPrefs,
      zoomLevels,
      FloatArray,
      "10 12.5 18 25 33.33 50 66.67 75 100 125 150 200 300 400 600 800 1000 1200 1600 2000 2400 3200 4800 6400"),
    F(GlobalPrefs, zoomIncrement, Float, "0"),
    F(GlobalPrefs, printerDefaults, Struct, &gPrinterDefaultsInfo),
    F(GlobalPrefs, forwardSearch, Struct, &gForwardSearchInfo),
    F(GlobalPrefs, defaultPasswords, String, nullptr),
    F(GlobalPrefs, reloadModifiedDocuments, Bool, true),
    F(GlobalPrefs, customScreenDPI, Int, 0),
    F(GlobalPrefs, annotationDefaults, UnsavedStruct, &gAnnotationDefaultsInfo),
    COMMENT(nullptr),
    F(GlobalPrefs, rememberStatePerDocument, Bool, true),
    F(GlobalPrefs, uiLanguage, Utf8String, nullptr),
    F(GlobalPrefs, showToolbar, Bool, true),
    F(GlobalPrefs, showFavorites, Bool, false),
    F(GlobalPrefs, associatedExtensions, String, nullptr),
    F(GlobalPrefs, associateSilently, Bool, false),
    F(GlobalPrefs, checkForUpdates, Bool, false),
    F(GlobalPrefs, versionToSkip, String, nullptr),
    F(GlobalPrefs, rememberOpenedFiles, Bool, true),
    F(GlobalPrefs, useSysColors, Bool, false),
    F(GlobalPrefs, inverseSearchCmdLine, String, nullptr),
    F(GlobalPrefs, enableTeXEnhancements, Bool, false),
    F(GlobalPrefs, defaultDisplayMode, String, L"automatic"),
    F(GlobalPrefs, defaultZoom, Utf8String, "fit page"),
    F(GlobalPrefs, windowState, Int, 1),
    F(GlobalPrefs, windowPos, Compact, &gRectInfo),
    F(GlobalPrefs, enableSidebar, Int, 1),
    F(GlobalPrefs, sidebarType, Int, 0),
    F(GlobalPrefs, sidebarDx, Int, 0),
    F(GlobalPrefs, tocDy, Int, 0),
    F(GlobalPrefs, showStartPage, Bool, true),
    COMMENT(nullptr),
    F(GlobalPrefs, fileStates, Array, &gFileStateInfo),
    F(GlobalPrefs, timeOfLastUpdateCheck, Compact, &gFileTimeInfo),
    F(GlobalPrefs, openCountWeek, Int, 0),
};

// The older bencoded preferences: the history entries, the global values
// under "gp" (read into the same record, so its offsets are the record's),
// and the favorites, which the caller's reader attaches to the entries.
const SettingsFieldDesc gLegacyFileStateFields[] = {
    F(FileState, decryptionKey, Utf8String, nullptr),
    F(FileState, displayMode, String, L"automatic"),
    F(FileState, filePath, String, nullptr),
    F(FileState, isMissing, Bool, false),
    F(FileState, openCount, Int, 0),
    F(FileState, pageNo, Int, 1),
    F(FileState, isPinned, Bool, false),
    F(FileState, reparseIdx, Int, 0),
    F(FileState, rotation, Int, 0),
    F(FileState, scrollPos.x, Int, 0),
    F(FileState, scrollPos.y, Int, 0),
    F(FileState, sidebarType, Int, 1),
    F(FileState, sidebarDx, Int, 0),
    F(FileState, tocState, IntArray, 0),
    F(FileState, tosState, IntArray, 0),
    F(FileState, useDefaultState, Bool, false),
    F(FileState, windowPos.dx, Int, 0),
    F(FileState, windowPos.dy, Int, 0),
    F(FileState, windowState, Int, 1),
    F(FileState, windowPos.x, Int, 0),
    F(FileState, windowPos.y, Int, 0),
    F(FileState, zoom, Utf8String, "fit page"),
};
// Spaced keys such as "Scroll X2" and "Toc DX" map onto current members, the latter onto
// sidebarDx. The entries follow their keys in byte order, the order of a bencoded dictionary's
// keys, not the record's order. The count comes from sizeof.
const SettingsStructDesc gLegacyFileStateInfo = {
    sizeof(FileState), sizeof(gLegacyFileStateFields) / sizeof(gLegacyFileStateFields[0]), gLegacyFileStateFields,
    "Decryption Key\0Display Mode\0File\0Missing\0OpenCount\0Page\0Pinned\0ReparseIdx\0Rotation\0Scroll X2\0"
    "Scroll Y2\0SidebarType\0Toc DX\0TocToggles\0TosToggles\0UseGlobalValues\0Window DX\0Window DY\0"
    "Window State\0Window X\0Window Y\0ZoomVirtual\0"};

// Defaults here are the old format's own and differ in places from the current table.
// checkForUpdates defaults to true and rememberStatePerDocument to false. Single windowPos
// coordinates are separate Int keys.
const SettingsFieldDesc gLegacyGlobalFields[] = {
    F(GlobalPrefs, comicBookUI.cbxMangaMode, Bool, false),
    F(GlobalPrefs, defaultDisplayMode, String, L"automatic"),
    F(GlobalPrefs, checkForUpdates, Bool, true),
    F(GlobalPrefs, enableSidebar, Int, 1),
    F(GlobalPrefs, enableTeXEnhancements, Bool, false),
    F(GlobalPrefs, showFavorites, Bool, false),
    F(GlobalPrefs, rememberStatePerDocument, Bool, false),
    F(GlobalPrefs, inverseSearchCmdLine, String, nullptr),
    F(GlobalPrefs, timeOfLastUpdateCheck, Compact, 0),
    F(GlobalPrefs, openCountWeek, Int, 0),
    F(GlobalPrefs, associateSilently, Bool, false),
    F(GlobalPrefs, associatedExtensions, Compact, 0),
    F(GlobalPrefs, rememberOpenedFiles, Bool, true),
    F(GlobalPrefs, showStartPage, Bool, true),
    F(GlobalPrefs, showToolbar, Bool, true),
    F(GlobalPrefs, sidebarType, Int, 1),
    F(GlobalPrefs, sidebarDx, Int, 0),
    F(GlobalPrefs, tocDy, Int, 0),
    F(GlobalPrefs, uiLanguage, Utf8String, nullptr),
    F(GlobalPrefs, useSysColors, Bool, false),
    F(GlobalPrefs, versionToSkip, String, nullptr),
    F(GlobalPrefs, windowPos.dx, Int, 0),
    F(GlobalPrefs, windowPos.dy, Int, 0),
    F(GlobalPrefs, windowState, Int, 1),
    F(GlobalPrefs, windowPos.x, Int, 0),
    F(GlobalPrefs, windowPos.y, Int, 0),
    F(GlobalPrefs, defaultZoom, Utf8String, "fit page"),
};
// Key n of this string belongs to entry n of the table above. For example, "GlobalPrefsOnly" is
// the seventh key and so names rememberStatePerDocument.
const SettingsStructDesc gLegacyGlobalInfo = {
    sizeof(GlobalPrefs), sizeof(gLegacyGlobalFields) / sizeof(gLegacyGlobalFields[0]), gLegacyGlobalFields,
    "CBX_Right2Left\0Display Mode\0EnableAutoUpdate\0EnableSidebar\0ExposeInverseSearch\0FavVisible\0"
    "GlobalPrefsOnly\0InverseSearchCommandLine\0LastUpdate\0OpenCountWeek\0PdfAssociateDontAskAgain\0"
    "PdfAssociateShouldAssociate\0RememberOpenedFiles\0ShowStartPage\0ShowToolbar\0SidebarType\0Toc DX\0"
    "Toc Dy\0UILanguage\0UseSysColors\0VersionToSkip\0Window DX\0Window DY\0Window State\0Window X\0Window Y\0"
    "ZoomVirtual\0"};

// Written without F because the last two entries name no member. Offset 0 with a Struct kind puts
// the "gp" values at the start of the GlobalPrefs record itself. The Favorites entry carries no
// descriptor.
const SettingsFieldDesc gLegacyPrefsFields[] = {
    F(GlobalPrefs, fileStates, Array, &gLegacyFileStateInfo),
    {0, SettingsFieldKind::Struct, PTR(&gLegacyGlobalInfo)},
    {0, SettingsFieldKind::Compact, 0},
};

}  // namespace

// Defined outside the anonymous namespace because the header declares it extern. That declaration
// is what lets gFileStateFields refer to it before this point.
const SettingsStructDesc gFavoriteInfo = {sizeof(Favorite), 3, gFavoriteFields, "Name\0PageNo\0PageLabel\0"};

// Starts with all twenty fields counted. The names string always lists all twenty, so a lowered
// count still pairs each written field with its own name.
SettingsStructDesc gFileStateInfo = {
    sizeof(FileState), kFileStateAllFields, gFileStateFields,
    "FilePath\0Favorites\0IsPinned\0IsMissing\0OpenCount\0DecryptionKey\0UseDefaultState\0DisplayMode\0"
    "ScrollPos\0PageNo\0Zoom\0Rotation\0WindowState\0WindowPos\0SidebarType\0SidebarDx\0DisplayR2L\0"
    "ReparseIdx\0TocState\0TosState\0"};

// Each "\0\0" holds an empty name for a COMMENT entry: two at the start, one before
// RememberStatePerDocument and one before FileStates. Leaving one out would shift every later name
// onto the wrong field.
const SettingsStructDesc gGlobalPrefsInfo = {
    sizeof(GlobalPrefs), sizeof(gGlobalPrefsFields) / sizeof(gGlobalPrefsFields[0]), gGlobalPrefsFields,
    "\0\0MainWindowBackground\0EscToExit\0ReuseInstance\0FixedPageUI\0EbookUI\0ComicBookUI\0ChmUI\0"
    "ExternalViewers\0ShowMenubar\0ZoomLevels\0ZoomIncrement\0PrinterDefaults\0ForwardSearch\0DefaultPasswords\0"
    "ReloadModifiedDocuments\0CustomScreenDPI\0AnnotationDefaults\0\0RememberStatePerDocument\0UiLanguage\0"
    "ShowToolbar\0ShowFavorites\0AssociatedExtensions\0AssociateSilently\0CheckForUpdates\0VersionToSkip\0"
    "RememberOpenedFiles\0UseSysColors\0InverseSearchCmdLine\0EnableTeXEnhancements\0DefaultDisplayMode\0"
    "DefaultZoom\0WindowState\0WindowPos\0EnableSidebar\0SidebarType\0SidebarDx\0TocDy\0ShowStartPage\0\0"
    "FileStates\0TimeOfLastUpdateCheck\0OpenCountWeek\0"};

// The literal 3 must match the three hand-written entries and the three keys.
const SettingsStructDesc gLegacyPrefsInfo = {sizeof(GlobalPrefs), 3, gLegacyPrefsFields,
                                             "File History\0gp\0Favorites\0"};
