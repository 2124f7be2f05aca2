// The ZIP reader on archives written here with minizip's writer: names with
// and without the UTF-8 flag, the size and ratio limits, CRC failures, and
// what a file that is no archive gives.
#include "ebook/ZipArchive.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

class ZipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vpdf_zip_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        wpath.assign(path.begin(), path.end());
    }
    void TearDown() override { unlink(path.c_str()); }

    // Adds an entry; flagBase 0x800 marks the name as UTF-8.
    void Add(zipFile zf, const char* name, const std::string& data, int method = Z_DEFLATED, uLong flagBase = 0) {
        zip_fileinfo zi = {};
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, name, &zi, nullptr, 0, nullptr, 0, nullptr, method, 9, 0, -MAX_WBITS,
                                          DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 20, flagBase, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, data.data(), (unsigned)data.size()), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    // Adds raw (already compressed) bytes with the declared size and CRC.
    void AddRaw(zipFile zf, const char* name, const std::string& raw, uint64_t size, uLong crc) {
        zip_fileinfo zi = {};
        ASSERT_EQ(zipOpenNewFileInZip2_64(zf, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1, 0), ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, raw.data(), (unsigned)raw.size()), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZipRaw64(zf, size, crc), ZIP_OK);
    }

    std::string path;
    std::wstring wpath;
};

std::string Data(char* d, size_t len) {
    std::string s(d, len);
    EXPECT_EQ(d[len], 0);
    EXPECT_EQ(d[len + 1], 0);
    free(d);
    return s;
}

TEST_F(ZipTest, NamesByTheirFlagAndLookupIgnoringCase) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zf);
    Add(zf, "Stored.TXT", "stored data", 0);
    Add(zf, "\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0.xhtml", "utf8 name", Z_DEFLATED, 0x800);  // книга
    Add(zf, "r\x82sum\x82.txt", "cp437 name");                                                  // résumé
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);

    ZipArchive zip(wpath.c_str(), 8);
    ASSERT_EQ(zip.Count(), 3u);
    EXPECT_STREQ(zip.FileName(0), L"Stored.TXT");
    EXPECT_STREQ(zip.FileName(1), L"книга.xhtml");
    EXPECT_STREQ(zip.FileName(2), L"résumé.txt");
    size_t len;
    char* d = zip.GetFileDataByName(L"stored.txt", &len);
    ASSERT_TRUE(d);
    EXPECT_EQ(Data(d, len), "stored data");
    d = zip.GetFileDataByName(L"RéSUMé.TXT", &len);
    ASSERT_TRUE(d);
    EXPECT_EQ(Data(d, len), "cp437 name");
    d = zip.GetFileData(1, &len);
    ASSERT_TRUE(d);
    EXPECT_EQ(Data(d, len), "utf8 name");
    EXPECT_EQ(zip.GetFileData(3, &len), nullptr);
    EXPECT_EQ(zip.GetFileDataByName(L"absent", &len), nullptr);
}

// Common zip tools store UTF-8 names without the flag: valid UTF-8 reads as
// UTF-8, anything else as code page 437; each is found again by its name.
TEST_F(ZipTest, UnflaggedNamesAreUtf8WhenValid) {
    struct Case {
        const char* raw;
        const wchar_t* name;
    } cases[] = {
        {"OEBPS/\xe7\xac\xac\xe4\xb8\x80\xe7\xab\xa0.xhtml", L"OEBPS/第一章.xhtml"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe8\xa1\xa8\xe7\xb4\x99.png", L"日本語/表紙.png"},
        {"caf\x82.txt", L"café.txt"},            // a lone lead byte: code page 437
        {"\xe6\x97.txt", L"\u00b5\u00f9.txt"},      // a cut sequence: code page 437
        {"\xed\xa0\x80.txt", L"\u03c6\u00e1\u00c7.txt"},  // a surrogate is no UTF-8
    };
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zf);
    for (const Case& c : cases) {
        Add(zf, c.raw, c.raw);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);

    ZipArchive zip(wpath.c_str(), -1);
    ASSERT_EQ(zip.Count(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_STREQ(zip.FileName(i), cases[i].name) << i;
        size_t len;
        char* d = zip.GetFileDataByName(cases[i].name, &len);
        ASSERT_TRUE(d) << i;
        EXPECT_EQ(Data(d, len), cases[i].raw) << i;
    }
}

TEST_F(ZipTest, ImplausibleSizesAndBadCrcReadAsMissing) {
    // 1 KB of deflate data that claims to be 10 MB: beyond 1024 times.
    std::string raw(1024, '\0');
    for (size_t i = 0; i < raw.size(); i++) {
        raw[i] = (char)(i * 7);
    }
    std::string small = "hello, world";
    uLong crc = crc32(0, (const Bytef*)small.data(), (uInt)small.size());
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zf);
    AddRaw(zf, "bomb.txt", raw, 10 * 1024 * 1024, 0);
    AddRaw(zf, "huge.txt", raw, 0xFFFFFFFEull, 0);
    Add(zf, "ok.txt", small, 0);
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
    // Break the CRC of ok.txt in both headers.
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::vector<unsigned char> bytes(1 << 16);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    unsigned char want[4] = {(unsigned char)crc, (unsigned char)(crc >> 8), (unsigned char)(crc >> 16),
                             (unsigned char)(crc >> 24)};
    int patched = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); i++) {
        if (memcmp(&bytes[i], want, 4) == 0) {
            bytes[i] ^= 1;
            patched++;
        }
    }
    ASSERT_EQ(patched, 2);
    rewind(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    ZipArchive zip(wpath.c_str(), -1);
    ASSERT_EQ(zip.Count(), 3u);
    size_t len = 1;
    EXPECT_EQ(zip.GetFileDataByName(L"bomb.txt", &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(zip.GetFileDataByName(L"huge.txt", &len), nullptr);
    EXPECT_EQ(zip.GetFileDataByName(L"ok.txt", &len), nullptr);
}

TEST_F(ZipTest, NotAnArchiveListsNothing) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("<?xml version=\"1.0\"?><FictionBook/>", f);
    fclose(f);
    ZipArchive zip(wpath.c_str(), -1);
    EXPECT_EQ(zip.Count(), 0u);
    size_t len;
    EXPECT_EQ(zip.GetFileData(0, &len), nullptr);
    ZipArchive missing(L"/nonexistent/book.epub", -1);
    EXPECT_EQ(missing.Count(), 0u);
}

}  // namespace
