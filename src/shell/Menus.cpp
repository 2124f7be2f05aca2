// Menus of the document windows and the routing of the commands that the
// toolbar, menus, file commands and update check carry out.
#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "shell/Menus.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "base/WindowUtil.h"
#include "engines/EngineElements.h"
#include "engines/PageBitmap.h"
#include "features/ExternalViewersUI.h"
#include "features/ThumbnailCache.h"
#include "shell/AppGlobals.h"
#include "shell/Commands.h"
#include "shell/DocumentOpening.h"
#include "shell/FileCommands.h"
#include "shell/FileHistory.h"
#include "shell/LinkNavigator.h"
#include "shell/Restrictions.h"
#include "shell/ShellWindows.h"
#include "shell/Toolbar.h"
#include "shell/UpdateCheck.h"
#include "shell/WindowInfo.h"

#include "win/commctrl.h"
#include "win/input.h"
#include "win/message.h"
#include "win/thread.h"

#include <memory>
#include <string>

// Null means no custom zoom dialog exists, and HandleShellCommand then leaves IDM_ZOOM_CUSTOM to
// the next handler. When set, the hook gets the current zoom in *zoom, may change it, and returns
// true only when the new value should be applied. chm tells it the window shows a CHM document.
bool (*gCustomZoomDialogHook)(HWND owner, float* zoom, bool chm) = nullptr;

namespace {

// A row whose title equals this text becomes a separator. BuildMenuFromTable compares titles by
// text, so the marker works wherever it sits in a table.
constexpr const char* kSep = "-----";
// Puts permission bits above MF_PERM_SHIFT, so one flags value carries both the low filter flags
// and the rights a row needs. BuildMenuFromTable shifts them back down and asks HasPermission. The
// "Save As..." row, for example, keeps MF_NOT_FOR_EBOOK in the low bits and Perm_DiskAccess in the
// high ones.
constexpr int P(uint32_t perm) {
    return (int)(perm << MF_PERM_SHIFT);
}

// Separators are filtered like any row, so they drop along with the rows they would divide. With
// the MF_NOT_FOR_EBOOK filter this table yields Open, Close, separator, Properties, separator,
// Exit, before the recent files and viewers are added.
const MenuDef kFileMenu[] = {
    {"&Open...\tCtrl+O", IDM_OPEN, P(Perm_DiskAccess)},
    {"&Close\tCtrl+W", IDM_CLOSE, P(Perm_DiskAccess)},
    {"&Save As...\tCtrl+S", IDM_SAVEAS, MF_NOT_FOR_EBOOK | P(Perm_DiskAccess)},
    {"Re&name...\tF2", IDM_RENAME_FILE, MF_NOT_FOR_EBOOK | P(Perm_DiskAccess)},
    {"&Print...\tCtrl+P", IDM_PRINT, MF_NOT_FOR_EBOOK | P(Perm_PrinterAccess)},
    {kSep, 0, P(Perm_DiskAccess)},
    {"Send by &E-mail...", IDM_SEND_BY_EMAIL, MF_NOT_FOR_EBOOK | P(Perm_DiskAccess)},
    {kSep, 0, MF_NOT_FOR_EBOOK | P(Perm_DiskAccess)},
    {"P&roperties\tCtrl+D", IDM_PROPERTIES, 0},
    {kSep, 0, 0},
    {"E&xit\tCtrl+Q", IDM_EXIT, 0},
};

// The fullscreen block and its separator need Perm_FullscreenAccess, and the copy block and the
// separator above it need Perm_CopySelection, so either block vanishes whole when its right is
// missing.
const MenuDef kViewMenu[] = {
    {"&Single Page\tCtrl+6", IDM_VIEW_SINGLE_PAGE, MF_VIEW_ENTRY},
    {"&Facing\tCtrl+7", IDM_VIEW_FACING, MF_VIEW_ENTRY},
    {"&Book View\tCtrl+8", IDM_VIEW_BOOK, MF_VIEW_ENTRY},
    {"Show &pages continuously", IDM_VIEW_CONTINUOUS, MF_VIEW_ENTRY},
    {kSep, 0, MF_VIEW_ENTRY},
    {"Rotate &Left\tCtrl+Shift+-", IDM_VIEW_ROTATE_LEFT, MF_VIEW_ENTRY},
    {"Rotate &Right\tCtrl+Shift++", IDM_VIEW_ROTATE_RIGHT, MF_VIEW_ENTRY},
    {kSep, 0, MF_VIEW_ENTRY},
    {"Pr&esentation\tCtrl+L", IDM_VIEW_PRESENTATION_MODE, P(Perm_FullscreenAccess)},
    {"F&ullscreen\tCtrl+Shift+L", IDM_VIEW_FULLSCREEN, P(Perm_FullscreenAccess)},
    {kSep, 0, P(Perm_FullscreenAccess)},
    {"Show Sidebar\tF12", IDM_VIEW_BOOKMARKS, 0},
    {"Show &Toolbar", IDM_VIEW_SHOW_HIDE_TOOLBAR, 0},
    {kSep, 0, P(Perm_CopySelection)},
    {"Select &All\tCtrl+A", IDM_SELECT_ALL, P(Perm_CopySelection)},
    {"&Copy Selection\tCtrl+C", IDM_COPY_SELECTION, P(Perm_CopySelection)},
};

// Used only by BuildEbookMenuBar. No row carries a flag, so its filter drops nothing.
// OnEbookMenuInitPopup radio-marks Single Page or Facing.
const MenuDef kEbookViewMenu[] = {
    {"&Single Page\tCtrl+6", IDM_VIEW_SINGLE_PAGE, 0},
    {"&Facing\tCtrl+7", IDM_VIEW_FACING, 0},
    {kSep, 0, 0},
    {"F&ullscreen\tCtrl+L", IDM_VIEW_FULLSCREEN, 0},
};

// Back, Forward, Find and the separators around them carry MF_NOT_FOR_EBOOK, so an e-book window's
// Go To menu keeps only the four page moves and "Page...".
const MenuDef kGoToMenu[] = {
    {"&Next Page\tRight Arrow", IDM_GOTO_NEXT_PAGE, 0},
    {"&Previous Page\tLeft Arrow", IDM_GOTO_PREV_PAGE, 0},
    {"&First Page\tHome", IDM_GOTO_FIRST_PAGE, 0},
    {"&Last Page\tEnd", IDM_GOTO_LAST_PAGE, 0},
    {"Pa&ge...\tCtrl+G", IDM_GOTO_PAGE, 0},
    {kSep, 0, MF_NOT_FOR_EBOOK},
    {"&Back\tAlt+Left Arrow", IDM_GOTO_NAV_BACK, MF_NOT_FOR_EBOOK},
    {"F&orward\tAlt+Right Arrow", IDM_GOTO_NAV_FORWARD, MF_NOT_FOR_EBOOK},
    {kSep, 0, MF_NOT_FOR_EBOOK},
    {"Fin&d...\tCtrl+F", IDM_FIND_FIRST, MF_NOT_FOR_EBOOK},
};

// The percentage ids here must match the rows of kZoomIds below, which maps each id to its zoom
// value for the radio mark and the zoom commands.
const MenuDef kZoomMenu[] = {
    {"Fit &Page\tCtrl+0", IDM_ZOOM_FIT_PAGE, MF_VIEW_ENTRY},
    {"&Actual Size\tCtrl+1", IDM_ZOOM_ACTUAL_SIZE, MF_VIEW_ENTRY},
    {"Fit &Width\tCtrl+2", IDM_ZOOM_FIT_WIDTH, MF_VIEW_ENTRY},
    {"Fit &Content\tCtrl+3", IDM_ZOOM_FIT_CONTENT, MF_VIEW_ENTRY},
    {"Custom &Zoom...\tCtrl+Y", IDM_ZOOM_CUSTOM, 0},
    {kSep, 0, 0},
    {"6400%", 443, 5},
    {"3200%", 444, 5},
    {"1600%", 445, 5},
    {"800%", 446, 5},
    {"400%", 447, 1},
    {"200%", 448, 1},
    {"150%", 449, 1},
    {"125%", 450, 1},
    {"100%", 451, 1},
    {"50%", 452, 1},
    {"25%", 453, 1},
    {"12.5%", 454, 5},
    {"10%", 455, 5},
};

// "Time Stamp" needs Perm_InternetAccess and "Options..." needs Perm_SavePreferences. A row whose
// right is missing is simply left out, so the menu has fewer rows.
const MenuDef kSettingsMenu[] = {
    {"Change Language", IDM_CHANGE_LANGUAGE, 0},
    {"Time Stamp", IDM_TIMESTAMP_SETTINGS, P(Perm_InternetAccess)},
    {"&Options...", IDM_OPTIONS, P(Perm_SavePreferences)},
};

const MenuDef kHelpMenu[] = {
    {"&About", IDM_ABOUT, 0},
};

// These ids never reach the frame as commands. The copy and start-page ids are acted on where
// TrackPopupMenu returns them, and the Delete and Remove Signature items are either greyed or
// turned into pop-ups whose only item carries another id.
constexpr int IDM_DELETE_SEAL = 423;
constexpr int IDM_REMOVE_SIGNATURE = 425;
constexpr int IDM_COPY_IMAGE = 427;
constexpr int IDM_COPY_LINK_TARGET = 428;
constexpr int IDM_COPY_COMMENT = 429;
constexpr int IDM_OPEN_SELECTED_DOCUMENT = 480;
constexpr int IDM_PIN_SELECTED_DOCUMENT = 481;
constexpr int IDM_FORGET_SELECTED_DOCUMENT = 482;

// Built whole, then trimmed by BuildCanvasContextMenu to the rows that fit the element under the
// mouse. RemoveEdgeSeparators then drops a separator left at either end.
const MenuDef kCanvasContextMenu[] = {
    {"Confirm Signing", IDM_CONFIRM_SIGNING, 0},
    {kSep, 0, 0},
    {"Rotate Left", IDM_SEAL_ROTATE_LEFT, 0},
    {"Rotate Right", IDM_SEAL_ROTATE_RIGHT, 0},
    {"Delete", IDM_DELETE_SEAL, 0},
    {"Remove Signature", IDM_REMOVE_SIGNATURE, P(Perm_RemoveSignature)},
    {"&Copy Selection", IDM_COPY_SELECTION, P(Perm_CopySelection)},
    {"Copy &Link Address", IDM_COPY_LINK_TARGET, P(Perm_CopySelection)},
    {"Copy Co&mment", IDM_COPY_COMMENT, P(Perm_CopySelection)},
    {"Copy &Image", IDM_COPY_IMAGE, P(Perm_CopySelection)},
    {kSep, 0, P(Perm_CopySelection)},
    {"Select &All", IDM_SELECT_ALL, P(Perm_CopySelection)},
};

// Pin and Remove need both disk access and saving of preferences, since they change the remembered
// file list. ShowStartPageContextMenu checks the same pair before showing anything.
const MenuDef kStartPageContextMenu[] = {
    {"&Open Document", IDM_OPEN_SELECTED_DOCUMENT, P(Perm_DiskAccess)},
    {"&Pin Document", IDM_PIN_SELECTED_DOCUMENT, P(Perm_DiskAccess | Perm_SavePreferences)},
    {kSep, 0, P(Perm_DiskAccess | Perm_SavePreferences)},
    {"&Remove Document", IDM_FORGET_SELECTED_DOCUMENT, P(Perm_DiskAccess | Perm_SavePreferences)},
};

// The signature tree's menu. ShowSignatureTreeContextMenu turns its one row into a pop-up or greys
// it, so only IDM_CONFIRM_REMOVAL can come back as a choice.
const MenuDef kSignatureTreeMenu[] = {
    {"Remove Signature", IDM_REMOVE_SIGNATURE, P(Perm_RemoveSignature)},
};
// Each confirming sub-table has one row. MakeSubMenu hangs it under the item, so the command fires
// only after a second choice in the pop-up.
const MenuDef kRemoveSignatureSubMenu[] = {
    {"Confirm Removal", IDM_CONFIRM_REMOVAL, P(Perm_RemoveSignature)},
};
const MenuDef kDeleteSealSubMenu[] = {
    {"Confirm Deletion", IDM_SEAL_CONFIRM_DELETE, 0},
};

// The toolbar's "Setting" drop-down: the first two settings rows.
const MenuDef* const kSettingDropDown = kSettingsMenu;
// These rows still pass the permission filter, so without Perm_InternetAccess the drop-down shows
// only "Change Language".
constexpr int kSettingDropDownRows = 2;

// The zoom menu's table, shared by the menu's radio mark and the zoom
// commands: the percentages, the custom entry (zoom 0, never applied: it
// opens a dialog), the fit modes and "Actual Size" last, so that 100 %
// finds "100%" first.
struct ZoomId {
    int id;
    float zoom;
};
// Lookups go front to back and stop at the first hit, and ids are unique, so
// ZoomForMenuId(IDM_ZOOM_ACTUAL_SIZE) still gives 100. The fit rows hold the ZOOM_FIT_* values, so
// a window in a fit mode finds its fit item.
const ZoomId kZoomIds[] = {
    {443, 6400},
    {444, 3200},
    {445, 1600},
    {446, 800},
    {447, 400},
    {448, 200},
    {449, 150},
    {450, 125},
    {451, 100},
    {452, 50},
    {453, 25},
    {454, 12.5},
    {455, 10},
    {IDM_ZOOM_CUSTOM, 0},
    {IDM_ZOOM_FIT_PAGE, ZOOM_FIT_PAGE},
    {IDM_ZOOM_FIT_WIDTH, ZOOM_FIT_WIDTH},
    {IDM_ZOOM_FIT_CONTENT, ZOOM_FIT_CONTENT},
    {IDM_ZOOM_ACTUAL_SIZE, 100},
};

// The 47 commands that need a document.
const int kDocumentCommands[] = {
    406, 407, 408, 409, 410, 411, 412, 430, 431, 432, 433, 558, 559, 434, 435, 399,
    403, 404, 418, 416, 405, 414, 470, 471, 472, 400, 398, 580, 440, 441, 442, 443,
    444, 445, 446, 447, 448, 449, 450, 451, 452, 453, 454, 455, 456, 457, 413,
};

// Counts elements of a true array only; given a pointer it would divide the pointer's size
// instead.
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

int ItemCount(HMENU menu) {
    return GetMenuItemCount(menu);
}

// Asks by position (TRUE), so it also sees separators, which have no command id. A failed lookup
// counts as not a separator.
bool IsSeparatorAt(HMENU menu, int pos) {
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_FTYPE;
    return GetMenuItemInfoW(menu, (UINT)pos, TRUE, &mii) && (mii.fType & MFT_SEPARATOR);
}

// Removes a separator left first or last.
void RemoveEdgeSeparators(HMENU menu) {
    // The front is removed first and the count read again afterwards, so the last position is
    // still right after the menu shrank. A menu holding a single separator loses it at the first
    // step.
    if (ItemCount(menu) > 0 && IsSeparatorAt(menu, 0)) {
        RemoveMenu(menu, 0, MF_BYPOSITION);
    }
    int n = ItemCount(menu);
    if (n > 0 && IsSeparatorAt(menu, n - 1)) {
        RemoveMenu(menu, (UINT)(n - 1), MF_BYPOSITION);
    }
}

// Works by command id. An id not in the menu leaves it unchanged, which matters when
// BuildMenuFromTable has already filtered a row away.
void RemoveItem(HMENU menu, int id) {
    RemoveMenu(menu, (UINT)id, MF_BYCOMMAND);
}

// Turns item id into a pop-up holding the sub-table.
void MakeSubMenu(HMENU menu, int id, const char* title, const MenuDef* rows, int count) {
    // The sub-table passes the same permission filter. ModifyMenuW keeps the item's place but
    // gives it the pop-up handle in place of the command id, so the title itself sends nothing
    // when chosen.
    HMENU sub = BuildMenuFromTable(rows, count, CreatePopupMenu(), 0);
    ModifyMenuW(menu, (UINT)id, MF_BYCOMMAND | MF_POPUP | MF_STRING, (UINT_PTR)sub, translations::Translate(title));
}

void Grey(HMENU menu, int id) {
    EnableMenuItem(menu, (UINT)id, MF_BYCOMMAND | MF_GRAYED);
}

// The dynamic_cast gives null for any other element type, and for null itself. A non-signature
// therefore yields false, and the callers grey the item.
bool SignatureCoversDocument(PageElement* element) {
    auto* sig = dynamic_cast<PdfSignature*>(element);
    return sig && sig->CoversWholeDocument();
}

// The item of a radio mark that shows beside another one.
void SetRadioCheck(HMENU menu, int id) {
    // Unlike CheckMenuRadioItem, this ORs the radio style and the checked state into the one item
    // without clearing any other. That is how UpdateMenuChecks marks both "Actual Size" and
    // "100%". A missing id is ignored.
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_FTYPE | MIIM_STATE;
    if (!GetMenuItemInfoW(menu, (UINT)id, FALSE, &mii)) {
        return;
    }
    mii.fType |= MFT_RADIOCHECK;
    mii.fState |= MFS_CHECKED;
    SetMenuItemInfoW(menu, (UINT)id, FALSE, &mii);
}

// SendMessageW runs the command before returning, so a pointer passed in lParam only needs to live
// until this call ends.
void SendCommand(HWND frame, int id, LPARAM lParam = 0) {
    SendMessageW(frame, WM_COMMAND, (WPARAM)id, lParam);
}

// --- the menu bar's loop ---

struct MenuBarLoop {
    // The window whose menu bar has a pop-up open. It is null outside ShowMenuBarPopup, and the
    // hook checks this before acting.
    WindowInfo* win = nullptr;
    int index = 0;  // the open pop-up's button
    // The WH_MSGFILTER hook installed for that pop-up, passed on to CallNextHookEx.
    HHOOK hook = nullptr;
};
// One shared state for the menu-bar pop-up of the UI thread. ShowMenuBarPopup saves it before each
// pop-up and restores it afterwards.
MenuBarLoop gMenuBarLoop;
// The number of menu-bar buttons. Their command ids run from IDM_MENU_FILE + 0 to + 5 and must
// match the six titles in CreateMenuBar and UpdateMenuBarTexts.
constexpr int kMenuBarItems = 6;

// Presses and checks one button and releases the others. Passing -1 releases all of them, as is
// done after the pop-up closes.
void SetMenuBarButtonStates(WindowInfo* win, int pressedIndex) {
    for (int i = 0; i < kMenuBarItems; i++) {
        BYTE state = TBSTATE_ENABLED | (i == pressedIndex ? TBSTATE_CHECKED | TBSTATE_PRESSED : 0);
        SendMessageW(win->menuBarWnd, TB_SETSTATE, (WPARAM)(IDM_MENU_FILE + i), MAKELONG(state, 0));
    }
}

// The order matters. The new index is stored first, so ShowMenuBarPopup later sees that a switch
// happened. WM_CANCELMODE closes the open pop-up. The WM_COMMAND is posted rather than sent, so
// the next pop-up opens from the message loop after the current TrackPopupMenu has returned and
// gMenuBarLoop has been restored.
void SwitchMenuBarPopup(int newIndex, bool fromKeyboard) {
    WindowInfo* win = gMenuBarLoop.win;
    gMenuBarLoop.index = newIndex;
    SetMenuBarButtonStates(win, newIndex);
    SendMessageW(win->frameWnd, WM_CANCELMODE, 0, 0);
    PostMessageW(win->frameWnd, WM_COMMAND, (WPARAM)(IDM_MENU_FILE + newIndex),
                 fromKeyboard ? kMenuBarFromKeyboard : 0);
    SendMessageW(win->menuBarWnd, TB_SETHOTITEM, (WPARAM)newIndex, 0);
}

// The menu-bar button under a screen point, or -1.
int MenuBarButtonAt(WindowInfo* win, POINT screenPt) {
    // TB_GETITEMRECT gives rectangles in the bar's client coordinates, so the screen point is
    // converted before the hit test.
    POINT pt = screenPt;
    ScreenToClient(win->menuBarWnd, &pt);
    for (int i = 0; i < kMenuBarItems; i++) {
        RECT r;
        if (SendMessageW(win->menuBarWnd, TB_GETITEMRECT, (WPARAM)i, (LPARAM)&r) && PtInRect(&r, pt)) {
            return i;
        }
    }
    return -1;
}

// Runs inside the menu's modal loop (MSGF_MENU). Returning 1 swallows the message; anything else
// goes on to CallNextHookEx. The arrow keys wrap: with Help open (5), Right gives (5 + 1) % 6 = 0,
// which is File; with File open (0), Left gives (0 + 6 - 1) % 6 = 5.
LRESULT MenuBarMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_MENU && gMenuBarLoop.win && lParam) {
        MSG* msg = (MSG*)lParam;
        WindowInfo* win = gMenuBarLoop.win;
        int idx = gMenuBarLoop.index;
        switch (msg->message) {
            case WM_KEYDOWN:
                if (msg->wParam == VK_RIGHT) {
                    SwitchMenuBarPopup((idx + 1) % kMenuBarItems, true);
                    return 1;
                }
                if (msg->wParam == VK_LEFT) {
                    SwitchMenuBarPopup((idx + kMenuBarItems - 1) % kMenuBarItems, true);
                    return 1;
                }
                if (msg->wParam == 0xF100) {
                    PostMessageW(win->frameWnd, WM_CANCELMODE, 0, 0);
                }
                break;
            // A click on a menu-bar button is swallowed. On the open button it only closes the
            // pop-up, so a second click closes the menu instead of reopening it. On another button
            // it closes this pop-up and posts that button's command. Clicks elsewhere go on to the
            // menu.
            case WM_LBUTTONDOWN: {
                int hit = MenuBarButtonAt(win, msg->pt);
                if (hit < 0) {
                    break;
                }
                SendMessageW(win->frameWnd, WM_CANCELMODE, 0, 0);
                if (hit != idx) {
                    SetMenuBarButtonStates(win, hit);
                    gMenuBarLoop.index = hit;
                    PostMessageW(win->frameWnd, WM_COMMAND, (WPARAM)(IDM_MENU_FILE + hit), 0);
                }
                return 1;
            }
            // Moving over another button while a pop-up is open switches to that button's pop-up.
            // The switch is marked as not from the keyboard, so no item is highlighted in the new
            // pop-up.
            case WM_MOUSEMOVE: {
                int hit = MenuBarButtonAt(win, msg->pt);
                if (hit >= 0 && hit != idx) {
                    SwitchMenuBarPopup(hit, false);
                    return 1;
                }
                break;
            }
            default:
                break;
        }
    }
    return CallNextHookEx(gMenuBarLoop.hook, code, wParam, lParam);
}

// The history entry of the start-page link under a canvas point.
FileState* StartPageEntryAt(WindowInfo* win, int x, int y) {
    // Targets beginning with '<' are passed over. The first rectangle holding the point, with its
    // right and bottom edges excluded, gives the entry, found in the recent-files list by its
    // path. The result is null when no link is hit or the path is no longer listed.
    for (LinkArea& link : win->startPageLinks) {
        if (link.target && link.target[0] != L'<' && x >= link.rect.x && y >= link.rect.y &&
            x < link.rect.x + link.rect.dx && y < link.rect.y + link.rect.dy) {
            return RecentFiles::Find(link.target);
        }
    }
    return nullptr;
}

// The handler that was installed before InstallShellCommands ran. Commands this file does not
// handle go on to it.
LaterCommandHandler gNextHandler = nullptr;

}  // namespace

// --- building ---

const MenuDef* MenuTableFor(int menuId, int* count) {
    // Any other id yields null and a count of 0, and ShowMenuBarPopup then shows nothing.
    switch (menuId) {
        case 390:
            *count = COUNT(kFileMenu);
            return kFileMenu;
        case 391:
            *count = COUNT(kViewMenu);
            return kViewMenu;
        case 392:
            *count = COUNT(kGoToMenu);
            return kGoToMenu;
        case 393:
            *count = COUNT(kZoomMenu);
            return kZoomMenu;
        case 394:
            *count = COUNT(kSettingsMenu);
            return kSettingsMenu;
        case 395:
            *count = COUNT(kHelpMenu);
            return kHelpMenu;
        default:
            *count = 0;
            return nullptr;
    }
}

HMENU BuildMenuFromTable(const MenuDef* rows, int count, HMENU menu, int filter) {
    // In a plugin, rows marked MF_NOT_IN_PLUGIN are dropped in addition to those the caller's
    // filter drops.
    if (gRunsAsPlugin) {
        filter |= MF_NOT_IN_PLUGIN;
    }
    // Starting true keeps a separator from coming first. After that, one separator is appended for
    // each run of separator rows. A separator can still end the menu when every row after it is
    // filtered out.
    bool lastWasSeparator = true;  // none first
    for (int i = 0; i < count; i++) {
        const MenuDef& row = rows[i];
        // A row is dropped when its low flags share a bit with the filter, or when HasPermission
        // refuses the rights held in its high bits.
        uint32_t rights = (uint32_t)row.flags >> MF_PERM_SHIFT;
        if ((row.flags & filter & ((1 << MF_PERM_SHIFT) - 1)) || !HasPermission(rights)) {
            continue;
        }
        if (text::Equal(row.title, kSep)) {
            if (!lastWasSeparator) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                lastWasSeparator = true;
            }
            continue;
        }
        // MF_NO_TRANSLATE rows show their UTF-8 title converted to wide text. The converted copy
        // is freed right after AppendMenuW, which keeps its own copy of the string.
        if (row.flags & MF_NO_TRANSLATE) {
            wchar_t* t = text::Utf8ToWide(row.title);
            AppendMenuW(menu, MF_STRING, (UINT_PTR)row.id, t);
            free(t);
        } else {
            AppendMenuW(menu, MF_STRING, (UINT_PTR)row.id, translations::Translate(row.title));
        }
        lastWasSeparator = false;
    }
    return menu;
}

// Greys by id, so only the listed commands that are present in the menu change. Ids the menu lacks
// are ignored, which lets the same list serve every menu.
void DisableMenusWithoutDocument(HMENU menu) {
    for (int id : kDocumentCommands) {
        Grey(menu, id);
    }
}

void AppendRecentFiles(HMENU menu) {
    // Without disk access the history list is left out entirely.
    if (!HasPermission(Perm_DiskAccess)) {
        return;
    }
    int added = 0;
    // Adds at most ten entries, and stops at the first missing or pathless entry instead of
    // skipping it. The mnemonic is (i + 1) % 10, so entries one to nine get 1 to 9 and the tenth
    // gets 0.
    for (int i = 0; i < 10; i++) {
        FileState* state = HistoryEntryAt(i);
        if (!state || state->isMissing || !state->filePath) {
            break;
        }
        // A "&" in a file name is doubled so the menu shows it rather than making the next letter
        // a mnemonic. For example, "A&B.pdf" becomes "A&&B.pdf".
        wchar_t* name = text::ReplaceAllW(PathGetBaseName(state->filePath), L"&", L"&&");
        wchar_t* item = text::FormatW(L"&%d) %s", (i + 1) % 10, name);
        // Each item goes just above Exit, so the entries keep their history order below the
        // table's separator. The separator added at the end then sits between the list and Exit.
        InsertMenuW(menu, IDM_EXIT, MF_BYCOMMAND | MF_STRING, (UINT_PTR)(IDM_FILE_HISTORY_FIRST + i), item);
        free(item);
        free(name);
        added++;
    }
    if (added > 0) {
        InsertMenuW(menu, IDM_EXIT, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
    }
}

void AppendExternalViewers(HMENU menu, const wchar_t* filePath) {
    // Nothing is added without configured viewers, without disk access, or when the document's
    // file does not exist.
    GrowArray<void*>* viewers = gGlobalPrefs ? gGlobalPrefs->externalViewers : nullptr;
    if (!viewers || viewers->Len() == 0 || !HasPermission(Perm_DiskAccess) || !filePath || !FileExists(filePath)) {
        return;
    }
    int count = 0;
    // The ids count only the items actually inserted (IDM_OPEN_WITH_EXTERNAL_FIRST + count), so a
    // skipped viewer leaves no gap. At most ten are inserted.
    for (size_t i = 0; i < viewers->Len() && count < 10; i++) {
        auto* ev = (ExternalViewer*)viewers->At(i);
        if (!ev || !ev->commandLine) {
            continue;
        }
        // An empty filter or "*" matches every file. Any other filter must match the document path
        // through PathMatchFilter.
        if (ev->filter && *ev->filter && !text::EqualW(ev->filter, L"*") && !PathMatchFilter(ev->filter, filePath)) {
            continue;
        }
        std::wstring name = ev->name ? ev->name : L"";
        // Without a name, the first token of the command line is used: up to the closing quote
        // when it starts quoted, else up to the first blank. For `"C:\Tools\Reader.exe" "%1"` the
        // token is C:\Tools\Reader.exe and the name becomes Reader.
        if (name.empty()) {
            // The program's base name without extension.
            const wchar_t* s = ev->commandLine;
            while (*s == L' ' || *s == L'\t') {
                s++;
            }
            std::wstring arg;
            if (*s == L'"') {
                for (s++; *s && *s != L'"'; s++) {
                    arg += *s;
                }
            } else {
                for (; *s && *s != L' ' && *s != L'\t'; s++) {
                    arg += *s;
                }
            }
            if (arg.empty()) {
                continue;
            }
            name = PathGetBaseName(arg.c_str());
            size_t dot = name.rfind(L'.');
            // The check dot > 0 keeps a name that starts with its only dot, such as ".viewer",
            // whole.
            if (dot != std::wstring::npos && dot > 0) {
                name.resize(dot);
            }
        }
        wchar_t* item = text::FormatW(translations::Translate("Open in %s"), name.c_str());
        // Items are inserted above Properties one by one, so they keep the order of the prefs
        // list. The final separator then goes between them and Properties.
        InsertMenuW(menu, IDM_PROPERTIES, MF_BYCOMMAND | MF_STRING, (UINT_PTR)(IDM_OPEN_WITH_EXTERNAL_FIRST + count),
                    item);
        free(item);
        count++;
    }
    if (count > 0) {
        InsertMenuW(menu, IDM_PROPERTIES, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
    }
}

// Uses exact float comparison, so only a zoom equal to a table value finds its item. A zoom of 133
// or 99.9, for example, gets IDM_ZOOM_CUSTOM.
int ZoomMenuIdForZoom(float zoom) {
    for (const ZoomId& z : kZoomIds) {
        if (z.zoom == zoom) {
            return z.id;
        }
    }
    return IDM_ZOOM_CUSTOM;
}

// An id not in the table yields 100. IDM_ZOOM_CUSTOM yields 0.
float ZoomForMenuId(int id) {
    for (const ZoomId& z : kZoomIds) {
        if (z.id == id) {
            return z.zoom;
        }
    }
    return 100;
}

void CheckZoomMenuItem(HMENU menu, int id, bool enabled) {
    (void)enabled;
    // The zoom ids are not in menu order (the percentages follow a
    // separator after "Custom Zoom..."): a radio range over the positions
    // of 440 and 457 would miss the percentages. Mark by id instead.
    for (const ZoomId& z : kZoomIds) {
        // Every zoom id is unchecked first, the fit modes and custom included, so the radio mark
        // set next is the only one.
        CheckMenuItem(menu, (UINT)z.id, MF_BYCOMMAND | MF_UNCHECKED);
    }
    SetRadioCheck(menu, id);
}

void UpdateMenuChecks(WindowInfo* win, HMENU menu, int menuId) {
    // Without a document, the checks follow the default display mode and zoom from the prefs.
    // Without prefs they fall back to automatic mode and fit page.
    DisplayModel* dm = win ? win->dm : nullptr;
    int mode = dm ? dm->GetDisplayMode() : (gGlobalPrefs ? gGlobalPrefs->defaultDisplayModeEnum : DM_AUTOMATIC);
    float zoom = dm ? dm->GetZoomVirtual() : (gGlobalPrefs ? gGlobalPrefs->defaultZoomFloat : ZOOM_FIT_PAGE);
    if (!dm) {
        DisableMenusWithoutDocument(menu);
    }
    switch (menuId) {
        case 390:
            // The mail entry is greyed here only for an open document whose file
            // MailAttachmentAvailable refuses.
            if (dm && !MailAttachmentAvailable(win, win->filePath)) {
                Grey(menu, IDM_SEND_BY_EMAIL);
            }
            // The viewer entries need the window's file path. The recent files are inserted above
            // Exit regardless.
            if (win && win->filePath) {
                AppendBuiltinViewers(menu, win);
                AppendExternalViewers(menu, win->filePath);
            }
            AppendRecentFiles(menu);
            break;
        case 391: {
            int radio = 0;
            // Each continuous mode maps to its paged counterpart for the radio mark, and the "Show
            // pages continuously" check carries the rest. DM_CONTINUOUS_FACING, for example, marks
            // Facing and checks continuous. DM_AUTOMATIC, or any other mode, sets no radio mark.
            if (mode == DM_SINGLE_PAGE || mode == DM_CONTINUOUS) {
                radio = IDM_VIEW_SINGLE_PAGE;
            } else if (mode == DM_FACING || mode == DM_CONTINUOUS_FACING) {
                radio = IDM_VIEW_FACING;
            } else if (mode == DM_BOOK_VIEW || mode == DM_CONTINUOUS_BOOK_VIEW) {
                radio = IDM_VIEW_BOOK;
            }
            if (radio) {
                // 410 (right to left) has no item, so the range ends at 408.
                CheckMenuRadioItem(menu, IDM_VIEW_SINGLE_PAGE, IDM_VIEW_BOOK, (UINT)radio, MF_BYCOMMAND);
            }
            CheckMenuItem(menu, IDM_VIEW_CONTINUOUS, MF_BYCOMMAND | (IsContinuous(mode) ? MF_CHECKED : MF_UNCHECKED));
            CheckMenuItem(menu, IDM_VIEW_SHOW_HIDE_TOOLBAR,
                          MF_BYCOMMAND | (gGlobalPrefs && gGlobalPrefs->showToolbar ? MF_CHECKED : MF_UNCHECKED));
            // The sidebar is shown as checked only while a document is open.
            CheckMenuItem(menu, IDM_VIEW_BOOKMARKS,
                          MF_BYCOMMAND | (dm && win->sidebarMode != Sidebar_Hidden ? MF_CHECKED : MF_UNCHECKED));
            break;
        }
        case 393: {
            // Enables or greys every id from Fit Page through Custom Zoom as one numeric run,
            // depending on whether a document is open.
            for (int id = IDM_ZOOM_FIT_PAGE; id <= IDM_ZOOM_CUSTOM; id++) {
                EnableMenuItem(menu, (UINT)id, MF_BYCOMMAND | (dm ? MF_ENABLED : MF_GRAYED));
            }
            // A zoom of 100 finds 451 first; a zoom of ZOOM_FIT_WIDTH finds Fit Width.
            int id = ZoomMenuIdForZoom(zoom);
            if (id == 451 || id == IDM_ZOOM_ACTUAL_SIZE) {
                // 100 % is both "Actual Size" and "100%".
                CheckZoomMenuItem(menu, IDM_ZOOM_ACTUAL_SIZE, dm != nullptr);
                SetRadioCheck(menu, 451);
            } else {
                CheckZoomMenuItem(menu, id, dm != nullptr);
            }
            break;
        }
        default:
            break;
    }
}

void ShowCustomZoomDialog(WindowInfo* win) {
    // Does nothing without a document or without a dialog hook.
    if (!win || !win->dm || !gCustomZoomDialogHook) {
        return;
    }
    float zoom = win->dm->GetZoomVirtual();
    // The zoom is applied only when the hook returns true. ZoomKeepingSelection gets the value the
    // hook wrote.
    if (gCustomZoomDialogHook(win->frameWnd, &zoom, IsChm(win))) {
        ZoomKeepingSelection(win, zoom, false);
    }
}

// --- menu bar ---

void CreateMenuBar(WindowInfo* win) {
    // The bar lives in a rebar band of the toolbar host. Without that host no menu bar is made,
    // and menuBarWnd is not set.
    if (!win->toolbarHostWnd) {
        return;
    }
    HWND bar = CreateWindowExW(
        0, TOOLBARCLASSNAMEW, nullptr,
        WS_CHILD | WS_CLIPSIBLINGS | TBSTYLE_LIST | TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE, 0,
        0, 0, 0, win->toolbarHostWnd, (HMENU)(INT_PTR)kMenuBarId, gInstanceHandle, nullptr);
    if (!bar) {
        return;
    }
    win->menuBarWnd = bar;
    // TB_BUTTONSTRUCTSIZE must come before TB_ADDBUTTONS, so the toolbar knows the TBBUTTON layout
    // it is given.
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(bar, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), 0);
    TBBUTTON buttons[kMenuBarItems] = {};
    // Button i carries command IDM_MENU_FILE + i, which HandleShellCommand routes to
    // ShowMenuBarPopup. UpdateMenuBarTexts repeats this title list.
    static const char* const kTitles[] = {"&File", "&View", "&Go To", "&Zoom", "&Settings", "&Help"};
    for (int i = 0; i < kMenuBarItems; i++) {
        buttons[i].iBitmap = I_IMAGENONE;
        buttons[i].idCommand = IDM_MENU_FILE + i;
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = BTNS_AUTOSIZE | BTNS_SHOWTEXT;
        buttons[i].iString = (INT_PTR)translations::Translate(kTitles[i]);
    }
    SendMessageW(bar, TB_ADDBUTTONS, kMenuBarItems, (LPARAM)buttons);
    ShowWindow(bar, SW_SHOW);
    // TB_GETBUTTONSIZE packs the width in the low word and the height in the high word. The band's
    // minimum width is six button widths, one per menu, and its height is one button.
    DWORD size = (DWORD)SendMessageW(bar, TB_GETBUTTONSIZE, 0, 0);
    REBARBANDINFOW band{};
    band.cbSize = sizeof(band);
    band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_TEXT;
    band.fStyle = RBBS_NOGRIPPER | RBBS_TOPALIGN | RBBS_HIDETITLE;
    band.lpText = (LPWSTR)L"Menubar";
    band.hwndChild = bar;
    band.cxMinChild = 6 * LOWORD(size);
    band.cyMinChild = HIWORD(size);
    SendMessageW(win->toolbarHostWnd, RB_INSERTBAND, 0, (LPARAM)&band);
    // The bar is built even when the prefs hide it; this flag records that choice.
    win->menuBarHidden = gGlobalPrefs && !gGlobalPrefs->showMenubar;
}

// Only the texts change, so a language switch keeps the buttons and their ids.
void UpdateMenuBarTexts(WindowInfo* win) {
    if (!win->menuBarWnd) {
        return;
    }
    static const char* const kTitles[] = {"&File", "&View", "&Go To", "&Zoom", "&Settings", "&Help"};
    for (int i = 0; i < kMenuBarItems; i++) {
        TBBUTTONINFOW info{};
        info.cbSize = sizeof(info);
        info.dwMask = TBIF_TEXT;
        info.pszText = (LPWSTR)translations::Translate(kTitles[i]);
        SendMessageW(win->menuBarWnd, TB_SETBUTTONINFO, (WPARAM)(IDM_MENU_FILE + i), (LPARAM)&info);
    }
}

void HideMenuBars() {
    for (WindowInfo* win : gDocumentWindows) {
        // Fullscreen and presentation windows are skipped, and their layout is left untouched.
        if (win->isFullScreen || win->presentationState != PM_DISABLED || !win->toolbarHostWnd) {
            continue;
        }
        // Hides band 0, the band CreateMenuBar inserts at index 0. The frame's children are then
        // laid out again to use the freed height.
        SendMessageW(win->toolbarHostWnd, RB_SHOWBAND, 0, FALSE);
        IntRect rc = GetClientIntRect(win->frameWnd);
        LayoutFrameChildren(win, rc.dx, rc.dy);
    }
}

void ShowMenuBarPopup(WindowInfo* win, HWND owner, int menuId, bool fromKeyboard) {
    int count = 0;
    const MenuDef* table = MenuTableFor(menuId, &count);
    // Nothing shows for an unknown menu id, in a plugin, or without a window.
    if (!table || gRunsAsPlugin || !win) {
        return;
    }
    // The button index comes from the command id, so IDM_MENU_FILE gives 0. The pop-up opens under
    // the button's bottom-left corner, or at the owner's client origin when there is no menu bar.
    int index = menuId - IDM_MENU_FILE;
    POINT pt = {0, 0};
    if (win->menuBarWnd) {
        SetMenuBarButtonStates(win, index);
        RECT r{};
        SendMessageW(win->menuBarWnd, TB_GETITEMRECT, (WPARAM)index, (LPARAM)&r);
        pt = {r.left, r.bottom};
        ClientToScreen(win->menuBarWnd, &pt);
    } else {
        ClientToScreen(owner, &pt);
    }
    // The menu is built fresh each time and destroyed afterwards, so its checks, greying, recent
    // files and viewers reflect the state at the moment it opens.
    HMENU menu = BuildMenuFromTable(table, count, CreatePopupMenu(), 0);
    UpdateMenuChecks(win, menu, menuId);

    // The previous state is saved and put back after TrackPopupMenu returns, so the hook's state
    // belongs only to this pop-up while it is open.
    MenuBarLoop saved = gMenuBarLoop;
    gMenuBarLoop.win = win;
    gMenuBarLoop.index = index;
    // The hook is installed only when there is a menu bar, since everything it does concerns the
    // bar's buttons. It hooks only the current thread.
    gMenuBarLoop.hook =
        win->menuBarWnd ? SetWindowsHookExW(WH_MSGFILTER, MenuBarMessageHook, nullptr, GetCurrentThreadId()) : nullptr;
    if (fromKeyboard) {
        // The menu's loop takes it as its first key: the first item is
        // highlighted, as a menu opened from the keyboard shows it.
        PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
    }
    // TrackPopupMenu blocks in its own loop until the menu closes. Without TPM_RETURNCMD, the
    // chosen item reaches owner as a WM_COMMAND.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL, pt.x, pt.y, 0, owner, nullptr);
    if (gMenuBarLoop.hook) {
        UnhookWindowsHookEx(gMenuBarLoop.hook);
    }
    // When the hook switched to another button, the posted command will open that pop-up and set
    // the button states itself, so the states are reset only when no switch happened.
    // WindowInfoStillValid guards against a window that was closed while the menu was open.
    bool switched = gMenuBarLoop.index != index;
    gMenuBarLoop = saved;
    if (WindowInfoStillValid(win) && win->menuBarWnd && !switched) {
        SetMenuBarButtonStates(win, -1);
        SendMessageW(win->menuBarWnd, TB_SETHOTITEM, (WPARAM)-1, 0);
    }
    DestroyMenu(menu);
}

// --- context menus ---

HMENU BuildCanvasContextMenu(WindowInfo* win, int kind, bool hasText, PageElement* element) {
    HMENU menu = BuildMenuFromTable(kCanvasContextMenu, COUNT(kCanvasContextMenu), CreatePopupMenu(), 0);
    // kind decides which rows stay. Kind 0 keeps Copy Link Address and kind 2 keeps Copy Comment,
    // both only with a value text. Kind 1 keeps Copy Image, kind 3 keeps Remove Signature, and
    // kind 4 keeps the signing and seal rows. Kinds 3 and 4 also drop the selection rows.
    if (!(hasText && kind == 0)) {
        RemoveItem(menu, IDM_COPY_LINK_TARGET);
    }
    if (!(hasText && kind == 2)) {
        RemoveItem(menu, IDM_COPY_COMMENT);
    }
    if (kind != 1) {
        RemoveItem(menu, IDM_COPY_IMAGE);
    }
    if (kind != 3) {
        RemoveItem(menu, IDM_REMOVE_SIGNATURE);
    }
    if (kind != 4) {
        RemoveItem(menu, IDM_CONFIRM_SIGNING);
        RemoveItem(menu, IDM_SEAL_ROTATE_LEFT);
        RemoveItem(menu, IDM_SEAL_ROTATE_RIGHT);
        RemoveItem(menu, IDM_DELETE_SEAL);
    }
    if (kind == 3 || kind == 4) {
        RemoveItem(menu, IDM_COPY_SELECTION);
        RemoveItem(menu, IDM_SELECT_ALL);
    }
    // With kind -1 (no element) the menu is reduced to separator, Copy Selection, separator,
    // Select All at this point, and the leading separator is removed here.
    RemoveEdgeSeparators(menu);
    // GetMenuState returns -1 when the item is gone, as when Perm_RemoveSignature filtered it out.
    // Only an item that is still present is turned into a pop-up or greyed.
    if (kind == 3 && GetMenuState(menu, IDM_REMOVE_SIGNATURE, MF_BYCOMMAND) != (UINT)-1) {
        if (SignatureCoversDocument(element)) {
            MakeSubMenu(menu, IDM_REMOVE_SIGNATURE, "Remove Signature", kRemoveSignatureSubMenu,
                        COUNT(kRemoveSignatureSubMenu));
        } else {
            Grey(menu, IDM_REMOVE_SIGNATURE);
        }
    }
    // For a seal, each ability the element lacks greys its rows. Deleting, when allowed, goes
    // through the confirming sub-item.
    if (kind == 4 && element) {
        if (!element->CanConfirmSigning()) {
            Grey(menu, IDM_CONFIRM_SIGNING);
        }
        if (!element->CanMove()) {
            Grey(menu, IDM_SEAL_ROTATE_LEFT);
            Grey(menu, IDM_SEAL_ROTATE_RIGHT);
        }
        if (element->CanDelete()) {
            MakeSubMenu(menu, IDM_DELETE_SEAL, "Delete", kDeleteSealSubMenu, COUNT(kDeleteSealSubMenu));
        } else {
            Grey(menu, IDM_DELETE_SEAL);
        }
    }
    // Copy Selection is greyed while no selection is visible. For kinds 3 and 4 the item is
    // already removed, and this call changes nothing.
    if (!win || !win->selectionVisible) {
        Grey(menu, IDM_COPY_SELECTION);
    }
    return menu;
}

void ShowCanvasContextMenu(WindowInfo* win, int x, int y) {
    if (!win || !win->dm) {
        return;
    }
    // The element is owned here and lives until the function ends, so the pointer passed with the
    // seal and signature commands stays valid while SendCommand runs them. The value text is freed
    // on every path.
    std::unique_ptr<PageElement> element(win->dm->ElementAtPoint(x, y));
    wchar_t* value = element ? element->GetValueText() : nullptr;
    int kind = element ? (int)element->GetKind() : -1;
    HMENU menu = BuildCanvasContextMenu(win, kind, value != nullptr, element.get());
    if (GetMenuItemCount(menu) <= 0) {
        // Everything the element offers is restricted away: no empty popup.
        DestroyMenu(menu);
        free(value);
        return;
    }
    POINT pt = {x, y};
    ClientToScreen(win->canvasWnd, &pt);
    // TPM_RETURNCMD makes TrackPopupMenu return the chosen id, or 0 when dismissed, and send no
    // WM_COMMAND. Each id is then routed in the switch below.
    int cmd = (int)TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, win->frameWnd, nullptr);
    DestroyMenu(menu);
    switch (cmd) {
        case IDM_SAVEAS:
        case IDM_PRINT:
        case IDM_PROPERTIES:
        case IDM_VIEW_BOOKMARKS:
        case IDM_COPY_SELECTION:
        case IDM_SELECT_ALL:
            SendCommand(win->frameWnd, cmd);
            break;
        case IDM_CONFIRM_SIGNING:
        case IDM_SEAL_ROTATE_LEFT:
        case IDM_SEAL_ROTATE_RIGHT:
        case IDM_SEAL_CONFIRM_DELETE:
        case IDM_CONFIRM_REMOVAL:
            SendCommand(win->frameWnd, cmd, (LPARAM)element.get());
            break;
        case IDM_COPY_IMAGE:
            if (element) {
                std::unique_ptr<PageBitmap> bmp(element->RenderImage());
                if (bmp) {
                    PutBitmapOnClipboard(bmp->hbmp);
                }
            }
            break;
        case IDM_COPY_LINK_TARGET:
        case IDM_COPY_COMMENT:
            // Both copy commands put the element's value text on the clipboard. Which of the two
            // rows was offered depended on the kind.
            if (value) {
                PutTextOnClipboard(value);
            }
            break;
        default:
            break;
    }
    free(value);
}

HMENU BuildStartPageContextMenu(bool pinned) {
    // The pin row shows a check mark when the document is already pinned; choosing it toggles the
    // pin.
    HMENU menu = BuildMenuFromTable(kStartPageContextMenu, COUNT(kStartPageContextMenu), CreatePopupMenu(), 0);
    if (pinned) {
        CheckMenuItem(menu, IDM_PIN_SELECTED_DOCUMENT, MF_BYCOMMAND | MF_CHECKED);
    }
    return menu;
}

void ShowStartPageContextMenu(WindowInfo* win, int x, int y) {
    // Nothing shows unless disk access and saving preferences are allowed, and the start page with
    // remembered files is in use.
    if (!win || !HasPermission(Perm_DiskAccess | Perm_SavePreferences) || !gGlobalPrefs ||
        !gGlobalPrefs->rememberOpenedFiles || !gGlobalPrefs->showStartPage) {
        return;
    }
    FileState* state = StartPageEntryAt(win, x, y);
    if (!state) {
        return;
    }
    HMENU menu = BuildStartPageContextMenu(state->isPinned);
    POINT pt = {x, y};
    ClientToScreen(win->canvasWnd, &pt);
    int cmd = (int)TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, win->frameWnd, nullptr);
    DestroyMenu(menu);
    // The document opens in this same window, through targetWindow.
    if (cmd == IDM_OPEN_SELECTED_DOCUMENT) {
        OpenDocumentParams params;
        params.fileName = state->filePath;
        params.targetWindow = win;
        OpenDocument(params);
        return;
    }
    if (cmd == IDM_PIN_SELECTED_DOCUMENT) {
        state->isPinned = !state->isPinned;
    } else if (cmd == IDM_FORGET_SELECTED_DOCUMENT) {
        // An entry with favorites is only marked missing, so its favorites are kept. Otherwise the
        // entry is removed from the prefs list by its index and freed, and state must not be used
        // after that.
        if (state->favorites && state->favorites->Len() > 0) {
            RecentFiles::MarkFileMissing(state->filePath, true);
        } else {
            int idx = -1;
            if (RecentFiles::Find(state->filePath, &idx) && idx >= 0) {
                gGlobalPrefs->fileStates->RemoveAt((size_t)idx);
                FreeFileState(state);
            }
        }
        // The forgotten document's thumbnail goes with it.
        PruneThumbnailCache();
    } else {
        // Dismissing the menu (0) changes nothing and skips the repaint.
        return;
    }
    // The canvas repaints so the start page shows the new pin state or the removal.
    InvalidateRect(win->canvasWnd, nullptr, FALSE);
}

void ShowSignatureTreeContextMenu(PageElement* signature, WindowInfo* win, HWND hwnd, int x, int y) {
    HMENU menu = BuildMenuFromTable(kSignatureTreeMenu, COUNT(kSignatureTreeMenu), CreatePopupMenu(), 0);
    // If the permission filter removed the row, the menu is empty and nothing shows. Here x and y
    // are already screen coordinates, unlike in the canvas menus.
    if (GetMenuState(menu, IDM_REMOVE_SIGNATURE, MF_BYCOMMAND) != (UINT)-1) {
        if (SignatureCoversDocument(signature)) {
            MakeSubMenu(menu, IDM_REMOVE_SIGNATURE, "Remove Signature", kRemoveSignatureSubMenu,
                        COUNT(kRemoveSignatureSubMenu));
        } else {
            Grey(menu, IDM_REMOVE_SIGNATURE);
        }
    }
    if (GetMenuItemCount(menu) <= 0) {
        DestroyMenu(menu);
        return;
    }
    int cmd = (int)TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, hwnd, nullptr);
    DestroyMenu(menu);
    // Only the confirming sub-item acts. The signature goes as lParam, which stays valid for the
    // synchronous send.
    if (cmd == IDM_CONFIRM_REMOVAL && win) {
        SendCommand(win->frameWnd, cmd, (LPARAM)signature);
    }
}

void ShowSettingDropDown(POINT pt, HWND frame) {
    HMENU menu = BuildMenuFromTable(kSettingDropDown, kSettingDropDownRows, CreatePopupMenu(), 0);
    int cmd = (int)TrackPopupMenu(menu, TPM_RETURNCMD, pt.x, pt.y, 0, frame, nullptr);
    DestroyMenu(menu);
    if (cmd) {
        // The command is posted, so it runs from the frame's message loop after this function
        // returns.
        PostMessageW(frame, WM_COMMAND, (WPARAM)cmd, 0);
    }
}

// --- e-book windows ---

void RebuildEbookFileMenu(HMENU menu, const wchar_t* bookPath) {
    // Every item is deleted first, so each opening rebuilds the menu with the current history and
    // viewers. DeleteMenu also destroys any submenus.
    while (GetMenuItemCount(menu) > 0) {
        DeleteMenu(menu, 0, MF_BYPOSITION);
    }
    // The filter drops Save As, Rename, Print, Send by E-mail, and the separator that carries
    // MF_NOT_FOR_EBOOK.
    BuildMenuFromTable(kFileMenu, COUNT(kFileMenu), menu, MF_NOT_FOR_EBOOK);
    AppendRecentFiles(menu);
    AppendExternalViewers(menu, bookPath);
}

HMENU BuildEbookMenuBar(const wchar_t* bookPath) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    RebuildEbookFileMenu(file, bookPath);
    AppendMenuW(bar, MF_POPUP | MF_STRING, (UINT_PTR)file, translations::Translate("&File"));
    // The kEbookViewMenu rows carry no flags, so this filter keeps all four.
    HMENU view = BuildMenuFromTable(kEbookViewMenu, COUNT(kEbookViewMenu), CreatePopupMenu(), MF_NOT_FOR_EBOOK);
    AppendMenuW(bar, MF_POPUP | MF_STRING, (UINT_PTR)view, translations::Translate("&View"));
    HMENU go = BuildMenuFromTable(kGoToMenu, COUNT(kGoToMenu), CreatePopupMenu(), MF_NOT_FOR_EBOOK);
    AppendMenuW(bar, MF_POPUP | MF_STRING, (UINT_PTR)go, translations::Translate("&Go To"));
    // When Perm_InternetAccess is missing the row is absent, and the EnableMenuItem call below
    // does nothing.
    HMENU settings = BuildMenuFromTable(kSettingsMenu, COUNT(kSettingsMenu), CreatePopupMenu(), MF_NOT_FOR_EBOOK);
    // An e-book window has no timestamp settings to open: shown, but greyed.
    EnableMenuItem(settings, IDM_TIMESTAMP_SETTINGS, MF_BYCOMMAND | MF_GRAYED);
    AppendMenuW(bar, MF_POPUP | MF_STRING, (UINT_PTR)settings, translations::Translate("&Settings"));
    return bar;
}

// Pop-ups are told apart by a probe id. The one holding Exit is the File menu and is rebuilt. The
// one holding Single Page is the View menu, radio-marked by whether a second page is shown. Any
// other pop-up is left alone.
void OnEbookMenuInitPopup(HMENU menu, const wchar_t* bookPath, bool showsSecondPage) {
    if (GetMenuState(menu, IDM_EXIT, MF_BYCOMMAND) != (UINT)-1) {
        RebuildEbookFileMenu(menu, bookPath);
    } else if (GetMenuState(menu, IDM_VIEW_SINGLE_PAGE, MF_BYCOMMAND) != (UINT)-1) {
        CheckMenuRadioItem(menu, IDM_VIEW_SINGLE_PAGE, IDM_VIEW_FACING,
                           showsSecondPage ? IDM_VIEW_FACING : IDM_VIEW_SINGLE_PAGE, MF_BYCOMMAND);
    }
}

// --- command routing ---

bool HandleShellCommand(WindowInfo* win, HWND frame, int cmd, LPARAM lParam) {
    // A menu-bar command arrives with lParam kMenuBarFromKeyboard when it was opened from the
    // keyboard, as SwitchMenuBarPopup posts it, so the pop-up then highlights its first item.
    if (IDM_MENU_FILE <= cmd && cmd <= IDM_MENU_HELP) {
        ShowMenuBarPopup(win, frame, cmd, lParam == kMenuBarFromKeyboard);
        return true;
    }
    switch (cmd) {
        case IDM_OPEN:
            CmdOpen(frame);
            return true;
        case IDM_SAVEAS:
            CmdSaveAs(win);
            return true;
        case IDM_CREATE_SHORTCUT:
            CmdCreateShortcut(win);
            return true;
        case IDM_RENAME_FILE:
            CmdRename(win);
            return true;
        case IDM_CHECK_UPDATE:
            StartUpdateCheck(frame, false);
            return true;
        case IDM_ZOOM_CUSTOM:
            // Without a dialog hook this returns false, so the chain passes the command on.
            if (!gCustomZoomDialogHook) {
                return false;
            }
            ShowCustomZoomDialog(win);
            return true;
        case LATER_PREV_FILE:
        case LATER_NEXT_FILE:
            OpenNeighbourFile(win, cmd == LATER_NEXT_FILE);
            return true;
        case LATER_CANVAS_CONTEXT_MENU:
            // The point is packed into lParam. Casting each word to short keeps negative
            // coordinates negative, as for a point left of or above the canvas.
            ShowCanvasContextMenu(win, (short)LOWORD(lParam), (short)HIWORD(lParam));
            return true;
        case LATER_START_PAGE_CONTEXT_MENU:
            ShowStartPageContextMenu(win, (short)LOWORD(lParam), (short)HIWORD(lParam));
            return true;
        default:
            return false;
    }
}

void InstallShellCommands() {
    // The guard matters: a second run would store this lambda as its own next handler, and an
    // unhandled command would then call itself without end.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    // The earlier handler is kept before it is replaced, so commands this file returns false for
    // still reach it.
    gNextHandler = gLaterCommandHandler;
    gLaterCommandHandler = [](WindowInfo* win, HWND frame, int cmd, LPARAM lParam) {
        if (HandleShellCommand(win, frame, cmd, lParam)) {
            return true;
        }
        return gNextHandler && gNextHandler(win, frame, cmd, lParam);
    };
    // Link navigation and the toolbar hooks are installed once, together with the commands.
    InstallLinkNavigator();
    InstallToolbarHooks();
}
