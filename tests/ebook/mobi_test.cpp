// MOBI and PalmDoc books built here byte by byte: the LZ77 codes, trailing
// entries, record counts, EXTH cover records, code pages, DRM and
// malformed record tables.
#include "ebook/MobiDoc.h"
#include "ebook/PdbReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Big-endian helpers, because Palm database and MOBI headers store integers most significant byte
// first.
std::string Be16(uint32_t v) {
    return std::string{(char)(v >> 8), (char)v};
}
std::string Be32(uint32_t v) {
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// Builds a Palm database: a 78-byte header with the 8-byte type and creator at offset 60 and the
// record count at 76, followed by 8-byte record entries, then the record bytes.
std::string Pdb(const char* typeCreator, const std::vector<std::string>& records) {
    std::string h(32, '\0');
    h += std::string(28, '\0');
    h += std::string(typeCreator, 8);
    h += std::string(8, '\0');
    h += Be16((uint32_t)records.size());
    // Each entry holds the record's offset from the file start. The first record follows the
    // table, so with 2 records it begins at 78 + 16 = 94.
    uint32_t off = 78 + 8 * (uint32_t)records.size();
    for (const std::string& r : records) {
        h += Be32(off) + std::string(4, '\0');
        off += (uint32_t)r.size();
    }
    for (const std::string& r : records) {
        h += r;
    }
    return h;
}

// Defaults describe a book the tests expect to load, and each test changes only the fields it
// exercises.
struct Header {
    uint16_t compression = 1;
    uint16_t textRecords = 1;
    uint32_t headerLen = 232;
    uint16_t extraFlags = 0;
    uint32_t drm = 0xFFFFFFFF;
    uint32_t encoding = 65001;
    uint32_t firstImage = 0;
    std::string exth;
};

// Record 0 is a 16-byte PalmDoc header (compression, text record count, record size) followed by
// the MOBI header, whose fields are written at fixed offsets into a headerLen-byte block.
std::string Record0(const Header& hd) {
    std::string r = Be16(hd.compression) + Be16(0) + Be32(0) + Be16(hd.textRecords) + Be16(4096) + Be32(0);
    std::string m(hd.headerLen, '\0');
    memcpy(&m[0], "MOBI", 4);
    memcpy(&m[4], Be32(hd.headerLen).data(), 4);
    memcpy(&m[12], Be32(hd.encoding).data(), 4);
    memcpy(&m[92], Be32(hd.firstImage).data(), 4);
    // The EXTH flag is set only when EXTH bytes exist, and those bytes are appended right after
    // the MOBI header.
    memcpy(&m[112], Be32(hd.exth.empty() ? 0 : 0x40).data(), 4);
    // Later fields are written only when headerLen reaches them, as a real short header would lack
    // them.
    if (hd.headerLen >= 164) {
        memcpy(&m[152], Be32(hd.drm).data(), 4);
    }
    if (hd.headerLen >= 228) {
        memcpy(&m[226], Be16(hd.extraFlags).data(), 2);
    }
    r += m + hd.exth;
    // Record 0 is padded to at least 132 bytes.
    if (r.size() < 132) {
        r.resize(132, '\0');
    }
    return r;
}

// EXTH layout: magic, total length, record count, then records of type, length (counting their own
// 8-byte head) and value.
std::string Exth(const std::vector<std::pair<uint32_t, std::string>>& recs) {
    std::string body;
    for (const auto& r : recs) {
        body += Be32(r.first) + Be32(8 + (uint32_t)r.second.size()) + r.second;
    }
    return "EXTH" + Be32(12 + (uint32_t)body.size()) + Be32((uint32_t)recs.size()) + body;
}

std::unique_ptr<MobiBook> Load(const std::string& file) {
    // The copy goes to CreateFromData and is not freed here. One spare byte is allocated past the
    // file.
    char* d = (char*)malloc(file.size() + 1);
    memcpy(d, file.data(), file.size());
    return std::unique_ptr<MobiBook>(MobiBook::CreateFromData(d, file.size()));
}

std::string TextOf(const std::string& file) {
    auto book = Load(file);
    // A failed load reads as "(failed)", so cases can expect failure as a string.
    return book ? std::string(book->Text(), book->TextLen()) : "(failed)";
}

std::string Lz77Book(const std::vector<std::string>& texts) {
    Header hd;
    // Compression 2 selects the LZ77 codes traced in PalmDocLz77.
    hd.compression = 2;
    hd.textRecords = (uint16_t)texts.size();
    std::vector<std::string> recs = {Record0(hd)};
    recs.insert(recs.end(), texts.begin(), texts.end());
    return Pdb("BOOKMOBI", recs);
}

TEST(Mobi, PalmDocLz77) {
    struct {
        std::vector<std::string> records;
        const char* want;
    } cases[] = {
        {{"\x03"
          "abc"},
         "abc"},
        {{"abcd\x80\x0A"}, "abcdddddd"},  // distance 1, length 5
        {{"x\xE1"}, "x a"},
        {{"abcd\x80\x20"}, "abcdabc"},  // distance equal to the output length
        {{"ab", "\x80\x10"}, "ababa"},  // back-references reach earlier records
        {{"\x80\x0A"}, "(failed)"},     // nothing to copy from yet
        {{"ab\x80"}, "(failed)"},       // second byte missing
        {{"\x05"
          "ab"},
         "(failed)"},  // literal run past the end
    };
    for (const auto& c : cases) {
        // The first record is streamed on failure to name the failing case.
        EXPECT_EQ(TextOf(Lz77Book(c.records)), c.want) << c.records[0];
    }
}

TEST(Mobi, TrailingEntriesAndMultibyteBytes) {
    Header hd;
    // With flags 0x0003 the record is trimmed from its end. First "abcd\x85" goes, its last byte
    // giving size 5. Then "Z\x01" goes, one byte plus the count byte. That leaves "hello".
    hd.extraFlags = 0x0003;
    std::string rec = std::string("hello") + "Z\x01" + "abcd\x85";
    EXPECT_EQ(TextOf(Pdb("BOOKMOBI", {Record0(hd), rec})), "hello");
    // An entry longer than the record fails.
    EXPECT_EQ(TextOf(Pdb("BOOKMOBI", {Record0(hd), "ab\x01\x8F"})), "(failed)");
}

TEST(Mobi, RecordCountsAndTypes) {
    Header hd;
    hd.textRecords = 2;  // as many as the file has records: one fewer is read
    EXPECT_EQ(TextOf(Pdb("BOOKMOBI", {Record0(hd), "only"})), "only");
    hd.textRecords = 3;
    // Three text records with only one present cannot be read, so the load fails.
    EXPECT_EQ(TextOf(Pdb("BOOKMOBI", {Record0(hd), "only"})), "(failed)");

    // A bare PalmDoc record 0 with no MOBI header is accepted under "TEXtREAd" but not under
    // "BOOKMOBI", and an unknown type fails.
    std::string palmDoc = Be16(1) + Be16(0) + Be32(4) + Be16(1) + Be16(4096) + Be32(0);
    auto book = Load(Pdb("TEXtREAd", {palmDoc, "text"}));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->docType, MobiBook::TextRead);
    EXPECT_EQ(std::string(book->Text()), "text");
    EXPECT_FALSE(Load(Pdb("BOOKMOBI", {palmDoc, "text"})));
    EXPECT_FALSE(Load(Pdb("XXXXXXXX", {palmDoc, "text"})));
}

TEST(Mobi, DrmAndShortHeaders) {
    Header hd;
    // A DRM field other than the default stops the book from loading.
    hd.drm = 0;
    EXPECT_EQ(TextOf(Pdb("BOOKMOBI", {Record0(hd), "t"})), "(failed)");
    // A header too short to hold the DRM fields has none.
    hd.headerLen = 116;
    EXPECT_EQ(TextOf(Pdb("BOOKMOBI", {Record0(hd), "t"})), "t");
    // A header longer than record 0.
    hd = Header();
    std::string rec0 = Record0(hd);
    // Cutting record 0 to 200 bytes leaves the 16 + 232 bytes the header claims running past the
    // record.
    rec0.resize(200);
    EXPECT_EQ(TextOf(Pdb("BOOKMOBI", {rec0, "t"})), "(failed)");
}

TEST(Mobi, CodePageAndNulBytes) {
    Header hd;
    // Under code page 1252, the text, the title (EXTH 503) and the author (EXTH 100) are
    // converted, and the NUL in the text comes out as a space.
    hd.encoding = 1252;
    hd.exth = Exth({{100, "Andr\xE9"}, {503, "Caf\xE9"}});
    auto book = Load(Pdb("BOOKMOBI", {Record0(hd), std::string("caf\xE9\0!", 6)}));
    ASSERT_TRUE(book);
    EXPECT_EQ(std::string(book->Text()), "caf\xC3\xA9 !");
    // GetProperty returns a malloc'd string or null: 0 reads the title, 1 the author, and 3 is
    // absent here.
    wchar_t* title = book->GetProperty(0);
    ASSERT_TRUE(title);
    EXPECT_STREQ(title, L"Café");
    free(title);
    wchar_t* author = book->GetProperty(1);
    EXPECT_STREQ(author, L"André");
    free(author);
    EXPECT_EQ(book->GetProperty(3), nullptr);
}

TEST(Mobi, CoverRecordFromExth) {
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(16, '\0');
    // EXTH 201 holds the cover's offset from firstImage. A 12-byte record (8-byte head plus 4-byte
    // value) is read and a 16-byte one is not, so only size 12 finds record 3, which is image 1.
    for (uint32_t size : {12u, 16u}) {
        Header hd;
        hd.firstImage = 2;
        std::string value = Be32(1) + std::string(size - 12, '\0');
        hd.exth = Exth({{201, value}});
        // Records 2 to 5 are images 0 to 3: FLIS, a PNG, the end-of-records mark, and a PNG after
        // it.
        auto book = Load(Pdb("BOOKMOBI", {Record0(hd), "t", "FLIS0000", png, "\xE9\x8E\x0D\x0A", png}));
        ASSERT_TRUE(book);
        EXPECT_EQ(book->ImageCount(), 4u);
        EXPECT_EQ(book->GetImage(0), nullptr);  // FLIS is no image
        ASSERT_TRUE(book->GetImage(1));
        EXPECT_EQ(book->GetImage(3), nullptr);  // after the end-of-records mark
        const MobiImage* cover = book->GetCoverImage();
        if (size == 12) {
            ASSERT_TRUE(cover);
            EXPECT_EQ(cover, book->GetImage(1));
        } else {
            EXPECT_EQ(cover, nullptr);
        }
    }
    // A cover offset that would wrap around in 32 bits stays outside.
    Header hd;
    hd.firstImage = 2;
    // 2 + 0xFFFFFFFF would wrap to 1 in 32-bit arithmetic, pointing at a text record, so the book
    // must report no cover.
    hd.exth = Exth({{201, Be32(0xFFFFFFFF)}});
    auto book = Load(Pdb("BOOKMOBI", {Record0(hd), "t", png, png}));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->GetCoverImage(), nullptr);
}

TEST(PalmDb, MalformedTables) {
    // PalmDbReader receives malloc'd copies of the bytes, not the strings' own buffers.
    auto copy = [](const std::string& s) { return (char*)memcpy(malloc(s.size()), s.data(), s.size()); };
    std::string good = Pdb("BOOKMOBI", {"a", "bb"});
    PalmDbReader ok(copy(good), good.size());
    ASSERT_EQ(ok.RecordCount(), 2u);
    size_t n;
    const char* rec = ok.GetRecord(1, &n);
    EXPECT_EQ(std::string(rec, n), "bb");
    // Index 2 is past the last record, so GetRecord returns null.
    EXPECT_EQ(ok.GetRecord(2, &n), nullptr);

    // 77 bytes is one short of the 78-byte header.
    std::string shortFile = good.substr(0, 77);
    EXPECT_FALSE(Load(shortFile));
    std::string decreasing = good;
    // Byte 89 is the low byte of record 1's offset (entry 1 sits at 86). Zeroing it turns 95 into
    // 0, before record 0 at 94, and the whole table reads as 0 records.
    decreasing[78 + 8 + 3] = 0;  // record 1 starts before record 0
    PalmDbReader bad(copy(decreasing), decreasing.size());
    EXPECT_EQ(bad.RecordCount(), 0u);
    // A record table entry beyond the file end reads as offset 0, which
    // then decreases.
    std::string cut = good.substr(0, 78 + 8 + 2);
    // This cut keeps record 0's entry but only 2 bytes of record 1's, so record 1's offset lies
    // outside the file.
    PalmDbReader cutReader(copy(cut), cut.size());
    EXPECT_EQ(cutReader.RecordCount(), 0u);
}

}  // namespace
