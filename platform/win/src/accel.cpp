// The translation of key messages into commands through an accelerator
// table.
#include "accel_table.h"
#include "menu_internal.h"

#include "win/input.h"
#include "win/kernel.h"
#include "win/winerror.h"

#include <vector>

namespace {

// True while the key is held: GetKeyState reports a held key as a negative value.
bool Down(int vk) {
    return GetKeyState(vk) < 0;
}

}  // namespace

int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG msg) {
    if (!table || !msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!keyDown && !character) {
        return 0;
    }
    // Asked first with no buffer to get the entry count; a negative count leaves the vector empty,
    // so nothing matches.
    int count = CopyAcceleratorTableW(table, nullptr, 0);
    std::vector<ACCEL> entries((size_t)(count > 0 ? count : 0));
    CopyAcceleratorTableW(table, entries.data(), count);
    bool shift = Down(VK_SHIFT), control = Down(VK_CONTROL);
    // System key messages count as Alt held even if the key state disagrees.
    bool alt = Down(VK_MENU) || msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCHAR;
    for (const ACCEL& a : entries) {
        bool match;
        if (a.fVirt & FVIRTKEY) {
            // A virtual-key entry needs a key-down with the same key and exactly the same Shift,
            // Ctrl and Alt; e.g. an entry for Ctrl+S does not match Ctrl+Shift+S.
            match = keyDown && a.key == (WORD)msg->wParam && ((a.fVirt & FSHIFT) != 0) == shift &&
                    ((a.fVirt & FCONTROL) != 0) == control && ((a.fVirt & FALT) != 0) == alt;
        } else {
            // A character entry: the character itself, Alt as given.
            match = character && a.key == (WORD)msg->wParam && ((a.fVirt & FALT) != 0) == alt;
        }
        if (!match) {
            continue;
        }
        // The first matching entry consumes the message even when its command is grayed; only then
        // is no WM_COMMAND sent (high word 1 marks an accelerator).
        if (!menu_internal::IsCommandGrayed(GetMenu(hwnd), a.cmd)) {
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        }
        return 1;
    }
    return 0;
}
