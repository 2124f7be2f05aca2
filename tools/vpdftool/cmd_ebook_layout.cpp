// ebook-layout: lays a book (EPUB, FB2, MOBI) out into pages with the HTML
// formatter, as the ebook window does, and prints the result.
//   --size WxH   page size in pixels (default 600x800)
//   --dump       every page with its reparse index and draw instructions
//                (the default)
//   --words      the visible text in reading order, one word a line: string
//                items joined where the book's markup has no whitespace
//                between them (a word with inline markup inside) or where a
//                word was cut at a line end, split at whitespace
//   --count      only "pages: N"
//   --png N OUT  paints page N (1-based) into a PNG file
// Fonts come from fontconfig; tests pin them with FONTCONFIG_FILE.

#include "ebook/DocHandle.h"
#include "ebook/HtmlFormatter.h"

#include "base/TextOps.h"
#include "commands.h"
#include "mui/Mui.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Labels for the dump; a value outside the listed kinds prints "?".
const char* TypeName(DrawInstrType t) {
    switch (t) {
        case DrawInstrType::String:
            return "string";
        case DrawInstrType::ElasticSpace:
            return "space";
        case DrawInstrType::FixedSpace:
            return "fixedspace";
        case DrawInstrType::Line:
            return "line";
        case DrawInstrType::SetFont:
            return "font";
        case DrawInstrType::Image:
            return "image";
        case DrawInstrType::LinkStart:
            return "link";
        case DrawInstrType::LinkEnd:
            return "linkend";
        case DrawInstrType::Anchor:
            return "anchor";
        case DrawInstrType::RtlString:
            return "rtlstring";
    }
    return "?";
}

// Frees the converted copy; a null result gives an empty string.
std::string Utf8(const wchar_t* s) {
    char* u = text::WideToUtf8(s);
    std::string res = u ? u : "";
    free(u);
    return res;
}

// Each instruction prints as its label followed by fields for its kind. Strings, RTL strings and
// link starts show the box and text, and anchors show only Y. Images show the box and len, lines
// and fixed spaces show the box, and font changes show name, size and style, or "- 0.00 0" when
// there is no font. Other kinds print the label alone, and a blank line ends the page.
void DumpPage(const FormattedPage* page, int no) {
    printf("page: %d\nreparse: %d\n", no, page->reparseIdx);
    for (const DrawInstruction& i : page->instructions) {
        const Gdiplus::RectF& b = i.bbox;
        printf("%s:", TypeName(i.type));
        switch (i.type) {
            case DrawInstrType::String:
            case DrawInstrType::RtlString:
            case DrawInstrType::LinkStart:
                // The text is printed with its length because i.s points into a larger buffer and
                // is not null-terminated.
                printf(" %.2f %.2f %.2f %.2f %.*s", b.X, b.Y, b.Width, b.Height, (int)i.len, i.s);
                break;
            case DrawInstrType::Anchor:
                printf(" %.2f %.*s", b.Y, (int)i.len, i.s);
                break;
            case DrawInstrType::Image:
                printf(" %.2f %.2f %.2f %.2f %zu", b.X, b.Y, b.Width, b.Height, i.len);
                break;
            case DrawInstrType::Line:
            case DrawInstrType::FixedSpace:
                printf(" %.2f %.2f %.2f %.2f", b.X, b.Y, b.Width, b.Height);
                break;
            case DrawInstrType::SetFont:
                printf(" %s %.2f %d", i.font ? Utf8(i.font->name).c_str() : "-", i.font ? i.font->sizePt : 0,
                       i.font ? (int)i.font->style : 0);
                break;
            default:
                break;
        }
        printf("\n");
    }
    printf("\n");
}

// Word output: string items joined as the book's text joins them.
class WordPrinter {
  public:
    // The HTML range tells which item texts point into the book's source, where the markup between
    // two items can be inspected.
    WordPrinter(const char* html, size_t len) : html(html), htmlEnd(html + len) {}
    // Elastic spaces only set a flag, and other non-string items are ignored. The current word is
    // flushed before this item after a space, when either item lies outside the HTML, when markup
    // whitespace separates them, or on a new line or page unless the item starts exactly where the
    // last one ended. "<b>foo</b>bar" gives the one word foobar, since only a tag lies between; a
    // word cut into "extra" and "ordinary" over two lines stays whole.
    void Item(const DrawInstruction& i) {
        if (i.type == DrawInstrType::ElasticSpace) {
            sawSpace = true;
            return;
        }
        if (i.type != DrawInstrType::String && i.type != DrawInstrType::RtlString)
            return;
        // A pointer comparison against the source buffer; text made by the formatter falls outside
        // it.
        bool inHtml = i.s >= html && i.s + i.len <= htmlEnd;
        // A new line continues a word only where the word was cut.
        bool newLine = i.bbox.Y != prevY || newPage;
        // Cut only when both items lie in the HTML and nothing at all, not even a tag, lies
        // between them.
        bool cut = inHtml && prevInHtml && i.s == prevEnd;
        if (!curr.empty() &&
            (sawSpace || !inHtml || !prevInHtml || WhitespaceBetween(prevEnd, i.s) || (newLine && !cut)))
            Flush();
        curr.append(i.s, i.len);
        prevEnd = i.s + i.len;
        prevY = i.bbox.Y;
        newPage = false;
        prevInHtml = inHtml;
        sawSpace = false;
    }
    void NewPage() { newPage = true; }
    void Flush() {
        // An item may hold whitespace of its own (pre, resolved entities).
        std::string w;
        // Splits at HTML whitespace and prints each non-empty piece on its own line, so a run of
        // whitespace prints nothing; the word is then cleared.
        for (char c : curr) {
            if (IsHtmlWs(c)) {
                if (!w.empty())
                    printf("%s\n", w.c_str());
                w.clear();
            } else {
                w += c;
            }
        }
        if (!w.empty())
            printf("%s\n", w.c_str());
        curr.clear();
    }

  private:
    // Whitespace outside tags between two places of the HTML; a later item
    // before an earlier one counts as separated.
    bool WhitespaceBetween(const char* a, const char* b) const {
        // A position b before a means the formatter went back, and this counts as a break.
        if (b < a)
            return true;
        bool inTag = false;
        // '<' and '>' switch the tag state, so whitespace inside a tag does not separate: for
        // "foo</b >bar" the gap between foo and bar returns false.
        for (const char* p = a; p < b; p++) {
            if (*p == '<')
                inTag = true;
            else if (*p == '>')
                inTag = false;
            else if (!inTag && IsHtmlWs(*p))
                return true;
        }
        return false;
    }

    const char* html;
    const char* htmlEnd;
    std::string curr;
    // Starting values; before the first item curr is empty, so that item never causes a flush.
    const char* prevEnd = nullptr;
    bool prevInHtml = false;
    bool sawSpace = false;
    float prevY = 0;
    bool newPage = false;
};

// Draws into a GDI+ bitmap cleared to opaque white, with black text, then copies the pixels into a
// cairo surface and writes it as a PNG. ok stays false if locking the bits or writing the file
// fails.
bool PaintPage(FormattedPage* page, int dx, int dy, const char* out) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dx, dy);
    bool ok = false;
    {
        Gdiplus::Bitmap bmp(dx, dy, PixelFormat32bppARGB);
        Gdiplus::Graphics g(&bmp);
        mui::SetHighQualityRendering(&g);
        g.Clear(Gdiplus::Color(0xFFFFFFFF));
        mui::ITextRender* r = mui::CreateTextRenderer(mui::TextRenderMethodGdiplus, &g);
        DrawFormattedPage(page, &g, r, 0, 0, 0xFF000000);
        delete r;
        Gdiplus::BitmapData data;
        Gdiplus::Rect rc(0, 0, dx, dy);
        if (bmp.LockBits(&rc, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
            unsigned char* dst = cairo_image_surface_get_data(surface);
            int stride = cairo_image_surface_get_stride(surface);
            // cairo needs a flush before its data is written directly and mark_dirty after.
            cairo_surface_flush(surface);
            // Copied row by row because the two strides may differ; each row is dx * 4 bytes of
            // 32-bit pixels.
            for (int y = 0; y < dy; y++)
                memcpy(dst + y * stride, (const unsigned char*)data.Scan0 + y * data.Stride, (size_t)dx * 4);
            cairo_surface_mark_dirty(surface);
            bmp.UnlockBits(&data);
            ok = WritePngFile(surface, out);
        }
    }
    cairo_surface_destroy(surface);
    return ok;
}

int CmdEbookLayout(int argc, char** argv) {
    const Command& cmd = *FindCommand("ebook-layout");
    const char* file = nullptr;
    std::string mode = "--dump";
    int dx = 600, dy = 800;
    int pngPage = 0;
    const char* pngOut = nullptr;
    // Options may come in any order, and the last mode given wins. The file is the first argument
    // not starting with '-', and a second such argument is a usage error.
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            // The size must parse as two integers from 1 to 20000: "800x600" passes, while "800"
            // or "0x600" shows usage.
            if (sscanf(argv[++i], "%dx%d", &dx, &dy) != 2 || dx <= 0 || dy <= 0 || dx > 20000 || dy > 20000)
                return Usage(cmd);
        } else if (a == "--dump" || a == "--words" || a == "--count") {
            mode = a;
        } else if (a == "--png" && i + 2 < argc) {
            mode = a;
            // atoi gives 0 for a non-number, a page that never matches, so the run ends with the
            // not-painted error.
            pngPage = atoi(argv[++i]);
            pngOut = argv[++i];
        } else if (!file && a.size() > 0 && a[0] != '-') {
            file = argv[i];
        } else {
            return Usage(cmd);
        }
    }
    if (!file)
        return Usage(cmd);
    wchar_t* path = text::Utf8ToWide(file);
    DocHandle doc = DocHandle::CreateFromFile(path);
    free(path);
    if (!doc.doc)
        return Fail("ebook-layout: cannot load '%s'", file);

    // Set up before any formatter or renderer is created.
    mui::InitializeToolkit();
    int rc = 0;
    {
        // The allocator lives in this block, so it outlasts the formatter and params deleted at
        // its end.
        PoolAllocator textAllocator(4096, 8);
        FormatterParams* params = NewFormatterParams(doc, (float)dx, (float)dy, &textAllocator);
        HtmlFormatter* formatter = NewFormatterForDoc(params, doc);
        // Keeps pointers into the HTML held by params, so params is deleted only after the last
        // Flush.
        WordPrinter words(params->html, params->htmlLength);
        int n = 0;
        bool painted = false;
        // Every page is formatted and counted, even in --png mode where only page pngPage is
        // painted; each page is deleted once used.
        while (FormattedPage* page = formatter->FormatNextPage(true)) {
            n++;
            if (mode == "--dump") {
                DumpPage(page, n);
            } else if (mode == "--words") {
                words.NewPage();
                for (const DrawInstruction& i : page->instructions)
                    words.Item(i);
            } else if (mode == "--png" && n == pngPage) {
                painted = PaintPage(page, dx, dy, pngOut);
            }
            DeleteFormattedPage(page);
        }
        // Prints the word still pending after the last item.
        if (mode == "--words")
            words.Flush();
        if (mode == "--dump" || mode == "--count")
            printf("pages: %d\n", n);
        // painted stays false when N lies outside 1 to n or the painting failed.
        if (mode == "--png" && !painted)
            rc = Fail("ebook-layout: page %d not painted (%d pages)", pngPage, n);
        // The formatter is deleted before the params it was built from.
        delete formatter;
        delete params;
    }
    doc.Delete();
    return rc;
}

}  // namespace

VPDF_COMMAND(ebook_layout,
             "ebook-layout",
             "ebook-layout FILE [--size WxH] [--dump | --words | --count | --png N OUT]",
             "lay a book out into pages and print them",
             CmdEbookLayout,
             "  FILE         an EPUB, FB2 or MOBI book\n"
             "  --size WxH   the page size in pixels (default 600x800)\n"
             "  --dump       every page with its reparse index and draw instructions (the default)\n"
             "  --words      the visible text in reading order, one word a line\n"
             "  --count      only \"pages: N\"\n"
             "  --png N OUT  paint page N (1-based) into a PNG file\n");
