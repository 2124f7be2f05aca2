// The "its" URL scheme through which the embedded browser reads every file
// of a CHM: "its://<host id>/<path in the CHM>". A pluggable protocol,
// registered as a temporary namespace handler while at least one browser
// host exists, answers from the host's HtmlWindowCallback; a download
// manager hands downloads of such URLs to the same callback.
#pragma once

#include "win/urlmon.h"

// Registration counting: the first call registers the scheme, the matching
// last UnregisterItsNamespace removes it. UI thread.
void RegisterItsNamespace();
void UnregisterItsNamespace();

// "its://<decimal id>/<path>": true with the id and a pointer to the path
// inside url. The id may be negative; the path may be empty.
bool ParseItsUrl(const wchar_t* url, int* idOut, const wchar_t** pathOut);

// The MIME type (new string, caller frees) for an object path: by its
// extension (a ";" cuts the path), an image whose bytes are of another
// listed image type by those bytes (sniffedExt, e.g. ".png", may be null),
// other extensions through the system's MIME table (/etc/mime.types), and
// "text/html" when nothing is known.
wchar_t* MimeFromUrl(const wchar_t* path, const wchar_t* sniffedExt);

// The file name to offer when a download of url is saved: only its last
// path component (cut at "#" and "?", %XX-decoded), with path separators,
// ":" and control characters made "_" and leading dots dropped; null when
// nothing is left. It is only ever a suggestion for the save dialog.
wchar_t* DownloadFileName(const wchar_t* url);

// A new download manager with one reference.
IDownloadManager* NewItsDownloadManager();

// The class id the scheme is registered under.
extern const CLSID CLSID_ItsProtocol;
