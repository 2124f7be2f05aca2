// The desktop's recent documents: SHAddToRecentDocs adds a document to the
// freedesktop list of recently used files ($XDG_DATA_HOME/
// recently-used.xbel), which file choosers and desktop menus read.
//
// The list is shared with every other program of the session, so:
// - the file is locked (an fcntl write lock on the list itself) while it is
//   read and rewritten, and the lock is taken again when another program
//   replaced the file while this one waited;
// - the entries of other programs are kept as they stand; only this
//   document's entry is replaced, and it moves to the end (the newest);
// - the new list is written whole through a file transaction (a temporary
//   file renamed over the list), so a reader never sees half a list;
// - a list that cannot be read as one (no xbel root) or is implausibly
//   large is left alone rather than replaced;
// - the list keeps at most kMaxRecentDocuments entries, dropping the oldest.
#include "win/shell.h"

#include "win/file.h"
#include "win/types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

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

// The value of attribute name in the start tag at the front of element.
std::string Attribute(const std::string& element, const char* name) {
    size_t tagEnd = element.find('>');
    std::string key = std::string(" ") + name + "=\"";
    size_t at = element.find(key);
    if (at == std::string::npos || at > tagEnd) {
        return std::string();
    }
    at += key.size();
    size_t end = element.find('"', at);
    return end == std::string::npos ? std::string() : element.substr(at, end - at);
}

// This program's use count in an existing entry, 0 when it has none.
int OwnCount(const std::string& entry) {
    std::string app = std::string("<bookmark:application name=\"") + kAppName + "\"";
    size_t at = entry.find(app);
    if (at == std::string::npos) {
        return 0;
    }
    std::string count = Attribute(entry.substr(at + strlen("<bookmark:application")), "count");
    long n = strtol(count.c_str(), nullptr, 10);
    return n > 0 && n < INT_MAX ? (int)n : 0;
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

std::string NewEntry(const std::string& uri, const std::string& path, const std::string& added, int count) {
    std::string now = Timestamp();
    std::string exec = "'" + ProgramName() + " %u'";
    return "<bookmark href=\"" + uri + "\" added=\"" + (added.empty() ? now : added) + "\" modified=\"" + now +
           "\" visited=\"" + now +
           "\">\n"
           "    <info>\n"
           "      <metadata owner=\"http://freedesktop.org\">\n"
           "        <mime:mime-type type=\"" +
           MimeTypeOf(path) +
           "\"/>\n"
           "        <bookmark:applications>\n"
           "          <bookmark:application name=\"" +
           kAppName + "\" exec=\"" + XmlEscape(exec) + "\" modified=\"" + now + "\" count=\"" +
           std::to_string(count) +
           "\"/>\n"
           "        </bookmark:applications>\n"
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

// The list with the document's entry replaced and moved to the end; false
// when text is not a list this code can keep the entries of.
bool UpdateList(const std::string& text, const std::string& uri, const std::string& path, std::string* out) {
    std::string head;
    std::vector<std::string> entries;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        head = kNewListHead;
    } else {
        size_t root = text.find("<xbel");
        size_t rootEnd = root == std::string::npos ? root : text.find('>', root);
        size_t close = text.rfind("</xbel>");
        if (rootEnd == std::string::npos || close == std::string::npos || close < rootEnd ||
            text[rootEnd - 1] == '/') {
            return false;
        }
        head = text.substr(0, rootEnd + 1);
        size_t at = rootEnd + 1;
        for (;;) {
            size_t start = text.find("<bookmark ", at);
            if (start == std::string::npos || start > close) {
                break;
            }
            size_t tagEnd = text.find('>', start);
            if (tagEnd == std::string::npos || tagEnd > close) {
                return false;
            }
            size_t end;
            if (text[tagEnd - 1] == '/') {
                end = tagEnd + 1;
            } else {
                size_t endTag = text.find("</bookmark>", tagEnd);
                if (endTag == std::string::npos || endTag > close) {
                    return false;
                }
                end = endTag + strlen("</bookmark>");
            }
            entries.push_back(text.substr(start, end - start));
            at = end;
        }
    }
    std::string decoded = PercentDecode(uri);
    std::string added;
    int count = 0;
    for (size_t i = 0; i < entries.size();) {
        if (PercentDecode(Attribute(entries[i], "href")) == decoded) {
            added = Attribute(entries[i], "added");
            count = OwnCount(entries[i]);
            entries.erase(entries.begin() + (ptrdiff_t)i);
        } else {
            i++;
        }
    }
    entries.push_back(NewEntry(uri, path, added, count + 1));
    size_t drop = entries.size() > kMaxRecentDocuments ? entries.size() - kMaxRecentDocuments : 0;
    *out = head + "\n";
    for (size_t i = drop; i < entries.size(); i++) {
        *out += "  " + entries[i] + "\n";
    }
    *out += "</xbel>\n";
    return true;
}

// Takes the write lock on the list file (made empty when missing) and
// returns its descriptor; -1 when that fails within a few seconds.
int LockList(const std::string& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return -1;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        bool locked = false;
        while (!(locked = fcntl(fd, F_SETLK, &lock) == 0) && (errno == EACCES || errno == EAGAIN) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!locked) {
            close(fd);
            return -1;
        }
        // The holder before may have renamed a new list over the one locked
        // here: then lock that one.
        struct stat held, current;
        if (fstat(fd, &held) == 0 && stat(file.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
            held.st_ino == current.st_ino) {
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
    bool ok = ReadAll(fd, &text) && UpdateList(text, uri, path, &updated) && WriteWhole(file, updated);
    close(fd);  // releases the lock
    return ok;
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
    AddToRecentDocumentsList(path);
}
