// The restrictions an administrator sets in VelloranPDF_Restrict.ini beside
// the program, and launching links and files outside the viewer, which those
// restrictions govern.
//
// The file is in the settings text format: a block "Policies" with one
// integer per right ("InternetAccess = 1" ...), and the lists
// "LinkProtocols" and "SafeFileTypes", separated by ",", ":", ";" or blanks.
// Without a "Policies" block nothing is allowed.
//
// Nothing is ever started through a shell: URLs and files go to xdg-open as
// its one argument.
#pragma once

#include "base/GrowArray.h"

#include "win/types.h"

#include <cstdint>
#include <string>

struct WindowInfo;
struct HWND__;
typedef HWND__* HWND;

enum : uint32_t {
    Perm_InternetAccess = 0x1,
    Perm_DiskAccess = 0x2,
    Perm_SavePreferences = 0x4,
    Perm_RegistryAccess = 0x8,
    Perm_PrinterAccess = 0x10,
    Perm_CopySelection = 0x20,
    Perm_FullscreenAccess = 0x40,
    // Removing signatures; granted only when no restrictions are in force.
    Perm_RemoveSignature = 0x80,
    Perm_All = 0xFFFFFF,
    // Restrictions are in force (file, "-restrict", plugin mode, stress test).
    Perm_RestrictedUse = 0x1000000,
};

constexpr const wchar_t* kRestrictionsFileName = L"VelloranPDF_Restrict.ini";

extern uint32_t gRestrictionBits;
// Lower-case URL schemes links may open, and perceived file types links may
// launch ("*": any type).
extern GrowArray<char*> gLinkSchemes;
extern GrowArray<char*> gLaunchableFileTypes;

inline bool HasPermission(uint32_t bits) {
    return (gRestrictionBits & bits) == bits;
}

// Reads the restrictions file from the program's folder (folder null) or
// from folder, fills the lists and returns the bits (not stored).
uint32_t LoadRestrictionsPolicy(bool restrict, const wchar_t* folder = nullptr);
// Parses the text of a restrictions file into bits and lists.
uint32_t ParseRestrictionsPolicy(const char* text, size_t len);

// Opens the URL with the desktop's program when its scheme is allowed. In
// plugin mode the host window gets it instead (see PluginUrlMessage).
// A file: URI is never opened here: it names a file, which a link reaches
// only by the launch rules (LinkNavigator::LaunchFile), never as a URL (the
// desktop's opener runs a program a file: URL names).
bool OpenLinkInBrowser(const wchar_t* url);
// Whether a link may open a URL of url's scheme: disk access, and the
// scheme (lowered) in gLinkSchemes.
bool LinkSchemeAllowed(const wchar_t* url);
// Whether url's scheme is "file" (in any case).
bool IsFileUri(const wchar_t* url);
// The path a file: URI names, percent-decoded (as UTF-8), without its query
// and fragment: "file:///a/b%20c.pdf#page=2" and "file://localhost/a/b c.pdf"
// give "/a/b c.pdf", "file:sub/x.pdf" the relative "sub/x.pdf". Null for
// another scheme, a URI that names another host, an empty path or one that
// decodes to a zero byte.
wchar_t* FileUriToPath(const wchar_t* uri);
// Opens the file with the desktop's program when its perceived type is
// allowed. The perceived type is the registry's "PerceivedType" of the
// extension or, without one, what the system's MIME database says.
bool LaunchFileIfSafe(const wchar_t* path);
// "audio", "video", "text" or "image" for an extension (".mp3") by the
// system's MIME database (shared-mime-info's globs, else /etc/mime.types);
// empty for other types and unknown extensions.
std::string PerceivedTypeFromMimeDatabase(const wchar_t* ext);
// Mail: there is no mail drop target on Linux desktops; the document goes to
// xdg-email as an attachment instead.
bool MailAttachmentAvailable(WindowInfo* win, const wchar_t* filePath = nullptr);
// Hands the window's document to xdg-email; a failure the mail hand-over
// reports later is shown in the window.
bool MailDocumentAsAttachment(WindowInfo* win);

// Plugin mode: the host window that gets links, and the window the message
// names as its sender. Null host: not in plugin mode.
extern HWND gPluginHostWindow;
extern HWND gPluginFrameWindow;
// The COPYDATASTRUCT payload of a link for the host: the UTF-8 text with its
// terminator; false (nothing to send) for texts of more than 4096 bytes.
constexpr uint32_t kPluginUrlDataId = 0x004C5255;  // "URL"
bool PluginUrlMessage(const wchar_t* url, char** data, uint32_t* size);

// For tests: the process handle of the last xdg-open started, kept when
// keepProcess was set (the caller closes it).
void KeepLaunchedProcessForTesting(bool keep);
HANDLE TakeLaunchedProcessForTesting();
