// The side file of user marks: reading, the append-only save and the
// recognition of side files by name.
#include "engines/UserAnnotations.h"

#include "base/GrowArray.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Marks = GrowArray<UserAnnotation>;

std::wstring Wide(const std::string& s) {
    // Each byte becomes one wide character with no decoding; the paths used here are plain ASCII.
    return std::wstring(s.begin(), s.end());
}

std::string ReadBytes(const std::string& path) {
    // Reads the whole file; a missing file gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteBytes(const std::string& path, const std::string& data) {
    // trunc makes each write replace the old contents completely.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

bool Exists(const std::string& path) {
    struct stat st;
    // stat succeeds for directories too, so this reports whether any entry exists at the path.
    return stat(path.c_str(), &st) == 0;
}

std::string FixturePath(const char* name) {
    std::string here = __FILE__;
    // Fixtures are found relative to this source file by cutting __FILE__ at its last '/'.
    return here.substr(0, here.rfind('/')) + "/../fixtures/sidefile/" + name;
}

UserAnnotation Mark(UserAnnotationType type, int page, DoubleRect rect, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    UserAnnotation m;
    m.type = type;
    m.pageNo = page;
    m.rect = rect;
    m.color = UserAnnotationColor{r, g, b, a};
    return m;
}

// The three marks of the golden file, as the window holds them.
Marks ThreeMarks() {
    // The values cover a fraction past single precision, a full-width line, negative and very
    // large or very small numbers, and alpha 0, so the golden file fixes how each is written.
    Marks marks;
    marks.Append(Mark(UserAnnotationType::Highlight, 1, DoubleRect(72, 100.5, 123.4567, 14), 255, 255, 0, 128));
    marks.Append(Mark(UserAnnotationType::Underline, 2, DoubleRect(0, 0, 612, 1.5), 0, 0, 255, 255));
    marks.Append(Mark(UserAnnotationType::Squiggly, 3, DoubleRect(10.25, -700, 1234567, 0.00001), 0x12, 0xab, 0xcd, 0));
    return marks;
}

std::unique_ptr<Marks> Parse(const char* text) {
    // The test takes ownership of the returned array; a null result stays null.
    return std::unique_ptr<Marks>(ParseAnnotationSideFile(text));
}

class SideFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts in a fresh temporary directory. The 1234-byte document gives the
        // filesize = 1234 that the update header expects, and the side file is the document path
        // plus ".kdm".
        dir = tmp.Path();
        doc = dir + "/report.pdf";
        side = doc + ".kdm";
        WriteBytes(doc, std::string(1234, 'x'));
    }

    // Both helpers pass the document path; the library works out the side file path from it.
    bool Save(const Marks& marks) { return SaveAnnotationSideFile(&marks, Wide(doc).c_str()); }
    std::unique_ptr<Marks> Load() { return std::unique_ptr<Marks>(LoadAnnotationSideFile(Wide(doc).c_str())); }

    TempDir tmp{"sidefile"};
    std::string dir, doc, side;
};

// The timestamp is the time of the save; the rest of the file is fixed.
std::string WithTimestamp(std::string text, const char* stamp) {
    // Overwrites the stamp in place after the first "timestamp = "; a 20-character stamp replaces
    // a 20-character one, so the line length does not change. Text without the key comes back
    // unchanged.
    const std::string key = "timestamp = ";
    size_t at = text.find(key);
    if (at != std::string::npos) {
        text.replace(at + key.size(), strlen(stamp), stamp);
    }
    return text;
}

TEST_F(SideFileTest, SaveOfThreeMarksMatchesTheGoldenFile) {
    ASSERT_TRUE(Save(ThreeMarks()));
    std::string saved = ReadBytes(side);

    size_t at = saved.find("timestamp = ");
    ASSERT_NE(at, std::string::npos);
    int y, mo, d, h, mi, s;
    // The stamp has the form YYYY-MM-DDTHH:MM:SSZ and must parse into all six fields.
    ASSERT_EQ(sscanf(saved.c_str() + at, "timestamp = %4d-%2d-%2dT%2d:%2d:%2dZ\r\n", &y, &mo, &d, &h, &mi, &s), 6);
    EXPECT_GE(y, 2024);
    // 12 is the length of "timestamp = " and 20 the length of the stamp, so the line break must
    // follow straight after the stamp.
    EXPECT_EQ(saved.substr(at + 12 + 20, 2), "\r\n");

    std::string golden = ReadBytes(FixturePath("three_marks.kdm"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(WithTimestamp(saved, "2024-05-06T07:08:09Z"), golden);
    // The last mark has alpha 0, so the file ends with the 13 characters "opacity = 0\r\n".
    EXPECT_EQ(golden.substr(golden.size() - 13), "opacity = 0\r\n");
}

TEST_F(SideFileTest, GoldenFileLoadsBackWithSinglePrecision) {
    WriteBytes(side, ReadBytes(FixturePath("three_marks.kdm")));
    auto marks = Load();
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->Len(), 3u);

    Marks expected;
    expected.Append(
        Mark(UserAnnotationType::Highlight, 1, DoubleRect(72, 100.5, (double)123.457f, 14), 255, 255, 0, 128));
    expected.Append(Mark(UserAnnotationType::Underline, 2, DoubleRect(0, 0, 612, 1.5), 0, 0, 255, 255));
    expected.Append(Mark(UserAnnotationType::Squiggly, 3, DoubleRect(10.25, -700, (double)1.23457e+06f, (double)1e-05f),
                         0x12, 0xab, 0xcd, 0));
    for (size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(marks->At(i) == expected.At(i)) << "mark " << i;
    }

    // What was read back is what the file holds: saving it writes nothing.
    std::string before = ReadBytes(side);
    // The marks read back equal what the file holds, so the save finds nothing new to append.
    ASSERT_TRUE(Save(*marks));
    EXPECT_EQ(ReadBytes(side), before);
}

TEST(SideFileParse, WhatCountsAsASideFile) {
    struct Case {
        const char* name;
        const char* text;
        // A count of -1 means Parse must return null.
        int count;  // -1: not a side file
    } cases[] = {
        {"null", nullptr, -1},
        {"empty", "", -1},
        {"comment only", "# nothing\r\n", -1},
        {"meta without version", "[@meta]\r\nfilesize = 3\r\n", -1},
        {"plain value first", "version = 1\r\n[@meta]\r\nversion = 1\r\n", -1},
        {"mark before meta", "[@meta2]\r\nversion = 1\r\n[@meta]\r\nversion = 1\r\n", -1},
        {"highlight before meta",
         "[highlight]\r\npage = 1\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n[@meta]\r\nversion = 1\r\n", -1},
        {"names and keys in any case",
         "[@META]\r\nVersion = x\r\n[HighLight]\r\nPAGE = 2\r\nRect = 1 2 3 4\r\nCOLOR = #000000\r\n", 1},
        {"meta alone", "[@meta]\r\nversion = 3.2.3.6\r\n", 0},
        {"LF line ends", "[@meta]\nversion = 1\n[strikeout]\npage = 1\nrect = 1 2 3 4\ncolor = #000000\n", 1},
        {"marks after an update section",
         "[@meta]\r\nversion = 1\r\n[underline]\r\npage = 1\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n"
         "[@update]\r\nversion = 1\r\n[squiggly]\r\npage = 2\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n",
         2},
        {"unknown section skipped",
         "[@meta]\r\nversion = 1\r\n[circle]\r\npage = 1\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n", 0},
    };
    // A text counts as a side file only when its first section is [@meta] with a version key.
    // Section names and keys match in any case, the version may be any text, LF line ends work,
    // marks after [@update] are kept, and unknown section types are skipped.
    for (const Case& c : cases) {
        auto marks = Parse(c.text);
        if (c.count < 0) {
            EXPECT_FALSE(marks) << c.name;
        } else {
            ASSERT_TRUE(marks) << c.name;
            EXPECT_EQ((int)marks->Len(), c.count) << c.name;
        }
    }
}

// One mark section in a valid file: whether it is read, and its values.
TEST(SideFileParse, MarkSectionValues) {
    // The expected alphas equal 255 times the opacity, cut to an integer and taken modulo 256: 0.5
    // gives 127, 1.5 gives 382, which is 126, and -0.5 gives -127, which is 129. Unparsable text
    // keeps 255; a duplicate page keeps the first value, and an overlong page becomes INT32_MAX. A
    // colour needs # and exactly six hex digits, and a rect needs exactly four space-separated
    // numbers.
    struct Case {
        const char* body;
        bool read;
        int page;
        uint8_t r, g, b, a;
    } cases[] = {
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #FF8000\r\n", true, 4, 255, 128, 0, 255},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #ff8000\r\nopacity = 0.5\r\n", true, 4, 255, 128, 0, 127},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #000000\r\nopacity = 1.5\r\n", true, 4, 0, 0, 0, 126},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #000000\r\nopacity = -0.5\r\n", true, 4, 0, 0, 0, 129},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #000000\r\nopacity = half\r\n", true, 4, 0, 0, 0, 255},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #000000\r\nopacity = 0.5x\r\n", true, 4, 0, 0, 0, 255},
        // Numbers no integer type holds, and no number at all.
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #000000\r\nopacity = 1e30\r\n", true, 4, 0, 0, 0, 0},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #000000\r\nopacity = nan\r\n", true, 4, 0, 0, 0, 0},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #000000\r\nopacity = -inf\r\n", true, 4, 0, 0, 0, 0},
        {"page = -3\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n", true, -3, 0, 0, 0, 255},
        {"page = 1\r\npage = 9\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n", true, 1, 0, 0, 0, 255},
        {"page = 99999999999\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n", true, INT32_MAX, 0, 0, 0, 255},
        // Skipped sections.
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #FF800\r\n", false},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #FF80001\r\n", false},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = FF8000\r\n", false},
        {"page = 4\r\nrect = 1 2 3 4\r\ncolor = #GG8000\r\n", false},
        {"page = 4x\r\nrect = 1 2 3 4\r\ncolor = #000000\r\n", false},
        {"page = \r\nrect = 1 2 3 4\r\ncolor = #000000\r\n", false},
        {"page = 4\r\nrect = 1 2 3\r\ncolor = #000000\r\n", false},
        {"page = 4\r\nrect = 1 2 3 4 5\r\ncolor = #000000\r\n", false},
        {"page = 4\r\nrect = 1,2,3,4\r\ncolor = #000000\r\n", false},
        {"rect = 1 2 3 4\r\ncolor = #000000\r\n", false},
        {"page = 4\r\ncolor = #000000\r\n", false},
        {"page = 4\r\nrect = 1 2 3 4\r\n", false},
    };
    for (const Case& c : cases) {
        // A good mark after the one under test shows that parsing goes on.
        std::string text = std::string("[@meta]\r\nversion = 1\r\n[highlight]\r\n") + c.body +
                           "[underline]\r\npage = 7\r\nrect = 0 0 1 1\r\ncolor = #010203\r\n";
        auto marks = Parse(text.c_str());
        ASSERT_TRUE(marks) << c.body;
        ASSERT_EQ(marks->Len(), c.read ? 2u : 1u) << c.body;
        // The page-7 mark is always last, whether or not the section under test was read.
        EXPECT_EQ(marks->Last().pageNo, 7) << c.body;
        if (!c.read) {
            continue;
        }
        const UserAnnotation& m = marks->At(0);
        EXPECT_EQ(m.type, UserAnnotationType::Highlight) << c.body;
        EXPECT_EQ(m.pageNo, c.page) << c.body;
        EXPECT_EQ(m.rect, DoubleRect(1, 2, 3, 4)) << c.body;
        EXPECT_EQ(m.color, (UserAnnotationColor{c.r, c.g, c.b, c.a})) << c.body;
    }
}

TEST(SideFileParse, RectValuesCarrySinglePrecision) {
    auto marks = Parse(
        "[@meta]\r\nversion = 1\r\n[squiggly]\r\npage = 1\r\nrect = 0.1 123.4567 1e-3 -2.5\r\ncolor = #000000\r\n");
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->Len(), 1u);
    // Each rect number passes through float: 0.1 becomes (double)0.1f, while -2.5 is exact in
    // float.
    EXPECT_EQ(marks->At(0).rect, DoubleRect((double)0.1f, (double)123.4567f, (double)1e-3f, -2.5));
    EXPECT_NE(marks->At(0).rect.x, 0.1);
}

TEST(SideFileParse, FreshSlotIsUnsetMark) {
    UserAnnotation m;
    // A default mark has type None, page -1, an empty rect and a zero colour.
    EXPECT_EQ(m.type, UserAnnotationType::None);
    EXPECT_EQ(m.pageNo, -1);
    EXPECT_EQ(m.rect, DoubleRect());
    EXPECT_EQ(m.color, UserAnnotationColor{});
}

TEST_F(SideFileTest, NothingToWrite) {
    Marks none;
    // An empty list succeeds without creating a file, while a null list fails.
    EXPECT_TRUE(Save(none));
    EXPECT_FALSE(Exists(side)) << "an empty list makes no side file";
    EXPECT_FALSE(SaveAnnotationSideFile(nullptr, Wide(doc).c_str()));
    EXPECT_FALSE(Exists(side));

    Marks three = ThreeMarks();
    ASSERT_TRUE(Save(three));
    std::string once = ReadBytes(side);
    // Marks as the file holds them (read back), and any prefix of them.
    auto stored = Load();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(Save(*stored));
    EXPECT_EQ(ReadBytes(side), once);
    stored->RemoveAt(2);
    ASSERT_TRUE(Save(*stored));
    EXPECT_EQ(ReadBytes(side), once);
    ASSERT_TRUE(Save(none));
    EXPECT_EQ(ReadBytes(side), once);
}

TEST_F(SideFileTest, LaterSaveAppendsUpdateBlockWithNewMarksOnly) {
    Marks all = ThreeMarks();
    // Values the file can hold exactly, so that the stored marks compare equal.
    all.At(0).rect = DoubleRect(72, 100.5, 120.25, 14);
    all.At(0).color.a = 255;
    Marks two;
    two.Append(all.At(0));
    two.Append(all.At(1));
    ASSERT_TRUE(Save(two));
    std::string before = ReadBytes(side);

    ASSERT_TRUE(Save(all));
    std::string after = ReadBytes(side);
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << "old text kept byte for byte";
    std::string added = WithTimestamp(after.substr(before.size()), "2024-05-06T07:08:09Z");
    // The update block is a blank line, then [@update] with version, filesize and timestamp, a
    // blank line, and then only the new squiggly. 1234567 is written as 1.23457e+06, the colour in
    // lowercase hex, and alpha 0 as opacity 0.
    EXPECT_EQ(added,
              "\r\n[@update]\r\nversion = 3.2.3.6\r\nfilesize = 1234\r\ntimestamp = 2024-05-06T07:08:09Z\r\n\r\n"
              "[squiggly]\r\npage = 3\r\nrect = 10.25 -700 1.23457e+06 1e-05\r\ncolor = #12abcd\r\nopacity = 0\r\n");
    EXPECT_EQ(before.find("[@update]"), std::string::npos);
    // The first save's [@meta] comes right after the first blank line, which follows the header
    // comment.
    EXPECT_EQ(before.find("[@meta]"), before.find("\r\n\r\n") + 4);

    auto back = Load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Len(), 3u);
}

TEST_F(SideFileTest, ChangedMarkAppendsFromTheFirstDifference) {
    Marks marks;
    marks.Append(Mark(UserAnnotationType::Highlight, 1, DoubleRect(1, 2, 3, 4), 1, 2, 3, 255));
    marks.Append(Mark(UserAnnotationType::Underline, 2, DoubleRect(1, 2, 3, 4), 1, 2, 3, 255));
    ASSERT_TRUE(Save(marks));
    // Alpha alone differs: the second mark and everything after it is new.
    marks.At(1).color.a = 0;
    marks.Append(Mark(UserAnnotationType::StrikeOut, 3, DoubleRect(1, 2, 3, 4), 1, 2, 3, 255));
    ASSERT_TRUE(Save(marks));
    auto back = Load();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Len(), 4u);
    EXPECT_EQ(back->At(2).color.a, 0);
    EXPECT_EQ(back->At(3).type, UserAnnotationType::StrikeOut);
}

TEST_F(SideFileTest, MarksOfUnknownTypeAreLeftOut) {
    Marks marks;
    marks.Append(Mark(UserAnnotationType::None, 1, DoubleRect(1, 1, 1, 1), 0, 0, 0, 255));
    marks.Append(Mark(UserAnnotationType::Underline, 2, DoubleRect(1, 2, 3, 4), 0, 0, 0, 255));
    // Type 7 and None are both left out of the file.
    marks.Append(Mark((UserAnnotationType)7, 3, DoubleRect(1, 1, 1, 1), 0, 0, 0, 255));
    marks.Append(Mark(UserAnnotationType::StrikeOut, 4, DoubleRect(1, 2, 3, 4), 0, 0, 0, 255));
    ASSERT_TRUE(Save(marks));
    std::string saved = ReadBytes(side);
    // The last written section is the strikeout, and alpha 255 is written as opacity 1.
    EXPECT_EQ(saved.substr(saved.size() - 13), "opacity = 1\r\n");
    // No triple line break means the skipped marks left no empty sections behind.
    EXPECT_EQ(saved.find("\r\n\r\n\r\n"), std::string::npos);
    auto back = Load();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Len(), 2u);
    EXPECT_EQ(back->At(0).pageNo, 2);
    EXPECT_EQ(back->At(1).pageNo, 4);
}

TEST_F(SideFileTest, ForeignSideFileIsReplacedWhole) {
    // This text does not start with [@meta], so the save rewrites the file as if none existed.
    WriteBytes(side, "[highlight]\r\npage = 1\r\n");
    Marks marks = ThreeMarks();
    ASSERT_TRUE(Save(marks));
    std::string golden = ReadBytes(FixturePath("three_marks.kdm"));
    EXPECT_EQ(WithTimestamp(ReadBytes(side), "2024-05-06T07:08:09Z"), golden);
}

TEST_F(SideFileTest, HugeDocumentHasNoFileSize) {
    // truncate extends the document to 5,000,000,000 bytes, above 2^32. At this size the header
    // carries no filesize line, and the version line is followed straight by the timestamp.
    ASSERT_EQ(truncate(doc.c_str(), 5000000000LL), 0);
    ASSERT_TRUE(Save(ThreeMarks()));
    std::string saved = ReadBytes(side);
    EXPECT_EQ(saved.find("filesize"), std::string::npos);
    EXPECT_NE(saved.find("version = 3.2.3.6\r\ntimestamp = "), std::string::npos);
}

TEST_F(SideFileTest, MissingDocumentHasNoFileSize) {
    unlink(doc.c_str());
    ASSERT_TRUE(Save(ThreeMarks()));
    EXPECT_EQ(ReadBytes(side).find("filesize"), std::string::npos);
}

// A Linux file name may hold line breaks; in the header they must not start
// sections that a later load reads.
TEST_F(SideFileTest, FileNameWithLineBreaksStaysInTheComment) {
    // The name holds CR LF pairs and a forged [@meta] and highlight on page 9.
    doc = dir + "/a\r\n[@meta]\r\nversion = 1\r\n[highlight]\r\npage = 9\r\nrect = 1 1 1 1\r\ncolor = #000000\n.pdf";
    side = doc + ".kdm";
    Marks one;
    one.Append(Mark(UserAnnotationType::Highlight, 1, DoubleRect(1, 2, 3, 4), 0, 0, 0, 255));
    ASSERT_TRUE(Save(one));
    std::string saved = ReadBytes(side);
    std::string header = saved.substr(0, saved.find("\r\n"));
    // The header's first line begins with a comment that quotes the name. The name's line breaks
    // must not end that comment early, so the real [@meta] comes after the first line break and a
    // blank line.
    EXPECT_EQ(header.rfind("# CorvinaPDF: modifications to \"a", 0), 0u) << header;
    EXPECT_EQ(saved.substr(header.size(), 13), "\r\n\r\n[@meta]\r\n");
    auto back = Load();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Len(), 1u);
    // Only the real mark on page 1 is read; the forged page 9 is not.
    EXPECT_EQ(back->At(0).pageNo, 1);
    ASSERT_TRUE(Save(one));
    // The name in the header does not stop the saved marks from matching, so nothing is appended.
    EXPECT_EQ(ReadBytes(side), saved);
}

TEST_F(SideFileTest, FailedWriteReportsFalseAndKeepsNothingHalfWritten) {
    // A directory at the side path makes the write fail; the save reports false and leaves the
    // directory as it was.
    ASSERT_EQ(mkdir(side.c_str(), 0755), 0);
    EXPECT_FALSE(Save(ThreeMarks()));
    struct stat st;
    ASSERT_EQ(stat(side.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SideFileTest, LoadOfMissingOrForeignFile) {
    EXPECT_FALSE(Load());
    WriteBytes(side, "");
    EXPECT_FALSE(Load());
    // The explicit length of 25 keeps the embedded zero byte: 3 binary bytes plus 22 characters of
    // text. Bytes before [@meta] make the file foreign.
    WriteBytes(side, std::string("\x00\x01\x02[@meta]\r\nversion = 1\r\n", 25));
    EXPECT_FALSE(Load());
    EXPECT_FALSE(LoadAnnotationSideFile(nullptr));
}

TEST_F(SideFileTest, RecognisesSideFilesByName) {
    // The case table shows a path counts as a side file only when its name ends in ".kdm" in any
    // case and the path without that suffix is an existing entry that is not a directory. The side
    // file itself does not have to exist: doc + ".kdm" was never written.
    ASSERT_EQ(mkdir((dir + "/folder.pdf").c_str(), 0755), 0);
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {doc + ".kdm", true},
        {doc + ".KDM", true},
        {doc + ".Kdm", true},
        {doc + ".kdmx", false},
        {doc, false},
        {dir + "/folder.pdf.kdm", false},
        {dir + "/missing.pdf.kdm", false},
        {".kdm", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAnnotationSideFile(Wide(c.path).c_str()), c.expected) << c.path;
    }
    EXPECT_FALSE(IsAnnotationSideFile(nullptr));
}

}  // namespace
