// The desktop's recent documents: SHAddToRecentDocs adds a document to the
// freedesktop list of recently used files ($XDG_DATA_HOME/
// recently-used.xbel), which file choosers and desktop menus read.
//
// The list is shared with every other program of the session, so:
// - it is read and written as the XML document it is (libxml2, loaded on
//   first use): every other entry, with its applications, groups, metadata,
//   comments and white space, is written back as it was read; only this
//   document's entry changes (its dates and this program's use count), and
//   it moves to the end (the newest);
// - the file is locked (an fcntl write lock on the list itself) while it is
//   read and rewritten, and the lock is taken again when another program
//   replaced the file while this one waited;
// - the new list is written whole through a file transaction (a temporary
//   file renamed over the list), so a reader never sees half a list;
// - a list that is not well-formed XBEL, is implausibly large, or is not a
//   regular file (a fifo, a device) is left alone, never waited on;
// - the list keeps at most kMaxRecentDocuments entries of this program's
//   own, dropping the oldest; another program's entries (also those it
//   shares with this one) are never dropped.
//
// SHAddToRecentDocs only queues the document: one worker thread writes the
// list, so that a slow disk or another program holding the lock never holds
// the window (nor its quitting, which waits a bounded time at most).
#include "win/shell.h"

#include "win/file.h"
#include "win/types.h"

#include "win/dynlibs.h"
#include "win/exit_wait.h"
#include "win/kernel.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// libxml2, loaded the first time the list is written: only the worker
// thread that writes it uses it.
namespace dynxml {
DYNLIB_FUNCTION(kXml2,
                xmlDocPtr,
                nullptr,
                xmlReadMemory,
                (const char* buffer, int size, const char* url, const char* encoding, int options),
                (buffer, size, url, encoding, options))
DYNLIB_FUNCTION(kXml2, void, (void)0, xmlFreeDoc, (xmlDocPtr doc), (doc))
DYNLIB_FUNCTION(kXml2, xmlNodePtr, nullptr, xmlDocGetRootElement, (const xmlDoc* doc), (doc))
DYNLIB_FUNCTION(kXml2,
                xmlNsPtr,
                nullptr,
                xmlSearchNsByHref,
                (xmlDocPtr doc, xmlNodePtr node, const xmlChar* href),
                (doc, node, href))
DYNLIB_FUNCTION(kXml2,
                xmlNsPtr,
                nullptr,
                xmlSearchNs,
                (xmlDocPtr doc, xmlNodePtr node, const xmlChar* prefix),
                (doc, node, prefix))
DYNLIB_FUNCTION(kXml2,
                xmlNsPtr,
                nullptr,
                xmlNewNs,
                (xmlNodePtr node, const xmlChar* href, const xmlChar* prefix),
                (node, href, prefix))
DYNLIB_FUNCTION(kXml2,
                xmlAttrPtr,
                nullptr,
                xmlSetProp,
                (xmlNodePtr node, const xmlChar* name, const xmlChar* value),
                (node, name, value))
DYNLIB_FUNCTION(kXml2, void, (void)0, xmlUnlinkNode, (xmlNodePtr node), (node))
DYNLIB_FUNCTION(kXml2, void, (void)0, xmlFreeNode, (xmlNodePtr node), (node))
DYNLIB_FUNCTION(kXml2, void, (void)0, xmlFreeNodeList, (xmlNodePtr node), (node))
DYNLIB_FUNCTION(kXml2, xmlNodePtr, nullptr, xmlAddChild, (xmlNodePtr parent, xmlNodePtr cur), (parent, cur))
DYNLIB_FUNCTION(kXml2, xmlNodePtr, nullptr, xmlAddPrevSibling, (xmlNodePtr cur, xmlNodePtr elem), (cur, elem))
DYNLIB_FUNCTION(kXml2, xmlNodePtr, nullptr, xmlNewDocText, (const xmlDoc* doc, const xmlChar* content), (doc, content))
DYNLIB_FUNCTION(kXml2,
                xmlParserErrors,
                XML_ERR_INTERNAL_ERROR,
                xmlParseInNodeContext,
                (xmlNodePtr node, const char* data, int len, int options, xmlNodePtr* list),
                (node, data, len, options, list))
DYNLIB_FUNCTION(kXml2,
                xmlSaveCtxtPtr,
                nullptr,
                xmlSaveToIO,
                (xmlOutputWriteCallback write, xmlOutputCloseCallback close, void* ctx, const char* enc, int options),
                (write, close, ctx, enc, options))
DYNLIB_FUNCTION(kXml2, long, -1, xmlSaveDoc, (xmlSaveCtxtPtr save, xmlDocPtr doc), (save, doc))
DYNLIB_FUNCTION(kXml2, int, -1, xmlSaveClose, (xmlSaveCtxtPtr save), (save))
}  // namespace dynxml

namespace {

constexpr size_t kMaxRecentDocuments = 500;
constexpr off_t kMaxListBytes = 16 << 20;
constexpr const char* kAppName = "VelloranPDF";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() + 0 && (hi = HexValue(s[i + 1])) >= 0 && (lo = HexValue(s[i + 2])) >= 0) {
            out += (char)(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ", as the list's other writers stamp entries.
std::string Timestamp() {
    auto now = std::chrono::system_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    time_t secs = (time_t)(us / 1000000);
    struct tm tm;
    gmtime_r(&secs, &tm);
    char buf[64];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(us % 1000000));
    return buf;
}

std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool EndsWithI(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

const char* MimeTypeOf(const std::string& path) {
    if (EndsWithI(path, ".pdf")) {
        return "application/pdf";
    }
    if (EndsWithI(path, ".epub")) {
        return "application/epub+zip";
    }
    if (EndsWithI(path, ".fb2")) {
        return "application/x-fictionbook+xml";
    }
    if (EndsWithI(path, ".fb2z") || EndsWithI(path, ".zfb2") || EndsWithI(path, ".fb2.zip")) {
        return "application/x-zip-compressed-fb2";
    }
    if (EndsWithI(path, ".mobi") || EndsWithI(path, ".prc") || EndsWithI(path, ".azw")) {
        return "application/x-mobipocket-ebook";
    }
    return "application/octet-stream";
}

constexpr const char* kBookmarkNs = "http://www.freedesktop.org/standards/desktop-bookmarks";
constexpr const char* kMimeNs = "http://www.freedesktop.org/standards/shared-mime-info";
constexpr const char* kMetadataOwner = "http://freedesktop.org";

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// An attribute's value as written (its text and entity references), empty
// when the element has none. Without libxml2's allocator: nothing to free.
std::string Attribute(xmlNodePtr node, const char* name) {
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (a->ns || strcmp((const char*)a->name, name) != 0) {
            continue;
        }
        std::string value;
        for (xmlNodePtr t = a->children; t; t = t->next) {
            if (t->type == XML_TEXT_NODE && t->content) {
                value += (const char*)t->content;
            }
        }
        return value;
    }
    return std::string();
}

// Whether node is the element name of the namespace ns (none for null). A
// list that uses the usual prefix without declaring it is read as meaning
// the usual namespace, as the desktop's own reader does.
bool IsElement(xmlNodePtr node, const char* ns, const char* name) {
    if (!node || node->type != XML_ELEMENT_NODE) {
        return false;
    }
    const char* element = (const char*)node->name;
    if (!node->ns && ns) {
        const char* usual = strcmp(ns, kBookmarkNs) == 0 ? "bookmark:" : strcmp(ns, kMimeNs) == 0 ? "mime:" : nullptr;
        return usual && strncmp(element, usual, strlen(usual)) == 0 && strcmp(element + strlen(usual), name) == 0;
    }
    if (strcmp(element, name) != 0) {
        return false;
    }
    if (!ns) {
        return !node->ns;
    }
    return node->ns->href && strcmp((const char*)node->ns->href, ns) == 0;
}

xmlNodePtr Child(xmlNodePtr parent, const char* ns, const char* name) {
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next) {
        if (IsElement(c, ns, name)) {
            return c;
        }
    }
    return nullptr;
}

// The desktop's metadata of an entry (info/metadata owned by
// freedesktop.org), null when it has none.
xmlNodePtr DesktopMetadata(xmlNodePtr bookmark) {
    xmlNodePtr info = Child(bookmark, nullptr, "info");
    for (xmlNodePtr m = info ? info->children : nullptr; m; m = m->next) {
        if (IsElement(m, nullptr, "metadata") && Attribute(m, "owner") == kMetadataOwner) {
            return m;
        }
    }
    return nullptr;
}

// This program's bookmark:application element in an entry, null when it
// has none.
xmlNodePtr OwnApplication(xmlNodePtr bookmark) {
    xmlNodePtr apps = Child(DesktopMetadata(bookmark), kBookmarkNs, "applications");
    for (xmlNodePtr a = apps ? apps->children : nullptr; a; a = a->next) {
        if (IsElement(a, kBookmarkNs, "application") && Attribute(a, "name") == kAppName) {
            return a;
        }
    }
    return nullptr;
}

// Whether an entry is this program's alone: a bookmark whose applications
// are this program and no other.
bool OnlyOurs(xmlNodePtr bookmark) {
    if (!IsElement(bookmark, nullptr, "bookmark") || !OwnApplication(bookmark)) {
        return false;
    }
    xmlNodePtr apps = Child(DesktopMetadata(bookmark), kBookmarkNs, "applications");
    for (xmlNodePtr a = apps->children; a; a = a->next) {
        if (IsElement(a, kBookmarkNs, "application") && Attribute(a, "name") != kAppName) {
            return false;
        }
    }
    return true;
}

std::string ProgramName() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return "velloranpdf";
    }
    exe[n] = 0;
    const char* slash = strrchr(exe, '/');
    return slash ? slash + 1 : exe;
}

std::string ExecLine() {
    return "'" + ProgramName() + " %u'";
}

// A new entry, as XML text in the list's own prefixes.
std::string NewEntry(const std::string& uri,
                     const std::string& path,
                     const std::string& now,
                     const std::string& bookmarkPrefix,
                     const std::string& mimePrefix) {
    std::string b = bookmarkPrefix + ":", m = mimePrefix + ":";
    return "<bookmark href=\"" + XmlEscape(uri) + "\" added=\"" + now + "\" modified=\"" + now + "\" visited=\"" + now +
           "\">\n"
           "    <info>\n"
           "      <metadata owner=\"" +
           kMetadataOwner +
           "\">\n"
           "        <" +
           m + "mime-type type=\"" + MimeTypeOf(path) +
           "\"/>\n"
           "        <" +
           b +
           "applications>\n"
           "          <" +
           b + "application name=\"" + kAppName + "\" exec=\"" + XmlEscape(ExecLine()) + "\" modified=\"" + now +
           "\" count=\"1\"/>\n"
           "        </" +
           b +
           "applications>\n"
           "      </metadata>\n"
           "    </info>\n"
           "  </bookmark>";
}

const char kNewListHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xbel version=\"1.0\"\n"
    "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
    "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n"
    ">";

// The prefix bound to namespace href on the root, declared there (as
// preferred, or a free variant of it) when the list has none.
bool NamespacePrefix(xmlDocPtr doc, xmlNodePtr root, const char* href, const char* preferred, std::string* prefix) {
    xmlNsPtr ns = dynxml::xmlSearchNsByHref(doc, root, X(href));
    if (!ns || !ns->prefix) {
        std::string want = preferred;
        for (int i = 1; dynxml::xmlSearchNs(doc, root, X(want.c_str())) && i < 100; i++) {
            want = std::string(preferred) + std::to_string(i);
        }
        ns = dynxml::xmlNewNs(root, X(href), X(want.c_str()));
        if (!ns) {
            return false;
        }
    }
    *prefix = (const char*)ns->prefix;
    return true;
}

bool IsBlank(xmlNodePtr node) {
    return node && node->type == XML_TEXT_NODE && node->content &&
           strspn((const char*)node->content, " \t\r\n") == strlen((const char*)node->content);
}

// Takes node out of its parent together with the white space before it, so
// that the list does not gather empty lines.
void RemoveEntry(xmlNodePtr node) {
    xmlNodePtr before = node->prev;
    if (IsBlank(before)) {
        dynxml::xmlUnlinkNode(before);
        dynxml::xmlFreeNode(before);
    }
    dynxml::xmlUnlinkNode(node);
}

// Appends child as the last element of parent, indented one step further
// than the parent's closing tag.
void AppendIndented(xmlDocPtr doc, xmlNodePtr parent, xmlNodePtr child) {
    xmlNodePtr last = parent->last;
    if (IsBlank(last)) {
        std::string indent = (const char*)last->content;
        dynxml::xmlAddPrevSibling(last, child);
        // (Joined to white space already there, as text nodes are.)
        dynxml::xmlAddPrevSibling(child, dynxml::xmlNewDocText(doc, X((indent + "  ").c_str())));
    } else {
        dynxml::xmlAddChild(parent, child);
    }
}

int CollectText(void* ctx, const char* data, int len) {
    static_cast<std::string*>(ctx)->append(data, (size_t)len);
    return len;
}

int CloseNothing(void*) {
    return 0;
}

// The list with the document's entry brought up to date and moved to the
// end; false when text is not a list (or libxml2 is missing), which is then
// left as it is.
bool UpdateList(const std::string& text, const std::string& uri, const std::string& path, std::string* out) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        *out =
            std::string(kNewListHead) + "\n  " + NewEntry(uri, path, Timestamp(), "bookmark", "mime") + "\n</xbel>\n";
        return true;
    }
    const std::string& source = text;
    // No network, no DTD, no entity substitution: references stay as
    // written, and nothing outside the file is read.
    xmlDocPtr doc = dynxml::xmlReadMemory(source.data(), (int)source.size(), "recently-used.xbel", nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        return false;
    }
    bool ok = false;
    xmlNodePtr root = dynxml::xmlDocGetRootElement(doc);
    std::string bookmarkPrefix, mimePrefix;
    if (IsElement(root, nullptr, "xbel") && NamespacePrefix(doc, root, kBookmarkNs, "bookmark", &bookmarkPrefix) &&
        NamespacePrefix(doc, root, kMimeNs, "mime", &mimePrefix)) {
        std::string now = Timestamp();
        std::string decoded = PercentDecode(uri);
        // This document's entry: the first one that names it (others are
        // copies of it, which go).
        xmlNodePtr entry = nullptr;
        for (xmlNodePtr n = root->children; n;) {
            xmlNodePtr next = n->next;
            if (IsElement(n, nullptr, "bookmark") && PercentDecode(Attribute(n, "href")) == decoded) {
                RemoveEntry(n);
                if (entry) {
                    dynxml::xmlFreeNode(n);
                } else {
                    entry = n;
                }
            }
            n = next;
        }
        if (entry) {
            // Everything it holds stays: other programs' applications, its
            // title, groups and metadata. Its dates and this program's use
            // are brought up to date.
            dynxml::xmlSetProp(entry, X("modified"), X(now.c_str()));
            dynxml::xmlSetProp(entry, X("visited"), X(now.c_str()));
            if (xmlNodePtr app = OwnApplication(entry)) {
                long n = strtol(Attribute(app, "count").c_str(), nullptr, 10);
                n = n > 0 && n < INT_MAX ? n + 1 : 1;
                dynxml::xmlSetProp(app, X("count"), X(std::to_string(n).c_str()));
                dynxml::xmlSetProp(app, X("modified"), X(now.c_str()));
                dynxml::xmlSetProp(app, X("exec"), X(ExecLine().c_str()));
            } else {
                // Taken from a new entry: its application, and the
                // metadata or info around it where the entry lacks them.
                std::string fresh = NewEntry(uri, path, now, bookmarkPrefix, mimePrefix);
                xmlNodePtr parsed = nullptr;
                if (dynxml::xmlParseInNodeContext(root, fresh.data(), (int)fresh.size(), XML_PARSE_NONET, &parsed) ==
                        XML_ERR_OK &&
                    parsed) {
                    xmlNodePtr freshInfo = Child(parsed, nullptr, "info");
                    xmlNodePtr freshMeta = DesktopMetadata(parsed);
                    xmlNodePtr freshApps = Child(freshMeta, kBookmarkNs, "applications");
                    xmlNodePtr freshApp = Child(freshApps, kBookmarkNs, "application");
                    xmlNodePtr info = Child(entry, nullptr, "info");
                    xmlNodePtr meta = DesktopMetadata(entry);
                    xmlNodePtr apps = Child(meta, kBookmarkNs, "applications");
                    xmlNodePtr moved = !info ? freshInfo : !meta ? freshMeta : !apps ? freshApps : freshApp;
                    xmlNodePtr into = !info ? entry : !meta ? info : !apps ? meta : apps;
                    dynxml::xmlUnlinkNode(moved);
                    AppendIndented(doc, into, moved);
                }
                dynxml::xmlFreeNodeList(parsed);
            }
        } else {
            std::string fresh = NewEntry(uri, path, now, bookmarkPrefix, mimePrefix);
            if (dynxml::xmlParseInNodeContext(root, fresh.data(), (int)fresh.size(), XML_PARSE_NONET, &entry) !=
                    XML_ERR_OK ||
                !entry) {
                dynxml::xmlFreeNodeList(entry);
                entry = nullptr;
            }
        }
        if (entry) {
            AppendIndented(doc, root, entry);
            // Bounded: this program's oldest entries (the first ones) go.
            // The list is every program's, and what others keep in it is
            // theirs to bound: their entries, also those this program used
            // too, stay as they are.
            size_t count = 0;
            for (xmlNodePtr n = root->children; n; n = n->next) {
                count += OnlyOurs(n) ? 1 : 0;
            }
            for (xmlNodePtr n = root->children; n && count > kMaxRecentDocuments;) {
                xmlNodePtr next = n->next;
                if (n != entry && OnlyOurs(n)) {
                    RemoveEntry(n);
                    dynxml::xmlFreeNode(n);
                    count--;
                }
                n = next;
            }
            out->clear();
            xmlSaveCtxtPtr save = dynxml::xmlSaveToIO(CollectText, CloseNothing, out, "UTF-8", 0);
            ok = save && dynxml::xmlSaveDoc(save, doc) >= 0;
            ok = save && dynxml::xmlSaveClose(save) >= 0 && ok && !out->empty();
        }
    }
    dynxml::xmlFreeDoc(doc);
    return ok;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Since when (SteadyMs) the list's writer waits for another program's lock;
// 0 while it does not.
std::atomic<int64_t> gLockWaitSince{0};

void Trace(const std::string& text) {
    OutputDebugStringA(("recent documents: " + text + "\n").c_str());
}

// Takes the write lock on the list file (made empty when missing) and
// returns its descriptor; -1 when that fails within a few seconds, and at
// once when the list is not a regular file: a fifo in its place would hold
// a reader until some writer came, a device might never answer (the
// checked opener opens without blocking, so that neither holds the open).
int LockList(const std::string& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        // Through the checked opener: a link planted under the list's
        // name, one that leads out of its folder to a file not there yet,
        // or a fifo, is refused before anything is made or read.
        OwnFile list;
        if (!list.Open(file, kOwnWrite | kOwnCreate, 0600)) {
            Trace(list.Why() + "; left alone");
            if (list.Error() == EACCES) {
                // Said as the writers say a refused link.
                fprintf(stderr, "refused: %s\n", list.Why().c_str());
            }
            return -1;
        }
        int fd = list.Release();
        struct stat held;
        if (fstat(fd, &held) != 0) {
            Trace(file + ": " + strerror(errno));
            close(fd);
            return -1;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        bool locked = false;
        while (!(locked = fcntl(fd, F_SETLK, &lock) == 0) && (errno == EACCES || errno == EAGAIN) &&
               std::chrono::steady_clock::now() < deadline && !exitwait::Exiting()) {
            int64_t none = 0;
            gLockWaitSince.compare_exchange_strong(none, SteadyMs());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        gLockWaitSince = 0;
        if (!locked) {
            Trace(file + ": another program holds its lock");
            close(fd);
            return -1;
        }
        // The holder before may have renamed a new list over the one locked
        // here: then lock that one.
        struct stat current;
        if (stat(file.c_str(), &current) == 0 && held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
            return fd;
        }
        close(fd);
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
    }
}

bool ReadAll(int fd, std::string* text) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size > kMaxListBytes) {
        return false;
    }
    text->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        text->append(buf, (size_t)n);
        if ((off_t)text->size() > kMaxListBytes) {
            return false;
        }
    }
}

bool WriteWhole(const std::string& file, const std::string& text) {
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    if (!tx || tx == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::wstring wfile = OsPathToWide(file.c_str());
    HANDLE h = CreateFileTransactedW(wfile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr, tx, nullptr, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE;
    size_t done = 0;
    while (ok && done < text.size()) {
        DWORD chunk = (DWORD)std::min<size_t>(text.size() - done, 1 << 20);
        DWORD written = 0;
        ok = WriteFile(h, text.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    if (h != INVALID_HANDLE_VALUE) {
        ok = CloseHandle(h) && ok;
    }
    ok = ok && CommitTransaction(tx);
    if (!ok) {
        RollbackTransaction(tx);
    }
    CloseHandle(tx);
    return ok;
}

}  // namespace

std::string RecentDocumentsFile() {
    return XdgDataHome() + "/recently-used.xbel";
}

bool AddToRecentDocumentsList(const std::string& path) {
    struct stat st;
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    std::string uri = "file://";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (IsUnreserved(c)) {
            uri += (char)c;
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    std::string folder = XdgDataHome();
    if (MakeFolders(folder, 0700) != 0) {
        return false;
    }
    std::string file = RecentDocumentsFile();
    int fd = LockList(file);
    if (fd < 0) {
        return false;
    }
    std::string text, updated;
    bool ok = ReadAll(fd, &text);
    if (ok && !UpdateList(text, uri, path, &updated)) {
        Trace(file + " is not a list of recently used files that can be read; left alone");
        ok = false;
    }
    ok = ok && WriteWhole(file, updated);
    close(fd);  // releases the lock
    return ok;
}

namespace {

// The documents waiting for the worker, which writes them one by one. Made
// once and never freed: the worker may still run while the process ends.
struct RecentQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> paths;
    bool writing = false;
    bool started = false;
};

RecentQueue& Queue() {
    static RecentQueue* queue = new RecentQueue();
    return *queue;
}

// Each write is a task the process's exit waits for: libxml2's finalizer
// would free what the write is using. Once the process exits, the queue is
// left as it is (the viewer itself waits for it before it quits).
void WriteQueuedDocuments() {
    RecentQueue& q = Queue();
    std::unique_lock<std::mutex> guard(q.lock);
    for (;;) {
        q.changed.wait(guard, [&] { return !q.paths.empty(); });
        std::string path = std::move(q.paths.front());
        q.paths.pop_front();
        q.writing = true;
        guard.unlock();
        bool began = exitwait::Begin();
        if (began) {
            AddToRecentDocumentsList(path);
            exitwait::End();
        }
        guard.lock();
        q.writing = false;
        q.changed.notify_all();
        if (!began) {
            return;
        }
    }
}

}  // namespace

bool WaitForRecentDocuments(int timeoutMs) {
    // A list another program keeps locked is that program's for now: after
    // a short grace (its own writes take milliseconds) nothing is waited for.
    constexpr int64_t kLockGraceMs = 100;
    RecentQueue& q = Queue();
    int64_t end = SteadyMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> guard(q.lock);
    for (;;) {
        if (q.paths.empty() && !q.writing) {
            return true;
        }
        int64_t now = SteadyMs(), since = gLockWaitSince;
        if (now >= end || (since && now - since >= kLockGraceMs)) {
            return false;
        }
        q.changed.wait_for(guard, std::chrono::milliseconds(std::min<int64_t>(end - now, 10)));
    }
}

void SHAddToRecentDocs(UINT flags, LPCVOID pv) {
    // Without a document Windows empties the list; the desktop's list holds
    // every program's documents, so nothing is removed here.
    if (!pv) {
        return;
    }
    std::string path;
    if (flags == SHARD_PATHW) {
        path = WideToOsPath((LPCWSTR)pv);
    } else if (flags == SHARD_PATHA) {
        path = (const char*)pv;
    } else {
        return;
    }
    RecentQueue& q = Queue();
    std::lock_guard<std::mutex> guard(q.lock);
    if (!q.started) {
        exitwait::Prepare();
        try {
            std::thread(WriteQueuedDocuments).detach();
        } catch (const std::system_error&) {
            Trace("no thread to write the list");
            return;
        }
        q.started = true;
    }
    q.paths.push_back(std::move(path));
    q.changed.notify_all();
}
