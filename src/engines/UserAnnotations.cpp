// Reading and writing the side file of user marks.
#include "UserAnnotations.h"

#include "base/BracketTree.h"
#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/TextOps.h"

#include "win/file.h"
#include "win/kernel.h"
#include "win/time.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kVersion = "3.2.3.6";
constexpr wchar_t kSideFileExt[] = L".kdm";

// Section names, indexed by UserAnnotationType.
constexpr const char* kTypeNames[] = {nullptr, "highlight", "underline", "strikeout", "squiggly"};
constexpr int kTypeCount = (int)(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

UserAnnotationType TypeFromName(const char* name) {
    for (int i = 1; i < kTypeCount; i++) {
        if (text::EqualI(name, kTypeNames[i])) {
            return (UserAnnotationType)i;
        }
    }
    return UserAnnotationType::None;
}

const char* NameFromType(UserAnnotationType type) {
    int i = (int)type;
    return i >= 1 && i < kTypeCount ? kTypeNames[i] : nullptr;
}

// opacity × 255 truncated toward zero, of which the low 8 bits are kept, so
// that an opacity of 1.5 gives 126 as it always has. Computed on doubles:
// converting an out-of-range value to an integer type is undefined, and a
// file may hold any number. Values too large for exact integers are
// multiples of 256, and NaN or infinity give 0.
uint8_t AlphaFromOpacity(float opacity) {
    double v = std::trunc((double)opacity * 255.0);
    if (!std::isfinite(v)) {
        return 0;
    }
    double low = std::fmod(v, 256.0);
    if (low < 0) {
        low += 256.0;
    }
    return (uint8_t)low;
}

// One mark from its section; false when page, rect or color is missing or
// malformed.
bool ReadAnnotation(const BracketTreeNode* section, UserAnnotationType type, UserAnnotation* out) {
    int page = 0;
    if (!text::Parse(section->GetValue("page"), "%d%$", &page)) {
        return false;
    }
    float x = 0, y = 0, dx = 0, dy = 0;
    if (!text::Parse(section->GetValue("rect"), "%f %f %f %f%$", &x, &y, &dx, &dy)) {
        return false;
    }
    unsigned r = 0, g = 0, b = 0;
    if (!text::Parse(section->GetValue("color"), "#%2x%2x%2x%$", &r, &g, &b)) {
        return false;
    }
    float opacity = 1.0f;
    if (!text::Parse(section->GetValue("opacity"), "%f%$", &opacity)) {
        opacity = 1.0f;
    }
    out->type = type;
    out->pageNo = page;
    out->rect = DoubleRect(x, y, dx, dy);
    out->color = UserAnnotationColor{(uint8_t)r, (uint8_t)g, (uint8_t)b, AlphaFromOpacity(opacity)};
    return true;
}

wchar_t* SideFilePath(const wchar_t* documentPath) {
    return text::FormatW(L"%s%s", documentPath ? documentPath : L"", kSideFileExt);
}

// The header names the document by its file name. A Linux file name may
// hold line breaks, which would end the comment and let the rest of the name
// be read back as sections; every control character becomes U+FFFD.
char* FormatHeader(const wchar_t* documentPath) {
    const wchar_t* name = PathGetBaseName(documentPath ? documentPath : L"");
    ScopedFree<wchar_t> clean(text::DupW(name));
    if (!clean) {
        return nullptr;
    }
    for (wchar_t* p = clean; *p; p++) {
        if ((unsigned)*p < 0x20 || *p == 0x7F) {
            *p = 0xFFFD;
        }
    }
    return text::Format("# CorvinaPDF: modifications to \"%S\"\r\n", clean.Get());
}

void AppendBlockHeader(StrBuilder& out, bool isUpdate, const wchar_t* documentPath) {
    out.AppendFormatted("[@%s]\r\n", isUpdate ? "update" : "meta");
    out.AppendFormatted("version = %s\r\n", kVersion);
    int64_t size = FileGetSize(documentPath);
    if (size >= 0 && size < (int64_t)0x100000000LL) {
        out.AppendFormatted("filesize = %u\r\n", (unsigned)size);
    }
    SYSTEMTIME st{};
    GetSystemTime(&st);
    out.AppendFormatted("timestamp = %04d-%02d-%02dT%02d:%02d:%02dZ\r\n", st.wYear, st.wMonth, st.wDay, st.wHour,
                        st.wMinute, st.wSecond);
    out.Append("\r\n");
}

void AppendAnnotation(StrBuilder& out, const UserAnnotation& a) {
    const char* name = NameFromType(a.type);
    if (!name) {
        return;
    }
    out.AppendFormatted("[%s]\r\n", name);
    out.AppendFormatted("page = %d\r\n", a.pageNo);
    out.AppendFormatted("rect = %g %g %g %g\r\n", a.rect.x, a.rect.y, a.rect.dx, a.rect.dy);
    out.AppendFormatted("color = #%02x%02x%02x\r\n", a.color.r, a.color.g, a.color.b);
    out.AppendFormatted("opacity = %g\r\n", a.color.a / 255.0);
    out.Append("\r\n");
}

// Replaces the side file as a whole inside a kernel transaction when the
// system has them, so that a failed write or commit leaves the old file.
bool WriteSideFile(const wchar_t* path, const char* data, size_t len) {
    if (!LoadTransactionApi()) {
        return FileWriteAll(path, data, len);
    }
    HANDLE txn = dyn::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (txn == INVALID_HANDLE_VALUE) {
        txn = nullptr;
    }
    bool ok = FileWriteAllTransacted(data, len, &txn, path);
    if (txn) {
        ok = ok && dyn::CommitTransaction(txn);
        CloseHandle(txn);
    }
    return ok;
}

}  // namespace

GrowArray<UserAnnotation>* ParseAnnotationSideFile(const char* text) {
    if (!text) {
        return nullptr;
    }
    BracketTree tree(text);
    const BracketTreeNode* root = tree.root;
    if (!root || root->entries.Len() == 0) {
        return nullptr;
    }
    const BracketTreeEntry& first = root->entries[0];
    if (!first.isChild || !first.child || !text::EqualI(first.key, "@meta") || !first.child->GetValue("version")) {
        return nullptr;
    }
    auto* list = new GrowArray<UserAnnotation>();
    for (const BracketTreeEntry& e : root->entries) {
        if (!e.isChild || !e.child) {
            continue;
        }
        UserAnnotationType type = TypeFromName(e.key);
        if (type == UserAnnotationType::None) {
            continue;
        }
        UserAnnotation a;
        if (ReadAnnotation(e.child, type, &a)) {
            list->Append(a);
        }
    }
    return list;
}

GrowArray<UserAnnotation>* LoadAnnotationSideFile(const wchar_t* documentPath) {
    ScopedFree<wchar_t> sidePath(SideFilePath(documentPath));
    ScopedFree<char> data(FileReadAll(sidePath, nullptr));
    return ParseAnnotationSideFile(data);
}

bool SaveAnnotationSideFile(const GrowArray<UserAnnotation>* annots, const wchar_t* documentPath) {
    if (!annots) {
        return false;
    }
    ScopedFree<wchar_t> sidePath(SideFilePath(documentPath));
    if (!sidePath) {
        return false;
    }
    size_t oldLen = 0;
    ScopedFree<char> oldText(FileReadAll(sidePath, &oldLen));
    GrowArray<UserAnnotation>* old = ParseAnnotationSideFile(oldText);

    StrBuilder out;
    size_t prefix = 0;
    if (old) {
        while (prefix < old->Len() && prefix < annots->Len() && old->At(prefix) == annots->At(prefix)) {
            prefix++;
        }
        out.Append(oldText.Get(), oldLen);
    } else {
        ScopedFree<char> header(FormatHeader(documentPath));
        if (!header) {
            return false;
        }
        out.Append(header.Get());
    }
    bool isUpdate = old != nullptr;
    delete old;

    out.Append("\r\n");
    if (prefix == annots->Len()) {
        return true;
    }
    AppendBlockHeader(out, isUpdate, documentPath);
    for (size_t i = prefix; i < annots->Len(); i++) {
        AppendAnnotation(out, annots->At(i));
    }
    // The file ends with the last key line's line break, not an empty line.
    out.RemoveAt(out.Len() - 2, 2);
    return WriteSideFile(sidePath, out.Get(), out.Len());
}

bool IsAnnotationSideFile(const wchar_t* path) {
    if (!text::EndsWithIW(path, kSideFileExt)) {
        return false;
    }
    ScopedFree<wchar_t> docPath(text::DupNW(path, text::LenW(path) - 4));
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!docPath || !GetFileAttributesExW(docPath, GetFileExInfoStandard, &info)) {
        return false;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
