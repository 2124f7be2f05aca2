// Read-only ZIP archive over minizip, for EPUB and zipped FB2 books. Entries
// are only ever read into memory and looked up by name; nothing is
// extracted to the file system.
//
// Methods: stored (0) and deflate (8) through minizip, Deflate64 (9)
// through our own inflater; every other method (bzip2 included, which the
// system's minizip would hand out raw) and encrypted entries read as
// missing. An entry is refused when its size needs more than 32 bits, is
// 0xFFFFFFFE or more, or exceeds 1024 times its compressed size. All that
// one archive hands out together is bounded as well (BookLimits.h): past
// the bound every read fails and OverBudget() tells why.
//
// Names are UTF-8 when flagged so, or when unflagged but valid UTF-8 (as
// common zip tools write them); other unflagged names are code page 437.
#pragma once

#include "base/Allocator.h"
#include "base/GrowArray.h"
#include "base/StrArray.h"

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class ZipArchive {
  public:
    // methodFilter -1 lists every entry; otherwise only stored entries and
    // those of that method. A file that is not a ZIP archive lists nothing.
    ZipArchive(const wchar_t* path, int methodFilter, Allocator* allocator = nullptr);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The data of entry `index` in a new buffer (from the allocator) with
    // two zero bytes appended; *len gets its size. Null when the entry cannot
    // be read, fails its checks or its CRC.
    char* GetFileData(size_t index, size_t* len);
    // The entry whose name equals `name` ignoring case.
    char* GetFileDataByName(const wchar_t* name, size_t* len);
    // Index of the entry named `name` ignoring case; -1 when absent.
    int FindI(const wchar_t* name) const { return fileNames.FindI(name); }

    size_t Count() const { return (size_t)fileNames.Count(); }
    const wchar_t* FileName(size_t i) const { return fileNames.At(i); }
    const unz_file_info64& EntryInfo(size_t i) const { return entryInfos.At(i); }
    size_t CommentLength() const { return commentLength; }
    // A read was refused because the archive would inflate to more than a
    // book may (in all, or relative to the archive's size).
    bool OverBudget() const { return overBudget; }
    uint64_t InflatedBytes() const { return inflatedTotal; }

  private:
    char* ReadDeflate64(size_t index);

    unzFile uf = nullptr;
    std::string pathUtf8;
    Allocator* allocator;
    HashedWStrList fileNames;
    GrowArray<unz_file_info64> entryInfos;
    GrowArray<unz64_file_pos> entryPositions;
    // The code page each listed name was read in (to find it again by name).
    GrowArray<unsigned> nameCodePages;
    size_t commentLength = 0;
    uint64_t archiveSize = 0;
    uint64_t inflatedTotal = 0;
    bool overBudget = false;
    // minizip keeps one current entry per handle: reads are serialised.
    std::mutex lock;
};
