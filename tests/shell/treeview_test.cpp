// The tree routines the bookmarks tree and the signatures panel share.
#include "features/TreeViewUI.h"

#include "window_fixture.h"

#include "engines/EngineElements.h"
#include "win/commctrl.h"
#include "win/input.h"

#include <cstring>

namespace {

using shelltest::WindowTest;

// Appends a text-only item as the last child of parent (TVI_ROOT for a top-level item) and returns
// the handle the control gives back, which is null if the insert is refused.
HTREEITEM Add(HWND tree, HTREEITEM parent, const wchar_t* text) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = (LPWSTR)text;
    return (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
}

// Asks only for the TVIS_EXPANDED bit and masks the returned state, so no other state bit can
// affect the answer.
bool Expanded(HWND tree, HTREEITEM item) {
    return (SendMessageW(tree, TVM_GETITEMSTATE, (WPARAM)item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

class TreeViewTest : public WindowTest {
  protected:
    // The tree is a child of a visible popup, so TearDown only has to destroy the popup and the
    // tree goes with it.
    void SetUp() override {
        WindowTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        tree = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 0, 0, 200, 300,
                               parent, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent);
        WindowTest::TearDown();
    }
    HWND parent = nullptr;
    HWND tree = nullptr;
};

TEST_F(TreeViewTest, ExpandsSiblingsOnlyWhenAsked) {
    HTREEITEM a = Add(tree, TVI_ROOT, L"a");
    HTREEITEM a1 = Add(tree, a, L"a1");
    Add(tree, a1, L"a1x");
    HTREEITEM b = Add(tree, TVI_ROOT, L"b");
    Add(tree, b, L"b1");

    // With the last argument true the walk stays inside a's subtree, so b stays closed. With false
    // it also runs on to the siblings after a, which is how the third call opens b.
    ExpandTreeItemsRecursively(tree, a, TVE_EXPAND, true);
    EXPECT_TRUE(Expanded(tree, a));
    EXPECT_TRUE(Expanded(tree, a1));
    EXPECT_FALSE(Expanded(tree, b));

    // Collapsing reaches a1 as well, so the expand that follows starts from a tree with every item
    // closed.
    ExpandTreeItemsRecursively(tree, a, TVE_COLLAPSE, false);
    EXPECT_FALSE(Expanded(tree, a));
    EXPECT_FALSE(Expanded(tree, a1));
    ExpandTreeItemsRecursively(tree, a, TVE_EXPAND, false);
    EXPECT_TRUE(Expanded(tree, b));
}

// Keypad multiply and divide: with Shift the whole tree, and a tree of one
// root keeps that root open when everything is collapsed.
TEST_F(TreeViewTest, KeypadKeysExpandAndCollapse) {
    HTREEITEM root = Add(tree, TVI_ROOT, L"root");
    HTREEITEM c1 = Add(tree, root, L"c1");
    Add(tree, c1, L"c1x");
    HTREEITEM c2 = Add(tree, root, L"c2");
    Add(tree, c2, L"c2x");
    LRESULT res = -1;

    // The key state follows the messages taken from the queue.
    SetFocus(tree);
    wm::InjectKey(VK_SHIFT, true);
    // Waiting for idle lets the injected Shift be taken from the queue before the handler reads
    // the key state.
    drv::WaitIdle();
    // With Shift held, multiply expands every level of the whole tree. Divide then collapses all
    // of it except the one root.
    EXPECT_TRUE(HandleSidebarTreeMessage(nullptr, tree, WM_KEYDOWN, VK_MULTIPLY, 0, false, &res));
    EXPECT_TRUE(Expanded(tree, root) && Expanded(tree, c1) && Expanded(tree, c2));
    EXPECT_TRUE(HandleSidebarTreeMessage(nullptr, tree, WM_KEYDOWN, VK_DIVIDE, 0, false, &res));
    EXPECT_TRUE(Expanded(tree, root));
    EXPECT_FALSE(Expanded(tree, c1) || Expanded(tree, c2));

    wm::InjectKey(VK_SHIFT, false);
    drv::WaitIdle();
    // Without Shift, multiply acts on the selected item only: c1 opens while its sibling c2 stays
    // closed.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)c1);
    EXPECT_TRUE(HandleSidebarTreeMessage(nullptr, tree, WM_KEYDOWN, VK_MULTIPLY, 0, false, &res));
    EXPECT_TRUE(Expanded(tree, c1));
    EXPECT_FALSE(Expanded(tree, c2));
    // Plus is not taken by this handler, which reports that by returning false.
    EXPECT_FALSE(HandleSidebarTreeMessage(nullptr, tree, WM_KEYDOWN, VK_ADD, 0, false, &res));
}

// A destination stub: GetTargetValue hands out a fresh wcsdup copy of value on each call, or null
// when no value was given. Page and rectangle are fixed.
class UrlDest : public PageDestination {
  public:
    UrlDest(DestinationKind kind, const wchar_t* value) : kind(kind), value(value) {}
    DestinationKind GetKind() override { return kind; }
    int GetTargetPage() override { return 0; }
    DoubleRect GetTargetRect() override { return DoubleRect(); }
    wchar_t* GetTargetValue() override { return value ? wcsdup(value) : nullptr; }
    DestinationKind kind;
    const wchar_t* value;
};

TEST_F(TreeViewTest, InfoTipNamesTheDestination) {
    HTREEITEM item = Add(tree, TVI_ROOT, L"short");
    struct Case {
        DestinationKind kind;
        const wchar_t* value;
        int bufferSize;
        const wchar_t* expected;
    } cases[] = {
        {DestinationKind::LaunchURL, L"https://example.org/", 100, L"https://example.org/"},
        {DestinationKind::LaunchEmbedded, L"data.csv", 100, L"Attachment: data.csv"},
        {DestinationKind::LaunchURL, L"https://example.org/", 9, L"https://"},
        {DestinationKind::ScrollTo, nullptr, 100, L""},
    };
    for (const Case& c : cases) {
        wchar_t buf[100] = {};
        NMTVGETINFOTIPW tip{};
        tip.hdr.hwndFrom = tree;
        tip.pszText = buf;
        tip.cchTextMax = c.bufferSize;
        tip.hItem = item;
        UrlDest dest(c.kind, c.value);
        BuildTreeItemInfoTip(&tip, &dest);
        EXPECT_STREQ(buf, c.expected);
    }
}

// A node in first-child, next-sibling form; either link may be null.
struct Node {
    const wchar_t* title;
    Node* child;
    Node* next;
};

TEST(TreeDirection, CountsLettersOfEveryTitle) {
    Node grandchild{L"\u05D0\u05D1\u05D2", nullptr, nullptr};  // Hebrew
    Node child{L"\u0627\u0628 12", &grandchild, nullptr};       // Arabic, digits count for neither
    Node second{L"\uFB01x", nullptr, nullptr};                  // the "fi" ligature is left to right
    Node first{L"Abc", &child, &second};
    int ltr = 0, rtl = 0;
    // Counting walks a node's title, its child chain and its next siblings. Left to right gets 3
    // from "Abc" and 2 from the ligature and "x". Right to left gets 3 Hebrew and 2 Arabic
    // letters. The space and the digits count for neither.
    CountDirectionalChars(&first, &ltr, &rtl);
    EXPECT_EQ(ltr, 5);
    EXPECT_EQ(rtl, 5);
}

}  // namespace
