// The signature UI's dialogs, driven as a user would drive them: each
// command opens its dialog while an automation script (--script FILE, the
// driver's script language) runs inside the dialog's loop, so that the
// script can dump the dialog, press its buttons and answer what it opens.
//
// sig-dialog PDF N: verifies the document's signatures as the viewer does
//   (trusting the user's ROOT store) and opens the properties dialog of the
//   N-th signature (1 = the oldest), or the status box for an unsupported
//   SubFilter.
// lei-lookup LEI: the LEI lookup and its dialog (--lang sets the UI
//   language).
// about-dialog: the About dialog.
// cert-sign-dialog invisible|name|dn: a certificate signing dialog; prints
//   the handle type, the signing texts and the appearance texts it gave.
//
// Without --script a dialog waits for a person: it is shown on the display
// then, and with no display the command ends at once with an error, since
// nothing could ever answer it.

#include "base/HttpUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "base/Translations.h"
#include "commands.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/pdf-verify.h"
#include "signing/CertSignDialogsUI.h"
#include "signing/CertSigningUI.h"
#include "signing/SignatureDialogsUI.h"
#include "signing/SignatureVerify.h"
#include "signing/TrustedStore.h"
#include "signlib/CertificateUtility.h"
#include "win/driver.h"

#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* Option(int argc, char** argv, const char* name) {
    for (int i = 0; i + 1 < argc; i++) {
        if (strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

// Starts the script (when given); false when it cannot be read or parsed.
bool StartScriptFile(const char* path, const char* name) {
    if (!path) {
        return true;
    }
    std::vector<unsigned char> bytes;
    if (!ReadFileBytes(path, &bytes)) {
        fprintf(stderr, "vpdftool: %s: cannot read %s\n", name, path);
        return false;
    }
    std::string error;
    drv::SetActive(true);
    if (!drv::StartScript(std::string(bytes.begin(), bytes.end()), path, &error)) {
        fprintf(stderr, "vpdftool: %s: %s\n", name, error.c_str());
        return false;
    }
    return true;
}

// A dialog is answered by the script, or by a person on the display; false
// (the reason on stderr) when neither can answer it.
bool Answerable(int argc, char** argv, const char* name) {
    return Option(argc, argv, "--script") || NeedDisplay(name, "nothing answers the dialog without --script FILE");
}

// The run's verdict: failures of the script or of unanswered prompts.
int Finish(const char* name) {
    int rc = 0;
    for (const std::string& f : drv::Failures()) {
        fprintf(stderr, "vpdftool: %s: %s\n", name, f.c_str());
        rc = 1;
    }
    drv::Reset();
    return rc;
}

int CmdSigDialog(int argc, char** argv) {
    if (argc < 2) {
        return Usage(*FindCommand("sig-dialog"));
    }
    int wanted = atoi(argv[1]);
    if (!Answerable(argc, argv, "sig-dialog")) {
        return 1;
    }
    if (const char* lang = Option(argc, argv, "--lang")) {
        translations::SetCurrentLanguage(lang);
    }
    // The dialogs and what they open trace as in the viewer (VPDF_TRACE).
    RegisterTraceProvider();
    seal_util_init();
    gTrustedStore = BuildTrustedStore();
    InstallSignatureVerifier();
    wchar_t* path = text::Utf8ToWide(argv[0]);
    int rc = 0;
    {
        PdfEngineImpl engine;
        bool ok = path && engine.Load(path);
        free(path);
        // What a click on the signature does: verify it, then show it.
        GrowArray<PdfSignature*>* list = ok ? engine.GetSignedSignatures() : nullptr;
        PdfSignature* sig = list && wanted >= 1 && (size_t)wanted <= list->Len() ? list->At(wanted - 1) : nullptr;
        vpdf_signature_info* info = nullptr;
        if (!ok) {
            rc = Fail("sig-dialog: cannot open %s", argv[0]);
        } else if (!sig) {
            rc = Fail("sig-dialog: no signature %d", wanted);
        } else if (FAILED(VerifyPdfSignature(sig, &info)) || !info) {
            rc = Fail("sig-dialog: signature %d cannot be verified", wanted);
        } else if (!StartScriptFile(Option(argc, argv, "--script"), "sig-dialog")) {
            rc = 1;
        } else {
            printf("kind: %d\n", info->kind);
            if (info->kind == 10) {
                Dialog_SignatureValidationStatus(info, nullptr);
            } else {
                printf("result: %d\n", Dialog_SignatureProperties(info, nullptr) ? 1 : 0);
            }
            rc = Finish("sig-dialog");
        }
        if (info) {
            pdf_drop_signature_info(engine.Ctx(), info);
        }
    }
    X509_STORE_free(gTrustedStore);
    gTrustedStore = nullptr;
    return rc;
}

int CmdLeiLookup(int argc, char** argv) {
    if (argc < 1) {
        return Usage(*FindCommand("lei-lookup"));
    }
    if (!Answerable(argc, argv, "lei-lookup")) {
        return 1;
    }
    // The lookup traces its request, answer and failure.
    RegisterTraceProvider();
    if (const char* ms = Option(argc, argv, "--timeout-ms")) {
        gHttpGetTimeoutMs = (uint32_t)strtoul(ms, nullptr, 10);
    }
    if (const char* lang = Option(argc, argv, "--lang")) {
        translations::SetCurrentLanguage(lang);
    }
    if (!StartScriptFile(Option(argc, argv, "--script"), "lei-lookup")) {
        return 1;
    }
    bool shown = QueryAndShowLEI(argv[0], nullptr);
    printf("result: %d\n", shown ? 1 : 0);
    int rc = Finish("lei-lookup");
    if (rc == 0 && !shown) {
        // The failure itself was reported by the lookup (its message box).
        rc = Fail("lei-lookup: no record was shown: the lookup failed or was cancelled");
    }
    return rc;
}

int CmdAboutDialog(int argc, char** argv) {
    if (!Answerable(argc, argv, "about-dialog")) {
        return 1;
    }
    if (!StartScriptFile(Option(argc, argv, "--script"), "about-dialog")) {
        return 1;
    }
    printf("result: %d\n", Dialog_About(nullptr) ? 1 : 0);
    return Finish("about-dialog");
}

std::string Utf8(const wchar_t* w) {
    char* s = w ? text::WideToUtf8(w) : nullptr;
    std::string res = s ? s : "";
    free(s);
    return res;
}

int CmdCertSignDialog(int argc, char** argv) {
    if (argc < 1) {
        return Usage(*FindCommand("cert-sign-dialog"));
    }
    std::string kind = argv[0];
    if (kind != "invisible" && kind != "name" && kind != "dn") {
        return Usage(*FindCommand("cert-sign-dialog"));
    }
    if (!Answerable(argc, argv, "cert-sign-dialog")) {
        return 1;
    }
    const char* cspArg = Option(argc, argv, "--csp");
    wchar_t* csp = cspArg ? text::Utf8ToWide(cspArg) : nullptr;
    if (!StartScriptFile(Option(argc, argv, "--script"), "cert-sign-dialog")) {
        free(csp);
        return 1;
    }
    CertSignRequest req{};
    req.cspFilter = csp;
    bool ok = false;
    if (kind == "invisible") {
        ok = Dialog_SignDocument_Invisible(nullptr, &req);
    } else if (kind == "name") {
        ok = Dialog_SignDocument_Name(nullptr, &req);
    } else {
        ok = Dialog_SignDocument_DN(nullptr, &req);
    }
    printf("result: %d\n", ok ? 1 : 0);
    if (ok) {
        printf("handle_type: %d\n", req.certHandle ? req.certHandle->Type : 0);
        PCCERT_CONTEXT cert = req.certHandle ? GetCertContextFromHandle(req.certHandle) : nullptr;
        WCHAR* cn = nullptr;
        DWORD len = 0;
        if (cert && SUCCEEDED(GetCertCN(cert, &cn, &len))) {
            printf("cert: %s\n", Utf8(cn).c_str());
        }
        free(cn);
        printf("reason: %s\n", req.details.reason ? req.details.reason : "");
        printf("location: %s\n", req.details.location ? req.details.location : "");
        printf("contact: %s\n", req.details.contact_info ? req.details.contact_info : "");
        if (kind == "name") {
            printf("signer_name: %s\n", Utf8(req.signerName).c_str());
        }
        if (kind == "dn") {
            printf("left: %s\n", Utf8(req.leftText).c_str());
            std::string right = Utf8(req.rightText);
            for (char& c : right) {
                if (c == '\n') {
                    c = '|';
                }
            }
            printf("right: %s\n", right.c_str());
        }
    }
    FreeCertSignRequest(&req);
    free(csp);
    return Finish("cert-sign-dialog");
}

// cert-sign invisible|name|dn FILE: signs FILE in place through the entry
// point behind the dialog, as a window of the viewer would.
int CmdCertSign(int argc, char** argv) {
    if (argc < 2) {
        return Usage(*FindCommand("cert-sign"));
    }
    std::string kindText = argv[0];
    CertSignKind kind = kindText == "invisible" ? CertSignKind::Invisible
                        : kindText == "name"    ? CertSignKind::Name
                        : kindText == "dn"      ? CertSignKind::DN
                                                : (CertSignKind)-1;
    if ((int)kind < 0) {
        return Usage(*FindCommand("cert-sign"));
    }
    if (!Answerable(argc, argv, "cert-sign")) {
        return 1;
    }
    const char* pageText = Option(argc, argv, "--page");
    const char* rectText = Option(argc, argv, "--rect");
    double x = 0, y = 0, dx = 0, dy = 0;
    if (rectText && sscanf(rectText, "%lf,%lf,%lf,%lf", &x, &y, &dx, &dy) != 4) {
        return Usage(*FindCommand("cert-sign"));
    }
    const char* cspArg = Option(argc, argv, "--csp");
    wchar_t* csp = cspArg ? text::Utf8ToWide(cspArg) : nullptr;
    wchar_t* path = text::Utf8ToWide(argv[1]);
    auto engine = std::make_unique<PdfEngineImpl>();
    if (!path || !engine->Load(path)) {
        fprintf(stderr, "vpdftool: cert-sign: cannot open %s\n", argv[1]);
        free(path);
        free(csp);
        return 1;
    }
    free(path);
    if (!StartScriptFile(Option(argc, argv, "--script"), "cert-sign")) {
        free(csp);
        return 1;
    }
    HRESULT hr = SignPDFWithCertDialog(kind, nullptr, engine.get(), 0, pageText ? atoi(pageText) : 1,
                                       DoubleRect(x, y, dx, dy), csp);
    printf("result: 0x%08X\n", (unsigned)hr);
    free(csp);
    int rc = Finish("cert-sign");
    return rc ? rc : (FAILED(hr) ? 2 : 0);
}

}  // namespace

// What every dialog command says about answering it.
#define VPDF_ANSWERED_BY                                                                                      \
    "  --script FILE  an automation script (the driver's script language) run inside the dialog's loop; it\n" \
    "                 dumps the dialog, presses its buttons and answers what the dialog opens; a prompt it\n" \
    "                 leaves unanswered is cancelled and the run fails\n"                                     \
    "  without --script the dialog is shown on the display for a person to answer; with no display\n"         \
    "  (VPDF_HEADLESS=1, no DISPLAY) the command fails at once\n"

VPDF_COMMAND(
    cert_sign,
    "cert-sign",
    "cert-sign invisible|name|dn FILE [--page N --rect X,Y,DX,DY] [--csp NAMES] [--script FILE]",
    "signs FILE with the certificate chosen in a certificate signing dialog, driven by the script",
    CmdCertSign,
    "  invisible|name|dn  the dialog: an invisible signature, a typed signer name, or the certificate's\n"
    "                     names and the date\n"
    "  FILE               the PDF, signed in place\n"
    "  --page N           the page of the visible signature (default 1)\n"
    "  --rect X,Y,DX,DY   its rectangle in page units\n"
    "  --csp NAMES        the key providers whose SM2 containers are listed too\n" VPDF_ANSWERED_BY
    "  prints \"result: 0x<HRESULT>\"; exit 0 when signed, 2 when the signing failed or was cancelled, 1 when\n"
    "  the script failed\n");
VPDF_COMMAND(sig_dialog,
             "sig-dialog",
             "sig-dialog PDF N [--script FILE] [--lang en|cn|tw]",
             "the properties dialog of the N-th signature (trust: the user's ROOT store), driven by the script",
             CmdSigDialog,
             "  PDF            the signed document\n"
             "  N              the signature, 1 = the oldest\n"
             "  --lang en|cn|tw  the user-interface language\n" VPDF_ANSWERED_BY
             "  prints \"kind: N\" and, except for the status box of an unsupported kind, \"result: 0|1\"\n"
             "  exit 0, or 1 when the document, the signature or the script failed\n");
VPDF_COMMAND(lei_lookup,
             "lei-lookup",
             "lei-lookup LEI [--lang CODE] [--timeout-ms MS] [--script FILE]",
             "the LEI lookup from the address in the settings and its dialog, driven by the script",
             CmdLeiLookup,
             "  LEI             the Legal Entity Identifier looked up (at the settings' LEIServiceURL)\n"
             "  --lang CODE     the user-interface language (en, cn, tw)\n"
             "  --timeout-ms MS the request's overall deadline\n" VPDF_ANSWERED_BY
             "  a failed lookup shows its warning box (\"Request LEI service failed!\" and the code)\n"
             "  prints \"result: 1\" when the record was shown and closed with OK, else \"result: 0\"\n"
             "  exit 0 for result 1; 1 when the lookup failed, was cancelled or the script failed\n");
VPDF_COMMAND(about_dialog,
             "about-dialog",
             "about-dialog [--script FILE]",
             "the About dialog",
             CmdAboutDialog,
             VPDF_ANSWERED_BY "  prints \"result: 1\"; exit 0, or 1 when the script failed\n");
VPDF_COMMAND(cert_sign_dialog,
             "cert-sign-dialog",
             "cert-sign-dialog invisible|name|dn [--csp NAMES] [--script FILE]",
             "a certificate signing dialog (the personal store and the SM2 containers of the CSPs named)",
             CmdCertSignDialog,
             "  invisible|name|dn  the dialog: an invisible signature, a typed signer name, or the certificate's\n"
             "                     names and the date\n"
             "  --csp NAMES        the key providers whose SM2 containers are listed too\n" VPDF_ANSWERED_BY
             "  prints \"result: 0|1\" and, when confirmed, handle_type, cert, reason, location, contact and the\n"
             "  appearance texts; exit 0, or 1 when the script failed\n");
