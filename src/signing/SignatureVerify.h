// The verification entry every caller goes through (a click on a
// signature, the signatures tree, the tools): the signature core's verdict,
// with a valid signature lowered to -90 when bytes were added to the file
// after its signed revision other than by a newer signature that covers
// more of the file and is intact (its signature verifies over its ranges,
// whatever the reader's trust in its signer) after the same check, on to
// the end of the file; and when those newer signed revisions changed the
// document beyond what the signature lets them (signing and form filling;
// annotations too after a certification that allows them; nothing after
// one that allows no changes). The verdict rows (seal/pdf-verdict-rules.h)
// decide; this file gathers what they read.
#pragma once

#include "seal/pdf-verdict-rules.h"
#include "seal/pdf-verify.h"
#include "win/types.h"

class PdfSignature;
class PdfEngineImpl;

constexpr int64_t kRevisionGapTolerance = pdf_revision_gap_tolerance;

// 0 with a new record in *info (free it with pdf_drop_signature_info);
// 0x8007054F when the field belongs to no document; 0x80090005 when the core
// raised. *info is null on failure.
HRESULT VerifyPdfSignature(PdfSignature* element, vpdf_signature_info** info);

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
