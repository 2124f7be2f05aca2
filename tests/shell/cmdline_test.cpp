/*
 * Runs StartupOptions::Parse over argument lists and checks the fields it sets and the arguments
 * it keeps as files. Each test builds a Parsed, whose constructor parses the given strings at
 * once, then reads its o member and its Files() copy. The cases cover every option once, other
 * spellings and letter case, options that lack their arguments, values that fail to parse, the
 * plugin, stress-test and bench groups, and ParseColor on its own. Str turns a null wide string
 * into "(null)", so unset fields compare as text.
 */
#include "shell/CommandLine.h"
#include "shell/DisplayModes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Parsed {
    // Parsing happens in the constructor, so each Parsed holds the result for its argument list.
    explicit Parsed(std::vector<std::wstring> args) { o.Parse(args); }
    // Copies o.files into a std::vector so that gtest compares and prints the whole list.
    std::vector<std::wstring> Files() const {
        std::vector<std::wstring> out;
        for (size_t i = 0; i < o.files.Len(); i++) {
            out.push_back(o.files.At(i));
        }
        return out;
    }
    StartupOptions o;
};

std::wstring Str(const wchar_t* s) {
    return s ? s : L"(null)";
}

using Files = std::vector<std::wstring>;

}  // namespace

// Every option text of the table once, with the field it sets.
TEST(CommandLine, EveryOptionSetsItsField) {
    // -reuse-instance looks for a running viewer of this user; a private
    // runtime folder keeps viewers of other tests out of sight.
    // It stays for the rest of the program, as the setting does.
    static const TempDir runtime("vpdf_cmdline");
    // The third argument, 1, overwrites any value inherited from the environment.
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    Parsed p({L"-silent",
              L"-print-to",
              L"Office Printer",
              L"-print-dialog",
              L"-print-settings",
              L"1-3, odd",
              L"-inverse-search",
              L"ed %f:%l",
              L"-forward-search",
              L"doc.tex",
              L"42",
              L"-nameddest",
              L"chap1",
              L"-page",
              L"7",
              L"-restrict",
              L"-invertcolors",
              L"-presentation",
              L"-fullscreen",
              L"-view",
              L"continuous facing",
              L"-zoom",
              L"FitWidth",
              L"-scroll",
              L"10,20",
              L"-console",
              L"-n",
              L"3",
              L"-rand",
              L"-crash-on-open",
              L"-esc-to-exit",
              L"-bgcolor",
              L"#ff0000",
              L"-lang",
              L"zh-cn",
              L"-fwdsearch-offset",
              L"5",
              L"-fwdsearch-width",
              L"9",
              L"-fwdsearch-color",
              L"0x00ff00",
              L"-fwdsearch-permanent",
              L"1",
              L"-manga-mode",
              L"TRUE",
              L"-reuse-instance",
              L"file.pdf"});
    const StartupOptions& o = p.o;
    EXPECT_TRUE(o.silent);
    EXPECT_EQ(Str(o.printerName), L"Office Printer");
    // -print-to sets exitWhenDone here without -exit-on-print, which the next test shows setting
    // it too.
    EXPECT_TRUE(o.exitWhenDone);
    EXPECT_TRUE(o.printDialog);
    // The space after the comma in "1-3, odd" is dropped.
    EXPECT_EQ(Str(o.printSettings), L"1-3,odd");
    EXPECT_EQ(Str(o.inverseSearch), L"ed %f:%l");
    EXPECT_EQ(Str(o.forwardSearchFile), L"doc.tex");
    EXPECT_EQ(o.forwardSearchLine, 42);
    EXPECT_EQ(Str(o.namedDest), L"chap1");
    EXPECT_EQ(o.page, 7);
    EXPECT_TRUE(o.restrict);
    // -invertcolors gives the range from white down to 0.
    EXPECT_EQ(o.colorRange[0], kColorWhite);
    EXPECT_EQ(o.colorRange[1], 0u);
    EXPECT_TRUE(o.presentation);
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(o.view, DM_CONTINUOUS_FACING);
    EXPECT_EQ(o.zoom, ZOOM_FIT_WIDTH);
    EXPECT_EQ(o.scroll.x, 10);
    EXPECT_EQ(o.scroll.y, 20);
    EXPECT_TRUE(o.console);
    EXPECT_EQ(o.stressWindows, 3);
    EXPECT_TRUE(o.stressRandom);
    EXPECT_TRUE(o.crashOnOpen);
    EXPECT_TRUE(o.escToExit);
    EXPECT_EQ(o.bgColor, 0x0000FFu);  // red 255, green 0, blue 0
    EXPECT_STREQ(o.lang, "zh-cn");
    EXPECT_EQ(o.fwdsearchOffset, 5);
    EXPECT_EQ(o.fwdsearchWidth, 9);
    // Green in the middle reads the same in either byte order, unlike bgColor above.
    EXPECT_EQ(o.fwdsearchColor, 0x00FF00u);
    EXPECT_TRUE(o.fwdsearchPermanent);
    EXPECT_TRUE(o.mangaMode);
    EXPECT_FALSE(o.reuseInstance);  // no instance runs
    EXPECT_EQ(p.Files(), Files{L"file.pdf"});
    EXPECT_FALSE(o.exitImmediately);
}

TEST(CommandLine, AlternativeSpellingsAndCase) {
    Parsed p({L"-EXIT-ON-PRINT", L"-FwdSearch", L"a.tex", L"12x", L"-named-dest", L"d", L"-invert-colors", L"-bg-color",
              L"0x102030", L"-set-color-range", L"#010203", L"#a0b0c0"});
    EXPECT_TRUE(p.o.exitWhenDone);
    EXPECT_EQ(Str(p.o.forwardSearchFile), L"a.tex");
    EXPECT_EQ(p.o.forwardSearchLine, 12);  // the leading number
    EXPECT_EQ(Str(p.o.namedDest), L"d");
    EXPECT_EQ(p.o.bgColor, 0x302010u);
    EXPECT_EQ(p.o.colorRange[0], 0x030201u);
    EXPECT_EQ(p.o.colorRange[1], 0xC0B0A0u);
    EXPECT_TRUE(p.Files().empty());
}

// When an option lacks its arguments, or has fewer than it needs, the option and what follows are
// kept as files, and the field stays null.
TEST(CommandLine, MissingArgumentsMakeFiles) {
    EXPECT_EQ(Parsed({L"a.pdf", L"-page"}).Files(), (Files{L"a.pdf", L"-page"}));
    Parsed fwd({L"-forward-search", L"x.tex"});
    EXPECT_EQ(fwd.Files(), (Files{L"-forward-search", L"x.tex"}));
    EXPECT_EQ(Str(fwd.o.forwardSearchFile), L"(null)");
    Parsed range({L"-set-color-range", L"#000000"});
    EXPECT_EQ(range.Files(), (Files{L"-set-color-range", L"#000000"}));
    // "-fwdsearch" needs two arguments; with one it is no option at all.
    EXPECT_EQ(Parsed({L"-fwdsearch", L"5"}).Files(), (Files{L"-fwdsearch", L"5"}));
}

TEST(CommandLine, RegisterForPdfStopsParsing) {
    // Parsing ends at -register-for-pdf, so file.pdf and "-page 3" are never read and page keeps
    // -1.
    Parsed p({L"-register-for-pdf", L"file.pdf", L"-page", L"3"});
    EXPECT_TRUE(p.o.registerForPdf);
    EXPECT_TRUE(p.o.exitImmediately);
    EXPECT_TRUE(p.Files().empty());
    EXPECT_EQ(p.o.page, -1);
}

TEST(CommandLine, ValuesThatDoNotParseLeaveDefaults) {
    Parsed p(
        {L"-bgcolor", L"red", L"-fwdsearch-color", L"#12345", L"-zoom", L"abc", L"-scroll", L"1;2", L"-page", L"x"});
    EXPECT_EQ(p.o.bgColor, kColorUnset);
    EXPECT_EQ(p.o.fwdsearchColor, kColorUnset);
    EXPECT_EQ(p.o.zoom, -99.0f);
    EXPECT_EQ(p.o.scroll.x, -1);
    EXPECT_EQ(p.o.page, 0);
    // A plain number is taken as a zoom, 250. An unknown view gives 0, and "yes" does not set
    // manga mode, where "TRUE" did.
    Parsed z({L"-zoom", L"250", L"-view", L"nonsense", L"-manga-mode", L"yes"});
    EXPECT_EQ(z.o.zoom, 250.0f);
    EXPECT_EQ(z.o.view, 0);
    EXPECT_FALSE(z.o.mangaMode);
}

TEST(CommandLine, PluginArguments) {
    // A number alone becomes the parent handle and leaves the next argument as a file. A URL
    // followed by a number fills both fields and uses up both. A word gives neither a parent nor a
    // URL, and it does not become a file.
    Parsed number({L"-plugin", L"1234", L"doc.pdf"});
    EXPECT_EQ((intptr_t)number.o.pluginParent, 1234);
    EXPECT_EQ(Str(number.o.pluginUrl), L"(null)");
    EXPECT_EQ(number.Files(), Files{L"doc.pdf"});

    Parsed both({L"-plugin", L"http://host/doc.pdf", L"1234"});
    EXPECT_EQ((intptr_t)both.o.pluginParent, 1234);
    EXPECT_EQ(Str(both.o.pluginUrl), L"http://host/doc.pdf");
    EXPECT_TRUE(both.Files().empty());

    Parsed word({L"-plugin", L"word"});
    EXPECT_EQ((intptr_t)word.o.pluginParent, 0);
    EXPECT_EQ(Str(word.o.pluginUrl), L"(null)");
    EXPECT_TRUE(word.Files().empty());
}

TEST(CommandLine, StressTestArguments) {
    // The path, filter, ranges and "2x", which gives 2 cycles, are all taken, and the argument
    // after them stays a file. "0x" is still taken but gives 1 cycle, not 0.
    Parsed full({L"-stress-test", L"dir", L"*.pdf", L"1-3", L"2x", L"other.pdf"});
    EXPECT_EQ(Str(full.o.stressTestPath), L"dir");
    EXPECT_EQ(Str(full.o.stressTestFilter), L"*.pdf");
    EXPECT_EQ(Str(full.o.stressTestRanges), L"1-3");
    EXPECT_EQ(full.o.stressTestCycles, 2);
    EXPECT_EQ(full.Files(), Files{L"other.pdf"});

    Parsed zero({L"-stress-test", L"dir", L"0x"});
    EXPECT_EQ(zero.o.stressTestCycles, 1);
    EXPECT_TRUE(zero.Files().empty());

    // An option after the path is not taken as a filter.
    Parsed opt({L"-stress-test", L"dir", L"-rand"});
    EXPECT_EQ(Str(opt.o.stressTestFilter), L"(null)");
    EXPECT_TRUE(opt.o.stressRandom);
}

TEST(CommandLine, BenchArguments) {
    // Each -bench adds two entries, the file and its page argument, or null when the next text is
    // not one. b.pdf has none, so index 3 is null and the list holds 6 entries.
    Parsed p({L"-bench", L"a.pdf", L"loadonly", L"-bench", L"b.pdf", L"-bench", L"c.pdf", L"2-5,7"});
    ASSERT_EQ(p.o.benchFiles.Len(), 6u);
    EXPECT_EQ(Str(p.o.benchFiles.At(1)), L"loadonly");
    EXPECT_EQ(Str(p.o.benchFiles.At(3)), L"(null)");
    EXPECT_EQ(Str(p.o.benchFiles.At(5)), L"2-5,7");
    EXPECT_TRUE(p.o.exitImmediately);

    // The page argument is taken by the same rules the benchmark reads it
    // with: empty items are skipped, a backward range is no page argument.
    Parsed gaps({L"-bench", L"a.pdf", L"1,,3", L"-bench", L"b.pdf", L"3-1"});
    ASSERT_EQ(gaps.o.benchFiles.Len(), 4u);
    EXPECT_EQ(Str(gaps.o.benchFiles.At(1)), L"1,,3");
    EXPECT_EQ(Str(gaps.o.benchFiles.At(3)), L"(null)");
    EXPECT_EQ(gaps.Files(), Files{L"3-1"});
}

TEST(CommandLine, ColorAndRangeTexts) {
    struct {
        const wchar_t* text;
        ColorRef want;
    } colors[] = {
        {L"#ff0000", 0x0000FF},     {L"0x00ff00", 0x00FF00}, {L"0000ff", 0xFF0000},     {L"0X0000ff", kColorUnset},
        {L"#ff00000", kColorUnset}, {L"#ff00", kColorUnset}, {L"#gg0000", kColorUnset},
    };
    for (const auto& c : colors) {
        ColorRef col = kColorUnset;
        ParseColor(c.text, &col);
        // The length of the text is streamed as failure context, since the table's rows differ in
        // length.
        EXPECT_EQ(col, c.want) << std::wstring(c.text).size();
    }
}

TEST(CommandLine, UnresolvedShortcutStaysAsGiven) {
    // A shortcut path that cannot be resolved is passed on as given.
    EXPECT_EQ(Parsed({L"/nonexistent/Report.LNK"}).Files(), Files{L"/nonexistent/Report.LNK"});
}

