/*
 * Parses the command-line print-settings text into page ranges, advanced options and DEVMODE
 * members. ParsePrintSettings splits the text at commas, and each piece is read as a page range, a
 * single page, a keyword, a copy count, or a paper or bin assignment. Paper names are looked up by
 * their position in a fixed list, and bin names by asking the printer driver for its bins, with a
 * number in the text as a fallback.
 */
#include "features/PrintSettings.h"

#include "base/TextOps.h"
#include "win/winspool.h"

#include <cwchar>
#include <string>

namespace {

// Position + 1 in this list is the paper's DMPAPER value.
const wchar_t* const kPaperNames[] = {
    L"Letter",
    L"LetterSmall",
    L"Tabloid",
    L"Ledger",
    L"Legal",
    L"Statement",
    L"Executive",
    L"A3",
    L"A4",
    L"A4Small",
    L"A5",
    L"B4",
    L"B5",
    L"Folio",
    L"Quarto",
    L"10x14",
    L"11x17",
    L"Note",
    L"Env9",
    L"Env10",
    L"Env11",
    L"Env12",
    L"Env14",
    L"CSheet",
    L"DSheet",
    L"ESheet",
    L"EnvDL",
    L"EnvC5",
    L"EnvC3",
    L"EnvC4",
    L"EnvC6",
    L"EnvC65",
    L"EnvB4",
    L"EnvB5",
    L"EnvB6",
    L"EnvItaly",
    L"EnvMonarch",
    L"EnvPersonal",
    L"FanfoldUS",
    L"FanfoldStdGerman",
    L"FanfoldLglGerman",
    L"ISOB4",
    L"JapanesePostcard",
    L"9x11",
    L"10x11",
    L"15x11",
    L"EnvInvite",
    L"Reserved48",
    L"Reserved49",
    L"LetterExtra",
    L"LegalExtra",
    L"TabloidExtra",
    L"A4Extra",
    L"LetterTransverse",
    L"A4Transverse",
    L"LetterExtraTransverse",
    L"APlus",
    L"BPlus",
    L"LetterPlus",
    L"A4Plus",
    L"A5Transverse",
    L"B5Transverse",
    L"A3Extra",
    L"A5Extra",
    L"B5Extra",
    L"A2",
    L"A3Transverse",
    L"A3ExtraTransverse",
    L"DoubleJapanesePostcard",
    L"A6",
    L"JEnvKaku2",
    L"JEnvKaku3",
    L"JEnvChou3",
    L"JEnvChou4",
    L"LetterRotated",
    L"A3Rotated",
    L"A4Rotated",
    L"A5Rotated",
    L"B4JISRotated",
    L"B5JISRotated",
    L"JapanesePostcardRotated",
    L"DoubleJapanesePostcardRotated",
    L"A6Rotated",
    L"JEnvKaku2Rotated",
    L"JEnvKaku3Rotated",
    L"JEnvChou3Rotated",
    L"JEnvChou4Rotated",
    L"B6JIS",
    L"B6JISRotated",
    L"12x11",
    L"JEnvYou4",
    L"JEnvYou4Rotated",
    L"P16K",
    L"P32K",
    L"P32KBig",
    L"PEnv1",
    L"PEnv2",
    L"PEnv3",
    L"PEnv4",
    L"PEnv5",
    L"PEnv6",
    L"PEnv7",
    L"PEnv8",
    L"PEnv9",
    L"PEnv10",
    L"P16KRotated",
    L"P32KRotated",
    L"P32KBigRotated",
    L"PEnv1Rotated",
    L"PEnv2Rotated",
    L"PEnv3Rotated",
    L"PEnv4Rotated",
    L"PEnv5Rotated",
    L"PEnv6Rotated",
    L"PEnv7Rotated",
    L"PEnv8Rotated",
    L"PEnv9Rotated",
    L"PEnv10Rotated",
};
// The list must keep exactly 118 entries in DMPAPER order, or every name after a gap maps to the
// wrong value.
static_assert(sizeof(kPaperNames) / sizeof(kPaperNames[0]) == 118);

// 0 becomes the first page; above the page count or negative, the last.
int ClampPage(int n, int pageCount) {
    // Page 0 becomes page 1, and pages past the end or negative become the last page: in a 10-page
    // document, 0 gives 1, 12 gives 10 and 4 stays 4.
    if (n == 0) {
        return 1;
    }
    if (n < 0 || n > pageCount) {
        return pageCount;
    }
    return n;
}

}  // namespace

short PaperNameToDmPaper(const wchar_t* name) {
    if (!name) {
        return 0;
    }
    // The search is linear and ignores case, so "a4" matches the ninth name and gives 9. A null or
    // unknown name gives 0.
    for (size_t i = 0; i < sizeof(kPaperNames) / sizeof(kPaperNames[0]); i++) {
        if (text::EqualIW(name, kPaperNames[i])) {
            return (short)(i + 1);
        }
    }
    return 0;
}

short BinNameToDmBin(const DEVMODEW* devMode, const wchar_t* name) {
    if (!devMode || !name) {
        // Without a name, the current default source is kept, or 0 when there is also no DEVMODE.
        return devMode ? devMode->dmDefaultSource : 0;
    }
    short current = devMode->dmDefaultSource;
    if (!(devMode->dmFields & DM_DEFAULTSOURCE)) {
        return current;
    }
    // dmDeviceName need not be null-terminated, so at most CCHDEVICENAME characters are taken.
    std::wstring device(devMode->dmDeviceName, wcsnlen(devMode->dmDeviceName, CCHDEVICENAME));
    int bins = DeviceCapabilitiesW(device.c_str(), nullptr, DC_BINS, nullptr, nullptr);
    int names = DeviceCapabilitiesW(device.c_str(), nullptr, DC_BINNAMES, nullptr, nullptr);
    // The driver's bin names are used only when it reports as many names as bin numbers, so that
    // entry i names bin i.
    if (bins > 0 && bins == names) {
        std::vector<WORD> numbers((size_t)bins);
        // DC_BINNAMES fills 24-character slots that need not be null-terminated, so each name is
        // cut at its first null or at 24 characters.
        std::vector<wchar_t> binNames((size_t)names * 24 + 1, 0);
        if (DeviceCapabilitiesW(device.c_str(), nullptr, DC_BINS, (LPWSTR)numbers.data(), nullptr) == bins &&
            DeviceCapabilitiesW(device.c_str(), nullptr, DC_BINNAMES, binNames.data(), nullptr) == names) {
            for (int i = 0; i < bins; i++) {
                std::wstring binName(&binNames[(size_t)i * 24], wcsnlen(&binNames[(size_t)i * 24], 24));
                // The match ignores case and white space, so "bin=manual feed" can match a bin
                // named "Manual Feed".
                if (text::EqualNoSpaceIW(binName.c_str(), name)) {
                    return (short)numbers[(size_t)i];
                }
            }
        }
    }
    unsigned int number = 0;
    // A name that no bin matches is taken as a bin number when the text parses as one. Otherwise
    // the current source is kept.
    if (text::ParseW(name, L"%u%$", &number)) {
        return (short)number;
    }
    return current;
}

void ParsePrintSettings(const wchar_t* settings,
                        int pageCount,
                        std::vector<PrintPageRange>* ranges,
                        PrintAdvancedOptions* advanced,
                        DEVMODEW* devMode,
                        bool* isSync) {
    // Only ranges are cleared. The options and DEVMODE keep what the caller set, and a later piece
    // overrides an earlier one.
    ranges->clear();
    std::wstring all = settings ? settings : L"";
    size_t start = 0;
    // Using <= lets the last piece after the final comma be read. Setting start to end+1 past the
    // size ends the loop.
    while (start <= all.size()) {
        size_t end = all.find(L',', start);
        if (end == std::wstring::npos) {
            end = all.size();
        }
        std::wstring piece = all.substr(start, end - start);
        start = end + 1;
        // Empty pieces, as in "1,,3" or a trailing comma, are skipped.
        if (piece.empty()) {
            continue;
        }
        const wchar_t* s = piece.c_str();
        int a = 0, b = 0;
        if (text::ParseW(s, L"%d-%d%$", &a, &b)) {
            // Both ends are clamped but not reordered, so "5-2" stays a backwards range.
            ranges->push_back({ClampPage(a, pageCount), ClampPage(b, pageCount)});
        } else if (text::ParseW(s, L"%d%$", &a)) {
            a = ClampPage(a, pageCount);
            ranges->push_back({a, a});
        } else if (text::EqualIW(s, L"even")) {
            advanced->range = PrintRangeAdv::Even;
        } else if (text::EqualIW(s, L"odd")) {
            advanced->range = PrintRangeAdv::Odd;
        } else if (text::EqualIW(s, L"noscale")) {
            advanced->scale = PrintScaleAdv::None;
        } else if (text::EqualIW(s, L"shrink")) {
            advanced->scale = PrintScaleAdv::Shrink;
        } else if (text::EqualIW(s, L"fit")) {
            advanced->scale = PrintScaleAdv::Fit;
        } else if (text::EqualIW(s, L"compat")) {
            advanced->asImage = true;
        } else if (text::ParseW(s, L"%dx%$", &a) && a >= 1 && a <= 999) {
            if (devMode) {
                devMode->dmCopies = (short)a;
            }
        } else if (text::EqualIW(s, L"duplex") || text::EqualIW(s, L"duplexlong")) {
            if (devMode) {
                devMode->dmDuplex = DMDUP_VERTICAL;
            }
        } else if (text::EqualIW(s, L"duplexshort")) {
            if (devMode) {
                devMode->dmDuplex = DMDUP_HORIZONTAL;
            }
        } else if (text::EqualIW(s, L"color")) {
            if (devMode) {
                devMode->dmColor = DMCOLOR_COLOR;
            }
        } else if (text::EqualIW(s, L"monochrome")) {
            if (devMode) {
                devMode->dmColor = DMCOLOR_MONOCHROME;
            }
        } else if (text::StartsWithIW(s, L"bin=")) {
            if (devMode) {
                devMode->dmDefaultSource = BinNameToDmBin(devMode, s + 4);
            }
        } else if (text::StartsWithIW(s, L"paper=")) {
            if (devMode) {
                // An unknown paper name sets dmPaperSize to 0.
                devMode->dmPaperSize = PaperNameToDmPaper(s + 6);
            }
        } else if (text::EqualIW(s, L"sync")) {
            if (isSync) {
                *isSync = true;
            }
        }
    }
    // When the text names no page, the whole document is printed, from 1 to pageCount.
    if (ranges->empty()) {
        ranges->push_back({1, pageCount});
    }
}
