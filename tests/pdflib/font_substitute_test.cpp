// Which font a PDF font that is not embedded gets, once the page's fonts
// were loaded ahead of its run (as the engine does) with the substitution
// hooks installed: one font per case on a page of its own, the installed
// fonts limited to Liberation (the Courier New stand-in).
#include "fonts/pdf-font-substitute.h"
#include "fonts/pdf-system-fonts.h"
#include "pdf_writer.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <zlib.h>
#include <string>
#include <vector>

namespace {

std::string Pdf(const std::vector<std::string>& objects) {
    return PdfFromObjects(objects);
}

std::string Descriptor(const std::string& name, int flags) {
    return "<< /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(flags) +
           " /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>";
}

// A one-page document whose resources name the font object 5 as /F1
// (object 6 and on are for the font's own objects).
std::string Document(const std::vector<std::string>& fontObjects) {
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length 0 >>\nstream\n\nendstream",
    };
    objs.insert(objs.end(), fontObjects.begin(), fontObjects.end());
    return Pdf(objs);
}

std::string Simple(const std::string& subtype, const std::string& name, const std::string& extra) {
    return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + name + " " + extra + ">>";
}

std::string Cid(const std::string& name, const std::string& encoding, const std::string& ordering) {
    return "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /" + encoding +
           " /DescendantFonts [6 0 R] >>";
}

std::string CidDescendant(const std::string& name, const std::string& registry, const std::string& ordering) {
    return "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + name + " /CIDSystemInfo << /Registry (" + registry +
           ") /Ordering (" + ordering + ") /Supplement 0 >> /FontDescriptor 7 0 R >>";
}

struct Chosen {
    std::string family;
    bool bold = false;
    long style = 0;  // the face's own style bits
    bool fakeBold = false;
    bool fakeItalic = false;
    bool bullets = false;
    float ascent = 0, descent = 0, faceAscent = 0, faceDescent = 0;
    std::vector<std::string> warnings;
    int widthOfA = 0;      // the width of code 65 (simple fonts)
    bool changed = false;  // the document holds unsaved changes afterwards
};

class FontSubstituteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VPDF_FONT_DIRS", "/usr/share/fonts/truetype/liberation2", 1);
        free_system_font_list();
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        fz_set_warning_callback(
            ctx, [](void* user, const char* msg) { static_cast<FontSubstituteTest*>(user)->warnings.push_back(msg); },
            this);
        pdf_install_system_fonts(ctx);
    }
    void TearDown() override {
        fz_drop_context(ctx);
        free_system_font_list();
        unsetenv("VPDF_FONT_DIRS");
    }

    // The font /F1 gets after the page's fonts were loaded ahead.
    Chosen Load(const std::string& pdf) {
        Chosen c;
        warnings.clear();
        fz_buffer* volatile buf = nullptr;
        fz_stream* volatile stm = nullptr;
        pdf_document* volatile doc = nullptr;
        pdf_page_fonts* volatile held = nullptr;
        pdf_font_desc* volatile desc = nullptr;
        fz_try(ctx) {
            buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
            stm = fz_open_buffer(ctx, buf);
            doc = pdf_open_document_with_stream(ctx, stm);
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
            pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
            held = pdf_load_page_fonts(ctx, doc, page, res);
            // What the page's run finds in the store.
            desc = pdf_load_font(ctx, doc, res, pdf_dict_getp(ctx, res, "Font/F1"));
            FT_Face face = (FT_Face)fz_font_ft_face(ctx, desc->font);
            c.family = face && face->family_name ? face->family_name : "";
            c.bold = fz_font_is_bold(ctx, desc->font);
            c.style = face ? face->style_flags : 0;
            c.fakeBold = fz_font_flags(desc->font)->fake_bold;
            c.fakeItalic = fz_font_flags(desc->font)->fake_italic;
            c.ascent = desc->ascent;
            c.descent = desc->descent;
            c.widthOfA = pdf_lookup_hmtx(ctx, desc, 65).w;
            c.changed = pdf_has_unsaved_changes(ctx, doc);
            if (face && face->units_per_EM) {
                c.faceAscent = 1000.0f * face->ascender / face->units_per_EM;
                c.faceDescent = 1000.0f * face->descender / face->units_per_EM;
            }
            if (desc->cid_to_gid_len == 256 && face) {
                int bullet = (int)FT_Get_Name_Index(face, (FT_String*)"bullet");
                c.bullets = bullet != 0;
                for (int i = 0; i < 256; i++) {
                    c.bullets = c.bullets && desc->cid_to_gid[i] == bullet;
                }
            }
        }
        fz_always(ctx) {
            pdf_drop_font(ctx, desc);
            pdf_drop_page_fonts(ctx, held);
            pdf_drop_document(ctx, doc);
            fz_drop_stream(ctx, stm);
            fz_drop_buffer(ctx, buf);
        }
        fz_catch(ctx) {
            ADD_FAILURE() << fz_caught_message(ctx);
        }
        fz_flush_warnings(ctx);
        c.warnings = warnings;
        return c;
    }

    bool Warned(const Chosen& c, const std::string& text) {
        for (const std::string& w : c.warnings) {
            if (w == text) {
                return true;
            }
        }
        return false;
    }

    fz_context* ctx = nullptr;
    std::vector<std::string> warnings;
};

TEST_F(FontSubstituteTest, LatinSubstitutesFollowTheFlagsAndTheName) {
    // Bold text gets a bold face where the carried fonts have one (made
    // slanted when only its upright face exists); a regular face is never
    // thickened in its place.
    const std::string winAnsi = "/Encoding /WinAnsiEncoding /FontDescriptor 6 0 R ";
    struct Case {
        const char* what;
        std::string pdf;
        const char* family;
        bool boldFace, italicFace;
        bool fakeBold, fakeItalic;
    } cases[] = {
        {"FixedPitch: the monospaced face",
         Document({Simple("TrueType", "Verdana", winAnsi), Descriptor("Verdana", 33)}), "Noto Mono", false, false,
         false, false},
        {"Bold and Italic in the name: the bold italic sans face",
         Document({Simple("TrueType", "Georgia-BoldItalic", winAnsi), Descriptor("Georgia-BoldItalic", 32)}),
         "Open Sans", true, true, false, false},
        {"ForceBold and Italic flags",
         Document({Simple("TrueType", "Georgia", winAnsi), Descriptor("Georgia", 0x40062)}), "Open Sans", true, true,
         false, false},
        {"Bold in the name: the bold sans face",
         Document({Simple("Type1", "MyriadPro-Bold", winAnsi), Descriptor("MyriadPro-Bold", 32)}), "Open Sans", true,
         false, false, false},
        {"Courier in the name: monospaced",
         Document({Simple("TrueType", "CourierStd", winAnsi), Descriptor("CourierStd", 32)}), "Noto Mono", false,
         false, false, false},
        {"monospaced bold italic: the bold monospaced face, slanted",
         Document({Simple("TrueType", "CourierStd-BoldItalic", winAnsi), Descriptor("CourierStd-BoldItalic", 32)}),
         "Noto Sans Mono", true, false, false, true},
        {"symbolic with an Encoding: sans",
         Document({Simple("TrueType", "Wingdings", winAnsi), Descriptor("Wingdings", 4)}), "Open Sans", false, false,
         false, false},
        {"Identity collection: Latin",
         Document({Cid("Tahoma", "Identity-H", "Identity"), CidDescendant("Tahoma", "Adobe", "Identity"),
                   Descriptor("Tahoma", 32)}),
         "Open Sans", false, false, false, false},
    };
    for (const Case& c : cases) {
        Chosen got = Load(c.pdf);
        EXPECT_EQ(got.family, c.family) << c.what;
        EXPECT_EQ((got.style & FT_STYLE_FLAG_BOLD) != 0, c.boldFace) << c.what;
        EXPECT_EQ((got.style & FT_STYLE_FLAG_ITALIC) != 0, c.italicFace) << c.what;
        EXPECT_EQ(got.fakeBold, c.fakeBold) << c.what;
        EXPECT_EQ(got.fakeItalic, c.fakeItalic) << c.what;
        EXPECT_FALSE(got.bullets) << c.what;
    }
}

TEST_F(FontSubstituteTest, StandardFontsWithoutDescriptorKeepTheBuiltInMetrics) {
    // Courier New Bold's stand-in is installed: only a font with a
    // descriptor may use it.
    Chosen bare = Load(Document({Simple("Type1", "Courier-Bold", "")}));
    EXPECT_EQ(bare.family, "Nimbus Mono PS");
    // Ascent and descent are the face's, in thousandths of an em.
    EXPECT_EQ(bare.ascent, bare.faceAscent);
    EXPECT_EQ(bare.descent, bare.faceDescent);
    EXPECT_GT(bare.ascent, 0);
    EXPECT_LT(bare.descent, 0);
    Chosen described =
        Load(Document({Simple("TrueType", "Courier-Bold", "/FontDescriptor 6 0 R "), Descriptor("Courier-Bold", 33)}));
    EXPECT_EQ(described.family, "Liberation Mono");
    EXPECT_TRUE(described.bold);
}

TEST_F(FontSubstituteTest, BrokenSymbolicFontWithoutEncodingDrawsBullets) {
    Chosen got = Load(Document({Simple("TrueType", "Marks",
                                       "/FirstChar 65 /LastChar 66 /Widths [500 600] "
                                       "/FontDescriptor 6 0 R "),
                                Descriptor("Marks", 4)}));
    EXPECT_TRUE(got.bullets);
    EXPECT_TRUE(Warned(got, "using bullet-substitute font for 'Marks' (5 0 R)"));
    // Embedded data that cannot be loaded falls back the same way.
    Chosen damaged = Load(
        Document({Simple("TrueType", "Marks", "/FontDescriptor 6 0 R "),
                  "<< /Type /FontDescriptor /FontName /Marks /Flags 4 /FontBBox [0 0 1000 1000] /FontFile2 7 0 R >>",
                  "<< /Length 8 >>\nstream\nnot-sfnt\nendstream"}));
    EXPECT_TRUE(damaged.bullets);
    EXPECT_TRUE(Warned(damaged, "ignored error when loading embedded font; attempting to load system font"));
    EXPECT_TRUE(Warned(damaged, "using bullet-substitute font for 'Marks' (5 0 R)"));
    // Without the Symbolic flag the same font gets letters.
    Chosen plain = Load(Document({Simple("TrueType", "Marks", "/FontDescriptor 6 0 R "), Descriptor("Marks", 32)}));
    EXPECT_FALSE(plain.bullets);
    EXPECT_EQ(plain.family, "Open Sans");
}

// An embedded font program that inflates to more than 64 MB is not read
// (MuPDF would read it whole in one call no cookie stops): the font is
// loaded as if it embedded none, with its widths, the document untouched,
// for simple and CID fonts alike. Programs within the cap stay MuPDF's.
TEST_F(FontSubstituteTest, OversizedFontProgramsAreReplacedBySubstitutes) {
    // Zlib data of that many megabytes of zeros: one compressed megabyte
    // repeated (a full flush makes each copy stand alone).
    auto program = [](size_t megabytes) {
        std::string zeros(1 << 20, '\0');
        z_stream zs{};
        EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string block(compressBound((uLong)zeros.size()) + 64, '\0');
        zs.next_in = (Bytef*)zeros.data();
        zs.avail_in = (uInt)zeros.size();
        zs.next_out = (Bytef*)block.data();
        zs.avail_out = (uInt)block.size();
        EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
        block.resize(block.size() - zs.avail_out);
        deflateEnd(&zs);
        uLong adler = adler32(0, nullptr, 0);
        std::string z = "\x78\xda";
        for (size_t i = 0; i < megabytes; i++) {
            adler = adler32(adler, (const Bytef*)zeros.data(), (uInt)zeros.size());
            z += block;
        }
        z += std::string("\x03\x00", 2);
        for (int i = 3; i >= 0; i--) {
            z += (char)(adler >> (8 * i));
        }
        return "<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>\nstream\n" + z + "\nendstream";
    };
    const std::string embedded =
        "<< /Type /FontDescriptor /FontName /Marks /Flags 32 /FontBBox [0 0 1000 1000] /FontFile2 7 0 R >>";
    const std::string simple =
        Simple("TrueType", "Marks", "/FirstChar 65 /LastChar 66 /Widths [432 600] /FontDescriptor 6 0 R ");
    Chosen big = Load(Document({simple, embedded, program(65)}));
    EXPECT_TRUE(Warned(big, "font program 7 0 R of 'Marks' unpacks to more than 64 MB; a substitute is drawn"));
    EXPECT_EQ(big.family, "Open Sans");
    EXPECT_EQ(big.widthOfA, 432);
    EXPECT_FALSE(big.changed);

    std::string cidDescriptor = Descriptor("Odd", 32);
    cidDescriptor.insert(cidDescriptor.size() - 2, "/FontFile2 8 0 R ");
    Chosen cid = Load(Document(
        {Cid("Odd", "Identity-H", "Identity"), CidDescendant("Odd", "Adobe", "Identity"), cidDescriptor, program(65)}));
    EXPECT_TRUE(Warned(cid, "font program 8 0 R of 'Odd' unpacks to more than 64 MB; a substitute is drawn"));
    EXPECT_EQ(cid.family, "Open Sans");
    EXPECT_FALSE(cid.changed);

    // 63 MB of zeros is no font either, but it is MuPDF's to find out.
    Chosen within = Load(Document({simple, embedded, program(63)}));
    EXPECT_FALSE(Warned(within, "font program 7 0 R of 'Marks' unpacks to more than 64 MB; a substitute is drawn"));
    EXPECT_TRUE(Warned(within, "ignored error when loading embedded font; attempting to load system font"));
    EXPECT_FALSE(within.changed);
    EXPECT_FALSE(Load(Document({simple, Descriptor("Marks", 32)})).changed);
}

TEST_F(FontSubstituteTest, CjkFallbackFaceFollowsTheWritingMode) {
    Chosen horizontal = Load(Document({Cid("MS-Mincho", "Identity-H", "Japan1"),
                                       CidDescendant("MS-Mincho", "Adobe", "Japan1"), Descriptor("MS-Mincho", 4)}));
    Chosen vertical = Load(Document({Cid("MS-Mincho", "Identity-V", "Japan1"),
                                     CidDescendant("MS-Mincho", "Adobe", "Japan1"), Descriptor("MS-Mincho", 4)}));
    EXPECT_EQ(horizontal.family, "Droid Sans Fallback");
    EXPECT_NE(vertical.family, horizontal.family);
    EXPECT_NE(vertical.family.find("CJK"), std::string::npos) << vertical.family;
}

TEST_F(FontSubstituteTest, UnknownCollectionWarnsAndGetsLatin) {
    Chosen got =
        Load(Document({Cid("Odd", "Identity-H", "Odd"), CidDescendant("Odd", "Acme", "Odd"), Descriptor("Odd", 32)}));
    EXPECT_EQ(got.family, "Open Sans");
    EXPECT_TRUE(Warned(got, "unknown cid collection: Acme-Odd"));
}

}  // namespace
