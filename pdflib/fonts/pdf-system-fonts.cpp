// Fonts installed on the machine: the name list and the MuPDF hooks.
//
// MuPDF raises errors with longjmp, so the functions that run inside its
// try blocks hold no C++ object with a destructor; the folder walk that
// collects file names (std::filesystem) runs before any of them.
#include "fonts/pdf-system-fonts.h"

#include "fonts/pdf-font-substitute.h"

#include "base/Log.h"

#include <mupdf/pdf.h>

#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

static system_font_list fontlistMS;
// Guards building the list; lookups read the finished list without it.
static std::mutex fontlistLock;

// Standard-14 names and the PostScript names of the Windows faces that
// stand in for them.
static const struct {
    const char* name;
    const char* pattern;
} base14_windows_names[] = {
    {"Courier", "CourierNewPSMT"},
    {"Courier-Bold", "CourierNewPS-BoldMT"},
    {"Courier-Oblique", "CourierNewPS-ItalicMT"},
    {"Courier-BoldOblique", "CourierNewPS-BoldItalicMT"},
    {"Helvetica", "ArialMT"},
    {"Helvetica-Bold", "Arial-BoldMT"},
    {"Helvetica-Oblique", "Arial-ItalicMT"},
    {"Helvetica-BoldOblique", "Arial-BoldItalicMT"},
    {"Times-Roman", "TimesNewRomanPSMT"},
    {"Times-Bold", "TimesNewRomanPS-BoldMT"},
    {"Times-Italic", "TimesNewRomanPS-ItalicMT"},
    {"Times-BoldItalic", "TimesNewRomanPS-BoldItalicMT"},
    {"Symbol", "SymbolMT"},
};

// Windows faces that are not installed here, and the metric-compatible
// installed faces looked up in their place. PostScript names map whole.
static const struct {
    const char* windows;
    const char* installed;
} windows_postscript_names[] = {
    {"CourierNewPSMT", "LiberationMono"},
    {"CourierNewPS-BoldMT", "LiberationMono-Bold"},
    {"CourierNewPS-ItalicMT", "LiberationMono-Italic"},
    {"CourierNewPS-BoldItalicMT", "LiberationMono-BoldItalic"},
    {"ArialMT", "LiberationSans"},
    {"Arial-BoldMT", "LiberationSans-Bold"},
    {"Arial-ItalicMT", "LiberationSans-Italic"},
    {"Arial-BoldItalicMT", "LiberationSans-BoldItalic"},
    {"TimesNewRomanPSMT", "LiberationSerif"},
    {"TimesNewRomanPS-BoldMT", "LiberationSerif-Bold"},
    {"TimesNewRomanPS-ItalicMT", "LiberationSerif-Italic"},
    {"TimesNewRomanPS-BoldItalicMT", "LiberationSerif-BoldItalic"},
};

// Family names map with whatever style follows them ("-Bold", ",Italic").
// The Chinese names are UTF-8.
static const struct {
    const char* windows;
    const char* installed;
} windows_family_names[] = {
    {"Arial", "LiberationSans"},
    {"TimesNewRoman", "LiberationSerif"},
    {"CourierNew", "LiberationMono"},
    {"MSShellDlg2", "DejaVuSans"},
    {"MSShellDlg", "DejaVuSans"},
    {"SegoeUI", "DejaVuSans"},
    {"SimSun", "WenQuanYiMicroHei"},
    {"\xE5\xAE\x8B\xE4\xBD\x93", "WenQuanYiMicroHei"},  // SimSun's Chinese name
    {"MicrosoftYaHei", "WenQuanYiMicroHei"},
    {"\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91", "WenQuanYiMicroHei"},  // Microsoft YaHei's
    {"KaiTi_GB2312", "UKaiCN"},
    {"KaiTi", "UKaiCN"},
    {"\xE6\xA5\xB7\xE4\xBD\x93", "UKaiCN"},  // KaiTi's
};

// Case-insensitive byte comparison in stricmp's order (ASCII letters
// folded to lower case, other bytes as they are, whatever the locale).
static int lower_byte(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

static int font_stricmp(const char* a, const char* b) {
    for (;; a++, b++) {
        int ca = lower_byte((unsigned char)*a), cb = lower_byte((unsigned char)*b);
        if (ca != cb || !ca) {
            return ca - cb;
        }
    }
}

static int font_strnicmp(const char* a, const char* b, size_t n) {
    for (; n > 0; a++, b++, n--) {
        int ca = lower_byte((unsigned char)*a), cb = lower_byte((unsigned char)*b);
        if (ca != cb || !ca) {
            return ca - cb;
        }
    }
    return 0;
}

int compare_font_names(const char* key, const char* name) {
    size_t lenKey = strlen(key), lenName = strlen(name);
    if (lenKey != lenName) {
        const char* rest = lenKey > lenName ? key + lenName : name + lenKey;
        if (*rest == ',' || !font_stricmp(rest, "-roman")) {
            return font_strnicmp(key, name, std::min(lenKey, lenName));
        }
    }
    return font_stricmp(key, name);
}

static int compare_records(const void* a, const void* b) {
    return font_stricmp(((const system_font_record*)a)->fontFace, ((const system_font_record*)b)->fontFace);
}

static int compare_key_record(const void* key, const void* record) {
    return compare_font_names((const char*)key, ((const system_font_record*)record)->fontFace);
}

const system_font_record* find_system_font(const char* name) {
    if (!fontlistMS.len) {
        return nullptr;
    }
    return (const system_font_record*)bsearch(name, fontlistMS.fontmap, fontlistMS.len, sizeof(system_font_record),
                                              compare_key_record);
}

const system_font_list* pdf_system_font_list(void) {
    return &fontlistMS;
}

void pdf_sort_system_font_list(void) {
    if (fontlistMS.len > 1) {
        qsort(fontlistMS.fontmap, fontlistMS.len, sizeof(system_font_record), compare_records);
    }
}

static void grow_system_font_list(fz_context* ctx, system_font_list* fl) {
    int newcap = fl->cap ? fl->cap * 2 : 1024;
    if (newcap <= fl->cap) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "OOM in grow_system_font_list");
    }
    void* newitems = realloc(fl->fontmap, (size_t)newcap * sizeof(system_font_record));
    if (!newitems) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "OOM in grow_system_font_list");
    }
    memset((system_font_record*)newitems + fl->cap, 0, sizeof(system_font_record) * (size_t)(newcap - fl->cap));
    fl->fontmap = (system_font_record*)newitems;
    fl->cap = newcap;
}

void append_system_font(fz_context* ctx, const char* facename, const char* path, int index) {
    system_font_list* fl = &fontlistMS;
    if (fl->len == fl->cap) {
        grow_system_font_list(ctx, fl);
    }
    if (fl->len >= fl->cap) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : fontlist overflow");
    }
    system_font_record* rec = &fl->fontmap[fl->len];
    fz_strlcpy(rec->fontFace, facename, sizeof(rec->fontFace));
    fz_strlcpy(rec->fontPath, path, sizeof(rec->fontPath));
    rec->index = index;
    ++fl->len;
}

void free_system_font_list(void) {
    free(fontlistMS.fontmap);
    fontlistMS.fontmap = nullptr;
    fontlistMS.len = 0;
    fontlistMS.cap = 0;
}

// Reads exactly the bytes asked for.
static void safe_read(fz_context* ctx, fz_stream* file, unsigned char* buf, size_t n) {
    size_t got = fz_read(ctx, file, buf, n);
    if (got != n) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "safe_read: read %d, expected %d", (int)got, (int)n);
    }
}

static uint32_t be32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint16_t be16(const unsigned char* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}

#define TTC_VERSION1 0x00010000
#define TTC_VERSION2 0x00020000
#define TT_VERSION1 0x00010000
#define TAG(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

// UTF-16BE bytes to UTF-8 in a buffer of SYSTEM_FONT_FACE_SIZE bytes; an
// odd length, a broken surrogate pair or a result that does not fit raises.
static void decode_utf16be_name(fz_context* ctx, const unsigned char* src, int len, char* dst) {
    if (len % 2) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid unicode string");
    }
    int out = 0;
    for (int i = 0; i < len; i += 2) {
        int c = be16(src + i);
        if (c >= 0xD800 && c < 0xDC00) {
            int c2 = i + 3 < len ? be16(src + i + 2) : 0;
            if (c2 < 0xDC00 || c2 >= 0xE000) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid unicode string");
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c < 0xE000) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid unicode string");
        }
        char utf8[FZ_UTFMAX];
        int n = fz_runetochar(utf8, c);
        if (out + n >= SYSTEM_FONT_FACE_SIZE) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid unicode string");
        }
        memcpy(dst + out, utf8, n);
        out += n;
    }
    dst[out] = 0;
}

static void decode_platform_string(fz_context* ctx,
                                   int platform,
                                   int enctype,
                                   const unsigned char* src,
                                   int len,
                                   char* dst) {
    if ((platform == 0 && (enctype == 0 || enctype == 3)) ||
        (platform == 3 && (enctype == 0 || enctype == 1 || enctype == 10))) {
        decode_utf16be_name(ctx, src, len, dst);
    } else if (platform == 1 && enctype == 0) {
        if (len >= SYSTEM_FONT_FACE_SIZE) {
            char shown[SYSTEM_FONT_FACE_SIZE];
            memcpy(shown, src, SYSTEM_FONT_FACE_SIZE - 1);
            shown[SYSTEM_FONT_FACE_SIZE - 1] = 0;
            fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : overlong fontname: %s", shown);
        }
        memcpy(dst, src, len);
        dst[len] = 0;
    } else {
        fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : unsupported encoding (%d/%d)", platform, enctype);
    }
}

// family + "-" + style (unless the style is empty or Regular), spaces removed.
static void make_style_name(const char* family, const char* style, char* out) {
    char buf[SYSTEM_FONT_FACE_SIZE * 2 + 2];
    fz_strlcpy(buf, family, sizeof(buf));
    if (*style && font_stricmp(style, "Regular")) {
        fz_strlcat(buf, "-", sizeof(buf));
        fz_strlcat(buf, style, sizeof(buf));
    }
    size_t o = 0;
    for (const char* p = buf; *p && o + 1 < SYSTEM_FONT_FACE_SIZE; p++) {
        if (*p != ' ') {
            out[o++] = *p;
        }
    }
    out[o] = 0;
}

// One name record's text into target; an error leaves target as it was.
static void
read_name_record(fz_context* ctx, fz_stream* file, int64_t at, int platform, int enctype, int len, char* target) {
    fz_try(ctx) {
        unsigned char raw[256];
        fz_seek(ctx, file, at, SEEK_SET);
        safe_read(ctx, file, raw, (size_t)len);
        char decoded[SYSTEM_FONT_FACE_SIZE];
        decode_platform_string(ctx, platform, enctype, raw, len, decoded);
        memcpy(target, decoded, SYSTEM_FONT_FACE_SIZE);
    }
    fz_catch(ctx) {
        fz_warn(ctx, "ignoring face name decoding fonterror");
    }
}

void parse_font_names(fz_context* ctx, fz_stream* file, int offset, const char* path, int index) {
    unsigned char hdr[12];
    fz_seek(ctx, file, offset, SEEK_SET);
    safe_read(ctx, file, hdr, 12);
    uint32_t version = be32(hdr);
    if (version != TT_VERSION1 && version != TAG('O', 'T', 'T', 'O')) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid font version %x", (unsigned)version);
    }
    int numTables = be16(hdr + 4);
    uint32_t nameOffset = 0;
    bool found = false;
    for (int i = 0; i < numTables; i++) {
        unsigned char rec[16];
        safe_read(ctx, file, rec, 16);
        uint32_t tag = be32(rec);
        if (tag == 0) {
            break;
        }
        if (tag == TAG('n', 'a', 'm', 'e')) {
            nameOffset = be32(rec + 8);
            found = true;
            break;
        }
    }
    if (!found) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : nameless font");
    }

    unsigned char nameHdr[6];
    fz_seek(ctx, file, (int64_t)nameOffset, SEEK_SET);
    safe_read(ctx, file, nameHdr, 6);
    int count = be16(nameHdr + 2);
    int64_t storage = (int64_t)nameOffset + be16(nameHdr + 4);

    char szPSName[SYSTEM_FONT_FACE_SIZE] = {0};
    char szTTName[SYSTEM_FONT_FACE_SIZE] = {0};
    char szStyleName[SYSTEM_FONT_FACE_SIZE] = {0};
    char szCJKName[SYSTEM_FONT_FACE_SIZE] = {0};

    for (int i = 0; i < count; i++) {
        unsigned char rec[12];
        fz_seek(ctx, file, (int64_t)nameOffset + 6 + 12 * (int64_t)i, SEEK_SET);
        safe_read(ctx, file, rec, 12);
        int platform = be16(rec), enctype = be16(rec + 2), langid = be16(rec + 4);
        int nameid = be16(rec + 6), len = be16(rec + 8), strOffset = be16(rec + 10);

        char* target = nullptr;
        if (nameid == 1 && (langid & 0x3FF) == 4) {
            target = szCJKName;
        } else if (langid == 0 || langid == 1033) {
            if (nameid == 1) {
                target = szTTName;
            } else if (nameid == 2) {
                target = szStyleName;
            } else if (nameid == 6) {
                target = szPSName;
            }
        }
        if (!target || len == 0 || len >= 256) {
            continue;
        }
        read_name_record(ctx, file, storage + strOffset, platform, enctype, len, target);
    }

    // Arial Caps shares ArialMT as its PostScript name; it must not answer
    // for Arial.
    if (!strcmp(szPSName, "ArialMT")) {
        if (strcmp(szTTName, "Arial") != 0) {
            szPSName[0] = 0;
        } else if (strstr(path, "caps") || strstr(path, "Caps")) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "ignore %s, as it can't be distinguished from Arial,Regular", path);
        }
    }

    if (szPSName[0]) {
        append_system_font(ctx, szPSName, path, index);
    }
    char szStyled[SYSTEM_FONT_FACE_SIZE] = {0};
    if (szTTName[0]) {
        make_style_name(szTTName, szStyleName, szStyled);
        if (compare_font_names(szStyled, szPSName)) {
            append_system_font(ctx, szStyled, path, index);
        }
    }
    if (szCJKName[0]) {
        char szCJKStyled[SYSTEM_FONT_FACE_SIZE];
        make_style_name(szCJKName, szStyleName, szCJKStyled);
        if (compare_font_names(szCJKStyled, szPSName) && compare_font_names(szCJKStyled, szStyled)) {
            append_system_font(ctx, szCJKStyled, path, index);
        }
    }
}

void scan_font_file(fz_context* ctx, const char* path) {
    fz_stream* file = fz_open_file(ctx, path);
    fz_try(ctx) {
        parse_font_names(ctx, file, 0, path, 0);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, file);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void scan_font_collection(fz_context* ctx, const char* path) {
    fz_stream* file = fz_open_file(ctx, path);
    uint32_t* offsets = nullptr;
    fz_try(ctx) {
        unsigned char hdr[12];
        safe_read(ctx, file, hdr, 12);
        uint32_t tag = be32(hdr);
        if (tag != TAG('t', 't', 'c', 'f')) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : wrong format %x", (unsigned)tag);
        }
        uint32_t version = be32(hdr + 4);
        if (version != TTC_VERSION1 && version != TTC_VERSION2) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid version %x", (unsigned)version);
        }
        uint32_t numFonts = be32(hdr + 8);
        // A count beyond what the file can hold is a broken header, not a
        // reason to allocate gigabytes.
        if (numFonts > 0xFFFF) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror : invalid font count %u", (unsigned)numFonts);
        }
        offsets = (uint32_t*)fz_malloc_array(ctx, numFonts ? numFonts : 1, uint32_t);
        for (uint32_t i = 0; i < numFonts; i++) {
            unsigned char b[4];
            safe_read(ctx, file, b, 4);
            offsets[i] = be32(b);
        }
        for (uint32_t i = 0; i < numFonts; i++) {
            parse_font_names(ctx, file, (int)offsets[i], path, (int)i);
        }
    }
    fz_always(ctx) {
        fz_free(ctx, offsets);
        fz_drop_stream(ctx, file);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

static bool ends_with_ci(const char* s, const char* suffix) {
    size_t ls = strlen(s), lx = strlen(suffix);
    return ls >= lx && !font_stricmp(s + ls - lx, suffix);
}

// One file: an error skips this file and nothing else.
static void scan_one_font_file(fz_context* ctx, const char* path) {
    fz_try(ctx) {
        if (ends_with_ci(path, ".ttc")) {
            scan_font_collection(ctx, path);
        } else if (ends_with_ci(path, ".ttf") || ends_with_ci(path, ".otf")) {
            scan_font_file(ctx, path);
        }
    }
    fz_catch(ctx) {
        fz_warn(ctx, "%s", fz_caught_message(ctx));
    }
}

// The font files below a folder, sorted so that builds are repeatable.
static std::vector<std::string> collect_font_files(const char* folder) {
    std::vector<std::string> files;
    std::error_code ec;
    namespace fs = std::filesystem;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc)) {
            continue;
        }
        std::string path = it->path().string();
        if (path.size() >= SYSTEM_FONT_PATH_SIZE) {
            // A cut path would name another file or none.
            continue;
        }
        if (ends_with_ci(path.c_str(), ".ttc") || ends_with_ci(path.c_str(), ".ttf") ||
            ends_with_ci(path.c_str(), ".otf")) {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void extend_system_font_list(fz_context* ctx, const char* folder) {
    std::vector<std::string> files = collect_font_files(folder);
    for (const std::string& f : files) {
        scan_one_font_file(ctx, f.c_str());
    }
}

// The folders to scan: VPDF_FONT_DIRS (colon-separated) when set, else
// fontconfig's configured font folders.
static std::vector<std::string> system_font_folders() {
    std::vector<std::string> folders;
    const char* env = getenv("VPDF_FONT_DIRS");
    if (env) {
        std::string all(env);
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) {
                end = all.size();
            }
            if (end > start) {
                folders.push_back(all.substr(start, end - start));
            }
            start = end + 1;
        }
        return folders;
    }
    FcConfig* config = FcInitLoadConfig();
    if (!config) {
        return folders;
    }
    FcStrList* dirs = FcConfigGetFontDirs(config);
    if (dirs) {
        while (FcChar8* dir = FcStrListNext(dirs)) {
            folders.push_back((const char*)dir);
        }
        FcStrListDone(dirs);
    }
    FcConfigDestroy(config);
    // fontconfig lists subfolders too; the walk below is recursive already.
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> tops;
    for (const std::string& f : folders) {
        if (tops.empty() || f.compare(0, tops.back().size() + 1, tops.back() + "/") != 0) {
            tops.push_back(f);
        }
    }
    return tops;
}

void create_system_font_list(fz_context* ctx) {
    std::vector<std::string> folders = system_font_folders();
    for (const std::string& f : folders) {
        extend_system_font_list(ctx, f.c_str());
    }
    if (fontlistMS.len == 0) {
        fz_warn(ctx, "couldn't find any usable system fonts");
    }
    pdf_sort_system_font_list();
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit(free_system_font_list);
    }
}

// Whether the list holds any font, building it when it is empty (so an
// empty list is scanned again on every lookup).
static bool ensure_system_font_list(fz_context* ctx) {
    std::lock_guard<std::mutex> guard(fontlistLock);
    if (fontlistMS.len == 0) {
        create_system_font_list(ctx);
    }
    return fontlistMS.len != 0;
}

// The record for a name, or for the installed face that stands in for the
// Windows face of that name.
static const system_font_record* find_font_or_stand_in(const char* key) {
    const system_font_record* found = find_system_font(key);
    if (found) {
        return found;
    }
    for (const auto& row : windows_postscript_names) {
        if (!font_stricmp(key, row.windows)) {
            return find_system_font(row.installed);
        }
    }
    for (const auto& row : windows_family_names) {
        size_t n = strlen(row.windows);
        if (!font_strnicmp(key, row.windows, n) && (key[n] == 0 || key[n] == '-' || key[n] == ',')) {
            char mapped[SYSTEM_FONT_FACE_SIZE * 2];
            fz_strlcpy(mapped, row.installed, sizeof(mapped));
            fz_strlcat(mapped, key + n, sizeof(mapped));
            found = find_system_font(mapped);
            if (!found && key[n] == ',') {
                // "Arial,Bold" is "LiberationSans-Bold" when that is
                // installed, else plain LiberationSans.
                mapped[strlen(row.installed)] = '-';
                found = find_system_font(mapped);
            }
            return found;
        }
    }
    return nullptr;
}

// A name in code page 936 (simplified Chinese) as UTF-8; false when it is
// not valid there or too long.
static bool gbk_to_utf8(const char* src, char* dst, size_t dstSize) {
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == (iconv_t)-1) {
        return false;
    }
    char utf16[128 * 2];
    char* in = (char*)src;
    size_t inLeft = strlen(src);
    char* out = utf16;
    size_t outLeft = sizeof(utf16);
    size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (r == (size_t)-1 || inLeft) {
        return false;
    }
    size_t units = (size_t)(out - utf16) / 2;
    size_t o = 0;
    for (size_t i = 0; i < units; i++) {
        int c = (unsigned char)utf16[2 * i] | ((unsigned char)utf16[2 * i + 1] << 8);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            int c2 = (unsigned char)utf16[2 * i + 2] | ((unsigned char)utf16[2 * i + 3] << 8);
            c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
            i++;
        }
        char utf8[FZ_UTFMAX];
        int n = fz_runetochar(utf8, c);
        if (o + n >= dstSize) {
            return false;
        }
        memcpy(dst + o, utf8, n);
        o += n;
    }
    dst[o] = 0;
    return true;
}

// Searches with the first "," made "-", then unchanged.
static const system_font_record* find_with_comma_as_dash(char* key) {
    const system_font_record* found = nullptr;
    if (char* comma = strchr(key, ',')) {
        *comma = '-';
        found = find_font_or_stand_in(key);
        *comma = ',';
    }
    return found;
}

static const system_font_record* lookup_font_record(const char* fontname) {
    char key[1024];
    size_t o = 0;
    for (const char* p = fontname; *p && o + 1 < sizeof(key); p++) {
        if (*p != ' ') {
            key[o++] = *p;
        }
    }
    key[o] = 0;

    const system_font_record* found = nullptr;
    if (strchr(key, ',')) {
        found = find_with_comma_as_dash(key);
    } else {
        for (const auto& row : base14_windows_names) {
            if (!found && !strcmp(key, row.name)) {
                found = find_font_or_stand_in(row.pattern);
            }
        }
    }
    if (!found) {
        found = find_font_or_stand_in(key);
    }
    size_t len = strlen(key);
    if (!found && !strchr(key, ',') && len < sizeof(key) - 2) {
        size_t suffix = 0;
        if (len >= 4 && !strcmp(key + len - 4, "Bold")) {
            suffix = 4;
        } else if (len >= 10 && !strcmp(key + len - 10, "BoldItalic")) {
            suffix = 10;
        } else if (len >= 6 && !strcmp(key + len - 6, "Italic")) {
            suffix = 6;
        }
        if (suffix) {
            memmove(key + len - suffix + 1, key + len - suffix, suffix + 1);
            key[len - suffix] = '-';
            found = find_font_or_stand_in(key);
            if (!found) {
                key[len - suffix] = ',';
                found = find_font_or_stand_in(key);
            }
        }
    }
    if (!found && (unsigned char)fontname[0] >= 0x80) {
        char utf8[SYSTEM_FONT_FACE_SIZE];
        // The key without spaces, as the other searches use it.
        o = 0;
        for (const char* p = fontname; *p && o + 1 < sizeof(key); p++) {
            if (*p != ' ') {
                key[o++] = *p;
            }
        }
        key[o] = 0;
        if (gbk_to_utf8(key, utf8, sizeof(utf8))) {
            found = find_with_comma_as_dash(utf8);
            if (!found) {
                found = find_font_or_stand_in(utf8);
            }
        }
    }
    return found;
}

// An installed font file is read once per engine and every font the engine
// loads from it shares those bytes. Each font dictionary of a document that
// names a missing face gets its own MuPDF font, and a file read for each of
// them (a CJK face is 5 to 20 MB) made a document of many such dictionaries
// take that many copies, each faulted in afresh. The bytes are a copy, not
// a mapping of the file: a font file rewritten in place while it is in use
// then changes nothing that is drawn, and cannot fault the program. They
// belong to the engine (its contexts share one allocator, which they are
// charged to) and go when the engine drops them; a file that changed since
// it was read (another file, size or time) is read again.
namespace {

struct shared_font_file {
    fz_buffer* buffer;
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};

// Per engine, by the allocator its contexts share; by path within it.
std::mutex sharedFontsLock;
std::unordered_map<void*, std::unordered_map<std::string, shared_font_file>>* sharedFonts = nullptr;

bool same_file(const shared_font_file& f, const struct stat& st) {
    return f.dev == st.st_dev && f.ino == st.st_ino && f.size == st.st_size && f.mtime.tv_sec == st.st_mtim.tv_sec &&
           f.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// A new reference to the bytes of the file this engine read before, or null.
fz_buffer* find_shared_font_file(fz_context* ctx, void* owner, const char* path, const struct stat& st) {
    std::lock_guard<std::mutex> guard(sharedFontsLock);
    if (!sharedFonts) {
        return nullptr;
    }
    auto engine = sharedFonts->find(owner);
    if (engine == sharedFonts->end()) {
        return nullptr;
    }
    auto it = engine->second.find(path);
    if (it == engine->second.end() || !same_file(it->second, st)) {
        return nullptr;
    }
    return fz_keep_buffer(ctx, it->second.buffer);
}

// Remembers the bytes (taking a reference); returns the reference a
// replaced entry held, for the caller to drop outside the lock.
fz_buffer* remember_shared_font_file(fz_context* ctx,
                                     void* owner,
                                     const char* path,
                                     const struct stat& st,
                                     fz_buffer* buf) {
    std::lock_guard<std::mutex> guard(sharedFontsLock);
    if (!sharedFonts) {
        sharedFonts = new std::unordered_map<void*, std::unordered_map<std::string, shared_font_file>>();
    }
    shared_font_file& entry = (*sharedFonts)[owner][path];
    fz_buffer* old = entry.buffer;
    entry = {fz_keep_buffer(ctx, buf), st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return old;
}

// The two above for use inside MuPDF's try blocks, where no C++ exception
// may pass: a failure just means the bytes are not shared.
fz_buffer* find_shared_nothrow(fz_context* ctx, void* owner, const char* path, const struct stat& st) noexcept {
    try {
        return find_shared_font_file(ctx, owner, path, st);
    } catch (...) {
        return nullptr;
    }
}

fz_buffer* remember_shared_nothrow(fz_context* ctx,
                                   void* owner,
                                   const char* path,
                                   const struct stat& st,
                                   fz_buffer* buf) noexcept {
    try {
        return remember_shared_font_file(ctx, owner, path, st, buf);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void pdf_drop_shared_font_files(fz_context* ctx) {
    std::unordered_map<std::string, shared_font_file> mine;
    {
        std::lock_guard<std::mutex> guard(sharedFontsLock);
        if (!sharedFonts || !ctx) {
            return;
        }
        auto engine = sharedFonts->find(ctx->alloc.user);
        if (engine == sharedFonts->end()) {
            return;
        }
        mine.swap(engine->second);
        sharedFonts->erase(engine);
    }
    for (auto& entry : mine) {
        fz_drop_buffer(ctx, entry.second.buffer);
    }
}

// The file's bytes in one buffer of its size, read straight into it.
static fz_buffer* read_font_file(fz_context* ctx, const char* path, size_t size) {
    fz_buffer* buf = fz_new_buffer(ctx, size ? size : 1);
    fz_stream* volatile stm = nullptr;
    fz_try(ctx) {
        stm = fz_open_file(ctx, path);
        buf->len = fz_read(ctx, stm, buf->data, size);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    return buf;
}

static fz_font* new_font_from_installed_file(fz_context* ctx,
                                             const char* name,
                                             const char* path,
                                             int index,
                                             int use_glyph_bbox) {
    void* owner = ctx->alloc.user;
    struct stat st;
    // Contexts with the default allocator (tools, tests) share no engine:
    // they read the file for each font, as MuPDF does.
    if (!owner || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size >= INT32_MAX) {
        return fz_new_font_from_file(ctx, name, path, index, use_glyph_bbox);
    }
    fz_buffer* volatile buf = nullptr;
    fz_buffer* volatile replaced = nullptr;
    fz_font* volatile font = nullptr;
    fz_var(buf);
    fz_var(replaced);
    fz_try(ctx) {
        buf = find_shared_nothrow(ctx, owner, path, st);
        if (!buf) {
            buf = read_font_file(ctx, path, (size_t)st.st_size);
            if ((off_t)buf->len == st.st_size) {
                replaced = remember_shared_nothrow(ctx, owner, path, st, buf);
            }
        }
        font = fz_new_font_from_buffer(ctx, name, buf, index, use_glyph_bbox);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_drop_buffer(ctx, replaced);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return font;
}

static void report_font_choice(fz_context* ctx, const char* fontname, const char* path) {
    fz_warn(ctx, "loading non-embedded font '%s' from '%s'", fontname, path);
    LogF("loading non-embedded font '%s' from '%s'", fontname, path);
}

fz_font* load_windows_font(fz_context* ctx, const char* fontname) {
    if (!ensure_system_font_list(ctx)) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "fonterror: couldn't find any fonts");
    }
    const system_font_record* found = lookup_font_record(fontname);
    if (!found) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "couldn't find system font '%s'", fontname);
    }
    report_font_choice(ctx, fontname, found->fontPath);
    fz_font* font = new_font_from_installed_file(ctx, fontname, found->fontPath, found->index,
                                                 strcmp(found->fontFace, "DroidSansFallback"));
    fz_font_flags(font)->ft_substitute = 1;
    return font;
}

fz_font* win_load_system_font(fz_context* ctx, const char* name, int bold, int italic, int needs_exact_metrics) {
    (void)bold;
    (void)italic;
    if (needs_exact_metrics) {
        int len;
        if (fz_lookup_base14_font(ctx, name, &len)) {
            return nullptr;
        }
        const char* clean = pdf_clean_font_name(name);
        if (clean != name && !strncmp(clean, "Times-", 6)) {
            return nullptr;
        }
    }
    return load_windows_font(ctx, name);
}

static fz_font* load_cjk_fallback(fz_context* ctx, int ordering, int serif) {
    fz_font* volatile font = nullptr;
    switch (ordering) {
        case FZ_ADOBE_CNS:
            return load_windows_font(ctx, serif ? "MingLiU" : "DFKaiShu-SB-Estd-BF");
        case FZ_ADOBE_GB:
            if (serif) {
                return load_windows_font(ctx, "SimSun");
            }
            fz_try(ctx) {
                font = load_windows_font(ctx, "KaiTi");
            }
            fz_catch(ctx) {
                font = load_windows_font(ctx, "KaiTi_GB2312");
            }
            return font;
        case FZ_ADOBE_JAPAN:
            return load_windows_font(ctx, serif ? "MS-Mincho" : "MS-Gothic");
        case FZ_ADOBE_KOREA:
            return load_windows_font(ctx, serif ? "Batang" : "Gulim");
        default:
            fz_throw(ctx, FZ_ERROR_GENERIC, serif ? "invalid serif ros" : "invalid sans-serif ros");
    }
}

fz_font* win_load_system_cjk_font(fz_context* ctx, const char* name, int ordering, int serif) {
    fz_font* volatile font = nullptr;
    fz_try(ctx) {
        font = load_windows_font(ctx, name);
    }
    fz_catch(ctx) {
        font = nullptr;
    }
    if (font) {
        return font;
    }
    return load_cjk_fallback(ctx, ordering, serif);
}

void pdf_install_system_fonts(fz_context* ctx) {
    // MuPDF's font loading asks these whenever a font is not embedded; they
    // choose among the installed fonts (above) and the substitutes.
    fz_install_load_system_font_funcs(ctx, pdf_load_system_font_hook, pdf_load_system_cjk_font_hook, nullptr);
}
