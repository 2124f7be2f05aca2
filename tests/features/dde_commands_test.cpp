// The DDE command protocol against a recording host: the exact forms, blank
// skipping, optional arguments, the acknowledgement status, and the frame's
// initiate/execute/terminate answers.
#include "features/DdeCommands.h"

#include "win/heap.h"
#include "win/message.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FakeWin {
    std::wstring path;
    bool loaded = true;
    bool reloadWorks = true;
    bool sync = false;
    int pages = 5;
};

class RecordingHost : public DdeHost {
  public:
    std::vector<FakeWin*> wins;
    std::vector<std::wstring> log;
    bool openFails = false;

    ~RecordingHost() override {
        for (auto* w : wins) {
            delete w;
        }
    }
    FakeWin* Add(const wchar_t* path) {
        wins.push_back(new FakeWin{path});
        return wins.back();
    }
    void* WindowForFile(const wchar_t* path) override {
        for (auto* w : wins) {
            if (w->path == path) {
                return w;
            }
        }
        return nullptr;
    }
    void* WindowForSyncFile(const wchar_t* src) override {
        for (auto* w : wins) {
            if (w->sync && std::wstring(src) == L"known.tex") {
                return w;
            }
        }
        return nullptr;
    }
    void* OpenDocument(const wchar_t* path) override {
        log.push_back(L"open " + std::wstring(path));
        return openFails ? nullptr : Add(path);
    }
    bool HasDocument(void* w) override { return ((FakeWin*)w)->loaded; }
    const wchar_t* FilePath(void* w) override { return ((FakeWin*)w)->path.c_str(); }
    void ReopenDocument(void* w, bool autoRefresh) override {
        log.push_back(autoRefresh ? L"refresh" : L"reload");
        ((FakeWin*)w)->loaded = ((FakeWin*)w)->reloadWorks;
    }
    void ShowWindow(void*) override { log.push_back(L"show"); }
    void GoToNamedDest(void*, const wchar_t* name) override { log.push_back(L"dest " + std::wstring(name)); }
    int PageCount(void* w) override { return ((FakeWin*)w)->pages; }
    void GoToPage(void*, int page) override { log.push_back(L"page " + std::to_wstring(page)); }
    int ParseDisplayMode(const wchar_t* name) override {
        return std::wstring(name) == L"continuous" ? 4 : std::wstring(name) == L"facing" ? 2 : 0;
    }
    void SetDisplayMode(void*, int mode) override { log.push_back(L"mode " + std::to_wstring(mode)); }
    void SetZoom(void*, float zoom) override { log.push_back(L"zoom " + std::to_wstring((int)(zoom * 100))); }
    void SetScroll(void*, int x, int y) override {
        log.push_back(L"scroll " + std::to_wstring(x) + L"," + std::to_wstring(y));
    }
    bool HasSynchronizer(void* w) override { return ((FakeWin*)w)->sync; }
    void ForwardSearch(void*, const wchar_t* src, unsigned line, unsigned col) override {
        log.push_back(L"fwd " + std::wstring(src) + L":" + std::to_wstring(line) + L":" + std::to_wstring(col));
    }
};

std::wstring Joined(const std::vector<std::wstring>& v) {
    std::wstring s;
    for (auto& e : v) {
        s += (s.empty() ? L"" : L"|") + e;
    }
    return s;
}

struct Case {
    const wchar_t* text;
    WORD ack;
    const wchar_t* log;
};

TEST(DdeCommands, Table) {
    const Case cases[] = {
        // Open then GotoPage of the same file, back to back.
        {L"[Open(\"new.pdf\")][GotoPage(\"new.pdf\",3)]", 0x8000, L"open new.pdf|page 3|show"},
        // The client's own spelling with blanks after the commas.
        {L"[Open(\"a.pdf\", 0, 1, 0)]", 0x8000, L"show"},
        {L"[GotoPage(\"a.pdf\", 3)]", 0x8000, L"page 3|show"},
        // Pages out of range are recognised and not acknowledged.
        {L"[GotoPage(\"a.pdf\",0)]", 0, L""},
        {L"[GotoPage(\"a.pdf\",6)]", 0, L""},
        // An unknown command, a blank and a GotoPage are skipped together.
        {L"[Foo(1)] [GotoPage(\"a.pdf\",2)]", 0, L""},
        // After a recognised command a blank makes the next one skipped too.
        {L"[GotoPage(\"a.pdf\",2)] [GotoPage(\"a.pdf\",4)]", 0x8000, L"page 2|show"},
        // An empty path matches no form.
        {L"[Open(\"\")]", 0, L""},
        {L"[Open(\"\")][GotoPage(\"a.pdf\",2)]", 0x8000, L"page 2|show"},
        {L"[Open(\"\")]x][GotoPage(\"a.pdf\",2)]", 0x8000, L"page 2|show"},
        // SetView: mode only; zoom and scroll; a name that is no mode.
        {L"[SetView(\"a.pdf\", \"continuous\", -99, -1, -1)]", 0x8000, L"mode 4"},
        {L"[SetView(\"a.pdf\",\"facing\",1.50)]", 0x8000, L"mode 2|zoom 150"},
        {L"[SetView(\"a.pdf\", \"automatic\", 1.00, 10, -1)]", 0x8000, L"zoom 100|scroll 10,-1"},
        {L"[SetView(\"none.pdf\",\"facing\",1.5)]", 0, L""},
        // Named destinations are acknowledged whether or not they exist.
        {L"[GotoNamedDest(\"a.pdf\", \"intro\")]", 0x8000, L"dest intro|show"},
        {L"[GotoNamedDest(\"a.pdf\",\"x\")]", 0x8000, L"dest x|show"},
        {L"[GotoNamedDest(\"none.pdf\",\"x\")]", 0, L""},
        // Forward search: with and without document path.
        {L"[ForwardSearch(\"s.pdf\", \"c.tex\", 3, 0, 0, 1)]", 0x8000, L"fwd c.tex:3:0|show"},
        {L"[ForwardSearch(\"s.pdf\",\"c.tex\",3,7)]", 0x8000, L"fwd c.tex:3:7"},
        {L"[ForwardSearch(\"known.tex\",12,1)]", 0x8000, L"fwd known.tex:12:1"},
        {L"[ForwardSearch(\"unknown.tex\",12,1)]", 0, L""},
        // A document without synchroniser: consumed, not acknowledged.
        {L"[ForwardSearch(\"a.pdf\",\"c.tex\",3,0)]", 0, L""},
        // Open with forceRefresh and setFocus.
        {L"[Open(\"a.pdf\",0,1,1)]", 0x8000, L"refresh|show"},
        // Text without a closing bracket stops the run.
        {L"[GotoPage(\"a.pdf\",2)][Unclosed", 0x8000, L"page 2|show"},
        // A doubled quote inside a name is one quote of the name; brackets,
        // commas and line breaks inside the quotes are the name's own.
        {L"[Open(\"q\"\"uote.pdf\", 0, 1, 0)]", 0x8000, L"open q\"uote.pdf|show"},
        {L"[Open(\"x.pdf\"\", 0, 1, 0)][Open(\"\"other.pdf\", 0, 1, 0)]", 0x8000,
         L"open x.pdf\", 0, 1, 0)][Open(\"other.pdf|show"},
        {L"[Open(\"\"\"\"\"\")]", 0x8000, L"open \"\""},
        {L"[Open(\"\"\"\"\")]", 0, L""},
        {L"[Open(\"a]b,\nc.pdf\")]", 0x8000, L"open a]b,\nc.pdf"},
        {L"[GotoNamedDest(\"a.pdf\", \"in\"\"tro\")]", 0x8000, L"dest in\"tro|show"},
        // A single quote inside ends the name: the rest does not fit the form.
        {L"[Open(\"q\"uote.pdf\")]", 0, L""},
        // Names as editors send them, without quotes inside: as before.
        {L"[Open(\"C:\\dir\\a (1).pdf\",0,1,0)]", 0x8000, L"open C:\\dir\\a (1).pdf|show"},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.Add(L"a.pdf");
        host.Add(L"s.pdf")->sync = true;
        WORD ack = RunDdeCommands(host, c.text);
        EXPECT_EQ(ack, c.ack) << c.text;
        EXPECT_EQ(Joined(host.log), c.log) << c.text;
    }
}

TEST(DdeCommands, EnsuresADocument) {
    RecordingHost host;
    FakeWin* w = host.Add(L"a.pdf");
    w->loaded = false;
    EXPECT_EQ(RunDdeCommands(host, L"[GotoPage(\"a.pdf\",2)]"), 0x8000);
    EXPECT_EQ(Joined(host.log), L"reload|page 2|show");
    // A reload that fails leaves the command recognised and not carried out.
    host.log.clear();
    w->loaded = false;
    w->reloadWorks = false;
    EXPECT_EQ(RunDdeCommands(host, L"[GotoPage(\"a.pdf\",2)]"), 0);
    EXPECT_EQ(Joined(host.log), L"reload");
    // Open of a window without document reloads and ignores forceRefresh.
    host.log.clear();
    w->reloadWorks = true;
    EXPECT_EQ(RunDdeCommands(host, L"[Open(\"a.pdf\",0,0,1)]"), 0x8000);
    EXPECT_EQ(Joined(host.log), L"reload");
    // A file that cannot be opened.
    host.log.clear();
    host.openFails = true;
    EXPECT_EQ(RunDdeCommands(host, L"[Open(\"b.pdf\")]"), 0);
}

TEST(DdeCommands, HandlerReturnsTextAfterItsCommand) {
    RecordingHost host;
    host.Add(L"a.pdf");
    WORD ack = 0;
    const wchar_t* text = L"[GotoPage(\"a.pdf\",9)][Open(\"a.pdf\")]";
    const wchar_t* next = HandleDdeGotoPage(host, text, ack);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next, L"[Open(\"a.pdf\")]");
    EXPECT_EQ(ack, 0);
    EXPECT_EQ(HandleDdeOpen(host, text, ack), nullptr);
}

// The frame side: initiation only for "CORVINA"/"control", leaving no atom
// behind otherwise; execute answered with the status and the same memory.
std::vector<MSG> gClientLog;
LRESULT ClientProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_DDE_FIRST && msg <= WM_DDE_LAST) {
        gClientLog.push_back(MSG{hwnd, msg, wParam, lParam, 0, {}});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(DdeCommands, FrameMessages) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ClientProc;
    wc.lpszClassName = L"DdeCmdTestClient";
    RegisterClassW(&wc);
    HWND client = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(client && frame);

    ATOM other = GlobalAddAtomW(L"OTHER"), topic = GlobalAddAtomW(L"control");
    HandleDdeInitiate(frame, client, (WPARAM)client, MAKELPARAM(other, topic));
    HandleDdeInitiate(frame, client, (WPARAM)client, MAKELPARAM(0, 0));
    EXPECT_TRUE(gClientLog.empty());
    GlobalDeleteAtom(other);
    GlobalDeleteAtom(topic);
    EXPECT_EQ(GlobalFindAtomW(L"CORVINA"), 0);
    EXPECT_EQ(GlobalFindAtomW(L"control"), 0);

    ATOM app = GlobalAddAtomW(L"corvina");
    topic = GlobalAddAtomW(L"CONTROL");
    HandleDdeInitiate(frame, client, (WPARAM)client, MAKELPARAM(app, topic));
    ASSERT_EQ(gClientLog.size(), 1u);
    EXPECT_EQ(gClientLog[0].message, (UINT)WM_DDE_ACK);
    EXPECT_EQ((HWND)gClientLog[0].wParam, frame);
    EXPECT_EQ(LOWORD(gClientLog[0].lParam), app);
    GlobalDeleteAtom(app);
    GlobalDeleteAtom(topic);
    GlobalDeleteAtom(app);
    GlobalDeleteAtom(topic);
    EXPECT_EQ(GlobalFindAtomW(L"CORVINA"), 0);

    RecordingHost host;
    host.Add(L"a.pdf");
    const wchar_t cmd[] = L"[GotoPage(\"a.pdf\",3)]";
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof(cmd));
    memcpy(GlobalLock(mem), cmd, sizeof(cmd));
    GlobalUnlock(mem);
    HandleDdeExecute(host, frame, client, PackDDElParam(WM_DDE_EXECUTE, 0, (UINT_PTR)mem));
    HandleDdeTerminate(frame, client);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&m);
    }
    ASSERT_EQ(gClientLog.size(), 3u);
    UINT_PTR lo, hi;
    UnpackDDElParam(WM_DDE_ACK, gClientLog[1].lParam, &lo, &hi);
    EXPECT_EQ(lo, 0x8000u);
    EXPECT_EQ((HGLOBAL)hi, mem);
    FreeDDElParam(WM_DDE_ACK, gClientLog[1].lParam);
    EXPECT_EQ(gClientLog[2].message, (UINT)WM_DDE_TERMINATE);
    EXPECT_EQ(Joined(host.log), L"page 3|show");
    GlobalFree(mem);
    DestroyWindow(client);
    DestroyWindow(frame);
}

}  // namespace
