// The engine's signature fields come from the pages' widgets and from the
// form: a field that holds its widget apart (the form lists the widget
// under the field's /Kids, the widget has no /Parent) is found on its page,
// and a signed field whose widget no page shows is still listed, on the
// page its widget names. Short documents read them while they load, long
// ones after the first page (which may be shown, with its elements, first).

#include "base/TextOps.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "pdf_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// pages pages (from 10 on); page 1 shows the widget (6) of field 5, which
// holds it apart; field 7 is its own widget, names page 2 and no page shows
// it; 8 and 9 are their signature values (revisions of 50 and 60 bytes); 3
// the widgets' appearance.
std::string FieldsPdf(int pages) {
    const int firstPage = 10;
    std::string kids;
    for (int i = 0; i < pages; i++) {
        kids += std::to_string(firstPage + i) + " 0 R ";
    }
    std::vector<std::string> o = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 120 60] /Length 0 >>\nstream\n\nendstream",
        "<< /Fields [5 0 R 7 0 R] /SigFlags 3 >>",
        "<< /FT /Sig /T (Apart) /V 8 0 R /Kids [6 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Rect [100 600 220 660] /F 4 /P 10 0 R /AP << /N 3 0 R >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Gone) /Rect [100 100 220 160] /F 4 /P 11 0 R /V 9 0 R "
        "/AP << /N 3 0 R >> >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] "
        "/Contents <00> >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 40] "
        "/Contents <00> >>",
    };
    for (int i = 0; i < pages; i++) {
        o.push_back(std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]") +
                    (i == 0 ? " /Annots [6 0 R]" : "") + " >>");
    }
    return PdfFromObjects(o);
}

std::wstring W(const std::string& s) {
    wchar_t* w = text::Utf8ToWide(s.c_str());
    std::wstring res(w ? w : L"");
    free(w);
    return res;
}

TEST(SignatureFields, HeldApartAndOffThePageAreFoundWhenLoadedOrLater) {
    fs::path dir = fs::temp_directory_path() / ("vpdf-sigfields-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (int pages : {2, kEagerStructurePages + 6}) {
        std::string path = (dir / ("fields" + std::to_string(pages) + ".pdf")).string();
        std::ofstream(path, std::ios::binary) << FieldsPdf(pages);
        // A long document may show its first page, elements and all, before
        // it reads its signature fields.
        for (bool firstPageShown : {false, true}) {
            SCOPED_TRACE(std::to_string(pages) + (firstPageShown ? " pages, page 1 shown first" : " pages"));
            PdfEngineImpl e;
            ASSERT_TRUE(e.Load(W(path).c_str()));
            if (firstPageShown) {
                ASSERT_TRUE(e.TryLoadPage(1));
            }
            GrowArray<PdfSignature*>* sigs = e.GetSignedSignatures();
            ASSERT_EQ(2u, sigs->Len());
            EXPECT_EQ(0u, e.GetUnsignedSignatureFields()->Len());
            PdfSignature* apart = sigs->At(0);
            EXPECT_EQ(50, apart->GetRevisionSize());
            EXPECT_EQ(1, apart->pageNo);
            // Listed from the page's /Annots as stored: no page was loaded
            // for it.
            EXPECT_EQ(nullptr, apart->widget);
            EXPECT_EQ(5, pdf_to_num(e.Ctx(), apart->FieldObj()));
            EXPECT_GT(apart->rect.dx, 0);
            PdfSignature* gone = sigs->At(1);
            EXPECT_EQ(60, gone->GetRevisionSize());
            EXPECT_EQ(2, gone->pageNo);
            EXPECT_EQ(nullptr, gone->widget);
            EXPECT_EQ(7, pdf_to_num(e.Ctx(), gone->FieldObj()));
            EXPECT_EQ(apart->next, gone);

            // The widget held apart is a signature element of its page, with
            // the listing's place in the chain.
            ASSERT_TRUE(e.TryLoadPage(1));
            GrowArray<PageElement*>* els = e.GetPageElements(1);
            ASSERT_NE(nullptr, els);
            int found = 0;
            for (PageElement* el : *els) {
                if (el->GetKind() == PageElementKind::Signature) {
                    found++;
                    auto* sig = static_cast<PdfSignature*>(el);
                    EXPECT_NE(nullptr, sig->widget);
                    EXPECT_EQ(gone, sig->next);
                    EXPECT_EQ(50, sig->GetRevisionSize());
                }
                delete el;
            }
            delete els;
            EXPECT_EQ(1, found);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
