// Window classes: registration, lookup by name or atom, class longs.
#include "window_internal.h"

#include "win/controls.h"
#include "win/kernel.h"

#include <cwctype>

namespace wm::detail {

// Compares case-insensitively, one character at a time through std::towlower; b must be
// null-terminated. It fails as soon as b runs past the end of a or a character differs, and
// succeeds only if b ends exactly at a's length. For example, a "Edit" and b "EDIT" match, while b
// "Ed" stops with i = 2, which is not 4, so it fails.
bool SameName(const std::wstring& a, LPCWSTR b) {
    size_t i = 0;
    for (; b[i]; i++) {
        if (i >= a.size() || std::towlower(a[i]) != std::towlower(b[i])) {
            return false;
        }
    }
    return i == a.size();
}

WindowClass* FindClass(LPCWSTR name) {
    if (!name) {
        return nullptr;
    }
    // The system's control classes exist before anyone asks for a class.
    static bool basicClasses = false;
    if (!basicClasses) {
        basicClasses = true;
        ctl::RegisterBasicClasses();
    }
    for (auto& c : S().classes) {
        // An atom is matched by value against each class atom, a string by case-insensitive name;
        // the first match in registration order wins.
        if (IsAtom(name) ? c->atom == (ATOM)(uintptr_t)name : SameName(c->name, name)) {
            return c.get();
        }
    }
    return nullptr;
}

}  // namespace wm::detail

using namespace wm::detail;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // Atom class names, empty names and negative extra sizes are all rejected before the lock is
    // taken.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || IsAtom(wc->lpszClassName) ||
        !wc->lpszClassName[0] || wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Guard lock(Mutex());
    // The duplicate check and the push_back below happen under the same lock, so two threads
    // cannot both register one name. Names compare case-insensitively, so "edit" clashes with
    // "Edit".
    if (FindClass(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_unique<WindowClass>();
    // Each registration takes the next atom from the shared counter.
    c->atom = S().nextAtom++;
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->clsExtra = wc->cbClsExtra;
    c->wndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSmall = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    // A string menu name is copied into the class, and menuName points at that copy, so the
    // caller's buffer need not outlive the call. The pointer stays valid because the WindowClass
    // lives on the heap behind a unique_ptr and is not moved. An atom or null menu name is stored
    // as the pointer value itself.
    if (wc->lpszMenuName && !IsAtom(wc->lpszMenuName)) {
        c->menuNameText = wc->lpszMenuName;
        c->menuName = c->menuNameText.c_str();
    } else {
        c->menuName = wc->lpszMenuName;
    }
    // The atom is read before the move, because c is empty afterwards.
    ATOM atom = c->atom;
    S().classes.push_back(std::move(c));
    return atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Value-initialisation leaves hIconSm null; every check is left to RegisterClassExW.
    WNDCLASSEXW ex{};
    ex.cbSize = sizeof(ex);
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassExW(&ex);
}

// The instance argument plays no part in the lookup.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* wc) {
    Guard lock(Mutex());
    WindowClass* c = FindClass(className);
    if (!c || !wc) {
        // A missing class reports ERROR_CLASS_DOES_NOT_EXIST, while an existing class with a null
        // output struct reports ERROR_INVALID_PARAMETER.
        SetLastError(c ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = c->clsExtra;
    wc->cbWndExtra = c->wndExtra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    wc->lpszMenuName = c->menuName;
    // The class name returned is the caller's own pointer, not the stored name, and cbSize is left
    // untouched.
    wc->lpszClassName = className;
    wc->hIconSm = c->iconSmall;
    return c->atom;
}

// Shared get and set: a null newValue only reads. Each case returns the previous value, and a
// write changes the class record for every window of that class. Windows copy the class proc when
// they are created, so changing GCLP_WNDPROC affects only windows created afterwards.
static ULONG_PTR ClassLong(HWND hwnd, int index, const LONG_PTR* newValue) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !w->cls) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WindowClass* c = w->cls;
    ULONG_PTR old;
    switch (index) {
        case GCLP_HCURSOR:
            old = (ULONG_PTR)c->cursor;
            if (newValue) {
                c->cursor = (HCURSOR)*newValue;
            }
            return old;
        case GCLP_HBRBACKGROUND:
            old = (ULONG_PTR)c->background;
            if (newValue) {
                c->background = (HBRUSH)*newValue;
            }
            return old;
        case GCLP_HICON:
            old = (ULONG_PTR)c->icon;
            if (newValue) {
                c->icon = (HICON)*newValue;
            }
            return old;
        case GCLP_HICONSM:
            old = (ULONG_PTR)c->iconSmall;
            if (newValue) {
                c->iconSmall = (HICON)*newValue;
            }
            return old;
        case GCLP_WNDPROC:
            old = (ULONG_PTR)c->proc;
            if (newValue) {
                c->proc = (WNDPROC)*newValue;
            }
            return old;
        case GCL_STYLE:
            old = c->style;
            if (newValue) {
                c->style = (UINT)*newValue;
            }
            return old;
        case GCLP_HMODULE:
            old = (ULONG_PTR)c->instance;
            if (newValue) {
                c->instance = (HINSTANCE)*newValue;
            }
            return old;
        case GCL_CBWNDEXTRA:
            if (newValue) {
                break;  // windows that exist keep their bytes
            }
            return (ULONG_PTR)c->wndExtra;
        case GCL_CBCLSEXTRA:
            // Writing either extra-bytes size falls through to ERROR_INVALID_INDEX and returns 0.
            if (newValue) {
                break;
            }
            return (ULONG_PTR)c->clsExtra;
        default:
            break;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    // value is passed by address so that ClassLong treats the call as a write.
    return ClassLong(hwnd, index, &value);
}

int GetClassNameW(HWND hwnd, LPWSTR name, int size) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!name || size <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The desktop reports the name "#32769"; any other window reports its class's stored name.
    std::wstring cls = w->isDesktop ? L"#32769" : w->cls->name;
    // At most size - 1 characters are copied, and the result is always terminated. For example,
    // "Button" with size 4 gives "But" and returns 3.
    int n = (int)std::min<size_t>(cls.size(), (size_t)size - 1);
    cls.copy(name, n);
    name[n] = 0;
    return n;
}
