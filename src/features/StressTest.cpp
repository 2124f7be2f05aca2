// The stress test's file side.
#include "features/StressTest.h"

#include "base/CrashHandler.h"
#include "base/DirWalker.h"
#include "base/FileUtil.h"
#include "base/StrArray.h"
#include "base/TextOps.h"
#include "engines/BaseEngine.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwctype>

namespace {

// A null string gives an empty string. Lower-casing makes ".PDF" and ".pdf" fall into the same
// group in RandomizeFiles.
std::wstring Lower(const wchar_t* s) {
    std::wstring out(s ? s : L"");
    for (auto& c : out) {
        c = towlower(c);
    }
    return out;
}

}  // namespace

// A step below 1 counts as 1, and a negative offset counts as 0. For example, a list of 7 with
// step 3 and offset 1 keeps indices 1 and 4; this is how BeginStressTest splits one list among
// windows.
FilesProvider::FilesProvider(const std::vector<std::wstring>& list, int step, int offset) {
    for (size_t i = (size_t)std::max(offset, 0); i < list.size(); i += (size_t)std::max(step, 1)) {
        files.push_back(list[i]);
    }
}

// An empty string marks the end. Restart sets pos back to 0 so the same list is handed out again.
std::wstring FilesProvider::NextFile() {
    return pos < files.size() ? files[pos++] : std::wstring();
}

// A null filter or "*" is stored as empty, which OpenDir passes on as no filter. The start folder
// is queued before the first NextFile.
DirFileProvider::DirFileProvider(const wchar_t* folder, const wchar_t* filter) : startDir(folder ? folder : L"") {
    if (filter && wcscmp(filter, L"*") != 0) {
        this->filter = filter;
    }
    OpenDir(startDir);
}

// This folder's files are appended in natural order, and its sub-folders go to the back of
// dirsToVisit, so the tree is visited breadth-first. The callers shown ignore the return value.
bool DirFileProvider::OpenDir(const std::wstring& folder) {
    std::vector<std::wstring> found;
    bool any = CollectSupportedFilesInDir(filter.empty() ? nullptr : filter.c_str(), found, folder.c_str());
    std::stable_sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
        return text::CompareNaturalW(a.c_str(), b.c_str()) < 0;
    });
    filesToOpen.insert(filesToOpen.end(), found.begin(), found.end());
    WStrArray dirs;
    std::wstring pattern = folder + L"/*";
    CollectDirEntries(pattern.c_str(), dirs, true);
    for (size_t i = 0; i < dirs.Len(); i++) {
        dirsToVisit.push_back(dirs[i]);
    }
    return any;
}

// Keeps opening queued folders until one yields files, so empty folders are skipped. The loop
// returns empty only when both queues are exhausted.
std::wstring DirFileProvider::NextFile() {
    for (;;) {
        if (!filesToOpen.empty()) {
            std::wstring f = filesToOpen.front();
            filesToOpen.pop_front();
            return f;
        }
        if (dirsToVisit.empty()) {
            return std::wstring();
        }
        std::wstring d = dirsToVisit.front();
        dirsToVisit.pop_front();
        OpenDir(d);
    }
}

// Both queues are rebuilt from the start folder, so each cycle reads the tree as it is at that
// moment.
void DirFileProvider::Restart() {
    filesToOpen.clear();
    dirsToVisit.clear();
    OpenDir(startDir);
}

bool CollectSupportedFilesInDir(const wchar_t* filter, std::vector<std::wstring>& out, const wchar_t* folder) {
    bool added = false;
    DirWalker walker(folder, false);
    if (!walker.Start()) {
        return false;
    }
    while (const wchar_t* path = walker.Next()) {
        // The filter is matched against the base name only. The content check runs only when a
        // filter was given.
        if (filter && !PathMatchFilter(filter, PathGetBaseName(path))) {
            continue;
        }
        if (PdfEngine::IsPdfFile(path, false) || (filter && PdfEngine::IsPdfFile(path, true))) {
            out.push_back(path);
            added = true;
        }
    }
    return added;
}

// Each folder prints one dot before it is scanned. The count returned covers only the files this
// call appended.
int CollectStressTestFiles(const wchar_t* folder, const wchar_t* filter, std::vector<std::wstring>& out) {
    std::deque<std::wstring> queue{folder};
    size_t before = out.size();
    while (!queue.empty()) {
        printf(".");
        fflush(stdout);
        std::wstring d = queue.front();
        queue.pop_front();
        CollectSupportedFilesInDir(filter, out, d.c_str());
        WStrArray dirs;
        std::wstring pattern = d + L"/*";
        CollectDirEntries(pattern.c_str(), dirs, true);
        for (size_t i = 0; i < dirs.Len(); i++) {
            queue.push_back(dirs[i]);
        }
    }
    return (int)(out.size() - before);
}

// For example, 250 .pdf and 3 .epub files become 100 random PDFs and the 3 EPUBs. These are then
// interleaved as pdf, epub, pdf, epub, pdf, epub, followed by the remaining 97 PDFs, for 103 files
// in all.
void RandomizeFiles(std::vector<std::wstring>& files, const std::function<int()>& rnd) {
    std::vector<std::wstring> exts;
    std::vector<std::vector<std::wstring>> groups;
    for (const auto& f : files) {
        std::wstring ext = Lower(PathGetExt(f.c_str()));
        size_t g = std::find(exts.begin(), exts.end(), ext) - exts.begin();
        if (g == exts.size()) {
            exts.push_back(ext);
            groups.emplace_back();
        }
        groups[g].push_back(f);
    }
    for (auto& group : groups) {
        std::vector<std::wstring> drawn;
        while (!group.empty() && drawn.size() < 100) {
            // Drawing without replacement: the drawn slot is overwritten by the last element, and
            // that last element is then removed.
            size_t i = (size_t)rnd() % group.size();
            drawn.push_back(group[i]);
            group[i] = group.back();
            group.pop_back();
        }
        group = drawn;
    }
    files.clear();
    // Each pass takes one file from every non-empty group. The loop ends after a pass that finds
    // all groups empty.
    for (bool any = true; any;) {
        any = false;
        for (auto& group : groups) {
            if (!group.empty()) {
                files.push_back(group.front());
                group.front() = group.back();
                group.pop_back();
                any = true;
            }
        }
    }
}

namespace {

// For example, 3725 seconds gives "1 hrs 2 mins 5 secs", 125 gives "2 mins 5 secs", and 59 gives
// "59 secs".
void ElapsedTimeText(long long s, char* buf, size_t size) {
    long long hrs = s / 3600, mins = s / 60 - 60 * hrs, secs = s % 60;
    if (hrs > 0) {
        snprintf(buf, size, "%lld hrs %lld mins %lld secs", hrs, mins, secs);
    } else if (mins < 1) {
        snprintf(buf, size, "%lld secs", secs);
    } else {
        snprintf(buf, size, "%lld mins %lld secs", mins, secs);
    }
}

}  // namespace

void AppendElapsedTime(long long s, StrBuilder& out) {
    char buf[96];
    ElapsedTimeText(s, buf, sizeof buf);
    CrashReportAppendF(out, "%s", buf);
}

