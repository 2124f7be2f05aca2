// Book text decoding, archive paths, base64, the package metadata reader,
// and EPUB books written here with minizip: images by path, files relative
// to a page, the document handle.
#include "ebook/BookText.h"
#include "ebook/DocHandle.h"
#include "ebook/EbookFormatter.h"
#include "ebook/EpubDoc.h"
#include "ebook/SvgPage.h"

#include "base/ImageUtil.h"

#include "base/TextOps.h"
#include "mui/Mui.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a malloc'd C string into a std::string and frees it. A null result becomes "(null)", so a
// failing comparison shows it instead of building a string from null.
std::string Take(char* s) {
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

// Takes ownership of the wide string and frees both it and its UTF-8 copy.
std::string Utf8Of(wchar_t* w) {
    char* s = text::WideToUtf8(w);
    free(w);
    return Take(s);
}

// An 8-bit RGB PNG whose pixel (x, y) has the colour rgb(x, y) (0xRRGGBB).
template <typename F>
std::string Png(int w, int h, F rgb) {
    // Appends the most significant byte first, the byte order PNG uses for chunk lengths, sizes
    // and CRCs.
    auto be32 = [](std::string* s, uint32_t v) {
        for (int i = 3; i >= 0; i--) {
            *s += (char)(v >> (8 * i));
        }
    };
    // A PNG chunk is the data length, the four-letter kind, the data, and a CRC-32 that covers the
    // kind and the data but not the length.
    auto chunk = [&](std::string* out, const char* kind, const std::string& data) {
        be32(out, (uint32_t)data.size());
        std::string body = std::string(kind, 4) + data;
        *out += body;
        be32(out, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
    };
    std::string raw;
    // Each scanline starts with a zero filter byte, followed by three bytes per pixel taken from
    // 0xRRGGBB. For example, 0x336699 gives 0x33, 0x66, 0x99.
    for (int y = 0; y < h; y++) {
        raw += '\0';
        for (int x = 0; x < w; x++) {
            uint32_t c = (uint32_t)rgb(x, y);
            raw += (char)(c >> 16);
            raw += (char)(c >> 8);
            raw += (char)c;
        }
    }
    // compressBound gives the worst-case size; compress writes the real size back into zLen, and
    // IDAT takes exactly that many bytes.
    std::vector<Bytef> z(compressBound((uLong)raw.size()));
    uLongf zLen = (uLongf)z.size();
    compress(z.data(), &zLen, (const Bytef*)raw.data(), (uLong)raw.size());
    std::string ihdr;
    be32(&ihdr, (uint32_t)w);
    be32(&ihdr, (uint32_t)h);
    // Only width and height vary between the pictures made here; the five bytes after them are the
    // same for every call.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    // The file signature comes first, then IHDR, the one IDAT holding all rows, and an empty IEND.
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(&out, "IHDR", ihdr);
    chunk(&out, "IDAT", std::string((const char*)z.data(), zLen));
    chunk(&out, "IEND", "");
    return out;
}

// Standard base64 with '=' padding: every three input bytes become four characters. The two bytes
// "hi" give "aGk" plus one '=', the input the Base64 test decodes.
std::string Base64(const std::string& in) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = (uint32_t)(unsigned char)in[i] << 16;
        // Bytes past the end read as zero, which only fills out the last group; the characters
        // that depend on them become '=' below.
        v |= i + 1 < in.size() ? (uint32_t)(unsigned char)in[i + 1] << 8 : 0;
        v |= i + 2 < in.size() ? (uint32_t)(unsigned char)in[i + 2] : 0;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
    }
    return out;
}

TEST(BookText, ResolveBookPath) {
    struct {
        const char* url;
        const char* base;
        const char* want;
    } cases[] = {
        {"a/b/../c.html", "OEBPS/text/ch1.html", "OEBPS/text/a/c.html"},
        {"x/./y", "", "x/y"},
        {"../images/p.png", "OEBPS/text/ch1.html", "OEBPS/images/p.png"},
        {"/abs/p.png", "OEBPS/text/ch1.html", "/abs/p.png"},
        {"http://example.invalid/p.png", "OEBPS/ch1.html", "http://example.invalid/p.png"},
        {"p.png", "dir/page.html#part/x", "dir/p.png"},
        {"p.png", "page.html", "p.png"},
        {"a/../b.png", "", "b.png"},
        {"../../../../etc/passwd", "OEBPS/text/ch1.html", "etc/passwd"},
    };
    // ResolveBookPath resolves against the folder of the base and removes "." and ".." segments.
    // Absolute paths and URLs with a scheme come back unchanged, and a '#' part of the base is
    // dropped before its folder is taken. Climbing above the top stops there instead of failing
    // ("../../../../etc/passwd" gives "etc/passwd").
    for (const auto& c : cases) {
        EXPECT_EQ(Take(ResolveBookPath(c.url, c.base)), c.want) << c.url << " against " << c.base;
    }
}

// Book references are URLs relative to the file that names them; none
// leaves the archive.
TEST(BookText, ResolveArchiveHref) {
    struct {
        const char* href;
        const char* namingFile;
        const char* want;  // null: refused
    } cases[] = {
        {"../text/x.xhtml", "OEBPS/content.opf", "text/x.xhtml"},
        {"text/a%20b.xhtml#frag", "OEBPS/content.opf", "OEBPS/text/a b.xhtml"},
        {"./img/../img/p.png?v=1", "OEBPS/content.opf", "OEBPS/img/p.png"},
        {"x.xhtml", "content.opf", "x.xhtml"},
        {"/OEBPS/x.xhtml", "OEBPS/content.opf", "OEBPS/x.xhtml"},
        {"a:b.xhtml", "OEBPS/content.opf", nullptr},
        {"dir/a:b.xhtml", "OEBPS/content.opf", "OEBPS/dir/a:b.xhtml"},
        {"../../x.xhtml", "OEBPS/content.opf", nullptr},
        {"../x/../../../y", "OEBPS/content.opf", nullptr},
        {"%2E%2E/%2E%2E/y", "OEBPS/content.opf", nullptr},
        {"#only", "OEBPS/content.opf", nullptr},
        {"..", "OEBPS/content.opf", nullptr},
    };
    // ResolveArchiveHref resolves against the naming file's folder, decodes %-escapes and drops
    // the fragment and query. A leading '/' means the archive top. A colon in the first segment is
    // refused but allowed later. Unlike ResolveBookPath, going above the top is refused, even when
    // the dots are %-escaped; a bare fragment and ".." are refused too.
    for (const auto& c : cases) {
        std::string out;
        // out is printed on failure even for a refused href, to show whatever the call left in it.
        bool ok = ResolveArchiveHref(c.href, c.namingFile, &out);
        EXPECT_EQ(ok, c.want != nullptr) << c.href << " -> " << out;
        if (c.want) {
            EXPECT_EQ(out, c.want) << c.href;
        }
    }
}

TEST(BookText, Base64) {
    size_t n;
    // The first argument is the input length. The newline, tab and space are skipped, so the 15
    // characters hold 12 base64 digits, which decode to the 9 bytes "hello wor". The decoded
    // buffer is malloc'd and its size comes back through n.
    unsigned char* d = Base64Decode(15, "aGVs\nbG8g\t d29y", &n);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string((char*)d, n), "hello wor");
    free(d);
    d = Base64Decode(8, "aGk=AAAA", &n);  // '=' ends the data
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string((char*)d, n), "hi");
    free(d);
    // A character outside the base64 alphabet fails the whole decode with null.
    EXPECT_EQ(Base64Decode(8, "aGVs*G8=", &n), nullptr);
}

TEST(BookText, ConvertBookTextToUtf8) {
    // UTF-16 of either byte order, odd lengths included: converted exactly.
    const char le[] =
        "\xFF\xFE"
        "A\0\x16\x04"
        "B";  // "AЖ" and a stray byte
    // After the byte-order mark, the odd seventh byte cannot form a 16-bit unit and is left out.
    EXPECT_EQ(Take(ConvertBookTextToUtf8(le, 7, false)), "A\xD0\x96");
    const char be[] = "\xFE\xFF\0A\x04\x16\0";
    EXPECT_EQ(Take(ConvertBookTextToUtf8(be, 7, false)), "A\xD0\x96");
    const char beNul[] = "\xFE\xFF\0A\0\0\0B";  // stops at the 16-bit NUL
    EXPECT_EQ(Take(ConvertBookTextToUtf8(beNul, 8, false)), "A");
    // The UTF-8 byte-order mark is stripped and the rest is kept as it is.
    EXPECT_EQ(Take(ConvertBookTextToUtf8("\xEF\xBB\xBFz\xC3\xA9", 6, false)), "z\xC3\xA9");
    // The XML declaration decides before the UTF-8 test.
    std::string cp1251 = "<?xml version='1.0' encoding='windows-1251'?><p>\xCF\xF0\xE8</p>";
    // The declared code page turns the three 1251 bytes into their UTF-8 sequences, and the
    // declaration itself stays in the output.
    EXPECT_EQ(Take(ConvertBookTextToUtf8(cp1251.data(), cp1251.size(), true)),
              "<?xml version='1.0' encoding='windows-1251'?><p>\xD0\x9F\xD1\x80\xD0\xB8</p>");
    std::string utf8 = "<?xml version='1.0'?><p>\xD0\x9F</p>";
    EXPECT_EQ(Take(ConvertBookTextToUtf8(utf8.data(), utf8.size(), true)), utf8);
    // Returns the Windows code page of the declared encoding (65001 for utf-8, 1252 for cp1252).
    // An unknown name, or a declaration without its closing "?>", gives 0.
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"utf-8\"?>", 24), 65001u);
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"cp1252\"?>", 25), 1252u);
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"koi8-r\"?>", 25), 0u);
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"utf-8\"", 22), 0u);
}

TEST(BookText, IsValidUtf8) {
    const char* valid = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_TRUE(IsValidUtf8(valid, strlen(valid)));
    // These are refused: a lone continuation byte, a lead byte cut off, a lead byte above the
    // Unicode range, and a three-byte lead followed by a non-continuation byte.
    EXPECT_FALSE(IsValidUtf8("\x80", 1));
    EXPECT_FALSE(IsValidUtf8("\xC3", 1));
    EXPECT_FALSE(IsValidUtf8("\xF5\x80\x80\x80", 4));
    EXPECT_FALSE(IsValidUtf8("\xE2\x28\xA1", 3));
}

// The text limit counts what the formatter lays out, not the markup.
TEST(BookText, CountBookText) {
    struct {
        const char* html;
        size_t want;
    } cases[] = {
        {"<p>abc</p>", 3},
        {"<p>a  \n b</p>", 3},  // a run of whitespace counts once
        {"<math><mrow><mi mathvariant=\"normal\">x</mi><mo>+</mo></mrow></math>", 2},
        {"<p>a</p>\n   <p>b</p>", 3},
        {"<!-- a comment --><?pi x?><!DOCTYPE html><p>ab</p>", 2},
        {"&amp;&#1234;", 12},  // references as written
        {"<p>ab</p><unclosed", 2},
        {"<pre>a\n\n\n  b</pre> \n <p>c  d</p>", 11},  // inside <pre> each blank and line break counts
        {"<pre><pre>\n\n</pre>\n\n</pre>\n\n<p>x</p>", 6},
        {"", 0},
    };
    // Traced: "<p>a</p>\n   <p>b</p>" counts a, one run of whitespace, and b, which is 3.
    // "&amp;&#1234;" counts 5 + 7 = 12. The <pre> row counts a, three line breaks, two blanks and
    // b (7), the run " \n " (1), and c, a run, d (3), for 11. The nested <pre> row gives 6 (2 + 2
    // inside, 1 for the run after it, 1 for x), so the count tracks the nesting depth rather than
    // a single flag.
    for (const auto& c : cases) {
        EXPECT_EQ(CountBookText(c.html, strlen(c.html)), c.want) << c.html;
    }
}

TEST(EpubMetadata, FirstOccurrenceWinsAndMetaProperties) {
    const char opf[] =
        "<package><metadata><dc:creator>First</dc:creator><dc:creator>Second</dc:creator>"
        "<meta property=\"dcterms:modified\">2020</meta><dc:rights>R &amp; R</dc:rights></metadata>"
        "<manifest><dc:title>not metadata</dc:title></manifest></package>";
    // The eight slots start null, so slots the reader does not fill stay null and the final free()
    // loop works on every slot.
    char* props[8] = {};
    ReadEpubPackageMetadata(opf, strlen(opf), props);
    // Slot 0 is filled only from metadata; the dc:title inside <manifest> is ignored, so slot 0
    // stays null.
    EXPECT_EQ(props[0], nullptr);
    // Of two dc:creator elements only the first is kept, and "&amp;" is decoded in the rights
    // text.
    EXPECT_STREQ(props[1], "First");
    EXPECT_STREQ(props[2], "R & R");
    EXPECT_STREQ(props[5], "2020");
    for (char* p : props) {
        free(p);
    }
}

// Each test gets its own archive path: mkstemp makes a unique file, which is closed and renamed to
// end in ".epub"; TearDown removes it. wpath widens the path byte by byte, which is enough for the
// ASCII template used here.
class EpubFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkstemp overwrites the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/vpdf_epub_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = std::string(tmpl) + ".epub";
        rename(tmpl, path.c_str());
        wpath.assign(path.begin(), path.end());
    }
    void TearDown() override { unlink(path.c_str()); }

    // APPEND_STATUS_CREATE starts a new archive each call, so a test can call Write again to
    // replace the whole book. The entries are deflated at level 6 in the order given.
    void Write(std::initializer_list<std::pair<const char*, std::string>> entries) {
        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        ASSERT_TRUE(zf);
        for (const auto& e : entries) {
            zip_fileinfo zi = {};
            ASSERT_EQ(zipOpenNewFileInZip64(zf, e.first, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0),
                      ZIP_OK);
            zipWriteInFileInZip(zf, e.second.data(), (unsigned)e.second.size());
            zipCloseFileInZip(zf);
        }
        zipClose(zf, nullptr);
    }

    std::string path;
    std::wstring wpath;
};

// The container names OEBPS/book.opf as the package, which the tests below write.
const char kContainer[] =
    "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
    "<rootfile full-path=\"OEBPS/book.opf\"/></rootfiles></container>";

TEST_F(EpubFile, ImagesByPathAndFilesRelativeToAPage) {
    Write({{"META-INF/container.xml", kContainer},
           {"OEBPS/book.opf",
            "<package><metadata><dc:title>T</dc:title></metadata><manifest>"
            "<item id=\"c\" href=\"text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"p\" href=\"images/pic.png\" media-type=\"image/png\"/>"
            "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"
            "</manifest><spine><itemref idref=\"c\"/></spine></package>"},
           {"OEBPS/text/ch1.xhtml", "<p>one \"quoted\"</p>"},
           {"OEBPS/images/pic.png", "\x89PNG\r\n\x1a\n listed"},
           {"OEBPS/extra/more.png", "\x89PNG\r\n\x1a\n unlisted"},
           {"OEBPS/style.css", "p{}"}});
    EpubBook* book = EpubBook::CreateFromFile(wpath.c_str());
    ASSERT_TRUE(book);
    // The one spine chapter is joined into htmlData behind a pagebreak marker that names its
    // archive path.
    EXPECT_STREQ(book->htmlData.Get(),
                 "<pagebreak page_path=\"OEBPS/text/ch1.xhtml\" page_marker /><p>one \"quoted\"</p>");
    EXPECT_FALSE(book->rightToLeft);
    ASSERT_EQ(book->ImageCount(), 1u);

    // A lookup with no naming file finds the listed image, although the case differs from the
    // manifest's.
    const EpubImage* img = book->GetImageData("PIC.PNG", nullptr);
    ASSERT_TRUE(img);
    EXPECT_EQ(std::string(img->data, img->len), "\x89PNG\r\n\x1a\n listed");
    EXPECT_EQ(book->GetImageData("../images/pic.png", "OEBPS/text/ch1.xhtml"), img);
    // Backslashes work like '/' when resolving against the page.
    EXPECT_EQ(book->GetImageData("..\\images\\pic.png", "OEBPS/text/ch1.xhtml"), img);
    // An image missing from the manifest is still read from the archive when asked for. Its id is
    // the resolved path, it joins the image list (the count goes from 1 to 2), and later lookups
    // return the same entry.
    const EpubImage* more = book->GetImageData("../extra/more.png", "OEBPS/text/ch1.xhtml");
    ASSERT_TRUE(more);
    EXPECT_STREQ(more->id, "OEBPS/extra/more.png");
    EXPECT_EQ(book->ImageCount(), 2u);
    EXPECT_EQ(book->GetImageData("../extra/more.png", "OEBPS/text/ch1.xhtml"), more);
    EXPECT_EQ(book->GetImageData("missing.png", "OEBPS/text/ch1.xhtml"), nullptr);

    size_t len;
    char* css = book->GetFileData("../style.css", "OEBPS/text/ch1.xhtml", &len);
    ASSERT_TRUE(css);
    EXPECT_EQ(std::string(css, len), "p{}");
    free(css);
    // Without a naming file to resolve against, the same relative path finds nothing.
    EXPECT_EQ(book->GetFileData("../style.css", nullptr, &len), nullptr);

    DocHandle h = DocHandle::FromEpub(book);
    DocHandle copy = h;
    // A copied handle names the same book, so only h is deleted at the end.
    EXPECT_EQ(copy.doc, h.doc);
    EXPECT_EQ(Utf8Of(copy.GetProperty(0)), "T");
    EXPECT_EQ(copy.GetProperty(1), nullptr);
    EXPECT_EQ(copy.GetProperty(8), nullptr);
    size_t htmlLen;
    // The handle hands out the book's own htmlData pointer, not a copy.
    EXPECT_EQ(copy.GetHtmlData(&htmlLen), book->htmlData.Get());
    const char* cover;
    // This package lists no cover.
    EXPECT_FALSE(copy.GetCoverImage(&cover, &len));
    h.Delete();
    // Delete empties the handle as well as freeing the book.
    EXPECT_EQ(h.type, DocHandle::None);
    EXPECT_EQ(h.doc, nullptr);
}

// A package in a folder of its own whose items sit beside it: the text, its
// picture and style sheet, and the table of contents are found; an item
// that would climb out of the archive is left out, and so is one that names
// a part of a listed file (which would show the file twice).
TEST_F(EpubFile, ItemsNamedRelativeToThePackageFolder) {
    // A 4 x 4 picture of one colour is enough for the layout check below.
    std::string png = Png(4, 4, [](int, int) { return 0x336699; });
    Write({{"META-INF/container.xml", kContainer},
           {"OEBPS/book.opf",
            "<package><manifest>"
            "<item id=\"nav\" href=\"../text/nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
            "<item id=\"c1\" href=\"../text/x.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"out\" href=\"../../evil.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"part\" href=\"../text/x.xhtml#part\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"p\" href=\"../images/p.png\" media-type=\"image/png\"/>"
            "<item id=\"css\" href=\"../styles/s.css\" media-type=\"text/css\"/>"
            "</manifest><spine><itemref idref=\"c1\"/><itemref idref=\"out\"/><itemref idref=\"part\"/></spine>"
            "</package>"},
           {"text/nav.xhtml", "<nav><a href=\"x.xhtml\">One</a></nav>"},
           {"text/x.xhtml",
            "<link rel=\"stylesheet\" href=\"../styles/s.css\"/><p>Hallo</p><img src=\"../images/p.png\"/>"},
           {"evil.xhtml", "<p>outside</p>"},
           {"images/p.png", png},
           {"styles/s.css", "p{text-align:center}"}});
    EpubBook* book = EpubBook::CreateFromFile(wpath.c_str());
    ASSERT_TRUE(book);
    // The item that climbs out of the archive and the one naming a part of x.xhtml are both
    // dropped, so only one pagebreak is written.
    EXPECT_EQ(std::string(book->htmlData.Get()),
              "<pagebreak page_path=\"text/x.xhtml\" page_marker /><link rel=\"stylesheet\" "
              "href=\"../styles/s.css\"/><p>Hallo</p><img src=\"../images/p.png\"/>");
    // tocFile belongs to the book; Utf8Of frees its argument, so it is given a copy.
    EXPECT_EQ(Utf8Of(text::DupW(book->tocFile)), "text/nav.xhtml");
    ASSERT_EQ(book->ImageCount(), 1u);
    const EpubImage* img = book->GetImageData("../images/p.png", "text/x.xhtml");
    ASSERT_TRUE(img);
    // The image id is the path from the archive top, although the manifest named it relative to
    // OEBPS.
    EXPECT_STREQ(img->id, "images/p.png");
    size_t len = 0;
    char* css = book->GetFileData("../styles/s.css", "text/x.xhtml", &len);
    ASSERT_TRUE(css);
    EXPECT_EQ(std::string(css, len), "p{text-align:center}");
    free(css);

    // Laid out, the page shows the text and the picture.
    mui::InitializeToolkit();
    DocHandle h = DocHandle::FromEpub(book);
    // The page is 400 by 300 and no allocator is passed; FormatNextPage returns pages until null
    // ends the book, and each page is deleted after its instructions are checked.
    FormatterParams* params = NewFormatterParams(h, 400, 300, nullptr);
    HtmlFormatter* f = NewFormatterForDoc(params, h);
    ASSERT_TRUE(f);
    bool text = false, image = false;
    while (FormattedPage* page = f->FormatNextPage()) {
        for (const DrawInstruction& i : page->instructions) {
            // The text counts only as one String instruction holding exactly "Hallo".
            text = text || (i.type == DrawInstrType::String && std::string(i.s, i.len) == "Hallo");
            image = image || i.type == DrawInstrType::Image;
        }
        DeleteFormattedPage(page);
    }
    EXPECT_TRUE(text);
    EXPECT_TRUE(image);
    // The formatter goes first, then the params and the handle it was made from.
    delete f;
    delete params;
    h.Delete();
}

TEST_F(EpubFile, MissingPiecesFailTheLoad) {
    Write({{"META-INF/container.xml", kContainer}, {"OEBPS/book.opf", "<package><manifest></manifest></package>"}});
    // A package with an empty manifest and no spine fails to load: the handle has no type but
    // records the failure and the path.
    DocHandle h = DocHandle::CreateFromFile(wpath.c_str());
    EXPECT_EQ(h.type, DocHandle::None);
    EXPECT_TRUE(h.loadFailed);
    EXPECT_EQ(std::wstring(h.failedPath), wpath);
    DocHandle copy = h;
    // Copying a failed handle gives the copy a buffer of its own with the same path text.
    EXPECT_NE(copy.failedPath, h.failedPath);
    EXPECT_EQ(std::wstring(copy.failedPath), wpath);
    EXPECT_EQ(copy.GetFilePath(), nullptr);
}

// Spine items this reader cannot show stand for the first item along their
// manifest fallbacks that it can; pictures (SVG documents and images) are
// pages of their own. Each case is a manifest and a spine over the same
// files; "text" is what the joined text holds, or null for a refused book.
TEST_F(EpubFile, SpineFallbacksPicturesAndRefusals) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\">"
        "<rect width=\"300\" height=\"200\" fill=\"#2060c0\"/></svg>";
    // 40 foreign items f0 to f39 each fall back to the next, and only f40 is XHTML. Reaching it
    // from f0 takes 40 steps, and the last case expects the walk to give up before that.
    std::string longChain, longSpine = "<itemref idref=\"f0\"/>";
    for (int i = 0; i < 40; i++) {
        longChain += "<item id=\"f" + std::to_string(i) + "\" href=\"x" + std::to_string(i) +
                     ".foo\" media-type=\"application/x-foo\" fallback=\"f" + std::to_string(i + 1) + "\"/>";
    }
    longChain += "<item id=\"f40\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>";
    const char* kA = "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>";
    const char* kFoo = "<item id=\"f\" href=\"x.foo\" media-type=\"application/x-foo\" fallback=\"a\"/>";
    struct Case {
        const char* what;
        std::string manifest, spine;
        const char* text;
    } cases[] = {
        {"a foreign item falls back to XHTML", std::string(kFoo) + kA, "<itemref idref=\"f\"/>",
         "<pagebreak page_path=\"EPUB/a.xhtml\" page_marker /><p>A</p>"},
        {"through two foreign items",
         "<item id=\"g\" href=\"y.bar\" media-type=\"application/x-bar\" fallback=\"f\"/>" + std::string(kFoo) + kA,
         "<itemref idref=\"g\"/>", "<pagebreak page_path=\"EPUB/a.xhtml\" page_marker /><p>A</p>"},
        {"an SVG document is a page of its picture",
         "<item id=\"s\" href=\"pics/p q.svg\" media-type=\"image/svg+xml\" fallback=\"a\"/>" + std::string(kA),
         "<itemref idref=\"s\"/>",
         "<pagebreak page_path=\"EPUB/pics/p q.svg\" page_marker /><img src=\"p%20q.svg\" />"},
        {"an image is a page of its own",
         "<item id=\"i\" href=\"pics/red.png\" media-type=\"image/png\"/>" + std::string(kA),
         "<itemref idref=\"i\"/><itemref idref=\"a\"/>",
         "<pagebreak page_path=\"EPUB/pics/red.png\" page_marker /><img src=\"red.png\" />"
         "<pagebreak page_path=\"EPUB/a.xhtml\" page_marker /><p>A</p>"},
        {"a missing image falls back",
         "<item id=\"i\" href=\"pics/none.png\" media-type=\"image/png\" fallback=\"a\"/>" + std::string(kA),
         "<itemref idref=\"i\"/>", "<pagebreak page_path=\"EPUB/a.xhtml\" page_marker /><p>A</p>"},
        {"an encrypted chapter falls back",
         "<item id=\"e\" href=\"secret.xhtml\" media-type=\"application/xhtml+xml\" fallback=\"a\"/>" + std::string(kA),
         "<itemref idref=\"e\"/>", "<pagebreak page_path=\"EPUB/a.xhtml\" page_marker /><p>A</p>"},
        {"a fallback to no item leaves the item out",
         "<item id=\"f\" href=\"x.foo\" media-type=\"application/x-foo\" fallback=\"nobody\"/>" + std::string(kA),
         "<itemref idref=\"f\"/><itemref idref=\"a\"/>",
         "<pagebreak page_path=\"EPUB/a.xhtml\" page_marker /><p>A</p>"},
        {"fallbacks in a circle end",
         "<item id=\"f\" href=\"x.foo\" media-type=\"application/x-foo\" fallback=\"g\"/>"
         "<item id=\"g\" href=\"y.bar\" media-type=\"application/x-bar\" fallback=\"f\"/>" +
             std::string(kA),
         "<itemref idref=\"f\"/><itemref idref=\"a\"/>",
         "<pagebreak page_path=\"EPUB/a.xhtml\" page_marker /><p>A</p>"},
        {"an item that is its own fallback, alone: refused",
         "<item id=\"f\" href=\"x.foo\" media-type=\"application/x-foo\" fallback=\"f\"/>", "<itemref idref=\"f\"/>",
         nullptr},
        {"foreign items without fallbacks only: refused",
         "<item id=\"f\" href=\"x.foo\" media-type=\"application/x-foo\"/>"
         "<item id=\"j\" href=\"data.json\" media-type=\"application/json\"/>",
         "<itemref idref=\"f\"/><itemref idref=\"j\"/>", nullptr},
        {"a fallback chain is followed only so far", longChain, longSpine, nullptr},
    };
    // Every case rewrites the whole archive with the same files; only package.opf changes. The
    // encryption entry marks EPUB/secret.xhtml, so that chapter must fall back, and pics/none.png
    // is never written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write({{"META-INF/container.xml",
                "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                "<rootfile full-path=\"EPUB/package.opf\"/></rootfiles></container>"},
               {"META-INF/encryption.xml",
                "<encryption xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:CipherData>"
                "<enc:CipherReference URI=\"EPUB/secret.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>"},
               {"EPUB/package.opf",
                "<package><manifest>" + c.manifest + "</manifest><spine>" + c.spine + "</spine></package>"},
               {"EPUB/a.xhtml", "<p>A</p>"},
               {"EPUB/secret.xhtml", "<p>ciphertext</p>"},
               {"EPUB/x.foo", "foreign"},
               {"EPUB/y.bar", "foreign"},
               {"EPUB/data.json", "{}"},
               {"EPUB/pics/p q.svg", svg},
               {"EPUB/pics/red.png", "\x89PNG\r\n\x1a\n red"}});
        EpubBook* book = EpubBook::CreateFromFile(wpath.c_str());
        // A null text means the book must be refused. The delete also frees a book that was made
        // when it should not have been.
        if (!c.text) {
            EXPECT_EQ(book, nullptr);
            delete book;
            continue;
        }
        ASSERT_TRUE(book);
        EXPECT_EQ(std::string(book->htmlData.Get()), c.text);
        delete book;
    }
}

// The picture of an SVG page is the document drawn into a PNG that fills
// the page box with the document's proportions; the pictures it refers to
// come from the book, relative to the document.
TEST_F(EpubFile, SvgPageIsDrawnWithTheBooksPictures) {
    // A 2 x 1 PNG: red, green.
    const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
        0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0, 0xf0, 0x9f, 0x01, 0x00, 0x07, 0xff,
        0x01, 0xff, 0x01, 0x7f, 0x89, 0xa7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    Write({{"META-INF/container.xml", kContainer},
           {"OEBPS/book.opf",
            "<package><manifest><item id=\"s\" href=\"pages/p.svg\" media-type=\"image/svg+xml\"/>"
            "</manifest><spine><itemref idref=\"s\"/></spine></package>"},
           {"OEBPS/pages/p.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"400\" height=\"100\"><image width=\"200\" height=\"100\" "
            "preserveAspectRatio=\"none\" xlink:href=\"../images/rg.png\"/></svg>"},
           {"OEBPS/images/rg.png", std::string((const char*)png, sizeof(png))}});
    EpubBook* book = EpubBook::CreateFromFile(wpath.c_str());
    ASSERT_TRUE(book);
    // A drawing stopped by its layout is tried again by the next one.
    std::atomic<int32_t> stop{1};
    {
        mui::InitializeToolkit();
        FormatterParams params;
        params.pageDx = 600;
        params.pageDy = 800;
        params.html = book->htmlData.Get();
        params.htmlLength = book->htmlData.Len();
        params.fontName = text::DupW(L"Georgia");
        // The stop flag is already set before this layout starts, so it must not get the page's
        // picture.
        params.cancel = &stop;
        EpubFormatter stopped(&params, book);
        while (FormattedPage* page = stopped.FormatNextPage(false)) {
            for (const DrawInstruction& i : page->instructions) {
                EXPECT_NE(i.type, DrawInstrType::Image) << "a stopped layout got the page's picture";
            }
            DeleteFormattedPage(page);
        }
    }
    // Passing the still-set flag to the lookup fails as well, and that failure leaves nothing
    // stored: the next call without the flag draws the page.
    EXPECT_EQ(book->GetImageData("p.svg", "OEBPS/pages/p.svg", &stop), nullptr);
    const EpubImage* img = book->GetImageData("p.svg", "OEBPS/pages/p.svg");
    ASSERT_TRUE(img);
    EXPECT_STREQ(img->id, "OEBPS/pages/p.svg");
    SIZE size = GetImageSizeFromData(img->data, img->len);
    EXPECT_EQ(size.cx, kSvgPageMaxDx);
    // The document is 400 by 100, so a page kSvgPageMaxDx wide is a quarter of that high.
    EXPECT_EQ(size.cy, kSvgPageMaxDx / 4);
    Gdiplus::Bitmap* bmp = DecodeImageToBitmap(img->data, img->len);
    ASSERT_TRUE(bmp);
    Gdiplus::Color left, right, empty;
    // The image covers the left 200 of 400 units, and preserveAspectRatio="none" stretches each of
    // its two pixels over 100 units. At 1/8 of the width (50 units) it is red, at 3/8 (150 units)
    // green, and at 7/8 it is past the image.
    bmp->GetPixel(size.cx / 8, size.cy / 2, &left);
    bmp->GetPixel(size.cx * 3 / 8, size.cy / 2, &right);
    bmp->GetPixel(size.cx * 7 / 8, size.cy / 2, &empty);
    // Thresholds rather than exact values allow for smoothing when the picture is scaled.
    EXPECT_GT(left.GetR(), 200);
    EXPECT_LT(left.GetG(), 60);
    EXPECT_GT(right.GetG(), 200);
    EXPECT_LT(right.GetR(), 60);
    EXPECT_EQ(empty.GetA(), 0) << "the page shows through where the document draws nothing";
    delete bmp;
    // Drawn once: the same picture the next time.
    EXPECT_EQ(book->GetImageData("p.svg", "OEBPS/pages/p.svg"), img);
    delete book;
}

// Documents whose drawing would not end in reasonable time are counted
// before they are drawn, and refused.
TEST(SvgPage, DrawingIsBoundedBeforeItStarts) {
    auto svg = [](const std::string& body) {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"10\" height=\"10\">" +
               body + "</svg>";
    };
    // Ten levels that each use the one below ten times: 10^10 visits with
    // nothing drawn.
    std::string fan = "<defs><g id=\"a0\"/>";
    for (int i = 1; i <= 10; i++) {
        fan += "<g id=\"a" + std::to_string(i) + "\">";
        for (int k = 0; k < 10; k++) {
            fan += "<use xlink:href=\"#a" + std::to_string(i - 1) + "\"/>";
        }
        fan += "</g>";
    }
    fan += "</defs><use xlink:href=\"#a10\"/>";
    std::string uri = "data:image/png;base64," + Base64(Png(40, 40, [](int x, int y) { return x * 977 + y * 131; }));
    std::string uses = "<use xlink:href=\"#p\"/><use xlink:href=\"#p\"/>";
    std::string deep;
    for (int i = 0; i < 300; i++) {
        deep += "<g>";
    }
    for (int i = 0; i < 300; i++) {
        deep += "</g>";
    }
    struct Case {
        const char* what;
        std::string text;
        // count is the expected stats.visits; -1 marks a document refused before drawing. Traced
        // for the use row: the root (1) plus g and its two rects (3), then two uses that each
        // count the use, g and two rects (4 each), give 1 + 3 + 8 = 12. An embedded image costs 2
        // plus one visit per 256 bytes of its URI.
        long long count;
    } cases[] = {
        {"a plain document", svg("<rect width=\"5\" height=\"5\"/><g><circle r=\"2\"/></g>"), 4},
        {"a use repeats what it names", svg("<g id=\"x\"><rect/><rect/></g><use href=\"#x\"/><use href=\"#x\"/>"), 12},
        {"a use of nothing", svg("<use xlink:href=\"#none\"/>"), 2},
        {"a use inside what it names", svg("<g id=\"x\"><use xlink:href=\"#x\"/></g>"), -1},
        {"uses in a circle", svg("<g id=\"x\"><use href=\"#y\"/></g><g id=\"y\"><use href=\"#x\"/></g>"), -1},
        {"uses that multiply", svg(fan), -1},
        {"nesting past the limit", svg(deep), -1},
        {"a picture written into the document counts by its size",
         svg("<image width=\"4\" height=\"4\" xlink:href=\"" + uri + "\"/>"), 2 + (long long)(uri.size() / 256)},
        {"... at every use", svg("<g id=\"p\"><image width=\"4\" height=\"4\" xlink:href=\"" + uri + "\"/></g>" + uses),
         3 + 3 * (2 + (long long)(uri.size() / 256))},
        {"no XML", "<<<not svg", -1},
    };
    // A default reader is enough here: no document in this table names a file of the book.
    SvgResourceReader none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // len starts at 1, so a refused document proves the call writes 0.
        size_t len = 1;
        SvgDrawStats stats{};
        char* png = RenderSvgToPng(c.text.data(), c.text.size(), "", none, &len, &stats);
        EXPECT_EQ(stats.visits, c.count);
        if (c.count < 0) {
            EXPECT_EQ(png, nullptr);
            EXPECT_EQ(len, 0u);
        } else {
            ASSERT_TRUE(png);
            // Every drawn document comes back as a PNG file, starting with its signature.
            EXPECT_EQ(std::string(png, 8), "\x89PNG\r\n\x1a\n");
        }
        free(png);
    }
}

// A picture drawn many times, through <use> and <image> elements of its
// own, directly or written into the document, is one picture decoded once,
// and every use shows it the right way round at its own size.
TEST(SvgPage, EachPictureIsDecodedOnce) {
    // 20 x 20: red, green / blue, white quadrants; a second picture all black.
    std::string quads = Png(
        20, 20, [](int x, int y) { return y < 10 ? (x < 10 ? 0xFF0000 : 0x00FF00) : (x < 10 ? 0x0000FF : 0xFFFFFF); });
    std::string black = Png(4, 4, [](int, int) { return 0; });
    std::string doc =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "width=\"400\" height=\"200\"><defs><g id=\"q\"><image width=\"100\" height=\"100\" "
        "preserveAspectRatio=\"none\" xlink:href=\"pics/q.png\"/></g></defs>"
        "<use xlink:href=\"#q\"/><use xlink:href=\"#q\" transform=\"translate(200,0) scale(2)\"/>"
        "<image x=\"100\" y=\"150\" width=\"50\" height=\"50\" preserveAspectRatio=\"none\" "
        "xlink:href=\"data:image/png;base64," +
        Base64(quads) +
        "\"/><image x=\"150\" y=\"150\" width=\"50\" height=\"50\" xlink:href=\"pics/black.png\"/>"
        "</svg>";
    struct Files {
        std::string quads, black;
        int reads = 0;
    } files{quads, black};
    SvgResourceReader reader;
    reader.user = &files;
    // RenderSvgToPng is given the base "pages/", so "pics/q.png" arrives here as
    // "pages/pics/q.png". Every call is counted, and each answer is a fresh malloc'd copy.
    reader.read = [](void* user, const char* path, size_t* len) -> char* {
        auto* f = static_cast<Files*>(user);
        f->reads++;
        const std::string* data = strcmp(path, "pages/pics/q.png") == 0       ? &f->quads
                                  : strcmp(path, "pages/pics/black.png") == 0 ? &f->black
                                                                              : nullptr;
        if (!data) {
            return nullptr;
        }
        char* res = (char*)malloc(data->size());
        memcpy(res, data->data(), data->size());
        *len = data->size();
        return res;
    };
    size_t len = 0;
    SvgDrawStats stats{};
    char* png = RenderSvgToPng(doc.data(), doc.size(), "pages/", reader, &len, &stats);
    ASSERT_TRUE(png);
    // The data URI holds the same bytes as pics/q.png, so the drawing counts two pictures,
    // quadrants and black, across its five uses.
    EXPECT_EQ(stats.pictures, 2);
    EXPECT_EQ(stats.decoded, 2);
    EXPECT_EQ(stats.leftOut, 0);
    EXPECT_FALSE(stats.cancelled);
    EXPECT_EQ(files.reads, 2) << "each entry is read out of the book once";
    Gdiplus::Bitmap* bmp = DecodeImageToBitmap(png, len);
    ASSERT_TRUE(bmp);
    // 400 x 200 drawn at 3 pixels a unit.
    ASSERT_EQ(bmp->GetWidth(), 1200u);
    struct {
        int x, y;
        uint32_t rgb;
    } spots[] = {
        {75, 75, 0xFF0000},    {225, 75, 0x00FF00},  {75, 225, 0x0000FF},   {225, 225, 0xFFFFFF}, {750, 150, 0xFF0000},
        {1050, 150, 0x00FF00}, {750, 450, 0x0000FF}, {1050, 450, 0xFFFFFF}, {320, 470, 0xFF0000}, {430, 470, 0x00FF00},
        {320, 580, 0x0000FF},  {430, 580, 0xFFFFFF}, {525, 525, 0x000000},
    };
    for (const auto& p : spots) {
        Gdiplus::Color c;
        bmp->GetPixel(p.x, p.y, &c);
        // Alpha is masked off, and each channel may differ from the expected value by up to 40 to
        // allow for smoothing at the quadrant edges.
        uint32_t got = c.GetValue() & 0xFFFFFF;
        for (int shift : {0, 8, 16}) {
            int g = (int)((got >> shift) & 255), w = (int)((p.rgb >> shift) & 255);
            EXPECT_LE(std::abs(g - w), 40) << "at " << p.x << "," << p.y << std::hex << ": " << got;
        }
        EXPECT_EQ(c.GetA(), 255) << "at " << p.x << "," << p.y;
    }
    delete bmp;
    free(png);

    // A drawing its caller stops, before it starts or while it reads the
    // book, gives nothing, and says so.
    for (bool whileReading : {false, true}) {
        SCOPED_TRACE(whileReading ? "stopped while reading" : "stopped before");
        // With whileReading false the flag is set before drawing; with it true the reader wrapper
        // sets it on the first read and then reads normally. Either way the drawing must give
        // nothing.
        struct Stopping {
            Files* files;
            std::atomic<int32_t> stop{0};
            SvgResourceReader inner;
        } stopping{&files};
        stopping.stop = whileReading ? 0 : 1;
        stopping.inner = reader;
        SvgResourceReader stopper;
        stopper.user = &stopping;
        stopper.read = [](void* user, const char* path, size_t* len) -> char* {
            auto* st = static_cast<Stopping*>(user);
            st->stop = 1;
            return st->inner.read(st->inner.user, path, len);
        };
        // stats and len still hold the successful drawing's values, so zero and cancelled can only
        // come from this call.
        stats = SvgDrawStats{};
        png = RenderSvgToPng(doc.data(), doc.size(), "pages/", stopper, &len, &stats, &stopping.stop);
        EXPECT_EQ(png, nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_TRUE(stats.cancelled);
        EXPECT_EQ(stats.decoded, 0);
        free(png);
    }
}

// Pages of one book that show the same picture decode it once for the book:
// the later drawings take the copy the first one kept, within the book's
// budget (a budget too small for the copy decodes again each time).
TEST(SvgPage, PicturesAreKeptForTheWholeBook) {
    std::string quads = Png(
        40, 40, [](int x, int y) { return y < 20 ? (x < 20 ? 0xFF0000 : 0x00FF00) : (x < 20 ? 0x0000FF : 0xFFFFFF); });
    SvgResourceReader reader;
    reader.user = &quads;
    reader.read = [](void* user, const char* path, size_t* len) -> char* {
        auto* data = static_cast<std::string*>(user);
        if (strcmp(path, "pages/q.png") != 0) {
            return nullptr;
        }
        char* res = (char*)malloc(data->size());
        memcpy(res, data->data(), data->size());
        *len = data->size();
        return res;
    };
    // The titles differ, so later pages are different documents; only the picture they share can
    // be reused.
    auto page = [](const char* title) {
        return std::string(
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                   "width=\"100\" height=\"100\"><title>") +
               title +
               "</title><image width=\"100\" height=\"100\" preserveAspectRatio=\"none\" "
               "xlink:href=\"q.png\"/></svg>";
    };
    struct {
        uint64_t budget;
        int decodedLater;
    } cases[] = {{kSvgBookPictureBytes, 0}, {1024, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        // The cache lives for the three drawings of one case, standing for one book. With 1024
        // bytes the decoded copy does not fit, so every drawing decodes again and nothing is
        // reused.
        SvgPictureCache book(c.budget);
        for (int n = 0; n < 3; n++) {
            std::string doc = page(n == 0 ? "first" : "later");
            size_t len = 0;
            SvgDrawStats stats{};
            char* png = RenderSvgToPng(doc.data(), doc.size(), "pages/", reader, &len, &stats, nullptr, &book);
            ASSERT_TRUE(png);
            EXPECT_EQ(stats.pictures, 1);
            EXPECT_EQ(stats.decoded, n == 0 ? 1 : c.decodedLater) << "drawing " << n;
            EXPECT_EQ(stats.reused, n == 0 ? 0 : 1 - c.decodedLater) << "drawing " << n;
            Gdiplus::Bitmap* bmp = DecodeImageToBitmap(png, len);
            ASSERT_TRUE(bmp);
            // 100 x 100 drawn at 12 pixels a unit: the quadrants' centres.
            struct {
                int x, y;
                uint32_t rgb;
            } spots[] = {{300, 300, 0xFF0000}, {900, 300, 0x00FF00}, {300, 900, 0x0000FF}, {900, 900, 0xFFFFFF}};
            for (const auto& p : spots) {
                Gdiplus::Color col;
                bmp->GetPixel(p.x, p.y, &col);
                EXPECT_EQ(col.GetValue() & 0xFFFFFF, p.rgb) << "drawing " << n << " at " << p.x << "," << p.y;
            }
            delete bmp;
            free(png);
        }
        // However many drawings stored pictures, the cache never holds more bytes than its budget.
        EXPECT_LE(book.bytes, c.budget);
    }
}

}  // namespace
