// Printers: the built-in file printer "PDF" and the destinations of the CUPS
// scheduler (CUPS_SERVER / client.conf choose which one), with their paper
// sizes, bins and duplex ability. A printer DC of a CUPS destination spools
// its PDF at EndDoc with `lp`, started with an argument vector, carrying the
// DEVMODE's copies, duplex, paper and colour as job options.
#pragma once

#include "win/gdi.h"
#include "win/msgbox.h"

#include <string>
#include <vector>

#ifndef ERROR_INVALID_PRINTER_NAME
#define ERROR_INVALID_PRINTER_NAME 1801L
#endif

struct PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    DEVMODEW* pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};

#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040

// A printer by name; *printer receives a handle for ClosePrinter. An unknown
// name fails with ERROR_INVALID_PRINTER_NAME.
BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, void* defaults);
BOOL ClosePrinter(HANDLE printer);
// Level 2 only: the record and its strings (and DEVMODE) in one buffer of
// `size` bytes; too small a buffer sets *needed and fails with
// ERROR_INSUFFICIENT_BUFFER.
BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);

#define DM_OUT_BUFFER 2
#define DM_IN_BUFFER 8
// mode 0: the size of the printer's DEVMODE; with DM_OUT_BUFFER the
// printer's defaults are written to out (merged with `in` when DM_IN_BUFFER).
// Returns IDOK or the size, or a negative value on failure.
LONG DocumentPropertiesW(HWND owner, HANDLE printer, LPWSTR device, DEVMODEW* out, DEVMODEW* in, DWORD mode);

#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_BINNAMES 12
#define DC_PAPERNAMES 16
// DC_PAPERS: WORDs; DC_PAPERSIZE: POINTs in tenths of a millimetre;
// DC_PAPERNAMES: 64 characters each; DC_BINS: WORDs; DC_BINNAMES: 24
// characters each; DC_DUPLEX: 1 when the printer prints both sides.
// Returns the number of items, or -1 for an unknown printer or capability.
int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW* mode);

// The layer's own view of the printers (also used by the print dialog).
namespace printers {
struct Printer {
    std::wstring name;
    bool isDefault = false;
    bool isFile = false;        // the built-in PDF printer
    bool duplex = false;        // prints both sides
    std::vector<short> papers;  // DMPAPER values
    short defaultPaper = DMPAPER_A4;
    std::wstring port;
};
// The built-in printer first, then the CUPS destinations (none when no
// scheduler answers).
std::vector<Printer> List();
bool Find(const std::wstring& name, Printer* out);
// Paper size in thousandths of an inch for a DMPAPER value; false for one
// the layer does not know.
bool PaperSizeMils(short dmPaper, int* width, int* height);
// The `lp` argument vector that spools file to the printer with the
// DEVMODE's options (mode may be null).
std::vector<std::string> LpArguments(const std::wstring& printer,
                                     const DEVMODEW* mode,
                                     const std::string& title,
                                     const std::string& file);
// Runs `lp` (no shell) with LpArguments; false when it cannot be started or
// fails.
// With fd (an open file, which may have no name any more), lp reads that
// file: it is handed to lp as its descriptor 3 and named "/dev/fd/3".
bool Spool(const std::wstring& printer,
           const DEVMODEW* mode,
           const std::string& title,
           const std::string& file,
           int fd = -1);
}  // namespace printers
