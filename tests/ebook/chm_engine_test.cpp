// The CHM engine: its page list and outline from the table of contents,
// named destinations, the data cache, and its browser operations against
// the fake browser control.
#include "chm_writer.h"
#include "fake_browser.h"

#include "base/TextOps.h"
#include "ebook/ChmEngine.h"
#include "ebook/HtmlWindow.h"
#include "engines/EngineFactory.h"

#include "win/window.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace chmtest;

namespace {

// Turns each navigation callback into one string, in call order, so a test can compare the whole
// sequence at once. Downloads log only their url and byte count, not their contents.
struct NavLog : ChmNavigationCallback {
    std::vector<std::string> log;
    void OnChmPageChanged(int pageNo) override { log.push_back("page " + std::to_string(pageNo)); }
    void OpenLinkInBrowser(const wchar_t* url) override { log.push_back("open " + fakebrowser::Narrow(url)); }
    void ActivateFrameWindow(bool always) override { log.push_back(always ? "activate always" : "activate"); }
    void SaveEmbeddedDownload(const wchar_t* url, const unsigned char*, size_t size) override {
        log.push_back("save " + fakebrowser::Narrow(url) + " " + std::to_string(size));
    }
};

// Unlike a helper that skips empty params, this one always writes both the "Name" and the "Local"
// param.
std::string Item(const std::string& name, const std::string& local) {
    return "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + name +
           "\"><param name=\"Local\" value=\"" + local + "\"></OBJECT>";
}

// Each test gets its own temporary directory, named by process id and test name so that concurrent
// runs cannot share files. TearDown removes the directory with everything the test wrote into it.
class ChmEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("chmengine-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // In "/#SYSTEM", record 0 names the TOC, record 2 names the home page "/index.htm" with a
    // leading slash, and record 3 holds the title. The object "/b c.htm" has a space in its name,
    // so TOC links written as "b%20c.htm" reach it only if they are unescaped. The name parameter
    // lets one test write several files into the same directory.
    std::wstring Write(const std::string& tocBody, const std::string& name = "t.chm") {
        std::string sys = SystemFile({SysString(0, "toc.hhc"), SysString(2, "/index.htm"), SysString(3, "Engine")});
        std::string toc = "<HTML><BODY>" + tocBody + "</BODY></HTML>";
        std::string path = (dir / name).string();
        WriteFile(path, BuildChm({{"/#SYSTEM", sys},
                                  {"/toc.hhc", toc},
                                  {"/index.htm", "<p>home</p>"},
                                  {"/a.htm", "<p>a</p>"},
                                  {"/b c.htm", "<p>bc</p>"}}));
        // The converted buffer is released with free once it has been copied into the returned
        // wstring.
        wchar_t* w = text::Utf8ToWide(path.c_str());
        std::wstring s = w;
        free(w);
        return s;
    }

    // Home, two entries for one page below it, a page with an escaped
    // name, and an outside link.
    std::wstring Standard() {
        // Builds this outline: Home with two children that point at the same page, then BC and Web
        // at top level.
        return Write("<UL>" + Item("Home", "index.htm") + "<UL>" + Item("Section", "a.htm#sec1") + Item("A", "a.htm") +
                     "</UL>" + Item("BC", "b%20c.htm?q=1") + Item("Web", "http://example.com/") + "</UL>");
    }

    std::filesystem::path dir;
};

TEST_F(ChmEngineTest, PagesOutlineAndNamedDestinations) {
    std::wstring path = Standard();
    std::unique_ptr<ChmEngine> engine(ChmEngine::OpenFromFile(path.c_str()));
    ASSERT_TRUE(engine);
    // "/index.htm" (home) and "index.htm" (TOC) are two pages; a.htm#sec1
    // and a.htm one; the outside link none.
    EXPECT_EQ(engine->GetPageCount(), 4);
    // Before any ShowPage call, the shown page is 1.
    EXPECT_EQ(engine->GetShownPageNo(), 1);
    EXPECT_STREQ(engine->GetFileExtension(), L".chm");
    wchar_t* title = engine->GetDocProperty(DocPropertyId::Title);
    EXPECT_STREQ(title, L"Engine");
    free(title);
    // The engine draws nothing itself: the media box is empty and no bitmap is produced.
    EXPECT_EQ(engine->GetPageMediaBox(1), DoubleRect());
    EXPECT_EQ(engine->RenderPageBitmap(1, 1.0f, 0), nullptr);
    EXPECT_TRUE(engine->HasOutline());

    // The caller owns the returned tree and deletes it through its root. Pages are numbered by
    // distinct path. Home is page 2 because the TOC's "index.htm" differs from the home path
    // "/index.htm" (page 1). "a.htm#sec1" and "a.htm" share page 3. The web link gets page 0. Ids
    // run 1 to 5 in document order.
    DocTocItem* root = engine->GetOutline();
    ASSERT_TRUE(root);
    struct Want {
        const wchar_t* title;
        int page;
        int id;
    };
    ASSERT_TRUE(root->child && root->child->next && root->next && root->next->next);
    std::vector<std::pair<DocTocItem*, Want>> nodes = {
        {root, {L"Home", 2, 1}},     {root->child, {L"Section", 3, 2}},  {root->child->next, {L"A", 3, 3}},
        {root->next, {L"BC", 4, 4}}, {root->next->next, {L"Web", 0, 5}},
    };
    for (auto& [node, want] : nodes) {
        EXPECT_STREQ(node->title, want.title);
        EXPECT_EQ(node->pageNo, want.page);
        EXPECT_EQ(node->id, want.id);
    }
    // The first top-level node keeps a pointer to the last one.
    EXPECT_EQ(root->lastSibling, root->next->next);
    // Three top-level entries: all closed.
    EXPECT_FALSE(root->open || root->next->open || root->next->next->open);
    // An outside link becomes a LaunchURL destination whose target rectangle has every coordinate
    // at -999.9.
    PageDestination* web = root->next->next->GetDestination();
    EXPECT_EQ(web->GetKind(), DestinationKind::LaunchURL);
    wchar_t* value = web->GetTargetValue();
    EXPECT_STREQ(value, L"http://example.com/");
    free(value);
    EXPECT_EQ(web->GetTargetRect(), DoubleRect(-999.9, -999.9, -999.9, -999.9));
    // An internal entry scrolls to its page and carries no target value.
    EXPECT_EQ(root->GetDestination()->GetKind(), DestinationKind::ScrollTo);
    EXPECT_EQ(root->GetDestination()->GetTargetValue(), nullptr);
    delete root;

    // The lookup ignores the fragment: "#other" is in no TOC entry, yet "a.htm#other" resolves to
    // page 3.
    PageDestination* named = engine->FindNamedDest(L"a.htm#other");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->GetTargetPage(), 3);
    delete named;
    EXPECT_EQ(engine->FindNamedDest(L"nothere.htm"), nullptr);

    // A copy of the file and a second engine on it.
    std::wstring copy = (dir / "copy.chm").wstring();
    // Duplicate opens the same file again and builds the same four pages.
    EXPECT_TRUE(engine->SaveCopyAs(copy.c_str()));
    std::unique_ptr<BaseEngine> dup(engine->Duplicate());
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->GetPageCount(), 4);
}

TEST_F(ChmEngineTest, TwoTopLevelEntriesAreOpenAndNoOpeningPathMakesTheEngine) {
    std::wstring path = Write("<UL>" + Item("One", "a.htm") + Item("Two", "index.htm") + "</UL>");
    std::unique_ptr<ChmEngine> engine(ChmEngine::OpenFromFile(path.c_str()));
    ASSERT_TRUE(engine);
    DocTocItem* root = engine->GetOutline();
    ASSERT_TRUE(root && root->next);
    EXPECT_TRUE(root->open && root->next->open);
    delete root;

    // The generic factory, called with a null second argument, returns no engine for this CHM and
    // sets isPdf to false.
    bool isPdf = true;
    EXPECT_EQ(CreateEngineForFile(path.c_str(), nullptr, &isPdf), nullptr);
    EXPECT_FALSE(isPdf);
    EXPECT_EQ(ChmEngine::OpenFromFile((dir / "missing.chm").wstring().c_str()), nullptr);
}

TEST_F(ChmEngineTest, DataIsReadOncePerObject) {
    std::wstring path = Standard();
    std::unique_ptr<ChmEngine> engine(ChmEngine::OpenFromFile(path.c_str()));
    ASSERT_TRUE(engine);
    HtmlWindowCallback* cb = dynamic_cast<HtmlWindowCallback*>(engine.get());
    ASSERT_TRUE(cb);
    size_t size = 0;
    // Fragment and query are stripped before the lookup, so "a.htm?x" returns the very pointer
    // cached for "a.htm#sec1".
    const unsigned char* a = cb->ProvideUrlData(L"a.htm#sec1", &size);
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string((const char*)a, size), "<p>a</p>");
    EXPECT_EQ(cb->ProvideUrlData(L"a.htm?x", &size), a);
    // "%20" is unescaped, which reaches the object "/b c.htm".
    const unsigned char* bc = cb->ProvideUrlData(L"b%20c.htm", &size);
    ASSERT_TRUE(bc);
    EXPECT_EQ(std::string((const char*)bc, size), "<p>bc</p>");
    EXPECT_EQ(cb->ProvideUrlData(L"missing.htm", &size), nullptr);
}

TEST_F(ChmEngineTest, WithoutABrowserTheEngineStaysDetached) {
    // The fake browser control is made unavailable, so attaching fails and the browser operations
    // do nothing.
    fakebrowser::Scope scope(false);
    std::unique_ptr<ChmEngine> engine(ChmEngine::OpenFromFile(Standard().c_str()));
    ASSERT_TRUE(engine);
    NavLog nav;
    engine->SetNavigationHandler(&nav);
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(engine->AttachToWindow(parent));
    EXPECT_FALSE(engine->CanGoInHistory(-1));
    EXPECT_EQ(engine->CaptureBitmap(0, 0, 10, 10, 5, 5), nullptr);
    EXPECT_EQ(engine->ForwardUIMessage(WM_VSCROLL, 0, 0), 0);
    // Page numbers still move without a browser, but only within 1..4: page 99 is ignored. No
    // callback fires either way.
    engine->ShowPage(3);
    EXPECT_EQ(engine->GetShownPageNo(), 3);
    engine->ShowPage(99);
    EXPECT_EQ(engine->GetShownPageNo(), 3);
    EXPECT_TRUE(nav.log.empty());
    DestroyWindow(parent);
}

TEST_F(ChmEngineTest, FollowsTheBrowser) {
    fakebrowser::Scope scope(true);
    std::unique_ptr<ChmEngine> engine(ChmEngine::OpenFromFile(Standard().c_str()));
    ASSERT_TRUE(engine);
    NavLog nav;
    engine->SetNavigationHandler(&nav);
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(engine->AttachToWindow(parent));
    FakeBrowser* fake = fakebrowser::gLast;
    ASSERT_TRUE(fake);
    BrowserHost* host = (BrowserHost*)GetWindowLongPtrW(parent, GWLP_USERDATA);
    ASSERT_TRUE(host);
    std::string its = "its://" + std::to_string(host->id) + "/";

    // Page 1 is the home page "/index.htm": navigated without its slash;
    // the loaded page is then the TOC's "index.htm", page 2.
    fake->calls.clear();
    engine->ShowPage(1);
    EXPECT_EQ(fake->calls, std::vector<std::string>{"Navigate2 " + its + "index.htm"});
    EXPECT_EQ(engine->GetShownPageNo(), 1);
    std::wstring loaded = L"its://" + std::to_wstring(host->id) + L"/index.htm";
    // The event carries an empty dispatch and the loaded url. The engine maps that url to page 2
    // and reports "page 2" exactly once.
    VARIANT pDisp, url;
    VariantInit(&pDisp);
    url.vt = VT_BSTR;
    url.bstrVal = SysAllocString(loaded.c_str());
    fake->Fire(DISPID_DOCUMENTCOMPLETE, {pDisp, url});
    // Firing is synchronous, so the BSTR can be freed immediately afterwards.
    VariantClear(&url);
    EXPECT_EQ(engine->GetShownPageNo(), 2);
    EXPECT_EQ(nav.log, std::vector<std::string>{"page 2"});

    // The outside link of the outline opens outside; a new window is refused
    // and handed to the callback.
    nav.log.clear();
    // The web destination logs "open" followed by "activate". A null destination logs nothing. A
    // new-window request returns false and is opened outside. An ordinary link returns true and
    // logs nothing. A mouse press logs "activate always".
    DocTocItem* root = engine->GetOutline();
    engine->GoToDestination(root->next->next->GetDestination());
    engine->GoToDestination(nullptr);
    delete root;
    HtmlWindowCallback* cb = dynamic_cast<HtmlWindowCallback*>(engine.get());
    EXPECT_FALSE(cb->WillNavigate(L"http://example.com/new", true));
    EXPECT_TRUE(cb->WillNavigate(L"a.htm", false));
    cb->MousePressed();
    cb->SaveDownloadedData(L"files/x.zip", (const unsigned char*)"abc", 3);
    std::vector<std::string> want = {
        "open http://example.com/", "activate",          "open http://example.com/new", "activate",
        "activate always",          "save files/x.zip 3"};
    EXPECT_EQ(nav.log, want);

    // Browser commands.
    fake->calls.clear();
    // Zoom is sent as VT_I4 (vt=3), so 125.9 is cut to 125. Printing with true uses exec option 1
    // (prompt the user), and false uses option 2 (no prompt).
    engine->SetZoomPercent(125.9f);
    engine->PrintShownPage(true);
    engine->PrintShownPage(false);
    engine->FindInShownPage();
    engine->SelectAllText();
    engine->CopySelectedText();
    std::vector<std::string> cmds = {
        "ExecWB 63 2 in vt=3 125", "ExecWB 6 1", "ExecWB 6 2", "ExecWB 32 1", "ExecWB 17 0", "ExecWB 12 0"};
    EXPECT_EQ(fake->calls, cmds);

    // History: three steps back asked, one possible.
    fake->FireCommandState(CSC_NAVIGATEBACK, true);
    EXPECT_TRUE(engine->CanGoInHistory(-1));
    EXPECT_FALSE(engine->CanGoInHistory(1));
    // Only the back command is enabled. GoInHistory(-3) therefore issues a single GoBack, and
    // GoInHistory(2) issues nothing, so the call list still holds one entry.
    fake->calls.clear();
    engine->GoInHistory(-3);
    EXPECT_EQ(fake->calls, std::vector<std::string>{"GoBack"});
    engine->GoInHistory(2);
    EXPECT_EQ(fake->calls.size(), 1u);

    // The engine is released while its parent window still exists; the window is destroyed only
    // after that.
    engine.reset();
    DestroyWindow(parent);
}

}  // namespace
