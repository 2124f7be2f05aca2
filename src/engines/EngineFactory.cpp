// The engine factory and telling PDF files from others.

#include "engines/EngineFactory.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"
#include "engines/PdfEngine.h"

#include <cstring>
#include <cwchar>

// At least one ":digits:digits" pair at the end, read backwards over digits
// and colons, each colon followed by a digit.
static bool HasEmbeddedSuffix(const wchar_t* path) {
    size_t len = wcslen(path);
    size_t i = len;
    int groups = 0;
    while (i > 0) {
        size_t digitsEnd = i;
        while (i > 0 && path[i - 1] >= L'0' && path[i - 1] <= L'9') {
            i--;
        }
        if (i == digitsEnd || i == 0 || path[i - 1] != L':') {
            break;
        }
        i--;
        groups++;
    }
    // The run may end with an odd group ("a.pdf:12:0:7" has the pair 0:7 and
    // a leftover 12); a pair needs two groups.
    return groups >= 2;
}

bool PdfEngine::IsPdfFile(const wchar_t* path, bool sniff) {
    if (!path) {
        return false;
    }
    if (!sniff) {
        return text::EndsWithIW(path, L".pdf") || HasEmbeddedSuffix(path);
    }
    char header[1024] = {};
    // A shorter file leaves the rest of the buffer zero.
    (void)FileReadN(path, sizeof(header), header);
    for (int i = 0; i < 1020; i++) {
        if (memcmp(header + i, "%PDF", 4) == 0) {
            return true;
        }
    }
    return false;
}

PdfEngineImpl* PdfEngine::OpenFromFile(const wchar_t* path, PasswordUI* passwordUI) {
    PdfEngineImpl* engine = new PdfEngineImpl();
    if (!path || !engine->Load(path, passwordUI)) {
        delete engine;
        return nullptr;
    }
    return engine;
}

BaseEngine* CreateEngineForFile(const wchar_t* path, PasswordUI* passwordUI, bool* isPdfOut) {
    bool tried = false;
    BaseEngine* engine = nullptr;
    if (PdfEngine::IsPdfFile(path, false)) {
        engine = PdfEngine::OpenFromFile(path, passwordUI);
        tried = true;
    }
    if (!tried && PdfEngine::IsPdfFile(path, true)) {
        engine = PdfEngine::OpenFromFile(path, passwordUI);
        tried = true;
    }
    if (isPdfOut) {
        *isPdfOut = tried && engine;
    }
    return engine;
}
