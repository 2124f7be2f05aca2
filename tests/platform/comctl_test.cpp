// Common controls: image list masks, toolbar custom draw, clicks and
// drop-downs, tooltips shown through relayed and subclassed mouse moves.
#include "window_test_support.h"

#include "win/commctrl.h"
#include "win/driver.h"
#include "win/gdi.h"

#include <cairo.h>

#include <string>
#include <vector>

using namespace wintest;

namespace {

// A bitmap strip of `count` 16x16 images, each filled with its colour and,
// where `hole` is set, a magenta 4x4 square in the middle.
HBITMAP Strip(const std::vector<COLORREF>& colors, const std::vector<bool>& hole) {
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 16 * (int)colors.size(), 16);
    ReleaseDC(nullptr, screen);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    for (size_t i = 0; i < colors.size(); i++) {
        RECT rc{(LONG)i * 16, 0, (LONG)i * 16 + 16, 16};
        HBRUSH b = CreateSolidBrush(colors[i]);
        FillRect(dc, &rc, b);
        DeleteObject(b);
        if (hole[i]) {
            RECT h{(LONG)i * 16 + 6, 6, (LONG)i * 16 + 10, 10};
            HBRUSH m = CreateSolidBrush(RGB(255, 0, 255));
            FillRect(dc, &h, m);
            DeleteObject(m);
        }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
}

class ComctlTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_COOL_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        frame = TopLevel();
    }

    // Screen point of a client point of hwnd.
    static POINT Screen(HWND hwnd, int x, int y) {
        POINT pt{x, y};
        ClientToScreen(hwnd, &pt);
        return pt;
    }

    static void Click(HWND hwnd, int x, int y) {
        POINT pt = Screen(hwnd, x, y);
        wm::InjectMouseButton(VK_LBUTTON, true, pt.x, pt.y);
        Pump();
        wm::InjectMouseButton(VK_LBUTTON, false, pt.x, pt.y);
        Pump();
    }

    HWND frame = nullptr;
};

TEST_F(ComctlTest, ImageListMasksMagentaAndDraws) {
    HIMAGELIST il = ImageList_Create(16, 16, ILC_MASK | ILC_COLORDDB, 2, 2);
    ASSERT_NE(il, nullptr);
    HBITMAP strip = Strip({RGB(255, 0, 0), RGB(0, 128, 0)}, {true, false});
    EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
    EXPECT_EQ(ImageList_GetImageCount(il), 2);
    // A bitmap narrower than one image adds nothing.
    HBITMAP narrow = CreateBitmap(8, 16, 1, 32, nullptr);
    EXPECT_EQ(ImageList_AddMasked(il, narrow, RGB(255, 0, 255)), -1);
    DeleteObject(narrow);

    // Onto white: the hole lets white through, the rest is the image.
    HDC screen = GetDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(screen, 60, 16);
    ReleaseDC(nullptr, screen);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    RECT all{0, 0, 60, 16};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(ImageList_Draw(il, 0, dc, 0, 0, ILD_TRANSPARENT));
    EXPECT_TRUE(ImageList_Draw(il, 1, dc, 20, 0, ILD_NORMAL));
    EXPECT_TRUE(ImageList_Draw(il, 0, dc, 40, 0, ILD_MASK));
    EXPECT_FALSE(ImageList_Draw(il, 2, dc, 0, 0, ILD_NORMAL));
    struct Probe {
        int x, y;
        COLORREF want;
    } probes[] = {
        {1, 1, RGB(255, 0, 0)},       {8, 8, RGB(255, 255, 255)}, {14, 14, RGB(255, 0, 0)},
        {28, 8, RGB(0, 128, 0)},      {41, 1, RGB(0, 0, 0)},       {48, 8, RGB(255, 255, 255)},
        {18, 8, RGB(255, 255, 255)},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(GetPixel(dc, p.x, p.y), p.want) << p.x << "," << p.y;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(target);
    DeleteObject(strip);

    EXPECT_TRUE(ImageList_Remove(il, 0));
    EXPECT_EQ(ImageList_GetImageCount(il), 1);
    EXPECT_TRUE(ImageList_Destroy(il));
    EXPECT_EQ(ImageList_GetImageCount(il), 0);
    EXPECT_FALSE(ImageList_Destroy(il));
}

struct DrawCall {
    DWORD stage;
    DWORD_PTR item;
    UINT state;
};

TEST_F(ComctlTest, ToolbarCustomDrawStagesInOrder) {
    HIMAGELIST il = ImageList_Create(16, 16, ILC_MASK | ILC_COLORDDB, 3, 1);
    HBITMAP strip = Strip({RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 0, 0)}, {false, false, false});
    ImageList_AddMasked(il, strip, RGB(255, 0, 255));
    DeleteObject(strip);

    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
                              0, 0, 400, 30, frame, (HMENU)1011, nullptr, nullptr);
    ASSERT_NE(tb, nullptr);
    SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(tb, TB_SETIMAGELIST, 0, (LPARAM)il);
    SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
    TBBUTTON buttons[] = {
        {0, 101, TBSTATE_ENABLED | TBSTATE_CHECKED, BTNS_CHECK, {}, 0, 0},
        {0, 0, 0, BTNS_SEP, {}, 0, 0},
        {1, 102, 0, BTNS_BUTTON, {}, 0, 0},
        {2, 103, TBSTATE_ENABLED, BTNS_DROPDOWN, {}, 0, 0},
    };
    SendMessageW(tb, TB_ADDBUTTONSW, 4, (LPARAM)buttons);
    SendMessageW(tb, TB_SETHOTITEM, 3, 0);
    EXPECT_EQ(SendMessageW(tb, TB_GETHOTITEM, 0, 0), 3);

    std::vector<DrawCall> calls;
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg != WM_NOTIFY || ((NMHDR*)lParam)->code != NM_CUSTOMDRAW) {
            return false;
        }
        NMTBCUSTOMDRAW* cd = (NMTBCUSTOMDRAW*)lParam;
        EXPECT_EQ(cd->nmcd.hdr.hwndFrom, tb);
        EXPECT_EQ(cd->nmcd.hdr.idFrom, 1011u);
        calls.push_back(DrawCall{cd->nmcd.dwDrawStage, cd->nmcd.dwItemSpec, cd->nmcd.uItemState});
        switch (cd->nmcd.dwDrawStage) {
            case CDDS_PREPAINT:
                *result = CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
                break;
            case CDDS_ITEMPREPAINT:
                *result = cd->nmcd.dwItemSpec == 101 ? CDRF_NOTIFYPOSTPAINT
                          : cd->nmcd.dwItemSpec == 103 ? CDRF_SKIPDEFAULT
                                                       : CDRF_DODEFAULT;
                break;
            default:
                *result = CDRF_DODEFAULT;
        }
        return true;
    });
    InvalidateRect(tb, nullptr, TRUE);
    UpdateWindow(tb);
    std::vector<DrawCall> want = {
        {CDDS_PREPAINT, 0, 0},
        {CDDS_ITEMPREPAINT, 101, CDIS_CHECKED},
        {CDDS_ITEMPOSTPAINT, 101, CDIS_CHECKED},
        {CDDS_ITEMPREPAINT, 102, CDIS_DISABLED},
        {CDDS_ITEMPREPAINT, 103, CDIS_HOT},
        {CDDS_POSTPAINT, 0, 0},
    };
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(calls[i].stage, want[i].stage) << i;
        EXPECT_EQ(calls[i].item, want[i].item) << i;
        EXPECT_EQ(calls[i].state, want[i].state) << i;
    }

    // The default drawing showed button 101's image; 103 was skipped.
    cairo_surface_t* shot = drv::Snapshot(frame, true);
    ASSERT_NE(shot, nullptr);
    auto pixel = [&](RECT rc) {
        cairo_surface_flush(shot);
        const unsigned char* data = cairo_image_surface_get_data(shot);
        int stride = cairo_image_surface_get_stride(shot);
        int cx = (rc.left + rc.right) / 2 - 4, cy = (rc.top + rc.bottom) / 2;
        if (cx < rc.left) {
            cx = rc.left;
        }
        return *(const uint32_t*)(data + cy * stride + cx * 4) & 0xFFFFFF;
    };
    RECT r101, r103;
    SendMessageW(tb, TB_GETRECT, 101, (LPARAM)&r101);
    SendMessageW(tb, TB_GETRECT, 103, (LPARAM)&r103);
    EXPECT_EQ(pixel(r101), 0xFF0000u);
    EXPECT_NE(pixel(r103), 0xFF0000u);
    cairo_surface_destroy(shot);

    DestroyWindow(tb);
    ImageList_Destroy(il);
}

TEST_F(ComctlTest, ToolbarButtonsClickCheckAndDropDown) {
    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NOPARENTALIGN | TBSTYLE_LIST,
                              0, 0, 500, 30, frame, (HMENU)1011, nullptr, nullptr);
    SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS);
    TBBUTTON buttons[] = {
        {I_IMAGENONE, 438, TBSTATE_ENABLED, BTNS_CHECK | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"Check"},
        {0, 434, 0, BTNS_SEP, {}, 0, 0},
        {I_IMAGENONE, 394, TBSTATE_ENABLED, BTNS_DROPDOWN | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"Drop"},
        {I_IMAGENONE, 395, 0, BTNS_BUTTON | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"Off"},
        {I_IMAGENONE, 396, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, (INT_PTR)L"Tip only"},
    };
    SendMessageW(tb, TB_ADDBUTTONSW, 5, (LPARAM)buttons);
    EXPECT_EQ(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0), 5);
    EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 394, 0), 2);

    // A separator made wide for a child window moves what follows.
    RECT before, sep, after;
    SendMessageW(tb, TB_GETITEMRECT, 2, (LPARAM)&before);
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_SIZE;
    info.cx = 120;
    EXPECT_TRUE(SendMessageW(tb, TB_SETBUTTONINFOW, 434, (LPARAM)&info));
    SendMessageW(tb, TB_GETITEMRECT, 1, (LPARAM)&sep);
    SendMessageW(tb, TB_GETITEMRECT, 2, (LPARAM)&after);
    EXPECT_EQ(sep.right - sep.left, 120);
    EXPECT_EQ(after.left, sep.right);
    EXPECT_GT(after.left, before.left);

    int dropAnswer = TBDDRET_DEFAULT;
    int drops = 0;
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg == WM_NOTIFY && ((NMHDR*)lParam)->code == TBN_DROPDOWN) {
            drops++;
            EXPECT_EQ(((NMTOOLBARW*)lParam)->iItem, 394);
            *result = dropAnswer;
            return true;
        }
        return false;
    });
    auto center = [&](int id) {
        RECT rc;
        SendMessageW(tb, TB_GETRECT, id, (LPARAM)&rc);
        return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    };
    RECT drop;
    SendMessageW(tb, TB_GETRECT, 394, (LPARAM)&drop);
    struct Case {
        const char* name;
        POINT at;
        int answer;
        int commands;  // WM_COMMANDs with the button's id
        int id;
        int drops;
    } cases[] = {
        {"check button", center(438), 0, 1, 438, 0},
        {"drop-down arrow, handled", POINT{drop.right - 3, center(394).y}, TBDDRET_DEFAULT, 0, 394, 1},
        {"drop-down arrow, treat as pressed", POINT{drop.right - 3, center(394).y}, TBDDRET_TREATPRESSED, 1, 394, 1},
        {"drop-down body", POINT{drop.left + 3, center(394).y}, TBDDRET_DEFAULT, 1, 394, 0},
        {"disabled button", center(395), 0, 0, 395, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dropAnswer = c.answer;
        drops = 0;
        ClearLog();
        Click(tb, c.at.x, c.at.y);
        int commands = 0;
        for (const Recorded& m : Messages(WM_COMMAND, frame)) {
            EXPECT_EQ(LOWORD(m.wParam), c.id);
            EXPECT_EQ((HWND)m.lParam, tb);
            commands++;
        }
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(drops, c.drops);
    }
    // The check button stayed down; state flags as the program reads them.
    EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 438, 0), TBSTATE_ENABLED | TBSTATE_CHECKED);
    EXPECT_TRUE(SendMessageW(tb, TB_CHECKBUTTON, 438, FALSE));
    EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 438, 0), TBSTATE_ENABLED);
    EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 9999, 0), -1);
    // Hidden buttons take no room.
    RECT tip;
    SendMessageW(tb, TB_GETRECT, 396, (LPARAM)&tip);
    SendMessageW(tb, TB_HIDEBUTTON, 395, TRUE);
    RECT tipAfter;
    SendMessageW(tb, TB_GETRECT, 396, (LPARAM)&tipAfter);
    EXPECT_LT(tipAfter.left, tip.left);
    // The dump shows the buttons.
    std::string dump = drv::Dump(frame);
    EXPECT_NE(dump.find("buttons=[438:\"Check\",sep,394:\"Drop\",395:disabled:hidden:\"Off\",396:\"Tip only\"]"),
              std::string::npos)
        << dump;
    DestroyWindow(tb);
}

TEST_F(ComctlTest, TooltipShowsForSubclassedAndRelayedTools) {
    HWND canvas = Child(frame, 5, 0, 0, 400, 300);
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0,
                               0, 0, canvas, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 0);
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 120);

    const wchar_t* longText = L"Signed by: somebody with a long name\nSecond line";
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = canvas;
    ti.uId = 1;
    ti.rect = RECT{10, 10, 60, 40};
    ti.lpszText = (LPWSTR)longText;
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, (LPARAM)&ti));
    TTTOOLINFOW cb = ti;
    cb.uFlags = 0;
    cb.uId = 2;
    cb.rect = RECT{100, 100, 150, 150};
    cb.lpszText = LPSTR_TEXTCALLBACKW;
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, (LPARAM)&cb));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);

    std::vector<UINT> notes;
    OnMessages(canvas, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg == WM_NOTIFY && ((NMHDR*)lParam)->hwndFrom == tip) {
            NMHDR* hdr = (NMHDR*)lParam;
            notes.push_back(hdr->code);
            if (hdr->code == TTN_GETDISPINFOW) {
                EXPECT_EQ(hdr->idFrom, 2u);
                wcscpy(((NMTTDISPINFOW*)lParam)->szText, L"From the owner");
            }
            *result = 0;
            return true;
        }
        return false;
    });

    // The subclassed tool: a move inside shows the tip, wrapped to the
    // width and with both lines.
    POINT in = Screen(canvas, 20, 20);
    wm::InjectMouseMove(in.x, in.y);
    ASSERT_TRUE(drv::WaitUntil([&] { return IsWindowVisible(tip) != FALSE; }, 3000));
    RECT rc;
    GetWindowRect(tip, &rc);
    EXPECT_LE(rc.right - rc.left, 120 + 20);
    HDC dc = GetDC(tip);
    TEXTMETRICW tm{};
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    GetTextMetricsW(dc, &tm);
    ReleaseDC(tip, dc);
    EXPECT_GE(rc.bottom - rc.top, 3 * tm.tmHeight);  // wrapped plus the line break
    EXPECT_NE(drv::Dump(nullptr).find("tip=\"Signed by"), std::string::npos);

    // Leaving the tool hides it.
    POINT out = Screen(canvas, 300, 250);
    wm::InjectMouseMove(out.x, out.y);
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip));

    // A relayed move over the callback tool asks the owner for the text.
    MSG m{canvas, WM_MOUSEMOVE, 0, MAKELPARAM(120, 120), 0, {}};
    SendMessageW(tip, TTM_RELAYEVENT, 0, (LPARAM)&m);
    ASSERT_TRUE(drv::WaitUntil([&] { return IsWindowVisible(tip) != FALSE; }, 3000));
    wchar_t text[64];
    GetWindowTextW(tip, text, 64);
    EXPECT_STREQ(text, L"From the owner");
    EXPECT_NE(std::find(notes.begin(), notes.end(), TTN_SHOW), notes.end());
    // A click hides it and it stays hidden over the same tool.
    MSG down{canvas, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 120), 0, {}};
    SendMessageW(tip, TTM_RELAYEVENT, 0, (LPARAM)&down);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_NE(std::find(notes.begin(), notes.end(), TTN_POP), notes.end());

    // A deleted tool no longer shows.
    SendMessageW(tip, TTM_DELTOOLW, 0, (LPARAM)&ti);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    DestroyWindow(tip);
}

}  // namespace
