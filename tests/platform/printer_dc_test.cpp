// Printers and printer DCs: the built-in printer's records and
// capabilities, unknown printers, and the DEVMODE's paper and orientation
// sizing the DC.

#include "win/errors.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/winspool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Printers, BuiltInPrinterRecords) {
    wchar_t name[] = L"PDF";
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(name, &h, nullptr));
    DWORD needed = 0;
    // A call with no buffer only asks for the size: it fails with ERROR_INSUFFICIENT_BUFFER and
    // sets needed, which the second call uses.
    EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    EXPECT_STREQ(info->pPrinterName, L"PDF");
    ASSERT_TRUE(info->pDevMode);
    EXPECT_EQ(info->pDevMode->dmPaperSize, DMPAPER_A4);

    // With a mode of 0, DocumentPropertiesW returns the size of the printer's DEVMODE, which is a
    // plain DEVMODEW here.
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, name, nullptr, nullptr, 0), (LONG)sizeof(DEVMODEW));
    DEVMODEW in{}, out{};
    in.dmFields = DM_PAPERSIZE | DM_COPIES;
    in.dmPaperSize = DMPAPER_LETTER;
    in.dmCopies = 4;
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, name, &out, &in, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
    EXPECT_EQ(out.dmPaperSize, DMPAPER_LETTER);
    EXPECT_EQ(out.dmCopies, 4);
    EXPECT_STREQ(out.dmDeviceName, L"PDF");
    ASSERT_TRUE(ClosePrinter(h));

    int papers = DeviceCapabilitiesW(L"PDF", nullptr, DC_PAPERS, nullptr, nullptr);
    ASSERT_GT(papers, 0);
    std::vector<WORD> list((size_t)papers);
    EXPECT_EQ(DeviceCapabilitiesW(L"PDF", nullptr, DC_PAPERS, (LPWSTR)list.data(), nullptr), papers);
    EXPECT_NE(std::find(list.begin(), list.end(), (WORD)DMPAPER_A4), list.end());
    // The built-in printer reports no duplex and a single paper bin.
    EXPECT_EQ(DeviceCapabilitiesW(L"PDF", nullptr, DC_DUPLEX, nullptr, nullptr), 0);
    EXPECT_EQ(DeviceCapabilitiesW(L"PDF", nullptr, DC_BINS, nullptr, nullptr), 1);
}

TEST(Printers, UnknownPrinter) {
    wchar_t name[] = L"NoSuchPrinter";
    // h starts as a non-null value, so the test can see a failed OpenPrinterW set it back to null.
    HANDLE h = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(OpenPrinterW(name, &h, nullptr));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PRINTER_NAME);
    EXPECT_EQ(DeviceCapabilitiesW(name, nullptr, DC_PAPERS, nullptr, nullptr), -1);
}

TEST(Printers, DevModeSizesThePrinterDc) {
    struct Case {
        DWORD fields;
        short paper, orientation, width, length;
        // The expected sizes work out to 600 dots per inch: A4 at 210 by 297 mm gives 4960 by
        // 7015, Letter gives 5100 by 6600 and is swapped in landscape, and a custom 1000 by 2000
        // tenths of a millimetre gives 100 mm / 25.4 × 600 ≈ 2362 by 4724.
        int wantW, wantH;
    } cases[] = {
        {0, 0, 0, 0, 0, 4960, 7015},                          // A4 without a DEVMODE field
        {DM_PAPERSIZE, DMPAPER_LETTER, 0, 0, 0, 5100, 6600},  // Letter
        {DM_PAPERSIZE | DM_ORIENTATION, DMPAPER_LETTER, DMORIENT_LANDSCAPE, 0, 0, 6600, 5100},
        {DM_PAPERWIDTH | DM_PAPERLENGTH, 0, 0, 1000, 2000, 2362, 4724},  // 100 x 200 mm
    };
    for (const Case& c : cases) {
        DEVMODEW dm{};
        dm.dmSize = sizeof(dm);
        dm.dmFields = c.fields;
        dm.dmPaperSize = c.paper;
        dm.dmOrientation = c.orientation;
        dm.dmPaperWidth = c.width;
        dm.dmPaperLength = c.length;
        HDC dc = CreateDCW(nullptr, L"PDF", nullptr, &dm);
        ASSERT_TRUE(dc);
        // A tolerance of 2 dots allows for rounding in the millimetre conversion.
        EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALWIDTH), c.wantW, 2) << c.fields << " " << c.paper;
        EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALHEIGHT), c.wantH, 2) << c.fields << " " << c.paper;
        DeleteDC(dc);
    }
}

TEST(Printers, LpArgumentsWithoutDevMode) {
    // "--" ends lp's options, so a file name starting with '-' is passed as a file and not read as
    // an option.
    std::vector<std::string> args = printers::LpArguments(L"Q", nullptr, "", "-file.pdf");
    EXPECT_EQ(args, (std::vector<std::string>{"lp", "-d", "Q", "--", "-file.pdf"}));
}

}  // namespace
