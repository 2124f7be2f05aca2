#include "ebook/ChmDoc.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "ebook/HtmlParser.h"

#include "win/codepage.h"
#include "win/dynlibs.h"

#include <chm_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <cwchar>
#include <memory>
#include <vector>

// chmlib is loaded when a CHM file is first opened: only these files need it.
namespace chm_dyn {
DYNLIB_FUNCTION(kChm, chmFile*, nullptr, chm_open, (const char* path), (path))
DYNLIB_FUNCTION(kChm, void, void(), chm_close, (chmFile * h), (h))
DYNLIB_FUNCTION(kChm,
                int,
                CHM_RESOLVE_FAILURE,
                chm_resolve_object,
                (chmFile * h, const char* objPath, chmUnitInfo* ui),
                (h, objPath, ui))
DYNLIB_FUNCTION(kChm,
                LONGINT64,
                0,
                chm_retrieve_object,
                (chmFile * h, chmUnitInfo* ui, unsigned char* buf, LONGUINT64 addr, LONGINT64 len),
                (h, ui, buf, addr, len))
}  // namespace chm_dyn

namespace {

// Objects above this size are refused rather than read into memory.
constexpr uint64_t kMaxObjectSize = 0x8000000;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Little-endian reads that yield 0 past the end of the data.
uint16_t ReadU16(const unsigned char* d, size_t len, size_t off) {
    if (off > len || len - off < 2) {
        return 0;
    }
    return (uint16_t)(d[off] | (d[off + 1] << 8));
}

uint32_t ReadU32(const unsigned char* d, size_t len, size_t off) {
    if (off > len || len - off < 4) {
        return 0;
    }
    return (uint32_t)d[off] | ((uint32_t)d[off + 1] << 8) | ((uint32_t)d[off + 2] << 16) | ((uint32_t)d[off + 3] << 24);
}

// Stores the zero-terminated string at [s, s + maxLen) into *field when the
// field is still empty and the string is not. A string whose terminator
// lies outside its record counts as absent.
void SetStringIfEmpty(char** field, const unsigned char* s, size_t maxLen) {
    if (*field || maxLen == 0) {
        return;
    }
    const void* end = memchr(s, 0, maxLen);
    if (!end || end == s) {
        return;
    }
    *field = text::Dup((const char*)s);
}

// "/" in front of a relative path; "///x" becomes "/x".
Owned<char> NormalizedObjectPath(const char* path) {
    if (text::StartsWith(path, "///")) {
        return Owned<char>(text::Dup(path + 2));
    }
    if (path[0] != '/') {
        return Owned<char>(text::Format("/%s", path));
    }
    return Owned<char>(text::Dup(path));
}

// chmlib allocates one directory block of the size the ITSP header names,
// up to 4 GiB, for every lookup. Real files use 4 or 8 KiB blocks; a header
// naming more than 1 MiB is refused before chmlib sees the file.
constexpr uint32_t kMaxDirectoryBlock = 0x100000;

// The LZX objects chmlib reads while it opens a file.
const char* const kLzxMetaObjects[] = {
    "::DataSpace/Storage/MSCompressed/Content",
    "::DataSpace/Storage/MSCompressed/ControlData",
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable",
};

// chmlib's variable-length integer as chmlib reads it (any number of
// continuation bytes, wrapping in 64 bits), bounded by end; false past it.
bool ReadEncInt(const unsigned char** p, const unsigned char* end, uint64_t* v) {
    *v = 0;
    while (*p < end) {
        unsigned char c = *(*p)++;
        *v = (*v << 7) + (c & 0x7F);
        if (!(c & 0x80)) {
            return true;
        }
    }
    return false;
}

struct MetaEntry {
    int which;  // index into kLzxMetaObjects
    uint64_t space, start, length;
};

// Adds the entries of a PMGL directory chunk that name one of the LZX
// objects.
void CollectMetaEntries(const unsigned char* chunk, size_t blockLen, std::vector<MetaEntry>* out) {
    uint32_t freeSpace = ReadU32(chunk, blockLen, 4);
    if (freeSpace > blockLen - 20) {
        return;
    }
    const unsigned char* p = chunk + 20;
    const unsigned char* end = chunk + blockLen - freeSpace;
    // chmlib only checks that an entry starts before the free space; the
    // entry itself may run on into it.
    const unsigned char* chunkEnd = chunk + blockLen;
    while (p < end) {
        uint64_t nameLen, space, start, length;
        if (!ReadEncInt(&p, chunkEnd, &nameLen) || nameLen > (uint64_t)(chunkEnd - p)) {
            return;
        }
        const char* name = (const char*)p;
        p += nameLen;
        if (!ReadEncInt(&p, chunkEnd, &space) || !ReadEncInt(&p, chunkEnd, &start) ||
            !ReadEncInt(&p, chunkEnd, &length)) {
            return;
        }
        for (int i = 0; i < 3; i++) {
            const char* meta = kLzxMetaObjects[i];
            if (strlen(meta) == nameLen && strncasecmp(meta, name, nameLen) == 0) {
                out->push_back({i, space, start, length});
            }
        }
    }
}

// Whether the LZX objects let chmlib open the file without dividing by
// zero: they must lie in section 0 (stored) or 1 (compressed; chmlib then
// leaves compression off), since chmlib decompresses any other section with
// its LZX state unset; and a stored control block must give a window of at
// least 2 bytes, which chmlib halves and divides by.
bool MetaEntriesAreSound(FILE* f, uint64_t dataOffset, const std::vector<MetaEntry>& entries) {
    for (const MetaEntry& e : entries) {
        // chmlib keeps the section number as an int.
        int space = (int)(uint32_t)e.space;
        if (space != 0 && space != 1) {
            return false;
        }
        if (e.which != 1 || space != 0 || e.length < 0x18) {
            continue;
        }
        unsigned char cd[0x18] = {};
        uint64_t at = dataOffset + e.start;
        if (at < dataOffset || at > 0x7FFFFFFF || fseek(f, (long)at, SEEK_SET) != 0 ||
            fread(cd, 1, sizeof(cd), f) != sizeof(cd)) {
            continue;  // chmlib cannot read it either and leaves compression off
        }
        uint32_t windowSize = ReadU32(cd, sizeof(cd), 16);
        if (ReadU32(cd, sizeof(cd), 8) == 2) {
            windowSize *= 0x8000;
        }
        if (windowSize < 2) {
            return false;
        }
    }
    return true;
}

// Checks of the directory that chmlib does not make before it relies on it.
// Files that are not CHMs pass, so that chmlib refuses them itself.
bool PassesDirectoryChecks(const char* utf8Path) {
    FILE* f = fopen(utf8Path, "rb");
    if (!f) {
        return false;
    }
    unsigned char itsf[0x60] = {}, itsp[0x54] = {};
    bool ok = true;
    if (fread(itsf, 1, sizeof(itsf), f) >= 0x58 && memcmp(itsf, "ITSF", 4) == 0) {
        uint64_t dirOffset =
            (uint64_t)ReadU32(itsf, sizeof(itsf), 0x48) | ((uint64_t)ReadU32(itsf, sizeof(itsf), 0x4C) << 32);
        if (dirOffset <= 0x7FFFFFFF && fseek(f, (long)dirOffset, SEEK_SET) == 0 &&
            fread(itsp, 1, sizeof(itsp), f) == sizeof(itsp) && memcmp(itsp, "ITSP", 4) == 0) {
            uint32_t blockLen = ReadU32(itsp, sizeof(itsp), 0x10);
            ok = blockLen <= kMaxDirectoryBlock;
            // Every whole block after the header may be reached through the
            // index, so each one that is a listing chunk is looked at.
            std::vector<MetaEntry> meta;
            if (ok && blockLen >= 20) {
                std::vector<unsigned char> chunk(blockLen);
                for (uint64_t off = dirOffset + sizeof(itsp); ok && off <= 0x7FFFFFFF; off += blockLen) {
                    if (fseek(f, (long)off, SEEK_SET) != 0 || fread(chunk.data(), 1, 4, f) != 4) {
                        break;
                    }
                    if (memcmp(chunk.data(), "PMGL", 4) != 0) {
                        continue;
                    }
                    if (fread(chunk.data() + 4, 1, blockLen - 4, f) != blockLen - 4) {
                        break;
                    }
                    CollectMetaEntries(chunk.data(), blockLen, &meta);
                }
            }
            uint64_t dirLen =
                (uint64_t)ReadU32(itsf, sizeof(itsf), 0x50) | ((uint64_t)ReadU32(itsf, sizeof(itsf), 0x54) << 32);
            uint64_t dataOffset =
                ReadU32(itsf, sizeof(itsf), 4) == 3
                    ? (uint64_t)ReadU32(itsf, sizeof(itsf), 0x58) | ((uint64_t)ReadU32(itsf, sizeof(itsf), 0x5C) << 32)
                    : dirOffset + dirLen;
            ok = ok && MetaEntriesAreSound(f, dataOffset, meta);
        }
    }
    fclose(f);
    return ok;
}

}  // namespace

unsigned ChmDoc::CodePageFromLcid(unsigned lcid) {
    static const struct {
        unsigned lcid;
        unsigned cp;
    } kTable[] = {
        {0x401, 1256}, {0x804, 936},  {0x404, 950},  {0x405, 1250}, {0x408, 1253},
        {0x40D, 1255}, {0x40E, 1250}, {0x411, 932},  {0x412, 949},  {0x415, 1250},
        {0x419, 1251}, {0x41B, 1250}, {0x424, 1250}, {0x41F, 1254}, {0x402, 1251},
    };
    for (const auto& e : kTable) {
        if (e.lcid == lcid) {
            return e.cp;
        }
    }
    return 1252;
}

ChmDoc::~ChmDoc() {
    if (chmHandle) {
        chm_dyn::chm_close(chmHandle);
    }
    free(title);
    free(tocPath);
    free(indexPath);
    free(homePath);
    free(creator);
}

ChmDoc* ChmDoc::CreateFromFile(const wchar_t* path) {
    ChmDoc* doc = new ChmDoc();
    if (!path || !doc->Load(path)) {
        delete doc;
        return nullptr;
    }
    return doc;
}

// chmlib divides by the LZX reset-block count and the reset table's block
// length when it reads a compressed object, without checking either for 0,
// and a damaged file can make either 0 or give a window its decoder cannot
// take. Both come from section-0 objects that
// can be read safely, so the values are checked here first; compressed
// objects of a file that fails the check are not read at all.
void ChmDoc::CheckCompressionParameters() {
    compressedReadable = true;
    chmUnitInfo content, resetTable, control;
    if (chm_dyn::chm_resolve_object(chmHandle, "::DataSpace/Storage/MSCompressed/Content", &content) !=
            CHM_RESOLVE_SUCCESS ||
        chm_dyn::chm_resolve_object(chmHandle,
                                    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
                                    "InstanceData/ResetTable",
                                    &resetTable) != CHM_RESOLVE_SUCCESS ||
        chm_dyn::chm_resolve_object(chmHandle, "::DataSpace/Storage/MSCompressed/ControlData", &control) !=
            CHM_RESOLVE_SUCCESS ||
        content.space == CHM_COMPRESSED || resetTable.space == CHM_COMPRESSED || control.space == CHM_COMPRESSED) {
        // chmlib itself then reads no compressed object.
        return;
    }
    unsigned char rt[0x28] = {}, cd[0x18] = {};
    if (resetTable.length < sizeof(rt) || control.length < sizeof(cd) ||
        chm_dyn::chm_retrieve_object(chmHandle, &resetTable, rt, 0, sizeof(rt)) != (LONGINT64)sizeof(rt) ||
        chm_dyn::chm_retrieve_object(chmHandle, &control, cd, 0, sizeof(cd)) != (LONGINT64)sizeof(cd)) {
        compressedReadable = false;
        return;
    }
    uint64_t blockLen = (uint64_t)ReadU32(rt, sizeof(rt), 0x20) | ((uint64_t)ReadU32(rt, sizeof(rt), 0x24) << 32);
    uint32_t version = ReadU32(cd, sizeof(cd), 8);
    uint32_t resetInterval = ReadU32(cd, sizeof(cd), 12);
    uint32_t windowSize = ReadU32(cd, sizeof(cd), 16);
    uint32_t windowsPerReset = ReadU32(cd, sizeof(cd), 20);
    if (version == 2) {
        // The same 32-bit arithmetic as chmlib's.
        resetInterval *= 0x8000;
        windowSize *= 0x8000;
    }
    uint32_t resetBlocks = windowSize >= 2 ? resetInterval / (windowSize / 2) * windowsPerReset : 0;
    // chmlib's LZX decoder takes windows of 2^15 to 2^21 bytes (by the lowest
    // set bit) and otherwise works on a state it failed to make.
    int windowBits = __builtin_ffs((int)windowSize) - 1;
    // chmlib also allocates one buffer of the block length per cached block;
    // real files use the window's half, at most 1 MiB.
    compressedReadable =
        blockLen != 0 && blockLen <= 0x100000 && resetBlocks != 0 && windowBits >= 15 && windowBits <= 21;
}

bool ChmDoc::HasData(const char* path) {
    if (!path || !chmHandle) {
        return false;
    }
    Owned<char> p = NormalizedObjectPath(path);
    chmUnitInfo info;
    return chm_dyn::chm_resolve_object(chmHandle, p.get(), &info) == CHM_RESOLVE_SUCCESS;
}

unsigned char* ChmDoc::GetData(const char* path, size_t* sizeOut) {
    if (!path || !chmHandle) {
        return nullptr;
    }
    Owned<char> p = NormalizedObjectPath(path);
    chmUnitInfo info;
    if (chm_dyn::chm_resolve_object(chmHandle, p.get(), &info) != CHM_RESOLVE_SUCCESS) {
        return nullptr;
    }
    // Only the stored section and, when its parameters are sound, the
    // compressed one: chmlib decompresses any other section number.
    bool readable = info.space == CHM_UNCOMPRESSED || (info.space == CHM_COMPRESSED && compressedReadable);
    if (info.length > kMaxObjectSize || !readable) {
        return nullptr;
    }
    size_t len = (size_t)info.length;
    // Zeroed, so that a short read of a damaged file leaves no stale bytes.
    unsigned char* data = (unsigned char*)calloc(len + 1, 1);
    if (!data) {
        return nullptr;
    }
    LONGINT64 got = len ? chm_dyn::chm_retrieve_object(chmHandle, &info, data, 0, (LONGINT64)len) : 0;
    if (got <= 0) {
        free(data);
        return nullptr;
    }
    // A damaged file can deliver fewer bytes than its directory promised:
    // report what was read.
    len = (size_t)got;
    data[len] = 0;
    if (sizeOut) {
        *sizeOut = len;
    }
    return data;
}

void ChmDoc::ParseWindowsData() {
    size_t windowsLen = 0, stringsLen = 0;
    Owned<unsigned char> windows(GetData("/#WINDOWS", &windowsLen));
    Owned<unsigned char> strings(GetData("/#STRINGS", &stringsLen));
    if (!windows || !strings || windowsLen <= 8) {
        return;
    }
    const unsigned char* w = windows.get();
    uint32_t entries = ReadU32(w, windowsLen, 0);
    uint32_t entrySize = ReadU32(w, windowsLen, 4);
    if (entrySize < 188) {
        return;
    }
    const unsigned char* s = strings.get();
    auto takeString = [&](char** field, uint32_t off) {
        if (off < stringsLen) {
            SetStringIfEmpty(field, s + off, stringsLen - off);
        }
    };
    for (uint32_t i = 0; i < entries; i++) {
        uint64_t start = 8 + (uint64_t)i * entrySize;
        if (start + entrySize > windowsLen) {
            break;
        }
        size_t e = (size_t)start;
        takeString(&title, ReadU32(w, windowsLen, e + 0x14));
        takeString(&tocPath, ReadU32(w, windowsLen, e + 0x60));
        takeString(&indexPath, ReadU32(w, windowsLen, e + 0x64));
        takeString(&homePath, ReadU32(w, windowsLen, e + 0x68));
    }
}

bool ChmDoc::ParseSystemData() {
    size_t len = 0;
    Owned<unsigned char> data(GetData("/#SYSTEM", &len));
    if (!data) {
        return false;
    }
    const unsigned char* d = data.get();
    size_t pos = 4;
    while (pos + 4 <= len) {
        uint16_t code = ReadU16(d, len, pos);
        uint16_t recLen = ReadU16(d, len, pos + 2);
        size_t recStart = pos + 4;
        pos = recStart + recLen;
        if (recLen == 0) {
            continue;
        }
        // A record that runs past the data is read only up to its end.
        size_t avail = recStart < len ? len - recStart : 0;
        size_t n = recLen < avail ? recLen : avail;
        const unsigned char* r = d + recStart;
        switch (code) {
            case 0:
                SetStringIfEmpty(&tocPath, r, n);
                break;
            case 1:
                SetStringIfEmpty(&indexPath, r, n);
                break;
            case 2:
                SetStringIfEmpty(&homePath, r, n);
                break;
            case 3:
                SetStringIfEmpty(&title, r, n);
                break;
            case 4:
                if (recLen > 3) {
                    codePage = CodePageFromLcid(ReadU32(d, len, recStart));
                }
                break;
            case 9:
                SetStringIfEmpty(&creator, r, n);
                break;
            default:
                break;
        }
    }
    return true;
}

bool ChmDoc::Load(const wchar_t* path) {
    Owned<char> utf8Path(text::WideToUtf8(path));
    if (!utf8Path) {
        return false;
    }
    if (!PassesDirectoryChecks(utf8Path.get())) {
        return false;
    }
    chmHandle = chm_dyn::chm_open(utf8Path.get());
    if (!chmHandle) {
        if (!dynlib::Loads(dynlib::kChm)) {
            LogF("CHM file %s: %s", utf8Path.get(), dynlib::MissingText(dynlib::kChm).c_str());
        }
        return false;
    }
    CheckCompressionParameters();
    ParseWindowsData();
    if (!ParseSystemData()) {
        return false;
    }
    if (!homePath || !HasData(homePath)) {
        static const char* kHomeCandidates[] = {"/index.htm", "/index.html", "/default.htm", "/default.html"};
        for (const char* candidate : kHomeCandidates) {
            if (HasData(candidate)) {
                text::ReplaceWithCopy(&homePath, candidate);
            }
        }
    }
    if (!homePath || !HasData(homePath)) {
        return false;
    }
    if (codePage == 0) {
        unsigned char header[24] = {};
        codePage = FileReadN(path, sizeof(header), header) ? CodePageFromLcid(ReadU32(header, 24, 20)) : 1252;
    }
    if (codePage == GetACP()) {
        codePage = 0;
    }
    return true;
}

wchar_t* ChmDoc::GetProperty(DocPropertyId prop) {
    const char* value = nullptr;
    if (prop == DocPropertyId::Title) {
        value = title;
    } else if (prop == DocPropertyId::Creator) {
        value = creator;
    }
    if (!value) {
        return nullptr;
    }
    wchar_t* w = text::CodePageToWide(value, codePage);
    if (w) {
        text::NormalizeWsW(w);
    }
    return w;
}

namespace {

// What follows "::/" in a link into a (possibly other) CHM file, else the
// whole value.
const wchar_t* StripChmPrefix(const wchar_t* url) {
    const wchar_t* sep = wcsstr(url, L"::/");
    return sep ? sep + 3 : url;
}

// Calls f(name, value) for every PARAM child of the OBJECT that has both.
template <typename F>
void ForEachParam(HtmlNode* object, F f) {
    for (HtmlNode* p = object->down; p; p = p->next) {
        if (p->tag != Tag_Param) {
            continue;
        }
        Owned<wchar_t> name(p->GetAttribute("name"));
        Owned<wchar_t> value(p->GetAttribute("value"));
        if (name && value) {
            f(name.get(), value.get());
        }
    }
}

bool VisitChmTocEntry(EbookTocVisitor* visitor, HtmlNode* object, int level) {
    Owned<wchar_t> title, url;
    ForEachParam(object, [&](const wchar_t* name, const wchar_t* value) {
        if (text::EqualIW(name, L"Name")) {
            title.reset(text::DupW(value));
        } else if (text::EqualIW(name, L"Local")) {
            url.reset(text::DupW(StripChmPrefix(value)));
        }
    });
    if (!title) {
        return false;
    }
    visitor->Visit(title.get(), url.get(), level);
    return true;
}

bool VisitChmIndexEntry(EbookTocVisitor* visitor, HtmlNode* object, int level) {
    struct Pair {
        Owned<wchar_t> name, local;
    };
    Owned<wchar_t> keyword, pendingName;
    std::vector<Pair> pairs;
    ForEachParam(object, [&](const wchar_t* name, const wchar_t* value) {
        if (text::EqualIW(name, L"Keyword")) {
            keyword.reset(text::DupW(value));
        } else if (text::EqualIW(name, L"Name")) {
            pendingName.reset(text::DupW(value));
            if (!keyword) {
                keyword.reset(text::DupW(value));
            }
        } else if (text::EqualIW(name, L"Local") && pendingName) {
            pairs.push_back({std::move(pendingName), Owned<wchar_t>(text::DupW(StripChmPrefix(value)))});
        }
    });
    if (!keyword) {
        return false;
    }
    if (pairs.size() == 1) {
        visitor->Visit(keyword.get(), pairs[0].local.get(), level);
        return true;
    }
    visitor->Visit(keyword.get(), nullptr, level);
    for (const Pair& p : pairs) {
        visitor->Visit(p.name.get(), p.local.get(), level + 1);
    }
    return true;
}

bool VisitEntry(EbookTocVisitor* visitor, HtmlNode* object, int level, bool isIndex) {
    return isIndex ? VisitChmIndexEntry(visitor, object, level) : VisitChmTocEntry(visitor, object, level);
}

void WalkSitemapTree(EbookTocVisitor* visitor, HtmlNode* el, int level, bool isIndex) {
    for (; el && el->tag == Tag_Ul; el = el->next) {
        for (HtmlNode* li = el->down; li; li = li->next) {
            if (li->tag != Tag_Li) {
                continue;
            }
            HtmlNode* object = li->down;
            while (object && object->tag != Tag_Object) {
                object = object->next;
            }
            if (!object || !VisitEntry(visitor, object, level, isIndex)) {
                continue;
            }
            HtmlNode* nested = li->down;
            while (nested && nested->tag != Tag_Ul) {
                nested = nested->next;
            }
            if (!nested && li->next && li->next->tag == Tag_Ul) {
                nested = li->next;
            }
            if (nested) {
                WalkSitemapTree(visitor, nested, level + 1, isIndex);
            }
        }
    }
}

bool WalkFlatSitemap(EbookTocVisitor* visitor, HtmlTreeParser& parser, HtmlNode* body, bool isIndex) {
    bool found = false;
    for (HtmlNode* object = parser.NextElementNamed(body, "object"); object;
         object = parser.NextElementNamed(object, "object")) {
        Owned<wchar_t> type(object->GetAttribute("type"));
        if (type && text::EqualIW(type.get(), L"text/sitemap") && VisitEntry(visitor, object, 1, isIndex)) {
            found = true;
        }
    }
    return found;
}

}  // namespace

bool ChmDoc::WalkSitemap(EbookTocVisitor* visitor, const char* sitemapPath, bool isIndex) {
    if (!sitemapPath || !visitor) {
        return false;
    }
    size_t len = 0;
    Owned<unsigned char> data(GetData(sitemapPath, &len));
    if (!data) {
        return false;
    }
    unsigned cp = codePage;
    char* html = (char*)data.get();
    if (len >= 3 && memcmp(html, "\xEF\xBB\xBF", 3) == 0) {
        cp = CP_UTF8;
        html += 3;
    }
    // Attribute values are decoded straight from the sitemap's code page.
    // (Decoding as 1252 and re-encoding would lose the bytes 1252 leaves
    // undefined and every character reference outside 1252.)
    HtmlTreeParser parser;
    HtmlNode* root = parser.Parse(html, cp ? cp : GetACP());
    if (!root) {
        return false;
    }
    HtmlNode* body = parser.NextElementNamed(nullptr, "body");
    HtmlNode* ul = parser.NextElementNamed(body, "ul");
    if (ul) {
        WalkSitemapTree(visitor, ul, 1, isIndex);
        return true;
    }
    return WalkFlatSitemap(visitor, parser, body, isIndex);
}

bool ChmDoc::ParseToc(EbookTocVisitor* visitor) {
    return WalkSitemap(visitor, tocPath, false);
}

bool ChmDoc::ParseIndex(EbookTocVisitor* visitor) {
    return WalkSitemap(visitor, indexPath, true);
}
