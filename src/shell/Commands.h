// The command ids of a document window and their dispatch. Every menu item,
// toolbar button, accelerator, context-menu item and link action reaches
// the frame as WM_COMMAND and is carried out by OnFrameCommand
// (ShellWindows.h). Commands that belong to features built elsewhere
// (printing, find, selection, properties, favorites, the sidebar, the
// toolbar and menus, file commands, signing dialogs) go to one place,
// DispatchLaterCommand, where those features plug in.
#pragma once

#include "win/types.h"
#include "win/window.h"

#include "base/Geometry.h"

struct WindowInfo;

enum : int {
    IDM_MENU_FILE = 390,  // 390..395 open that drop-down of the menu bar
    IDM_MENU_HELP = 395,
    IDM_MENU_NONE = 396,
    IDM_OPEN = 397,
    IDM_CLOSE = 398,
    IDM_SAVEAS = 399,
    IDM_PRINT = 400,
    IDM_EXIT = 401,
    IDM_REFRESH = 402,
    IDM_CREATE_SHORTCUT = 403,
    IDM_SEND_BY_EMAIL = 404,
    IDM_PROPERTIES = 405,
    IDM_VIEW_SINGLE_PAGE = 406,
    IDM_VIEW_FACING = 407,
    IDM_VIEW_BOOK = 408,
    IDM_VIEW_CONTINUOUS = 409,
    IDM_VIEW_RTL = 410,
    IDM_VIEW_ROTATE_LEFT = 411,
    IDM_VIEW_ROTATE_RIGHT = 412,
    IDM_VIEW_BOOKMARKS = 413,
    IDM_VIEW_PRESENTATION_MODE = 414,
    IDM_VIEW_SHOW_HIDE_TOOLBAR = 415,
    IDM_COPY_SELECTION = 416,
    IDM_VIEW_FULLSCREEN = 417,
    IDM_SELECT_ALL = 418,
    IDM_VIEW_SHOW_HIDE_MENUBAR = 419,
    IDM_CONFIRM_SIGNING = 420,
    IDM_SEAL_ROTATE_LEFT = 421,
    IDM_SEAL_ROTATE_RIGHT = 422,
    IDM_SEAL_CONFIRM_DELETE = 424,
    IDM_CONFIRM_REMOVAL = 426,
    IDM_GOTO_NEXT_PAGE = 430,
    IDM_GOTO_PREV_PAGE = 431,
    IDM_GOTO_FIRST_PAGE = 432,
    IDM_GOTO_LAST_PAGE = 433,
    IDM_GOTO_PAGE = 434,
    IDM_FIND_FIRST = 435,
    IDM_FIND_NEXT = 436,
    IDM_FIND_PREV = 437,
    IDM_FIND_MATCH = 438,
    IDM_SIGN_FILE = 439,
    IDM_ZOOM_FIT_PAGE = 440,
    IDM_ZOOM_ACTUAL_SIZE = 441,
    IDM_ZOOM_FIT_WIDTH = 442,
    IDM_ZOOM_6400 = 443,
    IDM_ZOOM_10 = 455,
    IDM_ZOOM_FIT_CONTENT = 456,
    IDM_ZOOM_CUSTOM = 457,
    IDM_CHANGE_LANGUAGE_HELP = 460,
    IDM_OPEN_WITH_FIRST = 470,  // 470..474 the built-in external viewers
    IDM_OPEN_WITH_LAST = 474,
    IDM_OPEN_WITH_EXTERNAL_FIRST = 500,  // 500..509 the configured viewers
    IDM_OPEN_WITH_EXTERNAL_LAST = 509,
    IDM_FILE_HISTORY_FIRST = 510,  // 510..519 the file history
    IDM_FILE_HISTORY_LAST = 519,
    IDM_VISIT_WEBSITE = 550,
    IDM_ABOUT = 551,
    IDM_OPTIONS = 552,
    IDM_CHANGE_LANGUAGE = 553,
    IDM_CHECK_UPDATE = 554,
    IDM_MANUAL = 555,
    IDM_MOVE_FRAME_FOCUS = 557,
    IDM_GOTO_NAV_BACK = 558,
    IDM_GOTO_NAV_FORWARD = 559,
    IDM_FAV_ADD = 560,
    IDM_FAV_DEL = 561,
    IDM_FAV_TOGGLE = 562,
    IDM_RENAME_FILE = 580,
    IDM_FIND_NEXT_SEL = 581,
    IDM_FIND_PREV_SEL = 582,
    IDM_OPEN_SETTINGS_FILE = 597,
    IDM_FAV_FIRST = 600,  // 600..800 favorites
    IDM_FAV_LAST = 800,
    IDM_TIMESTAMP_SETTINGS = 801,
    IDM_APPEARANCE_SETTINGS = 802,
    IDT_FILE_OPEN = 3001,
    IDT_VIEW_ZOOMIN = 3012,
    IDT_VIEW_ZOOMOUT = 3013,
    IDT_FILE_EXIT = 3016,
    IDT_FILE_PRINT = 3023,
    IDT_VIEW_FIT_WIDTH = 3026,
    IDT_VIEW_FIT_PAGE = 3027,
};

// Web addresses of the help commands.
constexpr const wchar_t* kWebsiteUrl = L"https://velloranpdf.example.org/";
constexpr const wchar_t* kManualUrl = L"https://velloranpdf.example.org/manual/";
constexpr const wchar_t* kTranslationsUrl = L"https://velloranpdf.example.org/translations/";

// The zoom of a zoom-menu id (100 for an id not in the table; 0 for the
// custom zoom entry).
float ZoomForMenuId(int id);
// Zooms to the table's value of the id, keeping the visible point.
void ZoomByMenuId(WindowInfo* win, int id);
// Sets a zoom keeping the selection or the visible point fixed: the fix
// point is the top left of the first visible page's part on the canvas. For
// fit page and fit content the fix point is dropped when dropFixForFit is set.
void ZoomKeepingSelection(WindowInfo* win, float zoom, bool dropFixForFit);
// The fit-width / fit-page toolbar buttons: switch to the mode and zoom, or
// back to the view before when pressed again.
void SwitchToFitMode(WindowInfo* win, bool continuous, float zoom);
// Sets the display mode and refreshes the toolbar.
void SwitchToDisplayMode(WindowInfo* win, int displayMode);
// Command 434.
void CmdGoToPage(WindowInfo* win);

// Actions of features built elsewhere that are no menu command; they go to
// the same handler as the commands.
enum : int {
    LATER_CLEAR_SELECTION = 0x10001,          // remove the shown selection or search result
    LATER_PREV_FILE = 0x10002,                // open the previous PDF of the folder
    LATER_NEXT_FILE = 0x10003,                // open the next PDF of the folder
    LATER_CANVAS_CONTEXT_MENU = 0x10004,      // lParam: packed canvas point
    LATER_START_PAGE_CONTEXT_MENU = 0x10005,  // lParam: packed canvas point
};

// The handler where features built elsewhere take their commands: called
// with the window (or null), the frame, the command id and the message's
// lParam; true when it carried the command out.
typedef bool (*LaterCommandHandler)(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam);
extern LaterCommandHandler gLaterCommandHandler;
// Runs a command owned by a feature that may not be present: through
// gLaterCommandHandler when it is set and takes it, else a trace line says
// that nothing happened. Returns whether the command was carried out.
bool DispatchLaterCommand(WindowInfo* win, HWND frame, int cmdId, LPARAM lParam);
