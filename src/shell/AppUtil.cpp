// Version texts and file-origin utilities.
#include "shell/AppUtil.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/TextOps.h"

#include "win/crt.h"
#include "win/file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using AutoFreeW = ScopedFree<wchar_t>;

// The first character must be a digit; after that each character must be a digit, a dot followed
// by a digit, a CR followed by LF, or an LF that ends the text. So "3.2\r\n" passes, "3..2" fails
// at the first dot, and "3.2\n\n" fails because its first LF is not last.
bool IsValidVersionText(const char* text) {
    if (!text || !(*text >= '0' && *text <= '9')) {
        return false;
    }
    for (const char* s = text; *s; s++) {
        char c = *s;
        if (c >= '0' && c <= '9') {
            continue;
        }
        if (c == '.' && s[1] >= '0' && s[1] <= '9') {
            continue;
        }
        if (c == '\r' && s[1] == '\n') {
            continue;
        }
        if (c == '\n' && s[1] == 0) {
            continue;
        }
        return false;
    }
    return true;
}

namespace {

// The next part of a version text: an unsigned number and an optional ".";
// a missing or unreadable part is 0 and ends the text.
uint64_t NextPart(const wchar_t*& s, bool& ended) {
    // Once a text has ended it stays ended, so the shorter version keeps giving 0 parts while the
    // longer one is compared. Any non-digit where a part should start also ends it, so "1.2a"
    // reads as 1.2.
    if (ended || !s || !(*s >= L'0' && *s <= L'9')) {
        ended = true;
        return 0;
    }
    uint64_t v = 0;
    while (*s >= L'0' && *s <= L'9') {
        // Digits past this bound are still consumed but no longer added, so v cannot wrap around.
        if (v < (UINT64_MAX - 9) / 10) {
            v = v * 10 + (uint64_t)(*s - L'0');
        }
        s++;
    }
    // The dot is skipped so that the next call starts on the next part's digits. A trailing dot,
    // as in "1.", leaves the next call on the terminator, which ends the text.
    if (*s == L'.') {
        s++;
    }
    return v;
}

}  // namespace

// Parts are compared pairwise and a missing part counts as 0. Tracing "1.2" against "1.2.0": 1=1
// and 2=2; then a ends and gives 0 while b reads its 0 without ending; on the next round both give
// 0 and have ended, so the result is 0. "1.10" against "1.9" gives 1 because parts are numbers,
// not text.
int CompareVersions(const wchar_t* a, const wchar_t* b) {
    bool endA = false, endB = false;
    for (;;) {
        uint64_t pa = NextPart(a, endA);
        uint64_t pb = NextPart(b, endB);
        if (pa != pb) {
            // Compared, not subtracted: parts are unsigned and may be large.
            return pa > pb ? 1 : -1;
        }
        // Both must have ended. A part of 0 read from digits does not end a text, so "1.0.5" is
        // still compared past its 0.
        if (endA && endB) {
            return 0;
        }
    }
}

int CompareWithOwnVersion(const wchar_t* version) {
    // The program's own version is converted to wide text so that both sides go through NextPart.
    // The argument order makes a newer version give 1.
    AutoFreeW own(text::Utf8ToWide(kOwnVersion));
    return CompareVersions(version, own);
}

namespace {

// With VPDF_MEDIA_ROOTS set, only its entries that start with '/' are kept, and empty entries are
// skipped. Otherwise the two per-user folders come first, and only when USER is non-empty and has
// no '/'; after them comes /media.
std::vector<std::string> MediaRoots() {
    std::vector<std::string> roots;
    const char* configured = getenv("VPDF_MEDIA_ROOTS");
    if (configured && *configured) {
        std::string list = configured;
        // The loop runs while start <= size so that the entry after the last ':' is also read.
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            if (end > start && list[start] == '/') {
                roots.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    } else {
        const char* user = getenv("USER");
        if (user && *user && !strchr(user, '/')) {
            roots.push_back(std::string("/run/media/") + user);
            roots.push_back(std::string("/media/") + user);
        }
        roots.push_back("/media");
    }
    // Trailing slashes are removed so the prefix test in FixRemovableDriveLetter can append '/'. A
    // lone "/" is kept.
    for (std::string& r : roots) {
        while (r.size() > 1 && r.back() == '/') {
            r.pop_back();
        }
    }
    // The deepest place that holds the path decides.
    std::stable_sort(roots.begin(), roots.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return roots;
}

// The stat result is handed back so that callers can compare device numbers.
bool IsFolder(const std::string& p, struct stat* st) {
    return stat(p.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

bool IsRegularFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder with a file system of its own mounted on it that is not a
// removable medium or disc.
bool IsFixedMount(const std::string& folder, const struct stat& st, const struct stat& rootSt) {
    // On the same device as the root, the folder is just a directory, for example one left behind
    // by an unmounted medium.
    if (st.st_dev == rootSt.st_dev) {
        return false;  // a plain folder, no mount
    }
    std::wstring w = OsPathToWide(folder.c_str());
    UINT type = GetDriveTypeW(w.c_str());
    // A folder whose drive type is removable, disc, or has no root does not count as fixed, so
    // media under it may be searched.
    return type != DRIVE_REMOVABLE && type != DRIVE_CDROM && type != DRIVE_NO_ROOT_DIR;
}

}  // namespace

bool FixRemovableDriveLetter(wchar_t** path) {
    // Only a path that no longer exists is relocated; an existing file is never touched.
    if (!path || !*path || !**path || FileExists(*path)) {
        return false;
    }
    std::string p = WideToOsPath(*path);
    for (const std::string& root : MediaRoots()) {
        // The path must be the root followed by '/' and at least one more character. Example: root
        // "/media/alice" with "/media/alice/STICK/docs/a.pdf" gives label "STICK" and inner
        // "/docs/a.pdf".
        if (p.size() <= root.size() + 1 || p.compare(0, root.size(), root) != 0 || p[root.size()] != '/') {
            continue;
        }
        std::string rest = p.substr(root.size() + 1);
        size_t slash = rest.find('/');
        // A file directly in the root, or an empty label from a doubled slash, is not on a medium.
        if (slash == std::string::npos || slash == 0) {
            return false;
        }
        std::string label = rest.substr(0, slash);
        std::string inner = rest.substr(slash);
        struct stat rootSt, st;
        if (!IsFolder(root, &rootSt)) {
            return false;
        }
        // While the label folder is still a fixed mount, the document is not moved elsewhere.
        if (IsFolder(root + "/" + label, &st) && IsFixedMount(root + "/" + label, st, rootSt)) {
            return false;
        }
        // Every other entry of the root is a candidate; sorting gives a fixed name order
        // regardless of readdir's order.
        std::vector<std::string> names;
        if (DIR* d = opendir(root.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != ".." && name != label) {
                    names.push_back(name);
                }
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::string medium = root + "/" + name;
            // A plain folder on the root's device passes this test too, so it is searched like a
            // medium.
            if (!IsFolder(medium, &st) || IsFixedMount(medium, st, rootSt)) {
                continue;
            }
            // Only a regular file counts, so a folder of that name does not replace the path.
            if (IsRegularFile(medium + inner)) {
                std::wstring moved = OsPathToWide((medium + inner).c_str());
                free(*path);
                *path = text::DupW(moved.c_str());
                return true;
            }
        }
        // The deepest matching root decides alone: a miss there returns without trying the shorter
        // roots.
        return false;
    }
    return false;
}

wchar_t* FileNameFromUrl(const wchar_t* url) {
    if (!url) {
        return nullptr;
    }
    const wchar_t* name = url;
    for (const wchar_t* p = url; *p; p++) {
        if (*p == L'/' || *p == L'?' || *p == L'#' || *p == L'\\') {
            name = p + 1;
        }
    }
    AutoFreeW result(text::DupW(name));
    if (result && wcschr(result, L'%')) {
        char* utf8 = text::WideToUtf8(result);
        // A name that cannot be converted to UTF-8 for decoding yields null.
        if (!utf8) {
            return nullptr;
        }
        text::UrlDecodeInPlace(utf8);
        result.Set(text::Utf8ToWide(utf8));
        free(utf8);
    }
    // The check comes after decoding, so "%2E%2E" is rejected like "..".
    if (!result || !*result.Get() || wcscmp(result, L".") == 0 || wcscmp(result, L"..") == 0) {
        return nullptr;
    }
    // Decoded separators are replaced, so "a%2Fb" becomes "a_b" and stays a single file name.
    for (wchar_t* p = result.Get(); *p; p++) {
        if (*p == L'/' || *p == L'\\') {
            *p = L'_';
        }
    }
    return result.StealData();
}

bool HasUntrustedOrigin(const wchar_t* url, const wchar_t* path) {
    if (url) {
        const wchar_t* colon = wcschr(url, L':');
        // A colon at index 1 is a drive letter ("C:\x") and not a scheme. Text without a colon
        // falls through to the zone check.
        if (colon && colon - url > 1) {
            AutoFreeW scheme(text::DupNW(url, (size_t)(colon - url)));
            if (!text::EqualIW(scheme, L"file")) {
                return true;
            }
        }
    }
    // Downloaded files carry their origin; the Internet zone and above are
    // untrusted.
    return path && FileGetZoneId(path) > 2;
}
