// Listing folders: DirWalker returns the plain files of a folder, optionally
// of the whole tree below it, one full path at a time; CollectDirEntries
// lists the files or sub-folders that match a search pattern.
//
// Symbolic links are neither returned nor followed: a link to a file is not
// a plain file of the tree (as `find -type f` has it), and a link to a
// folder could lead out of the tree or back into it without end. Fifos,
// sockets and devices are not files either.
#pragma once

#include "StrArray.h"
#include "win/file.h"

class DirWalker {
  public:
    DirWalker(const wchar_t* startDir, bool recursive);
    DirWalker(const DirWalker&) = delete;
    DirWalker& operator=(const DirWalker&) = delete;
    ~DirWalker();

    // Starts listing the start folder; false when it cannot be listed.
    bool Start();
    // Full path of the next plain file, owned by the walker and valid until
    // the next call; null when the walk is over. Folders that cannot be
    // listed are passed over.
    const wchar_t* Next();

  private:
    // Opens the search of currDir; false when it cannot be listed.
    bool OpenCurrDir();
    void CloseSearch();

    bool recursive;
    WStrArray pendingDirs;  // folders still to be listed, the last one first
    wchar_t* startDir = nullptr;
    wchar_t* currDir = nullptr;
    wchar_t* currPath = nullptr;
    HANDLE findHandle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW findData;
    bool hasEntry = false;
};

// Appends the full paths of the entries matching pattern (a FindFirstFileW
// pattern such as "dir/*" or "dir/*.pdf"): with dirsOnly the folders other
// than "." and "..", else the entries that are neither folders nor fifos,
// sockets or devices (links to such are left out too). Links to folders do
// not count as folders. False when the pattern matches nothing; else whether
// the list is non-empty afterwards.
bool CollectDirEntries(const wchar_t* pattern, WStrArray& list, bool dirsOnly);
