// The settings schema: the records kept in the settings file
// (VelloranPDF_Settings.txt) and the descriptor tables through which the
// settings serializer reads and writes them. Field order is file order; the
// names and defaults are those of files already in use, so they never change.
#pragma once

#include "base/GrowArray.h"
#include "base/SettingsUtil.h"

#include <cstdint>

struct PageBitmap;

struct WindowMarginI {
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t left;
};

struct SizeI {
    int32_t dx;
    int32_t dy;
};

struct PointI {
    int32_t x;
    int32_t y;
};

struct RectI {
    int32_t x;
    int32_t y;
    int32_t dx;
    int32_t dy;
};

// A FILETIME written high word first.
struct FileTimeI {
    int32_t dwHighDateTime;
    int32_t dwLowDateTime;
};

struct FixedPageUI {
    uint32_t textColor;
    uint32_t backgroundColor;
    uint32_t selectionColor;
    WindowMarginI windowMargin;
    SizeI pageSpacing;
    GrowArray<uint32_t>* gradientColors;
};

struct EbookUI {
    wchar_t* fontName;
    float fontSize;
    uint32_t textColor;
    uint32_t backgroundColor;
    bool useFixedPageUI;
};

struct ComicBookUI {
    WindowMarginI windowMargin;
    SizeI pageSpacing;
    bool cbxMangaMode;
};

struct ChmUI {
    bool useFixedPageUI;
};

struct ExternalViewer {
    wchar_t* commandLine;
    wchar_t* name;
    wchar_t* filter;
};

struct PrinterDefaults {
    char* printScale;
    bool printAsImage;
};

struct ForwardSearch {
    int32_t highlightOffset;
    int32_t highlightWidth;
    uint32_t highlightColor;
    bool highlightPermanent;
};

struct AnnotationDefaults {
    uint32_t highlightColor;
    bool saveIntoDocument;
};

struct Favorite {
    wchar_t* name;
    int32_t pageNo;
    wchar_t* pageLabel;
    // Not saved: position in the menu of favorites.
    int32_t menuId;
};

// One file-history entry.
struct FileState {
    wchar_t* filePath;
    GrowArray<void*>* favorites;  // of Favorite*
    bool isPinned;
    bool isMissing;
    int32_t openCount;
    char* decryptionKey;
    bool useDefaultState;
    wchar_t* displayMode;
    PointI scrollPos;
    int32_t pageNo;
    char* zoom;
    int32_t rotation;
    int32_t windowState;
    RectI windowPos;
    int32_t sidebarType;
    int32_t sidebarDx;
    bool displayR2L;
    int32_t reparseIdx;
    GrowArray<int32_t>* tocState;
    GrowArray<int32_t>* tosState;

    // Only while the program runs.
    PageBitmap* thumbnail;
    int32_t index;       // history position, for the frequency order
    void* sealPreviews;  // placed seal previews taken from the engine
};

struct GlobalPrefs {
    uint32_t mainWindowBackground;
    bool escToExit;
    bool reuseInstance;
    FixedPageUI fixedPageUI;
    EbookUI ebookUI;
    ComicBookUI comicBookUI;
    ChmUI chmUI;
    GrowArray<void*>* externalViewers;  // of ExternalViewer*
    bool showMenubar;
    GrowArray<float>* zoomLevels;
    float zoomIncrement;
    PrinterDefaults printerDefaults;
    ForwardSearch forwardSearch;
    wchar_t* defaultPasswords;
    bool reloadModifiedDocuments;
    int32_t customScreenDPI;
    AnnotationDefaults annotationDefaults;
    bool rememberStatePerDocument;
    char* uiLanguage;
    bool showToolbar;
    bool showFavorites;
    wchar_t* associatedExtensions;
    bool associateSilently;
    bool checkForUpdates;
    wchar_t* versionToSkip;
    bool rememberOpenedFiles;
    bool useSysColors;
    wchar_t* inverseSearchCmdLine;
    bool enableTeXEnhancements;
    wchar_t* defaultDisplayMode;
    char* defaultZoom;
    int32_t windowState;
    RectI windowPos;
    int32_t enableSidebar;
    int32_t sidebarType;
    int32_t sidebarDx;
    int32_t tocDy;
    bool showStartPage;
    GrowArray<void*>* fileStates;  // of FileState*
    FileTimeI timeOfLastUpdateCheck;
    int32_t openCountWeek;

    // Only while the program runs.
    int32_t defaultDisplayModeEnum;
    float defaultZoomFloat;
};

// The descriptors. The FileState one is not const: a save without
// per-document state writes only its first kFileStateMinFields fields.
extern const SettingsStructDesc gGlobalPrefsInfo;
extern SettingsStructDesc gFileStateInfo;
extern const SettingsStructDesc gFavoriteInfo;
// The description through which the older bencoded preferences are read.
extern const SettingsStructDesc gLegacyPrefsInfo;

constexpr uint16_t kFileStateAllFields = 20;
constexpr uint16_t kFileStateMinFields = 7;

// The comment that opens every settings file.
extern const char kSettingsFileComment[];
