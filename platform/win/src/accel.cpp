// Accelerator tables made at run time and the translation of key messages
// into commands.
#include "accel_table.h"
#include "menu_internal.h"

#include "win/input.h"
#include "win/kernel.h"
#include "win/winerror.h"

#include <mutex>
#include <set>

namespace {

struct Created {
    std::mutex lock;
    std::set<HACCEL> tables;
};

Created& TheCreated() {
    static Created* c = new Created();
    return *c;
}

bool Down(int vk) {
    return GetKeyState(vk) < 0;
}

}  // namespace

HACCEL CreateAcceleratorTableW(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* t = new HACCEL__();
    t->entries.assign(entries, entries + count);
    for (ACCEL& a : t->entries) {
        a.fVirt &= (FVIRTKEY | FNOINVERT | FSHIFT | FCONTROL | FALT);
    }
    std::lock_guard<std::mutex> guard(TheCreated().lock);
    TheCreated().tables.insert(t);
    return t;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    std::lock_guard<std::mutex> guard(TheCreated().lock);
    auto it = TheCreated().tables.find(table);
    if (it == TheCreated().tables.end()) {
        // Tables loaded from resources live as long as the program.
        return table ? TRUE : FALSE;
    }
    delete *it;
    TheCreated().tables.erase(it);
    return TRUE;
}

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
    int count = CopyAcceleratorTableW(table, nullptr, 0);
    std::vector<ACCEL> entries((size_t)(count > 0 ? count : 0));
    CopyAcceleratorTableW(table, entries.data(), count);
    bool shift = Down(VK_SHIFT), control = Down(VK_CONTROL);
    bool alt = Down(VK_MENU) || msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCHAR;
    for (const ACCEL& a : entries) {
        bool match;
        if (a.fVirt & FVIRTKEY) {
            match = keyDown && a.key == (WORD)msg->wParam && ((a.fVirt & FSHIFT) != 0) == shift &&
                    ((a.fVirt & FCONTROL) != 0) == control && ((a.fVirt & FALT) != 0) == alt;
        } else {
            // A character entry: the character itself, Alt as given.
            match = character && a.key == (WORD)msg->wParam && ((a.fVirt & FALT) != 0) == alt;
        }
        if (!match) {
            continue;
        }
        if (!menu_internal::IsCommandGrayed(GetMenu(hwnd), a.cmd)) {
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        }
        return 1;
    }
    return 0;
}
