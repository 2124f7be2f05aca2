// Link navigation: relative file links open beside the document, absolute
// and drive paths do nothing, named destinations and outline titles.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "shell/Notifications.h"

#include "shell/LinkNavigator.h"

#include "base/FileUtil.h"

#include <memory>

#include "win/commctrl.h"

using namespace shelltest;

namespace {
// The common controls as the program's start-up registers them, and the
// driver answering the prompts these tests queue.
struct DriverAndControls {
    DriverAndControls() {
        // Other fixtures of this executable may have dropped the settings.
        SetUpShellProcess();
        if (!gGlobalPrefs) {
            prefs::Load();
        }
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof(icc);
        icc.dwICC = 0x7FF;
        InitCommonControlsEx(&icc);
        drv::SetActive(true);
    }
    ~DriverAndControls() {
        // Every prompt was answered as the test expected.
        EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
        drv::Reset();
    }
};
}  // namespace

namespace {

void WriteFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Page 1 has three links: a URI to a file beside the document and Launch
// actions with an absolute and a drive path; page 3 is the named
// destination "intro"; the outline has "Introduction" -> page 2.
std::wstring WriteLinkPdf(const std::string& dir) {
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /Dests << /intro [5 0 R /XYZ 0 792 null] >> /Outlines 12 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Annots [7 0 R 8 0 R 10 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        Stream("0 0 0 rg 10 10 50 50 re f"),
        "<< /Type /Annot /Subtype /Link /Rect [100 700 200 750] /Border [0 0 0] /A << /S /URI /URI "
        "(chapter2.pdf#page=3) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [100 600 200 650] /Border [0 0 0] /A << /S /Launch /F (/etc/hosts) >> "
        ">>",
        "<< /Title (Links) >>",
        "<< /Type /Annot /Subtype /Link /Rect [100 500 200 550] /Border [0 0 0] /A << /S /Launch /F (C:\\\\x.pdf) >> "
        ">>",
        "<< /Title (Other) /Parent 12 0 R /Prev 13 0 R /Dest [5 0 R /XYZ 0 792 null] >>",
        "<< /Type /Outlines /First 13 0 R /Last 11 0 R /Count 2 >>",
        "<< /Title (The Introduction) /Parent 12 0 R /Next 11 0 R /Dest [4 0 R /XYZ 0 792 null] >>",
    };
    std::string pdf = MakePdf(objs);
    // The trailer names /Info 9 0 R.
    std::string path = dir + "/linked.pdf";
    WriteFile(path, pdf);
    return std::wstring(path.begin(), path.end());
}

// The destination of page 1's link whose value contains needle; the page's
// elements are kept in *keep (the destination belongs to its element).
PageDestination* LinkWithValue(WindowInfo* win,
                               const wchar_t* needle,
                               std::unique_ptr<wchar_t, decltype(&free)>* value,
                               std::vector<std::unique_ptr<PageElement>>* keep) {
    auto* pdf = dynamic_cast<PdfEngine*>(win->dm->GetEngine());
    if (!pdf || !pdf->LoadPdfPage(1, false, true)) {
        return nullptr;
    }
    std::unique_ptr<GrowArray<PageElement*>> els(pdf->GetPageElements(1));
    if (!els) {
        return nullptr;
    }
    PageDestination* found = nullptr;
    for (PageElement* el : *els) {
        keep->emplace_back(el);
        PageDestination* dest = el->GetDestination();
        wchar_t* v = dest ? dest->GetTargetValue() : nullptr;
        if (!found && v && wcsstr(v, needle)) {
            value->reset(v);
            found = dest;
            continue;
        }
        free(v);
    }
    return found;
}

class LinksTest : public WindowTest {
  protected:
    DriverAndControls env;

  protected:
    WindowInfo* OpenLinked() {
        std::string dir = TestDir() + "/links";
        mkdir(dir.c_str(), 0700);
        linked = WriteLinkPdf(dir);
        std::wstring chapter = std::wstring(dir.begin(), dir.end()) + L"/chapter2.pdf";
        std::string src = std::string(pdfPath.begin(), pdfPath.end());
        size_t n = 0;
        char* data = FileReadAll(pdfPath.c_str(), &n);
        WriteFile(std::string(chapter.begin(), chapter.end()), std::string(data, n));
        free(data);
        OpenDocumentParams params;
        params.fileName = linked.c_str();
        WindowInfo* win = OpenDocument(params);
        drv::WaitIdle();
        return win;
    }
    std::wstring linked;
};

}  // namespace

TEST(LinkPaths, OnlyRelativePathsAreFollowed) {
    struct Case {
        const wchar_t* path;
        bool relative;
    } cases[] = {
        {L"chapter2.pdf", true}, {L"../other/x.pdf", true}, {L"sub/x.pdf", true},
        {L"/etc/hosts", false},  {L"C:\\x.pdf", false},     {L"c:/x.pdf", false},
        {L"~/secret", false},    {L"\\\\server\\x", false}, {L"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRelativeLinkPath(c.path), c.relative) << (c.path ? c.path : L"(null)");
    }
}

TEST_F(LinksTest, RelativeFileLinkOpensTheFileBesideTheDocument) {
    WindowInfo* win = OpenLinked();
    ASSERT_TRUE(win && win->dm);
    LinkNavigator nav(win);
    std::unique_ptr<wchar_t, decltype(&free)> value(nullptr, &free);
    std::vector<std::unique_ptr<PageElement>> keep;
    PageDestination* dest = LinkWithValue(win, L"chapter2.pdf", &value, &keep);
    ASSERT_TRUE(dest);
    EXPECT_STREQ(value.get(), L"chapter2.pdf#page=3");
    nav.FollowLink(dest);
    drv::WaitIdle();
    ASSERT_EQ(gDocumentWindows.Len(), 2u);
    WindowInfo* opened = gDocumentWindows.At(1);
    ASSERT_TRUE(opened->filePath);
    EXPECT_TRUE(std::wstring_view(opened->filePath).ends_with(L"/links/chapter2.pdf")) << opened->filePath;
    EXPECT_TRUE(opened->dm);
}

TEST_F(LinksTest, AbsoluteAndDrivePathsDoNothing) {
    WindowInfo* win = OpenLinked();
    ASSERT_TRUE(win && win->dm);
    LinkNavigator nav(win);
    KeepLaunchedProcessForTesting(true);
    for (const wchar_t* needle : {L"hosts", L"x.pdf"}) {
        std::unique_ptr<wchar_t, decltype(&free)> value(nullptr, &free);
        std::vector<std::unique_ptr<PageElement>> keep;
        PageDestination* dest = LinkWithValue(win, needle, &value, &keep);
        ASSERT_TRUE(dest) << needle;
        nav.FollowLink(dest);
        drv::WaitIdle();
        EXPECT_EQ(gDocumentWindows.Len(), 1u) << needle;
        EXPECT_EQ(TakeLaunchedProcessForTesting(), nullptr) << needle;
    }
    KeepLaunchedProcessForTesting(false);
    // Nothing was said either.
    EXPECT_EQ(win->notifications->FindByGroup(NG_RESPONSE_TO_ACTION), nullptr);
}

TEST_F(LinksTest, NamedDestinationsAndOutlineTitles) {
    WindowInfo* win = OpenLinked();
    ASSERT_TRUE(win && win->dm);
    LinkNavigator nav(win);
    nav.GoToNamedDest(L"intro");
    drv::WaitIdle();
    EXPECT_EQ(win->dm->CurrentPage(), 3);
    // No such name: the outline, first by equal title, then by a word start.
    struct Case {
        const wchar_t* name;
        int page;
    } cases[] = {{L"  OTHER ", 3}, {L"Intro", 2}, {L"troduction", 1}, {L"the   introduction", 2}};
    for (const Case& c : cases) {
        win->dm->GoToFirst();
        drv::WaitIdle();
        nav.GoToNamedDest(c.name);
        drv::WaitIdle();
        EXPECT_EQ(win->dm->CurrentPage(), c.page) << c.name;
    }
}
