// The verification entry every caller goes through (a click on a
// signature, the signatures tree, the tools): the signature core's verdict,
// with a valid signature lowered to -90 when bytes were added to the file
// after its signed revision other than by a newer signature that covers
// more of the file and whose own verdict is valid (signed, intact, by a
// trusted signer) after the same check, on to the end of the file; and
// when those newer signed revisions changed the document beyond what the
// signature lets them (signing and form filling; annotations too after a
// certification that allows them; nothing after one that allows no
// changes).
#pragma once

#include "seal/pdf-verify.h"
#include "win/types.h"

class PdfSignature;
class PdfEngineImpl;

// Bytes after a signed revision that do not count as a change: the line end
// after its "%%EOF".
constexpr int64_t kRevisionGapTolerance = 10;

// 0 with a new record in *info (free it with pdf_drop_signature_info);
// 0x8007054F when the field belongs to no document; 0x80090005 when the core
// raised. *info is null on failure.
HRESULT VerifyPdfSignature(PdfSignature* element, vpdf_signature_info** info);

// The status after the gap rule: statuses 1 and -15 become -90 when more
// than kRevisionGapTolerance bytes follow the element's signed revision
// before the newer signature's revision (or the end of the file).
int AdjustStatusForGap(int status, int64_t gap);

// Makes the engine's signatures tree verify through VerifyPdfSignature.
void InstallSignatureVerifier();

// While one lives on a thread, the signature core's records made there for
// the rule above are kept and handed out when their own signature is
// verified next, and each signature's verdict is remembered once computed,
// so that verifying every signature of a document costs one core
// verification each. Open it around a walk over one engine's signatures;
// the engine must outlive it.
class SignatureVerifySession {
  public:
    SignatureVerifySession();
    SignatureVerifySession(const SignatureVerifySession&) = delete;
    SignatureVerifySession& operator=(const SignatureVerifySession&) = delete;
    ~SignatureVerifySession();

  private:
    bool owns = false;  // false inside another session on the thread
};
