// Version texts, and where a document came from: a file name for a URL,
// untrusted origins, and documents on removable drives.
#pragma once

constexpr const char* kOwnVersion = "3.2.3.6";

// Digits and dots, a dot always followed by a digit, optionally ended by a
// line end.
bool IsValidVersionText(const char* text);
// 1 when version is newer than the program's, 0 when equal, -1 when older.
int CompareWithOwnVersion(const wchar_t* version);
// The same against another version than the program's own.
int CompareVersions(const wchar_t* a, const wchar_t* b);

// A document on a removable medium (a USB stick, a disc) whose medium is
// now mounted under another name: the desktop mounts each medium in a
// folder named by its label under /run/media/$USER, /media/$USER or /media
// (VPDF_MEDIA_ROOTS, folders separated by ':', stands in for these). When
// *path is missing and lies on a medium that is gone or removable, the same
// file under each other medium folder of that place is tried (in name
// order); the first that exists replaces *path (freed) and true is
// returned. Otherwise false, *path unchanged. A medium mounted on a fixed
// disk is never left.
bool FixRemovableDriveLetter(wchar_t** path);

// The file name a URL names: its last path component, or the text after
// its last "?" or "#"; "%XX" escapes are decoded as UTF-8. Null when
// nothing is left. A decoded path separator becomes "_", and "." and ".."
// give null, so the name never leaves the folder it is put in. The caller
// frees the result.
wchar_t* FileNameFromUrl(const wchar_t* url);

// Whether the document came from the web: a URL with a scheme other than
// file (one letter is a drive, not a scheme), or a file marked as
// downloaded.
bool HasUntrustedOrigin(const wchar_t* url, const wchar_t* path);
