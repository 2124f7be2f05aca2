// FB2 books written to temporary files: bodies joined with a page break,
// the author rules, dates, the cover reference and its binary, base64 with
// whitespace and with illegal characters, file names.
#include "ebook/DocHandle.h"
#include "ebook/Fb2Doc.h"

#include "base/TextOps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Fixture that writes each test's FB2 text to its own temporary file and parses it from there; the
// path field holds the most recent file so that TearDown can remove it.
class Fb2File : public ::testing::Test {
  protected:
    // Runs after each test. The check skips unlink for tests that never called Load.
    void TearDown() override {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
    // mkstemp replaces the XXXXXX in tmpl in place, so tmpl then holds the real file name. The
    // descriptor is closed before parsing, and the parser opens the file again by name.
    Fb2Book* Load(const std::string& xml) {
        char tmpl[] = "/tmp/vpdf_fb2_XXXXXX";
        int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, xml.data(), xml.size()), (ssize_t)xml.size());
        close(fd);
        path = tmpl;
        // Widening byte by byte is enough here because the template and mkstemp's suffix are plain
        // ASCII.
        std::wstring w(path.begin(), path.end());
        return Fb2Book::CreateFromFile(w.c_str());
    }
    std::string path;
};

// Returns the property as UTF-8, or the marker "(null)" when GetProperty gives no string. Both the
// wide and the UTF-8 buffers are freed here.
std::string Prop(const DocHandle& h, int id) {
    wchar_t* w = h.GetProperty(id);
    if (!w) {
        return "(null)";
    }
    char* s = text::WideToUtf8(w);
    free(w);
    std::string r = s;
    free(s);
    return r;
}

TEST_F(Fb2File, BodiesPropertiesBinariesAndCover) {
    Fb2Book* book = Load(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description>"
        "<title-info><author><first-name>Ann</first-name>\n <last-name>One</last-name></author>"
        "<author><first-name>Bob</first-name> <last-name>Two</last-name></author>"
        "<book-title>Tales &amp; more</book-title><date>2001</date>"
        "<coverpage>\n<image l:href=\"#cover.jpg\"/></coverpage></title-info>"
        "<document-info><author><nickname>Doc</nickname></author><program-used>FB Tools</program-used>"
        "<date value=\"2010-05-06\">6 May</date></document-info></description>"
        "<body><section><p>Main &amp; text</p></section></body>"
        "<body name=\"notes\"><p>Note</p></body>"
        "<binary id=\"cover.jpg\" content-type=\"image/jpeg\">/9j/\n 4AAQ\r\nSkZJ</binary>"
        "<binary id=\"bad.png\">iVBO*w0K</binary>"
        "</FictionBook>");
    ASSERT_TRUE(book);
    // Only the body elements end up in xmlData, each pair joined by a page break. The description
    // and the binaries are left out.
    EXPECT_STREQ(book->xmlData.Get(),
                 "<body><section><p>Main &amp; text</p></section></body><pagebreak />"
                 "<body name=\"notes\"><p>Note</p></body>");
    EXPECT_FALSE(book->isZipped);
    // The handle wraps the book, and h.Delete() at the end of the test releases it.
    DocHandle h = DocHandle::FromFb2(book);
    EXPECT_EQ(Prop(h, 0), "Tales & more");
    EXPECT_EQ(Prop(h, 1), "Bob Two");  // a later title-info author replaces the earlier
    EXPECT_EQ(Prop(h, 4), "(null)");   // a date without a value attribute
    EXPECT_EQ(Prop(h, 5), "2010-05-06");
    EXPECT_EQ(Prop(h, 6), "FB Tools");
    ASSERT_EQ(book->ImageCount(), 1u);  // the binary with an illegal character is dropped
    EXPECT_STREQ(book->coverImage, "#cover.jpg");
    const char* data;
    size_t len;
    ASSERT_TRUE(h.GetCoverImage(&data, &len));
    // Whitespace and line breaks inside the binary are skipped. That leaves 12 base64 characters,
    // which decode to the 9 bytes compared here.
    EXPECT_EQ(std::string(data, len), std::string("\xFF\xD8\xFF\xE0\x00\x10JFI", 9));
    EXPECT_EQ(book->GetImageData("cover.jpg"), nullptr);  // ids keep their '#'
    h.Delete();
}

TEST_F(Fb2File, DocumentInfoAuthorOnlyWithoutATitleInfoAuthor) {
    Fb2Book* book = Load(
        "<FictionBook><description><title-info><book-title>T</book-title></title-info>"
        "<document-info><author><nickname>  Doc\n  Maker </nickname></author></document-info></description>"
        "<body><p>x</p></body></FictionBook>");
    ASSERT_TRUE(book);
    DocHandle h = DocHandle::FromFb2(book);
    // The nickname's surrounding spaces are trimmed and its inner run of spaces and a newline
    // becomes one space.
    EXPECT_EQ(Prop(h, 1), "Doc Maker");
    h.Delete();
}

TEST_F(Fb2File, NoBodyFails) {
    // A description without any body, and an empty file, both make CreateFromFile return null.
    EXPECT_EQ(Load("<FictionBook><description/></FictionBook>"), nullptr);
    EXPECT_EQ(Load(""), nullptr);
}

// Extensions are matched without regard to case, in zipped and plain forms alike.
TEST(Fb2Names, Extensions) {
    EXPECT_TRUE(IsFb2FileName(L"a.FB2"));
    EXPECT_TRUE(IsFb2FileName(L"a.fb2.zip"));
    EXPECT_TRUE(IsFb2FileName(L"a.fb2z"));
    EXPECT_TRUE(IsFb2FileName(L"a.zfb2"));
    EXPECT_FALSE(IsFb2FileName(L"a.zip"));
    EXPECT_FALSE(IsFb2FileName(L"a.fb3"));
}

}  // namespace
