// Palm database (PDB) files: the 78-byte header and the record table. The
// whole file is held in memory; records are handed out as pointers into it.
#pragma once

#include "base/GrowArray.h"

#include <cstddef>
#include <cstdint>

class PalmDbReader {
  public:
    explicit PalmDbReader(const wchar_t* path);
    // Takes ownership of a malloc'ed file image (for tests and fuzzing).
    PalmDbReader(char* data, size_t size);
    ~PalmDbReader();
    PalmDbReader(const PalmDbReader&) = delete;
    PalmDbReader& operator=(const PalmDbReader&) = delete;

    // Record `index`, or null when there is no such record; *size gets its
    // length.
    const char* GetRecord(size_t index, size_t* size) const;
    size_t RecordCount() const { return recOffsets.Len() > 0 ? recOffsets.Len() - 1 : 0; }
    // Type and creator, e.g. "BOOKMOBI"; empty for an invalid file.
    const char* TypeCreator() const { return typeCreator; }

  private:
    void Parse();

    char* data = nullptr;
    size_t size = 0;
    // The record offsets followed by the file size; empty when invalid.
    GrowArray<uint32_t> recOffsets;
    char typeCreator[9] = {};
};
