// The signing road of the workflow, for tests and diagnosis:
//
// seal-sign FILE --at X,Y [--page P]: loads the seal from the USB key (the
//   modules of the signing configuration; the PIN from $VPDF_PIN answers
//   the prompt) and signs the file in place with the seal centred at the
//   point (page points, top-left origin).
// wf-sign FILE --subject S [--alg RSA|SM2] [--at X,Y] [--page P]: signs
//   in place with the certificate of MY found by subject, its PIN from
//   $VPDF_PIN; with --image PNG the seal image, else invisible.
// wf-remove FILE [--all]: removes the last signature (or every signature,
//   back to before the first one) from the file; with --prove the key's
//   possession is proved first (PIN from $VPDF_PIN).
// wf-verify FILE [--password PW]: each signature's verdict through the verification
//   entry, with the trusted store of the ROOT and CA views: the signatures the
//   panel lists, in its order (empty signature fields left out).
// ts-request --url U --nid N --data F --out F: a timestamp token over the
//   digest of the data (digest numbers 4, 64, 672, 673, 674, 922), checked
//   against it.
// Failures print the result code as "code: 0x%08x" and exit 1.

#include "base/Log.h"
#include "base/TextOps.h"
#include "commands.h"
#include "command_line_password.h"
#include "chooser.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/pdf-sigfields.h"
#include "seal/pdf-sign.h"
#include "seal/pdf-verify.h"
#include "seal/ses-signature.h"
#include "signing/PKCS7Signer.h"
#include "signing/SealImage.h"
#include "signing/SealLoading.h"
#include "signing/SignatureRemoval.h"
#include "signing/SignatureVerify.h"
#include "signing/Signature.h"
#include "signing/TimeStampWrap.h"
#include "signing/TrustedStore.h"
#include "signlib/DataSigning.h"
#include "win/driver.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* s) {
    wchar_t* w = text::Utf8ToWide(s);
    std::wstring res = w ? w : L"";
    free(w);
    return res;
}

const char* Opt(int argc, char** argv, const char* name) {
    for (int i = 0; i + 1 < argc; i++) {
        if (strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

bool Flag(int argc, char** argv, const char* name) {
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

int Code(HRESULT hr) {
    printf("code: 0x%08x\n", (unsigned)hr);
    fprintf(stderr, "vpdftool: failed with 0x%08x\n", (unsigned)hr);
    return 1;
}

// The PIN of $VPDF_PIN as the answer of the next PIN prompt.
void AnswerPinFromEnvironment() {
    drv::SetActive(true);
    const char* pin = getenv("VPDF_PIN");
    if (pin) {
        drv::ExpectPin(Wide(pin));
    }
}

std::unique_ptr<PdfEngineImpl> OpenEngine(const char* path) {
    auto e = std::make_unique<PdfEngineImpl>();
    if (!e->Load(Wide(path).c_str())) {
        return nullptr;
    }
    return e;
}

bool ParsePoint(const char* text, float* x, float* y) {
    return text && sscanf(text, "%f,%f", x, y) == 2;
}

HRESULT SignAtPoint(PdfEngineImpl* e,
                    int page,
                    float x,
                    float y,
                    fz_image* image,
                    const pdf_sign_details* details,
                    PKCS7Signer* signer) {
    EngineSealView view(e, 0);
    GrowArray<SigPos*> list;
    SigPos* pos = NewSigPos();
    pos->page_no = page;
    pos->x = x;
    pos->y = y;
    list.Append(pos);
    CalculateAllSigPosRect(&view, &list, image);
    HRESULT hr = SignPDF_ImageAppearance(details, signer, e, PDF_SIGN_APPEARANCE_IMAGE, &list, image, 1.0f);
    FreeSigPosList(&list);
    return hr;
}

int CmdSealSign(int argc, char** argv) {
    float x = 0, y = 0;
    if (argc < 1 || !ParsePoint(Opt(argc, argv, "--at"), &x, &y)) {
        return Usage(*FindCommand("seal-sign"));
    }
    const char* pageText = Opt(argc, argv, "--page");
    int page = pageText ? atoi(pageText) : 1;
    auto e = OpenEngine(argv[0]);
    if (!e) {
        return Fail("cannot open %s", argv[0]);
    }
    AnswerPinFromEnvironment();
    SealSigningState st;
    HRESULT hr = LoadSealImage(e.get(), nullptr, &st);
    if (FAILED(hr)) {
        return Code(hr);
    }
    printf("subfilter: %d\ndigest: %d\n", st.pendingSigner->GetSubFilter(), st.pendingSigner->GetHashNID());
    hr = SignAtPoint(e.get(), page, x, y, st.sealImage, st.signDetails, st.pendingSigner);
    ReleaseSealSigningState(&st, e.get());
    return FAILED(hr) ? Code(hr) : 0;
}

// The chooser's first row (a certificate both in MY and in a container is
// offered twice).
HRESULT PickFirst(const CertContextSet& candidates, const SelectCertificateParams&, PCCERT_CONTEXT* chosen, void*) {
    *chosen = CertDuplicateCertificateContext(candidates[0]);
    return S_OK;
}

int CmdWfSign(int argc, char** argv) {
    const char* subject = Opt(argc, argv, "--subject");
    if (argc < 1 || !subject) {
        return Usage(*FindCommand("wf-sign"));
    }
    const char* alg = Opt(argc, argv, "--alg");
    auto e = OpenEngine(argv[0]);
    if (!e) {
        return Fail("cannot open %s", argv[0]);
    }
    drv::SetActive(true);
    SetCertificateChooser(PickFirst, nullptr);
    CertHandle* handle = nullptr;
    HRESULT hr = SelectSignCert(Wide(subject).c_str(), nullptr, nullptr, nullptr, alg ? Wide(alg).c_str() : nullptr,
                                nullptr, &handle);
    if (FAILED(hr) || !handle) {
        return Code(FAILED(hr) ? hr : E_FAIL);
    }
    if (const char* pin = getenv("VPDF_PIN")) {
        char* copy = strdup(pin);
        CachePin(handle, copy);
        if (copy) {
            OPENSSL_cleanse(copy, strlen(copy));
            free(copy);
        }
    }
    LocalPKCS7Signer signer(handle);
    const char* imagePath = Opt(argc, argv, "--image");
    float x = 0, y = 0;
    if (imagePath) {
        std::vector<unsigned char> png;
        if (!ReadFileBytes(imagePath, &png) || !ParsePoint(Opt(argc, argv, "--at"), &x, &y)) {
            return Usage(*FindCommand("wf-sign"));
        }
        fz_image* image = nullptr;
        hr = LoadImage(e.get(), png.data(), (DWORD)png.size(), &image);
        if (SUCCEEDED(hr)) {
            const char* pageText = Opt(argc, argv, "--page");
            hr = SignAtPoint(e.get(), pageText ? atoi(pageText) : 1, x, y, image, nullptr, &signer);
        }
        FreeImage(e.get(), image);
    } else {
        EngineSealView view(e.get(), 0);
        hr = SignPDF_Invisible(&signer, &view, e.get(), nullptr);
    }
    printf("subfilter: %d\ndigest: %d\n", signer.GetSubFilter(), signer.GetHashNID());
    if (FAILED(hr) && *pdf_sign_last_message()) {
        fprintf(stderr, "vpdftool: wf-sign: %s\n", pdf_sign_last_message());
    }
    return FAILED(hr) ? Code(hr) : 0;
}

int CmdWfRemove(int argc, char** argv) {
    if (argc < 1) {
        return Usage(*FindCommand("wf-remove"));
    }
    auto e = OpenEngine(argv[0]);
    if (!e) {
        return Fail("cannot open %s", argv[0]);
    }
    GrowArray<PdfSignature*>* sigs = e->GetSignedSignatures();
    HRESULT hr;
    if (Flag(argc, argv, "--all")) {
        hr = RemoveAllSignatures(nullptr, e.get());
    } else if (!sigs || sigs->Len() == 0) {
        hr = (HRESULT)0x80070490;
    } else if (Flag(argc, argv, "--prove")) {
        AnswerPinFromEnvironment();
        gTrustedStore = BuildTrustedStore();
        hr = RemoveLastSignatureWithProof(sigs->At(sigs->Len() - 1), nullptr);
    } else {
        hr = RemoveSignature(sigs->At(sigs->Len() - 1));
    }
    return FAILED(hr) ? Code(hr) : 0;
}

int CmdWfVerify(int argc, char** argv) {
    if (argc < 1) {
        return Usage(*FindCommand("wf-verify"));
    }
    const char* password = Opt(argc, argv, "--password");
    auto e = std::make_unique<PdfEngineImpl>();
    CommandLinePassword pwdUI(password);
    if (!e->Load(Wide(argv[0]).c_str(), &pwdUI)) {
        if (e->WasPasswordProtected()) {
            return Fail(password ? "cannot open %s: the password does not open it"
                                 : "cannot open %s: it needs a password (--password)",
                        argv[0]);
        }
        return Fail("cannot open %s", argv[0]);
    }
    // The signatures the panel lists, in its order: the fields that hold a
    // signature value which gives no revision (a broken signature) first,
    // then the signed ones oldest first. Empty fields hold nothing to verify.
    std::vector<PdfSignature*> listed;
    for (PdfSignature* s : *e->GetUnsignedSignatureFields()) {
        std::lock_guard<ContextLock> guard(e->contextLock);
        if (pdf_signature_form_field_signed(e->Ctx(), s->FieldObj())) {
            listed.push_back(s);
        }
    }
    for (PdfSignature* s : *e->GetSignedSignatures()) {
        listed.push_back(s);
    }
    // Trust anchors only for a document with something to verify.
    if (!listed.empty()) {
        gTrustedStore = BuildTrustedStore();
    }
    SignatureVerifySession session;
    for (size_t i = 0; i < listed.size(); i++) {
        vpdf_signature_info* info = nullptr;
        HRESULT hr = VerifyPdfSignature(listed[i], &info);
        printf("%ssignature: %zu\n", i ? "\n" : "", i + 1);
        if (FAILED(hr) || !info) {
            printf("code: 0x%08x\n", (unsigned)hr);
            continue;
        }
        SES_Signature* r = info->ses_signature;
        // status is the one verdict the viewer shows for it (a failed
        // timestamp or seal check included); the parts follow.
        printf("kind: %d\nstatus: %d\nsignature_status: %d\ncert_status: %d\ntimestamp_status: %d\n", info->kind,
               SES_Signature_overall_status(r), r ? r->signature_status : 0, r ? r->cert_status : 0,
               r ? r->ts_status : 0);
        if (r && r->problem) {
            printf("problem: %s\n", r->problem);
        }
        std::lock_guard<ContextLock> guard(e->contextLock);
        pdf_drop_signature_info(e->Ctx(), info);
    }
    // The listing itself may have been cut short by the memory bound: the
    // records above are then not all the document's signatures.
    if (e->SignatureListingIncomplete()) {
        printf("%slisting: incomplete\nproblem: %s\n", listed.empty() ? "" : "\n",
               PDF_SIGNATURE_LISTING_BOUND_PROBLEM);
        return Fail("wf-verify: %s", PDF_SIGNATURE_LISTING_BOUND_PROBLEM);
    }
    return 0;
}

int CmdTsRequest(int argc, char** argv) {
    const char* url = Opt(argc, argv, "--url");
    const char* nidText = Opt(argc, argv, "--nid");
    const char* data = Opt(argc, argv, "--data");
    const char* out = Opt(argc, argv, "--out");
    std::vector<unsigned char> bytes;
    if (!url || !nidText || !data || !out || !ReadFileBytes(data, &bytes)) {
        return Usage(*FindCommand("ts-request"));
    }
    unsigned char* digest = nullptr;
    uint32_t digestLength = 0;
    int nid = atoi(nidText);
    // The token alone, for openssl ts -verify.
    static const char* kOids[][2] = {{"4", "1.2.840.113549.2.5"},       {"64", "1.3.14.3.2.26"},
                                     {"672", "2.16.840.1.101.3.4.2.1"}, {"673", "2.16.840.1.101.3.4.2.2"},
                                     {"674", "2.16.840.1.101.3.4.2.3"}, {"922", "1.2.156.10197.1.401"}};
    const char* oid = nullptr;
    for (auto& o : kOids) {
        if (strcmp(o[0], nidText) == 0) {
            oid = o[1];
        }
    }
    if (!oid || CalculateDataHash(bytes.data(), (uint32_t)bytes.size(), nid, &digest, &digestLength) != NORV_OK) {
        return Code(E_INVALIDARG);
    }
    BYTE* token = nullptr;
    DWORD tokenLength = 0;
    // The client's log lines go to the trace (VPDF_TRACE).
    RegisterTraceProvider();
    HRESULT hr = RequestTimeStampToken(&token, &tokenLength, Wide(url).c_str(), oid, digest, digestLength);
    UnregisterTraceProvider();
    delete[] digest;
    if (FAILED(hr)) {
        return Code(hr);
    }
    bool ok = WriteFileBytes(out, token, tokenLength);
    delete[] token;
    return ok ? 0 : Fail("cannot write %s", out);
}

}  // namespace

VPDF_COMMAND(seal_sign,
             "seal-sign",
             "seal-sign FILE --at X,Y [--page P]",
             "load the seal from the USB key (PIN from $VPDF_PIN) and sign the file at a point",
             CmdSealSign);
VPDF_COMMAND(wf_sign,
             "wf-sign",
             "wf-sign FILE --subject S [--alg RSA|SM2] [--image PNG --at X,Y [--page P]]",
             "sign the file through the signing entry points with a certificate of MY (PIN from $VPDF_PIN)",
             CmdWfSign);
VPDF_COMMAND(wf_remove,
             "wf-remove",
             "wf-remove FILE [--all | --prove]",
             "remove the last signature (or all) from the file",
             CmdWfRemove);
VPDF_COMMAND(wf_verify,
             "wf-verify",
             "wf-verify FILE [--password PW]",
             "each signature's status through the verification entry and the trusted store",
             CmdWfVerify);
VPDF_COMMAND(ts_request,
             "ts-request",
             "ts-request --url U --nid N --data F --out F",
             "ask a timestamp server for a token over the digest of the data",
             CmdTsRequest);
