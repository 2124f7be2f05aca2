// Where the program keeps its data, the .pdf association, finding TeX
// editors for inverse search, and the default and corrected frame
// rectangles.
#pragma once

#include "base/Geometry.h"

#include "win/registry.h"
#include "win/types.h"

#include <string>

struct HWND__;
typedef HWND__* HWND;

constexpr const wchar_t* kAppName = L"VelloranPDF";
constexpr const wchar_t* kAppDataFolderName = L"VelloranPDF.Zol";
constexpr const wchar_t* kProgId = L"VelloranPDF.Zol";
constexpr const wchar_t* kExeName = L"VelloranPDF.Zol.exe";
constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelloranPDF.Zol";
constexpr const wchar_t* kFileExtsPdfKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf";
// The desktop entry that makes the program a PDF handler for the desktop.
constexpr const char* kDesktopFileName = "VelloranPDF.Zol.desktop";

// Installed (the uninstall key names this program, or it lives under the
// system's program folder) or portable (its settings file sits beside it).
// Decided once.
bool IsPortableInstall();
// The decision for a program at exe.
bool ComputePortableInstall(const wchar_t* exe);
// For tests: forget the decision.
void ResetPortableInstallForTesting();
// The path of a data file (fileName null: the data folder itself): beside
// the program when portable, else in the per-user folder "VelloranPDF.Zol"
// of the local data folder ($XDG_DATA_HOME), made (mode 0700) when missing.
// Null on failure.
wchar_t* AppDataFilePath(const wchar_t* fileName);

// Writes the .pdf association under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE;
// for the current user also the desktop entry and the user's default PDF
// application (mimeapps.list).
void WritePdfAssociation(HKEY hkey);
// The program opens PDF files: it is the user's desktop default for
// application/pdf (DesktopDefaultApplication) and the user's keys name no
// other program.
bool IsRegisteredPdfHandler();
// The desktop file id of the default application for a MIME type, found as
// xdg-mime finds it: the mimeapps.list files of $XDG_CONFIG_HOME,
// $XDG_CONFIG_DIRS, then $XDG_DATA_HOME and $XDG_DATA_DIRS (applications/),
// each with the lists of the desktops of $XDG_CURRENT_DESKTOP first, where
// an entry counts only when its program exists; then defaults.list and
// mimeinfo.cache; then the desktop file declaring the type with the highest
// InitialPreference. Empty when there is none.
std::string DesktopDefaultApplication(const std::string& type);
// The program (a real path) that a desktop file id runs, found in the data
// folders; empty when there is no such file or program.
std::string DesktopEntryProgram(const std::string& desktopId);
// Writes the association for the user and the machine when the registry may
// be written, and records it in the settings.
void RegisterAsPdfHandler();

// The desktop entry text that opens PDF files with the program at exePath
// (UTF-8); false when the path cannot be carried by a desktop entry.
bool MakePdfDesktopEntry(const std::string& exePath, std::string* entry);
// Makes desktopFile the default application for application/pdf in the
// mimeapps.list at path, keeping everything else of the file.
bool SetDefaultPdfApplication(const std::string& mimeappsPath, const std::string& desktopFile);

// The inverse-search command of the first TeX editor found through the
// registry, then of the editors found on the PATH ("notepad %f" when none
// is), each found one also added to the combo box when one is given. The
// caller frees the result.
wchar_t* DetectTeXEditors(HWND comboBox);

// Sends one command text to a running instance over DDE ("CORVINA" /
// "control", one conversation); true when it acknowledged positively.
bool SendDdeCommand(const wchar_t* command);

// The program's edit fields: everything selected when they get the focus
// from the keyboard (or from a click that selects nothing), and
// Ctrl+Backspace deleting the word before the caret. Called by an edit
// field's window procedure before the control's own; true when the message
// was handled here.
constexpr UINT kEditSelectAllMsg = 0x8001;
constexpr UINT kEditDeleteWordMsg = 0x8002;
bool HandleEditControlMessage(UINT msg, HWND hwnd, WPARAM wParam);

IntRect GetDefaultWindowRect();
// Moves and resizes a remembered frame rectangle so that it can be used on
// the current screen (never growing or shifting a usable one).
void EnsureWindowRectVisible(IntRect& rect);
// The same against a given work area and caption height (for tests).
void FitWindowRectToWorkArea(IntRect& rect, const IntRect& work, int captionDy);
