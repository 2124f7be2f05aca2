// The layer's DDE: atoms, lParam packing, and a server window answering an
// independent client (a python script speaking the wire format) through the
// per-user socket.
#include "win/dde.h"
#include "win/heap.h"
#include "win/message.h"
#include "win/window.h"

#include "test_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sys/wait.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#ifndef VPDF_SOURCE_DIR
#define VPDF_SOURCE_DIR "."
#endif

namespace {

// Adding a name that already exists returns the same atom, whatever its case, and raises its
// count, so the first delete leaves it findable and the second removes it. A successful delete
// returns 0, and an empty name yields no atom.
TEST(DdeAtoms, CountedIgnoringCase) {
    ATOM a = GlobalAddAtomW(L"CORVINA");
    ASSERT_NE(a, 0);
    EXPECT_EQ(GlobalAddAtomW(L"corvina"), a);
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalFindAtomW(L"Corvina"), a);
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalFindAtomW(L"CORVINA"), 0);
    EXPECT_EQ(GlobalAddAtomW(L""), 0);
}

TEST(DdeParams, PackUnpackReuse) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 8);
    LPARAM exec = PackDDElParam(WM_DDE_EXECUTE, 0, (UINT_PTR)mem);
    // lo starts at 1 so that the check below proves Unpack really writes the zero low word of an
    // execute.
    UINT_PTR lo = 1, hi = 0;
    UnpackDDElParam(WM_DDE_EXECUTE, exec, &lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, (UINT_PTR)mem);
    // The acknowledgement reuses the execute's lParam: the status goes in the low word and the
    // same memory handle in the high word, so whoever receives the ack gets the handle back.
    LPARAM ack = ReuseDDElParam(exec, WM_DDE_EXECUTE, WM_DDE_ACK, DDE_FACK, (UINT_PTR)mem);
    UnpackDDElParam(WM_DDE_ACK, ack, &lo, &hi);
    EXPECT_EQ(lo, (UINT_PTR)DDE_FACK);
    EXPECT_EQ(hi, (UINT_PTR)mem);
    FreeDDElParam(WM_DDE_ACK, ack);
    // An initiate answer carries its two atoms unpacked.
    UnpackDDElParam(WM_DDE_ACK, MAKELPARAM(0xC001, 0xC002), &lo, &hi);
    EXPECT_EQ(lo, 0xC001u);
    EXPECT_EQ(hi, 0xC002u);
    GlobalFree(mem);
}

// Each execute string the server receives, in arrival order, kept across all RunClient calls of a
// test, so a later run's text is found with back().
std::vector<std::wstring> gExecuted;

LRESULT ServerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DDE_INITIATE: {
            // Each GlobalAddAtomW raises a count. On a mismatch both references are dropped again,
            // so a request for another service leaves no atom behind, which the last check of the
            // server test relies on.
            ATOM app = GlobalAddAtomW(L"CORVINA"), topic = GlobalAddAtomW(L"control");
            if (LOWORD(lParam) == app && HIWORD(lParam) == topic) {
                // The initiate answer carries the two atoms directly in lParam, not packed, as
                // PackUnpackReuse expects.
                SendMessageW((HWND)wParam, WM_DDE_ACK, (WPARAM)hwnd, MAKELPARAM(app, topic));
            } else {
                GlobalDeleteAtom(app);
                GlobalDeleteAtom(topic);
            }
            return 0;
        }
        case WM_DDE_EXECUTE: {
            UINT_PTR lo, hi;
            UnpackDDElParam(msg, lParam, &lo, &hi);
            const wchar_t* text = (const wchar_t*)GlobalLock((HGLOBAL)hi);
            gExecuted.push_back(text);
            // Only text starting with "[ok" is acknowledged with DDE_FACK, so "[no]" yields status
            // 0.
            WORD status = wcsncmp(text, L"[ok", 3) == 0 ? DDE_FACK : 0;
            GlobalUnlock((HGLOBAL)hi);
            PostMessageW((HWND)wParam, WM_DDE_ACK, (WPARAM)hwnd,
                         ReuseDDElParam(lParam, WM_DDE_EXECUTE, WM_DDE_ACK, status, hi));
            return 0;
        }
        // A terminate is echoed back to the client, which ends the conversation from both sides.
        case WM_DDE_TERMINATE:
            PostMessageW((HWND)wParam, WM_DDE_TERMINATE, (WPARAM)hwnd, 0);
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Runs the python client while this thread pumps the server's messages.
std::string RunClient(const std::string& args, int* exitCode) {
    std::string out;
    std::atomic<bool> done{false};
    // The client's requests are answered by this thread's message loop, so the client runs on a
    // second thread while this one pumps.
    std::thread t([&] {
        std::string cmd = "python3 " VPDF_SOURCE_DIR "/tests/e2e/dde_send.py " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        // exitCode is -1 when popen failed or when the client did not exit normally.
        int rc = p ? pclose(p) : -1;
        *exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        done = true;
    });
    MSG m;
    while (!done) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&m);
        }
        // Waits at most 20 ms for input and then checks done again, so the end of the client is
        // noticed even when no message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    // Joining before returning guarantees the thread has finished writing out and exitCode.
    t.join();
    return out;
}

TEST(DdeServer, AnswersAnIndependentClient) {
    TempDir runtime("vpdf-dde");
    // The socket folder is created under this temporary runtime directory, so each run starts
    // empty.
    ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path.c_str());

    WNDCLASSW wc{};
    wc.lpfnWndProc = ServerProc;
    wc.lpszClassName = L"DdeTestServer";
    RegisterClassW(&wc);
    HWND server = CreateWindowExW(0, L"DdeTestServer", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(server);
    ASSERT_TRUE(DdeStartServer());

    struct stat st;
    std::string folder = runtime.Os("velloranpdf");
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(DdeSocketFolder(), folder);

    int rc = -1;
    // The first and third commands start with "[ok" and get DDE_FACK (0x8000), the second gets 0;
    // the third's UTF-8 bytes must reach the server as the wide string checked below.
    std::string out = RunClient("'[ok 1]' '[no]' '[ok \xe2\x82\xac\xf0\x9f\x98\x80]'", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "ACK 0x8000\nACK 0x0000\nACK 0x8000\n");
    ASSERT_EQ(gExecuted.size(), 3u);
    EXPECT_EQ(gExecuted[2], L"[ok \u20ac\U0001F600]");

    // An ANSI client's text arrives converted from the code page.
    ScopedEnv acp("VPDF_ACP", "1252");
    out = RunClient("--ansi cp1252 '[ok \xc3\xa9]'", &rc);
    EXPECT_EQ(out, "ACK 0x8000\n");
    EXPECT_EQ(gExecuted.back(), L"[ok \u00e9]");

    // Another service gets no answer and leaves no atom behind.
    out = RunClient("--service OTHER '[ok]'", &rc);
    // No server answers this service; the test expects status 2 and neither name left as an atom.
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(GlobalFindAtomW(L"CORVINA"), 0);
    EXPECT_EQ(GlobalFindAtomW(L"OTHER"), 0);

    // The server is stopped before its window is destroyed.
    DdeStopServer();
    DestroyWindow(server);
}

}  // namespace
