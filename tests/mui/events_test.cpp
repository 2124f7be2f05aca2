// Event routing, signals, painting and invalidation of a headless window.
#include "mui_test_support.h"

#include "base/TextOps.h"

#include <string>
#include <vector>

using namespace mui;

namespace {

// A plain control that wants everything and logs what it gets.
class Logged : public Control {
  public:
    // Asks for hover, click and move input, so the event manager hands this control all three
    // kinds. The log is the test's own vector, only pointed to here.
    Logged(const char* n, std::vector<std::string>* log) : log(log) {
        SetName(n);
        wantedInputBits = WantsMouseOverBit | WantsMouseClickBit | WantsMouseMoveBit;
    }
    // Each handler records its event and the control's name. Moves and paints also add
    // coordinates, so a whole sequence can be compared as a list of strings.
    void OnMouseEnter() override { log->push_back(std::string("enter ") + name); }
    void OnMouseLeave() override { log->push_back(std::string("leave ") + name); }
    void OnMouseMove(int x, int y) override {
        log->push_back(std::string("move ") + name + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void Paint(Gdiplus::Graphics*, int x, int y) override {
        log->push_back(std::string("paint ") + name + " " + std::to_string(x) + "," + std::to_string(y));
    }
    std::vector<std::string>* log;
};

// Deriving from has_slots lets signals keep track of this receiver. Its got vector collects the
// calls in the order they came.
class Receiver : public sigslot::has_slots {
  public:
    void Clicked(Control* c, int x, int y) {
        got.push_back(std::string(c->name) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void Named(Control* c, int x, int y) {
        got.push_back(std::string("named ") + c->name + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void Sized(Control* c, int dx, int dy) {
        got.push_back(std::string("size ") + c->name + " " + std::to_string(dx) + "x" + std::to_string(dy));
    }
    std::vector<std::string> got;
};

// The child's rectangle is relative to its parent, so it sits at 30,40 in the window (10+20,
// 10+30). A click at 35,45 therefore reaches it at 5,5. The hidden control covers the whole
// window, and so does its child.
TEST(MuiEvents, ClicksHoverAndMovesGoToTheTopmostVisibleControl) {
    muitest::InitToolkit();
    muitest::TestWindow w(300, 200);
    std::vector<std::string> log;
    auto* parent = new Logged("parent", &log);
    auto* child = new Logged("child", &log);
    auto* hidden = new Logged("hidden", &log);
    auto* hiddenKid = new Logged("hiddenKid", &log);
    parent->AddChild(child);
    hidden->AddChild(hiddenKid);
    hidden->Hide();
    w.wrapper->AddChild(parent);
    w.wrapper->AddChild(hidden);
    w.wrapper->layoutRequested = false;
    parent->MoveTo(IntRect(10, 10, 200, 100));
    child->MoveTo(IntRect(20, 30, 50, 40));
    hidden->MoveTo(IntRect(0, 0, 300, 200));
    hiddenKid->MoveTo(IntRect(0, 0, 300, 200));

    Receiver r;
    w.wrapper->evtMgr->SignalsFor(child)->clicked.connect(&r, &Receiver::Clicked);
    w.wrapper->evtMgr->SignalsFor(parent)->clicked.connect(&r, &Receiver::Clicked);
    // The name is set as Next and looked up as NEXT, and the expected "named child" entry shows
    // that the lookup ignores case.
    child->SetNamedEventClick("Next");
    w.wrapper->evtMgr->ClickSignalFor("NEXT")->connect(&r, &Receiver::Named);

    w.Mouse(WM_LBUTTONUP, 35, 45);    // parent and child: the child
    w.Mouse(WM_LBUTTONUP, 15, 15);    // only the parent
    w.Mouse(WM_LBUTTONUP, 250, 150);  // only hidden ones: nobody
    // The first click goes only to the child: through its own signal and then the named one, with
    // nothing for the parent. The click at 250,150 lands only on hidden controls and is recorded
    // by nobody.
    EXPECT_EQ(r.got, (std::vector<std::string>{"child 5,5", "named child 5,5", "parent 5,5"}));

    w.Mouse(WM_MOUSEMOVE, 15, 15);
    w.Mouse(WM_MOUSEMOVE, 40, 50);
    w.Mouse(WM_MOUSEMOVE, 280, 190);
    // 15,15 lies in the parent alone, which gives 5,5. 40,50 lies in the child, which gives 10,10,
    // and the parent is left before the child is entered. 280,190 lies in hidden controls only, so
    // the child is left and nothing is hovered.
    EXPECT_EQ(log, (std::vector<std::string>{"enter parent", "move parent 5,5", "leave parent", "enter child",
                                             "move child 10,10", "leave child"}));
    EXPECT_EQ(w.wrapper->evtMgr->Hovered(), nullptr);
    EXPECT_FALSE(child->IsMouseOver());

    // Painting: visible controls once each, by level, with window offsets.
    log.clear();
    // A lower zOrder paints first, so the child comes before its parent. Its offset is the window
    // position 30,40.
    child->zOrder = -1;
    PaintControlsByLevel(w.wrapper, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"paint child 30,40", "paint parent 10,10"}));

    // A size change reaches receivers of the control's signal.
    w.wrapper->evtMgr->SignalsFor(parent)->sizeChanged.connect(&r, &Receiver::Sized);
    r.got.clear();
    parent->MoveTo(IntRect(10, 10, 200, 100));
    parent->MoveTo(IntRect(0, 0, 200, 100));
    parent->MoveTo(IntRect(0, 0, 120, 90));
    // The first move repeats the rectangle and the second changes only the position. Neither
    // fires; only the third, which changes the size, reaches Sized.
    EXPECT_EQ(r.got, (std::vector<std::string>{"size parent 120x90"}));

    // Removes r from every signal. The click at 25,35 falls in the child, which now sits at 20,30
    // after the parent moved, yet nothing is recorded.
    w.wrapper->evtMgr->DisconnectAll(&r);
    r.got.clear();
    w.Mouse(WM_LBUTTONUP, 25, 35);
    EXPECT_TRUE(r.got.empty());
}

// The tooltip window, found by its class name, exists while the pointer is over the button and is
// gone once the pointer moves away.
TEST(MuiEvents, TooltipWhileHovered) {
    muitest::InitToolkit();
    muitest::TestWindow w(300, 200);
    auto* b = new ButtonVector(BuildPathFromText("M0 0 L10 0 L5 8 Z"));
    b->toolTip = text::DupW(L"Next page");
    w.wrapper->AddChild(b);
    b->MoveTo(IntRect(10, 10, 40, 40));
    w.Mouse(WM_MOUSEMOVE, 20, 20);
    EXPECT_NE(FindWindowW(L"tooltips_class32", nullptr), nullptr);
    w.Mouse(WM_MOUSEMOVE, 200, 150);
    EXPECT_EQ(FindWindowW(L"tooltips_class32", nullptr), nullptr);
}

// Only a minimum was set, so the handler fills ptMinTrackSize and leaves the 4000x3000 maximum as
// the caller gave it.
TEST(MuiEvents, MinMaxInfoOnlyWhatIsSet) {
    muitest::InitToolkit();
    muitest::TestWindow w(300, 200);
    w.wrapper->SetMinSize(Size(320, 200));
    MINMAXINFO mmi{};
    mmi.ptMaxTrackSize.x = 4000;
    mmi.ptMaxTrackSize.y = 3000;
    bool handled = false;
    w.wrapper->evtMgr->HandleMessage(WM_GETMINMAXINFO, 0, (LPARAM)&mmi, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(mmi.ptMinTrackSize.x, 320);
    EXPECT_EQ(mmi.ptMinTrackSize.y, 200);
    EXPECT_EQ(mmi.ptMaxTrackSize.x, 4000);
    EXPECT_EQ(mmi.ptMaxTrackSize.y, 3000);
}

TEST(MuiSignals, ConnectEmitDisconnectAndLifetimes) {
    sigslot::signal3<Control*, int, int> sig;
    Receiver a, b;
    Control c;
    c.SetName("c");
    sig.connect(&a, &Receiver::Clicked);
    sig.connect(&b, &Receiver::Clicked);
    // A takes two connections with different methods, and emit calls them in connection order.
    sig.connect(&a, &Receiver::Named);
    sig.emit(&c, 1, 2);
    EXPECT_EQ(a.got, (std::vector<std::string>{"c 1,2", "named c 1,2"}));
    EXPECT_EQ(b.got, (std::vector<std::string>{"c 1,2"}));

    // Disconnect takes the first connection to the receiver only.
    sig.disconnect(&a);
    a.got.clear();
    sig.emit(&c, 3, 4);
    EXPECT_EQ(a.got, (std::vector<std::string>{"named c 3,4"}));
    {
        // A receiver with a connection left still tells the signal when it
        // goes away.
        Receiver twice;
        sig.connect(&twice, &Receiver::Clicked);
        sig.connect(&twice, &Receiver::Named);
        sig.disconnect(&twice);
        // Three are left: a's Named, b's Clicked and the Named of twice.
        EXPECT_EQ(sig.connection_count(), 3u);
    }
    EXPECT_EQ(sig.connection_count(), 2u);
    sig.emit(&c, 3, 4);

    {
        // Copying b copies its connection, so the count rises to 3 and the copy receives 5,6 as
        // well.
        Receiver copy(b);
        copy.got.clear();
        sig.emit(&c, 5, 6);
        EXPECT_EQ(copy.got, (std::vector<std::string>{"c 5,6"}));
        EXPECT_EQ(sig.connection_count(), 3u);
    }
    // The copy is gone and took its connection with it.
    EXPECT_EQ(sig.connection_count(), 2u);

    // A signal going first leaves its receivers nothing to forget later.
    auto* shortLived = new sigslot::signal3<Control*, int, int>();
    shortLived->connect(&b, &Receiver::Sized);
    delete shortLived;
    b.got.clear();
    sig.emit(&c, 7, 8);
    // B hears only from sig: the Sized connection went away with the deleted signal.
    EXPECT_EQ(b.got, (std::vector<std::string>{"c 7,8"}));
}

TEST(MuiPaint, EbookLikeScrollBarAndBufferReuse) {
    muitest::InitToolkit();
    muitest::TestWindow w(300, 100);
    Style* st = new Style();
    st->SetName("testProgress");
    st->Set(Prop::AllocColorSolid(PropBgColor, "#00ff00"));
    st->Set(Prop::AllocColorSolid(PropColor, "#0000ff"));
    Style* wndStyle = new Style();
    wndStyle->SetName("testWnd");
    wndStyle->Set(Prop::AllocColorSolid(PropBgColor, "#ff0000"));
    w.wrapper->ApplyStyle(wndStyle);

    // In this test the bar is drawn 5 pixels thick normally and 12 when hovered.
    auto* sb = new ScrollBar(12, 5);
    sb->ApplyStyle(st);
    w.wrapper->AddChild(sb);
    auto* l = new VerticalLayout();
    LayoutChildEntry e;
    e.Set(sb, 1, 1, GetElAlign(ElAlign::Top));
    l->Add(e);
    w.wrapper->SetLayout(l);
    w.Show();
    // A single top-aligned child in a vertical layout is given the whole 300x100 window.
    EXPECT_EQ(sb->pos, IntRect(0, 0, 300, 100));
    sb->MoveTo(IntRect(0, 40, 300, 20));
    sb->SetFilled(0.5f);
    w.wrapper->RequestRepaint();
    InvalidateRect(w.hwnd, nullptr, FALSE);
    w.Pump();
    // Anti-aliased fills blend the pixel rows on their edges; the checks
    // look inside.
    {
        muitest::Pixels px(w.hwnd);
        ASSERT_TRUE(px.Valid());
        EXPECT_EQ(px.At(10, 52), 0xFF0000u);  // above the 5-pixel bar
        EXPECT_EQ(px.At(10, 57), 0x0000FFu);  // filled part
        EXPECT_EQ(px.At(145, 57), 0x0000FFu);
        EXPECT_EQ(px.At(155, 57), 0x00FF00u);  // the rest of the bar
        // The bar occupies the bottom 5 rows of the 40..60 strip, so row 57 is inside it and rows
        // 52 and 62 are outside. A fill of 0.5 over 300 pixels ends at x 150, which places 145 in
        // the filled part and 155 in the rest.
        EXPECT_EQ(px.At(10, 62), 0xFF0000u);
    }
    // Hovered, the bar is 12 pixels.
    w.Mouse(WM_MOUSEMOVE, 100, 50);
    EXPECT_TRUE(sb->IsMouseOver());
    w.Pump();
    {
        muitest::Pixels px(w.hwnd);
        EXPECT_EQ(px.At(10, 46), 0xFF0000u);
        // 12 rows up from 60 starts at 48, so row 50 is now bar and row 46 is still background.
        EXPECT_EQ(px.At(10, 50), 0x0000FFu);
    }

    // Shrinking keeps the buffer; growing past it makes a new one.
    int made = w.wrapper->painter->BuffersMade();
    SetWindowPos(w.hwnd, nullptr, 0, 0, 200, 80, SWP_NOZORDER | SWP_NOMOVE);
    w.Pump();
    // 200x80 fits in the existing buffer. 400x120 does not, so exactly one more is made, and the
    // layout stretches the bar to the new size.
    EXPECT_EQ(w.wrapper->painter->BuffersMade(), made);
    SetWindowPos(w.hwnd, nullptr, 0, 0, 400, 120, SWP_NOZORDER | SWP_NOMOVE);
    w.Pump();
    EXPECT_EQ(w.wrapper->painter->BuffersMade(), made + 1);
    EXPECT_EQ(sb->pos, IntRect(0, 0, 400, 120));
}

// The desired width is the text width plus 2 for the borders and 16 for the left and right
// padding. A longer text widens the button but leaves its height as it was. Measure with a 1x1
// limit still returns the desired size, and hovering switches to the mouse-over style and back.
TEST(MuiPaint, ButtonSizeFromTextAndStyle) {
    muitest::InitToolkit();
    Button b(L"Status", FindStyle("buttonDefault"), FindStyle("buttonDefaultMouseOver"));
    ResolvedStyle* s = b.cachedStyle;
    EXPECT_STREQ(s->styleName, "buttonDefault");
    EXPECT_GT(b.textWidth, 10);
    // Borders 1 + 1, padding 8 + 8 and 4 + 4.
    EXPECT_EQ(b.desiredSize.dx, 2 + 16 + b.textWidth);
    EXPECT_GT(b.desiredSize.dy, 2 + 8 + 8);
    Size before = b.desiredSize;
    b.SetText(L"Status line that is longer");
    EXPECT_GT(b.desiredSize.dx, before.dx);
    EXPECT_EQ(b.desiredSize.dy, before.dy);
    EXPECT_EQ(b.Measure(Size(1, 1)), b.desiredSize);
    b.OnMouseEnter();
    EXPECT_STREQ(b.cachedStyle->styleName, "buttonDefaultMouseOver");
    b.OnMouseLeave();
    EXPECT_STREQ(b.cachedStyle->styleName, "buttonDefault");
}

}  // namespace
