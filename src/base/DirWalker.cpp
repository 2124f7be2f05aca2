/*
 * Lists the files under a folder one path at a time. Start opens a search on the start folder, and
 * each Next returns the next file's path, which stays owned by the walker until the following
 * call. Subfolders found on the way are pushed on pendingDirs and searched once the current folder
 * is exhausted, the most recently found first. CollectDirEntries instead lists a single search
 * pattern in one go.
 */
#include "DirWalker.h"

#include "FileUtil.h"
#include "Owners.h"
#include "TextOps.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

static bool IsDotOrDotDot(const wchar_t* name) {
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

DirWalker::DirWalker(const wchar_t* startDir, bool recursive) : recursive(recursive), startDir(text::DupW(startDir)) {
    memset(&findData, 0, sizeof(findData));
}

DirWalker::~DirWalker() {
    CloseSearch();
    free(startDir);
    free(currDir);
    free(currPath);
}

// Can be called any number of times; the handle is reset so that a second call does nothing.
void DirWalker::CloseSearch() {
    if (findHandle != INVALID_HANDLE_VALUE) {
        FindClose(findHandle);
        findHandle = INVALID_HANDLE_VALUE;
    }
}

bool DirWalker::OpenCurrDir() {
    // On success, findData already holds the folder's first entry, which Next reads before
    // advancing.
    ScopedFree<wchar_t> pattern(PathJoin(currDir, L"*"));
    findHandle = pattern ? FindFirstFileW(pattern, &findData) : INVALID_HANDLE_VALUE;
    return findHandle != INVALID_HANDLE_VALUE;
}

// Can restart a walk at any time. Returns false when the start folder cannot be searched.
bool DirWalker::Start() {
    CloseSearch();
    pendingDirs.Reset();
    free(currPath);
    currPath = nullptr;
    text::ReplaceWithCopyW(&currDir, startDir);
    hasEntry = currDir && OpenCurrDir();
    return hasEntry;
}

// Each pass handles the entry already in findData and then advances. The previous path is freed,
// so callers must copy it before calling again. Returns null once every pending folder is done.
const wchar_t* DirWalker::Next() {
    free(currPath);
    currPath = nullptr;
    while (hasEntry && !currPath) {
        DWORD attrs = findData.dwFileAttributes;
        const wchar_t* name = findData.cFileName;
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
            // A link to a folder is not descended into: it may lead out of
            // the tree, or back up into it for ever.
            if (recursive && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !IsDotOrDotDot(name)) {
                pendingDirs.Append(PathJoin(currDir, name));
            }
        } else if (!(attrs & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_OFFLINE))) {
            currPath = PathJoin(currDir, name);
        }
        if (!FindNextFileW(findHandle, &findData)) {
            CloseSearch();
            hasEntry = false;
            // Folders that cannot be opened are skipped, and each popped path replaces and frees
            // the previous currDir.
            while (pendingDirs.Len() > 0) {
                free(currDir);
                currDir = pendingDirs.Pop();
                if (OpenCurrDir()) {
                    hasEntry = true;
                    break;
                }
            }
        }
    }
    return currPath;
}

// Appends to list without clearing it, so the result is also true when list already held entries.
// With dirsOnly, folders other than links, "." and ".." are kept; otherwise files that are neither
// folders nor devices are kept.
bool CollectDirEntries(const wchar_t* pattern, WStrArray& list, bool dirsOnly) {
    WIN32_FIND_DATAW fd;
    HANDLE find = pattern ? FindFirstFileW(pattern, &fd) : INVALID_HANDLE_VALUE;
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The folder part as the search reads it: up to the last "/".
    const wchar_t* slash = wcsrchr(pattern, L'/');
    ScopedFree<wchar_t> dir(!slash             ? nullptr
                            : slash == pattern ? text::DupW(L"/")
                                               : text::DupNW(pattern, slash - pattern));
    do {
        DWORD attrs = fd.dwFileAttributes;
        bool isDir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (dirsOnly) {
            if (!isDir || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) || IsDotOrDotDot(fd.cFileName)) {
                // Continue in a do-while still runs the FindNextFileW condition.
                continue;
            }
        } else if (isDir || (attrs & FILE_ATTRIBUTE_DEVICE)) {
            continue;
        }
        list.Append(PathJoin(dir, fd.cFileName));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return list.Len() > 0;
}
