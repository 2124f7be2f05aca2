// The .pdfsync reader, the SyncTeX reader and the choice between them.

#include "features/PdfSync.h"

#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "engines/BaseEngine.h"

#include "win/dynlibs.h"
#include "win/file.h"

#include <synctex_parser.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

// libsynctex is loaded when a document first has a synchronisation file.
namespace synctex_dyn {
DYNLIB_FUNCTION(kSynctex,
                synctex_scanner_p,
                nullptr,
                synctex_scanner_new_with_output_file,
                (const char* output, const char* dir, int parse),
                (output, dir, parse))
DYNLIB_FUNCTION(kSynctex, int, 0, synctex_scanner_free, (synctex_scanner_p s), (s))
DYNLIB_FUNCTION(kSynctex, synctex_scanner_p, nullptr, synctex_scanner_parse, (synctex_scanner_p s), (s))
DYNLIB_FUNCTION(kSynctex,
                synctex_status_t,
                0,
                synctex_display_query,
                (synctex_scanner_p s, const char* name, int line, int column, int hint),
                (s, name, line, column, hint))
DYNLIB_FUNCTION(kSynctex,
                synctex_status_t,
                0,
                synctex_edit_query,
                (synctex_scanner_p s, int page, float h, float v),
                (s, page, h, v))
DYNLIB_FUNCTION(kSynctex, synctex_node_p, nullptr, synctex_scanner_next_result, (synctex_scanner_p s), (s))
DYNLIB_FUNCTION(kSynctex, float, 0.f, synctex_node_box_visible_h, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, float, 0.f, synctex_node_box_visible_v, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, float, 0.f, synctex_node_box_visible_width, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, float, 0.f, synctex_node_box_visible_height, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, float, 0.f, synctex_node_box_visible_depth, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, int, 0, synctex_node_tag, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, int, 0, synctex_node_line, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, int, 0, synctex_node_page, (synctex_node_p n), (n))
DYNLIB_FUNCTION(kSynctex, const char*, nullptr, synctex_scanner_get_name, (synctex_scanner_p s, int tag), (s, tag))
DYNLIB_FUNCTION(kSynctex, int, 0, synctex_scanner_get_tag, (synctex_scanner_p s, const char* name), (s, name))
DYNLIB_FUNCTION(kSynctex, const char*, nullptr, synctex_scanner_get_synctex, (synctex_scanner_p s), (s))
}  // namespace synctex_dyn

namespace {

// Scaled points per PDF point: 65536 per TeX point, 72.27 TeX points per
// 72 PDF points.
constexpr double kSpPerBp = 65781.76;

// Names inside sync files are bytes as TeX wrote them: UTF-8 on this
// system, or the ANSI code page when they are not valid UTF-8.
wchar_t* NameToWide(const char* s, size_t n) {
    const char* cursor = s;
    if (text::IsValidUtf8(&cursor, s + n)) {
        ScopedFree<char> copy(text::DupN(s, n));
        return copy ? text::Utf8ToWide(copy) : nullptr;
    }
    return text::CodePageToWide(s, 0, (int)n);
}

// TeX writes a blank in a file name as '*'.
void UnmangleName(std::wstring& name) {
    for (wchar_t& c : name) {
        if (c == L'*') {
            c = L' ';
        }
    }
}

bool IsAbsolute(const wchar_t* path) {
    return path && path[0] == L'/';
}

}  // namespace

// ---- Synchronizer ----

Synchronizer::Synchronizer(const wchar_t* path, BaseEngine* engine) : engine(engine) {
    syncFilePath = text::DupW(path);
    statusPath = path ? path : L"";
}

Synchronizer::~Synchronizer() {
    free(syncFilePath);
}

void Synchronizer::StoreStatus(const wchar_t* path) {
    statusPath = path ? path : L"";
    loadedModTime = FileGetModTime(statusPath.c_str());
}

bool Synchronizer::NeedsRebuild() {
    if (dirty) {
        return true;
    }
    uint64_t modTime = FileGetModTime(statusPath.c_str());
    if (modTime == 0) {
        return false;
    }
    if (modTime > loadedModTime) {
        loadedModTime = modTime;
        return true;
    }
    return false;
}

wchar_t* Synchronizer::PrependDir(const wchar_t* filename) {
    if (IsAbsolute(filename)) {
        return text::DupW(filename);
    }
    ScopedFree<wchar_t> dir(PathGetDir(syncFilePath));
    return PathJoin(dir, filename);
}

int OpenSynchronizerFor(const wchar_t* pdfPath, BaseEngine* engine, Synchronizer** sync) {
    if (!sync || !engine || !pdfPath) {
        return kSyncInvalidArgument;
    }
    const wchar_t* ext = PathGetExt(pdfPath);
    if (!text::EqualIW(ext, L".pdf")) {
        return kSyncInvalidArgument;
    }
    std::wstring base(pdfPath, (size_t)(ext - pdfPath));
    std::wstring pdfsync = base + L".pdfsync";
    if (FileExists(pdfsync.c_str())) {
        *sync = new Pdfsync(pdfsync.c_str(), engine);
        return kSyncOk;
    }
    std::wstring synctex = base + L".synctex";
    std::wstring synctexGz = synctex + L".gz";
    if (FileExists(synctexGz.c_str()) || FileExists(synctex.c_str())) {
        *sync = new SyncTex(synctex.c_str(), engine);
        return kSyncOk;
    }
    return kSyncNoSyncFile;
}

// ---- Pdfsync ----

int Pdfsync::RebuildIndex() {
    size_t size = 0;
    ScopedFree<char> data(FileReadAll(syncFilePath, &size));
    if (!data) {
        return kSyncCannotOpen;
    }
    // Every CR and LF ends a line; empty lines do not count.
    std::vector<std::string> textLines;
    for (size_t i = 0; i < size;) {
        size_t end = i;
        while (end < size && data.Get()[end] != '\r' && data.Get()[end] != '\n') {
            end++;
        }
        if (end > i) {
            textLines.emplace_back(data.Get() + i, end - i);
        }
        i = end + 1;
    }
    if (textLines.size() < 2) {
        return kSyncCannotOpen;
    }
    unsigned version = 0;
    if (!text::Parse(textLines[1].c_str(), "version %u", &version) || version != 1) {
        return kSyncCannotOpen;
    }

    srcfiles.clear();
    lines.clear();
    points.clear();
    fileIndex.clear();
    sheetIndex.clear();

    ScopedFree<wchar_t> jobName(NameToWide(textLines[0].data(), textLines[0].size()));
    if (!jobName) {
        return kSyncOutOfMemory;
    }
    std::wstring mainFile(jobName.Get());
    UnmangleName(mainFile);
    mainFile += L".tex";
    ScopedFree<wchar_t> mainPath(PrependDir(mainFile.c_str()));
    if (!mainPath) {
        return kSyncOutOfMemory;
    }
    srcfiles.emplace_back(mainPath.Get());
    fileIndex.push_back({0, 0});
    sheetIndex.push_back(0);
    std::vector<uint32_t> fileStack{0};
    unsigned sheet = 1;
    int pageCount = engine->GetPageCount();

    for (size_t n = 2; n < textLines.size(); n++) {
        const std::string& l = textLines[n];
        unsigned a = 0, b = 0, c = 0;
        switch (l[0]) {
            case '(': {
                std::string raw = l.substr(1);
                if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
                    raw = raw.substr(1, raw.size() - 2);
                }
                ScopedFree<wchar_t> wide(NameToWide(raw.data(), raw.size()));
                if (!wide) {
                    return kSyncOutOfMemory;
                }
                std::wstring name(wide.Get());
                UnmangleName(name);
                if (*PathGetExt(name.c_str()) == 0) {
                    name += L".tex";
                }
                ScopedFree<wchar_t> full(PrependDir(name.c_str()));
                if (!full) {
                    return kSyncOutOfMemory;
                }
                srcfiles.emplace_back(full.Get());
                fileStack.push_back((uint32_t)(srcfiles.size() - 1));
                fileIndex.push_back({lines.size(), lines.size()});
                break;
            }
            case ')':
                if (fileStack.size() > 1) {
                    fileIndex[fileStack.back()].end = lines.size();
                    fileStack.pop_back();
                }
                break;
            case 'l':
                if (text::Parse(l.c_str(), "l %u %u %u", &a, &b, &c)) {
                    lines.push_back({a, fileStack.back(), b, c});
                } else if (text::Parse(l.c_str(), "l %u %u", &a, &b)) {
                    lines.push_back({a, fileStack.back(), b, 0});
                }
                break;
            case 'p':
                if (text::Parse(l.c_str(), "p %u %u %u", &a, &b, &c) ||
                    text::Parse(l.c_str(), "p* %u %u %u", &a, &b, &c)) {
                    if (sheet >= 1 && (int)sheet <= pageCount) {
                        points.push_back({a, sheet, b, c});
                    }
                }
                break;
            case 's':
                if (text::Parse(l.c_str(), "s %u", &a)) {
                    sheet = a;
                    sheetIndex.push_back(points.size());
                }
                break;
            default:
                break;
        }
    }
    fileIndex[0].end = lines.size();
    dirty = false;
    StoreStatus(syncFilePath);
    return kSyncOk;
}

int Pdfsync::PointToSource(int pageNo, IntPoint pt, wchar_t** filename, unsigned* line, unsigned* col) {
    if (NeedsRebuild()) {
        int rc = RebuildIndex();
        if (rc != kSyncOk) {
            return rc == kSyncOutOfMemory ? rc : kSyncCannotOpen;
        }
    }
    if (pageNo <= 0 || (size_t)pageNo >= sheetIndex.size() || pageNo > engine->GetPageCount()) {
        return kSyncBadPage;
    }
    int h = engine->GetPageMediaBox(pageNo).RoundOutward().dy;
    size_t start = sheetIndex[(size_t)pageNo];
    if (start >= points.size()) {
        return kSyncNoInfoHere;
    }
    size_t best = SIZE_MAX, fallback = SIZE_MAX;
    uint32_t bestDist = UINT32_MAX;
    unsigned fbDx = UINT32_MAX, fbDy = UINT32_MAX;
    for (size_t i = start; i < points.size() && points[i].page == (uint32_t)pageNo; i++) {
        unsigned dx = (unsigned)abs(pt.x - (int)(points[i].x / kSpPerBp));
        unsigned dy = (unsigned)abs((h - pt.y) - (int)(points[i].y / kSpPerBp));
        uint32_t d = dx * dx + dy * dy;
        if (d < 800 && d < bestDist) {
            best = i;
            bestDist = d;
        } else if (best == SIZE_MAX && dy < 20) {
            if (dy < fbDy || (dy == fbDy && dx < fbDx)) {
                fallback = i;
                fbDy = dy;
                fbDx = dx;
            }
        }
    }
    if (best == SIZE_MAX) {
        best = fallback;
    }
    if (best == SIZE_MAX) {
        return kSyncNoInfoHere;
    }
    // Line records are listed by increasing record number.
    uint32_t record = points[best].record;
    size_t lo = 0, hi = lines.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (lines[mid].record < record) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo >= lines.size() || lines[lo].record != record) {
        return kSyncNoInfoHere;
    }
    const LineRecord& found = lines[lo];
    wchar_t* name = text::DupW(srcfiles[found.file].c_str());
    if (!name) {
        return kSyncOutOfMemory;
    }
    free(*filename);
    *filename = name;
    *line = found.line;
    *col = found.column;
    return kSyncOk;
}

int Pdfsync::SourceToRects(const wchar_t* srcfilename,
                           unsigned line,
                           unsigned col,
                           unsigned* page,
                           GrowArray<IntRect>& rects) {
    (void)col;
    if (NeedsRebuild()) {
        int rc = RebuildIndex();
        if (rc != kSyncOk) {
            return rc == kSyncOutOfMemory ? rc : kSyncCannotOpen;
        }
    }
    if (!srcfilename) {
        return kSyncInvalidArgument;
    }
    ScopedFree<wchar_t> srcPath(PrependDir(srcfilename));
    if (!srcPath) {
        return kSyncOutOfMemory;
    }
    size_t isrc = 0;
    while (isrc < srcfiles.size() && !PathIsSameFile(srcPath, srcfiles[isrc].c_str())) {
        isrc++;
    }
    if (isrc == srcfiles.size()) {
        return kSyncUnknownSource;
    }
    const FileRange& range = fileIndex[isrc];
    if (range.start == range.end) {
        return kSyncNoLineRecords;
    }
    // The nearest line with a record, within four lines; the first wins a
    // tie.
    size_t found = SIZE_MAX;
    unsigned foundDist = 5;
    for (size_t i = range.start; i < range.end && foundDist > 0; i++) {
        if (lines[i].file != isrc) {
            continue;
        }
        unsigned d = lines[i].line > line ? lines[i].line - line : line - lines[i].line;
        if (d < foundDist) {
            found = i;
            foundDist = d;
        }
    }
    if (found == SIZE_MAX) {
        return kSyncNoRecordNearLine;
    }
    std::vector<uint32_t> records;
    for (size_t i = found; i < range.end; i++) {
        if (lines[i].file == isrc && lines[i].line == lines[found].line) {
            records.push_back(lines[i].record);
        }
    }

    rects.Reset();
    unsigned firstPage = 0;
    int h = 0;
    for (const PointRecord& p : points) {
        bool wanted = false;
        for (uint32_t r : records) {
            if (r == p.record) {
                wanted = true;
                break;
            }
        }
        if (!wanted) {
            continue;
        }
        if (firstPage == 0) {
            firstPage = p.page;
            h = engine->GetPageMediaBox((int)firstPage).RoundOutward().dy;
        } else if (p.page != firstPage) {
            continue;
        }
        DoubleRect r(p.x / kSpPerBp, h - (p.y / kSpPerBp + 10), 10, 10);
        rects.Append(r.RoundOutward());
    }
    if (firstPage == 0) {
        return kSyncNoPointForLine;
    }
    *page = firstPage;
    return kSyncOk;
}

// ---- SyncTex ----

// The parser library looks source names up by tag while it parses, and it
// reads through a null pointer when the file declared no source at all.
// It gathers only the Input lines that follow the version line without a
// break, so the line right after "SyncTeX Version:" must be one, with a
// tag it can read. TeX always writes its first input there; anything else
// is refused before the library sees it. gzread takes plain files as they
// are, so both spellings of the file are looked at the same way.
static bool DeclaresAnInput(int checked) {
    int fd = dup(checked);
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    gzFile f = gzdopen(fd, "rb");
    if (!f) {
        close(fd);
        return false;
    }
    // Only the first two lines matter; the first may be long, so it is
    // skipped a buffer at a time.
    static const char kVersion[] = "SyncTeX Version:";
    static const char kInput[] = "Input:";
    char buf[64];
    bool ok = false;
    if (gzgets(f, buf, (int)sizeof(buf)) && strncmp(buf, kVersion, sizeof(kVersion) - 1) == 0) {
        bool lineEnded = strchr(buf, '\n') != nullptr;
        while (!lineEnded && gzgets(f, buf, (int)sizeof(buf))) {
            lineEnded = strchr(buf, '\n') != nullptr;
        }
        const size_t n = sizeof(kInput) - 1;
        ok = lineEnded && gzgets(f, buf, (int)sizeof(buf)) && strncmp(buf, kInput, n) == 0 && buf[n] >= '0' &&
             buf[n] <= '9';
    }
    gzclose(f);
    return ok;
}

namespace {

// The library opens a synchronisation file by a name it derives from the
// one it is given, and would wait on a fifo put there after it was looked
// at, or read another file than the one checked. So it is given names in a
// private folder of this process (made new, 0700) that lead to the files
// already opened and checked, through the kernel's names of their
// descriptors: what it reads is what was checked. The folder goes with
// this object.
class CheckedHandOver {
  public:
    ~CheckedHandOver() {
        if (dirFd >= 0) {
            for (const char* name : {"s.synctex", "s.synctex.gz"}) {
                unlinkat(dirFd, name, 0);
            }
            close(dirFd);
        }
        if (!folder.empty()) {
            rmdir(folder.c_str());
        }
    }
    // Makes the folder; false when no temporary folder takes one.
    bool Make() {
        std::vector<std::string> bases;
        if (const char* t = getenv("TMPDIR"); t && *t == '/') {
            bases.push_back(t);
        }
        bases.push_back("/tmp");
        for (const std::string& base : bases) {
            std::string pattern = base + "/vpdf-synctex-XXXXXX";
            if (mkdtemp(&pattern[0])) {
                folder = pattern;
                OwnFile made;
                if (!made.Open(folder, kOwnFolderOnly)) {
                    return false;
                }
                dirFd = made.ReleaseDir();
                return true;
            }
        }
        return false;
    }
    // name ("s.synctex" or "s.synctex.gz") leads to the file open as fd.
    bool Link(const char* name, int fd) {
        std::string to = "/proc/self/fd/" + std::to_string(fd);
        return symlinkat(to.c_str(), dirFd, name) == 0;
    }
    // The name the library is given.
    std::string Output() const { return folder + "/s.synctex"; }

  private:
    std::string folder;
    int dirFd = -1;
};

bool EndsWith(const char* s, const char* end) {
    size_t n = strlen(s), m = strlen(end);
    return n >= m && strcmp(s + n - m, end) == 0;
}

}  // namespace

SyncTex::~SyncTex() {
    if (scanner) {
        synctex_dyn::synctex_scanner_free((synctex_scanner_p)scanner);
    }
}

int SyncTex::RebuildIndex() {
    if (scanner) {
        synctex_dyn::synctex_scanner_free((synctex_scanner_p)scanner);
        scanner = nullptr;
    }
    std::string path = WideToOsPath(syncFilePath);
    if (path.empty()) {
        return kSyncOutOfMemory;
    }
    // Each of the two names that holds something must be a regular file the
    // checked opener takes, or nothing is read; the library is then handed
    // those very files.
    const std::string names[2] = {path + ".gz", path};
    OwnFile sides[2];
    bool any = false;
    for (int i = 0; i < 2; i++) {
        if (sides[i].Open(names[i], kOwnRead)) {
            any = true;
        } else if (sides[i].Error() != ENOENT && sides[i].Error() != ENOTDIR) {
            LogF("SyncTeX: %s", sides[i].Why().c_str());
            return kSyncCannotOpen;
        }
    }
    if (!dynlib::Loads(dynlib::kSynctex)) {
        LogF("SyncTeX: %s", dynlib::MissingText(dynlib::kSynctex).c_str());
        return kSyncCannotOpen;
    }
    if (!any) {
        return kSyncNoSyncFile;
    }
    CheckedHandOver handOver;
    if (!handOver.Make() || (sides[0].Fd() >= 0 && !handOver.Link("s.synctex.gz", sides[0].Fd())) ||
        (sides[1].Fd() >= 0 && !handOver.Link("s.synctex", sides[1].Fd()))) {
        LogF("SyncTeX: no private temporary folder to read %s through: %s", path.c_str(), strerror(errno));
        return kSyncCannotOpen;
    }
    // Which of the two files the library chose, by the name it was handed.
    auto chosenSide = [&](const char* chosen) { return EndsWith(chosen, ".gz") ? 0 : 1; };
    // The library chooses between base.synctex and base.synctex.gz by
    // itself; it is asked not to parse yet, so that the file it chose can
    // be looked at first.
    synctex_scanner_p s = synctex_dyn::synctex_scanner_new_with_output_file(handOver.Output().c_str(), nullptr, 0);
    if (!s) {
        return kSyncNoSyncFile;
    }
    const char* chosen = synctex_dyn::synctex_scanner_get_synctex(s);
    int side = chosen ? chosenSide(chosen) : -1;
    if (side >= 0) {
        // A file that is refused below is not read again until it changes:
        // every query would otherwise parse it anew, and the library keeps
        // what it allocated for each refused parse.
        StoreStatus(OsPathToWide(names[side].c_str()).c_str());
        dirty = false;
    }
    if (side < 0 || sides[side].Fd() < 0 || !DeclaresAnInput(sides[side].Fd())) {
        synctex_dyn::synctex_scanner_free(s);
        return kSyncCannotOpen;
    }
    // A refused file leaves no scanner to free (the library keeps it).
    s = synctex_dyn::synctex_scanner_parse(s);
    if (!s) {
        return kSyncNoSyncFile;
    }
    scanner = s;
    dirty = false;
    // Watch the file the library actually read, so that a rebuilt
    // .synctex.gz is noticed too.
    const char* real = synctex_dyn::synctex_scanner_get_synctex(s);
    std::wstring realPath = real ? OsPathToWide(names[chosenSide(real)].c_str()) : std::wstring(syncFilePath);
    StoreStatus(realPath.c_str());
    return kSyncOk;
}

int SyncTex::PointToSource(int pageNo, IntPoint pt, wchar_t** filename, unsigned* line, unsigned* col) {
    if (NeedsRebuild() && RebuildIndex() != kSyncOk) {
        return kSyncCannotOpen;
    }
    if (!scanner) {
        return kSyncCannotOpen;
    }
    synctex_scanner_p s = (synctex_scanner_p)scanner;
    if (synctex_dyn::synctex_edit_query(s, pageNo, (float)pt.x, (float)pt.y) < 0) {
        return kSyncNoInfoHere;
    }
    synctex_node_p node = synctex_dyn::synctex_scanner_next_result(s);
    if (!node) {
        return kSyncNoInfoHere;
    }
    const char* name = synctex_dyn::synctex_scanner_get_name(s, synctex_dyn::synctex_node_tag(node));
    if (!name) {
        return kSyncUnknownSource;
    }
    ScopedFree<wchar_t> wide(NameToWide(name, strlen(name)));
    if (!wide) {
        return kSyncOutOfMemory;
    }
    std::wstring unmangled(wide.Get());
    UnmangleName(unmangled);
    wchar_t* full = PrependDir(unmangled.c_str());
    if (!full) {
        return kSyncOutOfMemory;
    }
    free(*filename);
    *filename = full;
    int l = synctex_dyn::synctex_node_line(node);
    *line = l > 0 ? (unsigned)l : 0;
    // SyncTeX records no columns; 0 stands for the whole line.
    *col = 0;
    return kSyncOk;
}

int SyncTex::SourceToRects(const wchar_t* srcfilename,
                           unsigned line,
                           unsigned col,
                           unsigned* page,
                           GrowArray<IntRect>& rects) {
    (void)col;
    if (NeedsRebuild() && RebuildIndex() != kSyncOk) {
        return kSyncCannotOpen;
    }
    if (!scanner) {
        return kSyncCannotOpen;
    }
    if (!srcfilename) {
        return kSyncInvalidArgument;
    }
    synctex_scanner_p s = (synctex_scanner_p)scanner;
    ScopedFree<wchar_t> srcPath(PrependDir(srcfilename));
    if (!srcPath) {
        return kSyncOutOfMemory;
    }
    // The library answers an unknown name with no results (and a warning on
    // stdout), so the name is looked up first.
    std::string name = WideToOsPath(srcPath);
    // The library is handed the file under a name of its own (see
    // CheckedHandOver), so a name below the document's folder is first
    // asked for relative to it, as the library would do from the file's
    // real place.
    ScopedFree<wchar_t> docDirW(PathGetDir(syncFilePath));
    std::string docDir = docDirW ? WideToOsPath(docDirW) + "/" : std::string();
    if (!docDir.empty() && name.size() > docDir.size() && name.compare(0, docDir.size(), docDir) == 0 &&
        synctex_dyn::synctex_scanner_get_tag(s, name.c_str() + docDir.size()) != 0) {
        name = name.substr(docDir.size());
    } else if (synctex_dyn::synctex_scanner_get_tag(s, name.c_str()) == 0) {
        ScopedFree<char> ansi(text::WideToCodePage(srcPath, 0));
        if (!ansi || synctex_dyn::synctex_scanner_get_tag(s, ansi) == 0) {
            return kSyncUnknownSource;
        }
        name = ansi.Get();
    }
    if (synctex_dyn::synctex_display_query(s, name.c_str(), (int)line, 0, -1) <= 0) {
        return kSyncNoPointForLine;
    }
    rects.Reset();
    int pageCount = engine->GetPageCount();
    int firstPage = 0;
    while (synctex_node_p node = synctex_dyn::synctex_scanner_next_result(s)) {
        int p = synctex_dyn::synctex_node_page(node);
        // Results on pages the document does not have are passed over.
        if (p < 1 || p > pageCount) {
            continue;
        }
        if (firstPage == 0) {
            firstPage = p;
        } else if (p != firstPage) {
            continue;
        }
        float v = synctex_dyn::synctex_node_box_visible_v(node);
        float height = synctex_dyn::synctex_node_box_visible_height(node);
        DoubleRect r(synctex_dyn::synctex_node_box_visible_h(node), v - height,
                     synctex_dyn::synctex_node_box_visible_width(node),
                     height + synctex_dyn::synctex_node_box_visible_depth(node));
        rects.Append(r.RoundOutward());
    }
    if (firstPage == 0) {
        return kSyncNoPointForLine;
    }
    *page = (unsigned)firstPage;
    return kSyncOk;
}
