// PDB header and record table (see PdbReader.h). Numbers are big-endian.

#include "ebook/PdbReader.h"

#include "base/FileUtil.h"
#include "ebook/BookLimits.h"

#include <cstdlib>
#include <cstring>

static constexpr size_t kPdbHeaderSize = 78;

static uint32_t Be32(const char* p) {
    const unsigned char* u = (const unsigned char*)p;
    return ((uint32_t)u[0] << 24) | ((uint32_t)u[1] << 16) | ((uint32_t)u[2] << 8) | u[3];
}

PalmDbReader::PalmDbReader(const wchar_t* path) {
    // Read whole: a file far larger than any book is not read at all.
    int64_t fileSize = FileGetSize(path);
    if (fileSize >= 0 && (uint64_t)fileSize <= kMaxBookInflatedBytes) {
        data = FileReadAll(path, &size);
    }
    Parse();
}

PalmDbReader::PalmDbReader(char* d, size_t n) : data(d), size(n) {
    Parse();
}

PalmDbReader::~PalmDbReader() {
    free(data);
}

void PalmDbReader::Parse() {
    if (!data || size < kPdbHeaderSize || size > 0xFFFFFFFFu) {
        return;
    }
    memcpy(typeCreator, data + 60, 8);
    typeCreator[8] = '\0';
    const unsigned char* u = (const unsigned char*)data;
    size_t count = ((size_t)u[76] << 8) | u[77];
    if (count == 0) {
        return;
    }
    for (size_t i = 0; i < count; i++) {
        size_t at = kPdbHeaderSize + i * 8;
        // An entry that does not fit in the file reads as offset 0.
        uint32_t off = at + 4 <= size ? Be32(data + at) : 0;
        recOffsets.Append(off);
    }
    recOffsets.Append((uint32_t)size);
    for (size_t i = 1; i < recOffsets.Len(); i++) {
        if (recOffsets[i] < recOffsets[i - 1]) {
            recOffsets.Reset();
            return;
        }
    }
}

const char* PalmDbReader::GetRecord(size_t index, size_t* recSize) const {
    if (recSize) {
        *recSize = 0;
    }
    if (index + 1 >= recOffsets.Len()) {
        return nullptr;
    }
    uint32_t from = recOffsets[index], to = recOffsets[index + 1];
    if (recSize) {
        *recSize = to - from;
    }
    return data + from;
}
