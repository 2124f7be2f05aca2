// Common controls: image list masks, toolbar custom draw, clicks and
// drop-downs, tooltips shown through relayed and subclassed mouse moves.
#include "window_test_support.h"

#include "win/commctrl.h"
#include "win/driver.h"
#include "win/gdi.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace wintest;

namespace {

// A bitmap strip of `count` 16x16 images, each filled with its colour and,
// where `hole` is set, a magenta 4x4 square in the middle.
HBITMAP Strip(const std::vector<COLORREF>& colors, const std::vector<bool>& hole) {
    // The screen DC only supplies the display format for the bitmap and is released at once. The
    // caller owns the returned bitmap and must delete it.
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 16 * (int)colors.size(), 16);
    ReleaseDC(nullptr, screen);
    // hole must have at least as many entries as colors.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    for (size_t i = 0; i < colors.size(); i++) {
        RECT rc{(LONG)i * 16, 0, (LONG)i * 16 + 16, 16};
        HBRUSH b = CreateSolidBrush(colors[i]);
        FillRect(dc, &rc, b);
        DeleteObject(b);
        if (hole[i]) {
            // The hole spans x 6 to 10 and y 6 to 10 of each image, so image pixel (8,8) lies
            // inside it and (1,1) and (14,14) lie outside.
            RECT h{(LONG)i * 16 + 6, 6, (LONG)i * 16 + 10, 10};
            HBRUSH m = CreateSolidBrush(RGB(255, 0, 255));
            FillRect(dc, &h, m);
            DeleteObject(m);
        }
    }
    // The bitmap is deselected before the DC is deleted, so the caller can select it elsewhere or
    // hand it to an image list.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bmp;
}

// Each test gets a top-level frame with the common control classes registered. Screen and Click
// turn client points of a control into injected screen input.
class ComctlTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The two flags register every control class the tests below create, including the rebar.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_COOL_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        // frame is the parent of every control created below.
        frame = TopLevel();
    }

    // Screen point of a client point of hwnd.
    static POINT Screen(HWND hwnd, int x, int y) {
        POINT pt{x, y};
        ClientToScreen(hwnd, &pt);
        return pt;
    }

    // The press and the release are pumped separately, so the control handles the button-down
    // before it sees the button-up.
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
    // ILC_MASK is what lets ImageList_AddMasked build a mask for each image.
    HIMAGELIST il = ImageList_Create(16, 16, ILC_MASK | ILC_COLORDDB, 2, 2);
    ASSERT_NE(il, nullptr);
    HBITMAP strip = Strip({RGB(255, 0, 0), RGB(0, 128, 0)}, {true, false});
    // The 32-pixel strip holds two 16-pixel images. The call returns the first one's index, 0, and
    // magenta becomes transparent.
    EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
    EXPECT_EQ(ImageList_GetImageCount(il), 2);
    // A bitmap narrower than one image adds nothing.
    HBITMAP narrow = CreateBitmap(8, 16, 1, 32, nullptr);
    // 8 pixels hold no whole image, so -1 comes back and the count stays 2.
    EXPECT_EQ(ImageList_AddMasked(il, narrow, RGB(255, 0, 255)), -1);
    DeleteObject(narrow);

    // Onto white: the hole lets white through, the rest is the image.
    HDC screen = GetDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(screen, 60, 16);
    ReleaseDC(nullptr, screen);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    RECT all{0, 0, 60, 16};
    // White background, so transparent pixels read back as white.
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    // Image 0 is drawn transparent at x 0, image 1 normally at x 20, and image 0's mask alone at x
    // 40.
    EXPECT_TRUE(ImageList_Draw(il, 0, dc, 0, 0, ILD_TRANSPARENT));
    EXPECT_TRUE(ImageList_Draw(il, 1, dc, 20, 0, ILD_NORMAL));
    EXPECT_TRUE(ImageList_Draw(il, 0, dc, 40, 0, ILD_MASK));
    // Index 2 does not exist, so the draw fails.
    EXPECT_FALSE(ImageList_Draw(il, 2, dc, 0, 0, ILD_NORMAL));
    // (8,8) is image 0's hole showing white, and (41,1) is the mask's opaque part in black. (48,8)
    // is the mask's hole in white, and (18,8) is the untouched gap between images.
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

    // After destruction the handle counts 0 images, and a second destroy is refused.
    EXPECT_TRUE(ImageList_Destroy(il));
    EXPECT_EQ(ImageList_GetImageCount(il), 0);
    EXPECT_FALSE(ImageList_Destroy(il));
}

// One NM_CUSTOMDRAW notification as recorded: stage, item id and item state.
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

    // CCS_NOPARENTALIGN keeps the toolbar where it was created instead of docking it to the frame.
    // Id 1011 returns in each notification's idFrom.
    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
                              0, 0, 400, 30, frame, (HMENU)1011, nullptr, nullptr);
    ASSERT_NE(tb, nullptr);
    // Must come before TB_ADDBUTTONSW so the toolbar reads the TBBUTTON array with the right size.
    SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(tb, TB_SETIMAGELIST, 0, (LPARAM)il);
    SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
    // 101 starts checked, and 102 lacks TBSTATE_ENABLED, so it is disabled. The separator sits
    // between them, and 103 is a drop-down.
    TBBUTTON buttons[] = {
        {0, 101, TBSTATE_ENABLED | TBSTATE_CHECKED, BTNS_CHECK, {}, 0, 0},
        {0, 0, 0, BTNS_SEP, {}, 0, 0},
        {1, 102, 0, BTNS_BUTTON, {}, 0, 0},
        {2, 103, TBSTATE_ENABLED, BTNS_DROPDOWN, {}, 0, 0},
    };
    SendMessageW(tb, TB_ADDBUTTONSW, 4, (LPARAM)buttons);
    // Index 3 counts the separator, so this makes button 103 hot.
    SendMessageW(tb, TB_SETHOTITEM, 3, 0);
    EXPECT_EQ(SendMessageW(tb, TB_GETHOTITEM, 0, 0), 3);

    std::vector<DrawCall> calls;
    // Returning true claims the message, and *result becomes the reply.
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg != WM_NOTIFY || ((NMHDR*)lParam)->code != NM_CUSTOMDRAW) {
            return false;
        }
        NMTBCUSTOMDRAW* cd = (NMTBCUSTOMDRAW*)lParam;
        EXPECT_EQ(cd->nmcd.hdr.hwndFrom, tb);
        EXPECT_EQ(cd->nmcd.hdr.idFrom, 1011u);
        calls.push_back(DrawCall{cd->nmcd.dwDrawStage, cd->nmcd.dwItemSpec, cd->nmcd.uItemState});
        // The prepaint reply asks for per-item and post-paint notifications. 101 asks for its own
        // post-paint, and 103 skips default drawing.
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
    // UpdateWindow paints at once, so every notification has arrived before the comparison below.
    InvalidateRect(tb, nullptr, TRUE);
    UpdateWindow(tb);
    // The separator gets no item notification, and 102 no post-paint because it did not ask. The
    // states follow the buttons: checked, disabled, hot.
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
    // Samples a pixel 4 to the left of the rectangle's centre, clamped to its left edge. The top
    // byte is masked off, so red reads as 0xFF0000.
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
    // 103 replied CDRF_SKIPDEFAULT, so its red image was never drawn.
    EXPECT_NE(pixel(r103), 0xFF0000u);
    cairo_surface_destroy(shot);

    DestroyWindow(tb);
    ImageList_Destroy(il);
}

TEST_F(ComctlTest, ToolbarButtonsClickCheckAndDropDown) {
    // TBSTYLE_LIST puts each label beside its image rather than below it.
    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NOPARENTALIGN | TBSTYLE_LIST,
                              0, 0, 500, 30, frame, (HMENU)1011, nullptr, nullptr);
    SendMessageW(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS);
    // The separator carries id 434 so TB_SETBUTTONINFOW can find it by command. 395 lacks
    // TBSTATE_ENABLED.
    TBBUTTON buttons[] = {
        {I_IMAGENONE, 438, TBSTATE_ENABLED, BTNS_CHECK | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"Check"},
        {0, 434, 0, BTNS_SEP, {}, 0, 0},
        {I_IMAGENONE, 394, TBSTATE_ENABLED, BTNS_DROPDOWN | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"Drop"},
        {I_IMAGENONE, 395, 0, BTNS_BUTTON | BTNS_SHOWTEXT, {}, 0, (INT_PTR)L"Off"},
        {I_IMAGENONE, 396, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, (INT_PTR)L"Tip only"},
    };
    SendMessageW(tb, TB_ADDBUTTONSW, 5, (LPARAM)buttons);
    EXPECT_EQ(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0), 5);
    // Index 2 because the separator counts as a button.
    EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 394, 0), 2);

    // A separator made wide for a child window moves what follows.
    RECT before, sep, after;
    // TB_GETITEMRECT takes an index, while TB_GETRECT below takes a command id.
    SendMessageW(tb, TB_GETITEMRECT, 2, (LPARAM)&before);
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    // TBIF_SIZE widens the separator to 120 pixels.
    info.dwMask = TBIF_SIZE;
    info.cx = 120;
    EXPECT_TRUE(SendMessageW(tb, TB_SETBUTTONINFOW, 434, (LPARAM)&info));
    SendMessageW(tb, TB_GETITEMRECT, 1, (LPARAM)&sep);
    SendMessageW(tb, TB_GETITEMRECT, 2, (LPARAM)&after);
    EXPECT_EQ(sep.right - sep.left, 120);
    EXPECT_EQ(after.left, sep.right);
    EXPECT_GT(after.left, before.left);

    // The reply the TBN_DROPDOWN handler gives; each case sets it before clicking.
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
    // The arrow is hit 3 pixels inside the right edge and the body 3 inside the left. The arrow
    // notifies, and sends a command only for TBDDRET_TREATPRESSED. The body sends a command
    // without notifying, and the disabled button sends nothing.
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
        // Clears the recorded messages so only this click's WM_COMMANDs are counted.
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
    // The first case's single click had left the check button down.
    EXPECT_TRUE(SendMessageW(tb, TB_CHECKBUTTON, 438, FALSE));
    EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 438, 0), TBSTATE_ENABLED);
    // An unknown id gives -1, not 0.
    EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 9999, 0), -1);
    // Hidden buttons take no room.
    RECT tip;
    SendMessageW(tb, TB_GETRECT, 396, (LPARAM)&tip);
    // The hidden button gives up its width, so 396 moves left.
    SendMessageW(tb, TB_HIDEBUTTON, 395, TRUE);
    RECT tipAfter;
    SendMessageW(tb, TB_GETRECT, 396, (LPARAM)&tipAfter);
    EXPECT_LT(tipAfter.left, tip.left);
    // The dump shows the buttons.
    std::string dump = drv::Dump(frame);
    // The dump lists each button's id, flags and label in order, with 395 now both disabled and
    // hidden.
    EXPECT_NE(dump.find("buttons=[438:\"Check\",sep,394:\"Drop\",395:disabled:hidden:\"Off\",396:\"Tip only\"]"),
              std::string::npos)
        << dump;
    DestroyWindow(tb);
}

TEST_F(ComctlTest, TooltipShowsForSubclassedAndRelayedTools) {
    // The canvas is the window both tools belong to, and the tooltip's notifications are watched
    // on it.
    HWND canvas = Child(frame, 5, 0, 0, 400, 300);
    // The size is left at zero; the checks below expect the tip to size itself to its text.
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0,
                               0, 0, canvas, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    // With no initial delay, a tip appears on the first move over a tool.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 0);
    // Wraps text at 120 pixels, so the long first line breaks.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 120);

    const wchar_t* longText = L"Signed by: somebody with a long name\nSecond line";
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // TTF_SUBCLASS makes the tooltip watch the canvas's mouse messages itself. The second tool has
    // no such flag and is reached only through TTM_RELAYEVENT.
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = canvas;
    ti.uId = 1;
    ti.rect = RECT{10, 10, 60, 40};
    ti.lpszText = (LPWSTR)longText;
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, (LPARAM)&ti));
    // Copied from the first tool so it shares the window; uId 2 keeps the two tools apart.
    TTTOOLINFOW cb = ti;
    cb.uFlags = 0;
    cb.uId = 2;
    cb.rect = RECT{100, 100, 150, 150};
    // LPSTR_TEXTCALLBACKW makes the tooltip ask its owner for the text through TTN_GETDISPINFOW.
    cb.lpszText = LPSTR_TEXTCALLBACKW;
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, (LPARAM)&cb));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);

    std::vector<UINT> notes;
    // Records every notification code from the tooltip, and answers tool 2's text request by
    // filling szText.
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
    // Showing can lag the move, so the test polls for up to 3000 ms.
    ASSERT_TRUE(drv::WaitUntil([&] { return IsWindowVisible(tip) != FALSE; }, 3000));
    RECT rc;
    GetWindowRect(tip, &rc);
    // Allows 20 pixels beyond the 120 of wrapped text for the tip's own edges.
    EXPECT_LE(rc.right - rc.left, 120 + 20);
    // One line's height comes from DEFAULT_GUI_FONT, the font the check expects the tip to draw
    // with.
    HDC dc = GetDC(tip);
    TEXTMETRICW tm{};
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    GetTextMetricsW(dc, &tm);
    ReleaseDC(tip, dc);
    EXPECT_GE(rc.bottom - rc.top, 3 * tm.tmHeight);  // wrapped plus the line break
    EXPECT_NE(drv::Dump(nullptr).find("tip=\"Signed by"), std::string::npos);

    // Leaving the tool hides it.
    POINT out = Screen(canvas, 300, 250);
    // (300,250) is outside both tools, so the tip is hidden once the queue is pumped.
    wm::InjectMouseMove(out.x, out.y);
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip));

    // Leaving the program's windows altogether hides it too, although no
    // further move reaches the tool's window.
    wm::InjectMouseMove(in.x, in.y);
    ASSERT_TRUE(drv::WaitUntil([&] { return IsWindowVisible(tip) != FALSE; }, 3000));
    // The leave is reported 5000 pixels away, outside the program's windows, so this alone must
    // hide the tip.
    wm::InjectMouseLeave(in.x + 5000, in.y + 5000);
    EXPECT_TRUE(drv::WaitUntil([&] { return IsWindowVisible(tip) == FALSE; }, 3000));

    // A relayed move over the callback tool asks the owner for the text.
    MSG m{canvas, WM_MOUSEMOVE, 0, MAKELPARAM(120, 120), 0, {}};
    // The relayed message carries the client point (120,120), which lies inside tool 2's rectangle
    // (100,100)-(150,150).
    SendMessageW(tip, TTM_RELAYEVENT, 0, (LPARAM)&m);
    ASSERT_TRUE(drv::WaitUntil([&] { return IsWindowVisible(tip) != FALSE; }, 3000));
    wchar_t text[64];
    // The tip's window text is what it shows, here the owner's answer.
    GetWindowTextW(tip, text, 64);
    EXPECT_STREQ(text, L"From the owner");
    EXPECT_NE(std::find(notes.begin(), notes.end(), TTN_SHOW), notes.end());
    // A click hides it and it stays hidden over the same tool.
    MSG down{canvas, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 120), 0, {}};
    // A relayed press over the tool hides the tip at once and sends TTN_POP.
    SendMessageW(tip, TTM_RELAYEVENT, 0, (LPARAM)&down);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_NE(std::find(notes.begin(), notes.end(), TTN_POP), notes.end());

    // A deleted tool no longer shows.
    SendMessageW(tip, TTM_DELTOOLW, 0, (LPARAM)&ti);
    // Tool 1 is found by the window and uId in ti, which leaves the callback tool.
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    DestroyWindow(tip);
}


// Appends an item as the last child of parent, or at top level for TVI_ROOT. Its lParam is how the
// notification handlers tell items apart. Returns the new item's handle.
HTREEITEM AddItem(HWND tree, HTREEITEM parent, const wchar_t* text, LPARAM param) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = (LPWSTR)text;
    ins.item.lParam = param;
    return (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
}

// TVM_GETITEMRECT takes the item in the rectangle's first bytes.
RECT ItemRect(HWND tree, HTREEITEM item) {
    RECT rc{};
    std::memcpy(&rc, &item, sizeof item);
    // wParam TRUE asks for the label's rectangle only, not the whole row.
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, (LPARAM)&rc));
    return rc;
}

// A tree filled with redrawing off (as the bookmarks of a long document
// are) takes its scroll range once redrawing is on again, not per item:
// working it out per item costs a pass over every item each time.
TEST_F(ComctlTest, TreeViewFilledWithRedrawOffScrollsOnceRedrawn) {
    HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 0, 0, 200, 100, frame,
                                (HMENU)78, nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    // Returns the vertical scroll range's maximum, or -1 when the tree reports no scroll
    // information.
    auto range = [tree] {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_RANGE;
        return GetScrollInfo(tree, SB_VERT, &si) ? si.nMax : -1;
    };
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    for (int i = 0; i < 500; i++) {
        AddItem(tree, TVI_ROOT, L"Entry", i);
    }
    // 500 one-line items give a range of 0 to 499, so 499 here would mean the range was worked out
    // while redrawing was off.
    EXPECT_NE(range(), 499) << "the scroll range was worked out while redrawing was off";
    EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 500);
    // Turning redrawing back on is the one point where the range is worked out.
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    EXPECT_EQ(range(), 499);
    DestroyWindow(tree);
}

// One selection or expansion notification: its code, the action, and the lParams of the old and
// new items, 0 where there is none.
struct TreeNote {
    UINT code;
    UINT action;
    LPARAM oldParam;
    LPARAM newParam;
};

TEST_F(ComctlTest, TreeViewCustomDrawInfoTipsAndSelection) {
    HWND tree = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                                WS_CHILD | WS_VISIBLE | TVS_INFOTIP | TVS_HASBUTTONS | TVS_LINESATROOT |
                                    TVS_SHOWSELALWAYS,
                                0, 0, 300, 200, frame, (HMENU)77, nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    // The lParams 1, 11, 12 and 2 identify the items in every record below.
    HTREEITEM sig1 = AddItem(tree, TVI_ROOT, L"Signature 1", 1);
    HTREEITEM signer = AddItem(tree, sig1, L"Signer", 11);
    HTREEITEM time = AddItem(tree, sig1, L"Time", 12);
    HTREEITEM sig2 = AddItem(tree, TVI_ROOT, L"Signature 2", 2);
    EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 4);
    EXPECT_EQ((HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)sig1), signer);
    EXPECT_EQ((HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)signer), time);
    EXPECT_EQ((HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)time), sig1);
    // The tree's own tooltip window shows its info tips; with no initial delay, a tip appears on
    // the first hover.
    HWND tips = (HWND)SendMessageW(tree, TVM_GETTOOLTIPS, 0, 0);
    ASSERT_NE(tips, nullptr);
    SendMessageW(tips, TTM_SETDELAYTIME, TTDT_INITIAL, 0);

    struct Drawn {
        LPARAM param;
        int level;
    };
    std::vector<Drawn> drawn;
    std::vector<DWORD> stages;
    std::vector<TreeNote> notes;
    bool refuse2 = false;
    std::vector<LPARAM> tipAsks;
    // Claims only notifications from the tree, and replies 0 unless a case sets something else.
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg != WM_NOTIFY || ((NMHDR*)lParam)->hwndFrom != tree) {
            return false;
        }
        NMHDR* hdr = (NMHDR*)lParam;
        *result = 0;
        switch (hdr->code) {
            case NM_CUSTOMDRAW: {
                NMTVCUSTOMDRAW* cd = (NMTVCUSTOMDRAW*)lParam;
                stages.push_back(cd->nmcd.dwDrawStage);
                // CDRF_NOTIFYITEMDRAW asks for one notification per visible item; no post-paint is
                // requested.
                if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
                    *result = CDRF_NOTIFYITEMDRAW;
                } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                    drawn.push_back(Drawn{cd->nmcd.lItemlParam, cd->iLevel});
                    if (cd->nmcd.lItemlParam == 2) {
                        // Sets item 2's label background for the pixel check below.
                        cd->clrTextBk = RGB(0, 255, 0);
                    }
                }
                return true;
            }
            case TVN_GETINFOTIPW: {
                NMTVGETINFOTIPW* it = (NMTVGETINFOTIPW*)lParam;
                tipAsks.push_back(it->lParam);
                EXPECT_EQ(it->cchTextMax, INFOTIPSIZE);
                // Fills the whole buffer without a terminator: the tree
                // must still end the text inside it.
                for (int i = 0; i < it->cchTextMax; i++) {
                    // Writes the 10 characters of the expected prefix, then fills every remaining
                    // slot up to cchTextMax with 'y'.
                    it->pszText[i] = i < 10 ? L"CN=Alice\nX"[i] : L'y';
                }
                return true;
            }
            case TVN_SELCHANGINGW:
            case TVN_SELCHANGEDW:
            case TVN_ITEMEXPANDINGW:
            case TVN_ITEMEXPANDEDW: {
                NMTREEVIEWW* nm = (NMTREEVIEWW*)lParam;
                notes.push_back(TreeNote{hdr->code, nm->action, nm->itemOld.lParam, nm->itemNew.lParam});
                // A TRUE reply to TVN_SELCHANGINGW refuses the change, here only for item 2 once
                // refuse2 is set.
                if (hdr->code == TVN_SELCHANGINGW && refuse2 && nm->itemNew.lParam == 2) {
                    *result = TRUE;
                }
                return true;
            }
            default:
                return false;
        }
    });

    // Collapsed: only the top level is drawn; expanded: the children at
    // level 1, in order.
    UpdateWindow(tree);
    // Expanding sig1 shows its two children. The records are cleared after this so only the next
    // paint counts.
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, (LPARAM)sig1);
    drawn.clear();
    stages.clear();
    UpdateWindow(tree);
    // Four items are drawn: Signature 1, its two children at level 1, then Signature 2.
    ASSERT_EQ(drawn.size(), 4u);
    LPARAM order[] = {1, 11, 12, 2};
    int levels[] = {0, 1, 1, 0};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(drawn[i].param, order[i]);
        EXPECT_EQ(drawn[i].level, levels[i]);
    }
    EXPECT_EQ(stages.front(), (DWORD)CDDS_PREPAINT);
    EXPECT_EQ(std::count(stages.begin(), stages.end(), (DWORD)CDDS_POSTPAINT), 0);  // not asked for
    // The colour the owner chose shows behind item 2's label.
    RECT label = ItemRect(tree, sig2);
    HDC dc = GetDC(tree);
    // One pixel inside the label's top-left corner shows the green chosen for item 2.
    EXPECT_EQ(GetPixel(dc, label.left + 1, label.top + 1), RGB(0, 255, 0));
    ReleaseDC(tree, dc);

    // Hovering the signer's label asks for its info tip and shows it, cut
    // to the buffer.
    RECT signerRect = ItemRect(tree, signer);
    // 4 pixels into the signer's label, half way down, so the hover lands on that item.
    POINT over = Screen(tree, signerRect.left + 4, (signerRect.top + signerRect.bottom) / 2);
    wm::InjectMouseMove(over.x, over.y);
    ASSERT_TRUE(drv::WaitUntil([&] { return IsWindowVisible(tips) != FALSE; }, 3000));
    // Only the hovered item's tip was requested, and only once.
    EXPECT_EQ(tipAsks, std::vector<LPARAM>{11});
    wchar_t shown[2048];
    int n = GetWindowTextW(tips, shown, 2048);
    // The tree ended the text in the buffer's last slot, so INFOTIPSIZE - 1 characters are shown.
    EXPECT_EQ(n, INFOTIPSIZE - 1);
    EXPECT_EQ(std::wstring(shown, 10), L"CN=Alice\nX");

    // Mouse selection, then keys: up, left to the parent, left collapses.
    notes.clear();
    // Clicking Time selects it by mouse and gives the tree focus.
    RECT timeRect = ItemRect(tree, time);
    Click(tree, timeRect.left + 4, (timeRect.top + timeRect.bottom) / 2);
    EXPECT_EQ((HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), time);
    EXPECT_EQ(GetFocus(), tree);
    // Up moves from Time to Signer. Left on a child moves to its parent, Signature 1, and Left on
    // an expanded parent collapses it.
    for (UINT vk : {VK_UP, VK_LEFT, VK_LEFT}) {
        SendMessageW(tree, WM_KEYDOWN, vk, 0);
    }
    // The mouse selection has old lParam 0 because nothing was selected yet. The collapse records
    // carry the item in itemNew and TVE_COLLAPSE as the action.
    std::vector<TreeNote> want = {
        {TVN_SELCHANGINGW, TVC_BYMOUSE, 0, 12},    {TVN_SELCHANGEDW, TVC_BYMOUSE, 0, 12},
        {TVN_SELCHANGINGW, TVC_BYKEYBOARD, 12, 11}, {TVN_SELCHANGEDW, TVC_BYKEYBOARD, 12, 11},
        {TVN_SELCHANGINGW, TVC_BYKEYBOARD, 11, 1},  {TVN_SELCHANGEDW, TVC_BYKEYBOARD, 11, 1},
        {TVN_ITEMEXPANDINGW, TVE_COLLAPSE, 0, 1},   {TVN_ITEMEXPANDEDW, TVE_COLLAPSE, 0, 1},
    };
    ASSERT_EQ(notes.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(notes[i].code, want[i].code) << i;
        EXPECT_EQ(notes[i].action, want[i].action) << i;
        EXPECT_EQ(notes[i].oldParam, want[i].oldParam) << i;
        EXPECT_EQ(notes[i].newParam, want[i].newParam) << i;
    }
    EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, (WPARAM)sig1, TVIS_EXPANDED), 0);

    // The owner may refuse a selection.
    refuse2 = true;
    // The refusal makes TVM_SELECTITEM return FALSE, and the caret stays on sig1.
    EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)sig2));
    EXPECT_EQ((HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), sig1);

    EXPECT_NE(drv::Dump(frame).find("items=[\"Signature 1\"*+[\"Signer\",\"Time\"],\"Signature 2\"]"),
              std::string::npos)
        << drv::Dump(frame);
    // Deleting a branch deletes its children; stale handles are refused.
    EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, (LPARAM)sig1));
    // Removing sig1 took its two children with it, so Signature 2 is left alone.
    EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);
    TVITEMW stale{};
    stale.mask = TVIF_PARAM;
    stale.hItem = signer;
    // signer went with its parent, so its handle is refused.
    EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&stale));
    DestroyWindow(tree);
}

TEST_F(ComctlTest, TabSelectionNotificationsAndOwnerDrawnVerticalTabs) {
    // TCS_VERTICAL stacks the tabs in a column. TCS_OWNERDRAWFIXED sends each tab to the parent as
    // WM_DRAWITEM.
    HWND tab = CreateWindowExW(0, WC_TABCONTROLW, L"",
                               WS_CHILD | WS_VISIBLE | TCS_VERTICAL | TCS_OWNERDRAWFIXED | TCS_FIXEDWIDTH | TCS_HOTTRACK,
                               0, 0, 300, 300, frame, (HMENU)1013, nullptr, nullptr);
    ASSERT_NE(tab, nullptr);
    // Each tab is 44 wide and 41 high, as the rectangle checks below confirm.
    SendMessageW(tab, TCM_SETITEMSIZE, 0, MAKELPARAM(44, 41));
    for (int i = 0; i < 3; i++) {
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = (LPWSTR)(i == 0 ? L"Pages" : i == 1 ? L"Outline" : L"Signatures");
        item.lParam = 100 + i;
        // Each insert returns the new tab's index.
        EXPECT_EQ(SendMessageW(tab, TCM_INSERTITEMW, i, (LPARAM)&item), i);
    }
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
    RECT second;
    ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, 1, (LPARAM)&second));
    EXPECT_EQ(second.right - second.left, 44);
    EXPECT_EQ(second.bottom - second.top, 41);
    RECT first;
    SendMessageW(tab, TCM_GETITEMRECT, 0, (LPARAM)&first);
    // In the column, each tab starts where the one above it ends.
    EXPECT_EQ(second.top, first.bottom);
    // The page area leaves the tab column out.
    RECT page{0, 0, 300, 300};
    // FALSE turns the window rectangle into the page area, which must start right of the 44-pixel
    // tab column.
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, (LPARAM)&page);
    EXPECT_GE(page.left, 44);

    std::vector<std::pair<UINT, LRESULT>> seen;  // code, current selection then
    bool refuse = false;
    std::vector<DRAWITEMSTRUCT> draws;
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg == WM_DRAWITEM) {
            // Copied because lParam points at the structure only while the message is handled.
            draws.push_back(*(DRAWITEMSTRUCT*)lParam);
            *result = TRUE;
            return true;
        }
        if (msg == WM_NOTIFY && ((NMHDR*)lParam)->hwndFrom == tab) {
            UINT code = ((NMHDR*)lParam)->code;
            // A non-zero reply to TCN_SELCHANGING refuses the change while refuse is set.
            if (code == TCN_SELCHANGING || code == TCN_SELCHANGE) {
                // Records the selection when each notification arrives, so TCN_SELCHANGING shows
                // the old tab and TCN_SELCHANGE the new one.
                seen.push_back({code, SendMessageW(tab, TCM_GETCURSEL, 0, 0)});
                *result = code == TCN_SELCHANGING && refuse;
                return true;
            }
        }
        return false;
    });

    // The program's own TCM_SETCURSEL notifies nobody.
    EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 2, 0), 0);
    EXPECT_TRUE(seen.empty());
    // A click: SELCHANGING with the old selection, SELCHANGE with the new.
    Click(tab, (second.left + second.right) / 2, (second.top + second.bottom) / 2);
    ASSERT_EQ(seen.size(), 2u);
    // The click on tab 1 came while tab 2 was selected: 2 before, 1 after.
    EXPECT_EQ(seen[0], (std::pair<UINT, LRESULT>{TCN_SELCHANGING, 2}));
    EXPECT_EQ(seen[1], (std::pair<UINT, LRESULT>{TCN_SELCHANGE, 1}));
    // Keys move along the column; a refusal keeps the tab.
    seen.clear();
    // Down moves from tab 1 to tab 2.
    SendMessageW(tab, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
    refuse = true;
    // Up is refused, so tab 2 stays. Down sent SELCHANGING and SELCHANGE, and the refused Up sent
    // only SELCHANGING, which makes three.
    SendMessageW(tab, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(seen.size(), 3u);

    // Owner drawing: one WM_DRAWITEM per tab, the selected one marked.
    draws.clear();
    InvalidateRect(tab, nullptr, TRUE);
    UpdateWindow(tab);
    // One WM_DRAWITEM per tab, carrying ODT_TAB, the control id, the tab index and the tab's
    // lParam as itemData.
    ASSERT_EQ(draws.size(), 3u);
    for (UINT i = 0; i < 3; i++) {
        EXPECT_EQ(draws[i].CtlType, (UINT)ODT_TAB);
        EXPECT_EQ(draws[i].CtlID, 1013u);
        EXPECT_EQ(draws[i].itemID, i);
        EXPECT_EQ(draws[i].itemData, (ULONG_PTR)(100 + i));
        EXPECT_EQ((draws[i].itemState & ODS_SELECTED) != 0, i == 2);
    }
    // 3 pixels below the first tab's top edge, at its centre, hits tab 0.
    TCHITTESTINFO hit{{(first.left + first.right) / 2, first.top + 3}, 0};
    EXPECT_EQ(SendMessageW(tab, TCM_HITTEST, 0, (LPARAM)&hit), 0);
    EXPECT_EQ(hit.flags, (UINT)TCHT_ONITEM);

    // Hot tracking: the tab under the pointer is drawn hot until the
    // pointer leaves the control.
    auto hotTabs = [&] {
        // Repaints the whole control and returns the indices drawn with ODS_HOTLIGHT.
        draws.clear();
        InvalidateRect(tab, nullptr, TRUE);
        UpdateWindow(tab);
        std::vector<UINT> hot;
        for (const DRAWITEMSTRUCT& d : draws) {
            if (d.itemState & ODS_HOTLIGHT) {
                hot.push_back(d.itemID);
            }
        }
        return hot;
    };
    POINT over = Screen(tab, (first.left + first.right) / 2, (first.top + first.bottom) / 2);
    wm::InjectMouseMove(over.x, over.y);
    Pump();
    EXPECT_EQ(hotTabs(), std::vector<UINT>{0});
    // (350,350) of the frame lies outside the 300 by 300 tab control.
    POINT outside = Screen(frame, 350, 350);
    wm::InjectMouseMove(outside.x, outside.y);
    Pump();
    EXPECT_TRUE(hotTabs().empty());
    DestroyWindow(tab);
}


TEST_F(ComctlTest, ListViewReportItemsSelectionAndCustomDraw) {
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                                0, 0, 400, 200, frame, (HMENU)1001, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    // Full-row selection lets a click anywhere in a row select it, which the click at x 200 relies
    // on.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const wchar_t* headers[] = {L"Signer", L"Time", L"Result"};
    for (int c = 0; c < 3; c++) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.pszText = (LPWSTR)headers[c];
        col.cx = 120;
        // Three columns of 120 pixels each: 0 to 120, 120 to 240 and 240 to 360.
        col.fmt = c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, c, (LPARAM)&col), c);
    }
    const wchar_t* rows[][3] = {{L"Alice", L"2024-01-02", L"Valid"}, {L"Bob", L"2024-02-03", L"Invalid"}};
    for (int r = 0; r < 2; r++) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = r;
        item.pszText = (LPWSTR)rows[r][0];
        item.lParam = 500 + r;
        // Each insert returns the row's index. The custom draw handler checks lParam 500 + r
        // again.
        ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item), r);
        for (int c = 1; c < 3; c++) {
            LVITEMW sub{};
            sub.iSubItem = c;
            sub.pszText = (LPWSTR)rows[r][c];
            // For LVM_SETITEMTEXTW the row comes in wParam; the LVITEMW gives only the column and
            // the text.
            EXPECT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, r, (LPARAM)&sub));
        }
    }
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
    // Texts come back cut to the buffer; a missing subitem is empty.
    wchar_t buf[4];
    LVITEMW get{};
    get.iSubItem = 1;
    get.pszText = buf;
    get.cchTextMax = 4;
    // A 4-character buffer takes 3 characters and the terminator, so the count is 3.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 1, (LPARAM)&get), 3);
    EXPECT_STREQ(buf, L"202");
    get.iSubItem = 7;
    // Column 7 does not exist, so the text is empty and 0 comes back.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 1, (LPARAM)&get), 0);

    struct Change {
        int item;
        UINT oldState, newState;
    };
    std::vector<Change> changes;
    std::vector<std::pair<int, DWORD>> draws;  // item, stage
    std::vector<int> activated, columnClicks;
    // Claims every notification from the list, replying 0 unless custom draw sets a reply.
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg != WM_NOTIFY || ((NMHDR*)lParam)->hwndFrom != list) {
            return false;
        }
        *result = 0;
        NMHDR* hdr = (NMHDR*)lParam;
        if (hdr->code == LVN_ITEMCHANGED) {
            NMLISTVIEW* nm = (NMLISTVIEW*)lParam;
            changes.push_back(Change{nm->iItem, nm->uOldState, nm->uNewState});
        } else if (hdr->code == LVN_ITEMACTIVATE) {
            activated.push_back(((NMITEMACTIVATE*)lParam)->iItem);
        } else if (hdr->code == LVN_COLUMNCLICK) {
            columnClicks.push_back(((NMLISTVIEW*)lParam)->iSubItem);
        } else if (hdr->code == NM_CUSTOMDRAW) {
            NMLVCUSTOMDRAW* cd = (NMLVCUSTOMDRAW*)lParam;
            draws.push_back({(int)cd->nmcd.dwItemSpec, cd->nmcd.dwDrawStage});
            // The prepaint asks for item notifications. Row 1 then asks for one per subitem, and
            // row 0 is drawn by default.
            if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
                *result = CDRF_NOTIFYITEMDRAW;
            } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                EXPECT_EQ(cd->nmcd.lItemlParam, (LPARAM)(500 + cd->nmcd.dwItemSpec));
                *result = cd->nmcd.dwItemSpec == 1 ? CDRF_NOTIFYSUBITEMDRAW : CDRF_DODEFAULT;
            }
        }
        return true;
    });

    // A click selects and focuses the row; a second row takes the single
    // selection; a double click activates; Down moves; the header clicks.
    RECT r0{LVIR_BOUNDS, 0, 0, 0}, r1{LVIR_BOUNDS, 0, 0, 0};
    // LVM_GETITEMRECT reads which rectangle to return from the left field, hence LVIR_BOUNDS
    // there.
    SendMessageW(list, LVM_GETITEMRECT, 0, (LPARAM)&r0);
    SendMessageW(list, LVM_GETITEMRECT, 1, (LPARAM)&r1);
    Click(list, 200, (r0.top + r0.bottom) / 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED), 0);
    Click(list, 10, (r1.top + r1.bottom) / 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED | LVNI_FOCUSED), 1);
    // The two clicks give at least three changes: row 0 selected, row 0 deselected, row 1
    // selected. The first must set both selected and focused.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[0].item, 0);
    EXPECT_EQ(changes[0].newState, (UINT)(LVIS_SELECTED | LVIS_FOCUSED));
    POINT dbl = Screen(list, 10, (r0.top + r0.bottom) / 2);
    // Two press and release pairs are injected back to back and pumped together. They must arrive
    // as one double click on row 0 and activate it once.
    wm::InjectMouseButton(VK_LBUTTON, true, dbl.x, dbl.y);
    wm::InjectMouseButton(VK_LBUTTON, false, dbl.x, dbl.y);
    wm::InjectMouseButton(VK_LBUTTON, true, dbl.x, dbl.y);
    wm::InjectMouseButton(VK_LBUTTON, false, dbl.x, dbl.y);
    Pump();
    EXPECT_EQ(activated, std::vector<int>{0});
    // Down moves the single selection from row 0 to row 1.
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED), 1);
    // y 5 lies in the header and x 130 in the second column, so LVN_COLUMNCLICK reports subitem 1.
    Click(list, 130, 5);
    EXPECT_EQ(columnClicks, std::vector<int>{1});

    // Custom draw: item stages, and subitem stages for the row that asked.
    draws.clear();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    // The prepaint reports item 0. Row 0 gets only its item prepaint, while row 1 gets its item
    // prepaint plus one subitem prepaint per column.
    std::vector<std::pair<int, DWORD>> want = {
        {0, CDDS_PREPAINT},
        {0, CDDS_ITEMPREPAINT},
        {1, CDDS_ITEMPREPAINT},
        {1, CDDS_ITEMPREPAINT | CDDS_SUBITEM},
        {1, CDDS_ITEMPREPAINT | CDDS_SUBITEM},
        {1, CDDS_ITEMPREPAINT | CDDS_SUBITEM},
    };
    EXPECT_EQ(draws, want);
    std::string dump = drv::Dump(frame);
    EXPECT_NE(dump.find("columns=[\"Signer\",\"Time\",\"Result\"] rows=[[\"Alice\",\"2024-01-02\",\"Valid\"],"
                        "[\"Bob\",\"2024-02-03\",\"Invalid\"]*]"),
              std::string::npos)
        << dump;
    // Deleting row 0 leaves one row. Index 5 does not exist, so its delete fails.
    EXPECT_TRUE(SendMessageW(list, LVM_DELETEITEM, 0, 0));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_FALSE(SendMessageW(list, LVM_DELETEITEM, 5, 0));
    DestroyWindow(list);
}

TEST_F(ComctlTest, RebarBandsSetTheBarHeight) {
    // Created with zero size. The checks below expect the width from the parent and the height
    // from the bands.
    HWND rebar = CreateWindowExW(WS_EX_TOOLWINDOW, REBARCLASSNAMEW, L"",
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_VARHEIGHT |
                                     RBS_BANDBORDERS | CCS_NODIVIDER,
                                 0, 0, 0, 0, frame, (HMENU)1012, nullptr, nullptr);
    ASSERT_NE(rebar, nullptr);
    REBARINFO info{sizeof(REBARINFO), 0, nullptr};
    EXPECT_TRUE(SendMessageW(rebar, RB_SETBARINFO, 0, (LPARAM)&info));
    HWND menuBar = Child(frame, 1010, 0, 0, 10, 10);
    HWND toolBar = Child(frame, 1011, 0, 0, 10, 10);
    int heightChanges = 0;
    // Counts RBN_HEIGHTCHANGE and returns false so default handling still runs.
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT*) {
        if (msg == WM_NOTIFY && ((NMHDR*)lParam)->code == RBN_HEIGHTCHANGE) {
            heightChanges++;
        }
        return false;
    });
    REBARBANDINFOW band{};
    band.cbSize = sizeof(band);
    band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_TEXT | RBBIM_ID;
    band.fStyle = RBBS_NOGRIPPER;
    band.lpText = (LPWSTR)L"Menubar";
    band.hwndChild = menuBar;
    band.cxMinChild = 100;
    band.cyMinChild = 22;
    band.wID = 1;
    EXPECT_TRUE(SendMessageW(rebar, RB_INSERTBANDW, (WPARAM)-1, (LPARAM)&band));
    int one = (int)SendMessageW(rebar, RB_GETBARHEIGHT, 0, 0);
    // RBBS_BREAK puts the second band on a new row, so the bar grows by at least that band's
    // 30-pixel minimum.
    band.fStyle = RBBS_NOGRIPPER | RBBS_BREAK;
    band.lpText = (LPWSTR)L"Toolbar";
    band.hwndChild = toolBar;
    band.cyMinChild = 30;
    band.wID = 2;
    EXPECT_TRUE(SendMessageW(rebar, RB_INSERTBANDW, (WPARAM)-1, (LPARAM)&band));
    int two = (int)SendMessageW(rebar, RB_GETBARHEIGHT, 0, 0);
    EXPECT_GE(one, 22);
    EXPECT_GE(two, one + 30);
    EXPECT_EQ(SendMessageW(rebar, RB_GETROWCOUNT, 0, 0), 2);
    // Each insert changed the height once.
    EXPECT_EQ(heightChanges, 2);
    // The bar spans its parent; its window is as high as its rows.
    RECT rc, parent;
    GetWindowRect(rebar, &rc);
    GetClientRect(frame, &parent);
    // The bar spans its parent's client width.
    EXPECT_EQ(rc.right - rc.left, parent.right);
    EXPECT_EQ(rc.bottom - rc.top, two);
    // Children sit inside their bands, below each other.
    RECT m, t;
    GetWindowRect(menuBar, &m);
    GetWindowRect(toolBar, &t);
    // Inserting a band reparents its child into the rebar.
    EXPECT_EQ(GetParent(menuBar), rebar);
    // Each child takes its band's minimum height, 22 and 30.
    EXPECT_EQ(m.bottom - m.top, 22);
    EXPECT_EQ(t.bottom - t.top, 30);
    EXPECT_GE(t.top, m.bottom);
    // Hiding the second band gives the first height back.
    EXPECT_TRUE(SendMessageW(rebar, RB_SHOWBAND, 1, FALSE));
    // Hiding band 1 returns the bar to its one-band height and hides that band's child.
    EXPECT_EQ(SendMessageW(rebar, RB_GETBARHEIGHT, 0, 0), one);
    EXPECT_FALSE(IsWindowVisible(toolBar));
    EXPECT_EQ(SendMessageW(rebar, RB_IDTOINDEX, 2, 0), 1);
    DestroyWindow(rebar);
}

TEST_F(ComctlTest, TrackbarAndProgressPositions) {
    HWND track = CreateWindowExW(0, TRACKBAR_CLASSW, L"", WS_CHILD | WS_VISIBLE | TBS_HORZ, 10, 10, 210, 30, frame,
                                 (HMENU)7, nullptr, nullptr);
    // Range 0 to 200 with a page of 50, so the 300 below is clamped to 200.
    SendMessageW(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 200));
    SendMessageW(track, TBM_SETPAGESIZE, 0, 50);
    SendMessageW(track, TBM_SETPOS, TRUE, 300);
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 200);  // clamped
    std::vector<WPARAM> scrolls;
    // Records the scroll code the trackbar sends with each WM_HSCROLL to its parent.
    OnMessages(frame, [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT*) {
        if (msg == WM_HSCROLL && (HWND)lParam == track) {
            scrolls.push_back(LOWORD(wParam));
        }
        return false;
    });
    // Home jumps to 0 and sends TB_TOP, and its release sends TB_ENDTRACK. Page Down then moves
    // from 0 to 50 and sends TB_PAGEDOWN.
    SendMessageW(track, WM_KEYDOWN, VK_HOME, 0);
    SendMessageW(track, WM_KEYUP, VK_HOME, 0);
    SendMessageW(track, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 50);
    EXPECT_EQ(scrolls, (std::vector<WPARAM>{TB_TOP, TB_ENDTRACK, TB_PAGEDOWN}));
    // A click on the channel far right pages towards it.
    Click(track, 200, 15);
    // The click is right of the thumb at 50, so it moves one page towards it: 50 becomes 100.
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 100);

    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 10, 50, 200, 20, frame, (HMENU)8,
                               nullptr, nullptr);
    SendMessageW(bar, PBM_SETRANGE32, 0, 50);
    // PBM_SETPOS returns the old position, 0, and 60 is clamped to the top of the 0 to 50 range.
    EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 60, 0), 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 50);
    SendMessageW(bar, PBM_SETPOS, 10, 0);
    SendMessageW(bar, PBM_SETSTEP, 15, 0);
    SendMessageW(bar, PBM_STEPIT, 0, 0);
    // Position 10 plus a step of 15 gives 25.
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 25);
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, TRUE, (LPARAM)&range);
    EXPECT_EQ(range.iHigh, 50);
    EXPECT_NE(drv::Dump(frame).find("pos=25 range=0,50"), std::string::npos);
    DestroyWindow(track);
    DestroyWindow(bar);
}

}  // namespace
