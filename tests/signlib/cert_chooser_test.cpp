// The certificate selection dialog driven as a user would, and the
// certificate viewer it opens.
#include "cert_test_support.h"

#include "crypt/cryptui.h"
#include "resources/resource.h"
#include "signlib/CertificateChooser.h"
#include "signlib/CertificateList.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/driver.h"
#include "win/input.h"
#include "win/metrics.h"

#include <cstdlib>

using namespace certtest;

namespace {

// Each fixture test starts with three certificates (signer, mailer, server) placed in the MY store
// and read back into set, so the dialog always has three rows. The driver is reset on both sides
// so that scripted answers and recorded failures never carry over between tests.
class ChooserTest : public CertWorld {
  protected:
    void SetUp() override {
        CertWorld::SetUp();
        ToMy("signer");
        ToMy("mailer");
        ToMy("server");
        // ExtractCertificatesFromLocalStore appends to set, so set must be empty here for the
        // count of 3 to hold.
        ASSERT_EQ(ExtractCertificatesFromLocalStore(L"MY", set), NORV_OK);
        ASSERT_EQ(set.size(), 3u);
        drv::Reset();
    }
    void TearDown() override {
        drv::Reset();
        // Only set is freed; sets built from its elements elsewhere in the tests share these
        // contexts and are never freed themselves.
        FreeCertContextSet(set);
        CertWorld::TearDown();
    }
    CertContextSet set;
};

// Returns the certificate's common name as GetCertCN reports it.
std::wstring CnOf(PCCERT_CONTEXT c) {
    WCHAR* cn = nullptr;
    GetCertCN(c, &cn, nullptr);
    return Text(cn);
}

// A version-0 block of the program's module, for the active window.
SelectCertificateParams Block0(BOOL alwaysShow = FALSE) {
    // Zero-initialised so that every field other than the version and bAlwaysShow is empty.
    SelectCertificateParams b{};
    b.dwVersion = 0;
    b.v0.bAlwaysShow = alwaysShow;
    return b;
}

// Written by DumpAndCancel from inside the dialog's message loop, then read by the test once the
// dialog call has returned.
std::string gDump;

// Runs inside the dialog's own loop: looks at the dialog, then cancels it.
void DumpAndCancel(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = drv::Find("#32770");
    // The timer can fire before the dialog or its list (id 1001) exists. Returning leaves the
    // timer running, so the next tick tries again.
    if (!dialog || !drv::Find("#32770/id=1001")) {
        return;
    }
    // Killed before the dump so that a later tick cannot dump or cancel a second time.
    KillTimer(nullptr, id);
    gDump = drv::Dump(dialog);
    // Posted rather than sent, so the dialog handles the cancel through its own loop after this
    // callback returns.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

// The rows come hardware first, then by name without regard to case; the
// scripted answer selects a row and presses OK or Cancel, which the caller
// gets as the user's cancellation.
TEST_F(ChooserTest, DriverSelectsARowOrCancels) {
    using A = drv::DialogAction;
    // A null chosen means the call must leave the output pointer null. The row indices follow the
    // sorted order: 0 localhost, 1 Mailer, 2 Signer.
    struct Case {
        std::vector<A> actions;
        HRESULT result;
        const wchar_t* chosen;
    } cases[] = {
        {{A{A::Select, 1001, L"", 2}, A{A::Press, IDOK, L"", 0}}, NORV_OK, L"Velloran Test Signer"},
        {{A{A::Select, 1001, L"", 1}, A{A::Press, IDOK, L"", 0}}, NORV_OK, L"Velloran Test Mailer"},
        {{A{A::Press, IDOK, L"", 0}}, NORV_OK, L"localhost"},  // the first row is selected at first
        {{A{A::Select, 1001, L"", 2}, A{A::Press, IDCANCEL, L"", 0}}, (HRESULT)0xA0071002, nullptr},
    };
    drv::SetActive(true);
    SelectCertificateParams block = Block0();
    for (const Case& c : cases) {
        // Each case queues its own answer before the call, so a case that does not consume it
        // would show up in Failures.
        drv::ExpectDialog(101, c.actions);
        PCCERT_CONTEXT chosen = nullptr;
        EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&block, set, &chosen), c.result);
        if (c.chosen) {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(CnOf(chosen), c.chosen);
            // The chooser hands back a context that the caller must free, one per successful case.
            CertFreeCertificateContext(chosen);
        } else {
            EXPECT_EQ(chosen, nullptr);
        }
    }
    EXPECT_TRUE(drv::Failures().empty());
}

// The store layer reports through the last error: the user's cancellation,
// and a block of a version it does not know (without showing anything).
TEST_F(ChooserTest, FromStoreReportsThroughTheLastError) {
    // An in-memory store holding the fixture's three certificates. The set keeps its own
    // references, so TearDown still frees them.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    for (PCCERT_CONTEXT c : set) {
        ASSERT_TRUE(CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_USE_EXISTING, nullptr));
    }
    drv::SetActive(true);
    drv::ExpectDialog(101, {drv::DialogAction{drv::DialogAction::Press, IDCANCEL, L"", 0}});
    SelectCertificateParams block = Block0();
    // The last error is cleared first so that the value checked afterwards must come from this
    // call.
    SetLastError(0);
    EXPECT_EQ(CustomCryptUIDlgSelectCertificateFromStore(store, &block), nullptr);
    EXPECT_EQ(GetLastError(), 0x20001002u);

    // A version the chooser does not know is refused before any dialog appears. No answer is
    // queued for this call, so an unexpected dialog would be recorded as a failure.
    block.dwVersion = 2;
    SetLastError(0);
    EXPECT_EQ(CustomCryptUIDlgSelectCertificateFromStore(store, &block), nullptr);
    EXPECT_EQ(GetLastError(), 87u);
    PCCERT_CONTEXT chosen = nullptr;
    // The selection call reports the same refusal as an HRESULT: 0x80070057 is the Win32 code 87
    // (0x57) wrapped as a failure HRESULT.
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&block, set, &chosen), (HRESULT)0x80070057);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_TRUE(drv::Failures().empty());
    // Zero pending answers shows that the single Cancel answer was used by the first call and
    // nothing else.
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    CertCloseStore(store, 0);
}

// A single candidate is taken without a dialog (the driver would record an
// unanswered one), unless a version-0 block asks to show it anyway.
TEST_F(ChooserTest, SingleCandidateIsTakenWithoutAsking) {
    // one borrows set[0]'s context without owning it. Only the fixture's set is freed, so freeing
    // one as well would free the context twice.
    CertContextSet one{set[0]};
    SelectCertificateParams v1{};
    v1.dwVersion = 1;
    v1.v1.pwszCaption = L"Pick";
    drv::SetActive(true);
    // Neither a plain version-0 block nor a version-1 block shows a dialog for a single candidate.
    // No answer is queued, so a dialog appearing would count as a failure.
    for (SelectCertificateParams block : {Block0(), v1}) {
        PCCERT_CONTEXT chosen = nullptr;
        ASSERT_EQ(CustomCryptUIDlgSelectCertificate(&block, one, &chosen), NORV_OK);
        EXPECT_EQ(CnOf(chosen), CnOf(set[0]));
        CertFreeCertificateContext(chosen);
    }
    EXPECT_TRUE(drv::Failures().empty());

    // With bAlwaysShow set, the dialog does appear. Pressing OK on its only, preselected row
    // returns that same certificate.
    drv::ExpectDialog(101, {drv::DialogAction{drv::DialogAction::Press, IDOK, L"", 0}});
    SelectCertificateParams always = Block0(TRUE);
    PCCERT_CONTEXT chosen = nullptr;
    ASSERT_EQ(CustomCryptUIDlgSelectCertificate(&always, one, &chosen), NORV_OK);
    EXPECT_EQ(CnOf(chosen), CnOf(set[0]));
    CertFreeCertificateContext(chosen);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_TRUE(drv::Failures().empty());
}

// Opened for a person (no scripted answer): the dump lists the rows in the
// dialog's order, the first selected, under the template's texts or those of
// a version-1 block.
TEST_F(ChooserTest, DumpShowsTheRowsAndTheBlocksTexts) {
    SelectCertificateParams v1{};
    v1.dwVersion = 1;
    v1.v1.pwszCaption = L"Choose the signer";
    v1.v1.pwszOkText = L"Sign";
    v1.v1.pwszCancelText = L"Not now";
    struct Case {
        SelectCertificateParams block;
        const char* texts[3];
    } cases[] = {
        {Block0(), {"title=\"Windows Security\"", "title=\"OK\"", "title=\"Cancel\""}},
        {v1, {"title=\"Choose the signer\"", "title=\"Sign\"", "title=\"Not now\""}},
    };
    for (const Case& c : cases) {
        // Cleared so that a dump left over from the previous case cannot satisfy this case's
        // checks.
        gDump.clear();
        // A thread timer (null window) with a 10 ms period. Its callback is dispatched by the
        // dialog's modal loop, which is the only place the open dialog can be inspected.
        UINT_PTR timer = SetTimer(nullptr, 0, 10, DumpAndCancel);
        ASSERT_NE(timer, 0u);
        PCCERT_CONTEXT chosen = nullptr;
        // Cancelling through the posted IDCANCEL gives the same result as a scripted Cancel.
        EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&c.block, set, &chosen), (HRESULT)0xA0071002);
        // Also stops the timer if the callback never found the dialog and never killed it itself.
        KillTimer(nullptr, timer);
        for (const char* text : c.texts) {
            EXPECT_NE(gDump.find(text), std::string::npos) << text << "\n" << gDump;
        }
        // The dump's list line confirms three rows in sorted order with row 0 selected.
        EXPECT_NE(gDump.find("count=3 sel=0 items=[\"localhost\",\"Velloran Test Mailer\",\"Velloran Test Signer\"]"),
                  std::string::npos)
            << gDump;
    }
}

TEST_F(ChooserTest, ViewerShowsTheCertificateAndCloses) {
    PCCERT_CONTEXT signer = Context("signer.pem");
    ASSERT_NE(signer, nullptr);
    // The viewer's text must contain the subject DN, the validity, and the SHA-1 thumbprint.
    std::wstring text = CertificateViewerText(signer);
    EXPECT_NE(text.find(L"Subject: "), std::wstring::npos);
    EXPECT_NE(text.find(L"CN=Velloran Test Signer"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Valid from: "), std::wstring::npos);
    BYTE hash[20];
    DWORD n = sizeof(hash);
    ASSERT_TRUE(CertGetCertificateContextProperty(signer, CERT_SHA1_HASH_PROP_ID, hash, &n));
    wchar_t first[4];
    // Formats the first hash byte as two lower-case hex digits plus a space. The 4-wide buffer
    // holds those three characters and the terminator, which matches how the thumbprint text
    // begins.
    swprintf(first, 4, L"%02x ", hash[0]);
    EXPECT_NE(text.find(std::wstring(L"Thumbprint: ") + first), std::wstring::npos) << text;

    drv::SetActive(true);
    drv::ExpectDialog(0, {drv::DialogAction{drv::DialogAction::Press, IDOK, L"", 0}});
    CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
    view.dwSize = sizeof(view);
    view.pCertContext = signer;
    // Preset to TRUE so that the expected FALSE proves the viewer wrote the flag.
    BOOL changed = TRUE;
    EXPECT_TRUE(CryptUIDlgViewCertificateW(&view, &changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(drv::Failures().empty());
    view.pCertContext = nullptr;
    // With no certificate context, the viewer fails at once with last error 87 and shows no
    // dialog.
    EXPECT_FALSE(CryptUIDlgViewCertificateW(&view, nullptr));
    EXPECT_EQ(GetLastError(), 87u);
    CertFreeCertificateContext(signer);
}

namespace {

// ARGB of an image's pixel and RGB of a DC's are compared channel by
// channel, with room for the scaling's rounding.
bool Near(COLORREF dc, Gdiplus::Color image) {
    // Each channel may differ by up to 4. For example, a DC red of 200 still matches an image red
    // of 196 to 204.
    return abs((int)GetRValue(dc) - image.GetR()) <= 4 && abs((int)GetGValue(dc) - image.GetG()) <= 4 &&
           abs((int)GetBValue(dc) - image.GetB()) <= 4;
}

Gdiplus::Color CentreOf(UINT id) {
    Gdiplus::Image* image = nullptr;
    EXPECT_EQ(LoadImageFromResource(nullptr, id, &image), S_OK);
    Gdiplus::Color c;
    if (image) {
        // The centre pixel serves as a fingerprint that tells one image apart from another. A
        // failed load leaves c at its default value.
        static_cast<Gdiplus::Bitmap*>(image)->GetPixel((INT)image->GetWidth() / 2, (INT)image->GetHeight() / 2, &c);
    }
    delete image;
    return c;
}

}  // namespace

TEST(ChooserImages, ResourcesDecodeAndBadBytesFail) {
    struct {
        UINT id;
        UINT size;
    } images[] = {{IDB_CERTIFICATE_SYSTEM, 128}, {IDB_CERTIFICATE_KEY, 128}, {IDB_CERTIFICATE_FRAME, 62}};
    for (const auto& i : images) {
        Gdiplus::Image* image = nullptr;
        ASSERT_EQ(LoadImageFromResource(nullptr, i.id, &image), S_OK) << i.id;
        EXPECT_EQ(image->GetWidth(), i.size);
        EXPECT_EQ(image->GetHeight(), i.size);
        delete image;
    }
    Gdiplus::Image* image = nullptr;
    // An id with no image resource gives the Win32 not-found error as an HRESULT and leaves the
    // output null.
    EXPECT_EQ(LoadImageFromResource(nullptr, 108, &image), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(image, nullptr);

    const BYTE junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
    struct {
        const BYTE* data;
        DWORD length;
        HRESULT result;
    } bad[] = {{nullptr, 8, E_INVALIDARG}, {junk, 0, E_INVALIDARG}, {junk, sizeof(junk), E_POINTER}};
    for (const auto& b : bad) {
        image = nullptr;
        EXPECT_EQ(_LoadImageFromData(b.data, b.length, &image), b.result);
        EXPECT_EQ(image, nullptr);
    }
}

// A row drawn off-screen shows the key image for a hardware item and the
// system image otherwise, at DPI/6-2 and DPI*48/96 square, inside the frame.
TEST(ChooserImages, RowShowsTheImageOfItsKind) {
    Gdiplus::Color key = CentreOf(IDB_CERTIFICATE_KEY);
    Gdiplus::Color system = CentreOf(IDB_CERTIFICATE_SYSTEM);
    // The check below can only tell hardware rows from others if the two images differ at their
    // centres.
    ASSERT_FALSE(Near(RGB(key.GetR(), key.GetG(), key.GetB()), system));
    struct {
        bool hardware;
        int dpi;
    } cases[] = {{true, 96}, {false, 96}, {true, 192}, {false, 144}};
    for (const auto& c : cases) {
        std::vector<CertificateItem> items(1);
        items[0].commonName = L"Alice";
        items[0].hardware = c.hardware;
        CCertificateList list;
        ASSERT_EQ(list.Initialize(nullptr, &items, true), S_OK);
        list.SetDPI(c.dpi);
        // The width scales 400 px by DPI (800 at 192), and the height comes from the list's own
        // measure at that DPI.
        int w = 400 * c.dpi / 96, h = (int)list.OnMeasureItem();
        HDC dc = CreateCompatibleDC(nullptr);
        // The bitmap is made compatible with the screen DC so that it has colour; one made from
        // the new memory DC would be monochrome.
        HBITMAP bitmap = CreateCompatibleBitmap(GetDC(nullptr), w, h);
        // The previous bitmap is kept so it can be reselected before deleting ours, because a
        // bitmap still selected into a DC cannot be deleted.
        HGDIOBJ old = SelectObject(dc, bitmap);
        DRAWITEMSTRUCT d{};
        d.CtlType = ODT_LISTBOX;
        d.itemID = 0;
        d.hDC = dc;
        d.rcItem = RECT{0, 0, w, h};
        list.OnDrawItem(d);
        // The image's offset DPI/6-2 plus half its side DPI*24/96 gives its centre. At 96 DPI that
        // is 16-2+24 = 38; at 144 it is 58; at 192 it is 78.
        int centre = c.dpi / 6 - 2 + c.dpi * 24 / 96;
        COLORREF at = GetPixel(dc, centre, centre);
        EXPECT_TRUE(Near(at, c.hardware ? key : system)) << c.hardware << " " << c.dpi << " " << std::hex << at;
        // x=2 lies left of the frame, so that pixel must still be the white background.
        EXPECT_EQ(GetPixel(dc, 2, h / 2), RGB(255, 255, 255));  // left of the frame
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
}

TEST(ChooserMetrics, DpiMetricsAndSystemVersion) {
    // Clears any DPI or version overrides left by earlier tests before reading the baseline
    // metric.
    wm::ResetSystemSettings();
    int frame = GetSystemMetrics(SM_CYFIXEDFRAME);
    EXPECT_EQ(GetSystemMetricsWithDpi(SM_CYFIXEDFRAME, 96), frame);
    // A frame metric scales with DPI (192 doubles it), but the screen height is returned unscaled.
    EXPECT_EQ(GetSystemMetricsWithDpi(SM_CYFIXEDFRAME, 192), 2 * frame);
    EXPECT_EQ(GetSystemMetricsWithDpi(SM_CYSCREEN, 192), GetSystemMetrics(SM_CYSCREEN));
    // No DPI-aware answer: the plain metric.
    EXPECT_EQ(GetSystemMetricsWithDpi(SM_CYFIXEDFRAME, 0), frame);
    EXPECT_EQ(GetWindowDPI(nullptr), 96);

    EXPECT_TRUE(IsVistaOrLater());
    // Pretending to be version 5.1 makes IsVistaOrLater false. The reset below restores the real
    // answer.
    wm::SetSystemVersion(5, 1);
    EXPECT_FALSE(IsVistaOrLater());
    wm::ResetSystemSettings();
    EXPECT_TRUE(IsVistaOrLater());
}

// The pointer over a row highlights it; leaving the list clears that, and
// the next visit is followed again.
TEST(ChooserList, HoverFollowsThePointerAndEndsWhenItLeaves) {
    // A visible popup list box at screen (100,100), 300 by 200, so that injected pointer moves
    // land on it.
    HWND listBox = CreateWindowExW(0, L"ListBox", L"", WS_POPUP | WS_VISIBLE | LBS_HASSTRINGS | LBS_NOTIFY, 100, 100,
                                   300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(listBox, nullptr);
    std::vector<CertificateItem> items(2);
    for (size_t i = 0; i < items.size(); i++) {
        SendMessageW(listBox, LB_ADDSTRING, 0, (LPARAM)L"row");
    }
    CCertificateList list;
    list.SubclassWindow(listBox);
    ASSERT_EQ(list.Initialize(nullptr, &items, true), S_OK);
    auto moveTo = [&](POINT client) {
        ClientToScreen(listBox, &client);
        wm::InjectMouseMove(client.x, client.y);
        // Waits until the injected input has been handled before HoverRow is read.
        drv::WaitIdle(1000);
    };
    RECT second{};
    ASSERT_NE(SendMessageW(listBox, LB_GETITEMRECT, 1, (LPARAM)&second), LB_ERR);
    // In client coordinates this maps to screen (50,50), which lies outside the window.
    POINT outside{-50, -50};
    // Two visits show that hover tracking starts again after the pointer has left once.
    for (int visit = 0; visit < 2; visit++) {
        moveTo(POINT{second.left + 5, second.top + 2});
        EXPECT_EQ(list.HoverRow(), 1) << visit;
        moveTo(outside);
        EXPECT_EQ(list.HoverRow(), -1) << visit;
    }
    list.Destroy();
    DestroyWindow(listBox);
}

TEST_F(ChooserTest, DoubleClickShowsTheCertificateUnderThePointer) {
    HWND listBox = CreateWindowExW(0, L"ListBox", L"", WS_POPUP | WS_VISIBLE | LBS_HASSTRINGS | LBS_NOTIFY, 100, 100,
                                   300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(listBox, nullptr);
    PCCERT_CONTEXT signer = Context("signer.pem");
    ASSERT_NE(signer, nullptr);
    std::vector<CertificateItem> items(2);
    for (CertificateItem& item : items) {
        // Both rows point at the same signer context without duplicating it, so it is freed once
        // at the end.
        item.pCertContext = signer;
        SendMessageW(listBox, LB_ADDSTRING, 0, (LPARAM)L"row");
    }
    CCertificateList list;
    list.SubclassWindow(listBox);
    ASSERT_EQ(list.Initialize(nullptr, &items, true), S_OK);
    drv::SetActive(true);
    auto doubleClick = [&](POINT client) {
        ClientToScreen(listBox, &client);
        // Two down/up pairs at one point, sent back to back, make the list box see a double click.
        for (int i = 0; i < 2; i++) {
            wm::InjectMouseButton(VK_LBUTTON, true, client.x, client.y);
            wm::InjectMouseButton(VK_LBUTTON, false, client.x, client.y);
        }
        drv::WaitIdle(1000);
    };
    RECT second{};
    ASSERT_NE(SendMessageW(listBox, LB_GETITEMRECT, 1, (LPARAM)&second), LB_ERR);
    // On a row: the viewer comes up (and is answered).
    drv::ExpectDialog(0, {drv::DialogAction{drv::DialogAction::Press, IDOK, L"", 0}});
    doubleClick(POINT{second.left + 5, second.top + 2});
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    // The clicks also move the selection to row 1.
    EXPECT_EQ(SendMessageW(listBox, LB_GETCURSEL, 0, 0), 1);
    // Below the last row: nothing is shown, whatever row is selected.
    drv::ExpectDialog(0, {drv::DialogAction{drv::DialogAction::Press, IDOK, L"", 0}});
    // 20 px below the second row, yet inside the 200-px-high list. No row is hit, so no viewer
    // opens and the queued answer stays pending.
    doubleClick(POINT{second.left + 5, second.bottom + 20});
    EXPECT_EQ(drv::PendingAnswers(), 1u);
    // Drops the unused answer before the list and window are destroyed.
    drv::Reset();
    list.Destroy();
    DestroyWindow(listBox);
    CertFreeCertificateContext(signer);
}
