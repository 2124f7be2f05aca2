// The resource compiler: script mistakes, layouts the table tests do not
// reach, the preprocessor, the command line and the program's own script.
#include "rc_compiler.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Handed to posix_spawn so the tool runs with this process's environment.
extern char** environ;

namespace {

typedef std::vector<uint8_t> Bytes;

// Matches only resources whose type and name are both numeric ids, and returns the first such
// match. A named type or name never matches. Returns nullptr when nothing fits.
const rc::Resource* Find(const rc::Result& r, uint16_t type, uint16_t name, uint16_t language) {
    for (const rc::Resource& res : r.resources) {
        if (!res.type.IsName() && res.type.id == type && !res.name.IsName() && res.name.id == name &&
            res.language == language) {
            return &res;
        }
    }
    return nullptr;
}

uint16_t Get16(const Bytes& b, size_t at) {
    // Little-endian. at() throws std::out_of_range past the end, so a short resource fails the
    // test instead of reading beyond the buffer.
    return (uint16_t)(b.at(at) | (b.at(at + 1) << 8));
}

uint32_t Get32(const Bytes& b, size_t at) {
    // Low half first, e.g. bytes 01 00 02 00 read as 0x00020001.
    return Get16(b, at) | ((uint32_t)Get16(b, at + 2) << 16);
}

// A sz_Or_Ord field at `at` as text: "#n" for an ordinal.
std::u16string SzOrOrd(const Bytes& b, size_t at) {
    // 0xFFFF marks an ordinal, with the number in the next word, e.g. FF FF 82 00 reads as "#130".
    if (Get16(b, at) == 0xFFFF) {
        std::string n = "#" + std::to_string(Get16(b, at + 2));
        return std::u16string(n.begin(), n.end());
    }
    std::u16string s;
    // Otherwise the field is UTF-16 units up to a zero word; a zero word at `at` itself yields the
    // empty string.
    for (; Get16(b, at); at += 2) {
        s.push_back(Get16(b, at));
    }
    return s;
}

// Everything before the last '/' of this source file's path.
std::string SourceDir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/'));
}

}  // namespace

TEST(ResourceCompiler, MistakesAreReportedWithTheirLine) {
    // Each script is compiled with the temporary folder as its base, so the file names in the
    // scripts resolve there. Errors found inside another file cite that file's full path and its
    // own line number.
    TempDir dir;
    dir.Write("data.bin", "xyz");
    // An icon directory whose only image runs past the end of the file.
    dir.Write("trunc.ico", std::string("\0\0\1\0\1\0\2\2\0\0\1\0\x20\0\x40\0\0\0\x16\0\0\0", 22) + "short");
    // An icon file handed to CURSOR, so the check that fails is the kind of file, not its layout.
    dir.Write("one.ico", std::string("\0\0\1\0\1\0\2\2\0\0\1\0\x20\0\1\0\0\0\x16\0\0\0", 22) + "x");
    dir.Write("sub/inc.h", "#define OK 1\n#define BAD(x) x\n");
    const std::string d = dir.Path();
    struct Case {
        const char* script;
        std::string expected;
    } cases[] = {
        {"1 RCDATA \"abc", "t.rc:1: error: unterminated string"},
        {"/* no end\n\n", "t.rc:1: error: unterminated comment"},
        {"\n\nIDD_MISSING DIALOGEX 0, 0, 10, 10\nBEGIN\nEND\n", "t.rc:3: error: 'IDD_MISSING' is not defined"},
        {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n LTEXT \"a\", 1, 0, 0, 5, 5\n LTEXT \"b\", 2, 0, 0, 5, 5, SS_NOSUCH\nEND",
         "t.rc:4: error: 'SS_NOSUCH' is not defined"},
        {"STRINGTABLE\nBEGIN\n 1 \"a\"\n", "t.rc:4: error: missing END of the block opened at line 2"},
        {"STRINGTABLE\nBEGIN\n 5 \"a\"\n 5 \"b\"\nEND", "t.rc:4: error: string 5 is already defined at t.rc:3"},
        {"STRINGTABLE\nBEGIN\n 65536 \"x\"\nEND", "t.rc:3: error: a string id must be 0 to 65535, not 65536"},
        {"STRINGTABLE BEGIN 1 \"\\q\" END", "t.rc:1: error: unknown escape sequence '\\q'"},
        {"STRINGTABLE BEGIN 1 \"\xff\" END", "t.rc:1: error: string is not valid UTF-8"},
        {"1 RCDATA \"data.bin\"\n1 RCDATA \"data.bin\"", "t.rc:2: error: this resource is already defined at t.rc:1"},
        {"0 RCDATA \"data.bin\"", "t.rc:1: error: a resource id must be 1 to 65535, not 0"},
        {"1 RCDATA 12ab", "t.rc:1: error: bad number '12ab'"},
        {"1 RCDATA \"missing.bin\"", "t.rc:1: error: file 'missing.bin' not found"},
        {"1 MENU\nBEGIN\nEND", "t.rc:1: error: the menu has no items"},
        {"1 MENU\nBEGIN\n POPUP \"&F\"\n BEGIN\n  ITEM \"x\", 1\n END\nEND",
         "t.rc:5: error: expected MENUITEM or POPUP but found 'ITEM'"},
        {"1 MENU\nBEGIN\n MENUITEM 5, 1\nEND", "t.rc:3: error: expected the item's text but found '5'"},
        {"1 MENUEX\nBEGIN\nEND", "t.rc:1: error: MENUEX resources are not supported"},
        {"1 DIALOGEX 0, 0, 40000, 10\nBEGIN\nEND", "t.rc:1: error: coordinate 40000 does not fit in 16 bits"},
        {"1 DIALOGEX 0 0, 10, 10\nBEGIN\nEND", "t.rc:1: error: expected ',' but found '0'"},
        {"1 DIALOGEX 0, 0, 10, 10\nSTYLE DS_SETFONT\nBEGIN\nEND", "t.rc:1: error: DS_SETFONT needs a FONT statement"},
        {"1 DIALOGEX 0, 0, 1, 1\nCAPTION \"a\\0b\"\nBEGIN\nEND", "t.rc:2: error: the caption cannot hold \\0"},
        {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n SLIDER 1\nEND", "t.rc:3: error: expected a control but found 'SLIDER'"},
        {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n CONTROL \"\", 1, TRACKBAR, 0, 0, 0, 5, 5\nEND",
         "t.rc:3: error: unknown window class 'TRACKBAR' (class names go in quotes)"},
        {"1 ACCELERATORS\nBEGIN\nEND", "t.rc:1: error: the accelerator table has no entries"},
        {"1 ACCELERATORS\nBEGIN\n \"^C\", 1, VIRTKEY\nEND", "t.rc:3: error: \"^X\" keys take a letter and no VIRTKEY"},
        {"1 ACCELERATORS\nBEGIN\n \"a\", 1, SHIFT\nEND", "t.rc:3: error: ALT, SHIFT and CONTROL need VIRTKEY"},
        {"1 ACCELERATORS\nBEGIN\n 65, 1\nEND", "t.rc:3: error: a key given as a number needs VIRTKEY or ASCII"},
        {"1 ACCELERATORS\nBEGIN\n \"ab\", 1\nEND",
         "t.rc:3: error: an accelerator key is one character, or ^ and a letter"},
        {"1 ACCELERATORS\nBEGIN\n \"+\", 1, VIRTKEY\nEND",
         "t.rc:3: error: a VIRTKEY given as text must be a letter or a digit"},
        {"1 ACCELERATORS\nBEGIN\n \"a\", 1, ASCII, VIRTKEY\nEND",
         "t.rc:3: error: an accelerator is either VIRTKEY or ASCII"},
        {"LANGUAGE 0x400, 0", "t.rc:1: error: a primary language must be 0 to 1023, not 1024"},
        {"LANGUAGE 1 / 0, 0", "t.rc:1: error: division by zero"},
        {"#ifdef X\n", "t.rc:1: error: unsupported directive #ifdef"},
        {"\n#include \"nope.h\"", "t.rc:2: error: file 'nope.h' not found"},
        {"#include <windows.h>", "t.rc:1: error: #include <...> is not supported: Windows constants are built in"},
        {"#define F(x) x", "t.rc:1: error: macros with parameters are not supported"},
        {"#define WS_CHILD 1", "t.rc:1: error: 'WS_CHILD' is a built-in constant"},
        {"#define X 1\n#define X 2", "t.rc:2: error: 'X' is already defined with another value"},
        {"#define A B\n#define B A\n\nA RCDATA \"data.bin\"", "t.rc:4: error: the expansion of 'A' does not end"},
        {"1 RCDATA \"data.bin\" # 2", "t.rc:1: error: '#' must begin a line"},
        {"#include \"sub/inc.h\"", d + "/sub/inc.h:2: error: macros with parameters are not supported"},
        {"1 ICON \"data.bin\"", "t.rc:1: error: " + d + "/data.bin: not an icon or cursor file"},
        {"1 ICON \"trunc.ico\"", "t.rc:1: error: " + d + "/trunc.ico: image 1 lies outside the file"},
        {"1 CURSOR \"one.ico\"", "t.rc:1: error: " + d + "/one.ico: an icon file where a cursor file belongs"},
        {"1 BITMAP \"data.bin\"", "t.rc:1: error: " + d + "/data.bin: not a bitmap file"},
    };
    // Every failure must also leave the resource list empty, not only report the right message.
    for (const Case& c : cases) {
        rc::Result r = rc::CompileText(c.script, "t.rc", d);
        EXPECT_FALSE(r.ok) << c.script;
        EXPECT_EQ(r.error, c.expected) << c.script;
        EXPECT_TRUE(r.resources.empty());
    }
    // A file that cannot be read is reported with the path alone and no line number.
    rc::Result missing = rc::CompileFile(d + "/none.rc");
    EXPECT_EQ(missing.error, d + "/none.rc: error: cannot read the file");
}

TEST(ResourceCompiler, MenusAreStoredDepthFirst) {
    rc::Result r = rc::CompileText(
        "7 MENU\nBEGIN\n POPUP \"&F\"\n BEGIN\n  MENUITEM \"&O\\tC\", 100\n  MENUITEM SEPARATOR\n"
        "  MENUITEM \"x\", 101, GRAYED CHECKED\n END\n MENUITEM \"H\", 102, MENUBARBREAK\nEND\n",
        "t.rc", ".");
    ASSERT_TRUE(r.ok) << r.error;
    // Type 4 is a menu. 0x0409 is the language a script gets when it has no LANGUAGE statement.
    const rc::Resource* res = Find(r, 4, 7, 0x0409);
    ASSERT_TRUE(res);
    Bytes want;
    // Appends one little-endian 16-bit word.
    auto word = [&](uint16_t w) {
        want.push_back((uint8_t)w);
        want.push_back((uint8_t)(w >> 8));
    };
    // UTF-16 text followed by a terminating zero word.
    auto text = [&](std::u16string s) {
        for (char16_t c : s) {
            word(c);
        }
        word(0);
    };
    // Menu header: two zero words before the first item.
    word(0);
    word(0);
    // The popup's flags word. A popup item carries no id, so its text follows directly.
    word(0x10);
    text(u"&F");
    // Items inside the popup are stored right after it: flags, id 100, then text, where \t has
    // become a real tab.
    word(0);
    word(100);
    text(u"&O\tC");
    // The separator is flags 0, id 0 and an empty text, which is one zero word.
    word(0);
    word(0);
    word(0);
    // x is the popup's last item, so it carries the end bit 0x80 besides GRAYED (0x01) and CHECKED
    // (0x08).
    word(0x80 | 0x01 | 0x08);
    word(101);
    text(u"x");
    // H closes the top level: the end bit again, plus MENUBARBREAK (0x20).
    word(0x80 | 0x20);
    word(102);
    text(u"H");
    EXPECT_EQ(res->data, want);
}

TEST(ResourceCompiler, StringTablesAreBlocksOfSixteen) {
    // String ids are grouped by id / 16 + 1: ids 0 and 15 go to block 1, id 16 to block 2, and id
    // 4097 to block 257 at slot 4097 % 16 = 1.
    rc::Result r = rc::CompileText(
        "STRINGTABLE BEGIN 0 \"a\" 15 \"b\" 16, \"cd\" 4097 \"x\" END\n"
        "LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED\n"
        "STRINGTABLE BEGIN 16 \"中\" 4097 \"\" END\n",
        "t.rc", ".");
    ASSERT_TRUE(r.ok) << r.error;
    // Three blocks in the default language (1, 2, 257) and two in the Chinese one (2, 257).
    ASSERT_EQ(r.resources.size(), 5u);
    auto block = [](std::vector<std::u16string> strings) {
        // Pads to 16 slots; a missing string is a zero length with no text.
        strings.resize(16);
        Bytes b;
        for (const std::u16string& s : strings) {
            // A length in UTF-16 units, without a terminator. Only the low byte is written here,
            // which is enough for the short strings used.
            b.push_back((uint8_t)s.size());
            b.push_back(0);
            for (char16_t c : s) {
                b.push_back((uint8_t)c);
                b.push_back((uint8_t)(c >> 8));
            }
        }
        return b;
    };
    struct Case {
        uint16_t block;
        uint16_t language;
        Bytes bytes;
    } cases[] = {
        {1, 0x0409, block({u"a", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, u"b"})},
        {2, 0x0409, block({u"cd"})},
        {257, 0x0409, block({{}, u"x"})},
        {2, 0x0804, block({u"中"})},
        // An empty text is stored, and reads as missing.
        {257, 0x0804, block({})},
    };
    for (const Case& c : cases) {
        // Type 6 is a string table; the block number is the resource's numeric name.
        const rc::Resource* res = Find(r, 6, c.block, c.language);
        ASSERT_TRUE(res) << c.block << " " << c.language;
        EXPECT_EQ(res->data, c.bytes) << c.block << " " << c.language;
    }
}

TEST(ResourceCompiler, ControlStylesAndClasses) {
    // Each control alone in a dialog without menu, class, caption or font:
    // the item starts at byte 32 (help id 32, extended style 36, style 40,
    // id 52, class 56).
    struct Case {
        const char* control;
        uint32_t style, exStyle, id;
        std::u16string windowClass, title;
    } cases[] = {
        {"LTEXT \"a\", 1, 0, 0, 5, 5", 0x50020000, 0, 1, u"#130", u"a"},
        {"LTEXT \"a\", 1, 0, 0, 5, 5, NOT WS_GROUP", 0x50000000, 0, 1, u"#130", u"a"},
        {"RTEXT \"a\", 1, 0, 0, 5, 5", 0x50020002, 0, 1, u"#130", u"a"},
        {"CTEXT \"a\", 1, 0, 0, 5, 5, SS_NOPREFIX", 0x50020081, 0, 1, u"#130", u"a"},
        {"PUSHBUTTON \"&Go\", 2, 0, 0, 5, 5", 0x50010000, 0, 2, u"#128", u"&Go"},
        {"DEFPUSHBUTTON \"OK\", IDOK, 0, 0, 5, 5", 0x50010001, 0, 1, u"#128", u"OK"},
        {"CHECKBOX \"c\", 3, 0, 0, 5, 5", 0x50010002, 0, 3, u"#128", u"c"},
        {"AUTOCHECKBOX \"c\", 3, 0, 0, 5, 5", 0x50010003, 0, 3, u"#128", u"c"},
        {"AUTORADIOBUTTON \"r\", 4, 0, 0, 5, 5, WS_GROUP", 0x50030009, 0, 4, u"#128", u"r"},
        {"GROUPBOX \"g\", IDC_STATIC, 0, 0, 5, 5", 0x50000007, 0, 0xFFFFFFFF, u"#128", u"g"},
        {"EDITTEXT 5, 0, 0, 5, 5", 0x50810000, 0, 5, u"#129", u""},
        {"EDITTEXT 5, 0, 0, 5, 5, ES_READONLY | NOT WS_BORDER, WS_EX_CLIENTEDGE, 77", 0x50010800, 0x200, 5, u"#129",
         u""},
        {"COMBOBOX 6, 0, 0, 5, 5, CBS_DROPDOWNLIST | WS_VSCROLL", 0x50210003, 0, 6, u"#133", u""},
        {"LISTBOX 7, 0, 0, 5, 5", 0x50A00001, 0, 7, u"#131", u""},
        {"ICON 108, 8, 0, 0", 0x50000003, 0, 8, u"#130", u"#108"},
        {"ICON \"app\", 8, 0, 0, 16, 16, SS_CENTERIMAGE", 0x50000203, 0, 8, u"#130", u"app"},
        {"CONTROL \"\", 9, BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0, 5, 5", 0x50010003, 0, 9, u"#128", u""},
        {"CONTROL \"\", 9, \"edit\", ES_NUMBER, 0, 0, 5, 5", 0x50002000, 0, 9, u"#129", u""},
        {"CONTROL \"t\", 9, \"msctls_trackbar32\", NOT WS_VISIBLE, 0, 0, 5, 5, WS_EX_STATICEDGE", 0x40000000, 0x20000,
         9, u"msctls_trackbar32", u"t"},
        {"CONTROL 300, -1, \"Static\", SS_BITMAP, 0, 0, 5, 5", 0x5000000E, 0, 0xFFFFFFFF, u"#130", u"#300"},
    };
    for (const Case& c : cases) {
        // The control sits alone in a WS_POPUP dialog with no menu, class, caption or font, so the
        // item offsets in the comment above hold.
        std::string script = std::string("1 DIALOGEX 0, 0, 100, 100\nSTYLE WS_POPUP\nBEGIN\n") + c.control + "\nEND";
        rc::Result r = rc::CompileText(script, "t.rc", ".");
        ASSERT_TRUE(r.ok) << r.error;
        const Bytes& b = r.resources.at(0).data;
        // The word at offset 16 is the item count, which is 1 in every case.
        EXPECT_EQ(Get16(b, 16), 1) << c.control;
        // Worked example from the rows: plain LTEXT gives 0x50020000 and NOT WS_GROUP gives
        // 0x50000000, so LTEXT's default includes the 0x20000 bit.
        EXPECT_EQ(Get32(b, 40), c.style) << c.control;
        EXPECT_EQ(Get32(b, 36), c.exStyle) << c.control;
        EXPECT_EQ(Get32(b, 52), c.id) << c.control;
        // Known classes, including a lowercase "edit", become ordinals such as #129; an unknown
        // class such as "msctls_trackbar32" stays as text.
        std::u16string cls = SzOrOrd(b, 56);
        EXPECT_TRUE(cls == c.windowClass) << c.control;
        // The title follows the class: 4 bytes after an ordinal, otherwise 2 bytes per character
        // plus 2 for the terminator.
        size_t titleAt = 56 + (cls[0] == u'#' ? 4 : 2 * (cls.size() + 1));
        EXPECT_TRUE(SzOrOrd(b, titleAt) == c.title) << c.control;
    }
}

TEST(ResourceCompiler, DialogHeaderDefaults) {
    struct Case {
        const char* statements;
        uint32_t style;
        std::u16string menu, windowClass;
    } cases[] = {
        {"", 0x80880000, u"", u""},  // WS_POPUP | WS_BORDER | WS_SYSMENU
        {"CAPTION \"x\"", 0x80C80000, u"", u""},
        {"STYLE WS_CHILD\nCAPTION \"x\"", 0x40C00000, u"", u""},
        {"STYLE WS_CHILD | DS_CONTROL", 0x40000400, u"", u""},
        {"MENU 5\nCLASS \"MyClass\"", 0x80880000, u"#5", u"MyClass"},
        {"MENU \"main\"\nCLASS 7", 0x80880000, u"MAIN", u"#7"},
    };
    for (const Case& c : cases) {
        std::string script = std::string("1 DIALOGEX 1, 2, 3, 4\n") + c.statements + "\nBEGIN\nEND";
        rc::Result r = rc::CompileText(script, "t.rc", ".");
        ASSERT_TRUE(r.ok) << r.error;
        const Bytes& b = r.resources.at(0).data;
        // The dialog's style sits at offset 12.
        EXPECT_EQ(Get32(b, 12), c.style) << c.statements;
        // The menu field starts at offset 26. A menu given by name is stored upper-cased, e.g.
        // "main" becomes MAIN.
        EXPECT_TRUE(SzOrOrd(b, 26) == c.menu) << c.statements;
        // The class follows the menu: 4 bytes after an ordinal menu, otherwise 2 bytes per
        // character plus the terminator.
        size_t classAt = 26 + (Get16(b, 26) == 0xFFFF ? 4 : 2 * (c.menu.size() + 1));
        EXPECT_TRUE(SzOrOrd(b, classAt) == c.windowClass) << c.statements;
    }

    // FONT adds DS_SETFONT; weight, italic and character set default to 0,
    // 0 and DEFAULT_CHARSET.
    rc::Result r = rc::CompileText("1 DIALOGEX 0, 0, 1, 1\nSTYLE WS_POPUP\nFONT 9, \"A\"\nBEGIN\nEND", "t.rc", ".");
    ASSERT_TRUE(r.ok) << r.error;
    // The whole resource compared byte for byte. With no items, the header ends in the font block.
    const Bytes expected = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0x80, 0, 0,   0, 0, 0,
                            0, 1, 0,    1,    0, 0, 0, 0, 0, 0, 0, 9, 0,    0, 0, 0,    1, 'A', 0, 0, 0};
    EXPECT_EQ(r.resources.at(0).data, expected);
}

TEST(ResourceCompiler, IncludesDefinesAndSearchFolders) {
    TempDir dir;
    // BASE_MASK is defined after IDR_C and IDR_C still works, so macros expand where they are
    // used. & binds tighter than |: 0x1000 & ~0xF00 is 0x1000, so IDR_C is 101 | 0x1000.
    dir.Write("ids.h",
              "#pragma once\n"
              "#define BASE 100\n"
              "#define IDR_A (BASE + 1)\n"
              "// 32-bit arithmetic: 200 - 0xFFFFFFFF wraps to 201.\n"
              "#define IDR_B BASE * 2 - ~0\n"
              "#define IDR_C IDR_A | 0x1000 & ~BASE_MASK\n"
              "#define BASE_MASK 0xF00\n");
    dir.Write("main.rc",
              "#include \"ids.h\"\n"
              "#include \"sub/more.rc\"\n"
              "IDR_A RCDATA \"data.bin\"\n"
              "IDR_C RCDATA \"shared.bin\"\n");
    dir.Write("sub/more.rc", "#include \"../ids.h\"\nIDR_B RCDATA \"local.bin\"\n");
    dir.Write("sub/local.bin", "local");
    dir.Write("data.bin", "data");
    dir.Write("inc/shared.bin", "shared");
    rc::Options options;
    // shared.bin is not beside main.rc, so only the extra include folder can supply it.
    options.includeDirs.push_back(dir.Path() + "/inc");
    rc::Result r = rc::CompileFile(dir.Path() + "/main.rc", options);
    ASSERT_TRUE(r.ok) << r.error;
    struct Case {
        uint16_t id;
        const char* data;
    } cases[] = {{101, "data"}, {201, "local"}, {101 | 0x1000, "shared"}};
    for (const Case& c : cases) {
        // Type 10 is raw data; each id must hold the contents of the file chosen by the search
        // rules.
        const rc::Resource* res = Find(r, 10, c.id, 0x0409);
        ASSERT_TRUE(res) << c.id;
        EXPECT_EQ(std::string(res->data.begin(), res->data.end()), c.data);
    }
    // Every file read is an input of the build, the header once.
    const std::string p = dir.Path();
    // Listed in the order the files were read.
    std::vector<std::string> inputs = {p + "/main.rc",       p + "/ids.h",    p + "/sub/more.rc",
                                       p + "/sub/local.bin", p + "/data.bin", p + "/inc/shared.bin"};
    EXPECT_EQ(r.inputs, inputs);
}

TEST(ResourceCompiler, ToolExitCodes) {
    char self[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept free for the null written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The tool is expected in the same folder as this test binary.
    std::string tool = std::string(self).substr(0, std::string(self).rfind('/')) + "/vpdf_rc";
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;

    TempDir dir;
    dir.Write("ids.h", "#define IDR_X 5\n");
    dir.Write("good.rc", "#include \"ids.h\"\nSTRINGTABLE BEGIN IDR_X \"x\" END\n");
    dir.Write("bad.rc", "STRINGTABLE BEGIN\n IDR_X \"x\" END\n");
    // Runs the tool with stderr sent to stderr.txt, which is truncated on each run so Read sees
    // only that run's messages.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tool);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string err = dir.Path() + "/stderr.txt";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        int status = -1;
        if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
        // -1 when the tool did not end with a normal exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string p = dir.Path();

    EXPECT_EQ(run({"-o", p + "/bad.cpp", p + "/bad.rc"}), 1);
    EXPECT_EQ(dir.Read("stderr.txt"), p + "/bad.rc:2: error: 'IDR_X' is not defined\n");
    EXPECT_NE(access((p + "/bad.cpp").c_str(), F_OK), 0) << "no output after an error";

    // The depfile must name the included header.
    EXPECT_EQ(run({"--depfile", p + "/good.d", "-o", p + "/good.cpp", p + "/good.rc"}), 0);
    // rfind with position 0 tests that the generated file begins with this line.
    EXPECT_EQ(dir.Read("good.cpp").rfind("// Generated by vpdf_rc from good.rc", 0), 0u);
    EXPECT_NE(dir.Read("good.d").find(p + "/ids.h"), std::string::npos);

    // No -o, or an unknown option, is a usage error with exit code 2.
    EXPECT_EQ(run({p + "/good.rc"}), 2);
    EXPECT_EQ(run({"-o", p + "/x.cpp", "--bogus", p + "/good.rc"}), 2);
}

TEST(ResourceCompiler, ProgramScriptCompiles) {
    rc::Result r = rc::CompileFile(SourceDir() + "/../../resources/velloranpdf.rc");
    ASSERT_TRUE(r.ok) << r.error;
    // The document windows' accelerator table: 51 entries, the last marked.
    const rc::Resource* accel = Find(r, 9, 4000, 0x0000);
    ASSERT_TRUE(accel);
    // Each entry takes 8 bytes.
    ASSERT_EQ(accel->data.size(), 51u * 8);
    for (size_t i = 0; i < 51; i++) {
        // The flags word carries 0x80 only on the last entry, index 50.
        EXPECT_EQ(Get16(accel->data, 8 * i) & 0x80, i == 50 ? 0x80 : 0) << i;
        EXPECT_TRUE(Get16(accel->data, 8 * i) & 0x01) << "entry " << i << " is not a virtual key";
    }
    // Both languages carry the same string ids.
    for (uint16_t block : {13, 257, 395}) {
        const rc::Resource* en = Find(r, 6, block, 0x0409);
        const rc::Resource* zh = Find(r, 6, block, 0x0804);
        ASSERT_TRUE(en && zh) << block;
        // Walks the 16 slots of each block: a length word, then that many units, e.g. length 3
        // advances 2 + 6 = 8 bytes. Each slot must be empty in both languages or filled in both.
        for (size_t i = 0, ea = 0, za = 0; i < 16; i++) {
            EXPECT_EQ(Get16(en->data, ea) == 0, Get16(zh->data, za) == 0) << block << "/" << i;
            ea += 2 + 2 * Get16(en->data, ea);
            za += 2 + 2 * Get16(zh->data, za);
        }
    }
}
