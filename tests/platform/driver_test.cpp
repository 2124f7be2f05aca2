// The automation driver: window paths, input as a user gives it, waits for
// idle and for conditions (also across threads), the tree dump, captures,
// the answer queue of prompts with its fail-fast rule, and scripts run
// in-process (parsing, steps in order, modal loops, exit codes).
#include "window_test_support.h"

#include "win/driver.h"
#include "win/gdi.h"
#include "win/sync.h"
#include "win/thread.h"

#include <cairo.h>

#include <cstdio>
#include <thread>

using namespace wintest;

namespace {

// Fixture for the driver tests. drv::Reset runs after the base setup and again before the base
// teardown. This keeps queued answers, recorded failures, the active flag and any script from
// carrying over from one test into the next.
class Driver : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        drv::Reset();
    }
    void TearDown() override {
        drv::Reset();
        WindowTest::TearDown();
    }

    // Sets the title and returns the same handle, so a TopLevel or Child call can be wrapped in
    // one expression.
    HWND Titled(HWND hwnd, const wchar_t* title) {
        SetWindowTextW(hwnd, title);
        return hwnd;
    }

    // Runs the script in this thread's message loop until it quits.
    int RunScript(const std::string& text) {
        std::string error;
        // A parse failure is reported with the driver's error text. The tests treat RunUntilQuit's
        // value as the script's exit code: the quit step's number, or drv::kFailureExit after a
        // failed step.
        EXPECT_TRUE(drv::StartScript(text, "test", &error)) << error;
        return (int)RunUntilQuit();
    }

    // The messages of the window among `only`, in the order they came.
    std::vector<UINT> Sequence(HWND hwnd, const std::vector<UINT>& only) {
        // The recorder lock is held for the whole scan, so the log cannot change while it is read.
        std::lock_guard<std::mutex> guard(Rec().lock);
        std::vector<UINT> out;
        for (const Recorded& r : Rec().log) {
            // Keeps only this window's messages whose code is in the list, in log order, which
            // lets the tests check ordering.
            if (r.hwnd == hwnd && std::find(only.begin(), only.end(), r.msg) != only.end()) {
                out.push_back(r.msg);
            }
        }
        return out;
    }

    std::vector<WPARAM> Params(UINT msg, HWND hwnd = nullptr) {
        std::vector<WPARAM> out;
        // Collects the wParam of each matching record in log order, for tests that compare key
        // codes, characters or command ids.
        for (const Recorded& r : Messages(msg, hwnd)) {
            out.push_back(r.wParam);
        }
        return out;
    }
};

// A path is steps joined by '/', and a step is conditions joined by ','. A bare word is a class
// name, title~ matches part of the title, id takes decimal or hex, '.' is the given current
// window, and a backslash escapes '/' and ','.
TEST_F(Driver, PathsFindWindows) {
    HWND first = Titled(TopLevel(WS_POPUP), L"First");
    HWND second = Titled(TopLevel(WS_POPUP), L"Second a/b,c");
    HWND other = Titled(TopLevel(WS_POPUP, L"WinTestDbl"), L"Other");
    HWND panel = Child(second, 12, 0, 0, 50, 50);
    HWND inner = Titled(Child(panel, 21, 0, 0, 10, 10), L"Inner");
    HWND deep = Child(inner, 30, 0, 0, 5, 5);
    HWND firstChild = Child(first, 5, 0, 0, 10, 10);
    // The newest top-level window lies on top: search order is other,
    // second, first.
    const struct {
        const char* path;
        HWND current;
        HWND expected;
    } cases[] = {
        {"class=WinTestPlain", nullptr, second},
        {"WinTestDbl", nullptr, other},
        {"class=wintestdbl", nullptr, other},  // class names ignore case
        {"title=First", nullptr, first},
        {"title=first", nullptr, nullptr},  // titles do not
        {"title~cond", nullptr, second},
        {"title=Second a\\/b\\,c", nullptr, second},
        {"class=WinTestPlain,title=First", nullptr, first},
        {"class=WinTestDbl,title=First", nullptr, nullptr},
        {"class=WinTestPlain/id=12", nullptr, panel},
        {"class=WinTestPlain/id=5", nullptr, firstChild},  // the second top-level window has none: on to the next
        {"class=WinTestPlain/id=30", nullptr, deep},       // any depth
        {"class=WinTestPlain/id=12/title=Inner/id=0x1e", nullptr, deep},
        {"id=12", nullptr, nullptr},  // the first step is top-level windows only
        {".", panel, panel},
        {"./id=21", panel, inner},
        {"./id=5", panel, nullptr},
        {".", nullptr, nullptr},
        {"class=NoSuch", nullptr, nullptr},
    };
    // Each case searches afresh. For example, id=0x1e reads as 30, the id of deep.
    // class=WinTestPlain/id=5 passes over second, which has no such descendant, and finds first's
    // child.
    for (const auto& c : cases) {
        EXPECT_EQ(drv::Find(c.path, c.current), c.expected) << c.path;
    }
}

TEST_F(Driver, MalformedPathsAreRefused) {
    // Each entry breaks one rule: an empty path or step, a trailing '/', an empty or non-numeric
    // value for class or id, an unknown key, '.' not standing alone as a step, an empty condition
    // after ',', or '~' on a key other than title.
    const char* bad[] = {"", "a//b", "a/", "class=", "id=x", "id=", "foo=1", "./", ".x", "title=a,", "class~x"};
    for (const char* path : bad) {
        std::string error;
        EXPECT_FALSE(drv::ValidPath(path, &error)) << path;
        EXPECT_FALSE(error.empty()) << path;
        // Find refuses a malformed path outright and returns null rather than matching on part of
        // it.
        EXPECT_EQ(drv::Find(path), nullptr) << path;
    }
    // Only title accepts an empty value; "class=" and "id=" are refused above.
    EXPECT_TRUE(drv::ValidPath("title=", nullptr));  // an empty title is a title
}

// Chords are separated by whitespace, runs of spaces included, and keys within a chord by '+',
// with names ignoring case. A chord presses its keys in order and releases them in reverse. As the
// "tab  f5 0x41" case shows, each chord is released before the next begins.
TEST_F(Driver, KeysPressChordsInOrder) {
    HWND frame = TopLevel();
    // Key messages go to the focused window, so the frame must hold focus for the log checks
    // below.
    ASSERT_TRUE(drv::Focus(frame));
    const struct {
        const char* chords;
        std::vector<WPARAM> downs;
        std::vector<WPARAM> ups;
    } cases[] = {
        {"ctrl+a", {VK_CONTROL, 'A'}, {'A', VK_CONTROL}},
        {"Ctrl+Shift+Equals", {VK_CONTROL, VK_SHIFT, VK_OEM_PLUS}, {VK_OEM_PLUS, VK_SHIFT, VK_CONTROL}},
        {"tab  f5 0x41", {VK_TAB, VK_F5, 'A'}, {VK_TAB, VK_F5, 'A'}},
        {"shift+pagedown numpad7 f24",
         {VK_SHIFT, VK_NEXT, VK_NUMPAD7, VK_F1 + 23},
         {VK_NEXT, VK_SHIFT, VK_NUMPAD7, VK_F1 + 23}},
    };
    for (const auto& c : cases) {
        // The log is cleared per case so the parameters compared belong to this chord only.
        ClearLog();
        ASSERT_TRUE(drv::Keys(c.chords)) << c.chords;
        // The log is read only after pumping, so the keys are expected to reach the window through
        // its message queue.
        Pump();
        // f24 is checked as VK_F1 + 23, the twenty-fourth function key counted from F1, and 0x41
        // as the key code 'A'.
        EXPECT_EQ(Params(WM_KEYDOWN, frame), c.downs) << c.chords;
        EXPECT_EQ(Params(WM_KEYUP, frame), c.ups) << c.chords;
    }
    ClearLog();
    // The whole string is checked before any key goes out. "ctrl+a bogus" has a good first chord
    // yet sends nothing, and 0x100 lies outside the accepted numeric codes.
    for (const char* bad : {"ctrl+", "hyper+a", "f25", "ctrl+a bogus", "0x100"}) {
        EXPECT_FALSE(drv::Keys(bad)) << bad;
    }
    Pump();
    EXPECT_TRUE(Messages(WM_KEYDOWN).empty());  // a bad chord sends nothing at all
}

TEST_F(Driver, TypeSendsCharacters) {
    HWND frame = TopLevel();
    drv::Focus(frame);
    // Typed text is UTF-8. Each character arrives as one WM_CHAR holding its whole code point,
    // even the one beyond 0xFFFF, and typing sends no key-down.
    drv::Type("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
    Pump();
    EXPECT_EQ(Params(WM_CHAR, frame), (std::vector<WPARAM>{L'h', 0xE9, 0x20AC, 0x1F600, L'"'}));
    EXPECT_TRUE(Messages(WM_KEYDOWN).empty());
}

TEST_F(Driver, MouseAtClientPoints) {
    HWND frame = TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE, L"WinTestDbl");
    Pump();
    ClearLog();
    // Click coordinates are in the window's client area and appear unchanged in the button
    // messages' lParam.
    ASSERT_TRUE(drv::Click(frame, 30, 40));
    // A count of 2 makes a double click, logged as down, up, WM_LBUTTONDBLCLK, up. So downs holds
    // one entry per Click call: 30,40 and then 60,70.
    ASSERT_TRUE(drv::Click(frame, 60, 70, drv::Button::Left, 2));
    ASSERT_TRUE(drv::Click(frame, 5, 6, drv::Button::Right));
    // The wheel delta passes through unchanged in the high word of wParam. Its lParam carries the
    // point in screen coordinates, hence the ClientToScreen below.
    ASSERT_TRUE(drv::Wheel(frame, 7, 8, -240));
    Pump();
    EXPECT_EQ(
        Names(frame, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEWHEEL}),
        (std::vector<std::string>{"WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_LBUTTONDOWN", "WM_LBUTTONUP",
                                  "WM_LBUTTONDBLCLK", "WM_LBUTTONUP", "WM_RBUTTONDOWN", "WM_RBUTTONUP",
                                  "WM_MOUSEWHEEL"}));
    auto downs = Messages(WM_LBUTTONDOWN, frame);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].lParam, MAKELPARAM(30, 40));
    EXPECT_EQ(downs[1].lParam, MAKELPARAM(60, 70));
    auto wheel = Messages(WM_MOUSEWHEEL, frame);
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), -240);
    POINT pt{7, 8};
    ClientToScreen(frame, &pt);
    EXPECT_EQ(wheel[0].lParam, MAKELPARAM(pt.x, pt.y));
    // A null window and a click count of zero are both refused.
    EXPECT_FALSE(drv::Click(nullptr, 0, 0));
    EXPECT_FALSE(drv::Click(frame, 0, 0, drv::Button::Left, 0));
}

TEST_F(Driver, WaitIdleDeliversAPostedCommand) {
    HWND frame = TopLevel();
    // The command, with id 1234 and notification code 1, is posted, so it waits in the queue until
    // something dispatches it.
    ASSERT_TRUE(PostMessageW(frame, WM_COMMAND, MAKEWPARAM(1234, 1), 0));
    EXPECT_TRUE(Messages(WM_COMMAND).empty());  // posted, not sent
    EXPECT_FALSE(drv::IsIdle());
    // WaitIdle returns only once the queue has drained; here that means the posted command reached
    // the frame exactly once.
    ASSERT_TRUE(drv::WaitIdle());
    auto commands = Messages(WM_COMMAND, frame);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, MAKEWPARAM(1234, 1));
    EXPECT_EQ(commands[0].lParam, 0);
}

TEST_F(Driver, IdleMeansNoMessagesAndNoPaintInAnyThread) {
    HWND frame = TopLevel();
    ASSERT_TRUE(drv::WaitIdle());
    // A pending paint counts as work: the invalidated frame keeps IsIdle false until its WM_PAINT
    // is handled.
    InvalidateRect(frame, nullptr, TRUE);
    EXPECT_FALSE(drv::IsIdle());
    ClearLog();
    ASSERT_TRUE(drv::WaitIdle());
    EXPECT_EQ(Messages(WM_PAINT, frame).size(), 1u);

    // A window of another thread that is busy: its posted message keeps the
    // program from being idle until that thread takes it.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset. made tells the test the worker window exists, and go holds the
    // worker back so the posted message stays queued while IsIdle is checked.
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND worker = nullptr;
    // The window is created inside the worker thread, so its messages queue on that thread and not
    // on the test thread.
    std::thread t([&] {
        worker =
            CreateWindowExW(0, L"WinTestPlain", L"worker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        SetEvent(made);
        WaitForSingleObject(go, INFINITE);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
        DestroyWindow(worker);
    });
    WaitForSingleObject(made, INFINITE);
    PostMessageW(worker, WM_USER + 1, 0, 0);
    // A message waiting in another thread's queue is enough to make IsIdle false.
    EXPECT_FALSE(drv::IsIdle());
    SetEvent(go);
    // Once the worker runs its loop, WaitIdle succeeds. WaitUntil then polls until the record of
    // that message shows up.
    EXPECT_TRUE(drv::WaitIdle());
    EXPECT_TRUE(drv::WaitUntil([&] { return Messages(WM_USER + 1, worker).size() == 1; }));
    // WM_QUIT to the worker's thread ends its GetMessageW loop, so it destroys its window and the
    // join returns.
    PostThreadMessageW(GetWindowThreadProcessId(worker, nullptr), WM_QUIT, 0, 0);
    t.join();
    CloseHandle(go);
    CloseHandle(made);
}

TEST_F(Driver, WaitsForWindowsAndTexts) {
    // Auto-reset event: each SetEvent lets the worker past exactly one of its three waits.
    // Creation, retitling and destruction therefore happen one at a time between the checks.
    HANDLE step = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread t([&] {
        WaitForSingleObject(step, INFINITE);
        HWND w =
            CreateWindowExW(0, L"WinTestDbl", L"Loading", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        WaitForSingleObject(step, INFINITE);
        SetWindowTextW(w, L"Ready");
        WaitForSingleObject(step, INFINITE);
        DestroyWindow(w);
    });
    EXPECT_EQ(drv::Find("WinTestDbl"), nullptr);
    SetEvent(step);
    // WaitWindow with true waits for the path to match, and with false for it to stop matching.
    // WaitText waits for the matched window's title.
    EXPECT_TRUE(drv::WaitWindow("WinTestDbl", true));
    SetEvent(step);
    EXPECT_TRUE(drv::WaitText("WinTestDbl", "Ready"));
    SetEvent(step);
    EXPECT_TRUE(drv::WaitWindow("WinTestDbl", false));
    t.join();
    CloseHandle(step);
    int calls = 0;
    // WaitUntil keeps calling the condition until it holds; the counter reaching 3 shows that it
    // polls more than once.
    EXPECT_TRUE(drv::WaitUntil([&] { return ++calls == 3; }));
}

TEST_F(Driver, DumpShowsTheTree) {
    // The title holds a quote, a newline and a backslash, to check how the dump escapes each.
    HWND frame = Titled(TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE), L"Doc \"1\"\n\\x");
    HWND a = Child(frame, 7, 10, 20, 30, 40, WS_CHILD | WS_VISIBLE | WS_DISABLED, L"WinTestDbl");
    HWND b = Titled(Child(frame, 8, 0, 0, 5, 5, WS_CHILD), L"\x4E2D");
    SetFocus(frame);
    // The provider is registered under a lower-case class name yet still matches WinTestDbl. Its
    // text is appended only to the end of that window's line.
    drv::RegisterStateProvider(L"wintestdbl", [](HWND h) { return "checked=" + std::to_string(GetDlgCtrlID(h)); });
    // The dump has one line per window, with children indented by two spaces. A top-level window's
    // rect and client are in screen coordinates. A child's are relative to its parent's client
    // area, so child 7 at 10,20, sized 30 by 40, gives rect=10,20,40,60.
    std::string dump = drv::Dump(frame);
    RECT fr;
    GetWindowRect(frame, &fr);
    POINT o{0, 0};
    ClientToScreen(frame, &o);
    RECT cr;
    GetClientRect(frame, &cr);
    char line[512];
    std::snprintf(line, sizeof line,
                  "class=\"WinTestPlain\" title=\"Doc \\\"1\\\"\\n\\\\x\" id=0 style=0x%08X exstyle=0x%08X "
                  "rect=%d,%d,%d,%d client=%d,%d,%d,%d visible=1 enabled=1 focus=1 active=1\n",
                  (unsigned)GetWindowLongW(frame, GWL_STYLE), (unsigned)GetWindowLongW(frame, GWL_EXSTYLE),
                  (int)fr.left, (int)fr.top, (int)fr.right, (int)fr.bottom, (int)o.x, (int)o.y, (int)(o.x + cr.right),
                  (int)(o.y + cr.bottom));
    std::string expected = line;
    // Child a was created with WS_DISABLED, so it shows enabled=0, and its line ends with the
    // provider's checked=7.
    expected +=
        "  class=\"WinTestDbl\" title=\"test\" id=7 style=0x58000000 exstyle=0x00000000 rect=10,20,40,60 "
        "client=10,20,40,60 visible=1 enabled=0 focus=0 active=0 checked=7\n";
    // Child b lacks WS_VISIBLE, so it shows visible=0, and its title is printed as UTF-8.
    expected +=
        "  class=\"WinTestPlain\" title=\"\xE4\xB8\xAD\" id=8 style=0x40000000 exstyle=0x00000000 "
        "rect=0,0,5,5 client=0,0,5,5 visible=0 enabled=1 focus=0 active=0\n";
    EXPECT_EQ(dump, expected);
    (void)a;
    (void)b;
    // Every top-level window when no root is given.
    EXPECT_NE(drv::Dump().find(expected), std::string::npos);
}

TEST_F(Driver, DumpNeverShowsAPassword) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"Edit";
    RegisterClassExW(&wc);  // the real edit control, if there is one, does as well
    HWND frame = TopLevel();
    // With this style on an Edit-class window, the dump must print title=<hidden> in place of its
    // text, as checked below.
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | 0x0020, 0, 0, 50, 10, frame,
                                (HMENU)(intptr_t)3, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    created.push_back(edit);
    SetWindowTextW(edit, L"123456");
    std::string dump = drv::Dump(frame);
    EXPECT_EQ(dump.find("123456"), std::string::npos);
    EXPECT_NE(dump.find("class=\"Edit\" title=<hidden> id=3"), std::string::npos) << dump;
}

TEST_F(Driver, CaptureWritesWhatTheWindowShows) {
    HWND frame = TopLevel(WS_POPUP | WS_VISIBLE);
    // The window is 64 by 32, so the handler's 32 by 32 fill covers exactly the left half.
    SetWindowPos(frame, nullptr, 0, 0, 64, 32, SWP_NOZORDER | SWP_NOMOVE);
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
    // Returning true claims WM_PAINT with *r as its result; returning false leaves every other
    // message to be handled as usual.
    OnMessages(frame, [green](HWND h, UINT msg, WPARAM, LPARAM, LRESULT* r) {
        if (msg != WM_PAINT) {
            return false;
        }
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT half{0, 0, 32, 32};
        FillRect(dc, &half, green);
        EndPaint(h, &ps);
        *r = 0;
        return true;
    });
    // No pump: the capture paints what is pending first.
    std::string path = testing::TempDir() + "driver_capture.png";
    ASSERT_TRUE(drv::Capture(frame, true, path));
    // The written PNG is read back with cairo to check its size and pixels.
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 64);
    EXPECT_EQ(cairo_image_surface_get_height(png), 32);
    // Cairo image data holds each pixel as a native 32-bit value with alpha in the top byte.
    // Masking with 0xFFFFFF leaves red, green and blue, so RGB(0, 200, 0) reads as 0x00C800,
    // because 200 is 0xC8.
    const auto* row = (const uint32_t*)cairo_image_surface_get_data(png);
    EXPECT_EQ(row[0] & 0xFFFFFF, 0x00C800u);
    // Pixel 63 lies in the unpainted right half, which the test expects to be white.
    EXPECT_EQ(row[63] & 0xFFFFFF, 0xFFFFFFu);
    cairo_surface_destroy(png);
    std::remove(path.c_str());
    // An unwritable target and a null window both make Capture return false.
    EXPECT_FALSE(drv::Capture(frame, true, "/nonexistent/dir/x.png"));
    EXPECT_FALSE(drv::Capture(nullptr, true, path));
    DeleteObject(green);
}

TEST_F(Driver, AnswersAreTakenByKindIdAndText) {
    // Not under the driver: every prompt is shown as usual.
    drv::ExpectMessageBox(6);
    // With the driver inactive, TakeAnswerFor returns nothing even though an answer is queued;
    // Reset then drops that answer.
    EXPECT_FALSE(drv::TakeAnswerFor(drv::Prompt::MessageBox, 0, L"Save?").has_value());
    drv::Reset();

    drv::SetActive(true);
    drv::ExpectMessageBox(7, L"Overwrite");
    drv::ExpectMessageBox(6);
    drv::ExpectDialog(105, {{drv::DialogAction::SetText, 1001, L"name"}, {drv::DialogAction::Press, 1}});
    drv::ExpectDialog(0, {{drv::DialogAction::Press, 2}});
    drv::ExpectFile(drv::Prompt::SaveFile, L"/tmp/out.pdf");
    drv::ExpectPin(L"1234");
    // Six answers are queued: two for message boxes, two for dialogs, one for a save-file prompt
    // and one for a PIN. The cases below take them in an order that differs from the queue.
    EXPECT_EQ(drv::PendingAnswers(), 6u);

    const struct {
        drv::Prompt kind;
        int id;
        const wchar_t* text;
        int button;
        const wchar_t* answerText;
        size_t actions;
        int firstControl;
    } cases[] = {
        // The text-bound answer is skipped for a box that does not contain it.
        {drv::Prompt::MessageBox, 0, L"Save changes?", 6, L"", 0, 0},
        {drv::Prompt::MessageBox, 0, L"Overwrite a.pdf?", 7, L"", 0, 0},
        // A dialog answer for another template stays; "any template" takes the rest.
        {drv::Prompt::Dialog, 200, L"", 0, L"", 1, 2},
        {drv::Prompt::Dialog, 105, L"", 0, L"", 2, 1001},
        {drv::Prompt::SaveFile, 0, L"", 0, L"/tmp/out.pdf", 0, 0},
        {drv::Prompt::Pin, 0, L"Enter the PIN", 0, L"1234", 0, 0},
    };
    // Worked through: "Save changes?" lacks "Overwrite", so the first box answer is passed over
    // and button 6 is taken, and "Overwrite a.pdf?" then takes 7. Dialog 200 leaves the 105 answer
    // in place and takes the template-0 one, whose single action presses control 2.
    for (const auto& c : cases) {
        auto a = drv::TakeAnswerFor(c.kind, c.id, c.text);
        ASSERT_TRUE(a.has_value()) << (int)c.kind;
        EXPECT_FALSE(a->cancel);
        EXPECT_EQ(a->button, c.button);
        EXPECT_EQ(a->text, c.answerText);
        ASSERT_EQ(a->actions.size(), c.actions);
        if (c.actions) {
            EXPECT_EQ(a->actions[0].control, c.firstControl);
        }
    }
    // Every answer was matched, so none is left and no failure was logged.
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_TRUE(drv::Failures().empty());
}

TEST_F(Driver, UnansweredPromptIsCancelledAndRemembered) {
    drv::SetActive(true);
    drv::ExpectFile(drv::Prompt::OpenFile, L"/tmp/a.pdf");
    const struct {
        drv::Prompt kind;
        int id;
        const wchar_t* text;
        const char* logged;
    } cases[] = {
        {drv::Prompt::MessageBox, 0, L"Delete?", "no scripted answer for message box \"Delete?\": cancelled"},
        {drv::Prompt::Dialog, 105, L"", "no scripted answer for dialog 105: cancelled"},
        {drv::Prompt::SaveFile, 0, L"", "no scripted answer for save-file dialog: cancelled"},  // not the open one
        {drv::Prompt::Pin, 0, L"PIN for \"token\"",
         "no scripted answer for PIN prompt \"PIN for \\\"token\\\"\": cancelled"},
    };
    std::vector<std::string> expected;
    // Each prompt is asked from a new thread that is joined at once. None has a matching answer,
    // so each comes back as a cancel and leaves one failure line naming its kind, with any prompt
    // text quoted and escaped.
    for (const auto& c : cases) {
        // From another thread too: prompts of worker threads ask the same queue.
        std::optional<drv::Answer> a;
        std::thread([&] { a = drv::TakeAnswerFor(c.kind, c.id, c.text); }).join();
        ASSERT_TRUE(a.has_value());
        EXPECT_TRUE(a->cancel);
        expected.push_back(c.logged);
    }
    // Failures keeps the lines in the order the prompts came.
    EXPECT_EQ(drv::Failures(), expected);
    EXPECT_EQ(drv::PendingAnswers(), 1u);  // the open-file answer still waits
}

// A script is parsed whole before anything runs. Errors read "name:line: message", with lines
// counted from one, blank lines included. A quit on an earlier line does not stop the check of
// later lines.
TEST_F(Driver, ScriptsThatDoNotParse) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"quit 0\nfrobnicate", "test:2: unknown command \"frobnicate\""},
        {"key", "test:1: \"key\" takes at least 1 argument, not 0"},
        {"key ctrl+nope", "test:1: unknown key in \"ctrl+nope\""},
        {"click a 1", "test:1: \"click\" takes 3 to 4 arguments, not 2"},
        {"click a 1 2 sideways", "test:1: unknown button \"sideways\""},
        {"\n\n  find a//b", "test:3: empty step in \"a//b\""},
        {"type \"open", "test:1: unterminated quote"},
        {"type a b", "test:1: \"type\" takes 1 argument, not 2"},
        {"quit 300", "test:1: exit codes are 0 to 255"},
        {"wait-idle -5", "test:1: bad time-out \"-5\""},
        {"post a WM_BOGUS", "test:1: unknown message \"WM_BOGUS\""},
        {"expect-msgbox maybe", "test:1: unknown message box answer \"maybe\""},
        {"expect-dialog 105 check 1002 3", "test:1: check states are 0, 1 and 2"},
        {"expect-dialog 105 text 1001", "test:1: dialog action \"text\" lacks its arguments"},
        {"expect-dialog 105 wiggle 1", "test:1: unknown dialog action \"wiggle\""},
        {"expect-file print x", "test:1: expected \"open\" or \"save\""},
        {"capture a x.png both", "test:1: expected \"client\" or \"window\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(drv::StartScript(c.script, "test", &error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
    }
    // A refused script leaves the driver neither running a script nor active.
    EXPECT_FALSE(drv::ScriptRunning());
    EXPECT_FALSE(drv::Active());
}

TEST_F(Driver, ScriptRunsStepsInOrderAndQuits) {
    HWND frame = Titled(TopLevel(), L"Driven");
    ClearLog();
    // Steps run in order. "focus ." uses the window the previous step found, quoted text takes
    // backslash escapes, and numbers may be decimal, hex or written as WM_USER+3.
    int code = RunScript(
        "# comments and blank lines are fine\n"
        "\n"
        "wait-window title=Driven\n"
        "focus .   # the window found last\n"
        "key ctrl+b\n"
        "type \"x\\\"y\"\n"
        "command class=WinTestPlain 40001\n"
        "post title=Driven WM_USER+3 5 6\n"
        "send title=Driven WM_APP 0x10\n"
        "wait-idle 5000\n"
        "quit 9\n");
    EXPECT_EQ(code, 9);
    EXPECT_FALSE(drv::ScriptRunning());
    // ctrl+b gives two key-downs and one WM_CHAR with value 2, and the typed x"y gives three more.
    // That makes four WM_CHAR messages, all before the single WM_COMMAND.
    EXPECT_EQ(Sequence(frame, {WM_KEYDOWN, WM_CHAR, WM_COMMAND}),
              (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_CHAR, WM_CHAR, WM_CHAR, WM_COMMAND}));
    EXPECT_EQ(Params(WM_CHAR, frame), (std::vector<WPARAM>{2, L'x', L'"', L'y'}));
    // The command step puts the id alone in wParam: 40001, with nothing in the high word.
    EXPECT_EQ(Params(WM_COMMAND, frame), (std::vector<WPARAM>{40001}));
    auto user = Messages(WM_USER + 3, frame);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].wParam, 5u);
    EXPECT_EQ(user[0].lParam, 6);
    EXPECT_EQ(Params(WM_APP, frame), (std::vector<WPARAM>{0x10}));
    EXPECT_TRUE(drv::Failures().empty());
    // An empty script just quits.
    EXPECT_EQ(RunScript("# nothing\n"), 0);
}

// Each case fails on its first line, so the command step after it must never run. The run ends
// with drv::kFailureExit and exactly one failure.
TEST_F(Driver, FailedStepsEndTheRun) {
    HWND frame = TopLevel();
    const struct {
        const char* script;
        const char* failure;
    } cases[] = {
        {"find class=NoSuch\ncommand class=WinTestPlain 1\nquit 0", "test:1: no window matches class=NoSuch"},
        {"wait-window class=NoSuch 0\ncommand class=WinTestPlain 1\nquit 0", "test:1: timed out after 0 ms"},
        {"capture class=WinTestPlain /nonexistent/dir/x.png\ncommand class=WinTestPlain 1",
         "test:1: cannot capture class=WinTestPlain to /nonexistent/dir/x.png"},
        {"expect-pin cancel\nquit 3", "test: expected PIN prompt never came"},
    };
    for (const auto& c : cases) {
        // Reset is called for each case because failures and pending answers build up across runs.
        drv::Reset();
        ClearLog();
        // An expectation still unused when the script ends counts as a failure. It is reported
        // without a line number and overrides quit 3.
        EXPECT_EQ(RunScript(c.script), drv::kFailureExit) << c.script;
        EXPECT_EQ(drv::Failures(), std::vector<std::string>{c.failure});
        EXPECT_TRUE(Messages(WM_COMMAND, frame).empty()) << "nothing runs after a failure: " << c.script;
    }
}

TEST_F(Driver, ScriptAnswersPromptsAndFailsFastWithoutAnswer) {
    HWND frame = TopLevel();
    std::vector<std::optional<drv::Answer>> answers;
    bool inModal = false, modalDone = false;
    // The hook acts as an application. Command 1 asks for a message box answer, 2 for dialog 105's
    // answer, 3 runs a modal loop, and 4 ends that loop, but only from inside it.
    OnMessages(frame, [&](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT* r) {
        if (msg != WM_COMMAND) {
            return false;
        }
        switch (LOWORD(wParam)) {
            case 1:
                answers.push_back(drv::TakeAnswerFor(drv::Prompt::MessageBox, 0, L"Save changes?"));
                break;
            case 2:
                answers.push_back(drv::TakeAnswerFor(drv::Prompt::Dialog, 105));
                break;
            case 3:
                // A modal loop, as a dialog runs one: the script goes on inside it.
                inModal = true;
                // RunModalLoop keeps going until the predicate turns true, and the script's next
                // step runs while it does.
                wm::RunModalLoop([&] { return modalDone; });
                inModal = false;
                break;
            case 4:
                // modalDone becomes true only if command 4 arrives while command 3's loop is
                // running. The check below therefore proves the script went on inside the modal
                // loop.
                modalDone = inModal;
                break;
        }
        *r = 0;
        return true;
    });
    int code = RunScript(
        "expect-msgbox no \"Save\"\n"
        "expect-dialog 105 text 1001 \"a b\" check 1002 1 select 1003 2 select 1004 \"Item\" press 1\n"
        "command class=WinTestPlain 1\n"
        "command class=WinTestPlain 2\n"
        "command class=WinTestPlain 3\n"
        "command class=WinTestPlain 4\n"
        "quit 4\n");
    // quit 4 comes after the modal loop has ended, and its value becomes the exit code.
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(modalDone);
    ASSERT_EQ(answers.size(), 2u);
    // The "no" answer bound to "Save" matches "Save changes?" and yields button 7.
    EXPECT_EQ(answers[0]->button, 7);
    const auto& actions = answers[1]->actions;
    // The five dialog actions keep script order: text, check, select by index, select by item
    // text, and press.
    ASSERT_EQ(actions.size(), 5u);
    EXPECT_EQ(actions[0].kind, drv::DialogAction::SetText);
    EXPECT_EQ(actions[0].text, L"a b");
    EXPECT_EQ(actions[1].kind, drv::DialogAction::Check);
    EXPECT_EQ(actions[1].value, 1);
    EXPECT_EQ(actions[2].kind, drv::DialogAction::Select);
    EXPECT_EQ(actions[2].value, 2);
    EXPECT_EQ(actions[3].text, L"Item");
    EXPECT_EQ(actions[4].kind, drv::DialogAction::Press);
    EXPECT_EQ(actions[4].control, 1);

    // A prompt nobody expected: cancelled, and the script stops right there.
    drv::Reset();
    answers.clear();
    ClearLog();
    code = RunScript(
        "command class=WinTestPlain 2\n"
        "wait-idle\n"
        "command class=WinTestPlain 1\n"
        "quit 0\n");
    // The run ends with drv::kFailureExit and not the quit step's 0, and the log holds command 2
    // alone.
    EXPECT_EQ(code, drv::kFailureExit);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->cancel);
    EXPECT_EQ(Params(WM_COMMAND, frame), (std::vector<WPARAM>{2}));
}

}  // namespace
