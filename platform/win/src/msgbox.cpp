#include "win/msgbox.h"

#include "win/driver.h"
#include "win/utf8.h"

#include <string>
#include <unistd.h>

namespace {

// The buttons of a box type, in order; the default is picked from them.
int Buttons(UINT type, int* out) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            out[0] = IDOK, out[1] = IDCANCEL;
            return 2;
        case MB_ABORTRETRYIGNORE:
            out[0] = IDABORT, out[1] = IDRETRY, out[2] = IDIGNORE;
            return 3;
        case MB_YESNOCANCEL:
            out[0] = IDYES, out[1] = IDNO, out[2] = IDCANCEL;
            return 3;
        case MB_YESNO:
            out[0] = IDYES, out[1] = IDNO;
            return 2;
        case MB_RETRYCANCEL:
            out[0] = IDRETRY, out[1] = IDCANCEL;
            return 2;
        default:
            out[0] = IDOK;
            return 1;
    }
}

// What closing the box gives: Cancel where there is one, else the only or
// the "No" button, as the close box does.
int CloseAnswer(const int* buttons, int count) {
    for (int i = 0; i < count; i++) {
        if (buttons[i] == IDCANCEL) {
            return IDCANCEL;
        }
    }
    return count == 1 ? buttons[0] : buttons[count - 1];
}

void AppendUtf8(std::string* out, LPCWSTR s) {
    for (; s && *s; s++) {
        char buf[4];
        out->append(buf, utf8::Encode((uint32_t)*s, buf));
    }
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    int buttons[3];
    int count = Buttons(type, buttons);
    if (drv::Active()) {
        std::optional<drv::Answer> answer = drv::TakeAnswerFor(drv::Prompt::MessageBox, 0, text ? text : L"");
        if (!answer || answer->cancel || answer->button == 0) {
            return CloseAnswer(buttons, count);
        }
        return answer->button;
    }
    std::string line;
    AppendUtf8(&line, caption ? caption : L"Error");
    line += ": ";
    AppendUtf8(&line, text);
    line += "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    int def = (int)((type & MB_DEFMASK) >> 8);
    return buttons[def < count ? def : 0];
}
