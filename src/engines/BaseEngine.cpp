// What every engine inherits unless it knows better.

#include "engines/BaseEngine.h"

#include "base/TextOps.h"

#include <cstring>

wchar_t* PasswordCloner::AskPassword(const wchar_t* fileName,
                                     const unsigned char* fileDigest,
                                     unsigned char* decryptionKeyOut,
                                     bool* saveKey) {
    (void)fileName;
    (void)fileDigest;
    if (decryptionKeyOut && cryptKey) {
        memcpy(decryptionKeyOut, cryptKey, 32);
    }
    *saveKey = true;
    return nullptr;
}

DoubleRect BaseEngine::GetPageContentBox(int pageNo, RenderPurpose target) {
    (void)target;
    return GetPageMediaBox(pageNo);
}

wchar_t* BaseEngine::LabelOfPage(int pageNo) {
    return text::FormatW(L"%d", pageNo);
}

// The label's leading decimal number: what a label means for documents
// whose labels are the page numbers.
int BaseEngine::PageForLabel(const wchar_t* label) {
    int n = 0;
    if (!label || !text::ParseW(label, L"%d", &n)) {
        return 0;
    }
    return n;
}
