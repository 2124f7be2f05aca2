// X keysyms to Windows virtual-key codes, text/uri-list parsing, and the
// line ends of clipboard text.
#include "x11/x11.h"

#include "win/crt.h"
#include "win/file.h"
#include "win/input.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdint>

// The ranges are checked first; each relies on its keysyms and virtual-key codes running
// consecutively in the same order, e.g. XK_F3 gives VK_F1 + 2.
unsigned x11::VirtualKeyFromKeysym(unsigned long ks) {
    // Lower- and upper-case letters map to the same key code, 'A'..'Z'; XK_b gives 'B'.
    if (ks >= XK_a && ks <= XK_z) {
        return 'A' + (unsigned)(ks - XK_a);
    }
    if (ks >= XK_A && ks <= XK_Z) {
        return 'A' + (unsigned)(ks - XK_A);
    }
    if (ks >= XK_0 && ks <= XK_9) {
        return '0' + (unsigned)(ks - XK_0);
    }
    if (ks >= XK_F1 && ks <= XK_F24) {
        return VK_F1 + (unsigned)(ks - XK_F1);
    }
    if (ks >= XK_KP_0 && ks <= XK_KP_9) {
        return VK_NUMPAD0 + (unsigned)(ks - XK_KP_0);
    }
    struct Pair {
        unsigned long keysym;
        unsigned vk;
    };
    // Keysyms outside the ranges are looked up here. Shifted and unshifted punctuation share one
    // OEM code, left and right modifiers keep their side, and Meta and ISO_Level3_Shift count as
    // Alt.
    static const Pair kTable[] = {
        {XK_BackSpace, VK_BACK},
        {XK_Tab, VK_TAB},
        {XK_ISO_Left_Tab, VK_TAB},
        {XK_Return, VK_RETURN},
        {XK_KP_Enter, VK_RETURN},
        {XK_Escape, VK_ESCAPE},
        {XK_space, VK_SPACE},
        {XK_KP_Space, VK_SPACE},
        {XK_Prior, VK_PRIOR},
        {XK_Next, VK_NEXT},
        {XK_End, VK_END},
        {XK_Home, VK_HOME},
        {XK_Left, VK_LEFT},
        {XK_Up, VK_UP},
        {XK_Right, VK_RIGHT},
        {XK_Down, VK_DOWN},
        {XK_KP_Prior, VK_PRIOR},
        {XK_KP_Next, VK_NEXT},
        {XK_KP_End, VK_END},
        {XK_KP_Home, VK_HOME},
        {XK_KP_Left, VK_LEFT},
        {XK_KP_Up, VK_UP},
        {XK_KP_Right, VK_RIGHT},
        {XK_KP_Down, VK_DOWN},
        {XK_KP_Insert, VK_INSERT},
        {XK_KP_Delete, VK_DELETE},
        {XK_KP_Begin, VK_CLEAR},
        {XK_Insert, VK_INSERT},
        {XK_Delete, VK_DELETE},
        {XK_Print, VK_SNAPSHOT},
        {XK_Pause, VK_PAUSE},
        {XK_Caps_Lock, VK_CAPITAL},
        {XK_Num_Lock, VK_NUMLOCK},
        {XK_Scroll_Lock, VK_SCROLL},
        {XK_Menu, VK_APPS},
        {XK_Shift_L, VK_LSHIFT},
        {XK_Shift_R, VK_RSHIFT},
        {XK_Control_L, VK_LCONTROL},
        {XK_Control_R, VK_RCONTROL},
        {XK_Alt_L, VK_LMENU},
        {XK_Alt_R, VK_RMENU},
        {XK_Meta_L, VK_LMENU},
        {XK_Meta_R, VK_RMENU},
        {XK_ISO_Level3_Shift, VK_RMENU},
        {XK_Super_L, VK_LWIN},
        {XK_Super_R, VK_RWIN},
        {XK_KP_Multiply, VK_MULTIPLY},
        {XK_KP_Add, VK_ADD},
        {XK_KP_Separator, VK_SEPARATOR},
        {XK_KP_Subtract, VK_SUBTRACT},
        {XK_KP_Decimal, VK_DECIMAL},
        {XK_KP_Divide, VK_DIVIDE},
        {XK_semicolon, VK_OEM_1},
        {XK_colon, VK_OEM_1},
        {XK_equal, VK_OEM_PLUS},
        {XK_plus, VK_OEM_PLUS},
        {XK_comma, VK_OEM_COMMA},
        {XK_less, VK_OEM_COMMA},
        {XK_minus, VK_OEM_MINUS},
        {XK_underscore, VK_OEM_MINUS},
        {XK_period, VK_OEM_PERIOD},
        {XK_greater, VK_OEM_PERIOD},
        {XK_slash, VK_OEM_2},
        {XK_question, VK_OEM_2},
        {XK_grave, VK_OEM_3},
        {XK_asciitilde, VK_OEM_3},
        {XK_bracketleft, VK_OEM_4},
        {XK_braceleft, VK_OEM_4},
        {XK_backslash, VK_OEM_5},
        {XK_bar, VK_OEM_5},
        {XK_bracketright, VK_OEM_6},
        {XK_braceright, VK_OEM_6},
        {XK_apostrophe, VK_OEM_7},
        {XK_quotedbl, VK_OEM_7},
        {XF86XK_Back, VK_BROWSER_BACK},
        {XF86XK_Forward, VK_BROWSER_FORWARD},
        {XF86XK_Reload, VK_BROWSER_REFRESH},
        {XF86XK_Refresh, VK_BROWSER_REFRESH},
        {XF86XK_Stop, VK_BROWSER_STOP},
        {XF86XK_Search, VK_BROWSER_SEARCH},
        {XF86XK_Favorites, VK_BROWSER_FAVORITES},
        {XF86XK_HomePage, VK_BROWSER_HOME},
    };
    // A linear search where the first match wins; a keysym found nowhere gives 0.
    for (const Pair& p : kTable) {
        if (p.keysym == ks) {
            return p.vk;
        }
    }
    return 0;
}

// Lines are split on LF and a trailing CR is dropped, so lists with CR LF or bare LF both parse.
std::vector<std::wstring> x11::PathsFromUriList(const std::string& list) {
    std::vector<std::wstring> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string line = list.substr(start, end - start);
        // When the last line has no LF, start becomes size + 1 and the loop ends.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // file:///path or file://localhost/path; a file on another host is
        // not a local file and is not offered.
        const std::string scheme = "file://";
        if (line.compare(0, scheme.size(), scheme) != 0) {
            continue;
        }
        std::string rest = line.substr(scheme.size());
        size_t slash = rest.find('/');
        // A URI with no slash after the host has no path and is skipped.
        if (slash == std::string::npos) {
            continue;
        }
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") {
            continue;
        }
        std::string path;
        bool bad = false;
        for (size_t i = slash; i < rest.size(); i++) {
            if (rest[i] == '%') {
                // The bound check stops the lookups from reading past the end. A lone "%" or a
                // negative win_hexvalue result marks the whole URI bad, and it is skipped.
                int hi = i + 2 < rest.size() ? win_hexvalue((unsigned char)rest[i + 1]) : -1;
                int lo = i + 2 < rest.size() ? win_hexvalue((unsigned char)rest[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    bad = true;
                    break;
                }
                path.push_back((char)(hi * 16 + lo));
                i += 2;
            } else {
                path.push_back(rest[i]);
            }
        }
        // A decoded zero byte would cut the path short somewhere else.
        if (!bad && path.find('\0') == std::string::npos) {
            paths.push_back(OsPathToWide(path.c_str()));
        }
    }
    return paths;
}

// Only the pair CR LF is a line end here: a lone CR is a character of the
// text and stays, so text that goes out and comes back is unchanged.
std::wstring x11::TextWithUnixLineEnds(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    // Example: "a\r\nb\rc" becomes "a\nb\rc"; the CR of a pair is dropped and its LF kept.
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

// A line feed already preceded by CR is left alone, so that text with
// Windows line ends does not gain a second CR.
std::wstring x11::TextWithWindowsLineEnds(const std::wstring& text) {
    std::wstring out;
    // Room is reserved for about one added CR per 16 characters; longer output simply grows.
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); i++) {
        // Example: "a\nb\r\nc" becomes "a\r\nb\r\nc"; a leading LF also gets a CR.
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) {
            out += L'\r';
        }
        out += text[i];
    }
    return out;
}
