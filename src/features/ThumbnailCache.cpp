#include "features/ThumbnailCache.h"

#include "base/FileUtil.h"
#include "base/ImageUtil.h"
#include "base/TextOps.h"
#include "engines/EngineUtil.h"
#include "engines/PageBitmap.h"
#include "win/file.h"
#include "win/gdiplus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

ThumbnailCacheHooks gThumbnailCacheHooks;

namespace {

constexpr const wchar_t* kCacheFolderName = L"VelloranPDF_Cache";

void DropBitmap(FileState* ds) {
    delete ds->thumbnail;
    ds->thumbnail = nullptr;
}

std::string Utf8(const wchar_t* s) {
    char* u = text::WideToUtf8(s);
    std::string r = u ? u : "";
    free(u);
    return r;
}

// A name the cache itself gives: 32 hexadecimal digits and ".png" (in any
// letter case, so that a name differing only in case is pruned too).
bool IsCacheFileName(const char* name) {
    if (strlen(name) != 36 || strcasecmp(name + 32, ".png") != 0) {
        return false;
    }
    for (int i = 0; i < 32; i++) {
        if (!isxdigit((unsigned char)name[i])) {
            return false;
        }
    }
    return true;
}

// The cache folder opened without following a symbolic link; -1 when it
// does not exist (and create is false) or is not a plain folder.
int OpenCacheFolder(const std::string& dir, bool create) {
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    // The folder itself, never one a link in its place names.
    struct stat named;
    if (lstat(dir.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) {
        return -1;
    }
    OwnFile folder;
    struct stat st;
    if (!folder.Open(dir, kOwnFolderOnly) || fstat(folder.DirFd(), &st) != 0 || st.st_dev != named.st_dev ||
        st.st_ino != named.st_ino) {
        return -1;
    }
    return folder.ReleaseDir();
}

}  // namespace

wchar_t* ThumbnailCacheFolder() {
    if (!gThumbnailCacheHooks.dataFolder) {
        return nullptr;
    }
    wchar_t* data = gThumbnailCacheHooks.dataFolder();
    if (!data) {
        return nullptr;
    }
    wchar_t* dir = PathJoin(data, kCacheFolderName);
    free(data);
    return dir;
}

bool ThumbnailDigestName(const wchar_t* path, char out[33]) {
    if (!path) {
        return false;
    }
    char* u = text::WideToUtf8(path);
    if (!u) {
        return false;
    }
    // A document on a removable drive keeps its thumbnail when the drive
    // gets another letter: the letter is not hashed. Linux paths have no
    // drive letters; a stored "E:\..." path names no drive here, so it
    // counts as removable. The bytes are hashed without a terminator.
    if (PathIsOnRemovableDrive(path)) {
        u[0] = '?';
    }
    unsigned char digest[16];
    ComputeMd5Digest(digest, u, strlen(u));
    free(u);
    for (int i = 0; i < 16; i++) {
        snprintf(out + 2 * i, 3, "%02x", digest[i]);
    }
    return true;
}

wchar_t* ThumbnailFilePath(const wchar_t* path) {
    char name[33];
    if (!ThumbnailDigestName(path, name)) {
        return nullptr;
    }
    wchar_t* dir = ThumbnailCacheFolder();
    if (!dir) {
        return nullptr;
    }
    std::string file = std::string(name) + ".png";
    wchar_t* fileW = text::Utf8ToWide(file.c_str());
    wchar_t* res = fileW ? PathJoin(dir, fileW) : nullptr;
    free(fileW);
    free(dir);
    return res;
}

bool ReadCachedThumbnail(FileState* ds) {
    DropBitmap(ds);
    wchar_t* file = ThumbnailFilePath(ds->filePath);
    if (!file) {
        return false;
    }
    size_t len = 0;
    char* data = FileReadAll(file, &len);
    free(file);
    if (!data) {
        return false;
    }
    Gdiplus::Bitmap* bmp = DecodeImageToBitmap(data, len);
    free(data);
    if (!bmp) {
        return false;
    }
    HBITMAP hbmp = nullptr;
    int dx = (int)bmp->GetWidth();
    int dy = (int)bmp->GetHeight();
    bool ok = bmp->GetHBITMAP(Gdiplus::Color(0xFFFFFFFF), &hbmp) == Gdiplus::Ok && hbmp;
    delete bmp;
    if (!ok) {
        return false;
    }
    if (dx <= 0 || dy <= 0) {
        DeleteObject(hbmp);
        return false;
    }
    ds->thumbnail = new PageBitmap(hbmp, dx, dy);
    return true;
}

bool HasFreshThumbnail(FileState* ds) {
    if (!ds->thumbnail && !ReadCachedThumbnail(ds)) {
        return false;
    }
    wchar_t* file = ThumbnailFilePath(ds->filePath);
    if (!file) {
        return true;
    }
    int64_t pngTime = (int64_t)FileGetModTime(file);
    int64_t docTime = (int64_t)FileGetModTime(ds->filePath);
    free(file);
    if ((docTime - pngTime) / 10000000 > 0) {
        DropBitmap(ds);
    }
    return ds->thumbnail != nullptr;
}

void WriteThumbnailPng(FileState* ds) {
    if (ds->thumbnail) {
        WriteThumbnailPngOf(ds->filePath, ds->thumbnail->hbmp);
    }
}

bool WriteThumbnailPngOf(const wchar_t* docPath, HBITMAP hbmp) {
    if (!hbmp) {
        return false;
    }
    char name[33];
    wchar_t* dirW = ThumbnailCacheFolder();
    if (!dirW || !ThumbnailDigestName(docPath, name)) {
        free(dirW);
        return false;
    }
    std::string dir = Utf8(dirW);
    free(dirW);
    int fd = OpenCacheFolder(dir, true);
    if (fd < 0) {
        return false;
    }
    close(fd);
    CLSID png = GetPngEncoderClsid();
    Gdiplus::Bitmap bmp(hbmp, nullptr);
    if (bmp.GetLastStatus() != Gdiplus::Ok) {
        return false;
    }
    // Image::Save builds the file in a fresh temporary file beside it and
    // moves it into place whole, so that a reader never meets half a file.
    // The names in the cache are the program's own: a link put there is
    // taken away rather than written through.
    std::string fin = dir + "/" + name + ".png";
    struct stat st;
    if (lstat(fin.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        unlink(fin.c_str());
    }
    wchar_t* finW = text::Utf8ToWide(fin.c_str());
    bool ok = finW && bmp.Save(finW, &png) == Gdiplus::Ok;
    free(finW);
    return ok;
}

void DeleteThumbnailFile(FileState* ds) {
    // Whatever its age, the picture goes: callers remove it so that nothing
    // of a protected document stays on disk.
    DropBitmap(ds);
    char name[33];
    wchar_t* dirW = ThumbnailCacheFolder();
    if (!dirW || !ThumbnailDigestName(ds->filePath, name)) {
        free(dirW);
        return;
    }
    std::string dir = Utf8(dirW);
    free(dirW);
    int fd = OpenCacheFolder(dir, false);
    if (fd < 0) {
        return;
    }
    std::string file = std::string(name) + ".png";
    struct stat st;
    if (fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        unlinkat(fd, file.c_str(), 0);
    }
    close(fd);
}

void PruneThumbnailCache() {
    wchar_t* dirW = ThumbnailCacheFolder();
    if (!dirW) {
        return;
    }
    std::string dir = Utf8(dirW);
    free(dirW);
    int fd = OpenCacheFolder(dir, false);
    if (fd < 0) {
        return;
    }
    std::vector<std::string> names;
    int dupFd = dup(fd);
    DIR* d = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
    if (!d) {
        if (dupFd >= 0) {
            close(dupFd);
        }
        close(fd);
        return;
    }
    while (struct dirent* e = readdir(d)) {
        if (!IsCacheFileName(e->d_name)) {
            continue;
        }
        struct stat st;
        // Only files (or links themselves, never their targets) are ours.
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        names.push_back(e->d_name);
    }
    closedir(d);
    if (!names.empty()) {
        GrowArray<FileState*> order;
        if (gThumbnailCacheHooks.frequencyOrder) {
            gThumbnailCacheHooks.frequencyOrder(order);
        }
        for (size_t i = 0; i < order.Len() && i < (size_t)kThumbnailsKept; i++) {
            char name[33];
            if (!ThumbnailDigestName(order[i]->filePath, name)) {
                continue;
            }
            std::string keep = std::string(name) + ".png";
            for (size_t j = 0; j < names.size(); j++) {
                if (names[j] == keep) {
                    names.erase(names.begin() + (long)j);
                    break;
                }
            }
        }
        for (const std::string& n : names) {
            unlinkat(fd, n.c_str(), 0);
        }
    }
    close(fd);
}
