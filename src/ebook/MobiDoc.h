// MOBI books (and plain PalmDoc texts) from Palm database files: the PalmDoc
// and MOBI headers, the EXTH metadata, the text records in their three
// compressions (none, PalmDoc LZ77, HUFF/CDIC) with their trailing entries,
// and the image records. The text becomes one UTF-8 HTML string.
#pragma once

#include "ebook/PdbReader.h"

#include "base/GrowArray.h"

#include <cstddef>
#include <cstdint>

class HuffCdicDecoder {
  public:
    static constexpr size_t kMaxCdics = 32;

    // The HUFF record: code cache and base tables.
    bool SetHuffData(const uint8_t* data, size_t size);
    // One CDIC record: its dictionary and code length.
    bool AddCdicData(const uint8_t* data, size_t size);
    // Decodes one compressed text record and appends the text to `out`.
    bool Decompress(const uint8_t* data, size_t len, StrBuilder* out);

  private:
    bool DecodeRun(const uint8_t* data, size_t len, StrBuilder* out, size_t limit);
    bool Expand(uint32_t symbol, StrBuilder* out, size_t limit);

    uint32_t codeCache[256] = {};
    uint32_t codeBases[64] = {};
    const uint8_t* cdicTables[kMaxCdics] = {};
    size_t cdicTableSizes[kMaxCdics] = {};
    size_t cdicTableCount = 0;
    uint32_t codeLength = 0;
    bool hasCodeLength = false;
    GrowArray<uint32_t> recursionGuard;
};

struct MobiImage {
    const char* data;  // points into the file data (not owned); null: no image
    size_t len;
};

// True for paths ending, ignoring case, in .mobi or .prc.
bool IsMobiFileName(const wchar_t* path);

class MobiBook {
  public:
    enum DocType { Unknown = 0, BookMobi = 1, TextRead = 2, TextTldc = 3 };

    // Null when the file is no readable MOBI or PalmDoc book, has DRM or
    // is malformed.
    static MobiBook* CreateFromFile(const wchar_t* path);
    // The same over a file image in memory (taken over; for tests and fuzzing).
    static MobiBook* CreateFromData(char* data, size_t size);
    ~MobiBook();
    MobiBook(const MobiBook&) = delete;
    MobiBook& operator=(const MobiBook&) = delete;

    // New wide text of the first property with that id, or null.
    wchar_t* GetProperty(int propId) const;
    // The n-th image entry, or null when n is out of range or it holds no image.
    const MobiImage* GetImage(size_t n) const;
    // The cover image, when the cover record is one of the image records.
    const MobiImage* GetCoverImage() const;

    const char* Text() const { return doc.Get(); }
    size_t TextLen() const { return doc.Len(); }
    const wchar_t* FileName() const { return fileName; }
    size_t ImageCount() const { return imageCount; }

    int docType = Unknown;
    size_t textRecordCount = 0;
    int compressionType = 0;
    uint32_t textEncoding = 65001;

  private:
    MobiBook(const wchar_t* path, PalmDbReader* pdb);
    bool Load();
    bool ParseHeader();
    bool ParseExth(const char* data, size_t size);
    void LoadImages();
    bool AppendTextRecord(size_t i);
    bool DecodeLz77(const char* data, size_t len);

    struct Prop {
        int id;
        char* text;  // in the book's code page (owned)
    };

    wchar_t* fileName = nullptr;
    PalmDbReader* palmDb = nullptr;
    size_t textByteCount = 0;
    bool multibyte = false;
    size_t trailerEntryCount = 0;
    size_t firstImageRecord = 0;
    uint64_t coverRecord = 0;
    size_t imageCount = 0;
    MobiImage* images = nullptr;
    HuffCdicDecoder* huffDecoder = nullptr;
    GrowArray<Prop> props;
    StrBuilder doc;
};
