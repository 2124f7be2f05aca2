// ZIP archive listing and entry reading (see ZipArchive.h).

#include "ebook/ZipArchive.h"

#include "win/dynlibs.h"

#include "ebook/BookLimits.h"
#include "ebook/Inflate64.h"
#include "base/Log.h"

#include "base/TextOps.h"

#include "win/codepage.h"

#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// minizip is loaded when an archive is first opened.
namespace unz_dyn {
DYNLIB_FUNCTION(kMinizip, unzFile, nullptr, unzOpen64, (const void* path), (path))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzClose, (unzFile f), (f))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzGetGlobalInfo64, (unzFile f, unz_global_info64* g), (f, g))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzGoToFirstFile, (unzFile f), (f))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzGoToNextFile, (unzFile f), (f))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzLocateFile, (unzFile f, const char* name, int cs), (f, name, cs))
DYNLIB_FUNCTION(kMinizip,
                int,
                UNZ_INTERNALERROR,
                unzGetCurrentFileInfo64,
                (unzFile f,
                 unz_file_info64* info,
                 char* name,
                 uLong nameSize,
                 void* extra,
                 uLong extraSize,
                 char* comment,
                 uLong commentSize),
                (f, info, name, nameSize, extra, extraSize, comment, commentSize))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzGetFilePos64, (unzFile f, unz64_file_pos* pos), (f, pos))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzGoToFilePos64, (unzFile f, const unz64_file_pos* pos), (f, pos))
DYNLIB_FUNCTION(kMinizip, ZPOS64_T, 0, unzGetOffset64, (unzFile f), (f))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzOpenCurrentFile, (unzFile f), (f))
DYNLIB_FUNCTION(kMinizip,
                int,
                UNZ_INTERNALERROR,
                unzReadCurrentFile,
                (unzFile f, voidp buf, unsigned len),
                (f, buf, len))
DYNLIB_FUNCTION(kMinizip, int, UNZ_INTERNALERROR, unzCloseCurrentFile, (unzFile f), (f))
}  // namespace unz_dyn

static constexpr unsigned kUtf8NameFlag = 0x800;
static constexpr unsigned kCp437 = 437;
static constexpr unsigned kMaxNameBytes = 260;

// The code page of an entry's name. A flagged name is UTF-8. An unflagged
// one is code page 437 by the format's old rule, but the common zip tools
// store the system's UTF-8 names as they are without setting the flag, and
// a book's names must be UTF-8 anyway; code page 437 text with letters
// above 0x7F is practically never valid UTF-8, so validity decides.
static unsigned NameCodePage(const char* name, size_t len, unsigned long flag) {
    if (flag & kUtf8NameFlag) {
        return CP_UTF8;
    }
    const char* cursor = name;
    return text::IsValidUtf8(&cursor, name + len) ? CP_UTF8 : kCp437;
}

static wchar_t* NameToWide(const char* name, size_t len, unsigned codePage) {
    wchar_t* res = nullptr;
    if (len > 0) {
        res = text::CodePageToWide(name, codePage, (int)len);
    }
    return res ? res : text::DupW(L"");
}

ZipArchive::ZipArchive(const wchar_t* path, int methodFilter, Allocator* allocator)
    : allocator(allocator), fileNames(nullptr) {
    char* p = text::WideToUtf8(path);
    if (!p) {
        return;
    }
    pathUtf8 = p;
    free(p);
    struct stat st;
    if (stat(pathUtf8.c_str(), &st) == 0 && st.st_size > 0) {
        archiveSize = (uint64_t)st.st_size;
    }
    uf = unz_dyn::unzOpen64(pathUtf8.c_str());
    if (!uf) {
        if (!dynlib::Loads(dynlib::kMinizip)) {
            LogF("ZIP archive %s: %s", pathUtf8.c_str(), dynlib::MissingText(dynlib::kMinizip).c_str());
        }
        return;
    }
    unz_global_info64 ginfo;
    if (unz_dyn::unzGetGlobalInfo64(uf, &ginfo) != UNZ_OK) {
        return;
    }
    commentLength = ginfo.size_comment;
    int err = unz_dyn::unzGoToFirstFile(uf);
    for (ZPOS64_T n = 0; n < ginfo.number_entry && err == UNZ_OK; n++) {
        unz_file_info64 info;
        // minizip does not terminate a name that fills the buffer.
        char name[kMaxNameBytes + 1];
        if (unz_dyn::unzGetCurrentFileInfo64(uf, &info, name, kMaxNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK) {
            break;
        }
        size_t nameLen = info.size_filename < kMaxNameBytes ? info.size_filename : kMaxNameBytes;
        name[nameLen] = '\0';
        if (methodFilter == -1 || info.compression_method == 0 || (int)info.compression_method == methodFilter) {
            unsigned codePage = NameCodePage(name, nameLen, info.flag);
            fileNames.Append(NameToWide(name, nameLen, codePage));
            nameCodePages.Append(codePage);
            entryInfos.Append(info);
            unz64_file_pos pos;
            if (unz_dyn::unzGetFilePos64(uf, &pos) != UNZ_OK) {
                pos.pos_in_zip_directory = (ZPOS64_T)-1;
                pos.num_of_file = (ZPOS64_T)-1;
            }
            entryPositions.Append(pos);
        }
        err = unz_dyn::unzGoToNextFile(uf);
    }
}

ZipArchive::~ZipArchive() {
    if (uf) {
        unz_dyn::unzClose(uf);
    }
}

static uint32_t Le16(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}
static uint32_t Le32(const unsigned char* p) {
    return Le16(p) | (Le16(p + 2) << 16);
}
static uint64_t Le64(const unsigned char* p) {
    return (uint64_t)Le32(p) | ((uint64_t)Le32(p + 4) << 32);
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

static bool ReadAt(FILE* f, uint64_t off, void* buf, size_t n) {
    if (off > (uint64_t)INT64_MAX || fseeko(f, (off_t)off, SEEK_SET) != 0) {
        return false;
    }
    return fread(buf, 1, n, f) == n;
}

// Method 9 entries: minizip refuses to open them, so the local header is
// found from the central directory entry and the raw data inflated here.
char* ZipArchive::ReadDeflate64(size_t index) {
    const unz_file_info64& info = entryInfos.At(index);
    std::unique_ptr<FILE, FileCloser> f(fopen(pathUtf8.c_str(), "rb"));
    if (!f) {
        return nullptr;
    }
    uint64_t cdPos = unz_dyn::unzGetOffset64(uf);
    unsigned char cd[46];
    if (!ReadAt(f.get(), cdPos, cd, sizeof(cd)) || Le32(cd) != 0x02014b50 || Le16(cd + 10) != 9) {
        return nullptr;
    }
    uint64_t localOff = Le32(cd + 42);
    if (localOff == 0xFFFFFFFF) {
        // The offset is in the zip64 extra field, after the sizes that are
        // also marked as too large for their 32-bit fields.
        size_t nameLen = Le16(cd + 28), extraLen = Le16(cd + 30);
        std::unique_ptr<unsigned char[]> extra(new unsigned char[extraLen ? extraLen : 1]);
        if (!ReadAt(f.get(), cdPos + 46 + nameLen, extra.get(), extraLen)) {
            return nullptr;
        }
        bool found = false;
        for (size_t p = 0; p + 4 <= extraLen;) {
            uint32_t id = Le16(extra.get() + p), sz = Le16(extra.get() + p + 2);
            if (p + 4 + sz > extraLen) {
                break;
            }
            if (id == 1) {
                size_t q = p + 4;
                if (Le32(cd + 24) == 0xFFFFFFFF) {
                    q += 8;
                }
                if (Le32(cd + 20) == 0xFFFFFFFF) {
                    q += 8;
                }
                if (q + 8 <= p + 4 + sz) {
                    localOff = Le64(extra.get() + q);
                    found = true;
                }
                break;
            }
            p += 4 + sz;
        }
        if (!found) {
            return nullptr;
        }
    }
    unsigned char lh[30];
    if (!ReadAt(f.get(), localOff, lh, sizeof(lh)) || Le32(lh) != 0x04034b50) {
        return nullptr;
    }
    uint64_t dataPos = localOff + 30 + Le16(lh + 26) + Le16(lh + 28);
    if (fseeko(f.get(), 0, SEEK_END) != 0) {
        return nullptr;
    }
    off_t fileSize = ftello(f.get());
    if (fileSize < 0 || dataPos > (uint64_t)fileSize || info.compressed_size > (uint64_t)fileSize - dataPos) {
        return nullptr;
    }
    size_t csize = (size_t)info.compressed_size;
    std::unique_ptr<unsigned char[]> comp(new (std::nothrow) unsigned char[csize ? csize : 1]);
    if (!comp || !ReadAt(f.get(), dataPos, comp.get(), csize)) {
        return nullptr;
    }
    size_t size = (size_t)info.uncompressed_size;
    char* data = (char*)Allocator::MemAlloc(allocator, size + 2);
    if (!data) {
        return nullptr;
    }
    size_t produced = 0;
    Inflate64Result r = Inflate64(comp.get(), csize, (uint8_t*)data, size, &produced);
    if (r != Inflate64Result::Ok || produced != size ||
        crc32(crc32(0, nullptr, 0), (const Bytef*)data, (uInt)size) != info.crc) {
        Allocator::MemFree(allocator, data);
        return nullptr;
    }
    data[size] = data[size + 1] = '\0';
    return data;
}

char* ZipArchive::GetFileData(size_t index, size_t* len) {
    if (len) {
        *len = 0;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (!uf || index >= Count()) {
        return nullptr;
    }
    const unz_file_info64& info = entryInfos.At(index);
    unz64_file_pos pos = entryPositions.At(index);
    bool found = pos.num_of_file != (ZPOS64_T)-1 && unz_dyn::unzGoToFilePos64(uf, &pos) == UNZ_OK;
    if (!found) {
        char* name = text::WideToCodePage(fileNames.At(index), nameCodePages.At(index));
        found = name && unz_dyn::unzLocateFile(uf, name, 1) == UNZ_OK;
        free(name);
        if (!found) {
            return nullptr;
        }
    }
    uint64_t size = info.uncompressed_size;
    if (size > 0xFFFFFFFFull || size >= 0xFFFFFFFEull || (size >> 10) > info.compressed_size) {
        // Deflate cannot honestly shrink anything 1024 times: an entry that
        // claims it is a bomb, and a book holding one is not shown in part.
        if (!overBudget) {
            LogF("ZipArchive: an entry of %s inflates more than 1024 times; refused", pathUtf8.c_str());
        }
        overBudget = true;
        return nullptr;
    }
    if (info.flag & 1) {
        return nullptr;  // encrypted: we hold no password
    }
    // Entries that each pass the ratio check can still add up to a bomb. The
    // ratio to the archive's size counts only past a grace size: small,
    // honest books of repetitive text compress far better than 100 times.
    uint64_t budget =
        std::min(kMaxBookInflatedBytes, std::max(kBookInflateGraceBytes, archiveSize * kMaxBookInflateRatio));
    if (overBudget || size > budget || inflatedTotal > budget - size) {
        if (!overBudget) {
            LogF("ZipArchive: %s would inflate to more than %s bytes; refused", pathUtf8.c_str(),
                 std::to_string(budget).c_str());
        }
        overBudget = true;
        return nullptr;
    }
    char* data;
    if (info.compression_method == 9) {
        data = ReadDeflate64(index);
    } else if (info.compression_method == 0 || info.compression_method == Z_DEFLATED) {
        if (unz_dyn::unzOpenCurrentFile(uf) != UNZ_OK) {
            return nullptr;
        }
        data = (char*)Allocator::MemAlloc(allocator, (size_t)size + 2);
        if (!data) {
            unz_dyn::unzCloseCurrentFile(uf);
            return nullptr;
        }
        // minizip never hands out more than the declared size.
        size_t done = 0;
        bool ok = true;
        while (done < size) {
            unsigned chunk = size - done > (1u << 30) ? (1u << 30) : (unsigned)(size - done);
            int n = unz_dyn::unzReadCurrentFile(uf, data + done, chunk);
            if (n <= 0) {
                ok = false;
                break;
            }
            done += (size_t)n;
        }
        // Closing checks the CRC once the whole entry was read.
        if (unz_dyn::unzCloseCurrentFile(uf) != UNZ_OK || !ok) {
            Allocator::MemFree(allocator, data);
            return nullptr;
        }
        data[size] = data[size + 1] = '\0';
    } else {
        return nullptr;
    }
    if (data) {
        inflatedTotal += size;
    }
    if (data && len) {
        *len = (size_t)size;
    }
    return data;
}

char* ZipArchive::GetFileDataByName(const wchar_t* name, size_t* len) {
    int idx = fileNames.FindI(name);
    if (idx < 0) {
        if (len) {
            *len = 0;
        }
        return nullptr;
    }
    return GetFileData((size_t)idx, len);
}
