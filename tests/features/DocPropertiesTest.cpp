// The rows of the document properties window: dates, sizes, paper names,
// optimizations, and the Copy text of a real PDF against pdfinfo and a
// linearized copy made by qpdf.

#include "features/DocProperties.h"

#include "base/TextOps.h"
#include "engines/EngineFactory.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Runs a shell command and returns everything it writes to standard output, read in chunks of up
// to 511 bytes and joined; if popen fails, the result is empty.
std::string RunCmd(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) {
        out += buf;
    }
    if (p) {
        pclose(p);
    }
    return out;
}

// Converts a wide string to UTF-8 for failure messages; a failed conversion gives an empty string.
std::string U(const std::wstring& s) {
    char* u = text::WideToUtf8(s.c_str());
    std::string r = u ? u : "";
    free(u);
    return r;
}

// Sizes are in inches (points over 72). Metric sizes are the inches times 2.54, so 8.5 in gives
// 21.59 cm. A landscape page keeps its paper name, and a size that matches no paper gets no name.
TEST(DocProperties, PageSizeWithPaperNames) {
    struct Case {
        double dx, dy;
        bool metric;
        const wchar_t* want;
    } cases[] = {
        {612 / 72.0, 792 / 72.0, false, L"8.50 x 11.00 in (Letter)"},
        {612 / 72.0, 792 / 72.0, true, L"21.59 x 27.94 cm (Letter)"},
        {792 / 72.0, 612 / 72.0, false, L"11.00 x 8.50 in (Letter)"},
        {595 / 72.0, 842 / 72.0, true, L"21.00 x 29.70 cm (A4)"},
        {612 / 72.0, 1008 / 72.0, false, L"8.50 x 14.00 in (Legal)"},
        {400 / 72.0, 400 / 72.0, false, L"5.56 x 5.56 in"},
        // Hundredths of 99 are raised: 20.99 cm reads 21.00.
        {20.99 / 2.54, 29.7 / 2.54, true, L"21.00 x 29.70 cm (A4)"},
        {8.2677, 11.6929, true, L"21.00 x 29.70 cm (A4)"},
    };
    // On failure the expected text is printed in UTF-8.
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(c.want), FormatPageSizeText(c.dx, c.dy, c.metric)) << U(c.want);
    }
}

TEST(DocProperties, SizesDatesAndOptimizations) {
    // The locale is fixed before any formatting, so the texts below are compared under one known
    // locale.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The size with its unit is the window helpers' short size text: two
    // decimals of which a last zero goes, the unit's borders inclusive
    // below; files of 4 GB and more keep their size.
    EXPECT_EQ(L"1.46 KB (1,500 Bytes)", FormatFileSizeText(1500));
    // Exactly 1 MB (0x100000) still reads in KB, and one more byte switches to MB. The same border
    // holds at 1 GB.
    EXPECT_EQ(L"1,024.0 KB (1,048,576 Bytes)", FormatFileSizeText(0x100000));
    EXPECT_EQ(L"1.0 MB (1,048,577 Bytes)", FormatFileSizeText(0x100001));
    EXPECT_EQ(L"1,024.0 MB (1,073,741,824 Bytes)", FormatFileSizeText(0x40000000));
    EXPECT_EQ(L"1.0 GB (1,073,741,825 Bytes)", FormatFileSizeText(0x40000001));
    EXPECT_EQ(L"5.0 GB (5,368,709,120 Bytes)", FormatFileSizeText(5368709120LL));
    EXPECT_EQ(L"0.0 KB (0 Bytes)", FormatFileSizeText(0));

    // A true flag goes with the PDF "D:" form and false with the ISO form. The time is shown as
    // written, with the +08'00' offset not applied. A time of exactly midnight leaves only the
    // date.
    EXPECT_EQ(L"03/04/15 12:15:00", FormatDocDate(L"D:20150304121500+08'00'", true));
    EXPECT_EQ(L"03/04/15", FormatDocDate(L"D:20150304000000Z", true));
    EXPECT_EQ(L"03/04/15 12:15:00", FormatDocDate(L"2015-03-04T12:15:00Z", false));
    EXPECT_EQ(L"03/04/15", FormatDocDate(L"2015-03-04", false));
    // What does not parse is shown as stored.
    EXPECT_EQ(L"D:2015", FormatDocDate(L"D:2015", true));
    EXPECT_EQ(L"yesterday", FormatDocDate(L"yesterday", false));

    // The names come out in a fixed order, whatever order the flags are given in. An unknown flag
    // adds nothing.
    EXPECT_EQ(L"Fast Web View, Tagged PDF, PDF/A (ISO 19005)", FormatPdfOptimizations(L"PDFA1,tagged,linearized"));
    EXPECT_EQ(L"", FormatPdfOptimizations(L"nonsense"));
}

// The fixture writes a one-page PDF with an Info dictionary through an inline Python script. The
// title has escaped parentheses, and the author has an octal escape, so a non-ASCII value gets
// compared. Xref offsets are counted in Latin-1 bytes so they match the bytes written.
class PdfPropertiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tmp.path;
        pdf = dir + "/info.pdf";
        std::string py = "python3 - '" + pdf + R"PY(' <<'EOF'
import sys
info = "<< /Title (Quarterly \\(draft\\) report) /Author (J\\366rg Smith) /Creator (LaTeX with hyperref)"\
       " /Producer (pdfTeX-1.40.24) /CreationDate (D:20150304121500+08'00') >>"
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", info]
out = "%PDF-1.5\n"
offs = []
for i, o in enumerate(objs):
    offs.append(len(out.encode("latin-1")))
    out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out.encode("latin-1"))
out += "xref\n0 5\n0000000000 65535 f \n" + "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(sys.argv[1], "wb").write(out.encode("latin-1"))
EOF)PY";
        // If the script fails, the test stops here, before the fixture file is used.
        ASSERT_EQ(0, system(py.c_str()));
    }
    // Builds the property rows through the engine chosen for the file and returns their Copy text.
    // The wide path is freed on both the failure and the success paths, only after the rows that
    // use it are built.
    std::wstring CopyText(const std::string& path, bool metric) {
        wchar_t* w = text::Utf8ToWide(path.c_str());
        bool isPdf = false;
        std::unique_ptr<BaseEngine> engine(CreateEngineForFile(w, nullptr, &isPdf));
        EXPECT_TRUE(engine);
        if (!engine) {
            free(w);
            return L"";
        }
        PropertySource src;
        src.engine = engine.get();
        src.filePath = w;
        src.isPdf = isPdf;
        src.pageNo = 1;
        src.metric = metric;
        std::wstring s = PropertiesCopyText(BuildPropertyRows(src));
        free(w);
        return s;
    }
    TempDir tmp{"vpdf-props"};
    std::string dir, pdf;
};

// Both tools are needed: pdfinfo for the expected values and qpdf for the linearized copy.
TEST_F(PdfPropertiesTest, CopyTextMatchesPdfinfo) {
    if (system("command -v pdfinfo >/dev/null && command -v qpdf >/dev/null") != 0) {
        GTEST_SKIP() << "pdfinfo or qpdf missing";
    }
    std::string text = U(CopyText(pdf, false));
    std::string info = RunCmd("pdfinfo -enc UTF-8 '" + pdf + "'");
    struct Pair {
        const char* ours;
        const char* theirs;
    } pairs[] = {{"Title:", "Title:"},
                 {"Author:", "Author:"},
                 {"Application:", "Creator:"},
                 {"PDF Producer:", "Producer:"},
                 {"Number of Pages:", "Pages:"}};
    // Each pdfinfo label is looked up at the start of a line. The value starts after the label and
    // its padding spaces and runs to the end of the line. It must then appear in our text as "ours
    // value\r\n".
    for (const Pair& p : pairs) {
        size_t at = info.find(std::string("\n") + p.theirs);
        at = at == std::string::npos && info.rfind(p.theirs, 0) == 0 ? 0 : at + 1;
        ASSERT_NE(std::string::npos, at) << p.theirs;
        size_t v = info.find_first_not_of(' ', at + strlen(p.theirs));
        std::string value = info.substr(v, info.find('\n', v) - v);
        EXPECT_NE(std::string::npos, text.find(std::string(p.ours) + " " + value + "\r\n"))
            << p.ours << " " << value << "\n"
            << text;
    }
    // 612 x 792 points is 8.50 x 11.00 in, which is Letter.
    EXPECT_NE(std::string::npos, text.find("Page Size: 8.50 x 11.00 in (Letter)\r\n")) << text;
    // The file as written is not linearized, so no Fast Web View row appears.
    EXPECT_EQ(std::string::npos, text.find("Fast Web View")) << text;
    EXPECT_NE(std::string::npos, U(CopyText(pdf, true)).find("Page Size: 21.59 x 27.94 cm (Letter)\r\n"));

    // The qpdf-linearized copy is the one whose optimizations row shows Fast Web View.
    std::string lin = dir + "/linear.pdf";
    ASSERT_EQ(0, system(("qpdf --linearize '" + pdf + "' '" + lin + "'").c_str()));
    EXPECT_NE(std::string::npos, U(CopyText(lin, false)).find("PDF Optimizations: Fast Web View\r\n"));
}

}  // namespace
