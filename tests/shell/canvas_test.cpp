// The canvas: link clicks versus drags, panning with either button, the
// context menu, the clicks of signing mode, the wheel and the signature
// tooltips' texts.
#include "window_fixture.h"

#include "shell/SigningHandlers.h"
#include "signing/SigningHandlersUI.h"

#include "engines/EngineElements.h"

#include "win/gesture.h"
#include "win/input.h"
#include "win/metrics.h"
#include "win/msgbox.h"

#include <chrono>
#include <thread>

using namespace shelltest;

// Each case pairs a verified flag and a status code with the text SignatureStatusText must return,
// or nullptr when the code has no text. Status 1 reads as valid only with verified true; with it
// false, the text matches status 0. Codes -20 and -60 share one text, as do -90 and -100, and -7
// gets none.
TEST(SignatureTooltip, TextByStatus) {
    struct Case {
        bool verified;
        int status;
        const wchar_t* text;
    } cases[] = {
        {true, 1, L"Signature is valid"},
        {true, 0, L"Signature is not verified"},
        {false, 1, L"Signature is not verified"},
        {true, -5, L"Unsigned signature field"},
        {true, -10, L"Unsupported subfilter of the signature"},
        {true, -15, L"There is an error in the document and the signature is at risk of being attacked"},
        {true, -20, L"The signer's identity is unknown"},
        {true, -60, L"The signer's identity is unknown"},
        {true, -40, L"The certificate has exceeded the time of validity"},
        {true, -90, L"Signature is invalid"},
        {true, -100, L"Signature is invalid"},
        {true, -7, nullptr},
    };
    for (const Case& c : cases) {
        const wchar_t* text = SignatureStatusText(c.verified, c.status);
        // A null expected text means the call must return nullptr. The status is streamed into
        // every failure message, so a failing row can be told apart from the others.
        if (!c.text) {
            EXPECT_EQ(nullptr, text) << c.status;
        } else {
            // ASSERT stops the test at the first row that returns no text where one was expected,
            // before the strings are compared.
            ASSERT_TRUE(text) << c.status;
            EXPECT_STREQ(c.text, text) << c.status;
        }
    }
}

namespace {

// Record of the last RecordPlacement call: the window, its pressPos at that moment and a running
// count. The signing-mode test reads these after installing RecordPlacement as the placement
// handler.
WindowInfo* gPlacedIn = nullptr;
IntPoint gPlacedAt;
int gPlaceCount = 0;

// Copies win->pressPos at call time, not the pointer's current position. The test can therefore
// check which point the canvas had stored as the press when it placed the signature.
void RecordPlacement(WindowInfo* win) {
    gPlacedIn = win;
    gPlacedAt = win->pressPos;
    gPlaceCount++;
}

}  // namespace

// Helpers over WindowTest. One opens a document in a fixed, focused frame with a chosen display
// mode and zoom. Another finds page 1's link. The rest send clicks and drags to the canvas,
// waiting for idle after each event.
class CanvasTest : public WindowTest {
  protected:
    // Returns the window unchanged when Open fails or loads no document, so callers must still
    // check win && win->dm. The 900 by 700 frame keeps the fixed canvas points the tests use, such
    // as (500, 200), inside the client area.
    WindowInfo* OpenView(int mode, int zoomCmd) {
        WindowInfo* win = Open();
        if (!win || !win->dm) {
            return win;
        }
        SetWindowPos(win->frameWnd, nullptr, 50, 50, 900, 700, SWP_NOZORDER);
        drv::Focus(win->frameWnd);
        win->dm->SetDisplayMode(mode);
        Command(win, zoomCmd);
        return win;
    }
    // The centre of page 1's link on the canvas.
    // The engine lists a page's elements once the page is loaded, which the
    // render thread does in its own time: wait for it (at most 5 s).
    IntPoint LinkCentre(WindowInfo* win) {
        IntPoint c;
        // c.x still being 0 means no link has been seen yet. The loop retries every 10 ms, up to
        // 500 tries, which is about 5 s, and sleeps only from the second try on.
        for (int tries = 0; tries < 500 && c.x == 0; tries++) {
            if (tries > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The test deletes each element and then the array, so it owns both. A null array, for
            // a page not yet loaded, skips the inner loop and leads to another try.
            GrowArray<PageElement*>* els = win->dm->GetEngine()->GetPageElements(1);
            for (size_t i = 0; els && i < els->Len(); i++) {
                PageElement* el = els->At(i);
                // With several links on page 1, the last one listed wins, since c is overwritten
                // on each match. For example, a screen rect at (100, 200) sized 60 by 20 gives the
                // centre (130, 210).
                if (el->GetKind() == PageElementKind::Link) {
                    IntRect r = win->dm->PageToScreen(1, el->GetBounds());
                    c = IntPoint(r.x + r.dx / 2, r.y + r.dy / 2);
                }
                delete el;
            }
            delete els;
        }
        return c;
    }
    // Waiting for idle after each event lets the canvas finish one message before the next is
    // sent, so the checks that follow see the settled state.
    void Click(WindowInfo* win, int x, int y, drv::Button b = drv::Button::Left) {
        drv::Click(win->canvasWnd, x, y, b);
        drv::WaitIdle();
    }
    // The drag passes through the midpoint before the end point, so the canvas sees two moves
    // while the button is down. From (300, 400) to (300, 300), that is a move to (300, 350) and
    // then one to (300, 300).
    void Drag(WindowInfo* win, IntPoint from, IntPoint to, drv::Button b = drv::Button::Left) {
        drv::MouseButton(win->canvasWnd, from.x, from.y, b, true);
        drv::WaitIdle();
        drv::MouseMove(win->canvasWnd, (from.x + to.x) / 2, (from.y + to.y) / 2);
        drv::WaitIdle();
        drv::MouseMove(win->canvasWnd, to.x, to.y);
        drv::WaitIdle();
        drv::MouseButton(win->canvasWnd, to.x, to.y, b, false);
        drv::WaitIdle();
    }
};

// Pressing on page 1's link and dragging off it must neither follow the link nor leave a mouse
// mode behind. A plain click at the same point must go to page 3 and clear pressedElement.
TEST_F(CanvasTest, ClickOnALinkGoesToItsPageButADragDoesNot) {
    WindowInfo* win = OpenView(DM_SINGLE_PAGE, IDM_ZOOM_FIT_PAGE);
    ASSERT_TRUE(win && win->dm);
    IntPoint c = LinkCentre(win);
    ASSERT_GT(c.x, 0);
    Drag(win, c, IntPoint(c.x + 30, c.y + 30));
    EXPECT_EQ(1, win->dm->CurrentPage());
    EXPECT_EQ(MA_IDLE, win->mouseMode);
    Click(win, c.x, c.y);
    EXPECT_EQ(3, win->dm->CurrentPage());
    EXPECT_EQ(nullptr, win->pressedElement);
    // The jump left a history point.
    Command(win, IDM_GOTO_NAV_BACK);
    EXPECT_EQ(1, win->dm->CurrentPage());
}

// A left drag from y 400 to 300 moves the viewport 100 pixels down, so the content follows the
// pointer. A right drag down by 50 moves it 50 back. Only a right click without movement queues
// the canvas context menu.
TEST_F(CanvasTest, DragPansWithEitherButtonAndARightClickOpensTheMenu) {
    WindowInfo* win = OpenView(DM_CONTINUOUS, IDM_ZOOM_FIT_WIDTH);
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    // The viewport y is read before each drag so that each expectation is relative. The pointer
    // moving up 100 gives y + 100, and moving down 50 gives y - 50.
    int y = dm->GetViewPort().y;
    Drag(win, IntPoint(300, 400), IntPoint(300, 300));
    EXPECT_EQ(y + 100, dm->GetViewPort().y);
    EXPECT_EQ(MA_IDLE, win->mouseMode);

    y = dm->GetViewPort().y;
    Drag(win, IntPoint(300, 300), IntPoint(300, 350), drv::Button::Right);
    EXPECT_EQ(y - 50, dm->GetViewPort().y);
    EXPECT_TRUE(LaterCommands().empty());  // a drag opens no menu

    // (Away from the last press: two presses at one place are a double click.)
    Click(win, 500, 200, drv::Button::Right);
    // The queue must hold exactly this one entry, which also confirms that the earlier right drag
    // queued nothing.
    EXPECT_EQ(std::vector<int>{LATER_CANVAS_CONTEXT_MENU}, LaterCommands());
}

// A placement with an invisible or text signature type opens that type's
// certificate signing dialog (cancelled here, which stays silent) instead of
// failing; a text type takes the one selected rectangle's page.
TEST_F(CanvasTest, PlacingTextAndInvisibleSignaturesOpensTheirDialogs) {
    WindowInfo* win = OpenView(DM_SINGLE_PAGE, IDM_ZOOM_FIT_PAGE);
    ASSERT_TRUE(win && win->dm);
    struct {
        int signType;
        int dialog;
    } cases[] = {{0, 147}, {1, 148}, {2, 149}};
    for (const auto& c : cases) {
        // Resetting at the start of each round clears the answers and failures left by the
        // previous type, so PendingAnswers and Failures count only this round. The Reset after the
        // loop leaves nothing for later tests.
        drv::Reset();
        drv::SetActive(true);
        drv::ExpectDialog(c.dialog, {{drv::DialogAction::Press, IDCANCEL, L"", 0}});
        win->signType = c.signType;
        win->mouseMode = MA_PLACING_SIGNATURE;
        // One selected rectangle on page 2 is set up before each call. Whatever the type, the
        // handler must empty the selection and return the mode to MA_IDLE.
        win->selectedPageRects = {SelectedPageRect{2, DoubleRect(20, 20, 120, 40)}};
        ReaderDefaultHandler_OnPlaceSignature(win);
        // No pending answers means the expected dialog really appeared and used up its scripted
        // press.
        EXPECT_EQ(0u, drv::PendingAnswers()) << c.signType;
        EXPECT_TRUE(drv::Failures().empty()) << c.signType;
        EXPECT_EQ(MA_IDLE, win->mouseMode) << c.signType;
        EXPECT_TRUE(win->selectedPageRects.empty()) << c.signType;
    }
    drv::Reset();
}

// Uses signType 3 with RecordPlacement installed as the placement handler. A click in the margin
// left of page 1 shows "Invalid Signing area.", places nothing and stays in placing mode. A drag
// that starts on the page and ends in the margin places once, at the press point. A right click
// then leaves placing mode.
TEST_F(CanvasTest, SigningModeClicksCountByThePressPoint) {
    WindowInfo* win = OpenView(DM_SINGLE_PAGE, IDM_ZOOM_FIT_PAGE);
    ASSERT_TRUE(win && win->dm);
    gSigningHandlers.OnPlaceSignature = RecordPlacement;
    gPlaceCount = 0;
    win->signType = 3;
    win->mouseMode = MA_PLACING_SIGNATURE;
    PageLayoutInfo* pi = win->dm->PageLayoutAt(1);
    ASSERT_TRUE(pi);
    IntRect page = pi->screenRect;
    // page.x / 2 lies halfway between the canvas edge and the page; for example, page.x 120 gives
    // x 60. Requiring more than 10 pixels keeps that point clearly off the page.
    ASSERT_GT(page.x, 10);  // a grey margin beside the page

    drv::SetActive(true);
    drv::ExpectMessageBox(IDOK, L"Invalid Signing area.");
    Click(win, page.x / 2, page.y + page.dy / 2);
    EXPECT_EQ(0, gPlaceCount);
    // Zero pending answers shows the message box was shown and answered with IDOK.
    EXPECT_EQ(0u, drv::PendingAnswers());
    EXPECT_EQ(MA_PLACING_SIGNATURE, win->mouseMode);

    // Pressed on the page, released in the margin: placed at the press.
    IntPoint press(page.x + 20, page.y + 20);
    Drag(win, press, IntPoint(page.x / 2, page.y + 20));
    EXPECT_EQ(1, gPlaceCount);
    // Compared with the press point rather than the release point, which lies in the margin where
    // a click alone is refused.
    EXPECT_EQ(press.x, gPlacedAt.x);
    EXPECT_EQ(press.y, gPlacedAt.y);
    // The driver is switched off before the right click, for which no box is expected.
    drv::SetActive(false);

    Click(win, page.x + 20, page.y + 20, drv::Button::Right);
    EXPECT_EQ(MA_IDLE, win->mouseMode);
    // Clearing the handler keeps later tests from calling RecordPlacement.
    gSigningHandlers.OnPlaceSignature = nullptr;
}

// Sets lines per notch to 3, to UINT_MAX and to 0 in turn, each time checking how far one wheel
// notch scrolls the viewport. It then checks that Ctrl+wheel zooms one step while the page point
// under the pointer stays within 2 pixels.
TEST_F(CanvasTest, WheelScrollsByLinesOrPagesAndCtrlWheelZoomsAroundThePointer) {
    WindowInfo* win = OpenView(DM_CONTINUOUS, IDM_ZOOM_FIT_WIDTH);
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    auto wheel = [&](int delta, WPARAM keys, int x, int y) {
        POINT pt{x, y};
        // WM_MOUSEWHEEL carries the pointer in screen coordinates, so the client point is
        // converted before it is sent.
        ClientToScreen(win->canvasWnd, &pt);
        // The low word holds the key flags and the high word the delta. Casting through short to
        // WORD keeps a negative delta's two's-complement bits, so -120 still reads as one notch
        // down.
        SendMessageW(win->canvasWnd, WM_MOUSEWHEEL, MAKEWPARAM(keys, (WORD)(short)delta), MAKELPARAM(pt.x, pt.y));
        drv::WaitIdle();
    };

    wm::SetWheelScrollLines(3);
    // Called after each change to the setting and again after the reset at the end, so the next
    // wheel message is measured against the new count.
    UpdateWheelDeltaPerLine();
    int y = dm->GetViewPort().y;
    wheel(-120, 0, 300, 300);
    // One notch down at 3 lines scrolls 3 * 16 = 48 pixels, so a line is 16 pixels here. The two
    // half notches below add another 48, for 96 in all.
    EXPECT_EQ(y + 3 * 16, dm->GetViewPort().y);
    // Half a notch waits for the other half.
    wheel(-60, 0, 300, 300);
    wheel(-60, 0, 300, 300);
    EXPECT_EQ(y + 6 * 16, dm->GetViewPort().y);

    // UINT_MAX is the system's page-scroll value for this setting, so one notch scrolls by the
    // scroll bar's page size, nPage.
    wm::SetWheelScrollLines(UINT_MAX);
    UpdateWheelDeltaPerLine();
    y = dm->GetViewPort().y;
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_PAGE;
    GetScrollInfo(win->canvasWnd, SB_VERT, &si);
    wheel(-120, 0, 300, 300);
    EXPECT_EQ(y + (int)si.nPage, dm->GetViewPort().y);

    wm::SetWheelScrollLines(0);
    UpdateWheelDeltaPerLine();
    y = dm->GetViewPort().y;
    wheel(-120, 0, 300, 300);
    // At 0 lines a plain notch does not move the view at all.
    EXPECT_EQ(y, dm->GetViewPort().y);

    // Ctrl+wheel still zooms, keeping the page point under the pointer.
    int page = dm->PageAtPoint(300, 300);
    ASSERT_GT(page, 0);
    DoublePoint before = dm->ScreenToPage(page, IntPoint(300, 300));
    // Computed before the wheel message, because the expected zoom is the next step up from the
    // zoom as it stands now.
    float z = dm->SteppedZoom(6400);
    wheel(120, MK_CONTROL, 300, 300);
    EXPECT_EQ(z, dm->GetZoomVirtual());
    IntPoint after = dm->PageToScreenPoint(page, before);
    EXPECT_NEAR(300, after.x, 2);
    EXPECT_NEAR(300, after.y, 2);

    // Puts the system wheel setting back so that later tests start from the defaults.
    wm::ResetSystemSettings();
    UpdateWheelDeltaPerLine();
}

TEST_F(CanvasTest, ScrollBarPagesBesideTheThumbAndDragsWithIt) {
    WindowInfo* win = OpenView(DM_CONTINUOUS, IDM_ZOOM_FIT_WIDTH);
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    RECT cr;
    GetClientRect(win->canvasWnd, &cr);
    ASSERT_TRUE(GetWindowLongPtrW(win->canvasWnd, GWL_STYLE) & WS_VSCROLL);
    // The client rect excludes the scroll bar, so cr.right is the bar's left edge, and adding half
    // of SM_CXVSCROLL lands in its middle. For example, 870 + 17 / 2 gives 878.
    int barX = cr.right + GetSystemMetrics(SM_CXVSCROLL) / 2;  // client coordinates of the bar
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(win->canvasWnd, SB_VERT, &si);

    // A press near the bar's bottom, below the thumb: one page down.
    int y = dm->GetViewPort().y;
    // Pressing near the bottom of the bar, below a thumb that sits at the top, scrolls one page,
    // nPage pixels, down.
    drv::Click(win->canvasWnd, barX, cr.bottom - 5);
    drv::WaitIdle();
    EXPECT_EQ(y + (int)si.nPage, dm->GetViewPort().y);

    // The thumb dragged to the bottom shows the end of the canvas.
    Command(win, IDM_GOTO_FIRST_PAGE);
    // The view must start at the top so that a press 3 pixels down the bar lands on the thumb.
    ASSERT_EQ(0, dm->GetViewPort().y);
    drv::MouseButton(win->canvasWnd, barX, 3, drv::Button::Left, true);
    drv::WaitIdle();
    drv::MouseMove(win->canvasWnd, barX, cr.bottom / 2);
    drv::WaitIdle();
    // The pointer overshoots 50 pixels past the bar's bottom. The position is clamped to the last
    // full viewport, canvas height minus viewport height; for example, 5000 - 650 gives 4350.
    drv::MouseMove(win->canvasWnd, barX, cr.bottom + 50);
    drv::WaitIdle();
    drv::MouseButton(win->canvasWnd, barX, cr.bottom + 50, drv::Button::Left, false);
    drv::WaitIdle();
    EXPECT_EQ(dm->GetCanvasSize().dy - dm->GetViewPort().dy, dm->GetViewPort().y);
    // No window keeps the mouse capture once the button is released.
    EXPECT_EQ(nullptr, GetCapture());
}

// Touchpad gestures at client (300, 300) are turned into GESTUREINFO by wm::GestureTranslator and
// sent to the canvas. Pinch scales are taken relative to the begin event: 1.5 and then 2 give z *
// 1.5 and z * 2, within 0.5. Swipe deltas add up to -25 in x and -40 in y, and the view moves by
// +25 and +40, against the fingers.
TEST_F(CanvasTest, PinchZoomsAroundTheFingersAndASwipePans) {
    WindowInfo* win = OpenView(DM_CONTINUOUS, IDM_ZOOM_FIT_WIDTH);
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    using G = wm::TouchpadGesture;
    wm::GestureTranslator translator;
    auto feed = [&](G::Kind kind, G::Phase phase, double scale, double dx, double dy) {
        POINT pt{300, 300};
        ClientToScreen(win->canvasWnd, &pt);
        G g;
        g.kind = kind;
        g.phase = phase;
        g.fingers = 2;
        g.x = pt.x;
        g.y = pt.y;
        g.scale = scale;
        g.dx = dx;
        g.dy = dy;
        // Translate may give several messages per gesture, or none. Every message sent must return
        // 0.
        for (const GESTUREINFO& gi : translator.Translate(g)) {
            EXPECT_EQ(0, wm::SendGesture(win->canvasWnd, gi));
        }
        drv::WaitIdle();
    };

    // Pinching out to twice the spread doubles the zoom and keeps the page
    // point between the fingers where it was.
    int page = dm->PageAtPoint(300, 300);
    ASSERT_GT(page, 0);
    DoublePoint before = dm->ScreenToPage(page, IntPoint(300, 300));
    float z = dm->GetZoomAbsolute();
    feed(G::kPinch, G::kBegin, 1, 0, 0);
    // The begin event, at scale 1, must leave the zoom as it was.
    EXPECT_FLOAT_EQ(z, dm->GetZoomAbsolute());
    feed(G::kPinch, G::kUpdate, 1.5, 0, 0);
    EXPECT_NEAR(z * 1.5f, dm->GetZoomAbsolute(), 0.5f);
    feed(G::kPinch, G::kEnd, 2, 0, 0);
    EXPECT_NEAR(z * 2, dm->GetZoomAbsolute(), 0.5f);
    IntPoint after = dm->PageToScreenPoint(page, before);
    EXPECT_NEAR(300, after.x, 2);
    EXPECT_NEAR(300, after.y, 2);

    // Two fingers moving up and left move the view down and right with them.
    IntRect view = dm->GetViewPort();
    feed(G::kSwipe, G::kBegin, 1, 0, 0);
    feed(G::kSwipe, G::kUpdate, 1, -20, -30);
    feed(G::kSwipe, G::kEnd, 1, -5, -10);
    EXPECT_EQ(view.x + 25, dm->GetViewPort().x);
    EXPECT_EQ(view.y + 40, dm->GetViewPort().y);
    // Once the swipe has ended, no pan may still be marked as under way.
    EXPECT_FALSE(win->touch.panStarted);
}
