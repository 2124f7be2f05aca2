// The HTML formatter and the book formatters over small HTML texts, with
// fonts pinned by the toolkit's fonts.conf: justification and the last line
// left, the lone image centred and the three-quarter rule, right-to-left
// paragraphs, links across a line break, automatically closed tags, font
// sizes, long words, reparse indexes, style sheets and the EPUB, MOBI and
// FB2 element handling.
#include "ebook/DocHandle.h"
#include "ebook/EbookFormatter.h"
#include "ebook/Fb2Doc.h"
#include "ebook/HtmlFormatter.h"
#include "ebook/MobiDoc.h"

#include "base/TextOps.h"
#include "mui/Mui.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string TestsDir() {
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.find_last_of('/'));
    dir = dir.substr(0, dir.find_last_of('/'));
    if (!dir.empty() && dir[0] == '/') {
        return dir;
    }
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return dir;
    }
    std::string build(exe, (size_t)n);
    build = build.substr(0, build.find_last_of('/'));
    build = build.substr(0, build.find_last_of('/'));
    return build + "/" + dir;
}

const bool kFontsPinned = [] {
    setenv("FONTCONFIG_FILE", (TestsDir() + "/mui/fonts.conf").c_str(), 1);
    setenv("VPDF_HEADLESS", "1", 0);
    return true;
}();

// A GIF header of the given size: enough for the layout, which reads only
// the size.
std::string GifOfSize(int w, int h) {
    auto word = [](int v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; };
    std::string s = "GIF89a" + word(w) + word(h) + std::string(3, '\0');
    s += "," + word(0) + word(0) + word(w) + word(h) + std::string(1, '\0');
    s += std::string(16, '\0');
    return s;
}

// The base formatter with images from the "src" attribute "WxH".
class TestFormatter : public HtmlFormatter {
  public:
    explicit TestFormatter(FormatterParams* p) : HtmlFormatter(p) {}

  protected:
    void ProcessImageTag(MarkupToken* t) override {
        if (t->IsEndTag())
            return;
        TokenAttr* src = t->TokenAttrNamed("src");
        int w = 0, h = 0;
        if (!src || sscanf(std::string(src->val, src->valueLen).c_str(), "%dx%d", &w, &h) != 2)
            return;
        images.push_back(GifOfSize(w, h));
        AppendImage(images.back().data(), images.back().size());
    }

  private:
    std::vector<std::string> images;
};

enum class Kind { Base, Epub, Mobi, Fb2 };

// One laid-out item with the font in force.
struct Item {
    DrawInstrType type;
    std::string text;
    Gdiplus::RectF box;
    float fontSize;
    int fontStyle;
    int page;
};

struct Layout {
    std::vector<FormattedPage*> pages;
    std::vector<Item> items;
    float spaceDx = 0;

    ~Layout() {
        for (FormattedPage* p : pages)
            DeleteFormattedPage(p);
    }
    std::vector<Item> Strings() const {
        std::vector<Item> r;
        for (const Item& i : items) {
            if (i.type == DrawInstrType::String || i.type == DrawInstrType::RtlString)
                r.push_back(i);
        }
        return r;
    }
    const Item* Find(const std::string& text) const {
        for (const Item& i : items) {
            if (i.text == text)
                return &i;
        }
        return nullptr;
    }
};

class Formatter : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { mui::InitializeToolkit(); }

    // Lays html out at dx x dy; `from` is the reparse index to start at.
    void Run(Layout* out,
             const std::string& text,
             Kind kind = Kind::Base,
             float dx = 300,
             float dy = 400,
             int from = 0) {
        html = text;
        FormatterParams params;
        params.pageDx = dx;
        params.pageDy = dy;
        params.textAllocator = &pool;
        params.html = html.c_str();
        params.htmlLength = html.size();
        params.reparseIdx = from;
        params.fontName = text::DupW(L"Georgia");
        params.maxInstructions = maxInstructions;
        HtmlFormatter* f = nullptr;
        switch (kind) {
            case Kind::Base:
                f = new TestFormatter(&params);
                break;
            case Kind::Epub:
                f = new EpubFormatter(&params, nullptr);
                break;
            case Kind::Mobi:
                f = new MobiFormatter(&params, nullptr);
                break;
            case Kind::Fb2:
                f = new Fb2Formatter(&params, nullptr);
                break;
        }
        Collect(out, f);
    }

    // Lays a book out through the formatter of its type.
    void RunDoc(Layout* out, const DocHandle& doc, float dx, float dy) {
        FormatterParams* params = NewFormatterParams(doc, dx, dy, &pool);
        HtmlFormatter* f = NewFormatterForDoc(params, doc);
        ASSERT_TRUE(f);
        Collect(out, f);
        delete params;
    }

    static void Collect(Layout* out, HtmlFormatter* f) {
        while (FormattedPage* p = f->FormatNextPage(true)) {
            out->pages.push_back(p);
            mui::CachedFont* font = nullptr;
            for (const DrawInstruction& i : p->instructions) {
                if (i.type == DrawInstrType::SetFont) {
                    font = i.font;
                    continue;
                }
                out->items.push_back(Item{i.type, std::string(i.s ? i.s : "", i.len), i.bbox, font ? font->sizePt : 0,
                                          font ? (int)font->style : -1, (int)out->pages.size()});
            }
        }
        {
            mui::ScopedMeasureGraphics g;
            mui::ITextRender* r = mui::CreateTextRenderer(0, g.Get());
            r->SetFont(mui::FindOrCreateFont(L"Georgia", 12.5f, Gdiplus::FontStyleRegular));
            out->spaceDx = std::fmin(12.5f / 2.5f, mui::MeasureSpaceWidth(r));
            delete r;
        }
        delete f;
    }

    std::string html;
    PoolAllocator pool{4096, 8};
    size_t maxInstructions = kMaxLayoutInstructions;
};

std::string Words(int n) {
    static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i)
            s += " ";
        s += kWords[i % 8];
    }
    return s;
}

TEST_F(Formatter, JustifiesEveryLineButTheLast) {
    Layout l;
    Run(&l, "<p>" + Words(40) + "</p>");
    std::vector<Item> s = l.Strings();
    ASSERT_GT(s.size(), 20u);
    float lastY = s.back().box.Y;
    ASSERT_GT(lastY, s.front().box.Y) << "several lines";
    for (size_t i = 0; i < s.size(); i++) {
        bool lineEnd = i + 1 == s.size() || s[i + 1].box.Y != s[i].box.Y;
        if (!lineEnd)
            continue;
        float right = s[i].box.X + s[i].box.Width;
        if (s[i].box.Y == lastY) {
            EXPECT_LT(right, 299.0f) << "the last line stays left: " << s[i].text;
        } else {
            EXPECT_NEAR(right, 300.0f, 0.01) << "flush right: " << s[i].text;
        }
    }
    // The last line keeps plain spaces.
    for (size_t i = 1; i < s.size(); i++) {
        if (s[i].box.Y == lastY && s[i - 1].box.Y == lastY) {
            EXPECT_NEAR(s[i].box.X, s[i - 1].box.X + s[i - 1].box.Width + l.spaceDx, 0.01);
        }
    }
}

TEST_F(Formatter, AlignmentFromAttributesAndStyleSheets) {
    struct Case {
        const char* html;
        const char* word;
        const char* where;  // left, center, right, indent
    };
    const Case cases[] = {
        {"<p align=center>mid</p>", "mid", "center"},
        {"<p align=RIGHT>end</p>", "end", "right"},
        {"<center>mid</center>", "mid", "center"},
        {"<style>p.c { text-align: center }</style><p class=c>mid</p>", "mid", "center"},
        {"<style type='text/css'>p { text-indent: 2em }</style><p>ind</p>", "ind", "indent"},
        {"<p style='text-align:right'>end</p>", "end", "right"},
        {"<style type='text/plain'>p { text-align: center }</style><p>left</p>", "left", "left"},
        {"<h2 align=center>head</h2>", "head", "center"},
        {"<div>intro<p align=right>end</p></div>", "intro", "left"},
        {"<div>intro<p align=right>end</p></div>", "end", "right"},
    };
    for (const Case& c : cases) {
        Layout l;
        Run(&l, c.html);
        const Item* it = l.Find(c.word);
        ASSERT_TRUE(it) << c.html;
        float x = it->box.X, w = it->box.Width;
        if (!strcmp(c.where, "center")) {
            EXPECT_NEAR(x, (300 - w) / 2, 0.01) << c.html;
        } else if (!strcmp(c.where, "right")) {
            EXPECT_NEAR(x + w, 300, 0.01) << c.html;
        } else if (!strcmp(c.where, "indent")) {
            EXPECT_NEAR(x, 25, 0.01) << c.html;
        } else {
            EXPECT_EQ(x, 0) << c.html;
        }
    }
}

TEST_F(Formatter, Images) {
    {
        Layout l;  // alone on its line: centred
        Run(&l, "<p>text</p><p><img src=100x50></p>");
        const Item* img = l.Find("");
        for (const Item& i : l.items) {
            if (i.type == DrawInstrType::Image)
                img = &i;
        }
        ASSERT_TRUE(img && img->type == DrawInstrType::Image);
        EXPECT_NEAR(img->box.X, 100, 0.01);
        EXPECT_EQ(img->box.Width, 100);
    }
    {
        Layout l;  // next to text: not centred
        Run(&l, "<p>text <img src=100x20></p>");
        ASSERT_EQ(l.items.back().type, DrawInstrType::Image);
        EXPECT_LT(l.items.back().box.X, 100);
    }
    {
        // 300 high on a page of 400 below ten lines of text: shrinking it to
        // the rest would go below 75 %, so it starts the next page at full
        // size.
        Layout l;
        Run(&l, "<p>" + Words(80) + "</p><img src=100x300>");
        ASSERT_GT(l.Strings().back().box.Y, 175);
        const Item& img = l.items.back();
        ASSERT_EQ(img.type, DrawInstrType::Image);
        EXPECT_EQ(img.page, 2);
        EXPECT_EQ(img.box.Y, 0);
        EXPECT_EQ(img.box.Height, 300);
    }
    {
        // Small enough a squeeze: shrunk onto the same page.
        Layout l;
        Run(&l, "<p>one</p><img src=100x390>");
        const Item& img = l.items.back();
        EXPECT_EQ(img.page, 1);
        EXPECT_LT(img.box.Height, 390);
        EXPECT_LE(img.box.Y + img.box.Height, 400.01);
    }
    {
        // Wider than the page: scaled to its width.
        Layout l;
        Run(&l, "<img src=600x100>");
        EXPECT_NEAR(l.items.back().box.Width, 300, 0.01);
        EXPECT_NEAR(l.items.back().box.Height, 50, 0.01);
    }
}

TEST_F(Formatter, RightToLeftParagraph) {
    Layout l;
    Run(&l, "<div><p dir=rtl>\u0623\u0648\u0644\u0627 \u062B\u0627\u0646\u064A\u0627</p>"
            "<p dir=rtl>first second</p><p>third</p></div>");
    const Item* a = l.Find("\u0623\u0648\u0644\u0627");
    const Item* b = l.Find("\u062B\u0627\u0646\u064A\u0627");
    const Item* first = l.Find("first");
    const Item* second = l.Find("second");
    const Item* c = l.Find("third");
    ASSERT_TRUE(a && b && first && second && c);
    EXPECT_EQ(a->type, DrawInstrType::RtlString);
    EXPECT_NEAR(a->box.X + a->box.Width, 300, 0.01) << "mirrored: the first word on the right";
    EXPECT_LT(b->box.X, a->box.X);
    // Latin words inside right-to-left text keep their order, on the right.
    EXPECT_EQ(first->type, DrawInstrType::String);
    EXPECT_NEAR(second->box.X + second->box.Width, 300, 0.01);
    EXPECT_LT(first->box.X, second->box.X);
    EXPECT_EQ(c->type, DrawInstrType::String) << "the direction returns after the end tag";
    EXPECT_EQ(c->box.X, 0);
}

// Where a paragraph's direction comes from: the element that gives it and
// only its content (inheritance), CSS over the dir attribute, and the first
// strong letter where nothing gives one, found ahead of a line that has
// none, past isolates, and kept across a line break. The word is on the
// right end (R) or the left end (L) of its line.
TEST_F(Formatter, ParagraphDirection) {
    struct Case {
        const char* html;
        const char* word;
        char side;
    } cases[] = {
        {"<section dir=rtl><p>one two</p></section><p>three four</p>", "two", 'R'},
        {"<section dir=rtl><p>one two</p></section><p>three four</p>", "three", 'L'},
        {"<div dir=rtl><p dir=auto>four five</p></div>", "four", 'L'},
        {"<p>&#x5D0;&#x5D1; six</p>", "&#x5D0;&#x5D1;", 'R'},
        {"<p>&#x5D0; one<br/>two three</p>", "three", 'R'},
        {"<style>p.x { direction: rtl }</style><p class=x dir=ltr>seven eight</p>", "eight", 'R'},
        {"<style>body { direction: rtl }</style><body><p dir=ltr>nine ten</p><p>eleven twelve</p>", "nine", 'L'},
        {"<style>body { direction: rtl }</style><body><p dir=ltr>nine ten</p><p>eleven twelve</p>", "twelve", 'R'},
        {"<html dir=rtl><head></head><body><p>nine ten</p></body></html>", "ten", 'R'},
        {"<html><head><style>html { direction: rtl }</style></head><body><p>nine ten</p>", "ten", 'R'},
        {"<p style='direction: inherit'>nine ten</p>", "nine", 'L'},
    };
    for (const Case& c : cases) {
        Layout l;
        Run(&l, c.html);
        const Item* w = l.Find(c.word);
        if (!w) {
            // An entity: the item holds its character.
            char* decoded = DecodeEntitiesCopy(c.word, strlen(c.word));
            w = l.Find(decoded);
            free(decoded);
        }
        ASSERT_TRUE(w) << c.html << ": " << c.word;
        if (c.side == 'R')
            EXPECT_NEAR(w->box.X + w->box.Width, 300, 0.01) << c.html << ": " << c.word;
        else
            EXPECT_NEAR(w->box.X, 0, 0.01) << c.html << ": " << c.word;
    }

    {
        // A Latin word inside an isolate does not count: the Hebrew one
        // after it makes the paragraph right to left (the isolate, first,
        // on the right).
        Layout l;
        Run(&l, "<p>&#x2067;abc&#x2069; &#x5D0;&#x5D1;</p>");
        const Item* abc = l.Find("abc");
        const Item* he = l.Find("\u05D0\u05D1");
        ASSERT_TRUE(abc && he);
        EXPECT_GT(abc->box.X, he->box.X);
    }

    // Numbers longer than a line before the paragraph's first letter (a
    // character reference): the first line is already right to left, its
    // first number on the right.
    std::string numbers;
    for (int n = 101; n < 161; n++)
        numbers += std::to_string(n) + " ";
    Layout l;
    Run(&l, "<p>" + numbers + "&#1575;&#1604;</p><p>" + numbers + "al</p>");
    std::vector<Item> strings = l.Strings();
    ASSERT_GT(strings.size(), 120u);
    EXPECT_NEAR(strings[0].box.X + strings[0].box.Width, 300, 0.01) << strings[0].text;
    EXPECT_LT(strings[1].box.X, strings[0].box.X);
    size_t twin = 1;
    while (twin < strings.size() && strings[twin].text != "101")
        twin++;
    ASSERT_LT(twin, strings.size());
    EXPECT_NEAR(strings[twin].box.X, 0, 0.01) << "the left-to-right twin";
    EXPECT_GT(strings[twin + 1].box.X, strings[twin].box.X);

    // The search ahead stops at the end of the book, inside a comment or a
    // reference, and passes over a comment: nothing right to left is found.
    for (const char* tail : {"<!-- &#1575;", "&", "<", "<!-- &#1575; --> al", "<p>&#1575;"}) {
        Layout t;
        Run(&t, "<p>" + numbers + tail);
        std::vector<Item> s = t.Strings();
        ASSERT_FALSE(s.empty()) << tail;
        EXPECT_NEAR(s[0].box.X, 0, 0.01) << tail;
    }
}

TEST_F(Formatter, LinkAcrossALineBreak) {
    Layout l;
    Run(&l, "<p>" + Words(6) + " <a href='#t'>" + Words(10) + "</a> after</p>", Kind::Base, 200);
    std::vector<const Item*> starts;
    int ends = 0;
    for (const Item& i : l.items) {
        if (i.type == DrawInstrType::LinkStart && i.box.Width > 0)
            starts.push_back(&i);
        if (i.type == DrawInstrType::LinkEnd)
            ends++;
    }
    ASSERT_GE(starts.size(), 2u);
    EXPECT_GE(ends, (int)starts.size());
    for (const Item* s : starts) {
        EXPECT_EQ(s->text, "#t");
    }
    EXPECT_LT(starts[0]->box.Y, starts[1]->box.Y) << "one underlined piece per line";
    const Item* after = l.Find("after");
    ASSERT_TRUE(after);
    EXPECT_GE(after->box.X, starts.back()->box.X + starts.back()->box.Width) << "closed before 'after'";
}

TEST_F(Formatter, AutoClosedTags) {
    struct Case {
        const char* html;
        const char* word;
        int style;  // font style bits of the word
    };
    const Case cases[] = {
        {"<b>x<p>inside</p></b><p>later</p>", "inside", 0},  // the block closes the open b
        {"<b>x<p>inside</p></b><p>later</p>", "later", 0},   // and the later </b> is ignored
        {"<p><b>bold</i>still</b>plain</p>", "still", 1},    // </i> without an open i
        {"<p><b>bold</i>still</b> plain</p>", "plain", 0},
        {"<p><i>it<b>both</b></i> none</p>", "both", 3},
        {"<div><p>one<p>two</div><p>three</p>", "two", 0},
        {"<ul><li>a<li>b</ul> <b>c</b>", "c", 1},
        {"<p><b/>after</p>", "after", 0},  // an empty b changes nothing
        {"<p><u>under</u></p>", "under", 4},
        {"<p><a href=x><u>link</u></a></p>", "link", 0},  // no underline inside a link
        {"<h1>head</h1><p>body</p>", "head", 1},
        {"<h1>head</h1><p>body</p>", "body", 0},
    };
    for (const Case& c : cases) {
        Layout l;
        Run(&l, c.html);
        const Item* it = l.Find(c.word);
        ASSERT_TRUE(it) << c.html;
        EXPECT_EQ(it->fontStyle, c.style) << c.html << " / " << c.word;
    }
    // A p inside a div followed by another p: the div stays open, so its
    // indentation-free paragraphs follow one another, and text after it is
    // laid out.
    Layout l;
    Run(&l, "<blockquote><p>one<p>two</blockquote><p>three</p>");
    ASSERT_TRUE(l.Find("two") && l.Find("three"));
    EXPECT_EQ(l.Find("two")->box.X, 15) << "inside the blockquote";
    EXPECT_EQ(l.Find("three")->box.X, 0) << "after it";
}

TEST_F(Formatter, FontSizes) {
    struct Case {
        const char* html;
        float size;
    };
    const Case cases[] = {
        {"<font size=+1>w</font>", 12.5f * 1.2f},          {"<font size=9>w</font>", 12.5f * 1.2f * 1.2f * 1.2f * 1.2f},
        {"<font size=-5>w</font>", 12.5f / 1.2f / 1.2f},   {"<font size=x>w</font>", 12.5f},
        {"<h1>w</h1>", 12.5f * 1.1f * 1.1f * 1.1f * 1.1f}, {"<h5>w</h5>", 12.5f},
        {"<font size=7>x</font><p>w</p>", 12.5f},
    };
    for (const Case& c : cases) {
        Layout l;
        Run(&l, c.html);
        const Item* it = l.Find("w");
        ASSERT_TRUE(it) << c.html;
        EXPECT_NEAR(it->fontSize, c.size, 0.01) << c.html;
    }
}

TEST_F(Formatter, LongWordsAreCut) {
    {
        Layout l;  // at the last character that is no letter or digit
        Run(&l, "<p>aaaa-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb</p>", Kind::Base, 150);
        std::vector<Item> s = l.Strings();
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s[0].text, "aaaa-");
    }
    // One character wider than the line, and characters of four UTF-8
    // bytes: every piece holds at least one whole character and the pieces
    // give back the word.
    const std::string word = "\xF0\x9D\x90\x80\xF0\x9D\x90\x81x\xF0\x9D\x90\x82yz\xE2\x82\xAC\xC3\xA9";
    for (float dx : {4.0f, 20.0f, 60.0f}) {
        Layout l;
        Run(&l, "<p>" + word + word + "</p>", Kind::Base, dx);
        std::string joined;
        for (const Item& i : l.Strings()) {
            EXPECT_FALSE(i.text.empty());
            const char* p = i.text.c_str();
            EXPECT_TRUE(text::IsValidUtf8(&p, p + i.text.size())) << dx;
            joined += i.text;
        }
        EXPECT_EQ(joined, word + word) << dx;
    }
}

// Text written without spaces between words breaks between its characters
// by the Unicode line-breaking rules: lines fill up, no line starts with a
// closing bracket or stop nor ends with an opening bracket, and justified
// lines spread their space between the characters. Checked over a range of
// widths, so that every kind of character meets the line end somewhere.
TEST_F(Formatter, IdeographicTextBreaksBetweenCharacters) {
    // Japanese with brackets, commas and stops, and a Latin word inside.
    const std::string para =
        "\xE3\x81\x93\xE3\x81\xAE\xE6\x96\x87\xE6\x9B\xB8\xE3\x81\xAF\xE3\x80\x8C\xE3\x83\xA9\xE3\x82\xA4\xE3\x83"
        "\x96\xE3\x82\xB7\xE3\x82\xB9\xE3\x83\x86\xE3\x83\xA0\xE3\x80\x8D\xE3\x81\xAE\xE4\xBD\xBF\xE3\x81\x84\xE6"
        "\x96\xB9\xE3\x82\x92\xE8\xAA\xAC\xE6\x98\x8E\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\xEF\xBC\x88"
        "\xE8\xA9\xB3\xE3\x81\x97\xE3\x81\x8F\xE3\x81\xAF\xE4\xB8\x8B\xE3\x82\x92\xE8\xA6\x8B\xE3\x81\xA6\xE3\x81"
        "\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xEF\xBC\x89\xE3\x80\x81"
        "Debian\xE3\x81\xA8\xE3\x80\x8C\xE8\x87"
        "\xAA\xE7\x94\xB1\xE3\x80\x8D\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6\xE3\x80\x82";
    const std::string text = para + para + para;
    auto startsWith = [](const std::string& s, const char* const* list) {
        for (const char* const* p = list; *p; p++) {
            if (s.compare(0, strlen(*p), *p) == 0)
                return true;
        }
        return false;
    };
    auto endsWith = [](const std::string& s, const char* const* list) {
        for (const char* const* p = list; *p; p++) {
            size_t n = strlen(*p);
            if (s.size() >= n && s.compare(s.size() - n, n, *p) == 0)
                return true;
        }
        return false;
    };
    // 」 ） 、 。 and 「 （
    static const char* const kClosing[] = {"\xE3\x80\x8D", "\xEF\xBC\x89", "\xE3\x80\x81", "\xE3\x80\x82", nullptr};
    static const char* const kOpening[] = {"\xE3\x80\x8C", "\xEF\xBC\x88", nullptr};
    for (float dx = 120; dx <= 330; dx += 13) {
        SCOPED_TRACE(dx);
        Layout l;
        Run(&l, "<p>" + text + "</p>", Kind::Base, dx, 2000);
        std::vector<Item> s = l.Strings();
        ASSERT_FALSE(s.empty());
        // The lines, in order: their text, their items and where they end.
        // (Runs laid out one after the other step back over the margin
        // their measuring adds, with a fixed space of negative width.)
        struct Line {
            std::string text;
            std::vector<Item> items;
            std::vector<float> stepBefore;
        };
        std::vector<Line> lines;
        float step = 0;
        const Item* prev = nullptr;
        for (const Item& it : l.items) {
            if (it.type == DrawInstrType::FixedSpace)
                step += it.box.Width;
            if (it.type != DrawInstrType::String)
                continue;
            if (!prev || it.box.Y != prev->box.Y || it.page != prev->page) {
                lines.push_back(Line{});
                step = 0;
            }
            lines.back().text += it.text;
            lines.back().items.push_back(it);
            lines.back().stepBefore.push_back(step);
            step = 0;
            prev = &it;
        }
        std::string joined;
        for (const Line& ln : lines)
            joined += ln.text;
        EXPECT_EQ(joined, text) << "every character once, in order";
        ASSERT_GT(lines.size(), 2u);
        for (size_t k = 0; k < lines.size(); k++) {
            const Line& ln = lines[k];
            EXPECT_FALSE(k > 0 && startsWith(ln.text, kClosing))
                << "line " << k << " starts with a closer: " << ln.text;
            EXPECT_FALSE(k + 1 < lines.size() && endsWith(ln.text, kOpening)) << "line " << k << ": " << ln.text;
            if (k + 1 == lines.size())
                continue;
            // Justified: flush right, the space spread evenly between the
            // characters (no gap much wider than the others; on a line of
            // some length, none as wide as a character).
            const Item& last = ln.items.back();
            EXPECT_NEAR(last.box.X + last.box.Width, dx, 0.5) << "line " << k << ": " << ln.text;
            ASSERT_GE(ln.items.size(), 2u) << "line " << k << ": " << ln.text;
            float widest = -1e9f, narrowest = 1e9f;
            for (size_t i = 1; i < ln.items.size(); i++) {
                // Between ideographs (a Latin word measures its own way).
                if ((unsigned char)ln.items[i].text[0] < 0x80 || (unsigned char)ln.items[i - 1].text[0] < 0x80)
                    continue;
                float gap = ln.items[i].box.X - (ln.items[i - 1].box.X + ln.items[i - 1].box.Width + ln.stepBefore[i]);
                widest = std::fmax(widest, gap);
                narrowest = std::fmin(narrowest, gap);
            }
            std::string boxes;
            for (const Item& it : ln.items)
                boxes += " " + it.text + "@" + std::to_string(it.box.X) + "+" + std::to_string(it.box.Width);
            EXPECT_LT(widest - narrowest, 1.0f) << "line " << k << ":" << boxes;
            if (dx >= 250) {
                EXPECT_LT(widest, 12.5f) << "line " << k << ": " << ln.text;
            }
        }
    }
}

TEST_F(Formatter, PagesAndReparseIndexes) {
    std::string text;
    for (int i = 0; i < 30; i++)
        text += "<p>para" + std::to_string(i) + " " + Words(12) + "</p>\n";
    Layout l;
    Run(&l, text);
    ASSERT_GE(l.pages.size(), 3u);
    int last = -1;
    for (FormattedPage* p : l.pages) {
        EXPECT_GT(p->reparseIdx, last);
        last = p->reparseIdx;
        ASSERT_EQ(p->instructions[0].type, DrawInstrType::SetFont) << "a page begins with its font";
    }
    // Starting at a page's reparse index gives that page again.
    for (size_t n = 1; n < l.pages.size(); n++) {
        Layout again;
        Run(&again, text, Kind::Base, 300, 400, l.pages[n]->reparseIdx);
        ASSERT_FALSE(again.pages.empty());
        std::string first, want;
        for (const Item& i : again.Strings()) {
            first = i.text;
            break;
        }
        for (const Item& i : l.Strings()) {
            if (i.page == (int)n + 1) {
                want = i.text;
                break;
            }
        }
        EXPECT_EQ(first, want) << "page " << n + 1;
    }
    // Text and entities: a resolved entity is laid out from its copy.
    Layout e;
    Run(&e, "<p>a&amp;b &#x1D400; &#0; &#55296;</p>");
    std::vector<Item> s = e.Strings();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].text, "a&b");
    EXPECT_EQ(s[1].text, "\xF0\x9D\x90\x80");
    EXPECT_EQ(s[2].text, "&#0;");
    EXPECT_EQ(s[3].text, "&#55296;");
}

TEST_F(Formatter, EveryWordIsDrawnInItsFont) {
    // Bold ends somewhere inside the line that opens a page: the page must
    // begin with the font that line begins with.
    for (int k = 1; k < 40; k++) {
        Layout l;
        Run(&l, "<p><b>" + Words(k) + "</b> " + Words(40) + "</p>", Kind::Base, 200, 60);
        std::vector<Item> s = l.Strings();
        ASSERT_EQ(s.size(), (size_t)k + 40);
        for (size_t i = 0; i < s.size(); i++) {
            EXPECT_EQ(s[i].fontStyle, i < (size_t)k ? 1 : 0) << "k " << k << " word " << i << " page " << s[i].page;
        }
    }
}

TEST_F(Formatter, NothingVisibleGivesNoPages) {
    for (const char* text : {"", "   ", "<html><head><title>t</title><style>p{}</style></head><body> </body></html>",
                             "<script>var x = 1;</script>", "<p></p><br><p> </p>"}) {
        Layout l;
        Run(&l, text);
        EXPECT_TRUE(l.pages.empty()) << text;
    }
}

// Markup that makes instructions of its own (a font change for every tag)
// ends the layout at the instruction bound, with the pages laid out so far;
// text alone stays below it.
TEST_F(Formatter, LayoutEndsAtTheInstructionBound) {
    std::string tags, text;
    for (int i = 0; i < 3000; i++) {
        tags += "<b>w" + std::to_string(i) + "</b><i>x</i>";
        text += "w" + std::to_string(i) + " ";
    }
    maxInstructions = 1000;
    Layout bounded;
    Run(&bounded, tags + "<p>last</p>");
    size_t held = 0;
    for (FormattedPage* p : bounded.pages) {
        held += p->instructions.Len();
    }
    ASSERT_FALSE(bounded.pages.empty());
    EXPECT_LE(held, 1000u + 64) << "past the bound by at most the token that crossed it";
    EXPECT_NE(bounded.Strings().back().text, "last");
    Layout plain;
    maxInstructions = 3 * 3000 + 100;
    Run(&plain, text + "<p>last</p>");
    EXPECT_EQ(plain.Strings().back().text, "last");
    // Lines count as well: line breaks in <pre> make lines and pages
    // without instructions.
    maxInstructions = 1000;
    Layout lines;
    Run(&lines, "<pre>" + std::string(20000, '\n') + "</pre><p>last</p>");
    EXPECT_TRUE(lines.Strings().empty()) << "the layout ends within the line breaks";
}

TEST_F(Formatter, BreaksAndRules) {
    Layout l;
    Run(&l, "<p>a</p><pagebreak/><p>b</p><hr><p>c</p><pre>x  y\r\nz</pre>", Kind::Mobi);
    // MOBI: pagebreak is no MOBI page break; mbp:pagebreak is.
    ASSERT_TRUE(l.Find("a") && l.Find("b"));
    EXPECT_EQ(l.Find("b")->page, 1);
    int lines = 0;
    for (const Item& i : l.items)
        lines += i.type == DrawInstrType::Line;
    EXPECT_EQ(lines, 1);
    ASSERT_TRUE(l.Find("x  y") && l.Find("z")) << "pre keeps its spaces and lines";
    EXPECT_GT(l.Find("z")->box.Y, l.Find("x  y")->box.Y);

    Layout m;
    Run(&m, "<p>a</p><mbp:pagebreak/><p>b</p>", Kind::Mobi);
    ASSERT_TRUE(m.Find("b"));
    EXPECT_EQ(m.Find("b")->page, 2);
}

TEST_F(Formatter, EpubPageMarkersAndHiddenElements) {
    Layout l;
    Run(&l,
        "<pagebreak page_path=\"t/a.xhtml\" page_marker /><p>one</p>"
        "<pagebreak page_path=\"t/b.xhtml\" page_marker /><p>two</p><div hidden><p>gone</p>x</div><p>three</p>"
        "<pagebreak page_path=\"t/c.xhtml\" page_marker /><p hidden>gone<h1>four</h1>",
        Kind::Epub);
    EXPECT_EQ(l.Find("one")->page, 1);
    ASSERT_TRUE(l.Find("two") && l.Find("three") && l.Find("four"));
    EXPECT_EQ(l.Find("two")->page, 2);
    EXPECT_EQ(l.Find("four")->page, 3);
    EXPECT_FALSE(l.Find("gone"));
    EXPECT_FALSE(l.Find("x"));
    ASSERT_TRUE(l.Find("t/b.xhtml"));
    EXPECT_EQ(l.Find("t/b.xhtml")->type, DrawInstrType::Anchor);
    EXPECT_EQ(l.Find("t/c.xhtml")->page, 3);
    EXPECT_NEAR(l.Find("four")->fontSize, 12.5f * 1.1f * 1.1f * 1.1f * 1.1f, 0.01) << "the heading was laid out";
    // Hidden elements the tag stack does not follow, or without content,
    // hide only themselves.
    for (const char* text : {"<div><aside hidden><aside>gone</aside>gone</aside>after</div>",
                             "<div><p>x<img hidden src=a.png alt=gone>after</p></div>",
                             "<div><p><br hidden/>after</p></div>", "<div><aside hidden>gone</div><p>after</p>"}) {
        Layout h;
        Run(&h, text, Kind::Epub);
        EXPECT_FALSE(h.Find("gone")) << text;
        EXPECT_TRUE(h.Find("after")) << text;
    }
    // An image that cannot be found lays out its alt text.
    Layout alt;
    Run(&alt, "<p><img src='../images/none.png' alt='no picture'/></p>", Kind::Epub);
    EXPECT_TRUE(alt.Find("no") && alt.Find("picture"));
}

TEST_F(Formatter, MobiAltTextAndLengths) {
    Layout l;
    Run(&l,
        "<p><img recindex=\"0\" alt=\"zero\"/> <img recindex=\"5\" alt=\"five\"/></p>"
        "<p width=\"2em\">indented</p><p><a filepos=0000012>to</a></p>",
        Kind::Mobi);
    EXPECT_TRUE(l.Find("zero") && l.Find("five"));
    ASSERT_TRUE(l.Find("indented"));
    EXPECT_NEAR(l.Find("indented")->box.X, 25, 0.01);
    ASSERT_TRUE(l.Find("0000012"));
    EXPECT_EQ(l.Find("0000012")->type, DrawInstrType::LinkStart);
}

std::string Be16(uint32_t v) {
    return std::string{(char)(v >> 8), (char)v};
}
std::string Be32(uint32_t v) {
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// A BOOKMOBI book: one text record of plain ASCII (which PalmDoc LZ77 leaves
// as it is), then the image records; the first image is the cover.
std::string MobiFile(const std::string& html, const std::vector<std::string>& images) {
    std::string r0 = Be16(2) + Be16(0) + Be32((uint32_t)html.size()) + Be16(1) + Be16(4096) + Be32(0);
    std::string exthBody = Be32(201) + Be32(12) + Be32(0);
    std::string exth = "EXTH" + Be32(12 + (uint32_t)exthBody.size()) + Be32(1) + exthBody;
    std::string m(232, '\0');
    memcpy(&m[0], "MOBI", 4);
    memcpy(&m[4], Be32(232).data(), 4);
    memcpy(&m[12], Be32(65001).data(), 4);
    memcpy(&m[92], Be32(2).data(), 4);
    memcpy(&m[112], Be32(0x40).data(), 4);
    memcpy(&m[152], Be32(0xFFFFFFFF).data(), 4);
    r0 += m + exth;
    std::vector<std::string> recs = {r0, html};
    recs.insert(recs.end(), images.begin(), images.end());
    std::string h(60, '\0');
    h += "BOOKMOBI" + std::string(8, '\0') + Be16((uint32_t)recs.size());
    uint32_t off = 78 + 8 * (uint32_t)recs.size();
    for (const std::string& r : recs) {
        h += Be32(off) + std::string(4, '\0');
        off += (uint32_t)r.size();
    }
    for (const std::string& r : recs)
        h += r;
    return h;
}

TEST_F(Formatter, MobiBookCoverAndRecordIndexes) {
    std::string file = MobiFile(
        "<p>text <img recindex=\"2\" alt=\"second\"> <img recindex=\"0\" alt=\"zero\"> "
        "<img recindex=\"3\" alt=\"three\"></p><mbp:pagebreak/><p>next</p>",
        {GifOfSize(40, 30), GifOfSize(20, 10)});
    char* data = (char*)malloc(file.size());
    memcpy(data, file.data(), file.size());
    MobiBook* book = MobiBook::CreateFromData(data, file.size());
    ASSERT_TRUE(book);
    ASSERT_EQ(book->ImageCount(), 2u);
    DocHandle doc = DocHandle::FromMobi(book);
    Layout l;
    RunDoc(&l, doc, 300, 400);
    ASSERT_GE(l.items.size(), 2u);
    // The cover alone on the first page, centred.
    std::vector<const Item*> page1;
    for (const Item& i : l.items) {
        if (i.page == 1 && (i.type == DrawInstrType::Image || i.type == DrawInstrType::String))
            page1.push_back(&i);
    }
    ASSERT_EQ(page1.size(), 1u);
    EXPECT_EQ(page1[0]->type, DrawInstrType::Image);
    EXPECT_EQ(page1[0]->box.X, 130);
    // recindex 2 is the second image; 0 and one past the count give alt text.
    const Item* img = nullptr;
    for (const Item& i : l.items) {
        if (i.type == DrawInstrType::Image && i.page == 2)
            img = &i;
    }
    ASSERT_TRUE(img);
    EXPECT_EQ(img->box.Width, 20);
    EXPECT_FALSE(l.Find("second"));
    EXPECT_TRUE(l.Find("zero") && l.Find("three"));
    ASSERT_TRUE(l.Find("next"));
    EXPECT_EQ(l.Find("next")->page, 3);
    doc.Delete();
}

TEST_F(Formatter, Fb2BookCover) {
    const std::string gif = GifOfSize(60, 40);
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < gif.size(); i += 3) {
        uint32_t v = (uint8_t)gif[i] << 16 | (i + 1 < gif.size() ? (uint8_t)gif[i + 1] << 8 : 0) |
                     (i + 2 < gif.size() ? (uint8_t)gif[i + 2] : 0);
        b64 += kB64[v >> 18 & 63];
        b64 += kB64[v >> 12 & 63];
        b64 += i + 1 < gif.size() ? kB64[v >> 6 & 63] : '=';
        b64 += i + 2 < gif.size() ? kB64[v & 63] : '=';
    }
    // A cover of 40 pixels on a page of 400 (less than half): a rule under it
    // on the same page; on a page of 60 (more than half): a page of its own.
    const std::string fb2 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\">"
        "<description><title-info><book-title>B</book-title><coverpage><image l:href=\"#c.gif\"/></coverpage>"
        "</title-info></description><body><section><p>text</p></section></body>"
        "<binary id=\"c.gif\" content-type=\"image/gif\">" +
        b64 + "</binary></FictionBook>";
    std::string path = ::testing::TempDir() + "formatter_cover.fb2";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(fb2.data(), 1, fb2.size(), f);
    fclose(f);
    wchar_t* wpath = text::Utf8ToWide(path.c_str());
    DocHandle doc = DocHandle::CreateFromFile(wpath);
    free(wpath);
    ASSERT_EQ(doc.type, DocHandle::Fb2);
    for (float dy : {400.0f, 60.0f}) {
        Layout l;
        RunDoc(&l, doc, 300, dy);
        ASSERT_FALSE(l.items.empty());
        const Item* cover = nullptr;
        const Item* rule = nullptr;
        for (const Item& i : l.items) {
            if (i.type == DrawInstrType::Image && !cover)
                cover = &i;
            if (i.type == DrawInstrType::Line && !rule)
                rule = &i;
        }
        ASSERT_TRUE(cover && l.Find("text"));
        EXPECT_EQ(cover->page, 1);
        EXPECT_EQ(cover->box.X, 120) << "centred";
        if (dy == 400) {
            ASSERT_TRUE(rule);
            EXPECT_EQ(rule->page, 1);
            EXPECT_EQ(l.Find("text")->page, 1);
        } else {
            EXPECT_FALSE(rule);
            EXPECT_EQ(l.Find("text")->page, 2);
        }
    }
    doc.Delete();
    remove(path.c_str());
}

TEST_F(Formatter, Fb2Elements) {
    Layout l;
    Run(&l,
        "<title><p>Book</p></title><section><title><p>One</p></title><section><title><p>Deep</p></title>"
        "<subtitle>Sub</subtitle><p><strong>s</strong> <emphasis>e</emphasis></p><empty-line/>"
        "<p><a xlink:href=\"#n1\">note</a></p></section></section><unknown>u</unknown>",
        Kind::Fb2);
    struct Want {
        const char* word;
        float size;
        int style;
    };
    const Want wants[] = {
        {"Book", 12.5f * 1.1f * 1.1f * 1.1f * 1.1f, 1},  // h1
        {"One", 12.5f * 1.1f * 1.1f * 1.1f, 1},          // h2
        {"Deep", 12.5f * 1.1f * 1.1f, 1},                // h3: a section nested twice
        {"Sub", 12.5f * 1.1f, 1},                        // h4
        {"s", 12.5f, 1},
        {"e", 12.5f, 2},
        {"u", 12.5f, 0},  // unknown elements are ignored, their text stays
    };
    for (const Want& w : wants) {
        const Item* it = l.Find(w.word);
        ASSERT_TRUE(it) << w.word;
        EXPECT_NEAR(it->fontSize, w.size, 0.01) << w.word;
        EXPECT_EQ(it->fontStyle, w.style) << w.word;
    }
    for (const char* a : {"ToC!Entry!1", "ToC!Entry!2", "ToC!Entry!3"}) {
        EXPECT_TRUE(l.Find(a)) << a;
    }
    EXPECT_FALSE(l.Find("ToC!Entry!4")) << "subtitles make no entry";
    ASSERT_TRUE(l.Find("#n1"));
    EXPECT_EQ(l.Find("#n1")->type, DrawInstrType::LinkStart);
}

TEST_F(Formatter, DrawsAPage) {
    Layout l;
    Run(&l, "<p>Hello <a href=x>world</a></p><hr>");
    ASSERT_EQ(l.pages.size(), 1u);
    Gdiplus::Bitmap bmp(300, 400, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&bmp);
    g.Clear(Gdiplus::Color(0xFFFFFFFF));
    mui::ITextRender* r = mui::CreateTextRenderer(0, &g);
    DrawFormattedPage(l.pages[0], &g, r, 0, 0, 0xFF000000);
    delete r;
    int dark = 0;
    for (int y = 0; y < 60; y++) {
        for (int x = 0; x < 300; x++) {
            Gdiplus::Color c;
            bmp.GetPixel(x, y, &c);
            dark += c.GetR() < 128;
        }
    }
    EXPECT_GT(dark, 50) << "text, the link underline and the rule are drawn";
}

}  // namespace
