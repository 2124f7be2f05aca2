// MOBI reading (see MobiDoc.h). Numbers in these formats are big-endian.

#include "ebook/MobiDoc.h"

#include "base/ImageUtil.h"
#include "ebook/BookLimits.h"
#include "base/TextOps.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionPalmDoc = 2;
constexpr uint16_t kCompressionHuffCdic = 17480;  // "DH"
constexpr size_t kPalmDocHeaderSize = 16;
constexpr size_t kMinRecord0Size = 132;
// A text record decodes to 4096 bytes in every known writer; a HUFF/CDIC
// record that grows beyond this is a dictionary loop in disguise.
constexpr size_t kMaxHuffRecordOutput = 64 * 1024;
// Nested dictionary entries are a few levels deep in real books; the limit
// keeps a hostile chain of entries from exhausting the stack.
constexpr size_t kMaxHuffDepth = 64;
// No book holds this much HTML; beyond it the file is refused rather than
// left to exhaust memory (its text is counted once it is read, DocHandle).
constexpr size_t kMaxTextBytes = kMaxBookHtmlBytes;

uint16_t Be16(const void* p) {
    const uint8_t* u = (const uint8_t*)p;
    return (uint16_t)((u[0] << 8) | u[1]);
}

uint32_t Be32(const void* p) {
    const uint8_t* u = (const uint8_t*)p;
    return ((uint32_t)u[0] << 24) | ((uint32_t)u[1] << 16) | ((uint32_t)u[2] << 8) | u[3];
}

}  // namespace

bool IsMobiFileName(const wchar_t* path) {
    return text::EndsWithIW(path, L".mobi") || text::EndsWithIW(path, L".prc");
}

// HUFF/CDIC

bool HuffCdicDecoder::SetHuffData(const uint8_t* data, size_t size) {
    if (!data || size <= 1303 || memcmp(data, "HUFF", 4) != 0) {
        return false;
    }
    if (Be32(data + 4) != 24 || Be32(data + 8) != 24 || Be32(data + 12) != 1048) {
        return false;
    }
    for (size_t i = 0; i < 256; i++) {
        codeCache[i] = Be32(data + 24 + i * 4);
    }
    for (size_t i = 0; i < 64; i++) {
        codeBases[i] = Be32(data + 1048 + i * 4);
    }
    return true;
}

bool HuffCdicDecoder::AddCdicData(const uint8_t* data, size_t size) {
    if (!data || size <= 15 || memcmp(data, "CDIC", 4) != 0 || cdicTableCount >= kMaxCdics) {
        return false;
    }
    if (Be32(data + 4) != 16) {
        return false;
    }
    uint32_t len = Be32(data + 12);
    // Code lengths above 31 cannot index a dictionary (and would make the
    // shift below undefined).
    if (len > 31) {
        return false;
    }
    if (!hasCodeLength || len < codeLength) {
        codeLength = len;
        hasCodeLength = true;
    }
    size_t dictSize = size - 16;
    if (((uint64_t)1 << codeLength) >= dictSize) {
        return false;
    }
    cdicTables[cdicTableCount] = data + 16;
    cdicTableSizes[cdicTableCount] = dictSize;
    cdicTableCount++;
    return true;
}

// 32 bits at bit position pos, most significant first; bits past the end
// read as 0.
static uint32_t PeekBits(const uint8_t* data, size_t len, uint64_t pos) {
    uint32_t v = 0;
    size_t byte = (size_t)(pos >> 3);
    unsigned shift = (unsigned)(pos & 7);
    uint64_t acc = 0;
    for (size_t i = 0; i < 5; i++) {
        acc = (acc << 8) | (byte + i < len ? data[byte + i] : 0);
    }
    v = (uint32_t)(acc >> (8 - shift));
    return v;
}

bool HuffCdicDecoder::DecodeRun(const uint8_t* data, size_t len, StrBuilder* out, size_t limit) {
    uint64_t p = 0;
    uint64_t total = (uint64_t)len * 8;
    uint32_t codeLen = 0;
    for (;;) {
        if (total - p < codeLen) {
            return false;
        }
        p += codeLen;
        uint64_t left = total - p;
        if (left == 0 || (left < 8 && PeekBits(data, len, p) == 0)) {
            return true;
        }
        uint32_t x = PeekBits(data, len, p);
        uint32_t e = codeCache[x >> 24];
        codeLen = e & 0x1F;
        if (codeLen == 0) {
            return false;
        }
        uint32_t maxCode;
        if (e & 0x80) {
            maxCode = e >> 8;
        } else {
            for (;; codeLen++) {
                if (codeLen > 32) {
                    return false;
                }
                uint32_t code = codeLen == 32 ? x : x >> (32 - codeLen);
                if (codeBases[2 * (codeLen - 1)] <= code) {
                    break;
                }
            }
            maxCode = codeBases[2 * (codeLen - 1) + 1];
        }
        uint32_t code = codeLen == 32 ? x : x >> (32 - codeLen);
        uint32_t symbol = maxCode - code;
        if (!Expand(symbol, out, limit)) {
            return false;
        }
    }
}

bool HuffCdicDecoder::Expand(uint32_t symbol, StrBuilder* out, size_t limit) {
    uint32_t dict = codeLength >= 32 ? 0 : symbol >> codeLength;
    if (dict >= cdicTableCount) {
        return false;
    }
    uint32_t offset = symbol & (((uint64_t)1 << codeLength) - 1);
    const uint8_t* table = cdicTables[dict];
    size_t tableSize = cdicTableSizes[dict];
    if ((uint64_t)offset * 2 + 2 > tableSize) {
        return false;
    }
    size_t entry = Be16(table + offset * 2);
    if (entry + 2 > tableSize) {
        return false;
    }
    uint16_t header = Be16(table + entry);
    size_t entryLen = header & 0x7FFF;
    if (entryLen > tableSize - entry - 2) {
        return false;
    }
    const uint8_t* bytes = table + entry + 2;
    if (header & 0x8000) {
        if (entryLen > 127 || out->Len() + entryLen > limit) {
            return false;
        }
        out->Append((const char*)bytes, entryLen);
        return true;
    }
    if (recursionGuard.Contains(symbol) || recursionGuard.Len() >= kMaxHuffDepth) {
        return false;
    }
    recursionGuard.Append(symbol);
    bool ok = DecodeRun(bytes, entryLen, out, limit);
    if (ok) {
        recursionGuard.Pop();
    }
    return ok;
}

bool HuffCdicDecoder::Decompress(const uint8_t* data, size_t len, StrBuilder* out) {
    recursionGuard.Reset();
    size_t limit = out->Len() + kMaxHuffRecordOutput;
    return DecodeRun(data, len, out, limit);
}

// MobiBook

MobiBook::MobiBook(const wchar_t* path, PalmDbReader* pdb) : fileName(text::DupW(path)), palmDb(pdb) {}

MobiBook::~MobiBook() {
    for (const Prop& p : props) {
        free(p.text);
    }
    free(images);
    delete huffDecoder;
    delete palmDb;
    free(fileName);
}

MobiBook* MobiBook::CreateFromFile(const wchar_t* path) {
    if (!path) {
        return nullptr;
    }
    MobiBook* book = new MobiBook(path, new PalmDbReader(path));
    if (!book->Load()) {
        delete book;
        return nullptr;
    }
    return book;
}

MobiBook* MobiBook::CreateFromData(char* data, size_t size) {
    MobiBook* book = new MobiBook(nullptr, new PalmDbReader(data, size));
    if (!book->Load()) {
        delete book;
        return nullptr;
    }
    return book;
}

bool MobiBook::Load() {
    if (!ParseHeader()) {
        return false;
    }
    size_t hint = textByteCount < 16 * 1024 * 1024 ? textByteCount : 16 * 1024 * 1024;
    doc.Reserve(hint);
    for (size_t i = 1; i <= textRecordCount; i++) {
        if (!AppendTextRecord(i)) {
            return false;
        }
    }
    for (char& c : doc) {
        if (c == '\0') {
            c = ' ';
        }
    }
    if (textEncoding != 65001) {
        char* utf8 = text::CodePageToUtf8(doc.Get(), textEncoding);
        if (utf8) {
            doc.Reset();
            doc.Append(utf8);
            free(utf8);
        }
    }
    return true;
}

bool MobiBook::ParseHeader() {
    if (palmDb->RecordCount() == 0) {
        return false;
    }
    const char* tc = palmDb->TypeCreator();
    if (strcmp(tc, "BOOKMOBI") == 0) {
        docType = BookMobi;
    } else if (strcmp(tc, "TEXtREAd") == 0) {
        docType = TextRead;
    } else if (strcmp(tc, "TEXtTlDc") == 0) {
        docType = TextTldc;
    } else {
        return false;
    }
    size_t recordCount = palmDb->RecordCount();
    size_t rec0Size;
    const char* rec0 = palmDb->GetRecord(0, &rec0Size);
    if (!rec0 || rec0Size < kPalmDocHeaderSize) {
        return false;
    }
    compressionType = Be16(rec0);
    if (compressionType != kCompressionNone && compressionType != kCompressionPalmDoc &&
        compressionType != kCompressionHuffCdic) {
        return false;
    }
    if (docType == BookMobi && (Be32(rec0 + 12) & 0xFFFF) != 0) {
        return false;
    }
    textRecordCount = Be16(rec0 + 8);
    if (textRecordCount == recordCount) {
        textRecordCount--;
    }
    textByteCount = Be32(rec0 + 4);
    if (rec0Size == kPalmDocHeaderSize) {
        return docType != BookMobi;
    }
    if (rec0Size < kMinRecord0Size) {
        return false;
    }
    const char* mobi = rec0 + kPalmDocHeaderSize;
    if (memcmp(mobi, "MOBI", 4) != 0) {
        return false;
    }
    uint32_t headerLen = Be32(mobi + 4);
    // The fields past offset 116 are read only when the header says it holds
    // them, and a header longer than record 0 is refused before any of them
    // is read.
    if (headerLen >= 164 && rec0Size < kPalmDocHeaderSize + (uint64_t)headerLen) {
        return false;
    }
    // A header too short to hold the DRM offset has no DRM.
    uint32_t drmOffset = headerLen >= 164 ? Be32(mobi + 152) : 0xFFFFFFFF;
    if (drmOffset != 0xFFFFFFFF) {
        return false;
    }
    textEncoding = Be32(mobi + 12);
    uint32_t firstImage = Be32(mobi + 92);
    if (firstImage < recordCount) {
        firstImageRecord = firstImage;
        imageCount = firstImage == 0 ? 0 : recordCount - firstImage;
    }
    if (rec0Size < kPalmDocHeaderSize + (uint64_t)headerLen) {
        return false;
    }
    if (headerLen >= 228) {
        uint16_t extraFlags = Be16(mobi + 226);
        multibyte = (extraFlags & 1) != 0;
        trailerEntryCount = 0;
        for (int bit = 1; bit < 16; bit++) {
            if (extraFlags & (1 << bit)) {
                trailerEntryCount++;
            }
        }
    }
    if (compressionType == kCompressionHuffCdic) {
        uint32_t huffRec = Be32(mobi + 96);
        int64_t cdicCount = (int64_t)Be32(mobi + 100) - 1;
        size_t huffSize;
        const char* huff = palmDb->GetRecord(huffRec, &huffSize);
        huffDecoder = new HuffCdicDecoder();
        if (!huff || !huffDecoder->SetHuffData((const uint8_t*)huff, huffSize)) {
            return false;
        }
        if (cdicCount < 0 || cdicCount > (int64_t)HuffCdicDecoder::kMaxCdics) {
            return false;
        }
        for (int64_t i = 0; i < cdicCount; i++) {
            size_t cdicSize;
            const char* cdic = palmDb->GetRecord((size_t)huffRec + 1 + (size_t)i, &cdicSize);
            if (!cdic || !huffDecoder->AddCdicData((const uint8_t*)cdic, cdicSize)) {
                return false;
            }
        }
    }
    if (Be32(mobi + 112) & 0x40) {
        size_t exthPos = kPalmDocHeaderSize + headerLen;
        ParseExth(rec0 + exthPos, rec0Size - exthPos);
    }
    LoadImages();
    return true;
}

bool MobiBook::ParseExth(const char* data, size_t size) {
    if (size < 12 || memcmp(data, "EXTH", 4) != 0) {
        return false;
    }
    uint32_t headerLen = Be32(data + 4);
    if (headerLen > size) {
        return false;
    }
    uint32_t count = Be32(data + 8);
    size_t pos = 12;
    for (uint32_t n = 0; n < count; n++) {
        if (size - pos < 8) {
            return false;
        }
        uint32_t type = Be32(data + pos);
        uint32_t recSize = Be32(data + pos + 4);
        if (recSize < 8 || recSize > size - pos) {
            return false;
        }
        const char* body = data + pos + 8;
        size_t bodyLen = recSize - 8;
        int prop = -1;
        switch (type) {
            case 100:
                prop = 1;
                break;
            case 105:
                prop = 3;
                break;
            case 106:
                prop = 4;
                break;
            case 108:
                prop = 6;
                break;
            case 109:
                prop = 2;
                break;
            case 503:
                prop = 0;
                break;
            case 201:
                if (recSize == 12 && firstImageRecord != 0) {
                    // In 64 bits: a huge offset must not wrap into the image range.
                    coverRecord = (uint64_t)firstImageRecord + Be32(body);
                }
                break;
        }
        if (prop >= 0) {
            Prop p;
            p.id = prop;
            p.text = text::DupN(body, bodyLen);
            props.Append(p);
        }
        pos += recSize;
    }
    return true;
}

void MobiBook::LoadImages() {
    if (imageCount == 0) {
        return;
    }
    images = (MobiImage*)calloc(imageCount, sizeof(MobiImage));
    if (!images) {
        imageCount = 0;
        return;
    }
    size_t recordCount = palmDb->RecordCount();
    for (size_t n = 0; n < imageCount && firstImageRecord + n < recordCount; n++) {
        size_t size;
        const char* rec = palmDb->GetRecord(firstImageRecord + n, &size);
        if (!rec || size == 0) {
            continue;
        }
        if (size == 4 && memcmp(rec, "\xE9\x8E\x0D\x0A", 4) == 0) {
            break;
        }
        if (size >= 4) {
            static const char* const kSkip[] = {"FLIS", "FCIS", "FDST", "DATP", "SRCS", "VIDE"};
            bool skip = false;
            for (const char* s : kSkip) {
                if (memcmp(rec, s, 4) == 0) {
                    skip = true;
                }
            }
            if (skip) {
                continue;
            }
        }
        if (GetImageFileExt(size, rec)) {
            images[n].data = rec;
            images[n].len = size;
        }
    }
}

bool MobiBook::AppendTextRecord(size_t i) {
    size_t size;
    const char* rec = palmDb->GetRecord(i, &size);
    if (!rec) {
        return false;
    }
    const uint8_t* u = (const uint8_t*)rec;
    for (size_t n = 0; n < trailerEntryCount; n++) {
        if (size < 4) {
            return false;
        }
        // A backward variable-length number: the byte with bit 7 set is the
        // most significant one.
        uint32_t v = 0;
        for (size_t k = 0; k < 4; k++) {
            uint8_t b = u[size - 1 - k];
            v |= (uint32_t)(b & 0x7F) << (7 * k);
            if (b & 0x80) {
                break;
            }
        }
        if (v > size) {
            return false;
        }
        size -= v;
    }
    if (multibyte) {
        if (size == 0) {
            return false;
        }
        size_t extra = (u[size - 1] & 3) + 1;
        if (size < extra) {
            return false;
        }
        size -= extra;
    }
    if (doc.Len() + size > kMaxTextBytes) {
        return false;
    }
    switch (compressionType) {
        case kCompressionNone:
            doc.Append(rec, size);
            return true;
        case kCompressionPalmDoc:
            return DecodeLz77(rec, size);
        case kCompressionHuffCdic:
            // A record never grows beyond kMaxHuffRecordOutput.
            if (doc.Len() + kMaxHuffRecordOutput > kMaxTextBytes) {
                return false;
            }
            return huffDecoder && huffDecoder->Decompress(u, size, &doc);
    }
    return false;
}

bool MobiBook::DecodeLz77(const char* data, size_t len) {
    const uint8_t* in = (const uint8_t*)data;
    const uint8_t* end = in + len;
    if (doc.Len() + len * 10 > kMaxTextBytes) {
        return false;
    }
    while (in < end) {
        uint8_t c = *in++;
        if (c >= 1 && c <= 8) {
            if ((size_t)(end - in) < c) {
                return false;
            }
            doc.Append((const char*)in, c);
            in += c;
        } else if (c < 0x80) {
            doc.Append((char)c);
        } else if (c < 0xC0) {
            if (in >= end) {
                return false;
            }
            uint8_t b = *in++;
            size_t dist = ((size_t)(c & 0x3F) << 5) | (b >> 3);
            size_t n = (b & 7) + 3;
            if (dist == 0 || dist > doc.Len()) {
                return false;
            }
            size_t from = doc.Len() - dist;
            for (size_t k = 0; k < n; k++) {
                char ch = doc.At(from + k);  // overlapping copies repeat
                doc.Append(ch);
            }
        } else {
            doc.Append(' ');
            doc.Append((char)(c ^ 0x80));
        }
    }
    return true;
}

wchar_t* MobiBook::GetProperty(int propId) const {
    for (const Prop& p : props) {
        if (p.id == propId) {
            return text::CodePageToWide(p.text, textEncoding, -1);
        }
    }
    return nullptr;
}

const MobiImage* MobiBook::GetImage(size_t n) const {
    if (n >= imageCount || !images || !images[n].data) {
        return nullptr;
    }
    return &images[n];
}

const MobiImage* MobiBook::GetCoverImage() const {
    if (coverRecord < firstImageRecord || coverRecord >= (uint64_t)firstImageRecord + imageCount) {
        return nullptr;
    }
    return GetImage((size_t)(coverRecord - firstImageRecord));
}
