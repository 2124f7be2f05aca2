// Seal records: the layout, the two record kinds and their text encodings,
// and every length checked against the bytes left.
#include "signlib/SealDataOperation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};

// Writes the value least significant byte first, so 6 becomes 06 00 00 00. Every length in a
// record is read back in this order.
void PutU32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b->push_back((uint8_t)(v >> (8 * i)));
}
// The prefix counts bytes, not characters. "张三" is six UTF-8 bytes, which is why the PNG test
// expects dwUserLength 6.
void PutText(Bytes* b, const std::string& s) {
    PutU32(b, (uint32_t)s.size());
    b->insert(b->end(), s.begin(), s.end());
}
// Copies the double's in-memory bytes unchanged, so each date takes eight bytes in the host's own
// representation.
void PutDate(Bytes* b, double d) {
    uint8_t raw[8];
    memcpy(raw, &d, 8);
    b->insert(b->end(), raw, raw + 8);
}

// A record up to and including the subject.
Bytes Record(const Bytes& image,
             const std::string& user,
             const std::string& org,
             const std::string& desc,
             const std::string& subject) {
    // The layout is the image size, the image, then four length-prefixed texts. What follows the
    // subject depends on the kind: a PNG record needs 16 more bytes (two dates) and a GIF record
    // needs 4.
    Bytes b;
    PutU32(&b, (uint32_t)image.size());
    b.insert(b.end(), image.begin(), image.end());
    PutText(&b, user);
    PutText(&b, org);
    PutText(&b, desc);
    PutText(&b, subject);
    return b;
}

// The destructor frees whatever ParseSealData allocated, even when an ASSERT returns early from
// the test.
struct Parsed {
    SealInfo info{};
    HRESULT hr;
    explicit Parsed(const Bytes& b) { hr = ParseSealData(&info, b.data(), (DWORD)b.size()); }
    ~Parsed() { CleanupSealInfo(&info); }
};

TEST(SealRecord, PngRecordKeepsUtf8TextsAndBothDates) {
    Bytes b = Record(kPng, "张三", "Org", "Seal A", "CN=A,O=B");
    PutDate(&b, 45000.5);
    PutDate(&b, 46000.25);
    b.push_back(0xEE);  // bytes after the last field are ignored
    Parsed p(b);
    ASSERT_EQ(p.hr, 0);
    EXPECT_EQ(p.info.dwVersion, SEAL_VERSION_PNG);
    EXPECT_EQ(p.info.dwImageDataSize, kPng.size());
    EXPECT_EQ(Bytes(p.info.lpImageData, p.info.lpImageData + p.info.dwImageDataSize), kPng);
    EXPECT_STREQ(p.info.lpUser, "张三");
    EXPECT_EQ(p.info.dwUserLength, 6u);
    EXPECT_STREQ(p.info.lpOrganization, "Org");
    EXPECT_STREQ(p.info.lpDescription, "Seal A");
    EXPECT_STREQ(p.info.lpCertSubjectDN, "CN=A,O=B");  // byte for byte
    EXPECT_EQ(p.info.dateFirst, 45000.5);
    EXPECT_EQ(p.info.dateSecond, 46000.25);
}

TEST(SealRecord, GifRecordConvertsCodePage936AndSpacesTheSubject) {
    // "李四" in GBK, and a subject with and without blanks after commas.
    Bytes b = Record(kGif, "\xC0\xEE\xCB\xC4", "Org", "Desc", "CN=A,O=B, C=CN");
    // These are the 4 bytes a GIF record needs after the subject. Both dates still come out as
    // zero.
    PutU32(&b, 0);
    Parsed p(b);
    ASSERT_EQ(p.hr, 0);
    EXPECT_EQ(p.info.dwVersion, SEAL_VERSION_GIF);
    EXPECT_STREQ(p.info.lpUser, "李四");
    // The user length stays the 4 GBK bytes read from the record, although the converted UTF-8
    // text is 6 bytes long. The subject length, by contrast, is 16: that of the spaced text rather
    // than the 14 source bytes.
    EXPECT_EQ(p.info.dwUserLength, 4u);
    EXPECT_STREQ(p.info.lpCertSubjectDN, "CN=A, O=B,  C=CN");
    EXPECT_EQ(p.info.dwCertSubjectDNLength, 16u);
    EXPECT_EQ(p.info.dateFirst, 0.0);
    EXPECT_EQ(p.info.dateSecond, 0.0);
}

TEST(SealRecord, MalformedRecordsAreRefusedAndLeaveTheRecordUntouched) {
    Bytes png = Record(kPng, "u", "o", "d", "s");
    Bytes gif = Record(kGif, "u", "o", "d", "s");
    // Pads with zeros to reach a chosen number of bytes after the subject.
    auto plus = [](Bytes b, size_t n) {
        b.resize(b.size() + n, 0);
        return b;
    };
    // An image length of 0xFFFFFFFF is far larger than the 14-byte record.
    Bytes hugeImage = {0xFF, 0xFF, 0xFF, 0xFF};
    hugeImage.insert(hugeImage.end(), kPng.begin(), kPng.end());
    Bytes hugeText = Record(kPng, "u", "o", "d", "s");
    hugeText[4 + kPng.size()] = 0xF0;  // user length 0xF0 + ...
    // The user length was 01 00 00 00. Setting bytes 0 and 3 makes it 0xFF0000F0, beyond any bytes
    // left even after 16 bytes of padding.
    hugeText[4 + kPng.size() + 3] = 0xFF;
    struct Case {
        const char* name;
        Bytes record;
        HRESULT expected;
    } cases[] = {
        {"three bytes", {1, 0, 0}, (HRESULT)0x8007000B},
        {"image longer than the record", hugeImage, (HRESULT)0x8007000B},
        {"text longer than the record", plus(hugeText, 16), (HRESULT)0x8007000B},
        {"jpeg image", plus(Record(kJpeg, "u", "o", "d", "s"), 16), (HRESULT)0x8007065E},
        {"png ending after the subject plus 4", plus(png, 4), (HRESULT)0x8007000B},
        {"png ending after the subject plus 15", plus(png, 15), (HRESULT)0x8007000B},
        {"gif ending right after the subject", gif, (HRESULT)0x8007000B},
        {"gif ending after 3 spare bytes", plus(gif, 3), (HRESULT)0x8007000B},
        {"cut inside the subject length", Bytes(png.begin(), png.end() - 5), (HRESULT)0x8007000B},
    };
    // dwUserLength is set to 77 beforehand, so any write to the record before a failure would show
    // up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealInfo info{};
        info.dwUserLength = 77;
        EXPECT_EQ(ParseSealData(&info, c.record.data(), (DWORD)c.record.size()), c.expected);
        EXPECT_EQ(info.dwVersion, 0u);
        EXPECT_EQ(info.dwUserLength, 77u);
        EXPECT_EQ(info.lpImageData, nullptr);
    }
    SealInfo info{};
    // A zero length or a null record is refused with 0x80070057, before any byte is read.
    EXPECT_EQ(ParseSealData(&info, png.data(), 0), (HRESULT)0x80070057);
    EXPECT_EQ(ParseSealData(nullptr, png.data(), (DWORD)png.size()), (HRESULT)0x80070057);
    // The smallest good records of each kind.
    for (const Bytes& good : {plus(png, 16), plus(gif, 4)}) {
        // These pass with exactly 16 bytes (PNG) or 4 bytes (GIF) after the subject. The cases
        // with 15 and 3 bytes show that nothing shorter is accepted.
        Parsed p(good);
        EXPECT_EQ(p.hr, 0);
    }
}

TEST(SealRecord, CleanupLeavesOnlyTheLengths) {
    // Cleanup accepts a zeroed record and a null pointer without failing.
    SealInfo never{};
    CleanupSealInfo(&never);
    CleanupSealInfo(nullptr);
    Bytes b = Record(kPng, "user", "org", "desc", "subj");
    PutDate(&b, 1.0);
    PutDate(&b, 2.0);
    SealInfo info{};
    ASSERT_EQ(ParseSealData(&info, b.data(), (DWORD)b.size()), 0);
    CleanupSealInfo(&info);
    EXPECT_EQ(info.dwVersion, 0u);
    EXPECT_EQ(info.lpImageData, nullptr);
    EXPECT_EQ(info.lpUser, nullptr);
    EXPECT_EQ(info.lpCertSubjectDN, nullptr);
    EXPECT_EQ(info.dateFirst, 0.0);
    // Cleanup clears the pointers, the version and the dates but leaves the length fields as
    // parsed.
    EXPECT_EQ(info.dwUserLength, 4u);
    EXPECT_EQ(info.dwImageDataSize, kPng.size());
}

TEST(SealRecord, ImageKindsAndCommaSpacing) {
    // Only a complete GIF or PNG signature is recognised. Truncated prefixes, JPEG and empty input
    // are all reported as unknown.
    struct {
        Bytes bytes;
        int kind;
    } kinds[] = {{kGif, IMAGETYPE_GIF},
                 {kPng, IMAGETYPE_PNG},
                 {kJpeg, IMAGETYPE_UNKNOWN},
                 {{'G', 'I'}, IMAGETYPE_UNKNOWN},
                 {{0x89, 'P', 'N'}, IMAGETYPE_UNKNOWN},
                 {{}, IMAGETYPE_UNKNOWN}};
    for (const auto& k : kinds)
        EXPECT_EQ(GetImageType(k.bytes.data(), k.bytes.size()), k.kind);
    struct {
        const char* in;
        const char* out;
    } spaced[] = {{"a,b", "a, b"}, {"a, b", "a,  b"}, {",,", ", , "}, {"", ""}, {"none", "none"}};
    for (const auto& s : spaced) {
        char* r = AddWhileSpaceDelimiter(s.in);
        EXPECT_STREQ(r, s.out);
        // The result is heap memory owned by the caller and released with free.
        free(r);
    }
}

}  // namespace

// The seal image as the dialogs show it: decoded by GDI+ from the record's
// bytes; undecodable bytes still give an image object that reports failure.
#include "win/gdiplus.h"

namespace {

TEST(SealImage, LoadImageFromData) {
    // A 2 x 1 grey PNG.
    static const BYTE kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0xD1, 0x49, 0x20, 0x56, 0x00,
        0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0xF8, 0x0F, 0x00, 0x02, 0x02, 0x01,
        0x80, 0x6E, 0x56, 0x8B, 0x13, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    Gdiplus::Image* image = nullptr;
    // The caller owns the returned image and deletes it.
    ASSERT_EQ(S_OK, LoadImageFromData(kPng, sizeof(kPng), &image));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(Gdiplus::Ok, image->GetLastStatus());
    EXPECT_EQ(2u, image->GetWidth());
    EXPECT_EQ(1u, image->GetHeight());
    delete image;

    static const BYTE kJunk[] = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF};
    image = nullptr;
    // Bytes that cannot be decoded still return S_OK and an image. The failure appears only in
    // GetLastStatus.
    ASSERT_EQ(S_OK, LoadImageFromData(kJunk, sizeof(kJunk), &image));
    ASSERT_NE(nullptr, image);
    EXPECT_NE(Gdiplus::Ok, image->GetLastStatus());
    delete image;

    // Null data or a zero size is refused with E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, LoadImageFromData(nullptr, 4, &image));
    EXPECT_EQ(E_INVALIDARG, LoadImageFromData(kPng, 0, &image));
}

}  // namespace
