// The signing entry points: a document signed with new signature widgets at
// placements (SignPDF and its appearance variants) or in an existing empty
// signature field (SignWidget), with the SubFilter, digest and SM2 Z value
// the signer asks for, under the document's context lock for the whole save.
//
// A failed or interrupted signing leaves the file on disk byte for byte as
// it was (the signature core builds the signed file beside it and puts it in
// place only once complete); the document must be reloaded afterwards
// either way.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "seal/pdf-sign.h"
#include "signing/PKCS7Signer.h"
#include "signing/SigPos.h"
#include "win/types.h"

class PdfEngineImpl;

// The library's failure turned into a result code: the callback's own code,
// 0x80070005 when the file could not be opened for writing, else
// 0xA0071107 ("Create signature failed.").
HRESULT SignResultFromLibraryError(pdf_sign_error error, int detail, const char* message);

HRESULT SignPDF(PdfEngineImpl* engine,
                GrowArray<SigPos*>* placements,
                const pdf_sign_appearance* appearance,
                const pdf_sign_details* details,
                PKCS7Signer* signer);
// Appearance kinds 3 (a whole seal) to 7 (cross-page pieces).
HRESULT SignPDF_ImageAppearance(const pdf_sign_details* details,
                                PKCS7Signer* signer,
                                PdfEngineImpl* engine,
                                int kind,
                                GrowArray<SigPos*>* placements,
                                fz_image* image,
                                float opacity);
// A widget without a rectangle on page 1.
HRESULT SignPDF_Invisible(PKCS7Signer* signer,
                          SealPageView* view,
                          PdfEngineImpl* engine,
                          const pdf_sign_details* details);
// The texts rendered into an image of the rectangle (page points, the view's
// page space) at 96 dpi.
HRESULT SignPDF_TextAppearance(const wchar_t* text1,
                               const wchar_t* text2,
                               SealPageView* view,
                               PdfEngineImpl* engine,
                               int pageNo,
                               DoubleRect rect,
                               const pdf_sign_details* details,
                               PKCS7Signer* signer);

HRESULT SignWidget(PdfEngineImpl* engine,
                   int viewRotation,
                   pdf_annot* widget,
                   const pdf_sign_appearance* appearance,
                   const pdf_sign_details* details,
                   PKCS7Signer* signer);
HRESULT SignWidget_ImageAppearance(const pdf_sign_details* details,
                                   PKCS7Signer* signer,
                                   PdfEngineImpl* engine,
                                   int viewRotation,
                                   pdf_annot* widget,
                                   fz_image* image,
                                   float opacity);
