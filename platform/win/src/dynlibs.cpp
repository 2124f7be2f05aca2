// The libraries loaded by name, and libcurl and libcups over them (see
// win/dynlibs.h).
#include "win/dynlibs.h"

#include "win/kernel.h"

#include <unicode/uvernum.h>

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace dynlib {

namespace {

// The ICU major version from the headers built against, as a string literal, so the ICU soname and
// package below follow those headers.
#define VPDF_ICU_MAJOR DYNLIB_STRING(U_ICU_VERSION_MAJOR_NUM)

// The sonames are those of Debian 12's packages; a newer ABI of one of them
// is a new soname and a new package name here.
constexpr LibraryInfo kLibraries[kLibraryCount] = {
    {"libcurl", "libcurl.so.4", "libcurl4", "downloads and timestamps"},
    {"libcups", "libcups.so.2", "libcups2", "the printer list"},
    {"libtiff", "libtiff.so.6", "libtiff6", "TIFF images"},
    {"libxml2", "libxml2.so.2", "libxml2", "the desktop's list of recent documents"},
    {"libminizip", "libminizip.so.1", "libminizip1", "EPUB books and other ZIP-based documents"},
    {"libsynctex", "libsynctex.so.2", "libsynctex2", "SyncTeX"},
    {"libssl", "libssl.so.3", "libssl3", "checking the servers of downloads"},
    {"libwebp", "libwebp.so.7", "libwebp7", "WebP images"},
    {"libjpegxr", "libjpegxr.so.0", "libjxr0", "JPEG XR images"},
    {"libjxrglue", "libjxrglue.so.0", "libjxr0", "JPEG XR images"},
    {"libicuuc", "libicuuc.so." VPDF_ICU_MAJOR, "libicu" VPDF_ICU_MAJOR, "right-to-left text and text normalisation"},
    {"libchm", "libchm.so.1", "libchm1", "CHM help files"},
};

// Serialises loading; gHandles and gTried are indexed by Library and touched only under this lock.
std::mutex gLoadLock;
void* gHandles[kLibraryCount] = {};
// Set on the first attempt whether or not it loads, so a missing library is tried and reported
// only once per process.
bool gTried[kLibraryCount] = {};

}  // namespace

// Indexes the table directly, so lib must be below kLibraryCount.
const LibraryInfo& Info(Library lib) {
    return kLibraries[lib];
}

// Loads the library on the first call for it, then returns the cached handle, or null, on every
// later call.
void* Handle(Library lib) {
    const LibraryInfo& info = Info(lib);
    std::lock_guard<std::mutex> g(gLoadLock);
    if (!gTried[lib]) {
        gTried[lib] = true;
        // RTLD_NOW resolves all undefined symbols now, so a library that cannot be fully linked
        // fails here rather than at a first call. RTLD_LOCAL keeps its symbols from resolving
        // references in libraries loaded later.
        gHandles[lib] = dlopen(info.soname, RTLD_NOW | RTLD_LOCAL);
        if (!gHandles[lib]) {
            // Said once, on stderr and the debug output: which library,
            // why, and what installs it. The feature that needed it logs
            // its own line where it fails.
            const char* reason = dlerror();
            std::string line = std::string(info.soname) + " could not be loaded (" +
                               (reason ? reason : "no reason given") + "): " + info.feature + ": " + MissingText(lib);
            OutputDebugStringA((line + "\n").c_str());
            fprintf(stderr, "%s\n", line.c_str());
        }
    }
    return gHandles[lib];
}

bool Loads(Library lib) {
    return Handle(lib) != nullptr;
}

// Null when either the library or the named symbol is missing.
void* Symbol(Library lib, const char* name) {
    void* h = Handle(lib);
    return h ? dlsym(h, name) : nullptr;
}

// For kCurl this gives "this needs libcurl (package libcurl4), which is not installed".
std::string MissingText(Library lib) {
    return std::string("this needs ") + kLibraries[lib].name + " (package " + kLibraries[lib].package +
           "), which is not installed";
}

}  // namespace dynlib

namespace {

// The library's functions by name, resolved once; null members when the
// library or a function is missing.
template <typename Table>
const Table& Load(dynlib::Library library, void (*resolve)(void* lib, Table* t), void (*after)(Table* t) = nullptr) {
    // One table and one once_flag per Table type, so each library's functions are resolved at most
    // once; concurrent first callers wait in call_once until the table is filled.
    static Table table;
    static std::once_flag once;
    std::call_once(once, [&] {
        // When the library is missing, neither resolve nor after runs, and the table keeps its
        // null members and ok false.
        if (void* lib = dynlib::Handle(library)) {
            resolve(lib, &table);
            if (after) {
                after(&table);
            }
        }
    });
    return table;
}

// Casts the dlsym result to the member's function pointer type; a missing name leaves the member
// null.
template <typename F>
void Sym(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
}

// ---- libcurl ----

struct Curl {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    // True only when all nine functions resolved; every wrapper checks this alone, so a partly
    // resolved table is never called.
    bool ok = false;
};

// Guards the three values below, which hand a global_init request made before libcurl is loaded
// over to CurlLoaded.
std::mutex gCurlInitLock;
// Null until the table is loaded and CurlLoaded has run; after that global_init calls the library
// directly.
const Curl* gCurlLoaded = nullptr;
bool gCurlInitWanted = false;
// The flags of the latest deferred request; a later request before loading overwrites an earlier
// one.
long gCurlInitFlags = CURL_GLOBAL_DEFAULT;

void ResolveCurl(void* lib, Curl* t) {
    Sym(lib, "curl_global_init", &t->global_init);
    Sym(lib, "curl_easy_init", &t->easy_init);
    Sym(lib, "curl_easy_setopt", &t->easy_setopt);
    Sym(lib, "curl_easy_perform", &t->easy_perform);
    Sym(lib, "curl_easy_getinfo", &t->easy_getinfo);
    Sym(lib, "curl_easy_cleanup", &t->easy_cleanup);
    Sym(lib, "curl_easy_strerror", &t->easy_strerror);
    Sym(lib, "curl_slist_append", &t->slist_append);
    Sym(lib, "curl_slist_free_all", &t->slist_free_all);
    t->ok = t->global_init && t->easy_init && t->easy_setopt && t->easy_perform && t->easy_getinfo && t->easy_cleanup &&
            t->easy_strerror && t->slist_append && t->slist_free_all;
}

// The global initialisation asked for before the library was loaded.
void CurlLoaded(Curl* t) {
    std::lock_guard<std::mutex> g(gCurlInitLock);
    // Replays the deferred request under the same lock, before gCurlLoaded is set. A request made
    // meanwhile is therefore either replayed here or sent straight to the library afterwards.
    if (t->ok && gCurlInitWanted) {
        t->global_init(gCurlInitFlags);
    }
    gCurlLoaded = t;
}

// The first call loads libcurl and resolves its table. The dyncurl wrappers call this but
// global_init does not, so asking for initialisation never loads the library.
const Curl& C() {
    return Load<Curl>(dynlib::kCurl, ResolveCurl, CurlLoaded);
}

// ---- libcups ----

struct Cups {
    int (*GetDests2)(http_t*, cups_dest_t**) = nullptr;
    void (*FreeDests)(int, cups_dest_t*) = nullptr;
    cups_dinfo_t* (*CopyDestInfo)(http_t*, cups_dest_t*) = nullptr;
    void (*FreeDestInfo)(cups_dinfo_t*) = nullptr;
    int (*CheckDestSupported)(http_t*, cups_dest_t*, cups_dinfo_t*, const char*, const char*) = nullptr;
    int (*GetDestMediaCount)(http_t*, cups_dest_t*, cups_dinfo_t*, unsigned) = nullptr;
    int (*GetDestMediaByIndex)(http_t*, cups_dest_t*, cups_dinfo_t*, int, unsigned, cups_size_t*) = nullptr;
    int (*GetDestMediaByName)(http_t*, cups_dest_t*, cups_dinfo_t*, const char*, unsigned, cups_size_t*) = nullptr;
    int (*GetDestMediaDefault)(http_t*, cups_dest_t*, cups_dinfo_t*, unsigned, cups_size_t*) = nullptr;
    ipp_attribute_t* (*FindDestDefault)(http_t*, cups_dest_t*, cups_dinfo_t*, const char*) = nullptr;
    const char* (*ippGetString)(ipp_attribute_t*, int, const char**) = nullptr;
    // True only when all eleven functions resolved.
    bool ok = false;
};

void ResolveCups(void* lib, Cups* t) {
    Sym(lib, "cupsGetDests2", &t->GetDests2);
    Sym(lib, "cupsFreeDests", &t->FreeDests);
    Sym(lib, "cupsCopyDestInfo", &t->CopyDestInfo);
    Sym(lib, "cupsFreeDestInfo", &t->FreeDestInfo);
    Sym(lib, "cupsCheckDestSupported", &t->CheckDestSupported);
    Sym(lib, "cupsGetDestMediaCount", &t->GetDestMediaCount);
    Sym(lib, "cupsGetDestMediaByIndex", &t->GetDestMediaByIndex);
    Sym(lib, "cupsGetDestMediaByName", &t->GetDestMediaByName);
    Sym(lib, "cupsGetDestMediaDefault", &t->GetDestMediaDefault);
    Sym(lib, "cupsFindDestDefault", &t->FindDestDefault);
    Sym(lib, "ippGetString", &t->ippGetString);
    t->ok = t->GetDests2 && t->FreeDests && t->CopyDestInfo && t->FreeDestInfo && t->CheckDestSupported &&
            t->GetDestMediaCount && t->GetDestMediaByIndex && t->GetDestMediaByName && t->GetDestMediaDefault &&
            t->FindDestDefault && t->ippGetString;
}

// Resolves libcups once; nothing is deferred before loading, so there is no after hook.
const Cups& P() {
    return Load<Cups>(dynlib::kCups, ResolveCups);
}

}  // namespace

namespace dyncurl {

// Before libcurl is loaded, records the flags and reports CURLE_OK; once loaded with an incomplete
// table, reports CURLE_FAILED_INIT. If the library never loads, gCurlLoaded stays null and this
// keeps returning CURLE_OK.
CURLcode global_init(long flags) {
    std::lock_guard<std::mutex> g(gCurlInitLock);
    if (gCurlLoaded) {
        return gCurlLoaded->ok ? gCurlLoaded->global_init(flags) : CURLE_FAILED_INIT;
    }
    gCurlInitWanted = true;
    gCurlInitFlags = flags;
    return CURLE_OK;
}

CURL* easy_init() {
    return C().ok ? C().easy_init() : nullptr;
}

// curl_easy_setopt reads its third argument as the type the option expects, hence one wrapper per
// argument type: long, pointer, function pointer and curl_off_t.
CURLcode easy_setopt_long(CURL* curl, CURLoption option, long value) {
    return C().ok ? C().easy_setopt(curl, option, value) : CURLE_FAILED_INIT;
}

CURLcode easy_setopt_ptr(CURL* curl, CURLoption option, const void* value) {
    return C().ok ? C().easy_setopt(curl, option, value) : CURLE_FAILED_INIT;
}

CURLcode easy_setopt_func(CURL* curl, CURLoption option, void (*value)()) {
    return C().ok ? C().easy_setopt(curl, option, value) : CURLE_FAILED_INIT;
}

CURLcode easy_setopt_off(CURL* curl, CURLoption option, curl_off_t value) {
    return C().ok ? C().easy_setopt(curl, option, value) : CURLE_FAILED_INIT;
}

CURLcode easy_perform(CURL* curl) {
    return C().ok ? C().easy_perform(curl) : CURLE_FAILED_INIT;
}

CURLcode easy_getinfo(CURL* curl, CURLINFO info, void* out) {
    return C().ok ? C().easy_getinfo(curl, info, out) : CURLE_FAILED_INIT;
}

// Does nothing when libcurl is missing, as easy_init then handed out no handle to clean up.
void easy_cleanup(CURL* curl) {
    if (C().ok) {
        C().easy_cleanup(curl);
    }
}

const char* easy_strerror(CURLcode code) {
    // Built once and kept in a static, so the returned pointer stays valid after the call.
    static const std::string missing = dynlib::MissingText(dynlib::kCurl);
    return C().ok ? C().easy_strerror(code) : missing.c_str();
}

// Null when libcurl is missing, the same value a failed append returns.
curl_slist* slist_append(curl_slist* list, const char* text) {
    return C().ok ? C().slist_append(list, text) : nullptr;
}

void slist_free_all(curl_slist* list) {
    if (C().ok) {
        C().slist_free_all(list);
    }
}

}  // namespace dyncurl

namespace dyncups {

int GetDests2(http_t* http, cups_dest_t** dests) {
    *dests = nullptr;
    return P().ok ? P().GetDests2(http, dests) : 0;
}

// A no-op without libcups, matching the null list GetDests2 then returns.
void FreeDests(int count, cups_dest_t* dests) {
    if (P().ok) {
        P().FreeDests(count, dests);
    }
}

cups_dinfo_t* CopyDestInfo(http_t* http, cups_dest_t* dest) {
    return P().ok ? P().CopyDestInfo(http, dest) : nullptr;
}

void FreeDestInfo(cups_dinfo_t* info) {
    if (P().ok) {
        P().FreeDestInfo(info);
    }
}

int CheckDestSupported(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const char* option, const char* value) {
    // 0, meaning not supported, when libcups is missing.
    return P().ok ? P().CheckDestSupported(http, dest, info, option, value) : 0;
}

int GetDestMediaCount(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, unsigned flags) {
    // A count of 0 without libcups, so callers walk no media.
    return P().ok ? P().GetDestMediaCount(http, dest, info, flags) : 0;
}

int GetDestMediaByIndex(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int n, unsigned flags, cups_size_t* size) {
    // 0 without libcups, as when no size is found; size is then left unwritten.
    return P().ok ? P().GetDestMediaByIndex(http, dest, info, n, flags, size) : 0;
}

int GetDestMediaByName(http_t* http,
                       cups_dest_t* dest,
                       cups_dinfo_t* info,
                       const char* media,
                       unsigned flags,
                       cups_size_t* size) {
    return P().ok ? P().GetDestMediaByName(http, dest, info, media, flags, size) : 0;
}

int GetDestMediaDefault(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, unsigned flags, cups_size_t* size) {
    return P().ok ? P().GetDestMediaDefault(http, dest, info, flags, size) : 0;
}

ipp_attribute_t* FindDestDefault(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const char* option) {
    // Null without libcups, as for an option with no default.
    return P().ok ? P().FindDestDefault(http, dest, info, option) : nullptr;
}

const char* ippGetString(ipp_attribute_t* attr, int element, const char** language) {
    return P().ok ? P().ippGetString(attr, element, language) : nullptr;
}

}  // namespace dyncups
