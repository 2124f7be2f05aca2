// Printers: the built-in file printer and the CUPS destinations, the
// printer records and capabilities read from them, and spooling with `lp`.
#include "win/winspool.h"

#include "win/errors.h"
#include "win/kernel.h"
#include "win/program_path.h"
#include "win/utf8.h"

#include "win/dynlibs.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// Passed to posix_spawn so that lp runs with this process's environment.
extern char** environ;

namespace printers {
namespace {

// Name of the built-in file printer, always listed first.
constexpr wchar_t kFilePrinter[] = L"PDF";
// The one paper bin reported by every printer.
constexpr WORD kAutoBin = 7;  // "automatically select"
constexpr wchar_t kAutoBinName[] = L"Automatically Select";

// dm is the paper code used in DEVMODEW; wMils and hMils give the size in thousandths of an inch.
struct Paper {
    short dm;
    int wMils, hMils;
    const char* lpName;  // the media name `lp` takes
};
// Table order is both the search order for size matching and the order of the file printer's paper
// list.
const Paper kPapers[] = {
    {DMPAPER_LETTER, 8500, 11000, "Letter"}, {3, 11000, 17000, "Tabloid"},     {DMPAPER_LEGAL, 8500, 14000, "Legal"},
    {7, 7250, 10500, "Executive"},           {DMPAPER_A3, 11693, 16535, "A3"}, {DMPAPER_A4, 8268, 11693, "A4"},
    {DMPAPER_A5, 5827, 8268, "A5"},          {13, 7165, 10118, "B5"},          {70, 4134, 5827, "A6"},
};

// Linear search by paper code; null for a code not in the table.
const Paper* PaperOf(short dm) {
    for (const Paper& p : kPapers) {
        if (p.dm == dm) {
            return &p;
        }
    }
    return nullptr;
}

// CUPS sizes are in hundredths of a millimetre; a paper matches within 1 mm.
short PaperFromCupsSize(int width, int length) {
    // Converting mils to hundredths of a millimetre: A4 is 8268 × 2.54 + 0.5, which truncates to
    // 21001, so a CUPS width of 21000 differs by 1 and matches. The first paper in table order
    // within 100 on both sides wins, and 0 means no match.
    for (const Paper& p : kPapers) {
        int w = (int)(p.wMils * 2.54 + 0.5), h = (int)(p.hMils * 2.54 + 0.5);
        if (std::abs(w - width) <= 100 && std::abs(h - length) <= 100) {
            return p.dm;
        }
    }
    return 0;
}

void AddCupsDestinations(std::vector<Printer>* out) {
    cups_dest_t* dests = nullptr;
    // A failed lookup gives a count of zero or less, so the loop is skipped and only the file
    // printer remains.
    int n = dyncups::GetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; i++) {
        cups_dest_t* d = &dests[i];
        if (d->instance) {
            continue;  // instances are option presets of the same queue
        }
        Printer p;
        p.name = utf8::ToWide(d->name);
        p.isDefault = d->is_default != 0;
        // The port name is the destination name behind a CUPS: prefix.
        p.port = L"CUPS:" + p.name;
        cups_dinfo_t* info = dyncups::CopyDestInfo(CUPS_HTTP_DEFAULT, d);
        if (info) {
            // Duplex is reported only when two-sided portrait printing is supported.
            p.duplex =
                dyncups::CheckDestSupported(CUPS_HTTP_DEFAULT, d, info, CUPS_SIDES, CUPS_SIDES_TWO_SIDED_PORTRAIT);
            int count = dyncups::GetDestMediaCount(CUPS_HTTP_DEFAULT, d, info, CUPS_MEDIA_FLAGS_DEFAULT);
            for (int m = 0; m < count; m++) {
                cups_size_t size;
                if (dyncups::GetDestMediaByIndex(CUPS_HTTP_DEFAULT, d, info, m, CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
                    short dm = PaperFromCupsSize(size.width, size.length);
                    // Several CUPS media can fall within the tolerance of one paper, so each paper
                    // code is added only once.
                    if (dm && std::find(p.papers.begin(), p.papers.end(), dm) == p.papers.end()) {
                        p.papers.push_back(dm);
                    }
                }
            }
            // The destination's "media-default"; libcups's own default
            // answer follows the locale instead.
            cups_size_t def;
            ipp_attribute_t* media = dyncups::FindDestDefault(CUPS_HTTP_DEFAULT, d, info, CUPS_MEDIA);
            const char* mediaName = media ? dyncups::ippGetString(media, 0, nullptr) : nullptr;
            bool haveDefault = mediaName && dyncups::GetDestMediaByName(CUPS_HTTP_DEFAULT, d, info, mediaName,
                                                                        CUPS_MEDIA_FLAGS_DEFAULT, &def);
            // Falls back to the library's default media when the destination names no default or
            // that name does not resolve.
            if (!haveDefault) {
                haveDefault = dyncups::GetDestMediaDefault(CUPS_HTTP_DEFAULT, d, info, CUPS_MEDIA_FLAGS_DEFAULT, &def);
            }
            if (haveDefault) {
                // A default that matches no known paper leaves defaultPaper as the Printer record
                // already had it.
                if (short dm = PaperFromCupsSize(def.width, def.length)) {
                    p.defaultPaper = dm;
                }
            }
            dyncups::FreeDestInfo(info);
        }
        // A destination without media information, or with none that matches, is offered A4 and
        // Letter.
        if (p.papers.empty()) {
            p.papers = {DMPAPER_A4, DMPAPER_LETTER};
        }
        out->push_back(p);
    }
    dyncups::FreeDests(n, dests);
}

// A printer handle holds a copy of the record taken when it was opened, so later changes to the
// CUPS destination are not seen through it.
struct OpenPrinter {
    Printer printer;
};

// No check is made, so the handle must come from OpenPrinterW and still be open.
OpenPrinter* AsOpen(HANDLE h) {
    return static_cast<OpenPrinter*>(h);
}

// Fills the printer's default settings; the device name is copied after the whole structure is
// zeroed and is cut to leave room for a terminator.
void FillDevMode(const Printer& p, DEVMODEW* dm) {
    memset(dm, 0, sizeof(*dm));
    wcsncpy(dm->dmDeviceName, p.name.c_str(), CCHDEVICENAME - 1);
    dm->dmSpecVersion = DM_SPECVERSION;
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR | DM_COLLATE;
    // DM_DUPLEX is offered only by duplex printers, which also limits which duplex setting
    // DocumentPropertiesW accepts.
    if (p.duplex) {
        dm->dmFields |= DM_DUPLEX;
    }
    dm->dmOrientation = DMORIENT_PORTRAIT;
    dm->dmPaperSize = p.defaultPaper;
    dm->dmCopies = 1;
    dm->dmDefaultSource = kAutoBin;
    dm->dmColor = DMCOLOR_COLOR;
    dm->dmDuplex = DMDUP_SIMPLEX;
    dm->dmCollate = DMCOLLATE_TRUE;
}

}  // namespace

// Each call queries CUPS afresh; the file printer is always at index 0 and lists every paper in
// the table.
std::vector<Printer> List() {
    std::vector<Printer> out;
    Printer file;
    file.name = kFilePrinter;
    file.isFile = true;
    file.duplex = false;
    file.port = L"FILE:";
    for (const Paper& p : kPapers) {
        file.papers.push_back(p.dm);
    }
    out.push_back(file);
    AddCupsDestinations(&out);
    bool anyDefault = false;
    for (const Printer& p : out) {
        anyDefault = anyDefault || p.isDefault;
    }
    // Without a CUPS default the file printer is the default.
    if (!anyDefault) {
        // Index 0 is the file printer.
        out[0].isDefault = true;
    }
    return out;
}

// Names are compared exactly, with case; since the file printer comes first, a CUPS destination
// with the same name is never returned.
bool Find(const std::wstring& name, Printer* out) {
    for (Printer& p : List()) {
        if (p.name == name) {
            *out = p;
            return true;
        }
    }
    return false;
}

// On false, width and height are left as they were.
bool PaperSizeMils(short dmPaper, int* width, int* height) {
    const Paper* p = PaperOf(dmPaper);
    if (!p) {
        return false;
    }
    *width = p->wMils;
    *height = p->hMils;
    return true;
}

// dmFields is not consulted, so every member is read as it stands. The settings FillDevMode gives,
// with dmCopies 2, for printer Office become: lp -d Office -n 2 -o sides=one-sided -o media=A4 -o
// print-color-mode=color -- file.
std::vector<std::string> LpArguments(const std::wstring& printer,
                                     const DEVMODEW* mode,
                                     const std::string& title,
                                     const std::string& file) {
    std::vector<std::string> args = {"lp", "-d", utf8::FromWide(printer.c_str())};
    if (!title.empty()) {
        args.insert(args.end(), {"-t", title});
    }
    if (mode) {
        // One copy is lp's default, so -n is passed only for more.
        if (mode->dmCopies > 1) {
            args.insert(args.end(), {"-n", std::to_string(mode->dmCopies)});
        }
        // A duplex value other than the three listed adds no sides option.
        if (mode->dmDuplex == DMDUP_VERTICAL) {
            args.insert(args.end(), {"-o", "sides=two-sided-long-edge"});
        } else if (mode->dmDuplex == DMDUP_HORIZONTAL) {
            args.insert(args.end(), {"-o", "sides=two-sided-short-edge"});
        } else if (mode->dmDuplex == DMDUP_SIMPLEX) {
            args.insert(args.end(), {"-o", "sides=one-sided"});
        }
        // A paper code outside the table adds no media option.
        if (const Paper* p = PaperOf(mode->dmPaperSize)) {
            args.insert(args.end(), {"-o", std::string("media=") + p->lpName});
        }
        if (mode->dmColor == DMCOLOR_COLOR) {
            args.insert(args.end(), {"-o", "print-color-mode=color"});
        } else if (mode->dmColor == DMCOLOR_MONOCHROME) {
            args.insert(args.end(), {"-o", "print-color-mode=monochrome"});
        }
    }
    // The -- ends the options, so a file name beginning with a dash is not read as one.
    args.insert(args.end(), {"--", file});
    return args;
}

bool Spool(const std::wstring& printer,
           const DEVMODEW* mode,
           const std::string& title,
           const std::string& file,
           int fd) {
    // With an open descriptor, lp reads the job from its own descriptor 3, which the file actions
    // below set up, instead of from a path.
    std::vector<std::string> args = LpArguments(printer, mode, title, fd >= 0 ? "/dev/fd/3" : file);
    std::vector<char*> argv;
    for (std::string& a : args) {
        // The pointers refer to the strings in args, which outlive the spawn; data() gives the
        // non-const char* that argv needs.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // lp's "request id is ..." line is not the program's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (fd >= 0) {
        // Duplicates the caller's descriptor onto 3 in the child only; the caller's own descriptor
        // is untouched.
        posix_spawn_file_actions_adddup2(&actions, fd, 3);
    }
    pid_t pid = 0;
    std::string lp = FindProgramOnPath("lp");
    // lp not found on the path counts as a spawn failure.
    int rc = lp.empty() ? ENOENT : posix_spawn(&pid, lp.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    // A wait cut short by a signal is retried; any other wait error counts as failure.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // Success means lp exited normally with status 0; being killed by a signal counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace printers

using printers::Printer;

// The handle starts out null, so it is null after any failed lookup; the third argument is
// ignored.
BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, void*) {
    if (!printer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *printer = nullptr;
    Printer p;
    if (!name || !printers::Find(name, &p)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    *printer = new printers::OpenPrinter{p};
    return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
    if (!printer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete printers::AsOpen(printer);
    return TRUE;
}

// Only level 2 is served. needed is set before the size check, so a caller can ask with a null
// buffer, allocate, and ask again.
BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
    printers::OpenPrinter* h = printers::AsOpen(printer);
    if (!h || level != 2 || !needed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Printer& p = h->printer;
    size_t nameBytes = (p.name.size() + 1) * sizeof(WCHAR), portBytes = (p.port.size() + 1) * sizeof(WCHAR);
    // The caller's buffer holds the info structure, then the DEVMODEW, then the name and then the
    // port, each string with its terminator; for the file printer the name takes 4 and the port 6
    // characters.
    size_t total = sizeof(PRINTER_INFO_2W) + sizeof(DEVMODEW) + nameBytes + portBytes;
    *needed = (DWORD)total;
    if (!buffer || size < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Every field not set below is left zero.
    memset(buffer, 0, total);
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    auto* dm = reinterpret_cast<DEVMODEW*>(buffer + sizeof(PRINTER_INFO_2W));
    auto* name = reinterpret_cast<WCHAR*>(buffer + sizeof(PRINTER_INFO_2W) + sizeof(DEVMODEW));
    auto* port = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(name) + nameBytes);
    wmemcpy(name, p.name.c_str(), p.name.size() + 1);
    wmemcpy(port, p.port.c_str(), p.port.size() + 1);
    printers::FillDevMode(p, dm);
    // The pointers point into the caller's buffer, so they stay valid only as long as it does.
    info->pPrinterName = name;
    info->pPortName = port;
    info->pDevMode = dm;
    info->Attributes = PRINTER_ATTRIBUTE_LOCAL | (p.isDefault ? PRINTER_ATTRIBUTE_DEFAULT : 0);
    return TRUE;
}

LONG DocumentPropertiesW(HWND, HANDLE printer, LPWSTR, DEVMODEW* out, DEVMODEW* in, DWORD mode) {
    printers::OpenPrinter* h = printers::AsOpen(printer);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // A mode of 0 asks only for the size of the settings structure.
    if (mode == 0) {
        return (LONG)sizeof(DEVMODEW);
    }
    // Without DM_OUT_BUFFER or an output buffer nothing is written, yet the call still returns
    // IDOK.
    if ((mode & DM_OUT_BUFFER) && out) {
        DEVMODEW dm;
        printers::FillDevMode(h->printer, &dm);
        // The settings are merged into a local copy first, so in and out may be the same buffer.
        if ((mode & DM_IN_BUFFER) && in) {
            // Only fields that both the input marks and the printer offers are taken; a setting
            // outside that set keeps the printer's default.
            DWORD f = in->dmFields & dm.dmFields;
            if (f & DM_ORIENTATION)
                dm.dmOrientation = in->dmOrientation;
            if (f & DM_PAPERSIZE)
                dm.dmPaperSize = in->dmPaperSize;
            if (f & DM_COPIES)
                dm.dmCopies = in->dmCopies;
            if (f & DM_DEFAULTSOURCE)
                dm.dmDefaultSource = in->dmDefaultSource;
            if (f & DM_COLOR)
                dm.dmColor = in->dmColor;
            if (f & DM_DUPLEX)
                dm.dmDuplex = in->dmDuplex;
            if (f & DM_COLLATE)
                dm.dmCollate = in->dmCollate;
        }
        *out = dm;
    }
    return IDOK;
}

// The device is looked up by name on each call; the port and the settings arguments are ignored. A
// null output asks only for the count.
int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR, WORD capability, LPWSTR output, const DEVMODEW*) {
    Printer p;
    if (!device || !printers::Find(device, &p)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return -1;
    }
    switch (capability) {
        case DC_PAPERS:
            if (output) {
                auto* w = reinterpret_cast<WORD*>(output);
                for (size_t i = 0; i < p.papers.size(); i++) {
                    w[i] = (WORD)p.papers[i];
                }
            }
            return (int)p.papers.size();
        case DC_PAPERSIZE:
            if (output) {
                auto* pt = reinterpret_cast<POINT*>(output);
                for (size_t i = 0; i < p.papers.size(); i++) {
                    int w = 0, h = 0;
                    printers::PaperSizeMils(p.papers[i], &w, &h);
                    // Converts mils to tenths of a millimetre, rounding down: A4's 8268 × 254 /
                    // 1000 gives 2100, and 11693 gives 2970.
                    pt[i] = POINT{(LONG)(w * 254 / 1000), (LONG)(h * 254 / 1000)};
                }
            }
            return (int)p.papers.size();
        case DC_PAPERNAMES:
            if (output) {
                for (size_t i = 0; i < p.papers.size(); i++) {
                    const printers::Paper* paper = printers::PaperOf(p.papers[i]);
                    std::wstring n = utf8::ToWide(paper ? paper->lpName : "");
                    // Each name fills a 64-character slot, zero-padded and cut to 63 characters,
                    // so it is always terminated.
                    wmemset(output + i * 64, 0, 64);
                    wcsncpy(output + i * 64, n.c_str(), 63);
                }
            }
            return (int)p.papers.size();
        case DC_BINS:
            if (output) {
                *reinterpret_cast<WORD*>(output) = printers::kAutoBin;
            }
            return 1;
        case DC_BINNAMES:
            if (output) {
                // The one bin name fills a 24-character slot, cut to 23 characters.
                wmemset(output, 0, 24);
                wcsncpy(output, printers::kAutoBinName, 23);
            }
            return 1;
        case DC_DUPLEX:
            // 1 for a duplex printer, else 0, and never an error for a known printer.
            return p.duplex ? 1 : 0;
        default:
            // Any other capability fails with -1.
            SetLastError(ERROR_NOT_SUPPORTED);
            return -1;
    }
}
