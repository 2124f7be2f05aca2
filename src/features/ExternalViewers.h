// Opening the current document in another program: the viewers configured
// in the settings, and the PDF readers located through the registry.
// Programs start with an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

// One ExternalViewers entry of the settings (fields may be null).
struct ExternalViewerEntry {
    const wchar_t* commandLine;
    const wchar_t* name;
    const wchar_t* filter;
};

// The n-th usable entry for the file (entries without a command line or
// whose filter does not match the file's name are skipped): its command line
// is split into arguments first; "%p" becomes the page and "%1" the file
// path inside each argument, or the path is added as a last argument when
// no "%1" is there. Needs DiskAccess (checked by the caller: allowed), an
// existing file and an existing program.
bool OpenWithConfiguredViewer(const std::vector<ExternalViewerEntry>& entries,
                              int n,
                              const wchar_t* filePath,
                              int pageNo,
                              bool diskAccess = true);
// Whether entry e is usable for the file.
bool IsUsableViewerEntry(const ExternalViewerEntry& e, const wchar_t* filePath);

// Locators over the registry; a new path the caller frees, or null.
wchar_t* GetAdobeReaderPath();
wchar_t* GetFoxitReaderPath();
wchar_t* GetPdfXChangePath();
// The XPS viewer and HTML Help of this system: the first of the programs
// below found in a folder of PATH (absolute folders only: the current
// folder is never searched), as an executable file; a new path the caller
// frees, or null.
wchar_t* GetXpsViewerPath();
wchar_t* GetHtmlHelpPath();
// Programs that show XPS documents, and CHM files, in the order they are
// looked for.
constexpr const char* kXpsViewerPrograms[] = {"evince", "okular", "mupdf"};
constexpr const char* kHtmlHelpPrograms[] = {"xchm", "kchmviewer"};

enum class BuiltinViewer { Adobe, Foxit, PdfXChange, XpsViewer, HtmlHelp };

// The arguments each located program gets: the document and, with a loaded
// document, its page (Adobe only from version 6: adobeMajor >= 6).
std::vector<std::wstring> BuiltinViewerArgs(BuiltinViewer kind,
                                            const wchar_t* path,
                                            int pageNo,
                                            bool docLoaded,
                                            int adobeMajor = 0);

// Availability of the PDF readers: a PDF or no document (engineKind 1 or
// 0), DiskAccess, a file path that (when given) still exists, and the
// program located.
bool CanViewWithPdfReader(BuiltinViewer kind, int engineKind, const wchar_t* filePath, bool diskAccess = true);
// Availability of any built-in viewer (engineKind 0: no document loaded).
// The XPS viewer and HTML Help need DiskAccess and an existing file; with a
// document loaded, an XPS engine (kind 2, which no engine here is) or a CHM
// one (kind 8 or 13); without one, a name ending in ".xps" or ".oxps", or
// in ".chm" (any letter case); and the program located.
bool CanViewWithBuiltinViewer(BuiltinViewer kind, int engineKind, const wchar_t* filePath, bool diskAccess = true);
// Locates the program and starts it; false when unavailable.
bool OpenWithBuiltinViewer(BuiltinViewer kind,
                           int engineKind,
                           const wchar_t* filePath,
                           int pageNo,
                           bool docLoaded,
                           bool diskAccess = true);
