// Installed fonts: name tables read from font files built here, the name
// comparison, the lookup order over a list of known records, the hooks, and
// the stand-ins for Windows fonts among the fonts installed for the tests.
#include "fonts/pdf-system-fonts.h"

#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Writes the low 16 bits of v as two big-endian bytes, so 0x409 becomes "\x04\x09"; higher bits
// are dropped by the char casts.
std::string be16(int v) {
    return std::string{(char)(v >> 8), (char)v};
}

// Splits v into two big-endian 16-bit halves, so 0x00010000 becomes "\0\1\0\0".
std::string be32(uint32_t v) {
    return be16((int)(v >> 16)) + be16((int)(v & 0xFFFF));
}

// Writes each UTF-16 code unit as two big-endian bytes, the form Windows name records hold; any
// surrogate pair is written as its two units.
std::string utf16be(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += be16(c);
    }
    return out;
}

// One name-table record: platform, encoding, language and name ID as stored in the font, with
// bytes being the raw string that goes into the storage area.
struct NameRecord {
    int platform, encoding, language, nameId;
    std::string bytes;
};

// A font with only a name table (enough for the scan; never rendered).
std::string FontWithNames(const std::vector<NameRecord>& names, uint32_t version = 0x00010000) {
    // records collects the 12-byte records; storage collects their strings, and each record's
    // offset is taken from storage's size before its own string is appended.
    std::string storage, records;
    for (const NameRecord& n : names) {
        records += be16(n.platform) + be16(n.encoding) + be16(n.language) + be16(n.nameId) + be16((int)n.bytes.size()) +
                   be16((int)storage.size());
        storage += n.bytes;
    }
    // Name table header is format 0, the count and the storage offset 6 + 12 * count, which is
    // past the 6-byte header and the records; three records give 42.
    std::string name = be16(0) + be16((int)names.size()) + be16(6 + 12 * (int)names.size()) + records + storage;
    // Offset table of 12 bytes: version, two tables, searchRange 32, entrySelector 1, rangeShift
    // 0.
    std::string head = be32(version) + be16(2) + be16(32) + be16(1) + be16(0);
    // A table before "name", as real fonts have.
    head += be32(0x68656164 /* head */) + be32(0) + be32(0) + be32(0);
    // The name table starts at 44, after the 12-byte offset table and two 16-byte directory
    // entries; its checksum is left at zero.
    head += be32(0x6E616D65 /* name */) + be32(0) + be32(12 + 32) + be32((uint32_t)name.size());
    return head + name;
}

// Windows (3,1) English names: family, style, PostScript name.
std::vector<NameRecord> WinNames(const std::u16string& family, const std::u16string& style, const std::u16string& ps) {
    // Empty arguments add no record, so a case can give a font without a style or without a
    // PostScript name; name IDs 1, 2 and 6 are family, style and PostScript name, in US English
    // (0x409).
    std::vector<NameRecord> v;
    if (!family.empty()) {
        v.push_back({3, 1, 0x409, 1, utf16be(family)});
    }
    if (!style.empty()) {
        v.push_back({3, 1, 0x409, 2, utf16be(style)});
    }
    if (!ps.empty()) {
        v.push_back({3, 1, 0x409, 6, utf16be(ps)});
    }
    return v;
}

class SystemFontsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a fresh context, so warnings and errors from one test can't leak into the
        // next.
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        // Every warning the context raises lands in warnings through the user pointer; Lookup and
        // the CJK checks read the file path back out of them.
        fz_set_warning_callback(
            ctx, [](void* user, const char* msg) { static_cast<SystemFontsTest*>(user)->warnings.push_back(msg); },
            this);
        dir = tmp.Path();
        // The font list is reached without a context, so it is shared; it is cleared here and in
        // TearDown so that no test sees names scanned by another.
        free_system_font_list();
    }
    void TearDown() override {
        free_system_font_list();
        fz_drop_context(ctx);
    }

    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return; an existing file at that path is truncated and overwritten, which the replaced-file
    // test relies on.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The face names in the list, each with its face index.
    std::multiset<std::string> Listed() {
        std::multiset<std::string> out;
        const system_font_list* fl = pdf_system_font_list();
        for (int i = 0; i < fl->len; i++) {
            out.insert(std::string(fl->fontmap[i].fontFace) + "#" + std::to_string(fl->fontmap[i].index));
        }
        return out;
    }

    // Returns the caught error message, or an empty string when the scan succeeded.
    std::string Scan(const std::string& path) {
        std::string err;
        fz_try(ctx) {
            // Only a name ending in ".ttc", after at least one other character, is read as a
            // collection; every other file goes through the single-face scanner.
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ttc") == 0) {
                scan_font_collection(ctx, path.c_str());
            } else {
                scan_font_file(ctx, path.c_str());
            }
        }
        fz_catch(ctx) {
            err = fz_caught_message(ctx);
        }
        return err;
    }

    // The file the lookup chose for a name (from its warning), or the error.
    std::string Lookup(const char* name) {
        // MuPDF folds a warning repeated from the last one into a count.
        fz_flush_warnings(ctx);
        // Cleared after the flush so that only this lookup's warnings are searched.
        warnings.clear();
        std::string result;
        // Volatile because it is set inside fz_try and read after it.
        fz_font* volatile font = nullptr;
        fz_try(ctx) {
            font = load_windows_font(ctx, name);
        }
        fz_catch(ctx) {
            result = std::string("error: ") + fz_caught_message(ctx);
        }
        if (font) {
            EXPECT_TRUE(fz_font_flags(font)->ft_substitute);
            fz_drop_font(ctx, font);
            for (const std::string& w : warnings) {
                // Takes the path out of a warning shaped "loading non-embedded font 'NAME' from
                // 'PATH'": it skips the 8 characters of "' from '" and the closing quote, hence
                // size - at - 9.
                size_t at = w.find("' from '");
                // The last matching warning wins; if none matches, the result stays empty even
                // though a font was loaded.
                if (w.rfind("loading non-embedded font '", 0) == 0 && at != std::string::npos) {
                    result = w.substr(at + 8, w.size() - at - 9);
                }
            }
        }
        return result;
    }

    // The hooks; a raised error is kept in err (MuPDF treats it as no font).
    fz_font* Hook(const char* name, int exact, std::string* err) {
        fz_font* volatile font = nullptr;
        fz_try(ctx) {
            // Asks for neither bold nor italic; exact is passed through unchanged, and the hook
            // cases below show the results it gives for 0 and 1.
            font = win_load_system_font(ctx, name, 0, 0, exact);
        }
        fz_catch(ctx) {
            *err = fz_caught_message(ctx);
        }
        return font;
    }
    fz_font* CjkHook(const char* name, int ordering, int serif, std::string* err) {
        fz_font* volatile font = nullptr;
        fz_try(ctx) {
            font = win_load_system_cjk_font(ctx, name, ordering, serif);
        }
        fz_catch(ctx) {
            *err = fz_caught_message(ctx);
        }
        return font;
    }

    // Each of these fields is set in SetUp; dir is tmp's path.
    fz_context* ctx = nullptr;
    TempDir tmp{"vpdf-fonts"};
    std::string dir;
    std::vector<std::string> warnings;
};

TEST_F(SystemFontsTest, NameTablesGiveTheLookupNames) {
    // The two code units of SimSun's Chinese family name; they are listed as the UTF-8 bytes in
    // the expected set below.
    const std::u16string simsunCn = u"\u5B8B\u4F53";
    struct Case {
        const char* what;
        std::vector<NameRecord> names;
        std::multiset<std::string> listed;
    } cases[] = {
        {"family and style next to the PostScript name",
         WinNames(u"Times New Roman", u"Bold Italic", u"TimesNewRomanPS-BoldItalicMT"),
         {"TimesNewRomanPS-BoldItalicMT#0", "TimesNewRoman-BoldItalic#0"}},
        {"Regular style adds nothing; equal to the PostScript name, listed once",
         WinNames(u"Liberation Sans", u"Regular", u"LiberationSans"),
         {"LiberationSans#0"}},
        {"Chinese family name (language 0x804) beside the English one",
         [&] {
             // English names first, then a language 0x804 family record appended after them.
             auto v = WinNames(u"SimSun", u"Regular", u"SimSun");
             v.push_back({3, 1, 0x804, 1, utf16be(simsunCn)});
             return v;
         }(),
         {"SimSun#0", "\xE5\xAE\x8B\xE4\xBD\x93#0"}},
        {"Macintosh Roman names are taken as they are",
         {{1, 0, 0, 1, "Mac Face"}, {1, 0, 0, 2, "Bold"}},
         {"MacFace-Bold#0"}},
        {"other languages are ignored",
         {{3, 1, 0x407, 1, utf16be(u"Deutsch")}, {3, 1, 0x409, 1, utf16be(u"English")}},
         {"English#0"}},
        {"an odd UTF-16 length is skipped, the other names stay",
         {{3, 1, 0x409, 1, utf16be(u"Good Family")}, {3, 1, 0x409, 6, std::string("\0A\0", 3)}},
         {"GoodFamily#0"}},
        {"an unsupported encoding is skipped", {{3, 1, 0x409, 1, utf16be(u"Kept")}, {2, 0, 0, 6, "ISO"}}, {"Kept#0"}},
        {"ArialMT under another family loses its PostScript name",
         WinNames(u"Arial Narrow", u"Regular", u"ArialMT"),
         {"ArialNarrow#0"}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty list and overwrites the same f.ttf, so its expected set
        // holds only its own names.
        free_system_font_list();
        warnings.clear();
        // An empty string means the scan raised no error.
        EXPECT_EQ(Scan(Write("f.ttf", FontWithNames(c.names))), "") << c.what;
        EXPECT_EQ(Listed(), c.listed) << c.what;
    }
    // The odd-length record warned.
    free_system_font_list();
    warnings.clear();
    // Repeats the odd-length case alone so the warning list holds just this record's single
    // warning.
    Scan(Write("odd.ttf", FontWithNames({{3, 1, 0x409, 6, std::string("\0A\0", 3)}})));
    EXPECT_EQ(warnings, std::vector<std::string>{"ignoring face name decoding fonterror"});
}

TEST_F(SystemFontsTest, UnusableFilesAreRefused) {
    struct Case {
        const char* file;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"caps.ttf", FontWithNames(WinNames(u"Arial", u"Regular", u"ArialMT")), "as it can't be distinguished"},
        {"v.ttf", FontWithNames(WinNames(u"X", u"", u"X"), 0x00020000), "fonterror : invalid font version 20000"},
        {"short.ttf", std::string("\0\1\0\0\0", 5), "safe_read: read 5, expected 12"},
        {"bad.ttc", "ttcf" + be32(0x00030000) + be32(1), "fonterror : invalid version 30000"},
        {"wrong.ttc", "abcd" + be32(0x00010000) + be32(1), "fonterror : wrong format 61626364"},
    };
    // A font whose directory has only a head entry (numTables 1, searchRange 16), so no name table
    // can be found.
    std::string nameless =
        be32(0x00010000) + be16(1) + be16(16) + be16(0) + be16(0) + be32(0x68656164) + be32(0) + be32(0) + be32(0);
    for (const Case& c : cases) {
        free_system_font_list();
        std::string err = Scan(Write(c.file, c.bytes));
        // Only a fragment of each message is matched, and every refused file must leave the list
        // empty.
        EXPECT_NE(err.find(c.error), std::string::npos) << c.file << ": " << err;
        EXPECT_TRUE(Listed().empty()) << c.file;
    }
    EXPECT_EQ(Scan(Write("nameless.ttf", nameless)), "fonterror : nameless font");
}

TEST_F(SystemFontsTest, CollectionStopsAtTheFirstBrokenFace) {
    std::string face0 = FontWithNames(WinNames(u"First", u"", u"FirstPS"));
    std::string face2 = FontWithNames(WinNames(u"Third", u"", u"ThirdPS"));
    // Offsets in the file: header (12) + 3 offsets (12), then the faces; the
    // second points at garbage.
    uint32_t at0 = 24, atBad = at0 + (uint32_t)face0.size();
    std::string garbage = "not a font header";
    uint32_t at2 = atBad + (uint32_t)garbage.size();
    // The faces' table offsets are relative to the file; rebase the name
    // tables of faces 0 and 2.
    auto rebase = [](std::string face, uint32_t base) {
        // The name table sits at 44 within a face built by FontWithNames; its directory offset
        // field is at 12 + 16 + 8 = 36, after the offset table, the head entry and the name
        // entry's tag and checksum.
        uint32_t off = 12 + 32;
        std::string patched = be32(off + base);
        face.replace(12 + 16 + 8, 4, patched);
        return face;
    };
    // The TTC header is "ttcf", the version and a count of 3, followed by the three face offsets;
    // face 0 at 24 has its name table rebased to 68.
    std::string ttc = "ttcf" + be32(0x00010000) + be32(3) + be32(at0) + be32(atBad) + be32(at2) + rebase(face0, at0) +
                      garbage + rebase(face2, at2);
    std::string err = Scan(Write("c.ttc", ttc));
    EXPECT_NE(err.find("invalid font version"), std::string::npos) << err;
    // Face 2 is valid but missing, because the scan gave up at the broken face 1; face 0's names
    // stay listed alongside the error.
    EXPECT_EQ(Listed(), (std::multiset<std::string>{"FirstPS#0", "First#0"}));
}

TEST(SystemFontNames, Comparison) {
    struct Case {
        const char* key;
        const char* name;
        bool equal;
    } cases[] = {
        {"Arial,Bold", "Arial", true}, {"Times-Roman", "Times", true}, {"Arial-Bold", "Arial", false},
        {"arial", "ARIAL", true},      {"Arial", "Arial,Bold", true},  {"Times", "Times-ROMAN", true},
        {"ArialBold", "Arial", false}, {"Arial", "Arial", true},       {"Ariel", "Arial", false},
    };
    for (const Case& c : cases) {
        // Zero from compare_font_names counts as equal; the cases pin a case-insensitive match,
        // "," and "-Roman" suffixes ignored in either argument, and "-Bold" or a run-on "Bold"
        // left significant.
        EXPECT_EQ(compare_font_names(c.key, c.name) == 0, c.equal) << c.key << " / " << c.name;
    }
}

// The lookup order over a list of known records, each pointing at its own
// installed file so that the choice can be seen.
TEST_F(SystemFontsTest, LookupOrder) {
    // Each record points at an installed file, so that the path named in the loading warning shows
    // which record was chosen.
    const char* lib = "/usr/share/fonts/truetype/liberation2/";
    std::string arial = std::string(lib) + "LiberationSans-Regular.ttf";
    std::string arialBold = std::string(lib) + "LiberationSans-Bold.ttf";
    std::string times = std::string(lib) + "LiberationSerif-Regular.ttf";
    std::string timesBI = std::string(lib) + "LiberationSerif-BoldItalic.ttf";
    std::string cn = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    append_system_font(ctx, "Arial", arial.c_str(), 0);
    append_system_font(ctx, "ArialMT", arial.c_str(), 0);
    append_system_font(ctx, "TimesNewRoman", times.c_str(), 0);
    append_system_font(ctx, "TimesNewRoman-BoldItalic", timesBI.c_str(), 0);
    append_system_font(ctx, "\xE5\xAE\x8B\xE4\xBD\x93", cn.c_str(), 0);
    // Sorted after all the appends and before any lookup, as the second block below does too.
    pdf_sort_system_font_list();

    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"Arial,Bold", arial},                 // no Arial-Bold: plain Arial
        {"Times New Roman", times},            // spaces removed
        {"Helvetica", arial},                  // standard-14 row: ArialMT
        {"ArialBoldItalic", arial},            // Arial-BoldItalic, then Arial,BoldItalic
        {"TimesNewRomanBoldItalic", timesBI},  // suffix made "-BoldItalic"
        {"\xCB\xCE\xCC\xE5", cn},              // SimSun's Chinese name in code page 936
        {"Times-Roman", "error: couldn't find system font 'Times-Roman'"},
        {"Nothing", "error: couldn't find system font 'Nothing'"},
    };
    // Lookup returns either the chosen path or "error: " plus the message, so one comparison
    // covers both outcomes.
    for (const Case& c : cases) {
        EXPECT_EQ(Lookup(c.name), c.expected) << c.name;
    }

    // With Arial-Bold listed, Arial,Bold finds it.
    free_system_font_list();
    append_system_font(ctx, "Arial", arial.c_str(), 0);
    append_system_font(ctx, "Arial-Bold", arialBold.c_str(), 0);
    pdf_sort_system_font_list();
    EXPECT_EQ(Lookup("Arial,Bold"), arialBold);
}

TEST_F(SystemFontsTest, EmptyFontFoldersFailEveryLookup) {
    // The font folders are narrowed to this test's temporary folder, which holds no files.
    ScopedEnv dirs("VPDF_FONT_DIRS", dir.c_str());
    EXPECT_EQ(Lookup("Arial"), "error: fonterror: couldn't find any fonts");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "couldn't find any usable system fonts"), warnings.end());
    // The hooks turn that into no font.
    std::string err;
    // The same failure through the CJK hook gives a null font, with the message kept in err.
    EXPECT_EQ(CjkHook("SimSun", FZ_ADOBE_GB, 1, &err), nullptr);
    EXPECT_EQ(err, "fonterror: couldn't find any fonts");
}

// Without VPDF_FONT_DIRS the folders are fontconfig's (here pinned to one
// folder by a configuration of the test's own); subfolders are scanned too.
TEST_F(SystemFontsTest, FontconfigFoldersAreScanned) {
    // A fontconfig file listing the Liberation folder and dir/nested, with the test's own face
    // placed two levels below the nested folder.
    std::string conf = Write("fonts.conf",
                             "<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts/truetype/liberation2</dir>"
                             "<dir>" +
                                 dir + "/nested</dir></fontconfig>\n");
    std::string sub = dir + "/nested/deeper";
    // Write creates no folders, so the nested path is made first.
    ASSERT_EQ(std::system(("mkdir -p '" + sub + "'").c_str()), 0);
    Write("nested/deeper/own.ttf", FontWithNames(WinNames(u"Own Face", u"", u"OwnFace")));
    ScopedEnv config("FONTCONFIG_FILE", conf.c_str());
    // Unsetting VPDF_FONT_DIRS makes the scan take its folders from the fontconfig file given
    // above.
    ScopedEnv noDirs("VPDF_FONT_DIRS", nullptr);
    EXPECT_EQ(Lookup("Arial"), "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    // DejaVu is outside both configured folders, so it can't be found.
    EXPECT_EQ(Lookup("DejaVuSans"), "error: couldn't find system font 'DejaVuSans'");
    std::multiset<std::string> listed = Listed();
    EXPECT_EQ(listed.count("OwnFace#0"), 1u);
}

// The fonts installed for the tests stand in for the Windows fonts.
TEST_F(SystemFontsTest, InstalledStandInsAndHooks) {
    ScopedEnv dirs("VPDF_FONT_DIRS", "/usr/share/fonts/truetype");
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"Arial", "LiberationSans-Regular.ttf"},
        {"Arial,Bold", "LiberationSans-Bold.ttf"},
        {"Arial-BoldItalicMT", "LiberationSans-BoldItalic.ttf"},
        {"Helvetica-Oblique", "LiberationSans-Italic.ttf"},
        {"Times New Roman,Bold", "LiberationSerif-Bold.ttf"},
        {"Times-Roman", "LiberationSerif-Regular.ttf"},
        {"CourierNew", "LiberationMono-Regular.ttf"},
        {"Courier-BoldOblique", "LiberationMono-BoldItalic.ttf"},
        {"MS Shell Dlg", "DejaVuSans.ttf"},
        {"Segoe UI,Bold", "DejaVuSans-Bold.ttf"},
        {"SimSun", "wqy-microhei.ttc"},
        {"Microsoft YaHei", "wqy-microhei.ttc"},
        {"\xCB\xCE\xCC\xE5", "wqy-microhei.ttc"},
        {"KaiTi", "ukai.ttc"},
        {"DejaVuSans-Bold", "DejaVuSans-Bold.ttf"},
    };
    for (const Case& c : cases) {
        std::string got = Lookup(c.name);
        // Only the file name is compared; an error contains no '/', so rfind gives npos, npos + 1
        // wraps to 0, and the whole message is printed on failure.
        EXPECT_EQ(got.substr(got.rfind('/') + 1), c.file) << c.name << ": " << got;
    }

    struct HookCase {
        const char* name;
        int exact;
        bool found;
    } hooks[] = {
        {"Helvetica", 1, false},     {"Courier", 1, false},
        {"TimesNewRoman", 1, false}, {"Arial", 1, true},
        {"Helvetica", 0, true},      {"NoSuchFont", 0, false},
        {"Courier-Bold", 1, false},  {"CourierNewPS-BoldMT", 1, true},
    };
    for (const HookCase& h : hooks) {
        std::string err;
        fz_font* font = Hook(h.name, h.exact, &err);
        EXPECT_EQ(font != nullptr, h.found) << h.name << " exact " << h.exact;
        fz_drop_font(ctx, font);
    }

    // CJK: the name first, then the collection's fallback; GB1 sans-serif
    // falls back to KaiTi. Japanese fallbacks are not installed here.
    struct CjkCase {
        const char* name;
        int ordering, serif;
        const char* file;
    } cjk[] = {
        {"SimSun", FZ_ADOBE_GB, 0, "wqy-microhei.ttc"},
        {"Unknown", FZ_ADOBE_GB, 1, "wqy-microhei.ttc"},
        {"Unknown", FZ_ADOBE_GB, 0, "ukai.ttc"},
        {"Unknown", FZ_ADOBE_JAPAN, 1, nullptr},
        {"Unknown", 7, 1, nullptr},
    };
    for (const CjkCase& c : cjk) {
        // Flushed and cleared so that warnings.back() is the loading warning of this call.
        fz_flush_warnings(ctx);
        warnings.clear();
        std::string err;
        fz_font* font = CjkHook(c.name, c.ordering, c.serif, &err);
        if (c.file) {
            ASSERT_NE(font, nullptr) << c.name << " " << err;
            // The last warning must name the file the CJK font came from.
            EXPECT_NE(warnings.back().find(c.file), std::string::npos) << warnings.back();
        } else {
            EXPECT_EQ(font, nullptr);
        }
        fz_drop_font(ctx, font);
        // Only the case with ordering 7 must also leave this exact error in err.
        if (c.ordering == 7) {
            EXPECT_EQ(err, "invalid serif ros");
        }
    }
}

}  // namespace

// A context with an allocator of its own, as each engine's contexts have:
// installed font files are shared within such an allocator's contexts.
struct EngineLikeContext {
    // Plain malloc, realloc and free; the user pointer is ignored.
    static void* Malloc(void*, size_t n) { return malloc(n); }
    static void* Realloc(void*, void* p, size_t n) { return realloc(p, n); }
    static void Free(void*, void* p) { free(p); }
    EngineLikeContext() {
        // The context keeps a pointer to alloc, so this object must outlive ctx and must not be
        // copied or moved.
        alloc = {this, Malloc, Realloc, Free};
        ctx = fz_new_context(&alloc, nullptr, FZ_STORE_DEFAULT);
    }
    ~EngineLikeContext() {
        // The shared font files are released while ctx still exists, before the context is
        // dropped.
        pdf_drop_shared_font_files(ctx);
        fz_drop_context(ctx);
    }
    fz_alloc_context alloc;
    fz_context* ctx = nullptr;
};

// Every font dictionary naming a missing face gets a font of its own; the
// installed file behind them is read once, not once per font, and the fonts
// draw the same.
TEST_F(SystemFontsTest, FontsFromOneInstalledFileShareItsBytes) {
    ScopedEnv dirs("VPDF_FONT_DIRS", "/usr/share/fonts/truetype");
    EngineLikeContext engine;
    // This shadows the fixture's ctx, so each load below goes through the engine's own allocator.
    fz_context* ctx = engine.ctx;
    ASSERT_NE(ctx, nullptr);
    const char* names[] = {"SimSun", "Microsoft YaHei", "Arial", "Arial,Bold"};
    // Errors are swallowed so that a failed load shows up as a null font in the assertion below.
    auto load = [ctx](const char* name) -> fz_font* {
        fz_font* volatile font = nullptr;
        fz_try(ctx) {
            font = load_windows_font(ctx, name);
        }
        fz_catch(ctx) {}
        return font;
    };
    fz_font* first[4] = {};
    // Round 0 keeps each font; round 1 loads each name again and checks that the new font is a
    // separate object over the same bytes.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 4; i++) {
            fz_font* font = load(names[i]);
            ASSERT_NE(font, nullptr) << names[i];
            if (round == 0) {
                first[i] = font;
                continue;
            }
            EXPECT_NE(font, first[i]) << names[i];
            EXPECT_EQ(font->buffer->data, first[i]->buffer->data) << names[i];
            // 'W' must map to a real glyph (gid not 0), so that the advance comparison tests an
            // actual outline.
            int gid = fz_encode_character(ctx, font, 'W');
            EXPECT_NE(gid, 0) << names[i];
            EXPECT_EQ(fz_advance_glyph(ctx, font, gid, 0), fz_advance_glyph(ctx, first[i], gid, 0)) << names[i];
            fz_drop_font(ctx, font);
        }
    }
    // SimSun and Microsoft YaHei are the same installed face.
    EXPECT_EQ(first[0]->buffer->data, first[1]->buffer->data);
    EXPECT_NE(first[0]->buffer->data, first[2]->buffer->data);
    for (fz_font* f : first) {
        fz_drop_font(ctx, f);
    }
}

// A font file replaced at the same path after its first use is read anew,
// and the fonts made before keep drawing from the bytes they were made from.
TEST_F(SystemFontsTest, AReplacedFontFileIsReadAnew) {
    auto slurp = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string regular = slurp("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    std::string bold = slurp("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    ASSERT_FALSE(regular.empty());
    ASSERT_FALSE(bold.empty());
    // The temporary folder starts with only the regular face, under the name face.ttf.
    std::string path = Write("face.ttf", regular);
    ScopedEnv dirs("VPDF_FONT_DIRS", dir.c_str());
    EngineLikeContext engine;
    fz_context* ctx = engine.ctx;
    ASSERT_NE(ctx, nullptr);
    // The same name is looked up each time, so any change in the result comes from the file on
    // disk.
    auto load = [&]() -> fz_font* {
        fz_font* volatile font = nullptr;
        fz_try(ctx) {
            font = load_windows_font(ctx, "DejaVuSans");
        }
        fz_catch(ctx) {}
        return font;
    };
    fz_font* before = load();
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(fz_font_is_bold(ctx, before));
    // Rewritten in place, and then replaced by renaming.
    Write("face.ttf", bold);
    fz_font* rewritten = load();
    ASSERT_NE(rewritten, nullptr);
    EXPECT_TRUE(fz_font_is_bold(ctx, rewritten));
    // The rewritten file gets its own buffer instead of reusing the first one.
    EXPECT_NE(rewritten->buffer->data, before->buffer->data);
    Write("next.ttf", regular);
    // A new file renamed over the path, so the path now names a different file holding regular
    // bytes.
    ASSERT_EQ(rename((dir + "/next.ttf").c_str(), path.c_str()), 0);
    fz_font* renamed = load();
    ASSERT_NE(renamed, nullptr);
    EXPECT_FALSE(fz_font_is_bold(ctx, renamed));
    // The first font still reads the bytes it was made from.
    EXPECT_FALSE(fz_font_is_bold(ctx, before));
    // Both fonts come from the regular face, so the advance of 'W' must match.
    EXPECT_EQ(fz_advance_glyph(ctx, before, fz_encode_character(ctx, before, 'W'), 0),
              fz_advance_glyph(ctx, renamed, fz_encode_character(ctx, renamed, 'W'), 0));
    fz_drop_font(ctx, before);
    fz_drop_font(ctx, rewritten);
    fz_drop_font(ctx, renamed);
}
