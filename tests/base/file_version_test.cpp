// The version of a Windows program file, read from its version resource:
// a small PE image made here with one resource section.
#include "base/WinUtil.h"
#include "win/file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Stores v little-endian, low byte first, the byte order of every PE field written below.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
// Writes the low 16 bits first, so the whole 32-bit value lands little-endian.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, (uint16_t)v);
    Put16(b, at + 2, (uint16_t)(v >> 16));
}

// A PE32+ image whose resource section holds an RT_VERSION resource with
// the given dwFileVersionMS (no resource table when withResources is false).
Bytes MakePe(uint32_t fileVersionMS, bool withResources = true, uint16_t resourceType = 16) {
    // 0x300 bytes: headers in the first 0x200, and the resource section's raw data in the last
    // 0x100, from file offset 0x200.
    Bytes b(0x200 + 0x100, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // The field at 0x3C gives where the PE signature sits, which is right after it at 0x40.
    Put32(b, 0x3C, 0x40);
    memcpy(&b[0x40], "PE\0\0", 4);
    Put16(b, 0x44, 0x8664);  // machine
    Put16(b, 0x46, 1);       // sections
    Put16(b, 0x54, 240);     // optional header size
    const size_t opt = 0x58;
    Put16(b, opt, 0x20B);
    Put32(b, opt + 108, 16);  // data directories
    if (withResources) {
        // The third 8-byte data directory, from offset 112 of the optional header, names the
        // resources at RVA 0x1000, 0x100 bytes long.
        Put32(b, opt + 112 + 2 * 8, 0x1000);
        Put32(b, opt + 112 + 2 * 8 + 4, 0x100);
    }
    // The one section header follows the 240-byte optional header and maps RVA 0x1000 onto file
    // offset 0x200, so RVA 0x1000 + k is file byte 0x200 + k.
    const size_t sec = opt + 240;
    memcpy(&b[sec], ".rsrc", 5);
    Put32(b, sec + 8, 0x100);
    Put32(b, sec + 12, 0x1000);
    Put32(b, sec + 16, 0x100);
    Put32(b, sec + 20, 0x200);
    // Type -> name -> language -> data entry -> VS_VERSIONINFO.
    const size_t r = 0x200;
    // Each directory has a 16-byte header with its count of ID entries at +14, then one 8-byte
    // entry; a set high bit in the entry's offset marks a subdirectory, and 0x18 = 16 + 8 is where
    // the next directory starts.
    Put16(b, r + 14, 1);
    Put32(b, r + 16, resourceType);
    Put32(b, r + 20, 0x80000000u | 0x18);
    Put16(b, r + 0x18 + 14, 1);
    Put32(b, r + 0x18 + 16, 1);
    Put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
    Put16(b, r + 0x30 + 14, 1);
    Put32(b, r + 0x30 + 16, 0x409);
    // No high bit here: the language entry points at the data entry at 0x48, whose RVA 0x1058 maps
    // to file offset 0x258, the start of v.
    Put32(b, r + 0x30 + 20, 0x48);
    Put32(b, r + 0x48, 0x1000 + 0x58);
    Put32(b, r + 0x48 + 4, 92);
    const size_t v = r + 0x58;
    // 92 bytes in all with a 52-byte fixed part; the key is UTF-16 from +6 and the fixed part
    // begins at +40.
    Put16(b, v, 92);
    Put16(b, v + 2, 52);
    const char* key = "VS_VERSION_INFO";
    for (size_t i = 0; key[i]; i++) {
        Put16(b, v + 6 + 2 * i, (uint8_t)key[i]);
    }
    Put32(b, v + 40, 0xFEEF04BDu);
    Put32(b, v + 44, 0x10000);
    Put32(b, v + 48, fileVersionMS);
    // A different value sits in the field after the one read back, so a reader that mixed it into
    // the result would fail the test.
    Put32(b, v + 52, 0x00020003);
    return b;
}

class FileVersion : public ::testing::Test {
  protected:
    // Each call writes a new file, f0.exe, f1.exe and so on, in the temporary folder and returns
    // its path as a wide string.
    std::wstring Write(const Bytes& bytes) {
        std::string path = dir.Os("f" + std::to_string(count++) + ".exe");
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return OsPathToWide(path.c_str());
    }
    TempDir dir{"vpdf-version"};
    int count = 0;
};

TEST_F(FileVersion, TheVersionResourceOfAWindowsProgram) {
    EXPECT_EQ(GetFileVersionMajorMinor(Write(MakePe(0x000B0000)).c_str()), 0x000B0000u);
    EXPECT_EQ(GetFileVersionMajorMinor(Write(MakePe(0x00050001)).c_str()), 0x00050001u);
}

TEST_F(FileVersion, NothingWithoutAVersionResource) {
    Bytes noTable = MakePe(0x000B0000, false);
    Bytes iconsOnly = MakePe(0x000B0000, true, 3);
    Bytes badSignature = MakePe(0x000B0000);
    // Zeroes the fixed part's signature at v + 40.
    Put32(badSignature, 0x200 + 0x58 + 40, 0);
    Bytes cut = MakePe(0x000B0000);
    // Cut at 0x260, only 8 bytes of the 92-byte version block remain in the file.
    cut.resize(0x200 + 0x60);  // the resource ends early
    Bytes loop = MakePe(0x000B0000);
    Put32(loop, 0x200 + 0x48, 0xFFFFFFF0u);  // data outside every section
    // Not a PE image at all: it does not start with MZ.
    Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    for (const Bytes* b : {&noTable, &iconsOnly, &badSignature, &cut, &loop, &elf}) {
        EXPECT_EQ(GetFileVersionMajorMinor(Write(*b).c_str()), 0u);
    }
    EXPECT_EQ(GetFileVersionMajorMinor(L"/nonexistent/AcroRd32.exe"), 0u);
    EXPECT_EQ(GetFileVersionMajorMinor(nullptr), 0u);
}

}  // namespace
