// Touchpad gestures: the translation of pinch and swipe events into the
// WM_GESTURE sequence, the gesture functions found through user32.dll, and
// the handles a window reads its gesture from.
#include "window_test_support.h"

#include "win/gesture.h"
#include "win/module.h"

#include <cmath>

using namespace wintest;

namespace {

using G = wm::TouchpadGesture;

// Builds a two-finger pinch; the translator reports it as a GID_ZOOM argument of 200 times the
// scale.
G Pinch(G::Phase phase, double scale, double x, double y) {
    G g;
    g.kind = G::kPinch;
    g.phase = phase;
    g.fingers = 2;
    g.scale = scale;
    g.x = x;
    g.y = y;
    return g;
}

// Builds a swipe; dx and dy are per-event moves that the pan position adds up, while x and y place
// the begin and end records.
G Swipe(G::Phase phase, int fingers, double dx, double dy, double x, double y) {
    G g;
    g.kind = G::kSwipe;
    g.phase = phase;
    g.fingers = fingers;
    g.dx = dx;
    g.dy = dy;
    g.x = x;
    g.y = y;
    return g;
}

// One wanted GESTUREINFO; instance and sequence ids are left out because their values are only
// compared with each other.
struct Expected {
    DWORD id;
    DWORD flags;
    int x, y;
    ULONGLONG args;
};

// Compares in order; the size assert stops the loop from indexing past a short result, and
// SCOPED_TRACE names the failing position.
void Check(const std::vector<GESTUREINFO>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].cbSize, sizeof(GESTUREINFO));
        EXPECT_EQ(got[i].dwID, want[i].id);
        EXPECT_EQ(got[i].dwFlags, want[i].flags);
        EXPECT_EQ(got[i].ptsLocation.x, want[i].x);
        EXPECT_EQ(got[i].ptsLocation.y, want[i].y);
        EXPECT_EQ(got[i].ullArguments, want[i].args);
    }
}

// Concatenates the records in event order, since one event may yield none, one or several, and the
// translator keeps the open gesture between calls.
std::vector<GESTUREINFO> Feed(wm::GestureTranslator& t, const std::vector<G>& events) {
    std::vector<GESTUREINFO> all;
    for (const G& ev : events) {
        auto part = t.Translate(ev);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(GestureTranslation, PinchBecomesZoomWithScaledFingerDistance) {
    wm::GestureTranslator t;
    auto got = Feed(t, {
                           Pinch(G::kBegin, 1.0, 300, 200),
                           Pinch(G::kUpdate, 1.5, 302, 201),
                           Pinch(G::kUpdate, 0.5, 302, 201),
                           Pinch(G::kEnd, 0.75, 303, 202),
                       });
    // A begin yields two records, GID_BEGIN and then a GID_ZOOM flagged GF_BEGIN; the zoom
    // argument is 200 times the scale, so 1.5 gives 300, 0.5 gives 100 and 0.75 gives 150, and the
    // end adds GID_END at the last position.
    Check(got, {
                   {GID_BEGIN, GF_BEGIN, 300, 200, 0},
                   {GID_ZOOM, GF_BEGIN, 300, 200, 200},
                   {GID_ZOOM, 0, 302, 201, 300},
                   {GID_ZOOM, 0, 302, 201, 100},
                   {GID_ZOOM, GF_END, 303, 202, 150},
                   {GID_END, GF_END, 303, 202, 0},
               });
    // One gesture shares an instance id; sequence ids rise.
    for (size_t i = 1; i < got.size(); i++) {
        EXPECT_EQ(got[i].dwInstanceID, got[0].dwInstanceID);
        EXPECT_GT(got[i].dwSequenceID, got[i - 1].dwSequenceID);
    }
    // The next gesture is a new instance.
    auto next = t.Translate(Pinch(G::kBegin, 1, 0, 0));
    ASSERT_FALSE(next.empty());
    EXPECT_NE(next[0].dwInstanceID, got[0].dwInstanceID);
}

TEST(GestureTranslation, SwipeBecomesPanFollowingTheFingers) {
    wm::GestureTranslator t;
    auto got = Feed(t, {
                           Swipe(G::kBegin, 2, 0, 0, 400, 300),
                           Swipe(G::kUpdate, 2, -10, 5, 400, 300),
                           Swipe(G::kUpdate, 2, -10.4, 5, 400, 300),
                           Swipe(G::kEnd, 2, 0, -3, 400, 300),
                       });
    // Pan locations add the deltas to the begin point: 400 − 10 = 390 and 300 + 5 = 305; the −10.4
    // step lands on 380, and the end's −3 gives 307. GID_END uses the end event's own 400,300, not
    // the summed point.
    Check(got, {
                   {GID_BEGIN, GF_BEGIN, 400, 300, 0},
                   {GID_PAN, GF_BEGIN, 400, 300, 0},
                   {GID_PAN, 0, 390, 305, 0},
                   {GID_PAN, 0, 380, 310, 0},
                   {GID_PAN, GF_END, 380, 307, 0},
                   {GID_END, GF_END, 400, 300, 0},
               });
}

TEST(GestureTranslation, IgnoresWhatIsNoGesture) {
    wm::GestureTranslator t;
    // One finger does not pan, nor do its updates and end.
    EXPECT_TRUE(Feed(t, {Swipe(G::kBegin, 1, 0, 0, 10, 10), Swipe(G::kUpdate, 1, 5, 5, 10, 10),
                         Swipe(G::kEnd, 1, 0, 0, 10, 10)})
                    .empty());
    // Updates without a begin, and a hostile scale, produce nothing broken.
    EXPECT_TRUE(t.Translate(Pinch(G::kUpdate, 2, 0, 0)).empty());
    // The begin gives two records and each of the three updates one, hence five; scale 0 and NaN
    // come out as 1 and 1e300 as 1000000000, so the argument stays within that range.
    auto got = Feed(t, {Pinch(G::kBegin, 1, 0, 0), Pinch(G::kUpdate, 0, 0, 0), Pinch(G::kUpdate, 1e300, 0, 0),
                        Pinch(G::kUpdate, std::nan(""), 0, 0)});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].ullArguments, 1u);
    EXPECT_EQ(got[3].ullArguments, 1000000000u);
    EXPECT_EQ(got[4].ullArguments, 1u);
    // A begin while a gesture is open ends the open one first.
    auto again = t.Translate(Swipe(G::kBegin, 3, 0, 0, 1e6, -1e6));
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].dwID, (DWORD)GID_END);
    EXPECT_EQ(again[1].dwID, (DWORD)GID_BEGIN);
    EXPECT_EQ(again[2].ptsLocation.x, 32767);
    EXPECT_EQ(again[2].ptsLocation.y, -32768);
}

// Gives the tests TopLevel, OnMessages and Pump from WindowTest.
class GestureMessages : public WindowTest {};

TEST_F(GestureMessages, WindowReadsItsGestureThroughUser32) {
    // Resolves the two functions by name from user32.dll, so the test checks that the module
    // exports them, and then calls them through the pointers.
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    ASSERT_NE(user32, nullptr);
    auto get = reinterpret_cast<BOOL (*)(HGESTUREINFO, GESTUREINFO*)>(GetProcAddress(user32, "GetGestureInfo"));
    auto close = reinterpret_cast<BOOL (*)(HGESTUREINFO)>(GetProcAddress(user32, "CloseGestureInfoHandle"));
    ASSERT_NE(get, nullptr);
    ASSERT_NE(close, nullptr);
    ASSERT_NE(GetProcAddress(user32, "SetGestureConfig"), nullptr);

    HWND w = TopLevel();
    GESTURECONFIG gc{0, GC_ALLGESTURES, 0};
    EXPECT_TRUE(SetGestureConfig(w, 0, 1, &gc, sizeof(gc)));
    // A config size other than sizeof(GESTURECONFIG), here 3, is refused.
    EXPECT_FALSE(SetGestureConfig(w, 0, 1, &gc, 3));

    std::vector<GESTUREINFO> seen;
    HGESTUREINFO kept = nullptr;
    // Reads each WM_GESTURE through its handle and checks that wParam carries the same id;
    // returning true with *r = 0 marks the message as handled, and other messages go on.
    OnMessages(w, [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* r) {
        if (msg != WM_GESTURE) {
            return false;
        }
        HGESTUREINFO h = reinterpret_cast<HGESTUREINFO>(lParam);
        GESTUREINFO gi{};
        gi.cbSize = sizeof(gi);
        EXPECT_TRUE(get(h, &gi));
        EXPECT_EQ(gi.dwID, (DWORD)wParam);
        seen.push_back(gi);
        // A zoom handle closed by the handler stays closed, so a second close fails; other handles
        // are kept to show that they stop working once delivery returns.
        if (gi.dwID == GID_ZOOM) {
            EXPECT_TRUE(close(h));
            EXPECT_FALSE(close(h));  // closed once only
        } else {
            kept = h;  // left open: freed after the message
        }
        *r = 0;
        return true;
    });

    wm::GestureTranslator t;
    // A pinch begin yields GID_BEGIN and a GID_ZOOM; SendGesture delivers each before returning,
    // so seen is complete right after the loop.
    auto infos = t.Translate(Pinch(G::kBegin, 1, 120, 130));
    for (const GESTUREINFO& gi : infos) {
        wm::SendGesture(w, gi);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].dwID, (DWORD)GID_BEGIN);
    EXPECT_EQ(seen[1].dwID, (DWORD)GID_ZOOM);
    EXPECT_EQ(seen[1].hwndTarget, w);
    EXPECT_EQ(seen[1].ullArguments, 200u);
    ASSERT_NE(kept, nullptr);
    GESTUREINFO gi{};
    gi.cbSize = sizeof(gi);
    // The handle left open was released when its message returned, so reading it fails.
    EXPECT_FALSE(get(kept, &gi));

    // Delivery through the window's thread (as the display's event thread does).
    seen.clear();
    // Reuses the translator, whose pinch is still open: the end with scale 2 gives GID_ZOOM 400
    // and then GID_END, and Pump dispatches them before the count is checked.
    ASSERT_TRUE(wm::DeliverGestures(w, t.Translate(Pinch(G::kEnd, 2, 120, 130))));
    Pump();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ullArguments, 400u);
    EXPECT_EQ(seen[1].dwID, (DWORD)GID_END);
}

}  // namespace
