// The restrictions policy and launching links and files outside the viewer.
#include "shell/Restrictions.h"

#include "base/BracketTree.h"
#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"

#include "win/file.h"
#include "win/message.h"
#include "win/process.h"
#include "win/program_path.h"
#include "win/registry.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using AutoFreeW = ScopedFree<wchar_t>;
using AutoFree = ScopedFree<char>;

// Starts at Perm_All, so every HasPermission check passes until a caller stores bits.
// LoadRestrictionsPolicy and ParseRestrictionsPolicy only return them.
uint32_t gRestrictionBits = Perm_All;
// Each list owns its heap strings. FreeList releases them before every reload, so a second load
// never appends to the entries of the first.
GrowArray<char*> gLinkSchemes;
GrowArray<char*> gLaunchableFileTypes;
HWND gPluginHostWindow = nullptr;
HWND gPluginFrameWindow = nullptr;

namespace {

// Test hook. While set, StartXdgOpen keeps the handle of the latest xdg-open, closing the one kept
// before, so at most one handle is held at a time.
bool gKeepProcess = false;
HANDLE gLastProcess = nullptr;

void FreeList(GrowArray<char*>& list) {
    for (char* s : list) {
        free(s);
    }
    list.Reset();
}

// Lower-cased, with ':', ';' and blanks as separators like ','; empty pieces
// skipped.
void SplitList(const char* value, GrowArray<char*>& list) {
    // A null value gives no entries. Example: "HTTP, Mailto;;file:" yields "http", "mailto" and
    // "file". The empty pieces between ";;" and after the colon are skipped.
    std::string s = value ? value : "";
    std::string piece;
    auto flush = [&]() {
        if (!piece.empty()) {
            list.Append(text::Dup(piece.c_str()));
        }
        piece.clear();
    };
    for (char c : s) {
        if (c == ',' || c == ':' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            flush();
        } else {
            // Lowering is ASCII only. Any other byte, such as part of a UTF-8 sequence, is kept as
            // it is.
            piece += (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
        }
    }
    flush();
}

// Exact, case-sensitive comparison against lists that were lowered when split, so callers lower s
// first.
bool ListHas(const GrowArray<char*>& list, const char* s) {
    for (const char* item : list) {
        if (text::Equal(item, s)) {
            return true;
        }
    }
    return false;
}

struct PolicyKey {
    const char* name;
    uint32_t bit;
};
// Only these keys grant bits. Perm_RemoveSignature has no key, so a policy file can never grant
// it.
const PolicyKey kPolicyKeys[] = {
    {"InternetAccess", Perm_InternetAccess},     {"DiskAccess", Perm_DiskAccess},
    {"SavePreferences", Perm_SavePreferences},   {"RegistryAccess", Perm_RegistryAccess},
    {"PrinterAccess", Perm_PrinterAccess},       {"CopySelection", Perm_CopySelection},
    {"FullscreenAccess", Perm_FullscreenAccess},
};

// An optional sign and decimal digits, as the C library reads a number.
long ReadInteger(const char* s) {
    // strtol stops at the first non-digit: "1abc" gives 1, "yes" gives 0, and "-1" is non-zero, so
    // it grants the right.
    return s ? strtol(s, nullptr, 10) : 0;
}

// Starts xdg-open with the one argument; never through a shell.
bool StartXdgOpen(const std::string& arg) {
    // An empty argument is refused, and so is one starting with '-'.
    if (arg.empty() || arg[0] == '-') {
        return false;  // would be read as an option
    }
    DWORD error = 0;
    // The argument goes in as its own vector element, so spaces or quotes in a URL are never split
    // or interpreted.
    HANDLE process = SpawnProcess("xdg-open", true, {"xdg-open", arg}, std::string(), &error);
    if (!process) {
        return false;
    }
    if (gKeepProcess) {
        if (gLastProcess) {
            CloseHandle(gLastProcess);
        }
        gLastProcess = process;
    } else {
        CloseHandle(process);
    }
    return true;
}

// The MIME type the system's shared MIME database gives files ending in
// ".ext" (ext lower case, without the dot): the glob lists of the data
// folders, the user's first; of one list the first matching line, which
// carries the highest weight. Empty when none names it.
std::string MimeTypeFromGlobs(const std::string& ext) {
    // Search order: XDG_DATA_HOME only if it is absolute, otherwise $HOME/.local/share, then every
    // absolute entry of XDG_DATA_DIRS. For example, "rel:/opt/share" contributes only /opt/share.
    std::vector<std::string> dirs;
    const char* home = getenv("XDG_DATA_HOME");
    if (home && *home == '/') {
        dirs.push_back(home);
    } else if (const char* h = getenv("HOME"); h && *h) {
        dirs.push_back(std::string(h) + "/.local/share");
    }
    const char* sys = getenv("XDG_DATA_DIRS");
    std::string list = sys && *sys ? sys : "/usr/local/share:/usr/share";
    // Using "<=" lets the last piece, which has no colon after it, be read. After it, start
    // becomes size+1 and the loop ends. Empty pieces ("::") fail end > start.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start && list[start] == '/') {
            dirs.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    std::string pattern = "*." + ext;
    // The first folder holding a matching line wins. A missing globs2 file just yields no lines.
    for (const std::string& dir : dirs) {
        std::ifstream in(dir + "/mime/globs2");
        std::string line;
        while (std::getline(in, line)) {
            // weight:type:glob[:flags]
            if (line.empty() || line[0] == '#') {
                continue;
            }
            // Example: "50:audio/mpeg:*.mp3" gives a=2 and b=13, so the glob is "*.mp3" and the
            // type is the 10 characters "audio/mpeg". Any flags after a third colon are cut off.
            size_t a = line.find(':');
            size_t b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) {
                continue;
            }
            size_t c = line.find(':', b + 1);
            std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
            for (char& ch : glob) {
                ch = (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
            }
            // Only a glob of exactly "*.ext" matches. Patterns like "*.tar.gz" never match the
            // extension "gz".
            if (glob == pattern) {
                return line.substr(a + 1, b - a - 1);
            }
        }
    }
    return std::string();
}

// The same from the system's list of types and their extensions.
std::string MimeTypeFromMimeTypes(const std::string& ext) {
    // Each line holds the type first, then its extensions. The first line listing ext wins.
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string type, e;
        words >> type;
        while (words >> e) {
            for (char& ch : e) {
                ch = (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
            }
            if (e == ext) {
                return type;
            }
        }
    }
    return std::string();
}

}  // namespace

// The extension must start with a dot and have at least one character after it. It is lowered in
// ASCII only, so ".MP3" and ".mp3" find the same entries in both databases.
std::string PerceivedTypeFromMimeDatabase(const wchar_t* ext) {
    if (!ext || *ext != L'.' || !ext[1]) {
        return std::string();
    }
    AutoFree utf8(text::WideToUtf8(ext + 1));
    if (!utf8.Get()) {
        return std::string();
    }
    std::string e = utf8.Get();
    for (char& ch : e) {
        ch = (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
    }
    std::string mime = MimeTypeFromGlobs(e);
    if (mime.empty()) {
        mime = MimeTypeFromMimeTypes(e);
    }
    // The kinds a link may launch by; other media types (programs, archives,
    // documents of other applications) have none.
    for (const char* kind : {"audio", "video", "text", "image"}) {
        size_t n = strlen(kind);
        // The type must have the kind, a slash and something after it. "audio/" alone is rejected,
        // and so is "audiobook/x", because mime[n] must be '/'.
        if (mime.size() > n + 1 && mime.compare(0, n, kind) == 0 && mime[n] == '/') {
            return kind;
        }
    }
    return std::string();
}

// Both lists are emptied first. Without a "Policies" block the result is Perm_RestrictedUse with
// empty lists, so nothing is allowed.
uint32_t ParseRestrictionsPolicy(const char* text, size_t len) {
    FreeList(gLinkSchemes);
    FreeList(gLaunchableFileTypes);
    BracketTree tree(text, len);
    BracketTreeNode* policies = tree.root ? tree.root->GetChild("Policies") : nullptr;
    if (!policies) {
        return Perm_RestrictedUse;
    }
    uint32_t bits = Perm_RestrictedUse;
    for (const PolicyKey& key : kPolicyKeys) {
        const char* value = policies->GetValue(key.name);
        if (value && ReadInteger(value) != 0) {
            bits |= key.bit;
        }
    }
    // The lists are read only when disk access is granted. Without it they stay empty, and links
    // and launches are refused anyway.
    if (bits & Perm_DiskAccess) {
        SplitList(policies->GetValue("LinkProtocols"), gLinkSchemes);
        SplitList(policies->GetValue("SafeFileTypes"), gLaunchableFileTypes);
    }
    return bits;
}

uint32_t LoadRestrictionsPolicy(bool restrict, const wchar_t* folder) {
    FreeList(gLinkSchemes);
    FreeList(gLaunchableFileTypes);
    AutoFreeW dir;
    if (folder) {
        dir.Set(text::DupW(folder));
    } else {
        AutoFreeW exe(ProgramFilePath());
        dir.Set(exe.Get() ? PathGetDir(exe) : nullptr);
    }
    AutoFreeW path(dir.Get() ? PathJoin(dir, kRestrictionsFileName) : nullptr);
    // With no file: under "-restrict" nothing is granted and the lists stay empty. Otherwise
    // everything is granted, with default schemes and types.
    if (!path.Get() || !FileExists(path)) {
        if (restrict) {
            return Perm_RestrictedUse;
        }
        SplitList("http,https,mailto,file", gLinkSchemes);
        SplitList("audio,video", gLaunchableFileTypes);
        return Perm_All;
    }
    size_t len = 0;
    AutoFree text(FileReadAll(path, &len));
    return ParseRestrictionsPolicy(text, text.Get() ? len : 0);
}

// The outputs are cleared first, so the caller can free *data unconditionally. n counts the
// terminator, so the longest accepted text is 4095 bytes. On success the caller owns *data.
bool PluginUrlMessage(const wchar_t* url, char** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    char* utf8 = url ? text::WideToUtf8(url) : nullptr;
    if (!utf8) {
        return false;
    }
    size_t n = strlen(utf8) + 1;
    if (n > 4096) {
        free(utf8);
        return false;
    }
    *data = utf8;
    *size = (uint32_t)n;
    return true;
}

bool IsFileUri(const wchar_t* url) {
    return url && text::StartsWithIW(url, L"file:");
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

wchar_t* FileUriToPath(const wchar_t* uri) {
    if (!IsFileUri(uri)) {
        return nullptr;
    }
    // Skips the five characters of "file:".
    AutoFree utf8(text::WideToUtf8(uri + 5));
    if (!utf8.Get()) {
        return nullptr;
    }
    std::string rest(utf8.Get());
    // The query and fragment are cut before decoding, so an encoded "%23" or "%3F" stays part of
    // the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Examples: "//localhost/a" and "///a" both give "/a". "//host/a" and "//localhost" (no path
    // after the host) give null.
    if (rest.compare(0, 2, "//") == 0) {
        // An authority: only this machine's files are files.
        size_t slash = rest.find('/', 2);
        std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        for (char& c : host) {
            c = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
        }
        if ((!host.empty() && host != "localhost") || slash == std::string::npos) {
            return nullptr;
        }
        rest = rest.substr(slash);
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); i++) {
        int hi, lo;
        // A '%' is decoded only when two hex digits follow. "%2" at the end or "%zz" is kept
        // literally. Decoded bytes are collected raw and read as UTF-8 at the end.
        if (rest[i] == '%' && i + 2 < rest.size() && (hi = HexDigit(rest[i + 1])) >= 0 &&
            (lo = HexDigit(rest[i + 2])) >= 0) {
            char c = (char)(hi * 16 + lo);
            if (c == 0) {
                return nullptr;
            }
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    if (path.empty()) {
        return nullptr;
    }
    return text::Utf8ToWide(path.c_str());
}

bool LinkSchemeAllowed(const wchar_t* url) {
    if (!url || !HasPermission(Perm_DiskAccess)) {
        return false;
    }
    const wchar_t* colon = wcschr(url, L':');
    // A colon as the very first character means there is no scheme.
    if (!colon || colon == url) {
        return false;
    }
    AutoFreeW scheme(text::DupNW(url, (size_t)(colon - url)));
    // Lowered, because gLinkSchemes holds lower-case entries.
    text::ToLowerInPlaceW(scheme);
    AutoFree schemeUtf8(text::WideToUtf8(scheme));
    return schemeUtf8.Get() && ListHas(gLinkSchemes, schemeUtf8);
}

bool OpenLinkInBrowser(const wchar_t* url) {
    if (!url) {
        return false;
    }
    // In plugin mode the host receives every URL, whatever its scheme, and the result is whether
    // its reply was non-zero.
    if (gPluginHostWindow) {
        char* data = nullptr;
        uint32_t size = 0;
        if (!PluginUrlMessage(url, &data, &size)) {
            return false;
        }
        COPYDATASTRUCT cds = {kPluginUrlDataId, size, data};
        LRESULT res = SendMessageW(gPluginHostWindow, WM_COPYDATA, (WPARAM)gPluginFrameWindow, (LPARAM)&cds);
        free(data);
        return res != 0;
    }
    // file: URIs are refused even when "file" is in the scheme list, as it is by default.
    if (!LinkSchemeAllowed(url) || IsFileUri(url)) {
        return false;
    }
    AutoFree urlUtf8(text::WideToUtf8(url));
    return urlUtf8.Get() && StartXdgOpen(urlUtf8.Get());
}

bool LaunchFileIfSafe(const wchar_t* path) {
    // In plugin mode no file is ever launched.
    if (!path || !HasPermission(Perm_DiskAccess) || gPluginHostWindow) {
        return false;
    }
    AutoFreeW type;
    // HTML extensions skip the registry and get the type "webpage", which the list must contain
    // (or "*") for them to launch.
    if (text::EndsWithIW(path, L".htm") || text::EndsWithIW(path, L".html") || text::EndsWithIW(path, L".xhtml")) {
        type.Set(text::DupW(L"webpage"));
    } else {
        const wchar_t* ext = PathGetExt(path);
        if (ext && *ext) {
            type.Set(ReadRegStr(HKEY_CLASSES_ROOT, ext, L"PerceivedType"));
            // A registry entry that is missing or empty falls back to the MIME database.
            if (!type.Get() || !*type.Get()) {
                // What the desktop knows of the extension.
                std::string perceived = PerceivedTypeFromMimeDatabase(ext);
                type.Set(perceived.empty() ? nullptr : text::Utf8ToWide(perceived.c_str()));
            }
        }
    }
    if (!type.Get() || !*type.Get()) {
        return false;
    }
    text::ToLowerInPlaceW(type);
    AutoFree typeUtf8(text::WideToUtf8(type));
    // "*" allows any type, but a file still needs some perceived type: one with an unknown
    // extension was already refused above.
    if (!typeUtf8.Get() || (!ListHas(gLaunchableFileTypes, typeUtf8) && !ListHas(gLaunchableFileTypes, "*"))) {
        return false;
    }
    AutoFreeW full(PathNormalize(path));
    if (!full.Get()) {
        return false;
    }
    // The normalized path still goes through StartXdgOpen's refusal of a leading '-'.
    return StartXdgOpen(WideToOsPath(full));
}

bool MailAttachmentAvailable(WindowInfo* win, const wchar_t* filePath) {
    (void)win;
    if (!HasPermission(Perm_DiskAccess)) {
        return false;
    }
    // A null filePath skips the existence check. Availability then depends only on disk access and
    // finding xdg-email on the PATH.
    if (filePath && !FileExists(filePath)) {
        return false;
    }
    // The desktop's mail hand-over program is the stand-in for the mail
    // drop target: it is looked up on the PATH, as it is started.
    return !FindProgramOnPath("xdg-email").empty();
}

void KeepLaunchedProcessForTesting(bool keep) {
    gKeepProcess = keep;
}

// Hands the kept handle to the caller and clears it, so the next kept launch does not close it.
HANDLE TakeLaunchedProcessForTesting() {
    HANDLE h = gLastProcess;
    gLastProcess = nullptr;
    return h;
}
