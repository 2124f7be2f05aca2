// Signing through the core on small generated PDFs: the widgets and their
// shared signature dictionary as written to the file, the digest the
// callback receives against the bytes ByteRange names, the appearance
// streams, and the refusals that must leave the file byte-identical.

#include "seal/pdf-sign.h"
#include "seal/pdf-verify.h"
#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A PDF with the given objects (numbered from 1) and a correct xref table;
// repair = a wrong startxref, which MuPDF repairs on opening.
std::string MakePdf(const std::map<int, std::string>& objects, bool repair = false) {
    // The header is followed by a comment line of bytes above 127, as PDF writers commonly add;
    // each object's offset is recorded before its text is appended, so the offset points at its "N
    // 0 obj" line.
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::map<int, size_t> offsets;
    for (const auto& [num, body] : objects) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    // Size is the highest object number plus one, because the xref subsection starts at 0; for
    // Pages(1), objects 1, 2 and 10 give a size of 11. The map must not be empty, since rbegin is
    // read without a check.
    int size = objects.rbegin()->first + 1;
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (int n = 1; n < size; n++) {
        char line[32];
        // Each xref line is exactly 20 bytes: a ten-digit offset, a five-digit generation, the
        // type and a space-newline ending; numbers the map lacks are written with offset 0.
        snprintf(line, sizeof(line), "%010zu 00000 n \n", offsets.count(n) ? offsets[n] : 0);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(repair ? xref + 7 : xref) + "\n%%EOF\n";
    return out;
}

// n pages (objects 10, 12, ...), catalog extras and page extras.
std::map<int, std::string> Pages(int n, const std::string& catalogExtra = "", const std::string& pageExtra = "") {
    std::map<int, std::string> objs;
    std::string kids;
    for (int i = 0; i < n; i++) {
        // Pages get even numbers from 10 so they stay clear of the catalog (1), the page tree (2)
        // and numbers tests add themselves, such as field 5; with two pages the kids are 10 and
        // 12, which is why a widget on the second page has /P 12.
        kids += std::to_string(10 + 2 * i) + " 0 R ";
        objs[10 + 2 * i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageExtra + " >>";
    }
    objs[1] = "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>";
    objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
    return objs;
}

// What the callback checks and hands back.
struct CallbackState {
    // path is the document being signed; the callback uses it to find the temporary file whose
    // ranges it digests.
    std::string path;
    int subfilter = 0;
    // z is the 32-byte Z value TestCallback feeds into the digest ahead of the ranges, only for
    // SubFilters 3, 5 and 7.
    const unsigned char* z = nullptr;
    // A nonzero rc is returned by the callback as its failure code before any PKCS#7 bytes are
    // produced; otherwise p7Size sets how many bytes it hands back.
    int rc = 0;
    int p7Size = 100;
    int calls = 0;
    // Set on every call by comparing the core's digest with one recomputed here; it stays false
    // when no ByteRange could be read.
    bool digestMatches = false;
};

// The ranges ByteRange names in the file as it is while the callback runs.
std::string RangesOf(const std::string& file) {
    // Only the last match is kept, because signing appends an incremental update and the newest
    // /ByteRange is the one being filled; the pattern needs single spaces between the four
    // numbers, so an array spaced otherwise yields "".
    std::smatch m;
    std::regex re("/ByteRange\\s*\\[\\s*(\\d+) (\\d+) (\\d+) (\\d+)\\s*\\]");
    std::string last;
    for (auto it = std::sregex_iterator(file.begin(), file.end(), re); it != std::sregex_iterator(); ++it) {
        m = *it;
    }
    if (m.empty()) {
        return "";
    }
    size_t a = std::stoul(m[1]), b = std::stoul(m[2]), c = std::stoul(m[3]), d = std::stoul(m[4]);
    // Ranges reaching past the file's end give "", which makes digestMatches false instead of
    // letting the second substr throw.
    if (c + d > file.size()) {
        return "";
    }
    // The digested bytes are the two ranges joined, [a, a+b) and [c, c+d): everything but the hole
    // reserved for /Contents.
    return file.substr(a, b) + file.substr(c, d);
}

// The signed file is built beside the document (".NAME.XXXXXXXX.tmp") and
// replaces it only once complete: while the callback runs, that is the file
// whose ranges are digested.
std::string FileBeingSigned(const std::string& path) {
    // Looks in the document's own directory for a name starting with "." plus the file name plus
    // "." and ending in ".tmp"; the first such entry is taken, and the document path itself is
    // returned when none exists.
    std::filesystem::path doc(path);
    std::string prefix = "." + doc.filename().string() + ".";
    for (const auto& e : std::filesystem::directory_iterator(doc.parent_path())) {
        std::string name = e.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            return e.path().string();
        }
    }
    return path;
}

int TestCallback(int nid,
                 const unsigned char* digest,
                 int len,
                 int subfilter,
                 void* arg,
                 unsigned char** p7,
                 int* p7Len) {
    // arg is the CallbackState given to SignNew or SignExisting; calls counts invocations so
    // refusal tests can prove the signer was never reached.
    CallbackState* s = (CallbackState*)arg;
    s->calls++;
    std::string ranges = RangesOf(ReadFile(FileBeingSigned(s->path)));
    // The expected digest follows the SubFilter, not nid: 2 selects SHA-1, 3 and above SM3, and
    // anything else (1) SHA-256.
    const EVP_MD* md = subfilter == 2 ? EVP_sha1() : subfilter >= 3 ? EVP_sm3() : EVP_sha256();
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, md, nullptr);
    // The Z value is prepended only when the test supplied one and the SubFilter is 3, 5 or 7.
    if (s->z && (subfilter == 3 || subfilter == 5 || subfilter == 7)) {
        EVP_DigestUpdate(c, s->z, 32);
    }
    EVP_DigestUpdate(c, ranges.data(), ranges.size());
    unsigned char expect[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(c, expect, &n);
    EVP_MD_CTX_free(c);
    // A match needs a non-empty range text, a length equal to len and equal bytes; it is computed
    // before rc is honoured, so failing cases still record it.
    s->digestMatches = !ranges.empty() && (int)n == len && memcmp(expect, digest, n) == 0;
    // A nonzero rc is returned without touching p7 or p7Len.
    if (s->rc) {
        return s->rc;
    }
    *p7 = (unsigned char*)malloc((size_t)s->p7Size);
    memset(*p7, 0xAB, (size_t)s->p7Size);
    *p7Len = s->p7Size;
    return 0;
}

// Each test works in its own temporary directory; the fixture owns ctx, the open document, its
// loaded pages and the current image, and CloseDoc releases all but the context.
class SignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tmp.Path();
        // Every test gets a fresh context with document handlers registered, and the error and
        // warning callbacks are silenced so expected failures print nothing.
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        fz_register_document_handlers(ctx);
        fz_set_error_callback(
            ctx, [](void*, const char*) {}, nullptr);
        fz_set_warning_callback(
            ctx, [](void*, const char*) {}, nullptr);
    }
    void TearDown() override {
        // The document is closed before the context is dropped, since pages, image and document
        // all belong to ctx.
        CloseDoc();
        fz_drop_context(ctx);
    }

    std::string Write(const std::string& name, const std::string& data) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        return path;
    }

    // Opens path and loads every page; "" on success, else the error.
    std::string Open(const std::string& path) {
        // Any previous document, its pages and image are released first, so the fixture holds at
        // most one open document.
        CloseDoc();
        char error[256] = "";
        pdf_document* d = nullptr;
        // fz_var keeps d valid across the jump into fz_catch, so a document opened before a page
        // load failed is still stored in doc and closed later.
        fz_var(d);
        fz_try(ctx) {
            d = pdf_open_document(ctx, path.c_str());
            // At most eight pages are loaded because pages has eight slots.
            for (int i = 0; i < pdf_count_pages(ctx, d) && i < 8; i++) {
                pages[i] = pdf_load_page(ctx, d, i);
            }
        }
        fz_catch(ctx) {
            snprintf(error, sizeof(error), "%s", fz_caught_message(ctx));
        }
        doc = d;
        return error;
    }

    void CloseDoc() {
        // Pages are dropped before the document they belong to, and each slot is reset so a later
        // CloseDoc does not drop it again.
        for (pdf_page*& p : pages) {
            if (p) {
                fz_drop_page(ctx, &p->super);
                p = nullptr;
            }
        }
        // Releasing the image here lets each test case assign a new one after Open without keeping
        // the last.
        if (image) {
            fz_drop_image(ctx, image);
            image = nullptr;
        }
        pdf_drop_document(ctx, doc);
        doc = nullptr;
    }

    // An RGB image of w x h points at 72 dpi.
    fz_image* Image(int w, int h) {
        fz_image* img = nullptr;
        // One pixel per point at 72 dpi, so Image(100, 80) is a seal of 100 by 80 points; every
        // pixel is set to mid grey.
        fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 0x80);
        fz_set_pixmap_resolution(ctx, pix, 72, 72);
        img = fz_new_image_from_pixmap(ctx, pix, nullptr);
        fz_drop_pixmap(ctx, pix);
        return img;
    }

    // Signs new widgets; "" on success, else the raised text.
    std::string SignNew(const std::string& path,
                        int subfilter,
                        std::vector<SigPos>& places,
                        const pdf_sign_appearance& app,
                        CallbackState* cb,
                        const pdf_sign_details* details = nullptr,
                        const unsigned char* z = nullptr) {
        // The core takes a null-terminated array of SigPos pointers; list must live through the
        // call, and an empty places vector gives an array holding only the terminator.
        std::vector<SigPos*> list;
        for (SigPos& p : places) {
            list.push_back(&p);
        }
        list.push_back(nullptr);
        SigPos** data = list.data();
        char error[256] = "";
        fz_try(ctx) {
            // The digest NID is always NID_sha256 here; which digest the callback recomputes
            // depends only on subfilter.
            pdf_sign_new_widgets(ctx, doc, path.c_str(), subfilter, data, &app, details, NID_sha256, z, TestCallback,
                                 cb);
        }
        fz_catch(ctx) {
            snprintf(error, sizeof(error), "%s", fz_caught_message(ctx));
        }
        return error;
    }

    std::string SignExisting(const std::string& path,
                             int subfilter,
                             int viewRotation,
                             const pdf_sign_appearance& app,
                             CallbackState* cb) {
        char error[256] = "";
        fz_try(ctx) {
            // Signs the first widget on page 0, so the document must be open with its first page
            // loaded.
            pdf_annot* w = pdf_first_widget(ctx, pages[0]);
            pdf_sign_existing_widget(ctx, doc, path.c_str(), viewRotation, subfilter, w, &app, nullptr, NID_sha256,
                                     nullptr, TestCallback, cb);
        }
        fz_catch(ctx) {
            snprintf(error, sizeof(error), "%s", fz_caught_message(ctx));
        }
        return error;
    }

    SigPos Place(int page, float x0, float y0, float x1, float y1) {
        // page_no is one-based while page indexes the fixture's pages array; the rectangle is in
        // display space, with the origin at the top left.
        SigPos p = {};
        p.page = pages[page];
        p.page_no = page + 1;
        p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1;
        return p;
    }

    std::string StreamText(pdf_obj* stm) {
        std::string text;
        // pdf_load_stream decodes the stream, so the text is the content after any filters.
        fz_buffer* buf = pdf_load_stream(ctx, stm);
        unsigned char* data = nullptr;
        size_t n = fz_buffer_storage(ctx, buf, &data);
        text.assign((const char*)data, n);
        fz_drop_buffer(ctx, buf);
        return text;
    }

    // The catalog of the document currently open, read from its newest trailer.
    pdf_obj* Root() { return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)); }

    TempDir tmp{"vpdf-sign"};
    std::string dir;
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    pdf_page* pages[8] = {};
    fz_image* image = nullptr;
};

TEST_F(SignTest, TwoPagesGetTwoWidgetsSharingOneSignatureDictionary) {
    // Two pages put the widgets on objects 10 and 12; the seal is 100 by 80 points and SubFilter 2
    // is used, so the callback recomputes SHA-1.
    std::string original = MakePdf(Pages(2));
    std::string path = Write("a.pdf", original);
    ASSERT_EQ(Open(path), "");
    image = Image(100, 80);
    pdf_sign_appearance app = {PDF_SIGN_APPEARANCE_IMAGE};
    app.image = image;
    app.opacity = 1;
    std::vector<SigPos> places = {Place(0, 100, 100, 200, 180), Place(1, 50, 50, 150, 130)};
    // The reason is UTF-8 for one accented letter; the checks below find it written as UTF-16BE
    // with a byte-order mark, and the null middle detail adds no key.
    pdf_sign_details details = {strdup("\xC3\xA9"), nullptr, strdup("a@b")};
    CallbackState cb;
    cb.path = path;
    ASSERT_EQ(SignNew(path, 2, places, app, &cb, &details), "");
    pdf_clear_sign_details(&details);
    // Both widgets are completed with a single callback call, as they share one signature
    // dictionary.
    EXPECT_EQ(cb.calls, 1);
    EXPECT_TRUE(cb.digestMatches);
    EXPECT_EQ(pdf_sign_last_error(nullptr), PDF_SIGN_OK);

    std::string signedFile = ReadFile(path);
    ASSERT_GT(signedFile.size(), original.size());
    // The signed file begins with the original bytes unchanged, so signing appended an incremental
    // update.
    EXPECT_EQ(signedFile.compare(0, original.size(), original), 0);

    ASSERT_EQ(Open(path), "");
    pdf_obj* form = pdf_dict_get(ctx, Root(), PDF_NAME(AcroForm));
    // SigFlags 3 sets both SignaturesExist and AppendOnly.
    EXPECT_EQ(pdf_dict_get_int(ctx, form, PDF_NAME(SigFlags)), 3);
    pdf_obj* fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
    ASSERT_EQ(pdf_array_len(ctx, fields), 2);
    pdf_obj* w0 = pdf_array_get(ctx, fields, 0);
    pdf_obj* w1 = pdf_array_get(ctx, fields, 1);
    EXPECT_EQ(pdf_dict_get_text_string(ctx, w0, PDF_NAME(T)), "signature obj " + std::to_string(pdf_to_num(ctx, w0)));
    EXPECT_EQ(pdf_dict_get_text_string(ctx, w1, PDF_NAME(T)), "signature obj " + std::to_string(pdf_to_num(ctx, w1)));
    EXPECT_NE(pdf_to_num(ctx, w0), pdf_to_num(ctx, w1));
    // Each field has its own object and name, but /V of both is the same object.
    EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get(ctx, w0, PDF_NAME(V))), pdf_to_num(ctx, pdf_dict_get(ctx, w1, PDF_NAME(V))));
    EXPECT_TRUE(pdf_name_eq(ctx, pdf_dict_get(ctx, w0, PDF_NAME(FT)), PDF_NAME(Sig)));
    // F 4 is the Print annotation flag.
    EXPECT_EQ(pdf_dict_get_int(ctx, w0, PDF_NAME(F)), 4);
    EXPECT_EQ(pdf_to_num(ctx, pdf_dict_get(ctx, w1, PDF_NAME(P))), 12);
    // The display rectangle is top-left based; the widget's is PDF space.
    fz_rect r = pdf_dict_get_rect(ctx, w0, PDF_NAME(Rect));
    // With a 792-point page, display y 100..180 becomes PDF y 612..692: y0 is 792 - 180 and y1 is
    // 792 - 100.
    EXPECT_EQ(r.x0, 100);
    EXPECT_EQ(r.y0, 792 - 180);
    EXPECT_EQ(r.y1, 792 - 100);

    pdf_obj* v = pdf_dict_get(ctx, w0, PDF_NAME(V));
    std::vector<std::string> keys;
    for (int i = 0; i < pdf_dict_len(ctx, v); i++) {
        keys.push_back(pdf_to_name(ctx, pdf_dict_get_key(ctx, v, i)));
    }
    // The signature dictionary's keys are written in this fixed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "ByteRange", "Contents", "Filter", "SubFilter", "M", "Reason",
                                              "ContactInfo"}));
    EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, v, PDF_NAME(Filter))), "Adobe.PPKLite");
    EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, v, PDF_NAME(SubFilter))), "adbe.pkcs7.sha1");
    pdf_obj* reason = pdf_dict_get(ctx, v, PDF_NAME(Reason));
    // The reason reads FE FF followed by the one UTF-16BE code unit of the letter, four bytes in
    // all.
    EXPECT_EQ(std::string(pdf_to_str_buf(ctx, reason), pdf_to_str_len(ctx, reason)),
              std::string("\xFE\xFF\x00\xE9", 4));
    // M is a PDF date: "D:", fourteen digits, then a sign and an hh'mm' zone offset.
    EXPECT_TRUE(std::regex_match(pdf_to_text_string(ctx, pdf_dict_get(ctx, v, PDF_NAME(M))),
                                 std::regex("D:\\d{14}[+-]\\d\\d'\\d\\d'")));

    // ByteRange: everything but the hole, which holds exactly Contents.
    pdf_obj* br = pdf_dict_get(ctx, v, PDF_NAME(ByteRange));
    ASSERT_EQ(pdf_array_len(ctx, br), 4);
    int64_t b[4];
    for (int i = 0; i < 4; i++) {
        b[i] = pdf_array_get_int(ctx, br, i);
    }
    EXPECT_EQ(b[0], 0);
    // The hole holds PDF_SIGN_CONTENTS_SIZE bytes as two hex digits each plus the two angle
    // brackets; b[2] + b[3] equal to the file size shows the second range runs to the end.
    EXPECT_EQ(b[2] - b[1], 2 * PDF_SIGN_CONTENTS_SIZE + 2);
    EXPECT_EQ(b[2] + b[3], (int64_t)signedFile.size());
    EXPECT_EQ(signedFile[b[1]], '<');
    EXPECT_EQ(signedFile[b[2] - 1], '>');
    std::string hex;
    for (int i = 0; i < 100; i++) {
        hex += "ab";
    }
    // The 100 bytes of 0xAB appear as 200 characters "ab" after the opening bracket, and the next
    // digit is '0', so the rest of the reserved space is zero padding.
    EXPECT_EQ(signedFile.substr(b[1] + 1, 201), hex + "0");
    // The newest /ByteRange in the file carries exactly these numbers, with no space after the
    // bracket and three spaces after the closing one.
    EXPECT_EQ(signedFile.find("/ByteRange[0 " + std::to_string(b[1]) + " " + std::to_string(b[2]) + " " +
                              std::to_string(b[3]) + "]   "),
              signedFile.rfind("/ByteRange["));
}

// The FRM stream of widget i of the AcroForm's Fields.
#define FRM_OF(i)                                                                                                   \
    pdf_dict_getl(ctx,                                                                                              \
                  pdf_array_get(ctx, pdf_dict_getl(ctx, Root(), PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr), i), \
                  PDF_NAME(AP), PDF_NAME(N), PDF_NAME(Resources), PDF_NAME(XObject), nullptr)

TEST_F(SignTest, CrossPagePiecesAreOffsetAlongTheSeal) {
    // A seal 100 x 80 points; pieces on an unrotated page.
    struct Case {
        // kind is the appearance type; rects are in display space, and lines holds the expected
        // FRM content of each widget in Fields order.
        int kind;
        std::vector<fz_rect> rects;  // display space
        std::vector<std::string> lines;
    } cases[] = {
        {4, {{0, 0, 30, 50}, {100, 0, 140, 50}}, {"q 1 0 0 1 -70 0 cm /n2 Do Q\n", "q 1 0 0 1 -30 0 cm /n2 Do Q\n"}},
        {5, {{0, 0, 30, 50}, {100, 0, 140, 50}}, {"q 1 0 0 1 0 0 cm /n2 Do Q\n", "q 1 0 0 1 -30 0 cm /n2 Do Q\n"}},
        {6,
         {{0, 0, 30, 50}, {100, 0, 140, 50}, {200, 0, 230, 50}, {300, 0, 340, 50}},
         {"q 1 0 0 1 0 0 cm /n2 Do Q\n", "q 1 0 0 1 -30 0 cm /n2 Do Q\n", "q 1 0 0 1 0 0 cm /n2 Do Q\n",
          "q 1 0 0 1 -30 0 cm /n2 Do Q\n"}},
        {7, {{0, 0, 50, 20}, {0, 100, 50, 125}}, {"q 1 0 0 1 0 -60 cm /n2 Do Q\n", "q 1 0 0 1 0 0 cm /n2 Do Q\n"}},
    };
    // For kind 5 the first piece shows the seal from its origin (offset 0) and the second is
    // shifted left by the first piece's 30-point width; kind 6 repeats that pattern every two
    // pieces, and kind 7 shifts along y instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The same file name is rewritten for every case, and Open releases the previous case's
        // document and image before a new image is made.
        std::string path = Write("pieces.pdf", MakePdf(Pages(1)));
        ASSERT_EQ(Open(path), "");
        image = Image(100, 80);
        pdf_sign_appearance app = {c.kind};
        app.image = image;
        app.opacity = 1;
        std::vector<SigPos> places;
        for (const fz_rect& r : c.rects) {
            places.push_back(Place(0, r.x0, r.y0, r.x1, r.y1));
        }
        CallbackState cb;
        cb.path = path;
        // SubFilter 3: no blank layer, so FRM draws only n2.
        ASSERT_EQ(SignNew(path, 3, places, app, &cb), "");
        ASSERT_EQ(Open(path), "");
        for (size_t i = 0; i < c.lines.size(); i++) {
            // FRM_OF gives the /XObject dictionary of the widget's normal appearance, in which the
            // FRM form is then found by name.
            pdf_obj* res = FRM_OF((int)i);
            pdf_obj* frm = pdf_dict_gets(ctx, res, "FRM");
            EXPECT_EQ(StreamText(frm), c.lines[i]) << i;
            pdf_obj* frmx = pdf_dict_getl(ctx, frm, PDF_NAME(Resources), PDF_NAME(XObject), nullptr);
            // The FRM form references exactly one XObject, n2, since SubFilter 3 has no blank
            // layer.
            EXPECT_EQ(pdf_dict_len(ctx, frmx), 1);
            pdf_obj* apn = pdf_dict_getl(
                ctx,
                pdf_array_get(ctx, pdf_dict_getl(ctx, Root(), PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr), (int)i),
                PDF_NAME(AP), PDF_NAME(N), nullptr);
            // Each widget's normal appearance draws FRM at identity; the piece offsets live in FRM
            // alone.
            EXPECT_EQ(StreamText(apn), "q 1 0 0 1 0 0 cm /FRM Do Q");
        }
    }
}

// Kind 0, or a rectangle of zero width (x0 equal to x1), still yields a signed widget dictionary
// but one with no /AP.
TEST_F(SignTest, NoAppearanceForKindZeroOrAnEmptyRectangle) {
    struct Case {
        int kind;
        fz_rect rect;
    } cases[] = {{0, {100, 100, 200, 200}}, {3, {100, 100, 100, 200}}};
    for (const Case& c : cases) {
        std::string path = Write("noap.pdf", MakePdf(Pages(1)));
        ASSERT_EQ(Open(path), "");
        image = Image(10, 10);
        pdf_sign_appearance app = {c.kind};
        app.image = image;
        std::vector<SigPos> places = {Place(0, c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1)};
        CallbackState cb;
        cb.path = path;
        ASSERT_EQ(SignNew(path, 2, places, app, &cb), "");
        ASSERT_EQ(Open(path), "");
        pdf_obj* w = pdf_array_get(ctx, pdf_dict_getl(ctx, Root(), PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr), 0);
        EXPECT_TRUE(pdf_is_dict(ctx, w)) << c.kind;
        EXPECT_EQ(pdf_dict_get(ctx, w, PDF_NAME(AP)), nullptr) << c.kind;
    }
}

TEST_F(SignTest, ExistingFieldIsScaledIntoItsRectangle) {
    // A field 100 x 50 and a seal 200 x 50: half size, centred vertically.
    struct Case {
        // frm is the expected content of the widget's FRM form for that SubFilter and pair of
        // rotations.
        int subfilter, viewRotation, pageRotate;
        std::string frm;
    } cases[] = {
        {3, 0, 0, "q .5 0 0 .5 0 12.5 cm /n2 Do Q\n"},
        // Turned: the box is 50 x 100, the seal a quarter size; the blank
        // layer of the Adobe SubFilters goes on top, at most at full size.
        {2, 90, 0, "0 1 -1 0 100 0 cm\nq .25 0 0 .25 0 43.75 cm /n2 Do Q\nq .5 0 0 .5 0 25 cm /n3 Do Q"},
        {3, 90, 90, "-1 0 0 -1 100 50 cm\nq .25 0 0 .25 0 43.75 cm /n2 Do Q\n"},
    };
    // Unrotated, the 100 x 50 box takes the 200 x 50 seal at .5, making it 100 x 25, and (50 - 25)
    // / 2 = 12.5 centres it; turned by 90 the box is 50 x 100, scale .25 gives height 12.5, and
    // (100 - 12.5) / 2 = 43.75.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frm);
        // The widget is object 5 with Rect [100 500 200 550], listed both in the form's Fields and
        // the page's Annots; pageRotate adds /Rotate 90 to the page.
        auto objs = Pages(1, "/AcroForm << /Fields [5 0 R] >>",
                          "/Annots [5 0 R]" + std::string(c.pageRotate ? " /Rotate 90" : ""));
        objs[5] = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [100 500 200 550] /F 4 /P 10 0 R >>";
        std::string path = Write("field.pdf", MakePdf(objs));
        ASSERT_EQ(Open(path), "");
        image = Image(200, 50);
        pdf_sign_appearance app = {PDF_SIGN_APPEARANCE_IMAGE};
        app.image = image;
        app.opacity = 1;
        CallbackState cb;
        cb.path = path;
        ASSERT_EQ(SignExisting(path, c.subfilter, c.viewRotation, app, &cb), "");
        EXPECT_TRUE(cb.digestMatches);
        ASSERT_EQ(Open(path), "");
        pdf_obj* w = pdf_array_get(ctx, pdf_dict_getl(ctx, Root(), PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr), 0);
        // The existing field is signed in place: Fields still holds object 5, which now carries a
        // /V dictionary.
        EXPECT_EQ(pdf_to_num(ctx, w), 5);
        pdf_obj* frm = pdf_dict_getl(ctx, w, PDF_NAME(AP), PDF_NAME(N), PDF_NAME(Resources), PDF_NAME(XObject),
                                     PDF_NAME(FRM), nullptr);
        EXPECT_EQ(StreamText(frm), c.frm);
        EXPECT_TRUE(pdf_is_dict(ctx, pdf_dict_get(ctx, w, PDF_NAME(V))));
    }
}

TEST_F(SignTest, DigestFollowsTheSubFilter) {
    // SHA-256 for 1 (the signer's digest), SHA-1 for 2, SM3 for the SM
    // kinds, with the Z value first only for 3, 5 and 7.
    unsigned char z[32];
    // The Z bytes are an arbitrary non-constant pattern, so a missing or misplaced prefix changes
    // the digest.
    for (int i = 0; i < 32; i++) {
        z[i] = (unsigned char)(i * 7 + 1);
    }
    // Each SubFilter from 1 to 7 signs a fresh file; z goes both to the core and to the callback,
    // which uses it only for 3, 5 and 7.
    for (int subfilter = 1; subfilter <= 7; subfilter++) {
        SCOPED_TRACE(subfilter);
        std::string path = Write("d.pdf", MakePdf(Pages(1)));
        ASSERT_EQ(Open(path), "");
        pdf_sign_appearance app = {PDF_SIGN_APPEARANCE_NONE};
        std::vector<SigPos> places = {Place(0, 10, 10, 20, 20)};
        CallbackState cb;
        cb.path = path;
        cb.z = z;
        ASSERT_EQ(SignNew(path, subfilter, places, app, &cb, nullptr, z), "");
        EXPECT_TRUE(cb.digestMatches);
        ASSERT_EQ(Open(path), "");
        pdf_obj* v = pdf_dict_getl(ctx, Root(), PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
        v = pdf_dict_get(ctx, pdf_array_get(ctx, v, 0), PDF_NAME(V));
        // The written /SubFilter name must equal what pdf_sign_subfilter_name reports for the same
        // number.
        EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_get(ctx, v, PDF_NAME(SubFilter))), pdf_sign_subfilter_name(subfilter));
    }
}

// The byte-range readers' method records live only while a signature is
// being completed or verified: none is left behind by either.
TEST_F(SignTest, ReaderRecordsAreReleasedAfterSigningAndVerifying) {
    std::string path = Write("r.pdf", MakePdf(Pages(1)));
    ASSERT_EQ(Open(path), "");
    pdf_sign_appearance app = {PDF_SIGN_APPEARANCE_NONE};
    std::vector<SigPos> places = {Place(0, 10, 10, 20, 20)};
    CallbackState cb;
    cb.path = path;
    ASSERT_EQ(SignNew(path, 2, places, app, &cb), "");
    // After a successful signing no method record remains.
    EXPECT_EQ(vp_bio_method_records(), 0);
    ASSERT_EQ(Open(path), "");
    // The callback's bytes are no PKCS#7: the verification reads the ranges
    // and then gives up with an error, and still leaves no record.
    std::string error;
    vpdf_signature_info* info = nullptr;
    fz_var(info);
    fz_try(ctx) {
        pdf_obj* fields = pdf_dict_getl(ctx, Root(), PDF_NAME(AcroForm), PDF_NAME(Fields), nullptr);
        info = pdf_verify_signature_obj(ctx, doc, pdf_array_get(ctx, fields, 0));
    }
    fz_catch(ctx) {
        error = fz_caught_message(ctx);
    }
    // The error comes from PKCS#7 parsing, after the ranges were read; info stays null because the
    // call raised.
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(error, "d2i_PKCS7() failed");
    EXPECT_EQ(vp_bio_method_records(), 0);
}

TEST_F(SignTest, RefusalsAndFailuresLeaveTheFileAsItWas) {
    struct Case {
        const char* name;
        int subfilter;
        // emptyList passes no positions, noCallback calls the core with a null callback, repaired
        // opens a file MuPDF rebuilt, changeOnDisk appends to the file after opening, signTwice
        // signs once before the tested call, and replaced renames a same-size file over it.
        bool emptyList, noCallback, repaired, changeOnDisk, signTwice, replaced;
        int callbackRc, p7Size;
        std::string text;
        // code and detail are what pdf_sign_last_error must report; detail is the callback's
        // return code or the oversized p7 length, and 0 otherwise.
        pdf_sign_error code;
        int detail;
    } cases[] = {
        {"bad subfilter", 8, false, false, false, false, false, false, 0, 100, "Invalid parameter.",
         PDF_SIGN_ERROR_INVALID_PARAMETER, 0},
        {"no callback", 2, false, true, false, false, false, false, 0, 100, "Invalid parameter.",
         PDF_SIGN_ERROR_INVALID_PARAMETER, 0},
        {"empty list", 2, true, false, false, false, false, false, 0, 100, "pdf_create_signature_widget() failed!",
         PDF_SIGN_ERROR_CREATE_WIDGET, 0},
        {"repaired", 2, false, false, true, false, false, false, 0, 100,
         "The PDF is opened in repair mode or incremental update is frozen.", PDF_SIGN_ERROR_FROZEN, 0},
        {"callback fails", 2, false, false, false, false, false, false, 5, 100, "Signer callback returned error:5",
         PDF_SIGN_ERROR_CALLBACK, 5},
        {"too large", 7, false, false, false, false, false, false, 0, PDF_SIGN_CONTENTS_SIZE + 1,
         "Insufficient space for p7_len(" + std::to_string(PDF_SIGN_CONTENTS_SIZE + 1) + ")",
         PDF_SIGN_ERROR_INSUFFICIENT_SPACE, PDF_SIGN_CONTENTS_SIZE + 1},
        {"changed on disk", 2, false, false, false, true, false, false, 0, 100,
         "The file changed on disk since it was opened; reload it before signing.", PDF_SIGN_ERROR_FILE_CHANGED, 0},
        {"signed twice", 2, false, false, false, false, true, false, 0, 100,
         "The PDF is opened in repair mode or incremental update is frozen.", PDF_SIGN_ERROR_FROZEN, 0},
        // Replaced by another file of the same size: MuPDF would write the
        // loaded bytes back over it.
        {"replaced on disk", 2, false, false, false, false, false, true, 0, 100,
         "The file changed on disk since it was opened; reload it before signing.", PDF_SIGN_ERROR_FILE_CHANGED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("r.pdf", MakePdf(Pages(1), c.repaired));
        ASSERT_EQ(Open(path), "");
        // Confirms MakePdf's repair flag took effect, so the "repaired" case really tests a
        // rebuilt document.
        ASSERT_EQ(pdf_was_repaired(ctx, doc) != 0, c.repaired);
        CallbackState cb;
        cb.path = path;
        cb.rc = c.callbackRc;
        cb.p7Size = c.p7Size;
        pdf_sign_appearance app = {PDF_SIGN_APPEARANCE_NONE};
        std::vector<SigPos> places = {Place(0, 10, 10, 20, 20)};
        // The first signing succeeds; the tested second call on the same open document is then
        // refused as frozen.
        if (c.signTwice) {
            ASSERT_EQ(SignNew(path, 2, places, app, &cb), "");
        }
        if (c.replaced) {
            std::string other = ReadFile(path);
            // Changing one letter of "Catalog" keeps the size, so a size check alone cannot notice
            // the swap.
            other[other.find("Catalog")] = 'c';
            std::string tmp = Write("other.pdf", other);
            ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
        }
        if (c.changeOnDisk) {
            FILE* f = fopen(path.c_str(), "ab");
            fputs("% appended elsewhere\n", f);
            fclose(f);
        }
        // before is read after any tampering, so the check compares with what was on disk just
        // before the failing call.
        std::string before = ReadFile(path);
        std::vector<SigPos> none;
        std::string error;
        if (c.noCallback) {
            // The core is called directly here because SignNew always passes TestCallback; a null
            // callback must be refused as an invalid parameter.
            std::vector<SigPos*> list = {&places[0], nullptr};
            SigPos** data = list.data();
            char text[256] = "";
            fz_try(ctx) {
                pdf_sign_new_widgets(ctx, doc, path.c_str(), 2, data, &app, nullptr, NID_sha256, nullptr, nullptr,
                                     nullptr);
            }
            fz_catch(ctx) {
                snprintf(text, sizeof(text), "%s", fz_caught_message(ctx));
            }
            error = text;
        } else {
            error = SignNew(path, c.subfilter, c.emptyList ? none : places, app, &cb);
        }
        EXPECT_EQ(error, c.text);
        // detail starts at -1 so the check also proves pdf_sign_last_error wrote it.
        int detail = -1;
        EXPECT_EQ(pdf_sign_last_error(&detail), c.code);
        EXPECT_EQ(detail, c.detail);
        // Every refusal and failure must leave the file byte-identical.
        EXPECT_TRUE(ReadFile(path) == before);
    }
}

TEST_F(SignTest, ExistingFieldRefusals) {
    struct Case {
        std::string field;
        std::string text;
        pdf_sign_error code;
    } cases[] = {
        {"<< /Type /Annot /Subtype /Widget /FT /Sig /T (S) /V << /Type /Sig >> /Rect [0 0 50 50] /P 10 0 R >>",
         "The widget have been signed.", PDF_SIGN_ERROR_ALREADY_SIGNED},
        {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (S) /Rect [0 0 50 50] /P 10 0 R >>",
         "The widget type is not signature.", PDF_SIGN_ERROR_NOT_SIGNATURE},
    };
    for (const Case& c : cases) {
        // The field is object 5 on page object 10; one case already has /V, the other is a text
        // field.
        auto objs = Pages(1, "/AcroForm << /Fields [5 0 R] >>", "/Annots [5 0 R]");
        objs[5] = c.field;
        std::string path = Write("f.pdf", MakePdf(objs));
        std::string before = ReadFile(path);
        ASSERT_EQ(Open(path), "");
        pdf_sign_appearance app = {PDF_SIGN_APPEARANCE_NONE};
        CallbackState cb;
        cb.path = path;
        EXPECT_EQ(SignExisting(path, 2, 0, app, &cb), c.text);
        EXPECT_EQ(pdf_sign_last_error(nullptr), c.code);
        // Both refusals happen before the callback is ever called.
        EXPECT_EQ(cb.calls, 0);
        EXPECT_TRUE(ReadFile(path) == before);
    }
}

TEST_F(SignTest, ReadOnlyFileIsRefusedWithTheAccessText) {
    // root can write files despite mode 0444, so the expected EACCES would not occur.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes read-only files; the end-to-end script covers this as another user";
    }
    std::string path = Write("ro.pdf", MakePdf(Pages(1)));
    chmod(path.c_str(), 0444);
    // Opening only reads, so it succeeds on the read-only file; the failure comes when the core
    // opens the file for writing.
    ASSERT_EQ(Open(path), "");
    pdf_sign_appearance app = {PDF_SIGN_APPEARANCE_NONE};
    std::vector<SigPos> places = {Place(0, 10, 10, 20, 20)};
    CallbackState cb;
    cb.path = path;
    EXPECT_EQ(SignNew(path, 2, places, app, &cb), "fopen() failed with EACCES");
    EXPECT_EQ(pdf_sign_last_error(nullptr), PDF_SIGN_ERROR_ACCESS_DENIED);
}

TEST(SignText, SigningDateCarriesTheTrueZoneOffset) {
    struct Case {
        const char* tz;
        const char* zone;
    } cases[] = {{"CST-8", "+08'00'"}, {"IST-5:30", "+05'30'"}, {"UTC0", "+00'00'"}, {"NST3:30", "-03'30'"}};
    // POSIX TZ offsets count west as positive, so "CST-8" is eight hours east of UTC and must
    // appear as +08'00', while "NST3:30" is west and appears as -03'30'.
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        tzset();
        // n is the number of characters written; the buffer is not read past it.
        char buf[26];
        int n = pdf_signing_date_string(buf);
        std::string s(buf, (size_t)n);
        EXPECT_TRUE(std::regex_match(s, std::regex("D:\\d{14}[+-]\\d\\d'\\d\\d'"))) << s;
        EXPECT_NE(s.find(c.zone), std::string::npos) << c.tz << " " << s;
    }
    // Once each ScopedEnv is gone, tzset reloads the zone so later tests see the process's own.
    tzset();
}

TEST(SignText, Utf8BecomesUtf16BigEndianWithMark) {
    struct Case {
        const char* in;
        bool ok;
        std::string out;
    } cases[] = {
        {"\xC3\xA9", true, std::string("\xFE\xFF\x00\xE9", 4)},
        {"A", true,
         std::string("\xFE\xFF\x00"
                     "A",
                     4)},
        {"", true, std::string("\xFE\xFF", 2)},
        {"\xF0\x9D\x84\x9E", true, std::string("\xFE\xFF\xD8\x34\xDD\x1E", 6)},
        {"\xE4\xB8\xAD", true, std::string("\xFE\xFF\x4E\x2D", 4)},
        {"\xC3", false, ""},
        {"\xED\xA0\x80", false, ""},
        {"\xC0\xAF", false, ""},
        {"\xFF", false, ""},
    };
    // Valid input becomes FE FF followed by UTF-16BE code units, empty input gives the mark alone,
    // and a four-byte character becomes two units; for rejected input the output is not compared
    // but is still freed.
    for (const Case& c : cases) {
        unsigned char* out = nullptr;
        size_t n = 0;
        EXPECT_EQ(vp_utf8_to_pdf_text(c.in, &out, &n), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(std::string((const char*)out, n), c.out) << c.in;
        }
        free(out);
    }
}

}  // namespace

// The large-file stream gives every byte where it is, whatever order it is
// read in: forward, down the file object by object (each read just below
// the last), across block boundaries, and at the end.
TEST(BlockFileTest, ReadsAnyOrderAcrossBlocks) {
    // mkstemp replaces the XXXXXX and creates the file, returning its descriptor.
    char path[] = "/tmp/vpdf-block-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file spans the 1 MiB and 2 MiB marks the test reads around and ends 12345 bytes past 3
    // MiB.
    const size_t size = (3 << 20) + 12345;
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; i++) {
        // Each byte depends on its position through a multiplicative mix, so reading the wrong
        // offset is very likely to give a different value.
        bytes[i] = (unsigned char)((i * 2654435761u) >> 13);
    }
    ASSERT_EQ(write(fd, bytes.data(), size), (ssize_t)size);
    close(fd);
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    std::vector<int64_t> order;
    // Forward reads step 99991 bytes from 0.
    for (int64_t at = 0; at < (int64_t)size; at += 99991) {
        order.push_back(at);  // forward
    }
    // The downward pass starts at the last byte and steps 119 bytes lower each read.
    for (int64_t at = size - 1; at >= 0; at -= 119) {
        order.push_back(at);  // down the file, as a reversed walk reads it
    }
    // These points sit on either side of the 1 MiB mark, just past 2 MiB, and at both ends of the
    // file.
    for (int64_t at : {(int64_t)(1 << 20) - 1, (int64_t)(1 << 20), (int64_t)(2 << 20) + 1, (int64_t)0,
                       (int64_t)size - 1, (int64_t)(1 << 20) - 2}) {
        order.push_back(at);
    }
    int wrong = 0, atEnd = 0;
    fz_stream* stm = nullptr;
    // fz_var keeps stm valid in fz_always after a throw, so the stream is dropped whatever
    // happened.
    fz_var(stm);
    fz_try(ctx) {
        stm = vp_open_block_file(ctx, path);
        for (int64_t at : order) {
            fz_seek(ctx, stm, at, SEEK_SET);
            int c = fz_read_byte(ctx, stm);
            // A read counts as wrong if the byte differs or the position is not one past where it
            // was read.
            wrong += c != bytes[at] || fz_tell(ctx, stm) != at + 1;
        }
        // Seeking to the file size itself is allowed, and the next read must give EOF.
        fz_seek(ctx, stm, size, SEEK_SET);
        atEnd = fz_read_byte(ctx, stm) == EOF;
        // Reading on after a downward read carries on past the block.
        fz_seek(ctx, stm, (2 << 20) - 5, SEEK_SET);
        // This seek lies below the previous one; the loop then reads byte by byte from 1 MiB + 7
        // up to 2 MiB + 8, across the 2 MiB mark.
        fz_seek(ctx, stm, (1 << 20) + 7, SEEK_SET);
        for (int64_t at = (1 << 20) + 7; at < (2 << 20) + 9; at++) {
            wrong += fz_read_byte(ctx, stm) != bytes[at];
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        // Any exception from opening, seeking or reading becomes a test failure carrying MuPDF's
        // message.
        ADD_FAILURE() << fz_caught_message(ctx);
    }
    fz_drop_context(ctx);
    // The temporary file is removed only after the stream and context are gone.
    unlink(path);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(atEnd);
}
