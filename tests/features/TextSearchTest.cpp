// Text search: the tolerant matching rules, whole words, case, and the walk
// over pages in both directions.

#include "FakeEngine.h"

#include "features/TextSearch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Match {
    int page = 0, glyph = -1, len = 0;
    bool operator==(const Match&) const = default;
};

Match Current(TextFinder& f) {
    int fp, fg, tp, tg;
    f.GetGlyphRange(&fp, &fg, &tp, &tg);
    return {fp, fg, tg - fg};
}

std::ostream& operator<<(std::ostream& os, const Match& m) {
    return os << "page " << m.page << " glyph " << m.glyph << " len " << m.len;
}

class Progress : public ProgressUpdateUI {
  public:
    std::vector<int> pages;
    bool cancel = false;
    void ReportProgress(int current, int) override { pages.push_back(current); }
    bool IsCanceled() override { return cancel; }
};

}  // namespace

TEST(TextFinder, MatchingRules) {
    struct {
        const wchar_t* pattern;
        const wchar_t* text;
        bool caseSensitive;
        int glyph;  // -1: not found
        int len;
    } cases[] = {
        {L" word ", L"swordfish words word", false, 16, 4},  // whole word only
        {L" word", L"sword words", false, 6, 4},             // word start only
        {L"word ", L"swords word", false, 7, 4},             // word end only
        {L"word  ", L"wordy word x", false, 6, 5},           // keeps one trailing space
        {L"it's", L"so it\u2019s", false, 3, 4},             // apostrophe
        {L"a-b", L"pages a\u2013b", false, 6, 3},            // hyphen and en dash
        {L"\"q\"", L"say \u201Cq\u201D now", false, 4, 3},   // straight and curly quotes
        {L"e.g. this", L"as e. g. this", false, 3, 10},      // white space after punctuation
        {L"foo bar", L"foo   bar", false, 0, 9},
        {L"foo bar", L"foo\nbar", false, 0, 7},
        {L"Office", L"the office", false, 4, 6},
        {L"Office", L"the office", true, -1, 0},
        {L"\u4E2D\u6587", L"\u6211\u4EEC\u7684\u4E2D\u6587", false, 3, 2},  // ideograph anchor
        {L"\u4E2D\u6587", L"\u4E2D\n\u6587", false, 0, 3},                  // broken between lines
        {L"a??", L"a??", false, 0, 3},
        {L"x", L"", false, -1, 0},
    };
    for (const auto& c : cases) {
        FakeEngine engine({c.text});
        PageTextStore store(&engine);
        TextFinder f(&engine, &store);
        f.SetSensitive(c.caseSensitive);
        f.SetText(c.pattern);
        bool found = f.FindStartingAtPage(1, nullptr);
        EXPECT_EQ(c.glyph >= 0, found) << (const wchar_t*)c.pattern;
        if (found) {
            EXPECT_EQ((Match{1, c.glyph, c.len}), Current(f)) << (const wchar_t*)c.pattern;
        }
    }
}

TEST(TextFinder, CaseSensitiveBackwardHonoursCase) {
    FakeEngine engine({L"Abc abc ABC"});
    PageTextStore store(&engine);
    TextFinder f(&engine, &store);
    f.SetSensitive(true);
    f.SetDirection(false);
    f.SetText(L"abc");
    ASSERT_TRUE(f.FindStartingAtPage(1, nullptr));
    EXPECT_EQ((Match{1, 4, 3}), Current(f));
    EXPECT_EQ(nullptr, f.FindNext(nullptr));
}

TEST(TextFinder, WalksPagesBothWaysAndRemembersEmptyPages) {
    FakeEngine engine({L"nothing", L"one match", L"none", L"two match match"});
    PageTextStore store(&engine);
    TextFinder f(&engine, &store);
    f.SetText(L"match");
    ASSERT_TRUE(f.FindStartingAtPage(1, nullptr));
    EXPECT_EQ((Match{2, 4, 5}), Current(f));
    ASSERT_EQ(&f, f.FindNext(nullptr));
    EXPECT_EQ((Match{4, 4, 5}), Current(f));
    ASSERT_EQ(&f, f.FindNext(nullptr));
    EXPECT_EQ((Match{4, 10, 5}), Current(f));
    EXPECT_EQ(nullptr, f.FindNext(nullptr));
    EXPECT_EQ(5, f.FindPage());

    // Turning round starts at the other end of the last match.
    f.SetText(L"match");
    ASSERT_TRUE(f.FindStartingAtPage(4, nullptr));
    f.SetDirection(false);
    ASSERT_EQ(&f, f.FindNext(nullptr));
    EXPECT_EQ((Match{2, 4, 5}), Current(f));
    EXPECT_EQ(nullptr, f.FindNext(nullptr));
    EXPECT_EQ(0, f.FindPage());

    // The same text again keeps what is known: pages 1 and 3 are skipped.
    f.SetDirection(true);
    f.SetText(L"match");
    Progress progress;
    ASSERT_TRUE(f.FindStartingAtPage(1, &progress));
    EXPECT_EQ((std::vector<int>{1, 2}), progress.pages);  // 1 reported, then skipped
    progress.pages.clear();
    ASSERT_TRUE(f.FindStartingAtPage(3, &progress));
    EXPECT_EQ((Match{4, 4, 5}), Current(f));
    EXPECT_EQ((std::vector<int>{3, 4}), progress.pages);
    // A change of case rule forgets it; the texts were extracted only once.
    f.SetSensitive(true);
    EXPECT_EQ(4, engine.textCalls.load());

    // Cancelled: nothing found, the find page runs off the end.
    progress.cancel = true;
    EXPECT_FALSE(f.FindStartingAtPage(1, &progress));
    EXPECT_EQ(5, f.FindPage());
}

TEST(TextFinder, ContinuesAfterTheUsersSelection) {
    FakeEngine engine({L"one two one two one"});
    PageTextStore store(&engine);
    GlyphSelection user(&engine, &store);
    user.StartAt(1, 4);
    user.SelectUpTo(1, 11);  // "two one"
    TextFinder f(&engine, &store);
    f.SetLastResult(&user);
    EXPECT_STREQ(L"two one", f.FindText());
    ASSERT_EQ(&f, f.FindNext(nullptr));
    EXPECT_EQ((Match{1, 12, 7}), Current(f));
}
