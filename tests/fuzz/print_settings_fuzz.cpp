// The print-settings text of command-line printing: parse any text (read
// as UTF-8) for documents of a few page counts. There is always at least
// one page range, every range stays inside the document, and of the
// DEVMODE only the members the text can name change.
#include "features/PrintSettings.h"

#include "win/utf8.h"
#include "win/winspool.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text = utf8::ToWide(std::string_view((const char*)data, size));
    for (int pageCount : {1, 7, 1000}) {
        std::vector<PrintPageRange> ranges;
        PrintAdvancedOptions adv;
        DEVMODEW dm;
        memset(&dm, 0, sizeof(dm));
        wcscpy(dm.dmDeviceName, L"PDF");
        dm.dmSize = sizeof(dm);
        dm.dmFields = DM_DEFAULTSOURCE;
        dm.dmDefaultSource = 7;
        dm.dmCopies = 1;
        DEVMODEW before;
        memcpy(&before, &dm, sizeof(dm));
        bool sync = false;
        ParsePrintSettings(text.c_str(), pageCount, &ranges, &adv, &dm, &sync);
        Check(!ranges.empty());
        for (const PrintPageRange& r : ranges) {
            Check(r.from >= 1 && r.from <= pageCount && r.to >= 1 && r.to <= pageCount);
        }
        Check(dm.dmCopies >= 1 && dm.dmCopies <= 999);
        // Everything but copies, duplex, colour, bin and paper as it was.
        before.dmCopies = dm.dmCopies;
        before.dmDuplex = dm.dmDuplex;
        before.dmColor = dm.dmColor;
        before.dmDefaultSource = dm.dmDefaultSource;
        before.dmPaperSize = dm.dmPaperSize;
        Check(memcmp(&before, &dm, sizeof(dm)) == 0);
        // Without a DEVMODE the same ranges come out.
        std::vector<PrintPageRange> again;
        PrintAdvancedOptions adv2;
        ParsePrintSettings(text.c_str(), pageCount, &again, &adv2, nullptr, nullptr);
        Check(again == ranges);
    }
    return 0;
}
