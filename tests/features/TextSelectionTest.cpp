// The page text cache and glyph selections over a grid engine.

#include "FakeEngine.h"

#include "features/TextSelection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring Extract(GlyphSelection& sel, const wchar_t* sep = L"|") {
    wchar_t* s = sel.ExtractText(sep);
    std::wstring out(s);
    free(s);
    return out;
}

std::vector<std::pair<int, IntRect>> Rects(const GlyphSelection& sel) {
    std::vector<std::pair<int, IntRect>> out;
    for (int i = 0; i < sel.result.len; i++) {
        out.emplace_back(sel.result.pages[i], sel.result.rects[i]);
    }
    return out;
}

}  // namespace

TEST(PageTextStore, ExtractsEachPageOnceWhateverTheThreads) {
    FakeEngine engine({L"Hello world", L""});
    engine.extractDelayMs = 30;
    PageTextStore store(&engine);
    std::vector<const wchar_t*> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([&, i] { got[(size_t)i] = store.GetPageText(1); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(1, engine.textCalls.load());
    for (const wchar_t* p : got) {
        EXPECT_EQ(got[0], p);
    }
    EXPECT_STREQ(L"Hello world", got[0]);

    // A page without text is an empty text, cached like any other.
    int len = -1;
    EXPECT_FALSE(store.HasPageText(2));
    EXPECT_STREQ(L"", store.GetPageText(2, &len));
    EXPECT_EQ(0, len);
    store.GetPageText(2);
    EXPECT_EQ(2, engine.textCalls.load());
    EXPECT_TRUE(store.HasPageText(2));
    // Out of range: empty, nothing asked of the engine.
    EXPECT_STREQ(L"", store.GetPageText(3, &len));
    EXPECT_EQ(2, engine.textCalls.load());
}

TEST(PageTextStore, BackgroundFillTakesEachPageOnceBesideTheReader) {
    FakeEngine engine({L"a", L"b", L"c", L"d", L"e", L"f"});
    engine.duplicable = true;
    engine.extractDelayMs = 5;
    {
        PageTextStore store(&engine);
        store.GetPageText(3);
        store.StartBackgroundFill(3, 4, false);
        store.StartBackgroundFill(3, 1, true);  // one set of helpers only
        // A reader walking the pages meanwhile gets every text right.
        for (int page = 1; page <= 6; page++) {
            EXPECT_EQ(std::wstring(1, (wchar_t)(L'a' + page - 1)), store.GetPageText(page)) << page;
        }
        EXPECT_EQ(6, engine.textCalls.load());
    }
    // The store's end stops and joins helpers that are still at work.
    FakeEngine slow(std::vector<std::wstring>(40, L"x"));
    slow.duplicable = true;
    slow.extractDelayMs = 10;
    {
        PageTextStore store(&slow);
        store.StartBackgroundFill(2, 1, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_LT(slow.textCalls.load(), 40);
    // An engine that cannot be copied fills nothing in the background.
    FakeEngine single({L"a", L"b"});
    PageTextStore store(&single);
    store.StartBackgroundFill(2, 1, true);
    EXPECT_STREQ(L"b", store.GetPageText(2));
}

TEST(PageTextStore, AReaderExtractsPagesAheadWhileAHelperHoldsItsPage) {
    FakeEngine engine(std::vector<std::wstring>(6, L"x"));
    for (int p = 0; p < 6; p++) {
        engine.pages[(size_t)p] = std::wstring(1, (wchar_t)(L'a' + p));
    }
    engine.duplicable = true;
    std::atomic<bool> release{false};
    engine.holdPage = 1;
    engine.release = &release;
    PageTextStore store(&engine);
    store.StartBackgroundFill(1, 1, true);
    // The helper has taken page 1 and is held there.
    for (int i = 0; i < 10000 && engine.textCalls.load() == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(1, engine.textCalls.load());
    const wchar_t* first = nullptr;
    std::thread reader([&] { first = store.GetPageTextHelpingFill(1); });
    // Meanwhile the reader extracts the pages nobody has taken, on its own
    // engine, and then waits for page 1.
    for (int i = 0; i < 10000 && engine.ownCalls.load() < 5; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(5, engine.ownCalls.load());
    release = true;
    reader.join();
    EXPECT_STREQ(L"a", first);
    EXPECT_EQ(6, engine.textCalls.load());
    for (int page = 1; page <= 6; page++) {
        int len = 0;
        EXPECT_EQ(std::wstring(1, (wchar_t)(L'a' + page - 1)), store.GetPageTextHelpingFill(page, &len)) << page;
        EXPECT_EQ(1, len);
    }
    // Without a background fill there is nothing to help with.
    FakeEngine single({L"a", L"b"});
    PageTextStore alone(&single);
    EXPECT_STREQ(L"b", alone.GetPageTextHelpingFill(2));
    EXPECT_EQ(1, single.textCalls.load());
    EXPECT_STREQ(L"", alone.GetPageTextHelpingFill(3));
}

TEST(PageTextStore, ManyMegabytesOfTextStayIntact) {
    // Megabytes of text, and one page far longer than the others; every
    // page reads back as the engine gave it, and within the bound the first
    // pointers handed out stay valid to the end.
    std::vector<std::wstring> pages;
    for (int p = 0; p < 40; p++) {
        std::wstring t;
        for (int line = 0; line < 50; line++) {
            t += std::wstring(99, (wchar_t)(L'a' + (p + line) % 26));
            t += L'\n';
        }
        pages.push_back(t);
    }
    pages.push_back(std::wstring(70000, L'z'));
    pages.push_back(L"");
    pages.push_back(L"end");
    FakeEngine engine(pages);
    engine.duplicable = true;
    PageTextStore store(&engine);
    int len0 = 0;
    const IntRect* boxes0 = nullptr;
    const wchar_t* text0 = store.GetPageText(1, &len0, &boxes0);
    store.StartBackgroundFill(3, 1, true);
    for (int page = 1; page <= (int)pages.size(); page++) {
        int len = -1;
        const IntRect* boxes = nullptr;
        const wchar_t* text = store.GetPageText(page, &len, &boxes);
        const std::wstring& want = pages[(size_t)page - 1];
        ASSERT_EQ((int)want.size(), len) << page;
        EXPECT_EQ(want, std::wstring(text)) << page;
        if (want.empty()) {
            continue;
        }
        ASSERT_NE(nullptr, boxes) << page;
        const std::vector<IntRect>& wantBoxes = engine.boxes[(size_t)page - 1];
        for (int i = 0; i < len; i++) {
            ASSERT_EQ(wantBoxes[(size_t)i], boxes[i]) << page << " " << i;
        }
    }
    EXPECT_EQ(std::wstring(text0), pages[0]);
    EXPECT_EQ(5000, len0);
    EXPECT_EQ(engine.boxes[0][4998], boxes0[4998]);
    EXPECT_EQ((int)pages.size(), engine.textCalls.load());
    // Hit testing reads the boxes as kept: small coordinates (page 2) and
    // coordinates beyond 16 bits (the long line of page 41) alike.
    engine.mediabox = DoubleRect(0, 0, 1000000, 1000);
    GlyphSelection sel(&engine, &store);
    EXPECT_EQ(105, sel.FindClosestGlyph(2, 62, 35));
    EXPECT_EQ(106, sel.FindClosestGlyph(2, 68, 35));
    EXPECT_EQ(5000, sel.FindClosestGlyph(41, 50012, 15));
    EXPECT_TRUE(sel.HitsGlyph(41, 50012, 15));
    sel.StartAt(41, 69998);
    sel.SelectUpTo(41, -1);
    ASSERT_EQ(1, sel.result.len);
    EXPECT_EQ(IntRect(699990, 10, 20, 12), sel.result.rects[0]);
}

TEST(PageTextStore, HoldsNoMoreThanItsBoundAndLetsGoOfTheLeastRecentlyUsed) {
    // 200 pages of about 12 KB each (text and packed boxes) under a bound of
    // 100 KB: reading them all keeps the store within the bound, the pages
    // read last stay, the first ones are read again when asked for, and
    // what a thread was handed last stays valid whatever others read.
    std::vector<std::wstring> pages;
    for (int p = 0; p < 200; p++) {
        pages.push_back(std::to_wstring(p + 1) + std::wstring(999, (wchar_t)(L'a' + p % 26)));
    }
    FakeEngine engine(pages);
    engine.duplicable = true;
    PageTextStore store(&engine);
    store.SetByteBound(100 * 1024);
    int heldLen = 0;
    PageGlyphBoxes heldBoxes;
    const wchar_t* held = store.GetPageGlyphs(1, &heldLen, &heldBoxes);
    std::thread other([&] {
        for (int page = 2; page <= 200; page++) {
            ASSERT_EQ(pages[(size_t)page - 1], store.GetPageText(page)) << page;
            ASSERT_LE(store.StoredBytes(), 100u * 1024) << page;
        }
    });
    other.join();
    // Page 1 is still this thread's: pinned, and read once.
    EXPECT_EQ(pages[0], std::wstring(held, (size_t)heldLen));
    EXPECT_EQ(engine.boxes[0][999], heldBoxes[999]);
    EXPECT_TRUE(store.HasPageText(1));
    EXPECT_TRUE(store.HasPageText(200));
    EXPECT_FALSE(store.HasPageText(2));
    EXPECT_EQ(200, engine.textCalls.load());
    // Four more pages asked for here free page 1's pin; page 2 comes back.
    for (int page = 196; page <= 199; page++) {
        store.GetPageText(page);
    }
    EXPECT_EQ(pages[1], store.GetPageText(2));
    EXPECT_EQ(201, engine.textCalls.load());
    for (int page = 3; page <= 60; page++) {
        store.GetPageText(page);
    }
    EXPECT_FALSE(store.HasPageText(1));
    EXPECT_LE(store.StoredBytes(), 100u * 1024);

    // A search with helpers reading ahead under the same bound: every page
    // right, the helpers stay within half the bound ahead of the reader
    // (they never push out the pages it has yet to read: each page read
    // once), and the store within the bound.
    FakeEngine second(pages);
    second.duplicable = true;
    {
        PageTextStore searched(&second);
        searched.SetByteBound(200 * 1024);
        searched.StartBackgroundFill(3, 1, true);
        for (int page = 1; page <= 200; page++) {
            int len = 0;
            const wchar_t* text = searched.GetPageTextHelpingFill(page, &len);
            ASSERT_EQ(pages[(size_t)page - 1], std::wstring(text, (size_t)len)) << page;
            EXPECT_LE(searched.StoredBytes(), 200u * 1024) << page;
        }
    }
    EXPECT_EQ(200, second.textCalls.load());
}

TEST(GlyphSelection, ClosestGlyphAndHits) {
    // "xffiy": the three letters of the ligature share one box.
    FakeEngine engine({L"abc\nde", L"xffiy", L"xffiy"});
    engine.boxes[1][2] = engine.boxes[1][1];
    engine.boxes[1][3] = engine.boxes[1][1];
    // As a ligature mapped to several letters comes from the engine: the
    // first letter has the glyph's box, the others are empty at its right
    // edge; they are given the glyph's box.
    engine.boxes[2][1] = IntRect(20, 10, 9, 12);
    engine.boxes[2][2] = IntRect(28, 10, 1, 12);
    engine.boxes[2][3] = IntRect(28, 10, 1, 12);
    PageTextStore store(&engine);
    GlyphSelection sel(&engine, &store);
    struct {
        int page;
        double x, y;
        int glyph;
    } cases[] = {
        {1, 14, 15, 0},   // left half of 'a'
        {1, 16, 15, 1},   // right half of 'a'
        {1, 36, 15, 3},   // right half of the last glyph of the line
        {1, 500, 15, 3},  // far right of the first line
        {1, 12, 35, 4},   // left half of 'd' on the second line
        {1, 28, 36, 6},   // right half of the page's last glyph: the text length
        {2, 27, 15, 4},   // right half of the shared box skips all its letters
        {2, 22, 15, 1},   // left half of it stays before it
        {3, 26, 15, 4},   // the same for letters the engine left empty
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.glyph, sel.FindClosestGlyph(c.page, c.x, c.y)) << c.page << " " << c.x << "," << c.y;
    }
    EXPECT_TRUE(sel.HitsGlyph(1, 15, 15));
    EXPECT_TRUE(sel.HitsGlyph(1, 39, 20));  // right half of the last glyph
    EXPECT_FALSE(sel.HitsGlyph(1, 15, 100));
    EXPECT_FALSE(sel.HitsGlyph(1, 45, 15));
}

TEST(GlyphSelection, RangesRunsAndText) {
    FakeEngine engine({L"one two\nthree", L"four\nfive six"});
    PageTextStore store(&engine);

    GlyphSelection fwd(&engine, &store), back(&engine, &store);
    fwd.StartAt(1, 4);
    fwd.SelectUpTo(2, 7);
    back.StartAt(2, 7);
    back.SelectUpTo(1, 4);
    EXPECT_EQ(L"two|three|four|fi", Extract(fwd));
    EXPECT_EQ(Extract(fwd), Extract(back));
    EXPECT_EQ(Rects(fwd), Rects(back));
    // One rectangle per line run.
    std::vector<std::pair<int, IntRect>> want = {{1, IntRect(50, 10, 30, 12)},
                                                 {1, IntRect(10, 30, 50, 12)},
                                                 {2, IntRect(10, 10, 40, 12)},
                                                 {2, IntRect(10, 30, 20, 12)}};
    EXPECT_EQ(want, Rects(fwd));
    int fp, fg, tp, tg;
    back.GetGlyphRange(&fp, &fg, &tp, &tg);
    EXPECT_EQ(1, fp);
    EXPECT_EQ(4, fg);
    EXPECT_EQ(2, tp);
    EXPECT_EQ(7, tg);

    // Negative glyphs count from the end; the whole document.
    GlyphSelection all(&engine, &store);
    all.StartAt(1, 0);
    all.SelectUpTo(2, -1);
    EXPECT_EQ(L"one two\r\nthree\r\nfour\r\nfive six", Extract(all, L"\r\n"));

    // Nothing before StartAt.
    GlyphSelection none(&engine, &store);
    none.SelectUpTo(1, 3);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(L"", Extract(none));

    // As the window keeps it.
    GrowArray<SelectedPageRect>* areas = TextSelectionToPageRects(&fwd);
    ASSERT_NE(nullptr, areas);
    ASSERT_EQ(4u, areas->Len());
    EXPECT_EQ(2, areas->At(3).pageNo);
    EXPECT_EQ(DoubleRect(10, 30, 20, 12), areas->At(3).rect);
    delete areas;
    EXPECT_EQ(nullptr, TextSelectionToPageRects(&none));

    // CopyFrom rebuilds the same selection.
    GlyphSelection copy(&engine, &store);
    copy.CopyFrom(&fwd);
    EXPECT_EQ(Rects(fwd), Rects(copy));
}

TEST(GlyphSelection, MediaBoxClipAndOverlapCut) {
    FakeEngine engine({L"inside\noutside", L"abcd"});
    // The second line lies right of the media box.
    for (size_t i = 7; i < engine.boxes[0].size(); i++) {
        engine.boxes[0][i].x += 700;
    }
    // 'b' reaches into 'c'.
    engine.boxes[1][1].dx = 15;
    PageTextStore store(&engine);

    GlyphSelection sel(&engine, &store);
    sel.StartAt(1, 0);
    sel.SelectUpTo(1, -1);
    EXPECT_EQ(L"inside", Extract(sel));
    ASSERT_EQ(1, sel.result.len);

    GlyphSelection ab(&engine, &store);
    ab.StartAt(2, 0);
    ab.SelectUpTo(2, 2);
    ASSERT_EQ(1, ab.result.len);
    EXPECT_EQ(IntRect(10, 10, 20, 12), ab.result.rects[0]);  // cut at 'c', not 25 wide
}

// A right-to-left line as the page text holds it: in reading order, each
// character with the box where it is drawn. "אב cd גה" drawn from the right:
// א at 70, ב 60, space 50, then the left-to-right "cd" at 30 and 40, space
// 20, ג 10, ה 0 (all 10 wide); below it a plain line.
TEST(GlyphSelection, RightToLeftLinesByWhereGlyphsStand) {
    FakeEngine engine({L"\u05D0\u05D1 cd \u05D2\u05D4\nplain"});
    const int xs[] = {70, 60, 50, 30, 40, 20, 10, 0};
    for (int i = 0; i < 8; i++) {
        engine.boxes[0][i] = IntRect(xs[i], 10, 10, 12);
    }
    PageTextStore store(&engine);
    GlyphSelection sel(&engine, &store);

    // The position after a right-to-left glyph is on its left; after a
    // left-to-right one on its right, as on a plain line.
    struct {
        double x;
        int glyph;
    } clicks[] = {{78, 0}, {72, 1}, {62, 2}, {38, 4}, {32, 3}, {8, 7}, {2, 8}};
    for (const auto& c : clicks) {
        EXPECT_EQ(c.glyph, sel.FindClosestGlyph(1, c.x, 15)) << c.x;
    }
    EXPECT_EQ(10, sel.FindClosestGlyph(1, 10 + 10 * 0 + 8, 35));  // plain line: after 'p'

    // א, ב, the space and c: painted where they stand (70-80 down to 50, and
    // c at 30), not over d between them; copied in reading order.
    sel.StartAt(1, 0);
    sel.SelectUpTo(1, 4);
    std::vector<std::pair<int, IntRect>> want = {{1, IntRect(50, 10, 30, 12)}, {1, IntRect(30, 10, 10, 12)}};
    EXPECT_EQ(want, Rects(sel));
    EXPECT_EQ(L"\u05D0\u05D1 c", Extract(sel));

    // A plain line is still one rectangle however its glyphs stand.
    GlyphSelection plain(&engine, &store);
    plain.StartAt(1, 9);
    plain.SelectUpTo(1, -1);
    ASSERT_EQ(1, plain.result.len);
}

TEST(GlyphSelection, WordSelection) {
    FakeEngine engine({L"call 12345 now", L"x, (y"});
    PageTextStore store(&engine);
    GlyphSelection sel(&engine, &store);
    sel.SelectWordAtPoint(1, 10 + 10 * 7 + 2, 15);  // on '3'
    EXPECT_EQ(L"12345", Extract(sel));
    sel.SelectWordAtPoint(1, 10 + 10 * 13 + 8, 15);  // right half of the last 'w'
    EXPECT_EQ(L"now", Extract(sel));
    // Caret between ',' and ' ': nothing alphanumeric on either side.
    sel.SelectWordAtPoint(2, 10 + 10 * 2 + 2, 15);
    EXPECT_TRUE(sel.IsEmpty());
    EXPECT_EQ(L"", Extract(sel));
}

TEST(GlyphSelection, APageSlowToReadIsOneWithoutTextUntilReadApart) {
    // Page 1 is held inside the engine as a page that takes minutes to
    // read; the selection must neither wait for it nor read it itself.
    FakeEngine engine({L"abc\nde", L"fgh"});
    std::atomic<bool> release{false};
    engine.holdPage = 1;
    engine.release = &release;
    PageTextStore store(&engine);
    GlyphSelection sel(&engine, &store);
    EXPECT_EQ(0, sel.FindClosestGlyph(1, 16, 15));
    EXPECT_FALSE(sel.HitsGlyph(1, 15, 15));
    // A drag from page 2 up over page 1 selects the text that is in.
    sel.StartAt(2, -1);
    sel.SelectUpTo(1, sel.FindClosestGlyph(1, 16, 15));
    EXPECT_EQ(L"fgh", Extract(sel));
    sel.SelectWordAtPoint(1, 16, 15);
    EXPECT_TRUE(sel.IsEmpty());
    // The window's reading stopped after its short wait; the page is read
    // apart meanwhile (no gesture starts it again) and then serves the next
    // gesture like any page.
    release = true;
    for (int i = 0; i < 10000 && !store.HasPageText(1); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(store.HasPageText(1));
    EXPECT_EQ(1, sel.FindClosestGlyph(1, 16, 15));
    sel.SelectWordAtPoint(1, 16, 15);
    EXPECT_EQ(L"abc", Extract(sel));
    EXPECT_EQ(3, engine.textCalls.load());
    // Without a wait (the finder's way) the page is read in place.
    FakeEngine plain({L"abc"});
    PageTextStore plainStore(&plain);
    GlyphSelection patient(&plain, &plainStore);
    patient.SetTextWait(-1);
    EXPECT_EQ(1, patient.FindClosestGlyph(1, 16, 15));
}

TEST(PageTextStore, ACopyWaitsAgainForAPageAGlanceGaveUpOn) {
    // The window's short wait for page 1 ran out; a copy asks again with a
    // longer bound and gets the text once the page is in, or false when it
    // is still not in by then (the page then goes on being read apart).
    FakeEngine engine({L"abc", L"de"});
    std::atomic<bool> release{false};
    engine.holdPage = 1;
    engine.release = &release;
    PageTextStore store(&engine);
    EXPECT_FALSE(store.WaitForPageText(1, 20));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.AwaitPageText(1, 150));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    // A glance still does not wait for it.
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.WaitForPageText(1, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release = true;
    });
    EXPECT_TRUE(store.AwaitPageText(1, 60000));
    later.join();
    int len = 0;
    EXPECT_STREQ(L"abc", store.GetPageText(1, &len));
    // Pages out of range have no text to wait for.
    EXPECT_FALSE(store.AwaitPageText(0, 10));
    EXPECT_FALSE(store.AwaitPageText(3, 10));
    EXPECT_TRUE(store.AwaitPageText(2, 60000));
}
