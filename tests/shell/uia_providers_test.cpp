// The UI Automation providers over an open three-page document: the element
// tree, the properties, the value and text patterns, and text ranges moved
// and expanded over the page text cache.

#include "viewer_env.h"

#include "features/TextSelection.h"
#include "features/UiaProviders.h"

namespace {

// Page 1 "Hello world", page 2 two lines, page 3 "Last page" (after
// `lastPageBefore`, drawing without text). The page text cache ends every
// line with "\n".
std::string UiaTestPdf(const std::string& lastPageBefore = "") {
    // The third page's content starts with lastPageBefore, so extra drawing operators come before
    // its text and change only how long that page takes to read.
    std::vector<std::string> contents = {
        "BT /F1 24 Tf 40 200 Td (Hello world) Tj ET",
        "BT /F1 24 Tf 40 200 Td (First line) Tj ET BT /F1 24 Tf 40 150 Td (Second line) Tj ET",
        lastPageBefore + "BT /F1 24 Tf 40 200 Td (Last page) Tj ET",
    };
    // Object numbers are 1-based positions in objs. Object 1 is the font, and each page adds its
    // content stream and then its page object (2 and 3, 4 and 5, 6 and 7). The page tree is 8 and
    // the catalog is 9.
    std::vector<std::string> objs = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    // 2 + 2 * 3 = 8 is the page tree's number, known before the pages that point to it are built.
    int pagesId = 2 + 2 * (int)contents.size();
    for (const std::string& c : contents) {
        objs.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
        // Right after the stream is pushed, objs.size() is that stream's object number, so the
        // page names it as its contents.
        objs.push_back("<< /Type /Page /Parent " + std::to_string(pagesId) + " 0 R /MediaBox [0 0 400 300] /Contents " +
                       std::to_string(objs.size()) + " 0 R /Resources << /Font << /F1 1 0 R >> >> >>");
        // Here objs.size() is the page object's own number (3, 5, 7), which is collected for the
        // /Kids array.
        kids += std::to_string(objs.size()) + " 0 R ";
    }
    // /Count is fixed at 3, so contents must keep exactly three pages.
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count 3 >>");
    objs.push_back("<< /Type /Catalog /Pages " + std::to_string(pagesId) + " 0 R >>");
    std::string data = "%PDF-1.4\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objs.size(); i++) {
        // Each offset is taken before its object is appended, so it is the byte position of that
        // object's "N 0 obj" line for the cross-reference table.
        offs.push_back(data.size());
        data += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = data.size();
    // The table covers objects 0 to objs.size(); entry 0 is the free head entry written before the
    // real ones.
    data += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offs) {
        char line[32];
        // %010zu plus the fixed fields makes each entry exactly 20 bytes, the fixed width a
        // cross-reference entry needs.
        snprintf(line, sizeof(line), "%010zu 00000 n \n", o);
        data += line;
    }
    // /Size counts the free entry too (10), and /Root names the catalog, which is the last object
    // pushed (9).
    data += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root " + std::to_string(objs.size()) +
            " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return data;
}

// The canvas's root element as a test makes it: a fragment root with a
// fixed rectangle, living on the stack.
class TestRoot final : public IRawElementProviderFragment, public IRawElementProviderFragmentRoot {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // IUnknown is answered with the fragment interface pointer, so comparisons against
        // static_cast<IRawElementProviderFragment*>(&testRoot) match whichever interface was asked
        // for. Each successful query adds one to refs.
        if (riid == IID_IUnknown || riid == IID_IRawElementProviderFragment) {
            *ppv = static_cast<IRawElementProviderFragment*>(this);
        } else if (riid == IID_IRawElementProviderFragmentRoot) {
            *ppv = static_cast<IRawElementProviderFragmentRoot*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        refs++;
        return S_OK;
    }
    ULONG AddRef() override { return (ULONG)++refs; }
    // Release only counts down and never deletes, since the object lives inside the fixture; refs
    // is a tally and nothing more.
    ULONG Release() override { return (ULONG)--refs; }
    HRESULT Navigate(NavigateDirection, IRawElementProviderFragment** found) override {
        *found = nullptr;
        return S_OK;
    }
    // The root gives no runtime id, embedded roots, children or focus. It serves only as parent,
    // fragment root and rectangle.
    HRESULT GetRuntimeId(SAFEARRAY** id) override {
        *id = nullptr;
        return S_OK;
    }
    HRESULT get_BoundingRectangle(UiaRect* rect) override {
        *rect = UiaRect{10, 20, 300, 400};
        return S_OK;
    }
    HRESULT GetEmbeddedFragmentRoots(SAFEARRAY** roots) override {
        *roots = nullptr;
        return S_OK;
    }
    HRESULT SetFocus() override { return S_OK; }
    // Returns itself with an added reference, since callers release what they are given.
    HRESULT get_FragmentRoot(IRawElementProviderFragmentRoot** root) override {
        *root = this;
        refs++;
        return S_OK;
    }
    HRESULT ElementProviderFromPoint(double, double, IRawElementProviderFragment** found) override {
        *found = nullptr;
        return S_OK;
    }
    HRESULT GetFocus(IRawElementProviderFragment** focused) override {
        *focused = nullptr;
        return S_OK;
    }
    int refs = 0;
};

// Reads every LONG from the lower to the upper bound of a one-dimensional array and then destroys
// the array, so the caller must not use sa afterwards.
std::vector<LONG> Ints(SAFEARRAY* sa) {
    std::vector<LONG> v;
    LONG lo, hi;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    for (LONG i = lo; i <= hi; i++) {
        LONG x;
        SafeArrayGetElement(sa, &i, &x);
        v.push_back(x);
    }
    SafeArrayDestroy(sa);
    return v;
}

// A max of -1 asks for the whole text, and a non-negative max cuts it to that many characters. A
// null BSTR becomes an empty string and is still passed to SysFreeString.
std::wstring Text(ITextRangeProvider* r, int max = -1) {
    BSTR s = nullptr;
    EXPECT_EQ(r->GetText(max, &s), S_OK);
    std::wstring out = s ? std::wstring(s, SysStringLen(s)) : L"";
    SysFreeString(s);
    return out;
}

class UiaProviders : public ViewerTest {
  protected:
    void SetUp() override {
        ViewerTest::SetUp();
        WriteTextFile(root + "/uia.pdf", UiaTestPdf());
        path = Path("uia.pdf");
        OpenDocumentParams params;
        params.fileName = path.c_str();
        win = OpenDocument(params);
        ASSERT_NE(win, nullptr);
        ASSERT_NE(win->dm, nullptr);
        // The document provider gets the canvas window and the fixture's root as its parent, then
        // is attached to the opened document model. TearDown releases it unless the test already
        // did so and set doc to null.
        doc = new CorvinaUIAutomationDocumentProvider(win->canvasWnd, &testRoot);
        doc->AttachDocument(win->dm);
    }
    void TearDown() override {
        if (doc) {
            doc->Release();
        }
        ViewerTest::TearDown();
    }
    // The arguments are start page, start glyph, end page and end glyph. Pages count from 1, and
    // an end glyph of -1 reaches the page's end, as the "Hello world" range shows.
    CorvinaUIAutomationTextRange* Range(int sp, int sg, int ep, int eg) {
        return new CorvinaUIAutomationTextRange(doc, sp, sg, ep, eg);
    }

    std::wstring path;
    WindowInfo* win = nullptr;
    TestRoot testRoot;
    CorvinaUIAutomationDocumentProvider* doc = nullptr;
};

TEST_F(UiaProviders, ElementTreeRuntimeIdsAndProperties) {
    // Runtime ids are pairs: the canvas handle truncated to LONG, then a number. That number is 2
    // for the document and 100 plus the page number for each page.
    LONG hwnd = (LONG)(intptr_t)win->canvasWnd;
    SAFEARRAY* id = nullptr;
    ASSERT_EQ(doc->GetRuntimeId(&id), S_OK);
    EXPECT_EQ(Ints(id), (std::vector<LONG>{hwnd, 2}));

    // Pages in order, linked both ways, with runtime ids page + 100.
    IRawElementProviderFragment* page = nullptr;
    ASSERT_EQ(doc->Navigate(NavigateDirection_FirstChild, &page), S_OK);
    std::vector<IRawElementProviderFragment*> pages;
    // Walks next siblings until the answer is null. Each page returned carries a reference that
    // the loop at the end of the test releases.
    while (page) {
        pages.push_back(page);
        IRawElementProviderFragment* next = nullptr;
        ASSERT_EQ(page->Navigate(NavigateDirection_NextSibling, &next), S_OK);
        page = next;
    }
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); i++) {
        ASSERT_EQ(pages[i]->GetRuntimeId(&id), S_OK);
        EXPECT_EQ(Ints(id), (std::vector<LONG>{hwnd, (LONG)(101 + i)}));
    }
    IRawElementProviderFragment* none = nullptr;
    EXPECT_EQ(pages[0]->Navigate(NavigateDirection_PreviousSibling, &none), S_OK);
    EXPECT_EQ(none, nullptr);
    // Direction values outside the enumeration are rejected with E_INVALIDARG, both on a page and
    // on the document.
    EXPECT_EQ(pages[1]->Navigate((NavigateDirection)9, &none), E_INVALIDARG);
    IRawElementProviderFragment* last = nullptr;
    ASSERT_EQ(doc->Navigate(NavigateDirection_LastChild, &last), S_OK);
    // The last child is the same object as the third page found by the walk, not a new provider.
    EXPECT_EQ(last, pages[2]);
    last->Release();
    IRawElementProviderFragment* parent = nullptr;
    ASSERT_EQ(pages[1]->Navigate(NavigateDirection_Parent, &parent), S_OK);
    // A page's parent is the document, and the document's parent is the root given to its
    // constructor. The document has no siblings.
    EXPECT_EQ(parent, static_cast<IRawElementProviderFragment*>(doc));
    parent->Release();
    ASSERT_EQ(doc->Navigate(NavigateDirection_Parent, &parent), S_OK);
    EXPECT_EQ(parent, static_cast<IRawElementProviderFragment*>(&testRoot));
    parent->Release();
    EXPECT_EQ(doc->Navigate(NavigateDirection_NextSibling, &none), S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(doc->Navigate((NavigateDirection)7, &none), E_INVALIDARG);
    UiaRect rect;
    ASSERT_EQ(doc->get_BoundingRectangle(&rect), S_OK);
    EXPECT_EQ(rect.width, 300);

    // Document properties.
    struct Case {
        PROPERTYID id;
        VARTYPE vt;
        LONG i4;
        const wchar_t* text;
    } cases[] = {
        {UIA_ControlTypePropertyId, VT_I4, UIA_DocumentControlTypeId, nullptr},
        {UIA_NamePropertyId, VT_BSTR, 0, L"uia.pdf"},
        {UIA_AutomationIdPropertyId, VT_BSTR, 0, L"Document"},
        {UIA_IsControlElementPropertyId, VT_BOOL, 1, nullptr},
        {UIA_IsContentElementPropertyId, VT_BOOL, 1, nullptr},
        {UIA_IsTextPatternAvailablePropertyId, VT_BOOL, 1, nullptr},
        {UIA_NativeWindowHandlePropertyId, VT_I4, 0, nullptr},
        {UIA_IsValuePatternAvailablePropertyId, VT_EMPTY, 0, nullptr},
    };
    // Each property must come back with the expected variant type; only I4, BOOL and BSTR values
    // are compared further. The native window handle is an I4 of 0, and the value-pattern flag is
    // VT_EMPTY.
    for (const Case& c : cases) {
        VARIANT v;
        ASSERT_EQ(doc->GetPropertyValue(c.id, &v), S_OK) << c.id;
        EXPECT_EQ(v.vt, c.vt) << c.id;
        if (c.vt == VT_I4) {
            EXPECT_EQ(v.lVal, c.i4) << c.id;
        } else if (c.vt == VT_BOOL) {
            EXPECT_EQ(v.boolVal, (VARIANT_BOOL)c.i4) << c.id;
        } else if (c.vt == VT_BSTR) {
            EXPECT_STREQ(v.bstrVal, c.text) << c.id;
        }
        VariantClear(&v);
    }

    // Page properties and the value pattern.
    auto* page2 = doc->PageProvider(2);
    VARIANT v;
    ASSERT_EQ(page2->GetPropertyValue(UIA_NamePropertyId, &v), S_OK);
    EXPECT_STREQ(v.bstrVal, L"Page 2");
    VariantClear(&v);
    IUnknown* pattern = nullptr;
    ASSERT_EQ(page2->GetPatternProvider(UIA_ValuePatternId, &pattern), S_OK);
    ASSERT_NE(pattern, nullptr);
    // The page provider implements IValueProvider itself, so it is cast directly, while pattern
    // holds the reference taken by GetPatternProvider.
    auto* value = static_cast<IValueProvider*>(page2);
    BSTR text = nullptr;
    ASSERT_EQ(value->get_Value(&text), S_OK);
    // The value is the page text cache as stored, with each line ended by "\n" and no "\r".
    EXPECT_STREQ(text, L"First line\nSecond line\n");
    SysFreeString(text);
    // The value is read-only, so SetValue refuses with E_ACCESSDENIED.
    EXPECT_EQ(value->SetValue(L"x"), E_ACCESSDENIED);
    pattern->Release();
    // Pages offer no text pattern: the call succeeds but gives null.
    ASSERT_EQ(page2->GetPatternProvider(UIA_TextPatternId, &pattern), S_OK);
    EXPECT_EQ(pattern, nullptr);

    // The identity of child 0 is page 1's provider.
    BYTE* block = nullptr;
    DWORD len = 0;
    // The identity block starts with the raw pointer of the child's provider. Child indexes run
    // from 0 to 2, so index 3 fails.
    ASSERT_EQ(doc->GetIdentityString(0, &block, &len), S_OK);
    ASSERT_GE(len, sizeof(void*));
    void* who;
    memcpy(&who, block, sizeof who);
    EXPECT_EQ(who, doc->PageProvider(1));
    CoTaskMemFree(block);
    EXPECT_EQ(doc->GetIdentityString(3, &block, &len), E_FAIL);

    for (auto* p : pages) {
        p->Release();
    }
}

TEST_F(UiaProviders, DetachedProvidersAnswerFail) {
    // The page and the range are taken while the document is attached and used after
    // DetachDocument. From then on, properties, moves and selection answer E_FAIL, and the
    // document reports no children instead of failing.
    IRawElementProviderFragment* page = nullptr;
    ASSERT_EQ(doc->Navigate(NavigateDirection_FirstChild, &page), S_OK);
    ITextRangeProvider* range = nullptr;
    ASSERT_EQ(doc->get_DocumentRange(&range), S_OK);
    doc->DetachDocument();
    VARIANT v;
    EXPECT_EQ(doc->GetPropertyValue(UIA_NamePropertyId, &v), E_FAIL);
    IRawElementProviderFragment* next = nullptr;
    EXPECT_EQ(page->Navigate(NavigateDirection_NextSibling, &next), E_FAIL);
    EXPECT_EQ(doc->Navigate(NavigateDirection_FirstChild, &next), S_OK);
    EXPECT_EQ(next, nullptr);
    BSTR s = nullptr;
    EXPECT_EQ(range->GetText(-1, &s), E_FAIL);
    int moved;
    EXPECT_EQ(range->MoveEndpointByUnit(TextPatternRangeEndpoint_Start, TextUnit_Character, 1, &moved), E_FAIL);
    EXPECT_EQ(range->Select(), E_FAIL);
    // The range keeps the provider alive past its last other reference.
    doc->Release();
    // The fixture's own reference is gone, so doc is nulled to keep TearDown from releasing it a
    // second time.
    doc = nullptr;
    EXPECT_EQ(range->GetText(-1, &s), E_FAIL);
    range->Release();
    page->Release();
}

TEST_F(UiaProviders, TextOfRanges) {
    auto* hello = Range(1, 0, 1, -1);
    EXPECT_EQ(Text(hello), L"Hello world");
    EXPECT_EQ(Text(hello, 5), L"Hello");
    BSTR s = nullptr;
    // Any max below -1 is invalid.
    EXPECT_EQ(hello->GetText(-2, &s), E_INVALIDARG);
    hello->Release();

    ITextRangeProvider* all = nullptr;
    ASSERT_EQ(doc->get_DocumentRange(&all), S_OK);
    // The document range joins lines and pages with "\r\n" and drops the cache's final line end,
    // so the text ends at "Last page".
    EXPECT_EQ(Text(all), L"Hello world\r\nFirst line\r\nSecond line\r\nLast page");
    SAFEARRAY* children = nullptr;
    ASSERT_EQ(all->GetChildren(&children), S_OK);
    LONG hi;
    SafeArrayGetUBound(children, 1, &hi);
    // An upper bound of 2 means three children, one per page.
    EXPECT_EQ(hi, 2);
    SafeArrayDestroy(children);
    SAFEARRAY* rects = nullptr;
    // A non-empty range gives no bounding rectangles, while the empty range further down gets an
    // empty array of doubles.
    EXPECT_EQ(all->GetBoundingRectangles(&rects), E_NOTIMPL);
    all->Release();

    // The window waits only briefly for a page's text and, when the wait runs
    // out (another thread drawing holds the document, or the page is long),
    // shows the page as one without text until it is read apart. A range
    // asked for meanwhile still gets the whole text. Page 3 of a fresh
    // document takes some milliseconds to read (thousands of strokes): the
    // window's wait of 0 ms runs out on it, and the range follows at once.
    std::string strokes;
    // 20000 stroke commands before page 3's text make reading that page slow enough for a
    // zero-millisecond wait to run out.
    for (int i = 0; i < 20000; i++) {
        strokes += "0 0 m 1 1 l S\n";
    }
    WriteTextFile(root + "/uia2.pdf", UiaTestPdf(strokes));
    std::wstring path2 = Path("uia2.pdf");
    OpenDocumentParams params;
    params.fileName = path2.c_str();
    WindowInfo* win2 = OpenDocument(params);
    ASSERT_NE(win2, nullptr);
    ASSERT_NE(win2->dm, nullptr);
    auto* doc2 = new CorvinaUIAutomationDocumentProvider(win2->canvasWnd, &testRoot);
    doc2->AttachDocument(win2->dm);
    // False means the page text was not ready within 0 ms. The range still returns the whole text,
    // so it does not rest on that wait.
    EXPECT_FALSE(win2->dm->textStore->WaitForPageText(3, 0));
    auto* last = new CorvinaUIAutomationTextRange(doc2, 3, 0, 3, -1);
    EXPECT_EQ(Text(last), L"Last page");
    last->Release();
    doc2->Release();

    // A range built from the provider alone has empty text and no children, and an endpoint move
    // on it reports 0 steps. moved starts at 5 to show the call overwrites it.
    auto* null = new CorvinaUIAutomationTextRange(doc);
    EXPECT_EQ(Text(null), L"");
    ASSERT_EQ(null->GetBoundingRectangles(&rects), S_OK);
    ASSERT_NE(rects, nullptr);
    SafeArrayGetUBound(rects, 1, &hi);
    // An upper bound of -1 is an empty array of VT_R8 elements rather than a null pointer.
    EXPECT_EQ(hi, -1);
    VARTYPE vt;
    SafeArrayGetVartype(rects, &vt);
    EXPECT_EQ(vt, VT_R8);
    SafeArrayDestroy(rects);
    ASSERT_EQ(null->GetChildren(&children), S_OK);
    SafeArrayGetUBound(children, 1, &hi);
    EXPECT_EQ(hi, -1);
    SafeArrayDestroy(children);
    int moved = 5;
    EXPECT_EQ(null->MoveEndpointByUnit(TextPatternRangeEndpoint_End, TextUnit_Page, 1, &moved), S_OK);
    EXPECT_EQ(moved, 0);
    null->Release();
}

TEST_F(UiaProviders, ExpandAndMoveByUnits) {
    struct Case {
        int page, glyph;
        TextUnit unit;
        const wchar_t* want;
    } expands[] = {
        {1, 7, TextUnit_Word, L"world"},
        {1, 2, TextUnit_Word, L"Hello"},
        {2, 14, TextUnit_Line, L"Second line"},
        {2, 3, TextUnit_Paragraph, L"First line"},
        {2, 3, TextUnit_Page, L"First line\r\nSecond line"},
        {3, 2, TextUnit_Character, L""},
    };
    // Glyphs count within the page text, line ends included. On page 1, glyph 7 is inside "world"
    // and glyph 2 inside "Hello". On page 2 ("First line\nSecond line\n"), glyph 14 lies in the
    // second line and glyph 3 in the first. A page expands to its lines joined by "\r\n".
    for (const Case& c : expands) {
        auto* r = Range(c.page, c.glyph, c.page, c.glyph);
        ASSERT_EQ(r->ExpandToEnclosingUnit(c.unit), S_OK);
        EXPECT_EQ(Text(r), c.want) << c.page << ":" << c.glyph << " unit " << c.unit;
        r->Release();
    }
    auto* r = Range(1, 0, 1, 0);
    // Unit values outside the enumeration are rejected. Expanding to the document moves the end to
    // page 3.
    EXPECT_EQ(r->ExpandToEnclosingUnit((TextUnit)9), E_INVALIDARG);
    ASSERT_EQ(r->ExpandToEnclosingUnit(TextUnit_Document), S_OK);
    EXPECT_EQ(r->GetEndPage(), 3);
    r->Release();

    // Endpoint moves: the position reached and the count of steps made.
    struct Move {
        int page, glyph;
        TextPatternRangeEndpoint endpoint;
        TextUnit unit;
        int count;
        int wantPage, wantGlyph, wantMoved;
    } moves[] = {
        // Characters cross to the next page at a page's end.
        {1, 9, TextPatternRangeEndpoint_End, TextUnit_Character, 4, 2, 0, 4},
        {2, 1, TextPatternRangeEndpoint_Start, TextUnit_Character, -3, 1, 11, 3},
        // Words: to the end of the next word, back to the start of one.
        {1, 0, TextPatternRangeEndpoint_End, TextUnit_Word, 1, 1, 5, 1},
        {1, 5, TextPatternRangeEndpoint_End, TextUnit_Word, 1, 1, 11, 1},
        {1, 11, TextPatternRangeEndpoint_Start, TextUnit_Word, -1, 1, 6, 1},
        // Lines within a page.
        {2, 0, TextPatternRangeEndpoint_End, TextUnit_Line, 2, 2, 22, 2},
        // The walk ends at the document's ends.
        {3, 7, TextPatternRangeEndpoint_End, TextUnit_Character, 5, 3, 10, 3},
        {1, 1, TextPatternRangeEndpoint_Start, TextUnit_Character, -5, 1, 0, 1},
        // Pages: glyph 0, and past the last page its end.
        {1, 4, TextPatternRangeEndpoint_End, TextUnit_Page, 1, 2, 0, 1},
        {2, 4, TextPatternRangeEndpoint_End, TextUnit_Page, 5, 3, 10, 2},
        {3, 4, TextPatternRangeEndpoint_Start, TextUnit_Page, -5, 1, 0, 2},
        // The document: one step, or none when already there.
        {3, 4, TextPatternRangeEndpoint_Start, TextUnit_Document, -1, 1, 0, 1},
        {1, 0, TextPatternRangeEndpoint_Start, TextUnit_Document, -1, 1, 0, 0},
        {1, 3, TextPatternRangeEndpoint_End, TextUnit_Document, 1, 3, 10, 1},
    };
    // Traced with page 1 "Hello world\n" and page 3 "Last page\n". Characters from 1:9 pass 10, 11
    // and the page end 12, and the fourth step lands on 2:0. From 3:7, three steps reach the
    // document end at 3:10. Lines end before their "\n", so two lines from 2:0 reach 2:22. By
    // pages, 2:4 steps to 3:0 and then to the end 3:10, which is two steps. Backwards, 3:4 steps
    // to 2:0 and then to 1:0.
    for (const Move& m : moves) {
        auto* range = Range(m.page, m.glyph, m.page, m.glyph);
        int moved = -1;
        ASSERT_EQ(range->MoveEndpointByUnit(m.endpoint, m.unit, m.count, &moved), S_OK);
        bool start = m.endpoint == TextPatternRangeEndpoint_Start;
        std::string where = std::to_string(m.page) + ":" + std::to_string(m.glyph) + " unit " + std::to_string(m.unit) +
                            " by " + std::to_string(m.count);
        EXPECT_EQ(start ? range->GetStartPage() : range->GetEndPage(), m.wantPage) << where;
        EXPECT_EQ(start ? range->GetStartGlyph() : range->GetEndGlyph(), m.wantGlyph) << where;
        EXPECT_EQ(moved, m.wantMoved) << where;
        // The range stays ordered.
        int cmp;
        // The range's own start compared with its end must never be positive, so a moved endpoint
        // never leaves the range reversed.
        range->CompareEndpoints(TextPatternRangeEndpoint_Start, range, TextPatternRangeEndpoint_End, &cmp);
        EXPECT_LE(cmp, 0) << where;
        range->Release();
    }
    auto* bad = Range(1, 0, 1, 0);
    int moved;
    // Endpoint 2 and unit 7 lie outside their enumerations and fail with E_INVALIDARG.
    EXPECT_EQ(bad->MoveEndpointByUnit((TextPatternRangeEndpoint)2, TextUnit_Word, 1, &moved), E_INVALIDARG);
    EXPECT_EQ(bad->MoveEndpointByUnit(TextPatternRangeEndpoint_Start, (TextUnit)7, 1, &moved), E_INVALIDARG);

    // Move: expand to the word, then the end and the start each one word on.
    ASSERT_EQ(bad->Move(TextUnit_Word, 1, &moved), S_OK);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(Text(bad), L" world");
    bad->Release();
}

TEST_F(UiaProviders, RangesCompareAndDriveTheSelection) {
    auto* a = Range(1, 0, 2, 5);
    auto* b = Range(1, 0, 2, 5);
    auto* c = Range(2, 3, 3, 1);
    BOOL same;
    a->Compare(b, &same);
    EXPECT_TRUE(same);
    a->Compare(c, &same);
    EXPECT_FALSE(same);
    int cmp;
    // Within one page the result is the glyph difference, here 5 - 3 = 2. For a's start on page 1
    // against c's start on page 2, the result is -1.
    a->CompareEndpoints(TextPatternRangeEndpoint_End, c, TextPatternRangeEndpoint_Start, &cmp);
    EXPECT_EQ(cmp, 2);
    a->CompareEndpoints(TextPatternRangeEndpoint_Start, c, TextPatternRangeEndpoint_Start, &cmp);
    EXPECT_EQ(cmp, -1);
    EXPECT_EQ(a->CompareEndpoints((TextPatternRangeEndpoint)3, c, TextPatternRangeEndpoint_Start, &cmp), E_INVALIDARG);
    // Moving the start past the end drags the end along.
    ASSERT_EQ(b->MoveEndpointByRange(TextPatternRangeEndpoint_Start, c, TextPatternRangeEndpoint_End), S_OK);
    EXPECT_EQ(b->GetStartPage(), 3);
    EXPECT_EQ(b->GetEndPage(), 3);
    EXPECT_EQ(b->GetEndGlyph(), 1);
    ITextRangeProvider* copy = nullptr;
    ASSERT_EQ(c->Clone(&copy), S_OK);
    c->Compare(copy, &same);
    EXPECT_TRUE(same);
    copy->Release();

    // Select puts the range into the document's selection, and GetSelection
    // gives it back.
    ASSERT_EQ(a->Select(), S_OK);
    int fp, fg, tp, tg;
    // Select writes the range's pages and glyphs into the document's text selection unchanged.
    win->dm->textSelection->GetGlyphRange(&fp, &fg, &tp, &tg);
    EXPECT_EQ(std::vector<int>({fp, fg, tp, tg}), std::vector<int>({1, 0, 2, 5}));
    SAFEARRAY* sel = nullptr;
    ASSERT_EQ(doc->GetSelection(&sel), S_OK);
    LONG i = 0;
    IUnknown* unknown = nullptr;
    // The selection array holds one range. SafeArrayGetElement adds a reference to the interface
    // it copies out, and the Release below returns that reference.
    ASSERT_EQ(SafeArrayGetElement(sel, &i, &unknown), S_OK);
    auto* got = static_cast<ITextRangeProvider*>(unknown);
    got->Compare(a, &same);
    EXPECT_TRUE(same);
    unknown->Release();
    SafeArrayDestroy(sel);
    // An empty range empties the selection.
    auto* empty = Range(2, 2, 2, 2);
    ASSERT_EQ(empty->Select(), S_OK);
    EXPECT_TRUE(win->dm->textSelection->IsEmpty());
    empty->Release();

    // The whole-page range of a child.
    ITextRangeProvider* pageRange = nullptr;
    // RangeFromChild on a page provider covers that page's text from its start to its end.
    ASSERT_EQ(doc->RangeFromChild(doc->PageProvider(3), &pageRange), S_OK);
    EXPECT_EQ(Text(pageRange), L"Last page");
    pageRange->Release();
    UiaPoint pt{0, 0};
    // Point lookup is not implemented, and only one selection at a time is supported.
    EXPECT_EQ(doc->RangeFromPoint(pt, &pageRange), E_NOTIMPL);
    SupportedTextSelection kind;
    ASSERT_EQ(doc->get_SupportedTextSelection(&kind), S_OK);
    EXPECT_EQ(kind, SupportedTextSelection_Single);
    a->Release();
    b->Release();
    c->Release();
}

}  // namespace
