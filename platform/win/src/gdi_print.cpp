// Printer DCs: pages drawn into a PDF document at the printer's resolution.
#include "gdi_dc.h"
#include "gdiplus_print_internal.h"

#include "win/file.h"
#include "win/kernel.h"
#include "win/utf8.h"
#include "win/winspool.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

using namespace gdi::detail;

namespace {

constexpr int kPrinterDpi = 600;
// A4 in thousandths of an inch.
constexpr int kPaperWidthMils = 8268;
constexpr int kPaperHeightMils = 11693;

// The folder of temporary files: TMPDIR, else /tmp.
std::string TempFolder() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The document being printed, written as it is made into a private
// temporary file (mode 0600), so that a long job holds no more of it in
// memory than its current page. The file has no name from the moment it is
// open (it is used through its descriptor alone, lp reads it as one): a
// killed job leaves nothing behind.
struct SpoolFile {
    int fd = -1;
    bool failed = false;
    int error = 0;  // errno's value of the first failed write

    bool Open() {
        std::string folder = TempFolder();
        // What killed jobs of earlier versions left under a name, and the
        // font files of killed jobs (which keep theirs while they print).
        RemoveStaleTemps(folder, "vpdf-print-");
        RemoveStaleTemps(folder, "DG+");
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int tries = 0; tries < 100; tries++) {
            unsigned char r[6];
            if (getrandom(r, sizeof(r), 0) != (ssize_t)sizeof(r)) {
                return false;
            }
            std::string name = "vpdf-print-";
            for (unsigned char c : r) {
                name += kChars[c % 62];
            }
            OwnFile f;
            if (f.Open(folder + "/" + name, kOwnNew, 0600)) {
                if (!f.Remove()) {
                    return false;
                }
                fd = f.Release();
                return true;
            }
            if (f.Error() != EEXIST) {
                fprintf(stderr, "print: no temporary file: %s\n", f.Why().c_str());
                return false;
            }
        }
        return false;
    }
    // Starts the document again (an aborted job keeps nothing).
    void Clear() {
        if (fd >= 0 && ftruncate(fd, 0) != 0) {
            failed = true;
        }
    }
    ~SpoolFile() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

bool WriteAll(int fd, const unsigned char* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
    auto* spool = static_cast<SpoolFile*>(closure);
    if (!WriteAll(spool->fd, data, length)) {
        if (!spool->failed) {
            spool->error = errno ? errno : EIO;
        }
        spool->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Copies the spooled document to an open file (WriteAll on a descriptor,
// or WriteFile on a handle).
template <typename Out>
bool CopySpoolWith(const SpoolFile& spool, Out write) {
    if (spool.failed) {
        errno = spool.error ? spool.error : EIO;
        return false;
    }
    if (lseek(spool.fd, 0, SEEK_SET) != 0) {
        return false;
    }
    unsigned char buf[1 << 16];
    for (;;) {
        ssize_t n = read(spool.fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!write(buf, (size_t)n)) {
            return false;
        }
    }
}

bool CopySpool(const SpoolFile& spool, int out) {
    return CopySpoolWith(spool, [out](const unsigned char* data, size_t n) { return WriteAll(out, data, n); });
}

bool CopySpool(const SpoolFile& spool, HANDLE out) {
    return CopySpoolWith(spool, [out](const unsigned char* data, size_t n) {
        DWORD written = 0;
        return WriteFile(out, data, (DWORD)n, &written, nullptr) && written == n;
    });
}

class PrinterDC final : public DeviceContext {
  public:
    PrinterDC(cairo_surface_t* pdf, SpoolFile* sink, SIZE pixels)
        : DeviceContext(pdf, POINT{0, 0}, nullptr), sink(sink), pixels(pixels) {
        deviceScale = 72.0 / kPrinterDpi;
        Apply();
    }
    ~PrinterDC() override {
        cairo_surface_finish(Surface());
        ReleasePageSurfaces();
        delete sink;
    }
    void ReleasePageSurfaces() {
        for (cairo_surface_t* s : pageSurfaces) {
            cairo_surface_destroy(s);
        }
        pageSurfaces.clear();
    }
    bool IsPrinter() const override { return true; }
    int Dpi() const override { return kPrinterDpi; }
    SIZE DeviceSize() const override { return pixels; }
    int PrinterCaps(int index) const override {
        switch (index) {
            case PHYSICALWIDTH:
                return pixels.cx;
            case PHYSICALHEIGHT:
                return pixels.cy;
            default:
                return 0;  // no unprintable margins
        }
    }

    SpoolFile* sink;
    SIZE pixels;
    std::wstring printer;
    DEVMODEW mode{};
    bool hasMode = false;
    std::string title;
    std::string output;
    bool inDoc = false;
    int pagesShown = 0;
    bool pageDrawn = false;
    // The images drawn on the page (KeepUntilPageEnd).
    std::vector<cairo_surface_t*> pageSurfaces;
};

class ScreenDC final : public DeviceContext {
  public:
    explicit ScreenDC(cairo_surface_t* s) : DeviceContext(s, POINT{0, 0}, nullptr) {}
};

PrinterDC* AsPrinter(HDC dc) {
    return GetObjectType(dc) ? dynamic_cast<PrinterDC*>(dc) : nullptr;
}

// Hands the spooled document to `lp`, which has read it by the time it
// returns.
bool SpoolToCups(PrinterDC* p) {
    bool ok = !p->sink->failed;
    ok = ok && printers::Spool(p->printer, p->hasMode ? &p->mode : nullptr, p->title, std::string(), p->sink->fd);
    if (!ok) {
        SetLastError(ERROR_WRITE_FAULT);
    }
    return ok;
}

// The documents folder's rule in the user's user-dirs.dirs
// (XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path, as
// xdg-user-dir reads it); empty when there is none.
std::string DocumentsRule(const std::string& home) {
    const char* config = getenv("XDG_CONFIG_HOME");
    std::string file = (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    OwnFile f;
    std::string text;
    if (!f.Open(file, kOwnRead) || ReadOwnFile(f.Fd(), 1 << 16, &text) != 0) {
        return std::string();
    }
    std::string rule;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        static const char kKey[] = "XDG_DOCUMENTS_DIR=\"";
        size_t lead = line.find_first_not_of(" \t");
        if (lead == std::string::npos || line.compare(lead, sizeof(kKey) - 1, kKey) != 0) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (size_t i = lead + sizeof(kKey) - 1; i < line.size(); i++) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size()) {
                i++;
            }
            value += line[i];
        }
        if (!closed) {
            continue;
        }
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            rule = home + value.substr(5);
        } else if (!value.empty() && value[0] == '/') {
            rule = value;
        }
    }
    return rule;
}

// The file printer's folder: VPDF_PRINT_DIR, else the user's documents
// folder (the rule of user-dirs.dirs, else ~/Documents), made when it is
// missing. Empty with *why when there is none.
std::string FilePrinterFolder(std::string* why) {
    const char* dir = getenv("VPDF_PRINT_DIR");
    if (dir && *dir) {
        return dir;
    }
    const char* home = getenv("HOME");
    if (!home || *home != '/') {
        *why = "there is no home folder (HOME is not set) for the documents folder";
        return std::string();
    }
    std::string docs = DocumentsRule(home);
    if (docs.empty()) {
        docs = std::string(home) + "/Documents";
    }
    if (mkdir(docs.c_str(), 0777) != 0 && errno != EEXIST) {
        *why = "the documents folder " + docs + " cannot be made: " + strerror(errno);
        return std::string();
    }
    return docs;
}

// Keeps a document of the file printer under the name of the printed
// document ("name.pdf", else "name (2).pdf", ...), never replacing a file.
// The document is written whole to a temporary file in the folder first,
// synced, and only then given its name by the file replacer, which never
// replaces a file here: a name in the folder always holds a whole document.
std::mutex gOutputFailureLock;
std::string gOutputFailure;
// The file the file printer wrote for the last document of this thread.
thread_local std::string tOutputFile;

void SetOutputFailure(const std::string& text) {
    std::lock_guard<std::mutex> guard(gOutputFailureLock);
    gOutputFailure = text;
}

// A failed write of the document names the file and the cause; a full
// disk gets its own code.
bool OutputFailed(const std::string& file, int e, const std::string& words = std::string()) {
    SetOutputFailure("cannot write " + file + ": " + (words.empty() ? std::string(strerror(e ? e : EIO)) : words));
    SetLastError(e == ENOSPC || e == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    return false;
}

// Said as every writer of a file says it.
void OutputWarning(const std::string& file, const FileReplacer& r) {
    std::string warnings = r.WarningText(file + " is written");
    if (!warnings.empty()) {
        fputs(warnings.c_str(), stderr);
    }
}

bool WriteToFilePrinter(PrinterDC* p) {
    std::string name = p->title;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    if (name.empty() || name == "." || name == "..") {
        name = "document";
    }
    std::string why;
    std::string named = FilePrinterFolder(&why);
    if (named.empty()) {
        return OutputFailed("the printed document", ENOENT, why);
    }
    // The folder is the user's choice or the user's own: the links on its
    // way are held to the rule of shared folders (a link another user put
    // in a sticky folder is not followed), and the document is made in the
    // folder they lead to.
    OwnFile dir;
    if (!dir.Open(named, kOwnFolderOnly)) {
        return OutputFailed(named, dir.Error(), dir.Why());
    }
    std::string folder = dir.Folder() == "/" ? std::string() : dir.Folder();
    std::string first = folder + "/" + name + ".pdf";
    FileReplacer r;
    if (!r.BeginNew(first.c_str())) {
        return OutputFailed(first, r.Error(), r.ErrorText());
    }
    if (!CopySpool(*p->sink, r.Fd())) {
        return OutputFailed(first, errno);
    }
    std::string path;
    for (int n = 1; n < 1000; n++) {
        path = n > 1 ? folder + "/" + name + " (" + std::to_string(n) + ").pdf" : first;
        if (r.CommitAsNew(path)) {
            OutputWarning(path, r);
            SetOutputFailure(std::string());
            tOutputFile = path;
            return true;
        }
        if (r.Error() != EEXIST) {
            return OutputFailed(path, r.Error(), r.ErrorText());
        }
    }
    return OutputFailed(path, EEXIST);
}

// The document written to a file that was named for it, replacing the file
// whole (see CreateFileTransactedW); a fifo or device is written as it is.
bool WriteToOutputFile(PrinterDC* p) {
    std::wstring path = OsPathToWide(p->output.c_str());
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HANDLE h = tx && tx != INVALID_HANDLE_VALUE
                   ? CreateFileTransactedW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr, tx, nullptr, nullptr)
                   : INVALID_HANDLE_VALUE;
    bool ok;
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_SUPPORTED) {
        int fd = open(p->output.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        ok = fd >= 0 && CopySpool(*p->sink, fd);
        if (fd >= 0 && close(fd) != 0) {
            ok = false;
        }
    } else {
        ok = h != INVALID_HANDLE_VALUE && CopySpool(*p->sink, h);
        if (h != INVALID_HANDLE_VALUE) {
            ok = CloseHandle(h) && ok;
        }
        ok = ok && CommitTransaction(tx);
        if (!ok && tx && tx != INVALID_HANDLE_VALUE) {
            RollbackTransaction(tx);
        }
    }
    if (tx && tx != INVALID_HANDLE_VALUE) {
        CloseHandle(tx);
    }
    if (!ok) {
        int e = errno;
        OutputFailed(p->output, e);
        return false;
    }
    SetOutputFailure(std::string());
    return ok;
}

}  // namespace

namespace gdiplus_detail {

bool KeepUntilPageEnd(DeviceContext* dc, cairo_surface_t* surface) {
    PrinterDC* p = dc ? dynamic_cast<PrinterDC*>(dc) : nullptr;
    if (!p || !surface) {
        return false;
    }
    p->pageSurfaces.push_back(cairo_surface_reference(surface));
    return true;
}

}  // namespace gdiplus_detail

std::string GetPrintOutputFile() {
    return tOutputFile;
}

std::string GetPrintOutputFailure() {
    std::lock_guard<std::mutex> guard(gOutputFailureLock);
    return gOutputFailure;
}

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode) {
    LPCWSTR which = device ? device : driver;
    std::string name = which ? utf8::FromWide(which) : std::string();
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (name == "DISPLAY" || name == "\\\\.\\DISPLAY1") {
        cairo_surface_t* nowhere = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        HDC dc = new ScreenDC(nowhere);
        cairo_surface_destroy(nowhere);
        return dc;
    }
    // The paper of the DEVMODE (a known DMPAPER size, else its width and
    // length), turned for landscape.
    int wMils = kPaperWidthMils, hMils = kPaperHeightMils;
    bool known = mode && (mode->dmFields & DM_PAPERSIZE) && printers::PaperSizeMils(mode->dmPaperSize, &wMils, &hMils);
    if (!known && mode && (mode->dmFields & DM_PAPERWIDTH) && (mode->dmFields & DM_PAPERLENGTH) &&
        mode->dmPaperWidth > 0 && mode->dmPaperLength > 0) {
        wMils = mode->dmPaperWidth * 1000 / 254;
        hMils = mode->dmPaperLength * 1000 / 254;
    }
    if (mode && (mode->dmFields & DM_ORIENTATION) && mode->dmOrientation == DMORIENT_LANDSCAPE) {
        std::swap(wMils, hMils);
    }
    auto* sink = new SpoolFile();
    if (!sink->Open()) {
        delete sink;
        SetLastError(ERROR_WRITE_FAULT);
        return nullptr;
    }
    double wpt = wMils * 72.0 / 1000, hpt = hMils * 72.0 / 1000;
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(Collect, sink, wpt, hpt);
    if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(pdf);
        delete sink;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SIZE pixels{wMils * kPrinterDpi / 1000, hMils * kPrinterDpi / 1000};
    auto* dc = new PrinterDC(pdf, sink, pixels);
    cairo_surface_destroy(pdf);
    dc->printer = utf8::ToWide(name);
    if (mode) {
        dc->mode = *mode;
        dc->hasMode = true;
    }
    return dc;
}

int StartDocW(HDC dc, const DOCINFOW* info) {
    tOutputFile.clear();
    PrinterDC* p = AsPrinter(dc);
    if (!p || p->inDoc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    SetOutputFailure(std::string());  // a new document: an old failure is no longer its
    p->output = info ? WideToOsPath(info->lpszOutput) : std::string();
    p->title = info && info->lpszDocName ? utf8::FromWide(info->lpszDocName) : std::string();
    p->inDoc = true;
    return 1;
}

int StartPage(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p || !p->inDoc) {
        return -1;
    }
    p->pageDrawn = true;
    return 1;
}

int EndPage(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p || !p->inDoc) {
        return -1;
    }
    cairo_show_page(p->Cairo());
    p->ReleasePageSurfaces();
    p->pagesShown++;
    p->pageDrawn = false;
    return 1;
}

int EndDoc(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p || !p->inDoc) {
        return -1;
    }
    p->inDoc = false;
    cairo_surface_finish(p->Surface());
    if (p->output.empty()) {
        // A CUPS destination gets the document through `lp`, the file
        // printer keeps it in its folder; other names keep nothing.
        printers::Printer dest;
        if (!printers::Find(p->printer, &dest)) {
            return 1;
        }
        if (dest.isFile) {
            return WriteToFilePrinter(p) ? 1 : -1;
        }
        return SpoolToCups(p) ? 1 : -1;
    }
    return WriteToOutputFile(p) ? 1 : -1;
}

int AbortDoc(HDC dc) {
    PrinterDC* p = AsPrinter(dc);
    if (!p) {
        return -1;
    }
    p->inDoc = false;
    p->sink->Clear();
    p->ReleasePageSurfaces();
    return 1;
}

BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size) {
    std::wstring name = L"PDF";
    for (const printers::Printer& p : printers::List()) {
        if (p.isDefault) {
            name = p.name;
            break;
        }
    }
    const wchar_t* kName = name.c_str();
    const DWORD needed = (DWORD)(name.size() + 1);
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    wmemcpy(buffer, kName, needed);
    *size = needed;
    return TRUE;
}
