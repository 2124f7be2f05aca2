// The registry calls over the two hive files (the contract and the file
// format are described in win/registry.h, the format itself is in
// registry_file.cpp).
//
// A key handle names its key by path, not by a node of the tree: the tree is
// read again whenever another process rewrote the file, so a handle stays
// meaningful across that, and a key deleted meanwhile shows as
// ERROR_KEY_DELETED.

#include "win/registry.h"
#include "win/file.h"
#include "win/shell.h"

#include "owner_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

using reghive::Key;
using reghive::Value;

namespace {

enum HiveId { kUser = 0, kMachine = 1, kClasses = 2 };

}  // namespace

struct HKEY__ {
    int hive;                        // kUser, kMachine, or kClasses (the merged view)
    std::vector<std::wstring> path;  // from the hive's root; for kClasses from "Software\Classes"
    REGSAM access;
};

namespace {

const REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// A change that turned out to change nothing: success without a rewrite.
const DWORD kUnchanged = 0xFFFFFFFF;

const std::vector<std::wstring>& ClassesPath() {
    static const std::vector<std::wstring> path = {L"Software", L"Classes"};
    return path;
}

struct Place {
    std::string folder;
    std::string file;
    mode_t folderMode;
    mode_t fileMode;
};

Place PlaceOf(int hive) {
    Place p;
    const char* env = getenv("VPDF_REGISTRY");
    bool shared = env && *env;
    if (shared) {
        p.folder = env;
    } else if (hive == kUser) {
        p.folder = XdgConfigHome() + "/VelloranPDF.Zol/registry";
    } else {
        p.folder = "/etc/VelloranPDF.Zol/registry";
    }
    while (p.folder.size() > 1 && p.folder.back() == '/') {
        p.folder.pop_back();
    }
    p.file = p.folder + (hive == kUser ? "/HKCU" : "/HKLM");
    // A shared folder holds the user's hive too.
    p.folderMode = hive == kUser || shared ? 0700 : 0755;
    p.fileMode = hive == kUser ? 0600 : 0644;
    return p;
}

struct Hive {
    std::mutex lock;
    std::string file;  // the file the state below was read from
    bool loaded = false;
    bool exists = false;
    struct stat stamp = {};  // of the file read, when it exists
    DWORD readError = ERROR_SUCCESS;
    size_t malformed = 0;
    Key root;
    std::string toldRefused;  // the state of a refused file last said
};

// Never destroyed: other threads may still use the registry while the
// process ends.
Hive& HiveOf(int id) {
    static Hive* hives = new Hive[2];
    return hives[id];
}

DWORD ReadErrorOf(int err) {
    return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
}

DWORD WriteErrorOf(int err) {
    if (err == EACCES || err == EPERM || err == EROFS) {
        return ERROR_ACCESS_DENIED;
    }
    return err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_CANTWRITE;
}

bool SameStamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;  // mode, owner
}

std::string NameOfUser(uid_t uid) {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof(buf), &found) == 0 && found) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

// The hives hold what the program trusts (the certificate stores among
// them), so a hive file that someone else controls is not read, as ssh
// refuses a key others may change: the user's hive must be the user's; the
// machine's the administrator's (root) or the user's; and neither may be
// writable by others, nor by a group other than the owner's private one.
// Empty when the file may be read, else the reason, for the message.
std::string RefusedHiveReason(int id, const struct stat& st) {
    uid_t me = geteuid();
    bool ownerOk = st.st_uid == me || (id == kMachine && st.st_uid == 0);
    if (!ownerOk) {
        return "it belongs to " + NameOfUser(st.st_uid) + ", not to " +
               (id == kMachine ? "root or " + NameOfUser(me) : NameOfUser(me));
    }
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !win_internal::PrivateGroupOf(st.st_uid, st.st_gid))) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", (unsigned)(st.st_mode & 07777));
        return std::string("other users may write it (mode ") + mode + ")";
    }
    return std::string();
}

// The same for the way to the hive: the folder that holds its name decides
// which file is under it, and a symbolic link at its name (or one that link
// leads to) which file is read, so each must be the user's or root's. A link
// of another user's, left in the folder while others could write it, would
// otherwise have the user's trust read from any file of the user's that the
// other user chose (a download of his text, say). Empty when the way is
// sound, else the reason; *end is the file the links lead to, which the
// caller opens without following a link (one put there after the check).
std::string RefusedHiveWay(const std::string& file, std::string* end) {
    uid_t me = geteuid();
    auto trusted = [&](uid_t uid) { return uid == me || uid == 0; };
    std::string& p = *end;
    p = file;
    for (int hops = 0; hops < 40; hops++) {
        size_t slash = p.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        struct stat st;
        if (hops == 0 && stat(folder.c_str(), &st) == 0 && !trusted(st.st_uid)) {
            return "its folder " + folder + " belongs to " + NameOfUser(st.st_uid);
        }
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return std::string();
        }
        if (!trusted(st.st_uid)) {
            return (hops == 0 ? std::string("it is") : "it leads through " + p + ",") + " a symbolic link owned by " +
                   NameOfUser(st.st_uid);
        }
        char buf[4096];
        ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);
        if (n <= 0) {
            return std::string();  // gone meanwhile: the read says what is there
        }
        std::string dest(buf, (size_t)n);
        p = dest[0] == '/' || slash == std::string::npos ? dest : p.substr(0, slash + 1) + dest;
    }
    return std::string();
}

void Load(Hive& h, const std::string& file) {
    int id = &h == &HiveOf(kUser) ? kUser : kMachine;
    h.root = Key();
    h.file = file;
    h.loaded = true;
    h.exists = false;
    h.readError = ERROR_SUCCESS;
    h.malformed = 0;
    // The way is checked before the file is opened, and the file it leads
    // to opened through the checked opener: relative to its folder, without
    // following a link (one put there after the check fails the open, and
    // the way is checked again), and without waiting on a fifo.
    std::string wayRefused, end, ownWhy;
    int fd = -1;
    int openErr = 0;
    for (int round = 0; round < 10; round++) {
        wayRefused = RefusedHiveWay(file, &end);
        if (!wayRefused.empty()) {
            fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            openErr = fd < 0 ? errno : 0;
            break;
        }
        OwnFile own;
        if (own.Open(end, kOwnRead)) {
            fd = own.Release();
            break;
        }
        openErr = own.Error();
        ownWhy = own.Why();
        if (openErr != ELOOP) {
            break;
        }
    }
    struct stat st;
    if (fd < 0) {
        // Something other than a regular file at its name is not opened;
        // its owner and mode still decide what is said of it.
        bool notFile = (openErr == ENOTSUP || openErr == EISDIR) && lstat(end.c_str(), &st) == 0;
        if (!notFile) {
            if (openErr == EACCES && !ownWhy.empty() && ownWhy.find(strerror(EACCES)) == std::string::npos &&
                ownWhy != h.toldRefused) {
                h.toldRefused = ownWhy;  // a link on the way another user planted
                fprintf(stderr, "registry: %s\n", ownWhy.c_str());
            }
            if (openErr != ENOENT && openErr != ENOTDIR) {
                h.readError = ReadErrorOf(openErr);
            }
            return;
        }
    } else if (fstat(fd, &st) != 0) {
        h.readError = ReadErrorOf(errno);
        close(fd);
        return;
    }
    h.exists = true;
    h.stamp = st;
    std::string refused = !wayRefused.empty() ? wayRefused : RefusedHiveReason(id, st);
    if (!refused.empty()) {
        // Said once for each state of the file.
        std::string told = file + ":" + refused + ":" + std::to_string(st.st_ino) + ":" +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                           std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid);
        if (told != h.toldRefused) {
            h.toldRefused = told;
            fprintf(stderr,
                    "registry: %s is not read: %s; its keys may have been put there by someone else. "
                    "Check it, then make it yours and private (chmod 600)\n",
                    file.c_str(), refused.c_str());
        }
        h.readError = ERROR_ACCESS_DENIED;
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size > reghive::kMaxFileSize) {
        h.malformed = 1;
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            h.readError = ReadErrorOf(errno);
            close(fd);
            return;
        }
        if (n == 0) {
            break;
        }
        if (text.size() + (size_t)n > reghive::kMaxFileSize) {
            h.malformed = 1;
            close(fd);
            return;
        }
        text.append(buf, (size_t)n);
    }
    close(fd);
    h.malformed = reghive::Parse(text.data(), text.size(), &h.root);
}

// Reads the hive again when its file is another one than the one read, or
// changed since.
void Refresh(Hive& h, const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        int err = errno;
        h.root = Key();
        h.file = file;
        h.loaded = true;
        h.exists = false;
        h.malformed = 0;
        h.readError = err == ENOENT || err == ENOTDIR ? ERROR_SUCCESS : ReadErrorOf(err);
        return;
    }
    if (h.loaded && h.exists && h.file == file && SameStamp(h.stamp, st)) {
        return;
    }
    Load(h, file);
}

void Refresh(int id) {
    Refresh(HiveOf(id), PlaceOf(id).file);
}

// Whether the process may change files in the folder, or create it.
bool FolderWritable(const std::string& folder) {
    std::string dir = folder;
    for (;;) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0) {
            return S_ISDIR(st.st_mode) && faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        }
        if (errno != ENOENT) {
            return false;
        }
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    }
}

// Whether name is what a hive write of earlier builds left when it was
// killed: "." + the hive's name + "." + six letters or digits (mkostemp's).
bool IsOldHiveTemp(const char* name, const std::string& hive) {
    size_t n = strlen(name);
    if (n != hive.size() + 8 || name[0] != '.' || strncmp(name + 1, hive.data(), hive.size()) != 0 ||
        name[hive.size() + 1] != '.') {
        return false;
    }
    for (const char* c = name + hive.size() + 2; *c; c++) {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

// Removes the temporary files that hive writes of earlier builds left in the
// registry folder when they were killed (the file replacer sweeps its own
// kind). The folder is the program's own, so a file of that name pattern,
// this user's and untouched for a day, is such a leftover; a link or any
// other kind of file is left alone.
void SweepOldHiveTemps(int dirfd, const Place& p) {
    std::string hive = p.file.substr(p.folder.size() + 1);
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    time_t dayAgo = time(nullptr) - 24 * 60 * 60;
    uid_t me = geteuid();
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (IsOldHiveTemp(e->d_name, hive) && fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == me && st.st_mtime < dayAgo) {
            unlinkat(dirfd, e->d_name, 0);
        }
    }
    closedir(d);
}

// The folder of the user's hive is made private again on every write of
// it, as the settings folder is: a folder others may write lets them put a
// hive of their own in place of the user's. Only a folder of the user's
// own; the machine hive's folder keeps the mode its administrator gave it
// (also a shared one that holds both, when the machine hive is written).
void KeepFolderPrivate(int id, const Place& p) {
    struct stat st;
    if (id == kUser && p.folderMode == 0700 && stat(p.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 07777) != 0700) {
        chmod(p.folder.c_str(), 0700);
    }
}

// Applies a change to a hive and rewrites its file; the caller holds the
// hive's lock. The change sees the hive as it is on disk now, read under
// the lock that every writer of the file takes (the file replacer's lock on
// the hive file itself: the one lock NFS grants, through a descriptor open
// for writing), so no writer in another process can undo it. A hive made by
// two writers at once: the one whose rename comes second finds the file
// made and starts again from it. The change returns ERROR_SUCCESS to have
// the hive written, kUnchanged when there is nothing to write, or an
// error, and must not touch the tree before it knows it succeeds; it may
// run more than once. When the write fails the hive is read again, so that
// memory and file agree. A user hive kept as a symbolic link (as dotfile
// managers keep configuration) stays a link and the file it names gets the
// text; the user's hive stays private (0600 whatever it was), the
// machine's keeps the mode it was given. A write killed half-way leaves a
// temporary file that a later write removes (the replacer's sweep;
// SweepOldHiveTemps for earlier builds').
DWORD Mutate(int id, const std::function<DWORD(Key&)>& change) {
    Hive& h = HiveOf(id);
    Place p = PlaceOf(id);
    if (int err = MakeFolders(p.folder, p.folderMode)) {
        return WriteErrorOf(err);
    }
    if (!FolderWritable(p.folder)) {
        return ERROR_ACCESS_DENIED;
    }
    KeepFolderPrivate(id, p);
    for (int attempt = 0;; attempt++) {
        FileReplacer r;
        r.SetMode(p.fileMode, p.fileMode == 0600);
        r.SetLockWait(DefaultLockWaitMs());
        r.RefuseIfChanged();
        if (!r.Begin(p.file.c_str())) {
            if (r.Error() == EBUSY) {
                fprintf(stderr, "registry: cannot write %s: %s\n", p.file.c_str(), r.ErrorText().c_str());
                return ERROR_SHARING_VIOLATION;
            }
            return WriteErrorOf(r.Error() == EISDIR ? EACCES : r.Error());
        }
        Load(h, p.file);
        bool same = r.TargetExists()
                        ? h.exists && h.stamp.st_dev == r.TargetStat().st_dev && h.stamp.st_ino == r.TargetStat().st_ino
                        : !h.exists;
        if (!same && !h.readError && attempt < 100) {
            continue;  // the name was given another file between the lock and the read
        }
        DWORD result = h.readError ? h.readError : h.malformed ? ERROR_BADDB : !same ? ERROR_CANTWRITE : change(h.root);
        if (result == kUnchanged) {
            return ERROR_SUCCESS;
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        std::string text = reghive::Serialize(h.root);
        if (!r.Write(text.data(), text.size()) || !r.Commit()) {
            int e = r.Error();
            h.loaded = false;
            Refresh(h, p.file);
            if (e == ESTALE && attempt < 100) {
                continue;  // made by another writer meanwhile: the change goes onto that
            }
            if (e == EBUSY) {
                fprintf(stderr, "registry: cannot write %s: %s\n", p.file.c_str(), r.ErrorText().c_str());
                return ERROR_SHARING_VIOLATION;
            }
            return WriteErrorOf(e == EISDIR ? EACCES : e);
        }
        // Made; said the way every writer says it. A file system without
        // locks is said once: every write of the process goes the same way.
        static std::atomic<bool> toldUnlocked{false};
        int unlocked = r.Unlocked();
        if (unlocked && toldUnlocked.exchange(true)) {
            unlocked = 0;
        }
        std::string warnings = WriteWarningText(p.file + " is saved", unlocked, r.Warning());
        if (!warnings.empty()) {
            fputs(warnings.c_str(), stderr);
        }
        struct stat st;
        if (stat(p.file.c_str(), &st) != 0) {
            return WriteErrorOf(errno);
        }
        h.stamp = st;
        h.exists = true;
        int dirfd = open(p.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirfd >= 0) {
            SweepOldHiveTemps(dirfd, p);
            close(dirfd);
        }
        return ERROR_SUCCESS;
    }
}

Key* Find(Key& root, const std::vector<std::wstring>& path) {
    Key* k = &root;
    for (const std::wstring& name : path) {
        k = k->Subkey(name);
        if (!k) {
            return nullptr;
        }
    }
    return k;
}

// Holds the locks of the hives a key's view needs (user before machine) and
// has them up to date with their files.
class Session {
  public:
    explicit Session(int hive) {
        if (hive != kMachine) {
            user = std::unique_lock<std::mutex>(HiveOf(kUser).lock);
            Refresh(kUser);
        }
        if (hive != kUser) {
            machine = std::unique_lock<std::mutex>(HiveOf(kMachine).lock);
            Refresh(kMachine);
        }
    }

    // The key a view's path names: where it lives and its path there. The
    // merged view's root always exists (empty when neither hive has it).
    Key* Locate(int hive, const std::vector<std::wstring>& path, int* where, std::vector<std::wstring>* abs) {
        if (hive != kClasses) {
            *where = hive;
            *abs = path;
            return Find(HiveOf(hive).root, path);
        }
        *abs = ClassesPath();
        abs->insert(abs->end(), path.begin(), path.end());
        for (int id : {kUser, kMachine}) {
            if (Key* k = Find(HiveOf(id).root, *abs)) {
                *where = id;
                return k;
            }
        }
        *where = kMachine;
        if (path.empty()) {
            static Key* empty = new Key();
            return empty;
        }
        return nullptr;
    }

  private:
    std::unique_lock<std::mutex> user;
    std::unique_lock<std::mutex> machine;
};

HKEY__* Predefined(HKEY h) {
    static HKEY__* keys =
        new HKEY__[3]{{kClasses, {}, KEY_ALL_ACCESS}, {kUser, {}, KEY_ALL_ACCESS}, {kMachine, {}, KEY_ALL_ACCESS}};
    if (h == HKEY_CLASSES_ROOT) {
        return &keys[0];
    }
    if (h == HKEY_CURRENT_USER) {
        return &keys[1];
    }
    if (h == HKEY_LOCAL_MACHINE) {
        return &keys[2];
    }
    return nullptr;
}

const HKEY__* HandleOf(HKEY h) {
    if (const HKEY__* k = Predefined(h)) {
        return k;
    }
    return h;
}

// Appends the names of a backslash-separated path (empty parts are skipped).
void AppendPath(LPCWSTR s, std::vector<std::wstring>* path) {
    if (!s) {
        return;
    }
    std::wstring cur;
    for (; *s; s++) {
        if (*s == L'\\') {
            if (!cur.empty()) {
                path->push_back(cur);
            }
            cur.clear();
        } else {
            cur.push_back(*s);
        }
    }
    if (!cur.empty()) {
        path->push_back(cur);
    }
}

DWORD CopyOut(const Value& v, LPDWORD type, LPBYTE data, LPDWORD cbData) {
    if (type) {
        *type = v.type;
    }
    DWORD size = (DWORD)v.data.size();
    if (data) {
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        if (size) {
            memcpy(data, v.data.data(), size);
        }
    }
    if (cbData) {
        *cbData = size;
    }
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *cch characters; *cch becomes its length.
DWORD CopyName(const std::wstring& name, LPWSTR out, LPDWORD cch) {
    if (name.size() + 1 > *cch) {
        return ERROR_MORE_DATA;
    }
    memcpy(out, name.data(), name.size() * sizeof(WCHAR));
    out[name.size()] = 0;
    *cch = (DWORD)name.size();
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    const HKEY__* parent = HandleOf(hKey);
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::wstring> path = parent->path;
    AppendPath(subKey, &path);
    REGSAM access = samDesired & ~(REGSAM)(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    Session s(parent->hive);
    if (parent->hive != kClasses && HiveOf(parent->hive).readError) {
        return HiveOf(parent->hive).readError;
    }
    int where;
    std::vector<std::wstring> abs;
    if (!s.Locate(parent->hive, path, &where, &abs)) {
        return ERROR_FILE_NOT_FOUND;
    }
    if ((access & kWriteRights) && !FolderWritable(PlaceOf(where).folder)) {
        return ERROR_ACCESS_DENIED;
    }
    *result = new HKEY__{parent->hive, path, access};
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey,
                        LPCWSTR subKey,
                        DWORD reserved,
                        LPWSTR keyClass,
                        DWORD options,
                        REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES security,
                        PHKEY result,
                        LPDWORD disposition) {
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    const HKEY__* parent = HandleOf(hKey);
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::wstring> path = parent->path;
    size_t firstNew = path.size();
    AppendPath(subKey, &path);
    for (size_t i = firstNew; i < path.size(); i++) {
        if (!reghive::ValidKeyName(path[i])) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    if (path.size() + (parent->hive == kClasses ? ClassesPath().size() : 0) > reghive::kMaxDepth) {
        return ERROR_INVALID_PARAMETER;
    }
    REGSAM access = samDesired & ~(REGSAM)(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    Session s(parent->hive);
    int where;
    std::vector<std::wstring> abs;
    bool created = false;
    if (s.Locate(parent->hive, path, &where, &abs)) {
        if ((access & kWriteRights) && !FolderWritable(PlaceOf(where).folder)) {
            return ERROR_ACCESS_DENIED;
        }
    } else {
        if (!(parent->access & KEY_CREATE_SUB_KEY)) {
            return ERROR_ACCESS_DENIED;
        }
        // New keys of the merged view go where their nearest existing
        // ancestor is: the user's classes when the user hive has it, else
        // the machine's.
        if (parent->hive == kClasses) {
            std::vector<std::wstring> ancestor(path.begin(), path.end() - 1);
            std::vector<std::wstring> ignored;
            while (!ancestor.empty() && !s.Locate(kClasses, ancestor, &where, &ignored)) {
                ancestor.pop_back();
            }
            if (ancestor.empty()) {
                where = Find(HiveOf(kUser).root, ClassesPath()) ? kUser : kMachine;
            }
        }
        DWORD err = Mutate(where, [&](Key& root) {
            if (Find(root, abs)) {
                return kUnchanged;
            }
            Key* k = &root;
            for (const std::wstring& name : abs) {
                k = k->AddSubkey(name);
            }
            created = true;
            return (DWORD)ERROR_SUCCESS;
        });
        if (err != ERROR_SUCCESS) {
            return err;
        }
    }
    if (disposition) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = new HKEY__{parent->hive, path, access};
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (Predefined(hKey)) {
        return ERROR_SUCCESS;
    }
    if (!hKey) {
        return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) {
    const HKEY__* k = HandleOf(hKey);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(k->access & KEY_QUERY_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    if (data && !cbData) {
        return ERROR_INVALID_PARAMETER;
    }
    Session s(k->hive);
    int where;
    std::vector<std::wstring> abs;
    Key* key = s.Locate(k->hive, k->path, &where, &abs);
    if (!key) {
        return ERROR_KEY_DELETED;
    }
    Value* v = key->FindValue(valueName ? valueName : L"");
    if (!v) {
        return ERROR_FILE_NOT_FOUND;
    }
    return CopyOut(*v, type, data, cbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData) {
    const HKEY__* k = HandleOf(hKey);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(k->access & KEY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!data && cbData) {
        return ERROR_INVALID_PARAMETER;
    }
    Value v;
    v.name = valueName ? valueName : L"";
    v.type = type;
    v.data = reghive::NormalizeData(type, data, cbData);
    Session s(k->hive);
    int where;
    std::vector<std::wstring> abs;
    if (!s.Locate(k->hive, k->path, &where, &abs)) {
        return ERROR_KEY_DELETED;
    }
    return Mutate(where, [&](Key& root) {
        Key* key = Find(root, abs);
        if (!key) {
            return (DWORD)ERROR_KEY_DELETED;
        }
        key->SetValue(v);
        return (DWORD)ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName) {
    const HKEY__* k = HandleOf(hKey);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(k->access & KEY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    std::wstring name = valueName ? valueName : L"";
    Session s(k->hive);
    int where;
    std::vector<std::wstring> abs;
    if (!s.Locate(k->hive, k->path, &where, &abs)) {
        return ERROR_KEY_DELETED;
    }
    return Mutate(where, [&](Key& root) {
        Key* key = Find(root, abs);
        if (!key) {
            return (DWORD)ERROR_KEY_DELETED;
        }
        for (size_t i = 0; i < key->values.size(); i++) {
            if (reghive::KeyNameEqual(key->values[i].name, name)) {
                key->values.erase(key->values.begin() + (ptrdiff_t)i);
                return (DWORD)ERROR_SUCCESS;
            }
        }
        return (DWORD)ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey) {
    const HKEY__* k = HandleOf(hKey);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::wstring> rel;
    AppendPath(subKey, &rel);
    if (rel.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::wstring> path = k->path;
    path.insert(path.end(), rel.begin(), rel.end());
    Session s(k->hive);
    int where;
    std::vector<std::wstring> abs;
    if (!s.Locate(k->hive, path, &where, &abs)) {
        return ERROR_FILE_NOT_FOUND;
    }
    return Mutate(where, [&](Key& root) {
        std::vector<std::wstring> parentPath(abs.begin(), abs.end() - 1);
        Key* parent = Find(root, parentPath);
        Key* key = parent ? parent->Subkey(abs.back()) : nullptr;
        if (!key) {
            return (DWORD)ERROR_FILE_NOT_FOUND;
        }
        if (!key->subkeys.empty()) {
            return (DWORD)ERROR_ACCESS_DENIED;
        }
        for (size_t i = 0; i < parent->subkeys.size(); i++) {
            if (parent->subkeys[i].get() == key) {
                parent->subkeys.erase(parent->subkeys.begin() + (ptrdiff_t)i);
                break;
            }
        }
        return (DWORD)ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyExW(HKEY hKey,
                      DWORD index,
                      LPWSTR name,
                      LPDWORD cchName,
                      LPDWORD reserved,
                      LPWSTR keyClass,
                      LPDWORD cchClass,
                      FILETIME* lastWriteTime) {
    const HKEY__* k = HandleOf(hKey);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(k->access & KEY_ENUMERATE_SUB_KEYS)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!name || !cchName) {
        return ERROR_INVALID_PARAMETER;
    }
    Session s(k->hive);
    int where;
    std::vector<std::wstring> abs;
    Key* key = s.Locate(k->hive, k->path, &where, &abs);
    if (!key) {
        return ERROR_KEY_DELETED;
    }
    std::vector<std::wstring> names;
    for (const auto& sub : key->subkeys) {
        names.push_back(sub->name);
    }
    if (k->hive == kClasses && where == kUser) {
        // The merged view lists the machine's subkeys too.
        if (Key* machine = Find(HiveOf(kMachine).root, abs)) {
            std::vector<std::wstring> merged;
            size_t i = 0;
            size_t j = 0;
            while (i < names.size() || j < machine->subkeys.size()) {
                const std::wstring* m = j < machine->subkeys.size() ? &machine->subkeys[j]->name : nullptr;
                if (i < names.size() && (!m || reghive::KeyNameLess(names[i], *m))) {
                    merged.push_back(names[i++]);
                } else if (i < names.size() && reghive::KeyNameEqual(names[i], *m)) {
                    merged.push_back(names[i++]);
                    j++;
                } else {
                    merged.push_back(*m);
                    j++;
                }
            }
            names.swap(merged);
        }
    }
    if (index >= names.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    if (DWORD err = CopyName(names[index], name, cchName)) {
        return err;
    }
    if (keyClass && cchClass) {
        if (*cchClass) {
            keyClass[0] = 0;
        }
        *cchClass = 0;
    }
    if (lastWriteTime) {
        *lastWriteTime = FILETIME{0, 0};
    }
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey,
                      DWORD index,
                      LPWSTR valueName,
                      LPDWORD cchValueName,
                      LPDWORD reserved,
                      LPDWORD type,
                      LPBYTE data,
                      LPDWORD cbData) {
    const HKEY__* k = HandleOf(hKey);
    if (!k) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(k->access & KEY_QUERY_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!valueName || !cchValueName || (data && !cbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    Session s(k->hive);
    int where;
    std::vector<std::wstring> abs;
    Key* key = s.Locate(k->hive, k->path, &where, &abs);
    if (!key) {
        return ERROR_KEY_DELETED;
    }
    if (index >= key->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const Value& v = key->values[index];
    if (DWORD err = CopyName(v.name, valueName, cchValueName)) {
        return err;
    }
    return CopyOut(v, type, data, cbData);
}

LSTATUS SHSetValueW(HKEY hKey, LPCWSTR subKey, LPCWSTR value, DWORD type, LPCVOID data, DWORD cbData) {
    HKEY key;
    LSTATUS err =
        RegCreateKeyExW(hKey, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) {
        return err;
    }
    err = RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), cbData);
    RegCloseKey(key);
    return err;
}
