// Book text decoding, archive paths, base64, the package metadata reader,
// and EPUB books written here with minizip: images by path, files relative
// to a page, the document handle.
#include "ebook/BookText.h"
#include "ebook/DocHandle.h"
#include "ebook/EpubDoc.h"

#include "base/TextOps.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Take(char* s) {
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

std::string Utf8Of(wchar_t* w) {
    char* s = text::WideToUtf8(w);
    free(w);
    return Take(s);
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
    for (const auto& c : cases) {
        EXPECT_EQ(Take(ResolveBookPath(c.url, c.base)), c.want) << c.url << " against " << c.base;
    }
}

TEST(BookText, Base64) {
    size_t n;
    unsigned char* d = Base64Decode(15, "aGVs\nbG8g\t d29y", &n);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string((char*)d, n), "hello wor");
    free(d);
    d = Base64Decode(8, "aGk=AAAA", &n);  // '=' ends the data
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string((char*)d, n), "hi");
    free(d);
    EXPECT_EQ(Base64Decode(8, "aGVs*G8=", &n), nullptr);
}

TEST(BookText, ConvertBookTextToUtf8) {
    // UTF-16 of either byte order, odd lengths included: converted exactly.
    const char le[] =
        "\xFF\xFE"
        "A\0\x16\x04"
        "B";  // "AЖ" and a stray byte
    EXPECT_EQ(Take(ConvertBookTextToUtf8(le, 7, false)), "A\xD0\x96");
    const char be[] = "\xFE\xFF\0A\x04\x16\0";
    EXPECT_EQ(Take(ConvertBookTextToUtf8(be, 7, false)), "A\xD0\x96");
    const char beNul[] = "\xFE\xFF\0A\0\0\0B";  // stops at the 16-bit NUL
    EXPECT_EQ(Take(ConvertBookTextToUtf8(beNul, 8, false)), "A");
    EXPECT_EQ(Take(ConvertBookTextToUtf8("\xEF\xBB\xBFz\xC3\xA9", 6, false)), "z\xC3\xA9");
    // The XML declaration decides before the UTF-8 test.
    std::string cp1251 = "<?xml version='1.0' encoding='windows-1251'?><p>\xCF\xF0\xE8</p>";
    EXPECT_EQ(Take(ConvertBookTextToUtf8(cp1251.data(), cp1251.size(), true)),
              "<?xml version='1.0' encoding='windows-1251'?><p>\xD0\x9F\xD1\x80\xD0\xB8</p>");
    std::string utf8 = "<?xml version='1.0'?><p>\xD0\x9F</p>";
    EXPECT_EQ(Take(ConvertBookTextToUtf8(utf8.data(), utf8.size(), true)), utf8);
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"utf-8\"?>", 24), 65001u);
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"cp1252\"?>", 25), 1252u);
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"koi8-r\"?>", 25), 0u);
    EXPECT_EQ(XmlDeclarationCodePage("<?xml encoding=\"utf-8\"", 22), 0u);
}

TEST(BookText, IsValidUtf8) {
    const char* valid = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_TRUE(IsValidUtf8(valid, strlen(valid)));
    EXPECT_FALSE(IsValidUtf8("\x80", 1));
    EXPECT_FALSE(IsValidUtf8("\xC3", 1));
    EXPECT_FALSE(IsValidUtf8("\xF5\x80\x80\x80", 4));
    EXPECT_FALSE(IsValidUtf8("\xE2\x28\xA1", 3));
}

TEST(EpubMetadata, FirstOccurrenceWinsAndMetaProperties) {
    const char opf[] =
        "<package><metadata><dc:creator>First</dc:creator><dc:creator>Second</dc:creator>"
        "<meta property=\"dcterms:modified\">2020</meta><dc:rights>R &amp; R</dc:rights></metadata>"
        "<manifest><dc:title>not metadata</dc:title></manifest></package>";
    char* props[8] = {};
    ReadEpubPackageMetadata(opf, strlen(opf), props);
    EXPECT_EQ(props[0], nullptr);
    EXPECT_STREQ(props[1], "First");
    EXPECT_STREQ(props[2], "R & R");
    EXPECT_STREQ(props[5], "2020");
    for (char* p : props) {
        free(p);
    }
}

class EpubFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vpdf_epub_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = std::string(tmpl) + ".epub";
        rename(tmpl, path.c_str());
        wpath.assign(path.begin(), path.end());
    }
    void TearDown() override { unlink(path.c_str()); }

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
    EXPECT_STREQ(book->htmlData.Get(),
                 "<pagebreak page_path=\"OEBPS/text/ch1.xhtml\" page_marker /><p>one \"quoted\"</p>");
    EXPECT_FALSE(book->rightToLeft);
    ASSERT_EQ(book->ImageCount(), 1u);

    const EpubImage* img = book->GetImageData("PIC.PNG", nullptr);
    ASSERT_TRUE(img);
    EXPECT_EQ(std::string(img->data, img->len), "\x89PNG\r\n\x1a\n listed");
    EXPECT_EQ(book->GetImageData("../images/pic.png", "OEBPS/text/ch1.xhtml"), img);
    EXPECT_EQ(book->GetImageData("..\\images\\pic.png", "OEBPS/text/ch1.xhtml"), img);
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
    EXPECT_EQ(book->GetFileData("../style.css", nullptr, &len), nullptr);

    DocHandle h = DocHandle::FromEpub(book);
    DocHandle copy = h;
    EXPECT_EQ(copy.doc, h.doc);
    EXPECT_EQ(Utf8Of(copy.GetProperty(0)), "T");
    EXPECT_EQ(copy.GetProperty(1), nullptr);
    EXPECT_EQ(copy.GetProperty(8), nullptr);
    size_t htmlLen;
    EXPECT_EQ(copy.GetHtmlData(&htmlLen), book->htmlData.Get());
    const char* cover;
    EXPECT_FALSE(copy.GetCoverImage(&cover, &len));
    h.Delete();
    EXPECT_EQ(h.type, DocHandle::None);
    EXPECT_EQ(h.doc, nullptr);
}

TEST_F(EpubFile, MissingPiecesFailTheLoad) {
    Write({{"META-INF/container.xml", kContainer}, {"OEBPS/book.opf", "<package><manifest></manifest></package>"}});
    DocHandle h = DocHandle::CreateFromFile(wpath.c_str());
    EXPECT_EQ(h.type, DocHandle::None);
    EXPECT_TRUE(h.loadFailed);
    EXPECT_EQ(std::wstring(h.failedPath), wpath);
    DocHandle copy = h;
    EXPECT_NE(copy.failedPath, h.failedPath);
    EXPECT_EQ(std::wstring(copy.failedPath), wpath);
    EXPECT_EQ(copy.GetFilePath(), nullptr);
}

}  // namespace
