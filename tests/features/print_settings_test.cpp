// The print-settings text, the placement of pages on the paper, and a job
// drawn onto the built-in printer: page order, even/odd filtering, progress
// and the rotation of landscape pages.

#include "FakeEngine.h"

#include "features/Print.h"

#include "win/winspool.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The file printer keeps its documents in a folder of this test's own.
const std::string& PrintDir() {
    static const TempDir dir("print_dir");
    static const bool set = setenv("VPDF_PRINT_DIR", dir.Path().c_str(), 1) == 0;
    (void)set;
    return dir.Path();
}
const bool kPrintDirSet = !PrintDir().empty();

size_t FilesPrinted() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(PrintDir())) {
        n += e.is_regular_file() ? 1 : 0;
    }
    return n;
}

DEVMODEW PdfPrinterMode() {
    HANDLE h = nullptr;
    wchar_t name[] = L"PDF";
    EXPECT_TRUE(OpenPrinterW(name, &h, nullptr));
    DEVMODEW dm{};
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, name, &dm, nullptr, DM_OUT_BUFFER), IDOK);
    ClosePrinter(h);
    return dm;
}

struct Parsed {
    std::vector<PrintPageRange> ranges;
    PrintAdvancedOptions adv;
    DEVMODEW dm;
    bool sync = false;
};

Parsed Parse(const wchar_t* text, int pageCount) {
    Parsed p;
    p.dm = PdfPrinterMode();
    ParsePrintSettings(text, pageCount, &p.ranges, &p.adv, &p.dm, &p.sync);
    return p;
}

TEST(PrintSettings, RangesAreClampedAndDefaultToAllPages) {
    struct Case {
        const wchar_t* text;
        int pageCount;
        std::vector<PrintPageRange> want;
    } cases[] = {
        {nullptr, 12, {{1, 12}}},    {L"", 12, {{1, 12}}},
        {L",,", 5, {{1, 5}}},        {L"1-3,7,even", 12, {{1, 3}, {7, 7}}},
        {L"0-999", 12, {{1, 12}}},   {L"5-3", 12, {{5, 3}}},
        {L"-4", 12, {{12, 12}}},     {L" 2- 4", 12, {{2, 4}}},  // white space before a number is allowed
        {L"2 -4", 12, {{1, 12}}},                               // but not after it
        {L"3-x,fit", 12, {{1, 12}}},                            // not a range: ignored
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.text, c.pageCount);
        EXPECT_EQ(p.ranges, c.want) << (c.text ? c.text : L"(null)");
    }
}

TEST(PrintSettings, KeywordsSetOptionsAndDevMode) {
    Parsed p = Parse(L"1-3,7,EVEN", 12);
    EXPECT_EQ(p.adv.range, PrintRangeAdv::Even);
    EXPECT_EQ(p.adv.scale, PrintScaleAdv::Shrink);
    EXPECT_FALSE(p.adv.asImage);

    p = Parse(L"2x,duplexshort,paper=a4,odd,noscale,compat,monochrome,sync", 3);
    EXPECT_EQ(p.dm.dmCopies, 2);
    EXPECT_EQ(p.dm.dmDuplex, DMDUP_HORIZONTAL);
    EXPECT_EQ(p.dm.dmPaperSize, 9);
    EXPECT_EQ(p.adv.range, PrintRangeAdv::Odd);
    EXPECT_EQ(p.adv.scale, PrintScaleAdv::None);
    EXPECT_TRUE(p.adv.asImage);
    EXPECT_EQ(p.dm.dmColor, DMCOLOR_MONOCHROME);
    EXPECT_TRUE(p.sync);

    DEVMODEW before = PdfPrinterMode();
    p = Parse(L"1000x,0x,fit", 3);
    EXPECT_EQ(p.dm.dmCopies, before.dmCopies);
    EXPECT_EQ(p.adv.scale, PrintScaleAdv::Fit);
    EXPECT_EQ(p.dm.dmFields, before.dmFields);

    p = Parse(L"duplex,paper=NoSuchPaper,color", 3);
    EXPECT_EQ(p.dm.dmDuplex, DMDUP_VERTICAL);
    EXPECT_EQ(p.dm.dmPaperSize, 0);
    EXPECT_EQ(p.dm.dmColor, DMCOLOR_COLOR);
    EXPECT_EQ(Parse(L"duplexlong", 3).dm.dmDuplex, DMDUP_VERTICAL);
}

TEST(PrintSettings, PaperNames) {
    EXPECT_EQ(PaperNameToDmPaper(L"Letter"), 1);
    EXPECT_EQ(PaperNameToDmPaper(L"a4"), 9);
    EXPECT_EQ(PaperNameToDmPaper(L"legal"), 5);
    EXPECT_EQ(PaperNameToDmPaper(L"PEnv10Rotated"), 118);
    EXPECT_EQ(PaperNameToDmPaper(L"A4 "), 0);
    EXPECT_EQ(PaperNameToDmPaper(L""), 0);
}

TEST(PrintSettings, BinsByNameOrNumber) {
    DEVMODEW dm = PdfPrinterMode();
    ASSERT_TRUE(dm.dmFields & DM_DEFAULTSOURCE);
    dm.dmDefaultSource = 3;
    EXPECT_EQ(BinNameToDmBin(&dm, L"automatically  SELECT"), 7);
    EXPECT_EQ(BinNameToDmBin(&dm, L"15"), 15);
    EXPECT_EQ(BinNameToDmBin(&dm, L"upper tray"), 3);
    Parsed p = Parse(L"bin=AutomaticallySelect", 3);
    EXPECT_EQ(p.dm.dmDefaultSource, 7);

    dm.dmFields &= ~DM_DEFAULTSOURCE;
    EXPECT_EQ(BinNameToDmBin(&dm, L"Automatically Select"), 3);
    EXPECT_EQ(BinNameToDmBin(&dm, L"15"), 3);
}

TEST(PrintPlacement, LandscapePagesTurnOntoThePaper) {
    double w = 842, h = 595;
    EXPECT_EQ(PrintRotation(true, &w, &h), 270);
    EXPECT_EQ(w, 595);
    EXPECT_EQ(h, 842);
    w = 595, h = 842;
    EXPECT_EQ(PrintRotation(false, &w, &h), 90);
    EXPECT_EQ(w, 842);
    EXPECT_EQ(h, 595);
    w = 595, h = 842;
    EXPECT_EQ(PrintRotation(true, &w, &h), 0);
    w = 842, h = 595;
    EXPECT_EQ(PrintRotation(false, &w, &h), 0);
}

TEST(PrintPlacement, ScalingAndCentring) {
    // A4 at 600 dpi with 100-pixel margins.
    PrinterMetrics m;
    m.paperW = 4960, m.paperH = 7016, m.printableW = 4760, m.printableH = 6816;
    m.offsetX = 100, m.offsetY = 100, m.dpiX = 600, m.dpiY = 600;
    float z0 = 600.0f / 72;

    PagePlacement none = PlacePageOnPaper(m, 200, 100, DoubleRect(0, 0, 200, 100), PrintScaleAdv::None, z0);
    EXPECT_FLOAT_EQ(none.zoom, z0);
    EXPECT_EQ(none.x, -100);
    EXPECT_EQ(none.y, -100);

    // A small page is printed at its real size when shrinking, enlarged when
    // fitting; both are centred on the paper.
    PagePlacement shrink = PlacePageOnPaper(m, 200, 100, DoubleRect(0, 0, 200, 100), PrintScaleAdv::Shrink, z0);
    EXPECT_FLOAT_EQ(shrink.zoom, z0);
    EXPECT_EQ(shrink.x, -100 + (int)(4960 - z0 * 200) / 2);
    EXPECT_EQ(shrink.y, -100 + (int)(7016 - z0 * 100) / 2);
    PagePlacement fit = PlacePageOnPaper(m, 200, 100, DoubleRect(0, 0, 200, 100), PrintScaleAdv::Fit, z0);
    EXPECT_FLOAT_EQ(fit.zoom, 4760.0f / 200);
    EXPECT_EQ(fit.x, -100 + (int)(4960 - 23.8 * 200) / 2);

    // A large page shrinks to the printable area either way.
    PagePlacement big = PlacePageOnPaper(m, 2000, 3000, DoubleRect(0, 0, 2000, 3000), PrintScaleAdv::Shrink, z0);
    EXPECT_FLOAT_EQ(big.zoom, std::min(4760.0f / 2000, 6816.0f / 3000));

    // Content near the page's left edge that would land in the margin is
    // moved into the printable area.
    PrinterMetrics wide = m;
    wide.offsetX = 1000, wide.printableW = 2960;
    PagePlacement moved = PlacePageOnPaper(wide, 595, 842, DoubleRect(0, 0, 100, 842), PrintScaleAdv::Fit, z0);
    double left = moved.x + wide.offsetX;  // content starts at the page's x 0
    EXPECT_GE(left, wide.offsetX - 1);
}

// Records the pages drawn, their rotations, and the pages whose drawing
// was let go, each in turn.
class RecordingEngine : public FakeEngine {
  public:
    using FakeEngine::FakeEngine;
    std::vector<int> drawn, rotations, released;
    void ReleasePageDrawing(int pageNo) override {
        // A page goes once it was drawn, before the next is.
        EXPECT_FALSE(drawn.empty());
        if (!drawn.empty()) {
            EXPECT_EQ(drawn.back(), pageNo);
        }
        released.push_back(pageNo);
    }
    std::vector<DoubleRect> boxes;
    bool DrawPageToDC(HDC, IntRect, int pageNo, float, int rotation, const DoubleRect*, RenderPurpose, AbortCookie**)
        override {
        drawn.push_back(pageNo);
        rotations.push_back(rotation);
        return true;
    }
    DoubleRect GetPageMediaBox(int pageNo) override {
        return pageNo == landscapePage ? DoubleRect(0, 0, 842, 595) : DoubleRect(0, 0, 595, 842);
    }
    int landscapePage = -1;
};

class Progress : public ProgressUpdateUI {
  public:
    std::vector<std::pair<int, int>> reports;
    int cancelAfter = 0;
    void ReportProgress(int current, int total) override { reports.push_back({current, total}); }
    bool IsCanceled() override { return cancelAfter && (int)reports.size() > cancelAfter; }
};

TEST(PrintJob, PageOrderFilteringAndProgress) {
    RecordingEngine engine(std::vector<std::wstring>(6, L"x"));
    engine.landscapePage = 4;
    PrintJobData job;
    job.printerName = L"PDF";
    job.engine = &engine;
    job.ranges = {{5, 3}, {1, 4}};
    job.advanced.range = PrintRangeAdv::Odd;
    Progress progress;
    ASSERT_TRUE(RenderJobToPrinter(job, &progress, nullptr));
    EXPECT_EQ(engine.drawn, (std::vector<int>{5, 3, 1, 3}));
    // A print holds one page's drawing at a time.
    EXPECT_EQ(engine.released, engine.drawn);
    EXPECT_EQ(engine.rotations, (std::vector<int>{0, 0, 0, 0}));
    // Progress counts every page of the ranges, filtered ones included.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front(), (std::pair<int, int>{1, 7}));
    EXPECT_EQ(progress.reports.back(), (std::pair<int, int>{4, 7}));

    engine.drawn.clear();
    engine.rotations.clear();
    job.ranges = {{3, 5}};
    job.advanced.range = PrintRangeAdv::All;
    ASSERT_TRUE(RenderJobToPrinter(job, nullptr, nullptr));
    EXPECT_EQ(engine.drawn, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(engine.rotations, (std::vector<int>{0, 270, 0}));

    // Landscape paper turns the portrait pages by 90 instead.
    DEVMODEW dm = PdfPrinterMode();
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    job.devMode.assign((unsigned char*)&dm, (unsigned char*)&dm + sizeof(dm));
    engine.rotations.clear();
    ASSERT_TRUE(RenderJobToPrinter(job, nullptr, nullptr));
    EXPECT_EQ(engine.rotations, (std::vector<int>{90, 0, 90}));
}

TEST(PrintJob, FailuresAndCancellation) {
    RecordingEngine engine(std::vector<std::wstring>(3, L"x"));
    PrintJobData job;
    job.printerName = L"PDF";
    EXPECT_FALSE(RenderJobToPrinter(job, nullptr, nullptr));  // no engine
    job.engine = &engine;
    EXPECT_FALSE(RenderJobToPrinter(job, nullptr, nullptr));  // no ranges
    job.ranges = {{1, 3}};
    Progress progress;
    progress.cancelAfter = 1;  // the report before page 1 and page 1's own
    size_t before = FilesPrinted();
    EXPECT_FALSE(RenderJobToPrinter(job, &progress, nullptr));
    EXPECT_EQ(engine.drawn, (std::vector<int>{1}));
    EXPECT_EQ(FilesPrinted(), before);  // the aborted document left nothing

    // Ranges whose every page the even/odd choice drops print nothing: the
    // job fails before a document is begun.
    engine.drawn.clear();
    job.ranges = {{1, 1}, {3, 3}};
    job.advanced.range = PrintRangeAdv::Even;
    EXPECT_FALSE(RenderJobToPrinter(job, nullptr, nullptr));
    job.ranges = {{2, 2}};
    job.advanced.range = PrintRangeAdv::Odd;
    EXPECT_FALSE(RenderJobToPrinter(job, nullptr, nullptr));
    EXPECT_TRUE(engine.drawn.empty());
    EXPECT_EQ(FilesPrinted(), before);
    job.ranges = {{3, 1}};
    ASSERT_TRUE(RenderJobToPrinter(job, nullptr, nullptr));
    EXPECT_EQ(engine.drawn, (std::vector<int>{3, 1}));
    EXPECT_EQ(FilesPrinted(), ++before);
    job.advanced.range = PrintRangeAdv::All;

    // Selections: only pages whose selected area has a size print.
    engine.drawn.clear();
    job.selection = {{2, DoubleRect(10, 10, 100, 50)}, {3, DoubleRect(10, 10, 0, 50)}};
    engine.released.clear();
    ASSERT_TRUE(RenderJobToPrinter(job, nullptr, nullptr));
    EXPECT_EQ(engine.drawn, (std::vector<int>{2}));
    EXPECT_EQ(engine.released, engine.drawn);
    EXPECT_EQ(FilesPrinted(), before + 1);  // a finished one is kept

    EXPECT_FALSE(PrintWithEngine(L"NoSuchPrinter", &engine, false, nullptr));
    EXPECT_FALSE(PrintWithEngine(nullptr, nullptr, false, nullptr));
    EXPECT_FALSE(PrintFileToPrinter(L"/nonexistent/file.pdf", L"PDF", false, nullptr));
}

TEST(Printers, SpoolArgumentsCarryTheSettings) {
    DEVMODEW dm = PdfPrinterMode();
    dm.dmCopies = 3;
    dm.dmDuplex = DMDUP_VERTICAL;
    dm.dmPaperSize = DMPAPER_LETTER;
    dm.dmColor = DMCOLOR_MONOCHROME;
    std::vector<std::string> args = printers::LpArguments(L"Queue", &dm, "-t; rm -rf /", "/tmp/x.pdf");
    std::vector<std::string> want = {"lp",
                                     "-d",
                                     "Queue",
                                     "-t",
                                     "-t; rm -rf /",
                                     "-n",
                                     "3",
                                     "-o",
                                     "sides=two-sided-long-edge",
                                     "-o",
                                     "media=Letter",
                                     "-o",
                                     "print-color-mode=monochrome",
                                     "--",
                                     "/tmp/x.pdf"};
    EXPECT_EQ(args, want);
}

}  // namespace
