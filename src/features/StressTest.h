// The stress test's file side: where the files come from (a list, or a
// folder tree walked folder by folder), which of them a window opens (file
// ranges over the files met, cycles), the shuffled selection of "-rand".
// The window walk through the pages runs in the shell on a timer.
#pragma once

#include "features/Benchmark.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class TestFileProvider {
  public:
    virtual ~TestFileProvider() = default;
    // The next file, or empty when the list is exhausted.
    virtual std::wstring NextFile() = 0;
    virtual void Restart() = 0;
};

class FilesProvider : public TestFileProvider {
  public:
    explicit FilesProvider(const std::wstring& path) : files{path} {}
    // The entries offset, offset + step, offset + 2 step, ... of the list.
    FilesProvider(const std::vector<std::wstring>& list, int step, int offset);
    std::wstring NextFile() override;
    void Restart() override { pos = 0; }

  private:
    std::vector<std::wstring> files;
    size_t pos = 0;
};

// The supported files of a folder (natural order), then of its sub-folders
// in turn; filter null or "*": every supported file.
class DirFileProvider : public TestFileProvider {
  public:
    DirFileProvider(const wchar_t* folder, const wchar_t* filter);
    std::wstring NextFile() override;
    void Restart() override;

  private:
    bool OpenDir(const std::wstring& folder);
    std::wstring startDir;
    std::wstring filter;
    std::deque<std::wstring> filesToOpen;
    std::deque<std::wstring> dirsToVisit;
};

// Plain files of the folder only: with a filter those whose name matches it,
// taken when they are PDFs by name (or, with a filter, by content). Whether
// any was added.
bool CollectSupportedFilesInDir(const wchar_t* filter, std::vector<std::wstring>& out, const wchar_t* folder);
// The folder and every folder below it, breadth first; "." printed to
// standard output per folder. The number of files collected.
int CollectStressTestFiles(const wchar_t* folder, const wchar_t* filter, std::vector<std::wstring>& out);
// Groups by extension (ignoring case), at most 100 drawn at random per
// group, then taken round-robin from the groups. rnd gives 0..32767.
void RandomizeFiles(std::vector<std::wstring>& files, const std::function<int()>& rnd);

// "%d hrs %d mins %d secs", "%d mins %d secs" or "%d secs" appended for the
// crash report: formatted on the stack, appended through the crash handler
// (no C library heap).
class StrBuilder;
void AppendElapsedTime(long long seconds, StrBuilder& out);
