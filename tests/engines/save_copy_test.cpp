// Saving a copy with the user's marks as annotations.

#include "base/FileUtil.h"
#include "page_fixtures.h"

#include <fstream>
#include <iterator>

using namespace pagefx;

namespace {

// Reads the whole file as raw bytes so that saved copies can be compared byte for byte; a file
// that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Builds one user mark from the four fields the tests vary; any other field of UserAnnotation
// keeps its default value.
UserAnnotation Mark(UserAnnotationType type, int pageNo, DoubleRect rect, UserAnnotationColor color) {
    UserAnnotation a;
    a.type = type;
    a.pageNo = pageNo;
    a.rect = rect;
    a.color = color;
    return a;
}

// The annotations of one page of a saved file as "key value" text of the
// dictionaries that matter, read back with MuPDF.
struct SavedAnnot {
    // Each string is MuPDF's tight text form of one entry, or empty when the entry is absent;
    // bbox, matrix, ca and content come from the normal appearance stream and stay empty when
    // hasAp is false.
    std::string subtype, rect, color, quads, bbox, matrix, content, ca;
    bool hasAp;
};

// Prints the object in tight form (the 1 argument) into a buffer MuPDF allocates, copies it into a
// std::string and frees the buffer through the same context; a null object gives "", so absent
// entries compare as empty strings.
std::string ObjText(fz_context* ctx, pdf_obj* obj) {
    if (!obj) {
        return "";
    }
    size_t len = 0;
    char* s = pdf_sprint_obj(ctx, nullptr, 0, &len, obj, 1, 0);
    std::string res(s, len);
    fz_free(ctx, s);
    return res;
}

// Opens the saved file in a fresh MuPDF context of its own, apart from the engine under test, so
// the checks see only what was written to disk; pageNo counts from 1.
std::vector<SavedAnnot> ReadAnnots(const std::string& path, int pageNo) {
    std::vector<SavedAnnot> res;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document* doc = pdf_open_document(ctx, path.c_str());
    // MuPDF page indices start at 0, while the tests count pages from 1.
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc, pageNo - 1);
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    for (int i = 0; i < pdf_array_len(ctx, annots); i++) {
        pdf_obj* a = pdf_array_get(ctx, annots, i);
        SavedAnnot s;
        s.subtype = pdf_to_name(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)));
        s.rect = ObjText(ctx, pdf_dict_get(ctx, a, PDF_NAME(Rect)));
        s.color = ObjText(ctx, pdf_dict_get(ctx, a, PDF_NAME(C)));
        s.quads = ObjText(ctx, pdf_dict_get(ctx, a, PDF_NAME(QuadPoints)));
        // The path "AP/N" reaches the normal appearance stream through the AP dictionary.
        pdf_obj* n = pdf_dict_getp(ctx, a, "AP/N");
        s.hasAp = n != nullptr;
        if (n) {
            s.bbox = ObjText(ctx, pdf_dict_get(ctx, n, PDF_NAME(BBox)));
            s.matrix = ObjText(ctx, pdf_dict_get(ctx, n, PDF_NAME(Matrix)));
            // The fill alpha of the graphics state named GS, which the appearance content selects
            // with "/GS gs".
            s.ca = ObjText(ctx, pdf_dict_getp(ctx, n, "Resources/ExtGState/GS/ca"));
            // pdf_load_stream returns the decoded stream, so the test sees plain operators
            // whatever filter the writer used.
            fz_buffer* buf = pdf_load_stream(ctx, n);
            unsigned char* data;
            size_t len = fz_buffer_storage(ctx, buf, &data);
            s.content.assign((const char*)data, len);
            fz_drop_buffer(ctx, buf);
        }
        res.push_back(s);
    }
    // The document is dropped before the context it was opened in.
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return res;
}

TEST(SaveCopy, MarksBecomeAnnotationsInAnIncrementalUpdate) {
    auto e = Open("marks.pdf");
    ASSERT_TRUE(e);
    std::string in = Path("marks.pdf");
    std::string original = ReadBytes(in);

    // Without marks the copy is the file.
    std::string plain = Path("plain-copy.pdf");
    ASSERT_TRUE(e->SaveCopyAs(W(plain).c_str()));
    // With no marks set, SaveCopyAs writes the input bytes unchanged.
    EXPECT_EQ(original, ReadBytes(plain));

    GrowArray<UserAnnotation> marks;
    marks.Append(Mark(UserAnnotationType::Highlight, 1, DoubleRect(100, 92, 50, 20), {255, 255, 0, 128}));
    marks.Append(Mark(UserAnnotationType::Squiggly, 1, DoubleRect(10, 10, 30, 8), {0, 0, 255, 255}));
    // On the turned page: display x 100..150 is page y 100..150, display y
    // 92..112 is page x 92..112.
    marks.Append(Mark(UserAnnotationType::Highlight, 2, DoubleRect(100, 92, 50, 20), {255, 255, 0, 128}));
    e->SetUserAnnotations(&marks);
    // The argument true asks about saving with the marks that were just set.
    EXPECT_TRUE(e->CanSaveUserAnnotations(true));

    std::string out1 = Path("copy1.pdf"), out2 = Path("copy2.pdf");
    ASSERT_TRUE(e->SaveCopyAs(W(out1).c_str()));
    ASSERT_TRUE(e->SaveCopyAs(W(out2).c_str()));
    std::string saved1 = ReadBytes(out1);
    // An incremental update only appends, so the input file must be an exact prefix of the copy.
    EXPECT_EQ(original, saved1.substr(0, original.size())) << "the copy only grows";
    EXPECT_EQ(saved1, ReadBytes(out2)) << "the open document did not change between saves";

    auto page1 = ReadAnnots(out1, 1);
    ASSERT_EQ(2u, page1.size());
    EXPECT_EQ("Highlight", page1[0].subtype);
    // The expected numbers put display y 92..112 at page y 700..680, with 92 + 700 = 112 + 680 =
    // 792; x 100..150 stays as it is.
    EXPECT_EQ("[100 680 150 700]", page1[0].rect);
    EXPECT_EQ("[1 1 0]", page1[0].color);
    // The four corners run top-left, top-right, bottom-left, bottom-right.
    EXPECT_EQ("[100 700 150 700 100 680 150 680]", page1[0].quads);
    // The appearance box is the 50 x 20 mark placed at the origin; on an unturned page it has no
    // Matrix.
    EXPECT_EQ("[0 0 50 20]", page1[0].bbox);
    EXPECT_EQ("", page1[0].matrix);
    // Alpha 128 of 255 gives 128 / 255 = 0.501961.
    EXPECT_NEAR(0.501961, atof(page1[0].ca.c_str()), 1e-6);
    // The fill colour 1 1 0 is 255 255 0 divided by 255, and the rectangle fills the whole 50 x 20
    // box.
    EXPECT_EQ("q /DeviceRGB cs /GS gs 1.000000 1.000000 0.000000 rg 0 0 50.000000 20.000000 re f Q\n",
              page1[0].content);
    EXPECT_EQ("Squiggly", page1[1].subtype);
    EXPECT_EQ("", page1[1].ca) << "only highlights have the graphics state";
    // The squiggle is a dashed 0.5-wide stroke at y 0.25 that runs across the full 30-point width.
    EXPECT_NE(std::string::npos, page1[1].content.find("0.5 w [1] 1.5 d 0 0.25 m 30.000000 0.25 l S"));

    auto page2 = ReadAnnots(out1, 2);
    ASSERT_EQ(1u, page2.size());
    // The box keeps the display size 50 x 20, and the Matrix [0 1 -1 0 0 0] turns it a quarter
    // turn onto the page.
    EXPECT_EQ("[0 0 50 20]", page2[0].bbox) << "width and height swapped back for the turned page";
    EXPECT_EQ("[0 1 -1 0 0 0]", page2[0].matrix);
    // Page x 92..112 and y 100..150 come from the turned mapping described above the third mark.
    EXPECT_EQ("[92 100 92 150 112 100 112 150]", page2[0].quads);
}

TEST(SaveCopy, DirectPageObjectsCannotTakeMarks) {
    auto e = Open("direct_pages.pdf");
    ASSERT_TRUE(e);
    // Without marks the file can still be copied; with marks it cannot, because the pages are
    // direct objects.
    EXPECT_TRUE(e->CanSaveUserAnnotations(false));
    EXPECT_FALSE(e->CanSaveUserAnnotations(true));
    GrowArray<UserAnnotation> marks;
    marks.Append(Mark(UserAnnotationType::Underline, 1, DoubleRect(10, 10, 30, 8), {0, 0, 0, 255}));
    e->SetUserAnnotations(&marks);
    std::string out = Path("direct-copy.pdf");
    // The save reports failure when there are marks and the pages cannot take them.
    EXPECT_FALSE(e->SaveCopyAs(W(out).c_str()));
    // The failed save still leaves an unchanged copy of the input at the output path.
    EXPECT_EQ(ReadBytes(Path("direct_pages.pdf")), ReadBytes(out)) << "the plain copy stays";
}

}  // namespace
