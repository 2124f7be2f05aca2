// The libraries a program loads by name the first time a feature needs
// them, listed once in a table (soname, what needs it, the Debian package
// that brings it) that every loader goes through, and the functions of
// libcurl and libcups over it. Linked directly, libcurl and libcups alone
// bring some thirty further libraries (TLS, Kerberos, LDAP, D-Bus, Avahi...)
// into every start of every program, while only downloads, timestamps and
// the printer list use them.
//
// The functions take the arguments and give the results of the library
// functions of the same name. Without the library (not installed, or not
// loadable), calls fail the way the library reports failure itself:
// easy_init and slist_append give null, easy_perform CURLE_FAILED_INIT,
// cupsGetDests2 no destinations.
#pragma once

#include <cstddef>
#include <string>

// DYNLIB_FUNCTION(LIBRARY, RET, FALLBACK, NAME, (PARAMS), (ARGS)) defines a
// function NAME in the current namespace that calls the function of the
// same (macro-expanded) name in the library dynlib::LIBRARY, resolved on the
// first call, or gives FALLBACK when the library or the function is
// missing. For libraries a program needs only now and then: each one linked
// costs every start.
#define DYNLIB_STRING2(x) #x
#define DYNLIB_STRING(x) DYNLIB_STRING2(x)
#define DYNLIB_FUNCTION(library, ret, fallback, name, params, args)                                      \
    ret name params {                                                                                    \
        using Fn = ret(*) params;                                                                        \
        static const Fn fn = reinterpret_cast<Fn>(dynlib::Symbol(dynlib::library, DYNLIB_STRING(name))); \
        return fn ? fn args : fallback;                                                                  \
    }

namespace dynlib {

// Every library loaded by name.
enum Library {
    kCurl,     // downloads, timestamps, certificate status
    kCups,     // the printer list
    kTiff,     // TIFF images
    kXml2,     // the desktop's list of recent documents
    kMinizip,  // EPUB books and other ZIP-based documents
    kSynctex,  // SyncTeX between a PDF and its TeX sources
    kSsl,      // checking the TLS peers of downloads
    kWebp,     // WebP images
    kJpegXr,   // JPEG XR images: the codec
    kJxrGlue,  // JPEG XR images: its formats and conversions
    kIcuUc,    // ordering right-to-left text, normalising text
    kChm,      // CHM help files
    kLibraryCount
};

struct LibraryInfo {
    const char* name;     // libtiff
    const char* soname;   // libtiff.so.6
    const char* package;  // libtiff6
    const char* feature;  // TIFF images
};

// The table, in the order of Library.
const LibraryInfo& Info(Library lib);

// The library loaded (once, kept loaded), or null. The first failure is
// written to stderr and the debug output with the reason and the message of
// MissingText.
void* Handle(Library lib);
// Whether the library loads; the same as Handle() != nullptr.
bool Loads(Library lib);
// The address of the symbol in the library, or null.
void* Symbol(Library lib, const char* name);
// The error text for a feature that needs the library:
// "this needs libtiff (package libtiff6), which is not installed".
std::string MissingText(Library lib);

}  // namespace dynlib

#include <cups/cups.h>
#include <curl/curl.h>

#include <type_traits>

namespace dyncurl {

// Remembered and applied when the library is loaded.
CURLcode global_init(long flags);
CURL* easy_init();
CURLcode easy_setopt_long(CURL* curl, CURLoption option, long value);
CURLcode easy_setopt_ptr(CURL* curl, CURLoption option, const void* value);
CURLcode easy_setopt_func(CURL* curl, CURLoption option, void (*value)());
CURLcode easy_setopt_off(CURL* curl, CURLoption option, curl_off_t value);
// The value passed as the option's type (its number says which) expects.
template <typename T>
CURLcode easy_setopt(CURL* curl, CURLoption option, T value) {
    if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        return easy_setopt_func(curl, option, reinterpret_cast<void (*)()>(value));
    } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        return easy_setopt_ptr(curl, option, value);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        return easy_setopt_off(curl, option, (curl_off_t)value);
    } else {
        return easy_setopt_long(curl, option, (long)value);
    }
}
CURLcode easy_perform(CURL* curl);
CURLcode easy_getinfo(CURL* curl, CURLINFO info, void* out);
void easy_cleanup(CURL* curl);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);

}  // namespace dyncurl

namespace dyncups {

int GetDests2(http_t* http, cups_dest_t** dests);
void FreeDests(int count, cups_dest_t* dests);
cups_dinfo_t* CopyDestInfo(http_t* http, cups_dest_t* dest);
void FreeDestInfo(cups_dinfo_t* info);
int CheckDestSupported(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const char* option, const char* value);
int GetDestMediaCount(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, unsigned flags);
int GetDestMediaByIndex(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int n, unsigned flags, cups_size_t* size);
int GetDestMediaByName(http_t* http,
                       cups_dest_t* dest,
                       cups_dinfo_t* info,
                       const char* media,
                       unsigned flags,
                       cups_size_t* size);
int GetDestMediaDefault(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, unsigned flags, cups_size_t* size);
ipp_attribute_t* FindDestDefault(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const char* option);
const char* ippGetString(ipp_attribute_t* attr, int element, const char** language);

}  // namespace dyncups
