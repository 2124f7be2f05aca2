// Appearances drawn for annotations and text fields that come without one:
// the exact content text, the fallbacks, and that nothing reaches the file.

#include "annot/annot-appearance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

namespace {

std::vector<std::string>* gWarnings = nullptr;

void CollectWarning(void*, const char* message) {
    if (gWarnings) {
        gWarnings->push_back(message);
    }
}

class AnnotAppearance : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        fz_register_document_handlers(ctx);
        gWarnings = &warnings;
        fz_set_warning_callback(ctx, CollectWarning, nullptr);
        doc = pdf_create_document(ctx);
        // A form whose resources name Helvetica "Helv".
        pdf_obj* form = Parse(
            "<< /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
            "/Encoding /WinAnsiEncoding >> >> >> >>");
        pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(AcroForm), form);
    }
    void TearDown() override {
        gWarnings = nullptr;
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }

    // A direct object of the document, from its text.
    pdf_obj* Parse(const char* text) {
        pdf_obj* o = nullptr;
        fz_var(o);
        fz_stream* stm = fz_open_memory(ctx, (const unsigned char*)text, strlen(text));
        pdf_lexbuf lb;
        pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
        fz_try(ctx) {
            o = pdf_parse_stm_obj(ctx, doc, stm, &lb);
        }
        fz_always(ctx) {
            pdf_lexbuf_fin(ctx, &lb);
            fz_drop_stream(ctx, stm);
        }
        fz_catch(ctx) {
            o = nullptr;
        }
        return o;
    }

    void SetNeedAppearances(bool on) {
        pdf_obj* form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
        pdf_dict_puts(ctx, form, "NeedAppearances", on ? PDF_TRUE : PDF_FALSE);
    }

    // Synthesizes for the annotation given as text: the content, or
    // "(none)" when nothing is made.
    std::string Synth(const char* annotText, vp_annot_appearance* keep = nullptr) {
        pdf_obj* annot = Parse(annotText);
        EXPECT_NE(annot, nullptr) << annotText;
        vp_annot_appearance ap;
        int made = 0;
        fz_var(made);
        fz_try(ctx) {
            made = synthesize_annot_appearance(ctx, doc, annot, &ap);
        }
        fz_catch(ctx) {
            made = -1;
        }
        fz_flush_warnings(ctx);
        pdf_drop_obj(ctx, annot);
        if (made <= 0) {
            return made < 0 ? "(error)" : "(none)";
        }
        unsigned char* data;
        size_t len = fz_buffer_storage(ctx, ap.content, &data);
        std::string s((const char*)data, len);
        if (keep) {
            *keep = ap;
        } else {
            vp_drop_annot_appearance(ctx, &ap);
        }
        return s;
    }

    // The x offsets of the "Td" operators, in order.
    static std::vector<float> TdXs(const std::string& s) {
        std::vector<float> xs;
        for (size_t at = s.find(" Td "); at != std::string::npos; at = s.find(" Td ", at + 1)) {
            size_t start = s.rfind(' ', s.rfind(' ', at - 1) - 1);
            xs.push_back(strtof(s.c_str() + start + 1, nullptr));
        }
        return xs;
    }

    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    std::vector<std::string> warnings;
};

TEST_F(AnnotAppearance, MarkupAndBorderContentIsExact) {
    struct Case {
        const char* annot;
        const char* content;
    } cases[] = {
        {"<< /Subtype /Link /Rect [10 20 110 40] /Border [0 0 2] /C [1 0 0] >>",
         "q 2.000000 w [] 0 d 1.000000 0.000000 0.000000 RG 0 0 100.000000 20.000000 re S Q"},
        {"<< /Subtype /Link /Rect [0 0 50 10] /Border [0 0 1 [3 2]] /C [0 0 1] >>",
         "q 1.000000 w [3.000000 2.000000 ] 0 d 0.000000 0.000000 1.000000 RG 0 0 50.000000 10.000000 re S Q"},
        {"<< /Subtype /Link /Rect [0 0 50 10] >>", "(none)"},
        // A line 10 high: 1.5 beyond its ends at the lower left and upper right.
        {"<< /Subtype /Highlight /Rect [10 10 110 20] /C [1 1 0] /QuadPoints [10 20 110 20 10 10 110 10] >>",
         "q /GS gs 1.000000 1.000000 0.000000 rg 1 0 0 1 -8.500000 -10.000000 cm "
         "10.000000 20.000000 m 111.500000 20.000000 l 110.000000 10.000000 l 8.500000 10.000000 l h f Q"},
        // Negative origins are moved by positive amounts, never "--".
        {"<< /Subtype /Highlight /Rect [-20 -30 0 -20] /C [0 1 0] /QuadPoints [-20 -20 0 -20 -20 -30 0 -30] >>",
         "q /GS gs 0.000000 1.000000 0.000000 rg 1 0 0 1 21.500000 30.000000 cm "
         "-20.000000 -20.000000 m 1.500000 -20.000000 l 0.000000 -30.000000 l -21.500000 -30.000000 l h f Q"},
        {"<< /Subtype /Underline /Rect [0 0 100 12] /C [0 0 1] /QuadPoints [0 12 100 12 0 2 100 2] >>",
         "q 0.000000 0.000000 1.000000 RG 1 0 0 1 -0.000000 -0.000000 cm 0.5 w "
         "0.000000 2.000000 m 100.000000 2.000000 l S Q"},
        {"<< /Subtype /StrikeOut /Rect [0 0 100 12] /C [1 0 0] /QuadPoints [0 12 100 12 0 2 100 2] >>",
         "q 1.000000 0.000000 0.000000 RG 1 0 0 1 -0.000000 -0.000000 cm 0.5 w "
         "0.000000 7.000000 m 100.000000 7.000000 l S Q"},
        // Two lines: both drawn as the same two out-of-phase dashed lines.
        {"<< /Subtype /Squiggly /Rect [0 0 100 40] /QuadPoints [0 40 100 40 0 30 100 30 0 20 80 20 0 10 80 10] >>",
         "q 0.000000 0.000000 0.000000 RG 1 0 0 1 -0.000000 -0.000000 cm 0.5 w [1] 1.5 d "
         "0.000000 30.000000 m 100.000000 30.000000 l S [1] 0.5 d 0.000000 30.500000 m 100.000000 30.500000 l "
         "S [1] 1.5 d 0.000000 10.000000 m 80.000000 10.000000 l S [1] 0.5 d 0.000000 10.500000 m "
         "80.000000 10.500000 l S Q"},
        // A grey C is grey; a short last quadrilateral is ignored.
        {"<< /Subtype /Underline /Rect [0 0 10 10] /C [0.5] /QuadPoints [0 10 10 10 0 0 10 0 1 2 3] >>",
         "q 0.500000 0.500000 0.500000 RG 1 0 0 1 -0.000000 0.250000 cm 0.5 w "
         "0.000000 0.000000 m 10.000000 0.000000 l S Q"},
        // A degenerate quadrilateral gives no NaN.
        {"<< /Subtype /Squiggly /Rect [0 0 10 10] /QuadPoints [5 5 5 5 5 5 5 5] >>",
         "q 0.000000 0.000000 0.000000 RG 1 0 0 1 -0.000000 -0.000000 cm 0.5 w [1] 1.5 d "
         "5.000000 5.000000 m 5.000000 5.000000 l S [1] 0.5 d 5.000000 5.000000 m 5.000000 5.000000 l S Q"},
        // Kinds left alone: own appearance, Square, Ink, unknown.
        {"<< /Subtype /Highlight /Rect [0 0 1 1] /AP << /N << >> >> >>", "(none)"},
        {"<< /Subtype /Square /Rect [0 0 10 10] >>", "(none)"},
        {"<< /Subtype /Ink /Rect [0 0 10 10] >>", "(none)"},
        {"<< /Subtype /text /Rect [0 0 10 10] >>", "(none)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Synth(c.annot), c.content) << c.annot;
    }
}

TEST_F(AnnotAppearance, InvalidLinkBorderWarns) {
    EXPECT_EQ(Synth("<< /Subtype /Link /Rect [0 0 50 10] /Border [0 0 -1] >>"), "(none)");
    EXPECT_EQ(Synth("<< /Subtype /Link /Rect [0 0 50 10] /Border [0 0 1 3] >>"), "(none)");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "ignoring invalid link /Border array");
    warnings.clear();
    EXPECT_EQ(Synth("<< /Subtype /Link /Rect [0 0 50 10] /Border [0 0 0] >>"), "(none)");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(AnnotAppearance, IconsSitTopLeftWithShadowAndScale) {
    vp_annot_appearance ap;
    std::string s = Synth("<< /Subtype /Text /Name /Help /Rect [100 100 200 200] /C [1 0 0] >>", &ap);
    EXPECT_EQ(ap.rect.x0, 100);
    EXPECT_EQ(ap.rect.y0, 176);
    EXPECT_EQ(ap.rect.x1, 124);
    EXPECT_EQ(ap.rect.y1, 200);
    EXPECT_TRUE(ap.hide_from_print);
    EXPECT_EQ(ap.type, PDF_ANNOT_TEXT);
    vp_drop_annot_appearance(ctx, &ap);
    EXPECT_EQ(s.rfind("q 0.500000 0.500000 0.500000 RG 0 J 1 j [] 0 d 4 M 2.5 w\n", 0), 0u) << s;
    EXPECT_NE(s.find(" 1 0 0 1 0 1 cm 1.000000 0.000000 0.000000 RG 0 J 1 j [] 0 d 4 M 2.5 w\n"), std::string::npos);
    EXPECT_NE(s.find("1.539286 w"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 2), " Q");

    struct Named {
        const char* name;
        const char* drawing;
    } names[] = {
        {"/Comment", "0 J 1 j [] 0 d 4 M 2 w\n8 20 m 16 20 l 18.363 20 20 18.215 20 16 c"},
        {"/Cross", "1 J 0 j [] 0 d 4 M 2.5 w\n18 5 m 6 17 l S 6 5 m 18 17 l S\n"},
        {"/Insert", "1 J 0 j [] 0 d 4 M 2 w\n12 18.012 m 20 18 l S"},
        {"/Circle", "1 J 1 j [] 0 d 4 M 2.5 w\n19.5 11.5 m"},
        {"/Paragraph", "1 J 1 j [] 0 d 4 M 2 w\n15 3 m 15 18 l 11 18 l 11 3 l S\n"},
        {"/NewParagraph", "1.004413 w"},
        {"/Key", "1.5 w"},
        {"/Whatever", "1.85625 w"},  // the note pad
        {"(Comment)", "1.85625 w"},  // a string is not a name
    };
    for (const Named& n : names) {
        std::string text = std::string("<< /Subtype /Text /Rect [0 0 30 30] /Name ") + n.name + " >>";
        EXPECT_NE(Synth(text.c_str()).find(n.drawing), std::string::npos) << n.name;
    }

    s = Synth("<< /Subtype /FileAttachment /Rect [0 0 12 12] /Name /Graph >>", &ap);
    EXPECT_EQ(ap.rect.x1, 12);
    EXPECT_EQ(ap.type, PDF_ANNOT_FILE_ATTACHMENT);
    vp_drop_annot_appearance(ctx, &ap);
    EXPECT_EQ(s.rfind("q 0.500000 0 0 0.500000 0 0 cm 0.500000 0.500000 0.500000 RG 1 J 1 j [] 0 d 4 M\n"
                      "1 w 18.5 15.5 m",
                      0),
              0u)
        << s;
    EXPECT_NE(Synth("<< /Subtype /FileAttachment /Rect [0 0 24 24] >>").find("3 w 6 5 m 9 8 l S\n"), std::string::npos);
}

TEST_F(AnnotAppearance, DefaultAppearanceParsing) {
    struct Case {
        const char* da;
        float size;
        const char* name;
    } cases[] = {
        {"/Helv 12 Tf 0 g", 12, "Helv"},
        {"0 g /F1 0 Tf", 0, "F1"},
        {"/A 3 /B 7.5 Tf /C 9", 7.5f, "B"},
        {"/Helv 12 0 g", 0, ""},
        {"0 g", 0, ""},
        {"", 0, ""},
        {"/Helv 12", 12, ""},
        {"/Helv 12 Tf)", 12, "Helv"},
    };
    for (const Case& c : cases) {
        char name[64];
        EXPECT_EQ(parse_default_appearance(ctx, c.da, name, sizeof(name)), c.size) << c.da;
        EXPECT_STREQ(name, c.name) << c.da;
    }
}

TEST_F(AnnotAppearance, StringsEscapeControlsAndDelimiters) {
    fz_buffer* buf = fz_new_buffer(ctx, 16);
    const unsigned char text[] = {'a', '(', 'b', ')', '\\', '\n', 0x1f, ' ', 0xe9};
    write_pdf_string(ctx, buf, text, sizeof(text));
    unsigned char* data;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    EXPECT_EQ(std::string((const char*)data, len), "(a\\050b\\051\\134\\012\\037 \xe9) Tj ");
    fz_drop_buffer(ctx, buf);
}

TEST_F(AnnotAppearance, TextFieldContentIsExact) {
    struct Case {
        const char* annot;
        const char* content;
    } cases[] = {
        // Size 0 in a single-line field 20 high: floor(20 - 2).
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 0 Tf 0 g) /V (Hi) >>",
         "/Tx BMC q 1 1 98.000000 18.000000 re W n BT /Helv 0 Tf 0 g /Helv 18.000000 Tf "
         "1 0 0 1 2 20.799999 Tm 0.000000 -18.000000 Td (Hi) Tj ET Q EMC"},
        // No Tf in a multiline field: size 10 from height - 2.
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 50] /DA (0 g) /Ff 4096 /V (Hi) >>",
         "/Tx BMC q 1 1 98.000000 48.000000 re W n BT 0 g /Default 10.000000 Tf 1 0 0 1 2 48.000000 Tm "
         "0.000000 -10.000000 Td (Hi) Tj ET Q EMC"},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf 0 g) /Ff 8192 /V (abc) >>",
         "/Tx BMC q 1 1 98.000000 18.000000 re W n BT /Helv 12 Tf 0 g /Helv 12.000000 Tf "
         "1 0 0 1 2 17.200001 Tm 0.000000 -12.000000 Td (***) Tj ET Q EMC"},
        // Latin-1 is written as it is.
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V <FEFF00E90041> >>",
         "/Tx BMC q 1 1 98.000000 18.000000 re W n BT /Helv 12 Tf /Helv 12.000000 Tf "
         "1 0 0 1 2 17.200001 Tm 0.000000 -12.000000 Td (\xe9"
         "A) Tj ET Q EMC"},
        // Beyond Latin-1: a font of its own as "Default", one code for each
        // distinct character in order of appearance; spaces stay spaces.
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V <FEFF00E920AC004100200041> >>",
         "/Tx BMC q 1 1 98.000000 18.000000 re W n BT /Helv 12 Tf /Default 12.000000 Tf "
         "1 0 0 1 2 17.200001 Tm 0.000000 -12.000000 Td (!\"# #) Tj ET Q EMC"},
        // A font the resources lack: Helvetica as "Default".
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Nope 12 Tf) /V (x) >>",
         "/Tx BMC q 1 1 98.000000 18.000000 re W n BT /Nope 12 Tf /Default 12.000000 Tf "
         "1 0 0 1 2 17.200001 Tm 0.000000 -12.000000 Td (x) Tj ET Q EMC"},
        // Resources without fonts: Helvetica all the same.
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DR << >> /DA (/Helv 12 Tf) /V (x) >>",
         "/Tx BMC q 1 1 98.000000 18.000000 re W n BT /Helv 12 Tf /Default 12.000000 Tf "
         "1 0 0 1 2 17.200001 Tm 0.000000 -12.000000 Td (x) Tj ET Q EMC"},
        // Inherited from the parent field.
        {"<< /Subtype /Widget /Rect [0 0 100 20] /Parent << /FT /Tx /V (P) /DA (/Helv 12 Tf) /Ff 8192 >> >>",
         "/Tx BMC q 1 1 98.000000 18.000000 re W n BT /Helv 12 Tf /Helv 12.000000 Tf "
         "1 0 0 1 2 17.200001 Tm 0.000000 -12.000000 Td (*) Tj ET Q EMC"},
        // No value.
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) >>", "(none)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Synth(c.annot), c.content) << c.annot;
    }
    // The form's resources were not touched by the fallback.
    EXPECT_EQ(pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/DR/Font/Default"), nullptr);
}

// A text field built without an appearance of its own draws the MK
// background over its box and the MK border inside it at the border width,
// before its text; an empty field shows that frame alone. A field with an
// appearance keeps that appearance's frame instead.
TEST_F(AnnotAppearance, TextFieldFrameFromMk) {
    struct Case {
        const char* annot;
        const char* content;  // the start of the content, or "(none)"
    } cases[] = {
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V (x) /MK << /BG [1] /BC [1 0 0] >> >>",
         "q 1.000000 1.000000 1.000000 rg 0 0 100.000000 20.000000 re f 1.000000 0.000000 0.000000 RG 1.000000 w "
         "0.500000 0.500000 99.000000 19.000000 re S Q /Tx BMC q 1 1 98.000000 18.000000 re W n BT "},
        // The width from BS, else from Border; 0 draws no border.
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V (x) /BS << /W 2 >> /MK << /BC [0 0 1] >> "
         ">>",
         "q 0.000000 0.000000 1.000000 RG 2.000000 w 1.000000 1.000000 98.000000 18.000000 re S Q /Tx BMC "},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V (x) /Border [0 0 3] /MK << /BC [0] >> >>",
         "q 0.000000 0.000000 0.000000 RG 3.000000 w 1.500000 1.500000 97.000000 17.000000 re S Q /Tx BMC "},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V (x) /BS << /W 0 >> /MK << /BC [0] >> >>",
         "/Tx BMC "},
        // Empty: no value, or no default appearance.
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 50 10] /DA (/Helv 12 Tf) /MK << /BG [0 1 0] >> >>",
         "q 0.000000 1.000000 0.000000 rg 0 0 50.000000 10.000000 re f Q "},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 50 10] /V () /MK << /BC [0 0 0 1] >> >>",
         "q 0.000000 0.000000 0.000000 RG 1.000000 w 0.500000 0.500000 49.000000 9.000000 re S Q "},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 50 10] /DA (/Helv 12 Tf) >>", "(none)"},
    };
    for (const Case& c : cases) {
        std::string s = Synth(c.annot);
        if (!strcmp(c.content, "(none)")) {
            EXPECT_EQ(s, "(none)") << c.annot;
        } else {
            EXPECT_EQ(s.rfind(c.content, 0), 0u) << c.annot << "\n" << s;
        }
    }
    // With an appearance of its own (rebuilt because the form asks for it):
    // that appearance's frame, not MK's; an empty one keeps its appearance.
    const char* old = "0 0 1 RG 0 0 10 10 re S /Tx BMC (old) Tj EMC";
    fz_buffer* oldBuf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)old, strlen(old));
    pdf_obj* ap = pdf_add_stream(ctx, doc, oldBuf, nullptr, 0);
    fz_drop_buffer(ctx, oldBuf);
    SetNeedAppearances(true);
    char text[256];
    snprintf(text, sizeof(text),
             "<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V (new) /MK << /BG [1 0 0] >> "
             "/AP << /N %d 0 R >> >>",
             pdf_to_num(ctx, ap));
    EXPECT_EQ(Synth(text).rfind("0 0 1 RG 0 0 10 10 re S /Tx BMC", 0), 0u);
    snprintf(text, sizeof(text),
             "<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /MK << /BG [1 0 0] >> "
             "/AP << /N %d 0 R >> >>",
             pdf_to_num(ctx, ap));
    EXPECT_EQ(Synth(text), "(none)");
    pdf_drop_obj(ctx, ap);
}

// The font written for text beyond Latin-1 names, for each code, the glyph
// the substitute has for that character, so MuPDF draws it and reads it
// back as that character.
TEST_F(AnnotAppearance, TextBeyondLatin1GetsItsOwnEncoding) {
    vp_annot_appearance ap;
    std::string s = Synth("<< /Subtype /Widget /FT /Tx /Rect [0 0 200 20] /DA (/Helv 12 Tf) /V <FEFF005A0142> >>", &ap);
    ASSERT_NE(s, "(none)");
    EXPECT_NE(s.find("(!\") Tj"), std::string::npos) << s;
    pdf_obj* font = pdf_dict_getp(ctx, ap.resources, "Font/Default");
    EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont))), "Helvetica");
    pdf_obj* diff = pdf_dict_getp(ctx, font, "Encoding/Differences");
    ASSERT_EQ(pdf_array_len(ctx, diff), 4);
    EXPECT_EQ(pdf_to_int(ctx, pdf_array_get(ctx, diff, 0)), 33);
    EXPECT_EQ(fz_unicode_from_glyph_name(pdf_to_name(ctx, pdf_array_get(ctx, diff, 1))), 'Z');
    EXPECT_EQ(pdf_to_int(ctx, pdf_array_get(ctx, diff, 2)), 34);
    EXPECT_EQ(fz_unicode_from_glyph_name(pdf_to_name(ctx, pdf_array_get(ctx, diff, 3))), 0x142);
    vp_drop_annot_appearance(ctx, &ap);
}

// Check boxes and radio buttons without an appearance for their state: the
// caption character in ZapfDingbats when on, only MK's frame when off; a
// push button, or a box with its own appearance, is left alone.
TEST_F(AnnotAppearance, CheckBoxWithoutAppearance) {
    struct Case {
        const char* annot;
        const char* want;  // a piece of the content, or "(none)"
        bool glyph;
    } cases[] = {
        {"<< /Subtype /Widget /FT /Btn /Rect [0 0 20 20] /DA (/ZaDb 0 Tf 1 0 0 rg) /V /Yes >>", "(4) Tj", true},
        {"<< /Subtype /Widget /FT /Btn /Rect [0 0 20 20] /DA (0 g) /AS /On /MK << /CA (8) >> >>", "(8) Tj", true},
        {"<< /Subtype /Widget /FT /Btn /Ff 32768 /Rect [0 0 20 20] /DA (0 g) /AS /A >>", "(l) Tj", true},
        {"<< /Subtype /Widget /FT /Btn /Rect [0 0 20 20] /AS /Off /MK << /BC [0 0 1] /BG [1] >> >>",
         "1.000000 1.000000 1.000000 rg 0 0 20.000000 20.000000 re f 0.000000 0.000000 1.000000 RG", false},
        {"<< /Subtype /Widget /FT /Btn /Ff 65536 /Rect [0 0 20 20] /AS /On >>", "(none)", false},
    };
    for (const Case& c : cases) {
        vp_annot_appearance ap;
        std::string s = Synth(c.annot, &ap);
        if (!strcmp(c.want, "(none)")) {
            EXPECT_EQ(s, "(none)") << c.annot;
            continue;
        }
        EXPECT_NE(s.find(c.want), std::string::npos) << c.annot << ": " << s;
        EXPECT_EQ(s.find("Tj") != std::string::npos, c.glyph) << c.annot << ": " << s;
        EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_getp(ctx, ap.resources, "Font/ZaDb/BaseFont")), "ZapfDingbats");
        vp_drop_annot_appearance(ctx, &ap);
    }
}

// A turned field is laid out upright: its box has the rectangle's sides
// swapped for any quarter turn, and the rotation becomes the form matrix.
TEST_F(AnnotAppearance, TurnedFieldIsLaidOutUpright) {
    struct Case {
        const char* rot;
        float bw, bh, b, c;
    } cases[] = {{"90", 100, 20, 1, -1}, {"-90", 100, 20, -1, 1},  {"270", 100, 20, -1, 1},
                 {"180", 20, 100, 0, 0}, {"90.4", 100, 20, 1, -1}, {"100000000000000000000000000000.0", 20, 100, 0, 0}};
    for (const Case& c : cases) {
        std::string text = std::string("<< /Subtype /Widget /FT /Tx /Rect [0 0 20 100] /MK << /R ") + c.rot +
                           " >> /DA (/Helv 10 Tf) /V (x) >>";
        vp_annot_appearance ap;
        std::string s = Synth(text.c_str(), &ap);
        EXPECT_EQ(ap.bbox.x1, c.bw) << c.rot;
        EXPECT_EQ(ap.bbox.y1, c.bh) << c.rot;
        EXPECT_NEAR(ap.matrix.b, c.b, 1e-6) << c.rot;
        EXPECT_NEAR(ap.matrix.c, c.c, 1e-6) << c.rot;
        EXPECT_EQ(ap.rect.y1, 100) << c.rot;
        EXPECT_EQ(ap.widget_type, PDF_WIDGET_TYPE_TEXT);
        vp_drop_annot_appearance(ctx, &ap);
        std::string clip = c.bw == 100 ? "1 1 98.000000 18.000000 re" : "1 1 18.000000 98.000000 re";
        EXPECT_NE(s.find(clip), std::string::npos) << c.rot << ": " << s;
    }
}

TEST_F(AnnotAppearance, TextFieldAlignmentCombAndWrapping) {
    // Helvetica widths: "Centred" = 3557/1000 em, digits 556/1000 em.
    const float centred = 35.57f;
    struct Case {
        const char* annot;
        std::vector<float> xs;
    } cases[] = {
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf) /Q 1 /V (Centred) >>", {(96 - centred) / 2}},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf) /Q 2 /V (Centred) >>", {96 - centred}},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf) /V (Centred) >>", {0}},
        // Comb: a 0 step first, then each digit in the middle of its fifth
        // (cells of 20 from the field's left edge; text origin at 2).
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf) /Ff 16777216 /MaxLen 5 /V (1234567) >>",
         {0, 10 - 2.78f - 2, 20, 20, 20, 20}},
    };
    for (const Case& c : cases) {
        std::vector<float> xs = TdXs(Synth(c.annot));
        ASSERT_EQ(xs.size(), c.xs.size()) << c.annot;
        for (size_t i = 0; i < xs.size(); i++) {
            EXPECT_NEAR(xs[i], c.xs[i], 0.01) << c.annot << " Td " << i;
        }
    }
    std::string comb = Synth(
        "<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf) /Ff 16777216 /MaxLen 5 /V (1234567) >>");
    EXPECT_NE(comb.find("0 -10.000000 Td "), std::string::npos);
    EXPECT_NE(comb.find("(5) Tj ET Q EMC"), std::string::npos);
    EXPECT_EQ(comb.find("(6)"), std::string::npos);

    // Wrapping at the width, and at line feeds.
    std::string wrapped =
        Synth("<< /Subtype /Widget /FT /Tx /Rect [0 0 60 80] /DA (/Helv 10 Tf) /Ff 4096 /V (aaaa bbbb cccc\\ndd) >>");
    EXPECT_NE(wrapped.find("-10.000000 Td (aaaa bbbb) Tj 0.000000 -10.000000 Td (cccc) Tj "
                           "0.000000 -10.000000 Td (dd) Tj ET"),
              std::string::npos)
        << wrapped;
    // A word longer than the line still goes on a line of its own.
    wrapped = Synth("<< /Subtype /Widget /FT /Tx /Rect [0 0 20 80] /DA (/Helv 10 Tf) /Ff 4096 /V (wwwwww x) >>");
    EXPECT_NE(wrapped.find("Td (wwwwww) Tj 0.000000 -10.000000 Td (x) Tj"), std::string::npos) << wrapped;
    // An unknown quadding is left aligned, with a warning.
    EXPECT_NE(Synth("<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf) /Q 7 /V (a) >>")
                  .find("0.000000 -10.000000 Td (a)"),
              std::string::npos);
    fz_flush_warnings(ctx);
    bool unknown = false;
    for (const std::string& w : warnings) {
        unknown |= w.find("ignoring unknown quadding value 7") != std::string::npos;
    }
    EXPECT_TRUE(unknown);
}

TEST_F(AnnotAppearance, NeedAppearancesDecidesOverOwnAppearance) {
    const char* old = "0 0 1 RG 0 0 10 10 re S /Tx BMC (old) Tj EMC";
    fz_buffer* oldBuf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)old, strlen(old));
    pdf_obj* ap = pdf_add_stream(ctx, doc, oldBuf, nullptr, 0);
    fz_drop_buffer(ctx, oldBuf);
    char text[256];
    snprintf(text, sizeof(text),
             "<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V (new) /AP << /N %d 0 R >> >>",
             pdf_to_num(ctx, ap));
    EXPECT_EQ(Synth(text), "(none)");
    SetNeedAppearances(true);
    std::string s = Synth(text);
    EXPECT_EQ(s.rfind("0 0 1 RG 0 0 10 10 re S /Tx BMC q 1 1 98.000000 18.000000 re W n BT /Helv 12 Tf ", 0), 0u) << s;
    EXPECT_NE(s.find("(new) Tj ET Q EMC"), std::string::npos);
    // A reference to an object that does not exist is no appearance.
    SetNeedAppearances(false);
    EXPECT_NE(Synth("<< /Subtype /Widget /FT /Tx /Rect [0 0 100 20] /DA (/Helv 12 Tf) /V (x) /AP << /N 999 0 R >> >>"),
              "(none)");
    pdf_drop_obj(ctx, ap);
}

TEST_F(AnnotAppearance, FreeTextIsHelveticaWithRewrittenColour) {
    vp_annot_appearance ap;
    std::string s =
        Synth("<< /Subtype /FreeText /Rect [10 10 110 40] /DA (/Arial 12 Tf [0 0 1] r) /Contents (Hi) >>", &ap);
    EXPECT_EQ(s,
              "q 1 1 98.000000 28.000000 re W n BT /Arial 12 Tf  0 0 1 rg /Default 12.000000 Tf "
              "1 0 0 1 2 28.000000 Tm 0.000000 -12.000000 Td (Hi) Tj ET Q");
    EXPECT_EQ(ap.type, PDF_ANNOT_FREE_TEXT);
    EXPECT_FALSE(ap.hide_from_print);
    pdf_obj* fonts = pdf_dict_get(ctx, ap.resources, PDF_NAME(Font));
    EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_getp(ctx, fonts, "Default/BaseFont")), "Helvetica");
    EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_getp(ctx, fonts, "Arial/BaseFont")), "Helvetica");
    vp_drop_annot_appearance(ctx, &ap);
    // Size 0 becomes 10; "[...] r" of another shape is left as it is.
    EXPECT_EQ(Synth("<< /Subtype /FreeText /Rect [0 0 50 20] /DA (0 Tf [1 0] r) /Contents () >>"),
              "q 1 1 48.000000 18.000000 re W n BT 0 Tf [1 0] r /Default 10.000000 Tf 1 0 0 1 2 18.000000 Tm ET Q");
}

// A text of 100,000 lines in a box 200 high at size 8: only the lines that
// can show through the box (25 full steps, and a margin of two) are laid out.
TEST_F(AnnotAppearance, LongTextsAreLaidOutAsFarAsTheyShow) {
    std::string lines;
    for (int i = 1; i <= 100000; i++) {
        lines += (i > 1 ? "\\r" : "") + std::string("line ") + std::to_string(i);
    }
    const char* kinds[] = {
        "<< /Subtype /Widget /FT /Tx /Ff 4096 /Rect [40 50 360 250] /DA (/Helv 8 Tf 0 g) /V (%s) >>",
        "<< /Subtype /FreeText /Rect [40 50 360 250] /DA (/Helv 8 Tf 0 g) /Contents (%s) >>",
    };
    for (const char* kind : kinds) {
        std::vector<char> text(strlen(kind) + lines.size() + 1);
        snprintf(text.data(), text.size(), kind, lines.c_str());
        std::string s = Synth(text.data());
        size_t shown = 0;
        for (size_t at = s.find(") Tj"); at != std::string::npos; at = s.find(") Tj", at + 1)) {
            shown++;
        }
        EXPECT_GE(shown, 25u) << kind;
        EXPECT_LE(shown, 27u) << kind;
        EXPECT_NE(s.find("-8.000000 Td (line 1) Tj"), std::string::npos) << kind;
        EXPECT_NE(s.find("(line 25) Tj"), std::string::npos) << kind;
        EXPECT_EQ(s.find("(line 28)"), std::string::npos) << kind;
    }
}

// Runs the page's annotation into a bounding-box device.
TEST_F(AnnotAppearance, RunsIntoDeviceOnlyWhereItShould) {
    struct Case {
        const char* annot;
        const char* usage;
        int drawn;
        fz_rect box;  // the drawing lies inside, near at least one side
    } cases[] = {
        {"<< /Subtype /Link /Rect [10 20 110 40] /Border [0 0 2] /C [1 0 0] >>", "View", 1, {10, 20, 110, 40}},
        {"<< /Subtype /Text /Rect [100 100 200 200] >>", "View", 1, {100, 176, 124, 200}},
        {"<< /Subtype /Text /Rect [100 100 200 200] >>", "Print", 0, {0, 0, 0, 0}},
        {"<< /Subtype /FileAttachment /Rect [0 0 12 12] >>", "Export", 0, {0, 0, 0, 0}},
        {"<< /Subtype /Highlight /Rect [10 10 110 20] /C [1 1 0] /QuadPoints [10 20 110 20 10 10 110 10] >>",
         "Print",
         1,
         {8.5f, 10, 111.5f, 20}},
        {"<< /Subtype /Square /Rect [0 0 10 10] >>", "View", 0, {0, 0, 0, 0}},
        // The value shows even when the default appearance names no font.
        {"<< /Subtype /Widget /FT /Tx /Rect [10 10 110 30] /DA (0 g) /V (Hi) >>", "Print", 1, {10, 10, 110, 30}},
        {"<< /Subtype /FreeText /Rect [10 10 110 30] /DA (/Arial 12 Tf) /Contents (Hi) >>",
         "Print",
         1,
         {10, 10, 110, 30}},
    };
    pdf_page* page = nullptr;
    pdf_obj* pageObj = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 300, 300), 0, nullptr, nullptr);
    pdf_insert_page(ctx, doc, -1, pageObj);
    pdf_drop_obj(ctx, pageObj);
    page = pdf_load_page(ctx, doc, 0);
    for (const Case& c : cases) {
        pdf_obj* annot = Parse(c.annot);
        fz_rect box = fz_empty_rect;
        fz_device* dev = fz_new_bbox_device(ctx, &box);
        int drawn = -1;
        fz_var(drawn);
        fz_try(ctx) {
            drawn = vp_run_synthesized_appearance(ctx, page, annot, dev, fz_identity, c.usage, nullptr);
            fz_close_device(ctx, dev);
        }
        fz_always(ctx) {
            fz_drop_device(ctx, dev);
        }
        fz_catch(ctx) {}
        pdf_drop_obj(ctx, annot);
        EXPECT_EQ(drawn, c.drawn) << c.annot << " " << c.usage;
        if (c.drawn) {
            EXPECT_FALSE(fz_is_empty_rect(box)) << c.annot;
            EXPECT_GE(box.x0, c.box.x0 - 0.5f) << c.annot;
            EXPECT_GE(box.y0, c.box.y0 - 0.5f) << c.annot;
            EXPECT_LE(box.x1, c.box.x1 + 0.5f) << c.annot;
            EXPECT_LE(box.y1, c.box.y1 + 0.5f) << c.annot;
            float gap = fminf(fminf(box.x0 - c.box.x0, box.y0 - c.box.y0), fminf(c.box.x1 - box.x1, c.box.y1 - box.y1));
            EXPECT_LT(gap, 2.5f) << c.annot;
        }
    }
    fz_drop_page(ctx, &page->super);
}

}  // namespace
