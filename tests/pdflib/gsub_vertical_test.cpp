// Vertical glyph forms: GSUB tables built here for the reader's rules, and
// an installed CJK font through the forwarding device.
#include "fonts/pdf-vertical-glyphs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Writes the low 16 bits of v high byte first, as every GSUB field here is big-endian; for example
// 0x1234 gives the bytes 0x12 0x34, and 0xFFFF gives two 0xFF bytes.
std::string be16(int v) {
    return std::string{(char)(v >> 8), (char)v};
}

// Packs exactly four characters big-endian, so tags shorter than four letters must be padded with
// spaces, as in "JAN " and "KOR ".
uint32_t Tag(const char* t) {
    return ((uint32_t)(unsigned char)t[0] << 24) | ((uint32_t)(unsigned char)t[1] << 16) |
           ((uint32_t)(unsigned char)t[2] << 8) | (uint32_t)(unsigned char)t[3];
}

// Splits the packed tag into two 16-bit halves, which reproduces the tag's four bytes in order as
// the 4-byte field of a record.
std::string tag(const char* t) {
    uint32_t v = Tag(t);
    return be16((int)(v >> 16)) + be16((int)(v & 0xFFFF));
}

// A list of (tag, table) records with 16-bit offsets from the list start;
// headerExtra goes between the count and the records (a Script's default
// language system offset is written by the caller).
std::string TaggedList(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string head = be16((int)items.size()), body;
    // Each record is a 4-byte tag plus a 2-byte offset after the 2-byte count, so the first table
    // starts at 2 + 6n; with two items the first sits at 14 and the second at 14 plus the first's
    // size.
    int base = 2 + 6 * (int)items.size();
    for (const auto& it : items) {
        head += tag(it.first.c_str()) + be16(base + (int)body.size());
        body += it.second;
    }
    return head + body;
}

// A 16-bit count followed by 16-bit values; it serves as the feature indices of a LangSys, the
// lookup indices of a Feature, the glyph array of Coverage format 1 and the substitutes of format
// 2.
std::string IndexList(const std::vector<int>& idx) {
    std::string s = be16((int)idx.size());
    for (int i : idx) {
        s += be16(i);
    }
    return s;
}

std::string LangSys(const std::vector<int>& features) {
    // A null lookup-order offset, then 0xFFFF as the required feature index so that no feature is
    // required, then the feature indices.
    return be16(0) + be16(0xFFFF) + IndexList(features);
}

// A Script table: default language system (may be empty) and tagged ones.
std::string Script(const std::string& defaultLangSys, const std::vector<std::pair<std::string, std::string>>& langs) {
    std::string records = be16((int)langs.size()), body;
    // The default offset and the count take 4 bytes and each language record takes 6, so with one
    // tagged language system its table starts at offset 10.
    int base = 4 + 6 * (int)langs.size();
    for (const auto& l : langs) {
        records += tag(l.first.c_str()) + be16(base + (int)body.size());
        body += l.second;
    }
    // An offset of 0 marks a script with no default language system; otherwise the default is
    // placed after all the tagged ones.
    int defaultOff = 0;
    if (!defaultLangSys.empty()) {
        defaultOff = base + (int)body.size();
        body += defaultLangSys;
    }
    return be16(defaultOff) + records + body;
}

std::string Coverage1(const std::vector<int>& glyphs) {
    return be16(1) + IndexList(glyphs);
}

// Each range record holds its start, its end and the coverage index of its first glyph, which
// accumulates over earlier ranges. For ranges {5,7} and {20,21}, the second record starts at index
// 3, so glyph 20 maps to substitute index 3.
std::string Coverage2(const std::vector<std::pair<int, int>>& ranges) {
    std::string s = be16(2) + be16((int)ranges.size());
    int index = 0;
    for (const auto& r : ranges) {
        s += be16(r.first) + be16(r.second) + be16(index);
        index += r.second - r.first + 1;
    }
    return s;
}

std::string Single1(int delta, const std::string& coverage) {
    // Format 1 has a 6-byte header (format, coverage offset, delta), so the coverage table follows
    // at offset 6.
    return be16(1) + be16(6) + be16(delta) + coverage;
}

std::string Single2(const std::vector<int>& substitutes, const std::string& coverage) {
    // The coverage table goes after the 6-byte header and the 2 bytes of each substitute; with
    // five substitutes it sits at offset 16.
    std::string s = be16(2) + be16(6 + 2 * (int)substitutes.size()) + IndexList(substitutes);
    return s + coverage;
}

// Type 1 is single substitution. The lookup flag is 0, and each subtable offset is counted from
// the lookup's start, past its 6-byte header and 2 bytes per offset.
std::string Lookup(const std::vector<std::string>& subtables, int type = 1) {
    std::string head = be16(type) + be16(0) + be16((int)subtables.size()), body;
    int base = 6 + 2 * (int)subtables.size();
    for (const std::string& st : subtables) {
        head += be16(base + (int)body.size());
        body += st;
    }
    return head + body;
}

std::string OffsetList(const std::vector<std::string>& tables) {
    std::string head = be16((int)tables.size()), body;
    int base = 2 + 2 * (int)tables.size();
    for (const std::string& t : tables) {
        head += be16(base + (int)body.size());
        body += t;
    }
    return head + body;
}

// The header is 10 bytes (major 1, minor 0 and three offsets), so the script list is at 10, with
// the feature and lookup lists packed right after it.
std::string Gsub(const std::string& scriptList, const std::string& featureList, const std::string& lookupList) {
    int s = 10, f = s + (int)scriptList.size(), l = f + (int)featureList.size();
    return be16(1) + be16(0) + be16(s) + be16(f) + be16(l) + scriptList + featureList + lookupList;
}

std::string Feature(const std::vector<int>& lookups) {
    // A null feature-parameters offset, followed by the lookup indices the feature applies.
    return be16(0) + IndexList(lookups);
}

class GsubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_set_warning_callback(
            ctx, [](void* user, const char* msg) { static_cast<GsubTest*>(user)->warnings.push_back(msg); }, this);
    }
    void TearDown() override {
        free_gsub_vertical_table(table);
        fz_drop_context(ctx);
    }
    // Each call frees the table from the previous call, so one test can load many tables in turn;
    // TearDown frees the last one.
    void Load(const std::string& gsub) {
        free_gsub_vertical_table(table);
        // MuPDF folds a warning repeated from the last one into a count.
        fz_flush_warnings(ctx);
        // Clearing after the flush drops any repeat count the flush reports, so the list holds
        // only the warnings of this load.
        warnings.clear();
        // The face name given here is the one the expected warnings quote.
        table = load_gsub_vertical_table_from_data(ctx, (const unsigned char*)gsub.data(), gsub.size(), "Test Face");
    }

    fz_context* ctx = nullptr;
    gsub_vertical_table* table = nullptr;
    std::vector<std::string> warnings;
};

TEST_F(GsubTest, SubtableFormsAndCoverage) {
    // One 'kana' script with a default language system using feature 0
    // ('vert'), whose lookup 0 holds the subtables under test.
    auto with = [](const std::vector<std::string>& subtables) {
        // Feature index 0 in the LangSys refers to the only feature, 'vert', whose lookup index 0
        // is the single lookup holding the subtables.
        return Gsub(TaggedList({{"kana", Script(LangSys({0}), {})}}), TaggedList({{"vert", Feature({0})}}),
                    OffsetList({Lookup(subtables)}));
    };
    struct Case {
        const char* what;
        std::vector<std::string> subtables;
        std::vector<std::pair<int, int>> map;  // glyph -> expected (0: none)
    } cases[] = {
        {"format 1 with delta 0xFFFF steps back by one",
         {Single1(0xFFFF, Coverage1({10, 20}))},
         {{10, 9}, {20, 19}, {11, 0}}},
        {"format 1 wraps modulo 65536", {Single1(10, Coverage1({65530}))}, {{65530, 4}}},
        {"second range counts the glyphs of the first",
         {Single2({100, 101, 102, 103, 104}, Coverage2({{5, 7}, {20, 21}}))},
         {{5, 100}, {7, 102}, {20, 103}, {21, 104}, {8, 0}, {19, 0}}},
        {"glyph covered only by the second subtable",
         {Single2({300}, Coverage1({1})), Single2({400}, Coverage1({2}))},
         {{1, 300}, {2, 400}, {3, 0}}},
        {"the first covering subtable wins", {Single1(1, Coverage1({5})), Single1(2, Coverage1({5}))}, {{5, 6}}},
        {"a substitute index past the array gives none", {Single2({7}, Coverage1({1, 2}))}, {{1, 7}, {2, 0}}},
    };
    // Traces: delta 0xFFFF on glyph 10 gives 10 + 65535 = 65545, which is 9 mod 65536. Delta 10 on
    // 65530 gives 4. With two covering subtables, glyph 5 gets 6 from the first, not 7 from the
    // second. In Single2({7}), glyph 2 has coverage index 1, past the one-element array, so it
    // gets 0.
    for (const Case& c : cases) {
        Load(with(c.subtables));
        for (const auto& m : c.map) {
            EXPECT_EQ(ft2gsub_get_gid(table, m.first), m.second) << c.what << ": glyph " << m.first;
        }
        // The message after << is built only when the expectation fails, which is when warnings is
        // not empty, so front() is never called on an empty vector.
        EXPECT_TRUE(warnings.empty()) << c.what << ": " << warnings.front();
    }
}

TEST_F(GsubTest, ScriptLanguageAndFeatureChoice) {
    std::string features = TaggedList({{"vert", Feature({0})}, {"vrt2", Feature({1})}});
    // Lookup 0 (used by 'vert') adds 1 and lookup 1 (used by 'vrt2') adds 2, so glyph 10 becoming
    // 12 shows 'vrt2' was chosen and 11 shows 'vert'.
    std::string lookups = OffsetList({Lookup({Single1(1, Coverage1({10}))}), Lookup({Single1(2, Coverage1({10}))})});
    struct Case {
        const char* what;
        std::string scripts;
        int expected;  // substitute of glyph 10
        const char* warning;
    } cases[] = {
        {"vrt2 before vert", TaggedList({{"kana", Script(LangSys({0, 1}), {})}}), 12, nullptr},
        {"vert alone", TaggedList({{"kana", Script(LangSys({0}), {})}}), 11, nullptr},
        {"'JAN ' when there is no default",
         TaggedList({{"kana", Script("", {{"KOR ", LangSys({1})}, {"JAN ", LangSys({0})}})}}), 11, nullptr},
        {"only 'hani': no forms", TaggedList({{"hani", Script(LangSys({0, 1}), {})}}), 0,
         "Test Face has no vrt2/vert feature."},
        {"'kana' without default or 'JAN '", TaggedList({{"kana", Script("", {{"KOR ", LangSys({1})}})}}), 0,
         "Test Face has no vrt2/vert feature."},
    };
    // In the 'JAN ' case the 'KOR ' system lists 'vrt2' but the result is 11, so only the 'JAN '
    // system was used. In the last case the 'KOR ' system's 'vrt2' is ignored altogether.
    for (const Case& c : cases) {
        Load(Gsub(c.scripts, features, lookups));
        EXPECT_EQ(ft2gsub_get_gid(table, 10), c.expected) << c.what;
        if (c.warning) {
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.what;
        } else {
            EXPECT_TRUE(warnings.empty()) << c.what;
        }
    }
}

TEST_F(GsubTest, BrokenTablesWarnAndSubstituteNothingWrong) {
    std::string scripts = TaggedList({{"kana", Script(LangSys({0}), {})}});
    std::string features = TaggedList({{"vert", Feature({0})}});
    // Unknown coverage format: the subtable is not counted.
    Load(Gsub(scripts, features, OffsetList({Lookup({be16(1) + be16(6) + be16(1) + be16(3) + be16(0)})})));
    EXPECT_EQ(ft2gsub_get_gid(table, 1), 0);
    EXPECT_EQ(warnings, (std::vector<std::string>{"scan_Coverage: unknown CoverageFormat (3).",
                                                  "scan_Lookup: SubTableCount (=0) is not expected (=1).",
                                                  "Test Face has no vrt2/vert feature."}));
    // Unknown substitution format: kept, matches nothing.
    Load(Gsub(scripts, features, OffsetList({Lookup({be16(9) + be16(4) + Coverage1({1})})})));
    EXPECT_EQ(ft2gsub_get_gid(table, 1), 0);
    EXPECT_EQ(warnings.front(), "scan_SubTable: unknown SubstFormat (9).");
    // A lookup of another kind (ligatures) is not read as single substitution.
    Load(Gsub(scripts, features, OffsetList({Lookup({Single1(5, Coverage1({1}))}, 4)})));
    EXPECT_EQ(ft2gsub_get_gid(table, 1), 0);
    // Wrong version: read on all the same.
    std::string v2 = Gsub(scripts, features, OffsetList({Lookup({Single1(5, Coverage1({1}))})}));
    // Byte 1 is the low byte of the major version, so the header now reads version 2.0.
    v2[1] = 2;
    Load(v2);
    EXPECT_EQ(ft2gsub_get_gid(table, 1), 6);
    EXPECT_EQ(warnings.front(), "GSUB Version (=2.0) is not 1.0");
    // Every cut of a valid table reads without going past its end.
    std::string full = Gsub(scripts, features, OffsetList({Lookup({Single2({7, 8}, Coverage2({{1, 2}}))})}));
    for (size_t n = 0; n < full.size(); n++) {
        Load(full.substr(0, n));
        // Glyph 2 has coverage index 1 in the range 1..2, so a complete table gives 8; a cut table
        // must give either that or nothing.
        int g = ft2gsub_get_gid(table, 2);
        EXPECT_TRUE(g == 0 || g == 8) << n;
    }
    Load(full);
    EXPECT_EQ(ft2gsub_get_gid(table, 2), 8);
    // No GSUB at all.
    free_gsub_vertical_table(table);
    fz_flush_warnings(ctx);
    warnings.clear();
    // No data and zero length stand for a face without a GSUB table.
    table = load_gsub_vertical_table_from_data(ctx, nullptr, 0, "Plain");
    EXPECT_EQ(ft2gsub_get_gid(table, 1), 0);
    EXPECT_EQ(warnings, std::vector<std::string>{"Plain has no GSUB table."});
}

// An installed font with vertical forms under 'kana': vertical text through
// the device draws them, horizontal text with the same font is untouched.
TEST_F(GsubTest, DeviceSubstitutesVerticalSpansOnly) {
    fz_font* font = fz_new_font_from_file(ctx, nullptr, "/usr/share/fonts/truetype/arphic/ukai.ttc", 0, 0);
    int comma = fz_encode_character(ctx, font, 0x3001);  // ideographic comma
    int han = fz_encode_character(ctx, font, 0x4E00);
    // A glyph index of 0 means the font does not map U+3001, and the rest of the test needs that
    // glyph.
    ASSERT_GT(comma, 0);

    pdf_vertical_glyph_cache* cache = pdf_new_vertical_glyph_cache(ctx);
    int vertical = get_vertical_glyph(ctx, cache, font, comma);
    EXPECT_NE(vertical, comma);
    EXPECT_EQ(get_vertical_glyph(ctx, cache, font, han), han);

    fz_text* text = fz_new_text(ctx);
    // The argument after the unicode value is the writing mode: the first two glyphs are vertical
    // (1) and the third horizontal (0), so the change of mode puts the third glyph in its own
    // span.
    fz_show_glyph(ctx, text, font, fz_scale(12, 12), comma, 0x3001, 1, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
    fz_show_glyph(ctx, text, font, fz_translate(0, 20), han, 0x4E00, 1, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
    fz_show_glyph(ctx, text, font, fz_translate(40, 0), comma, 0x3001, 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);

    fz_display_list* list = fz_new_display_list(ctx, fz_make_rect(0, 0, 100, 100));
    fz_device* listDev = fz_new_list_device(ctx, list);
    // The vertical glyph device forwards to the list device, so it is closed and dropped before
    // the list device it writes into.
    fz_device* dev = pdf_new_vertical_glyph_device(ctx, listDev, cache);
    float black = 0;
    fz_fill_text(ctx, dev, text, fz_identity, fz_device_gray(ctx), &black, 1, fz_default_color_params);
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
    fz_close_device(ctx, listDev);
    fz_drop_device(ctx, listDev);

    // Read the recorded text back through a trace of glyphs.
    struct Seen {
        // The fz_device must be the first member: fz_new_derived_device allocates the whole
        // struct, and the callback casts the device pointer back to Seen.
        fz_device super;
        std::vector<std::pair<int, int>>* glyphs;  // (gid, wmode)
    };
    std::vector<std::pair<int, int>> glyphs;
    Seen* seen = fz_new_derived_device(ctx, Seen);
    seen->glyphs = &glyphs;
    // A lambda with no captures converts to the plain function pointer that fill_text takes, which
    // is why the vector is reached through the device rather than captured.
    seen->super.fill_text = [](fz_context*, fz_device* d, const fz_text* t, fz_matrix, fz_colorspace*, const float*,
                               float, fz_color_params) {
        for (const fz_text_span* s = t->head; s; s = s->next) {
            for (int i = 0; i < s->len; i++) {
                ((Seen*)d)->glyphs->emplace_back(s->items[i].gid, (int)s->wmode);
            }
        }
    };
    fz_run_display_list(ctx, list, &seen->super, fz_identity, fz_infinite_rect, nullptr);
    fz_close_device(ctx, &seen->super);
    fz_drop_device(ctx, &seen->super);
    // Only the comma in the vertical span is replaced; the ideograph has no vertical form, and the
    // horizontal comma keeps its glyph.
    EXPECT_EQ(glyphs, (std::vector<std::pair<int, int>>{{vertical, 1}, {han, 1}, {comma, 0}}));

    fz_drop_display_list(ctx, list);
    fz_drop_text(ctx, text);
    pdf_drop_vertical_glyph_cache(ctx, cache);
    fz_drop_font(ctx, font);
}

}  // namespace
