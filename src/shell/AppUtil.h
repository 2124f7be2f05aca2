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

// Paths have no drive letters here, so a document never moves to another
// one: false, the path unchanged.
bool FixRemovableDriveLetter(wchar_t* path);

// The file name a URL's last path component suggests (percent escapes
// decoded), safe as one name in a folder: separators and zero bytes become
// "_", and "." and ".." are refused. Null when there is no usable name.
wchar_t* FileNameFromUrl(const wchar_t* url);

// Whether the document came from the web: a URL with a scheme other than
// file (one letter is a drive, not a scheme), or a file marked as
// downloaded.
bool HasUntrustedOrigin(const wchar_t* url, const wchar_t* path);
