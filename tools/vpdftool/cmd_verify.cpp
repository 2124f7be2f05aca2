// verify: reads and verifies every signature of a PDF through the
// verification entry (the signature core and the rule for bytes added after
// a signed revision) and prints one record per signature. Without --trust
// the anchors are the user's ROOT and CA views, as the viewer's.
//
//   verify FILE [--password PW] [--trust DIR|PEM]... [--crl PEM]... [--dump]
//
// A document that needs a password and is not given it (or is given a
// wrong one) is an error naming the password, never a list of verdicts; so
// is any document the engine cannot open. The signatures listed are the
// panel's, one record per signature field; a listing the memory bound cut
// short ends with "listing: incomplete" and the command fails.
//
// certcheck, tscheck and p7check run the single checks under it, for the
// chain, timestamp and PKCS#7 tables of the tests:
//
//   certcheck CERT [--trust DIR|PEM]... [--untrusted PEM] [--at UNIXTIME [--stamped]] [--purpose N]
//             [--crl PEM]   (the store then checks revocation of the leaf, as
//                           of now: --stamped takes the time as a timestamp's,
//                           against which a revocation date counts)
//   tscheck TOKEN DATA [--trust DIR|PEM]...
//   p7check P7 [DATA]
//
// sigtree prints the engine's signatures tree (built N times), one node a
// line indented by depth, then the engine's signature lists:
//
//   sigtree FILE [--password PW] [--trust DIR|PEM]... [--crl PEM]... [--builds N]
//
// --crl adds CRLs and checks revocation along the whole chain.

#include "commands.h"
#include "command_line_password.h"
#include "base/TextOps.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/pdf-revisions.h"
#include "seal/pdf-sign.h"
#include "seal/pdf-verify.h"
#include "seal/pdf-sigfields.h"
#include "signing/SignatureVerify.h"
#include "signing/TrustedStore.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Every certificate of a PEM file (or the single DER certificate in it).
bool LoadCerts(const std::string& path, STACK_OF(X509) * out) {
    Bytes data;
    if (!ReadFileBytes(path, &data)) {
        return false;
    }
    BIO* b = BIO_new_mem_buf(data.data(), (int)data.size());
    int n = 0;
    while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
        sk_X509_push(out, x);
        n++;
    }
    BIO_free(b);
    ERR_clear_error();
    if (n == 0) {
        const unsigned char* p = data.data();
        if (X509* x = d2i_X509(nullptr, &p, (long)data.size())) {
            sk_X509_push(out, x);
            n++;
        }
    }
    return n > 0;
}

// Trust anchors from PEM/DER files, or from every *.pem, *.crt and *.cer
// file of a folder whose certificate is a CA.
bool AddTrust(X509_STORE* store, const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    std::vector<std::string> files;
    if (S_ISDIR(st.st_mode)) {
        DIR* d = opendir(path.c_str());
        if (!d) {
            return false;
        }
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            auto ends = [&](const char* s) {
                return n.size() > strlen(s) && n.compare(n.size() - strlen(s), strlen(s), s) == 0;
            };
            if (ends(".pem") || ends(".crt") || ends(".cer")) {
                files.push_back(path + "/" + n);
            }
        }
        closedir(d);
    } else {
        files.push_back(path);
    }
    for (const std::string& f : files) {
        STACK_OF(X509)* certs = sk_X509_new_null();
        if (LoadCerts(f, certs)) {
            for (int i = 0; i < sk_X509_num(certs); i++) {
                X509* x = sk_X509_value(certs, i);
                // In a folder only CA certificates become anchors.
                if (!S_ISDIR(st.st_mode) || X509_check_ca(x)) {
                    X509_STORE_add_cert(store, x);
                }
            }
        }
        sk_X509_pop_free(certs, X509_free);
    }
    ERR_clear_error();
    return true;
}

void PrintString(const char* key, const ASN1_STRING* s) {
    if (!s) {
        return;
    }
    printf("%s: %.*s\n", key, ASN1_STRING_length(s), (const char*)ASN1_STRING_get0_data(s));
}

void PrintInteger(const char* key, const ASN1_INTEGER* i) {
    if (i) {
        printf("%s: %ld\n", key, ASN1_INTEGER_get(i));
    }
}

void PrintObject(const char* key, const ASN1_OBJECT* o) {
    if (o) {
        char buf[128];
        OBJ_obj2txt(buf, sizeof(buf), o, 1);
        printf("%s: %s\n", key, buf);
    }
}

void PrintHeaderAndPicture(const SES_Header* h, const SES_ESPictrueInfo* p) {
    if (h) {
        PrintString("header_id", h->id);
        PrintInteger("header_version", h->version);
        PrintString("header_vid", h->vid);
    }
    if (p) {
        PrintString("picture_type", p->type);
        printf("picture_bytes: %d\n", p->data ? ASN1_STRING_length(p->data) : 0);
        PrintInteger("picture_width", p->width);
        PrintInteger("picture_height", p->height);
    }
}

// The decoded fields of a seal signature, as stored.
void DumpSeal(SES_Signature* s) {
    if (s->kind == SES_KIND_GB) {
        GB_SES_Signature* g = (GB_SES_Signature*)s->sig;
        GB_SES_SealInfo* si = g->toSign->eseal->eSealInfo;
        printf("ses_form: GB\n");
        PrintInteger("version", g->toSign->version);
        PrintHeaderAndPicture(si->header, si->picture);
        PrintString("es_id", si->esID);
        PrintInteger("property_type", si->property->type);
        PrintString("property_name", si->property->name);
        PrintInteger("cert_list_type", si->property->certListType);
        PrintString("create_date", si->property->createDate);
        PrintString("valid_start", si->property->validStart);
        PrintString("valid_end", si->property->validEnd);
        PrintObject("seal_sign_alg", g->toSign->eseal->signAlgID);
        PrintString("time_info", g->toSign->timeInfo);
        PrintString("property_info", g->toSign->propertyInfo);
        PrintObject("signature_alg", g->signatureAlgID);
    } else if (s->kind == SES_KIND_GM) {
        GM_SES_Signature* m = (GM_SES_Signature*)s->sig;
        GM_SES_SealInfo* si = m->toSign->eseal->eSealInfo;
        printf("ses_form: GM\n");
        PrintInteger("version", m->toSign->version);
        PrintHeaderAndPicture(si->header, si->picture);
        PrintString("es_id", si->esID);
        PrintInteger("property_type", si->property->type);
        PrintString("property_name", si->property->name);
        printf("cert_list_count: %d\n", sk_GM_SES_Cert_num(si->property->certList));
        PrintString("create_date", si->property->createDate);
        PrintString("valid_start", si->property->validStart);
        PrintString("valid_end", si->property->validEnd);
        PrintObject("seal_sign_alg", m->toSign->eseal->signInfo->signatureAlgorithm);
        if (ASN1_STRING_length(m->toSign->timeInfo) <= 23) {
            PrintString("time_info", m->toSign->timeInfo);
        }
        PrintString("property_info", m->toSign->propertyInfo);
        PrintObject("signature_alg", m->toSign->signatureAlgorithm);
    }
}

const char* SubFilterOf(fz_context* ctx, pdf_obj* field) {
    pdf_obj* v = pdf_field_inherited(ctx, field, PDF_NAME(V));
    pdf_obj* sf = pdf_dict_get(ctx, v, PDF_NAME(SubFilter));
    return pdf_is_name(ctx, sf) ? pdf_to_name(ctx, sf) : "";
}

// The record of a listed signature, through the verification entry (the
// rule for later revisions applies).
vpdf_signature_info* VerifyElement(PdfSignature* element, std::string* error) {
    vpdf_signature_info* info = nullptr;
    HRESULT hr = VerifyPdfSignature(element, &info);
    if (FAILED(hr) || !info) {
        char buf[64];
        snprintf(buf, sizeof(buf), "VerifyPdfSignature failed: 0x%08x", (unsigned)hr);
        *error = buf;
        return nullptr;
    }
    return info;
}

void PrintRecord(fz_context* ctx, PdfSignature* element, int index, bool dump, int64_t file_size) {
    pdf_obj* field = element->FieldObj();
    printf("signature: %d\n", index);
    // A widget's name is its field's: the nearest /T up the /Parent chain.
    pdf_obj* t = pdf_field_inherited(ctx, field, PDF_NAME(T));
    printf("field: %s\n", pdf_is_string(ctx, t) ? pdf_to_text_string(ctx, t) : "");
    printf("subfilter: %s\n", SubFilterOf(ctx, field));
    std::string error;
    vpdf_signature_info* info = VerifyElement(element, &error);
    if (!info) {
        // Listed all the same, not verified: the panel shows it so too.
        printf("verdict: 0\nerror: %s\n\n", error.c_str());
        return;
    }
    printf("kind: %d\n", info->kind);
    // A certification says which later changes it allows.
    if (int level = pdf_signature_certification_level(ctx, pdf_field_inherited(ctx, field, PDF_NAME(V)))) {
        static const char* const kAllows[] = {"", "no changes", "form filling and signing",
                                              "form filling, signing and annotations"};
        printf("certification: %d (%s)\n", level, kAllows[level]);
    }
    SES_Signature* r = info->ses_signature;
    // The one status the viewer shows for the signature (icon, banner,
    // headline).
    printf("verdict: %d\n", SES_Signature_overall_status(r));
    if (r) {
        printf("signature_status: %d\n", r->signature_status);
        printf("certificate_status: %d\n", r->cert_status);
        if (r->seal) {
            printf("seal_status: %d\n", r->seal->seal_status);
            printf("maker_certificate_status: %d\n", r->seal->maker_cert_status);
        }
        if (r->problem) {
            printf("problem: %s\n", r->problem);
        }
        printf("timestamp_status: %d\n", r->ts_status);
        if (r->ts_time > 0) {
            printf("timestamp_time: %lld\n", (long long)r->ts_time);
        }
        X509* signer = r->signer;
        char* display = x509_subject_display_name(signer);
        printf("signer: %s\n", display ? display : "");
        free(display);
        if (r->seal) {
            char* maker = x509_subject_display_name(SESeal_get_maker_x509(r->seal));
            printf("seal_maker: %s\n", maker ? maker : "");
            free(maker);
        }
        int64_t when =
            (r->kind == SES_KIND_GB || r->kind == SES_KIND_GM) ? SES_Signature_get_signing_time(r) : info->signing_time;
        printf("signing_time: %lld\n", (long long)when);
    } else {
        printf("signature_status: 0\n");
    }
    int64_t rev = pdf_signed_revision_size(ctx, field);
    printf("revision_size: %lld\n", (long long)rev);
    printf("file_size: %lld\n", (long long)file_size);
    printf("covers_whole_document: %s\n", rev == file_size ? "yes" : "no");
    if (dump && r && (r->kind == SES_KIND_GB || r->kind == SES_KIND_GM)) {
        DumpSeal(r);
    }
    pdf_drop_signature_info(ctx, info);
    printf("\n");
}

// The error for a document the engine would not open: one that needs a
// password names it.
int OpenFailure(const char* cmd, const PdfEngineImpl& engine, const std::string& file, const char* password) {
    if (engine.WasPasswordProtected()) {
        return password ? Fail("%s: cannot open %s: the password does not open it", cmd, file.c_str())
                        : Fail("%s: cannot open %s: it needs a password (--password)", cmd, file.c_str());
    }
    return Fail("%s: cannot open %s", cmd, file.c_str());
}

// The check's status, or INT_MIN with the message printed when it raised.
int CertStatus(fz_context* ctx,
               X509_STORE* store,
               STACK_OF(X509) * chain,
               X509* cert,
               int64_t at,
               int purpose,
               bool stamped) {
    int status = 0;
    fz_var(status);
    fz_try(ctx) {
        status = verify_certificate_at(ctx, store, chain, cert, at, purpose, stamped);
    }
    fz_catch(ctx) {
        Fail("certcheck: %s", fz_caught_message(ctx));
        status = INT_MIN;
    }
    return status;
}

int TsStatus(fz_context* ctx, const Bytes& token, const Bytes& data, X509_STORE* store, X509** tsa, int64_t* when) {
    int status = 0;
    fz_var(status);
    fz_try(ctx) {
        status =
            Timestamp_check_token_data(ctx, token.data(), token.size(), data.data(), data.size(), store, tsa, when);
    }
    fz_catch(ctx) {
        Fail("tscheck: %s", fz_caught_message(ctx));
        status = INT_MIN;
    }
    return status;
}

X509_STORE* StoreFrom(const std::vector<std::string>& trust) {
    X509_STORE* store = X509_STORE_new();
    for (const std::string& t : trust) {
        if (!AddTrust(store, t)) {
            fprintf(stderr, "vpdftool: cannot read trust anchors from %s\n", t.c_str());
        }
    }
    return store;
}

// Adds the CRLs of PEM files to the store and makes it check revocation of
// every certificate of a chain (each issuer's CRL must then be there).
bool AddCrls(X509_STORE* store, const std::vector<std::string>& crls) {
    for (const std::string& path : crls) {
        Bytes data;
        BIO* b = ReadFileBytes(path, &data) ? BIO_new_mem_buf(data.data(), (int)data.size()) : nullptr;
        int n = 0;
        while (X509_CRL* list = b ? PEM_read_bio_X509_CRL(b, nullptr, nullptr, nullptr) : nullptr) {
            X509_STORE_add_crl(store, list);
            X509_CRL_free(list);
            n++;
        }
        BIO_free(b);
        ERR_clear_error();
        if (n == 0) {
            Fail("cannot read a CRL from %s", path.c_str());
            return false;
        }
    }
    if (!crls.empty()) {
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    return true;
}

// The store the commands verify against: the anchors given, else what the
// viewer trusts, with the CRLs given; false when a CRL cannot be read.
bool SetUpTrustedStore(const std::vector<std::string>& trust, const std::vector<std::string>& crls) {
    gTrustedStore = trust.empty() ? BuildTrustedStore() : StoreFrom(trust);
    if (gTrustedStore && !AddCrls(gTrustedStore, crls)) {
        X509_STORE_free(gTrustedStore);
        gTrustedStore = nullptr;
        return false;
    }
    return true;
}

// One record per signature field of the engine's listing (the one the
// panel, the banner, sigtree and wf-verify show), in the panel's order: the
// unsigned fields, then the signed ones oldest first. A listing the memory
// bound cut short says so after the records, and the command fails: the
// document may hold signatures that were not reached.
int PrintListing(PdfEngineImpl& engine, const std::string& file, bool dump) {
    std::vector<PdfSignature*> order(engine.GetUnsignedSignatureFields()->begin(),
                                     engine.GetUnsignedSignatureFields()->end());
    order.insert(order.end(), engine.GetSignedSignatures()->begin(), engine.GetSignedSignatures()->end());
    const bool incomplete = engine.SignatureListingIncomplete();
    fz_context* ctx = engine.Ctx();
    std::lock_guard<ContextLock> guard(engine.contextLock);
    SignatureVerifySession session;
    struct stat st;
    int64_t size = stat(file.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
    int index = 0;
    for (PdfSignature* s : order) {
        PrintRecord(ctx, s, ++index, dump, size);
    }
    printf("signatures: %d\n", index);
    if (incomplete) {
        printf("listing: incomplete\nproblem: %s\n", PDF_SIGNATURE_LISTING_BOUND_PROBLEM);
        return Fail("verify: %s", PDF_SIGNATURE_LISTING_BOUND_PROBLEM);
    }
    return 0;
}

int CmdVerify(int argc, char** argv) {
    std::string file;
    std::vector<std::string> trust, crls;
    bool dump = false;
    const char* password = nullptr;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (a == "--trust" && i + 1 < argc) {
            trust.push_back(argv[++i]);
        } else if (a == "--crl" && i + 1 < argc) {
            crls.push_back(argv[++i]);
        } else if (a == "--dump") {
            dump = true;
        } else if (file.empty() && a[0] != '-') {
            file = a;
        } else {
            return Usage(*FindCommand("verify"));
        }
    }
    if (file.empty()) {
        return Usage(*FindCommand("verify"));
    }
    int rc = 0;
    {
        // The signatures the viewer lists, verified through the verification
        // entry as the viewer verifies them. A file the engine cannot open is
        // no document to give verdicts on: the viewer shows none either.
        PdfEngineImpl engine;
        CommandLinePassword pwdUI(password);
        wchar_t* wpath = text::Utf8ToWide(file.c_str());
        bool loaded = wpath && engine.Load(wpath, &pwdUI);
        free(wpath);
        if (!loaded) {
            return OpenFailure("verify", engine, file, password);
        }
        // A document without signature fields needs no trust anchors and no
        // cryptography: nothing of them is loaded for it.
        const bool nothing = engine.GetUnsignedSignatureFields()->Len() == 0 &&
                             engine.GetSignedSignatures()->Len() == 0;
        if (!nothing) {
            seal_util_init();
            if (!SetUpTrustedStore(trust, crls)) {
                return 1;
            }
        }
        rc = PrintListing(engine, file, dump);
    }
    if (gTrustedStore) {
        X509_STORE_free(gTrustedStore);
        gTrustedStore = nullptr;
    }
    return rc;
}

int CmdCertCheck(int argc, char** argv) {
    std::string cert, untrusted, crl;
    std::vector<std::string> trust;
    long long at = 0;
    bool stamped = false;
    int purpose = SIG_PURPOSE_SIGNER;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--trust" && i + 1 < argc) {
            trust.push_back(argv[++i]);
        } else if (a == "--untrusted" && i + 1 < argc) {
            untrusted = argv[++i];
        } else if (a == "--at" && i + 1 < argc) {
            at = atoll(argv[++i]);
        } else if (a == "--stamped") {
            stamped = true;
        } else if (a == "--purpose" && i + 1 < argc) {
            purpose = atoi(argv[++i]);
        } else if (a == "--crl" && i + 1 < argc) {
            crl = argv[++i];
        } else if (cert.empty() && a[0] != '-') {
            cert = a;
        } else {
            return Usage(*FindCommand("certcheck"));
        }
    }
    if (cert.empty()) {
        return Usage(*FindCommand("certcheck"));
    }
    seal_util_init();
    STACK_OF(X509)* leaf = sk_X509_new_null();
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (!LoadCerts(cert, leaf) || (!untrusted.empty() && !LoadCerts(untrusted, chain))) {
        sk_X509_pop_free(leaf, X509_free);
        sk_X509_pop_free(chain, X509_free);
        return Fail("certcheck: cannot read the certificates");
    }
    X509_STORE* store = trust.empty() ? nullptr : StoreFrom(trust);
    if (store && !crl.empty()) {
        Bytes data;
        BIO* b = ReadFileBytes(crl, &data) ? BIO_new_mem_buf(data.data(), (int)data.size()) : nullptr;
        X509_CRL* list = b ? PEM_read_bio_X509_CRL(b, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(b);
        if (!list) {
            X509_STORE_free(store);
            sk_X509_pop_free(leaf, X509_free);
            sk_X509_pop_free(chain, X509_free);
            return Fail("certcheck: cannot read the CRL %s", crl.c_str());
        }
        X509_STORE_add_crl(store, list);
        X509_CRL_free(list);
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
    }
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    int status = CertStatus(ctx, store, chain, sk_X509_value(leaf, 0), at, purpose, stamped);
    int rc = status == INT_MIN ? 1 : 0;
    if (rc == 0) {
        printf("certificate_status: %d\n", status);
    }
    fz_drop_context(ctx);
    X509_STORE_free(store);
    sk_X509_pop_free(leaf, X509_free);
    sk_X509_pop_free(chain, X509_free);
    return rc;
}

int CmdTsCheck(int argc, char** argv) {
    std::vector<std::string> files, trust;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--trust" && i + 1 < argc) {
            trust.push_back(argv[++i]);
        } else if (a[0] != '-') {
            files.push_back(a);
        } else {
            return Usage(*FindCommand("tscheck"));
        }
    }
    Bytes token, data;
    if (files.size() != 2 || !ReadFileBytes(files[0], &token) || !ReadFileBytes(files[1], &data)) {
        return Usage(*FindCommand("tscheck"));
    }
    seal_util_init();
    X509_STORE* store = trust.empty() ? nullptr : StoreFrom(trust);
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(
        ctx, [](void*, const char* msg) { fprintf(stderr, "warning: %s\n", msg); }, nullptr);
    int64_t when = 0;
    X509* tsa = nullptr;
    int status = TsStatus(ctx, token, data, store, &tsa, &when);
    int rc = status == INT_MIN ? 1 : 0;
    if (rc == 0) {
        printf("timestamp_status: %d\ntimestamp_time: %lld\n", status, (long long)when);
        char* name = x509_subject_display_name(tsa);
        printf("tsa: %s\n", name ? name : "");
        free(name);
    }
    X509_free(tsa);
    fz_drop_context(ctx);
    X509_STORE_free(store);
    return rc;
}

int CmdP7Check(int argc, char** argv) {
    if (argc < 1 || argc > 2) {
        return Usage(*FindCommand("p7check"));
    }
    Bytes der, data;
    if (!ReadFileBytes(argv[0], &der) || (argc == 2 && !ReadFileBytes(argv[1], &data))) {
        return Fail("p7check: cannot read the input");
    }
    int sm = 0;
    PKCS7* p7 = vp_d2i_pkcs7(der.data(), (long)der.size(), &sm);
    if (!p7) {
        return Fail("p7check: d2i_PKCS7() failed");
    }
    BIO* b = argc == 2 ? BIO_new_mem_buf(data.data(), (int)data.size()) : nullptr;
    X509* signer = nullptr;
    int r = PKCS7_verify_signature(nullptr, nullptr, p7, b, &signer);
    printf("result: %d\nsm_form: %d\n", r, sm);
    char* name = x509_subject_display_name(signer);
    printf("signer: %s\n", name ? name : "");
    free(name);
    X509_free(signer);
    BIO_free(b);
    PKCS7_free(p7);
    return 0;
}

void PrintTree(DocTosItem* node, int depth) {
    for (; node; node = node->next) {
        char* title = text::WideToUtf8(node->title);
        printf("%*s%s [status %d page %d%s]\n", depth * 2, "", title ? title : "", node->status, node->pageNo,
               node->hasStatusIcon ? " icon" : "");
        free(title);
        PrintTree(node->child, depth + 1);
    }
}

int CmdSigTree(int argc, char** argv) {
    std::string file;
    std::vector<std::string> trust, crls;
    int builds = 1;
    const char* password = nullptr;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (a == "--trust" && i + 1 < argc) {
            trust.push_back(argv[++i]);
        } else if (a == "--crl" && i + 1 < argc) {
            crls.push_back(argv[++i]);
        } else if (a == "--builds" && i + 1 < argc) {
            builds = atoi(argv[++i]);
        } else if (file.empty() && a[0] != '-') {
            file = a;
        } else {
            return Usage(*FindCommand("sigtree"));
        }
    }
    if (file.empty()) {
        return Usage(*FindCommand("sigtree"));
    }
    seal_util_init();
    // The tree verifies through the verification entry, as the viewer's.
    if (!SetUpTrustedStore(trust, crls)) {
        return 1;
    }
    InstallSignatureVerifier();
    int rc = 0;
    {
        wchar_t* path = text::Utf8ToWide(file.c_str());
        PdfEngineImpl engine;
        CommandLinePassword pwdUI(password);
        bool ok = engine.Load(path, &pwdUI);
        free(path);
        if (!ok) {
            rc = OpenFailure("sigtree", engine, file, password);
        } else {
            for (int b = 0; b < builds; b++) {
                SignatureVerifySession session;
                DocTosItem* tree = engine.GetSignatureTree();
                printf("tree: %d\n", b + 1);
                PrintTree(tree, 0);
                delete tree;
            }
            for (PdfSignature* s : *engine.GetSignedSignatures()) {
                printf("signed: page %d revision_size %d covers_whole_document %s field_revision_start %d\n", s->pageNo,
                       s->GetRevisionSize(), s->CoversWholeDocument() ? "yes" : "no", s->GetFieldRevisionStart());
            }
            for (PdfSignature* s : *engine.GetUnsignedSignatureFields()) {
                printf("unsigned: page %d revision_size %d\n", s->pageNo, s->GetRevisionSize());
            }
            printf("cache_entries: %zu\n", engine.GetVerificationCache()->Len());
            if (engine.SignatureListingIncomplete()) {
                printf("listing: incomplete\nproblem: %s\n", PDF_SIGNATURE_LISTING_BOUND_PROBLEM);
                rc = Fail("sigtree: %s", PDF_SIGNATURE_LISTING_BOUND_PROBLEM);
            }
        }
    }
    if (gTrustedStore) {
        X509_STORE_free(gTrustedStore);
        gTrustedStore = nullptr;
    }
    return rc;
}

void PrintToc(DocTocItem* node, int depth) {
    for (; node; node = node->next) {
        char* title = text::WideToUtf8(node->title);
        printf("%*s%s [id %d page %d%s]\n", depth * 2, "", title ? title : "", node->id, node->pageNo,
               node->open ? " open" : "");
        free(title);
        PrintToc(node->child, depth + 1);
    }
}

int CmdToc(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("toc"));
    }
    wchar_t* path = text::Utf8ToWide(argv[0]);
    PdfEngineImpl engine;
    bool ok = engine.Load(path);
    free(path);
    if (!ok) {
        return Fail("toc: cannot open %s", argv[0]);
    }
    printf("has_outline: %s\n", engine.HasOutline() ? "yes" : "no");
    DocTocItem* toc = engine.GetOutline();
    PrintToc(toc, 0);
    delete toc;
    return 0;
}

// The revisions of a file as its structure bounds them, one line each, and
// the revision each signature's ranges end (-1: none).
int CmdRevisions(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("revisions"));
    }
    wchar_t* path = text::Utf8ToWide(argv[0]);
    PdfEngineImpl engine;
    bool ok = engine.Load(path);
    free(path);
    if (!ok) {
        return Fail("revisions: cannot open %s", argv[0]);
    }
    std::vector<pdf_file_revision> revs;
    {
        std::lock_guard<ContextLock> guard(engine.contextLock);
        const std::vector<pdf_file_revision>* r = engine.FileRevisions();
        if (!r) {
            return Fail("revisions: cannot read %s", argv[0]);
        }
        revs = *r;
    }
    for (const pdf_file_revision& r : revs) {
        printf("revision: start %lld eof %lld end %lld\n", (long long)r.start, (long long)r.marker, (long long)r.end);
    }
    for (PdfSignature* s : *engine.GetSignedSignatures()) {
        int size = s->GetRevisionSize();
        printf("signed: page %d revision_size %d ends %d revision_start %d\n", s->pageNo, size,
               pdf_revision_ended_at(revs, size, 10), s->GetFieldRevisionStart());
    }
    return 0;
}

}  // namespace

VPDF_COMMAND(revisions,
             "revisions",
             "revisions FILE",
             "print the revisions of a file as its end markers and cross-reference chain bound them",
             CmdRevisions);
VPDF_COMMAND(toc, "toc", "toc FILE", "print the engine's outline tree (embedded files first)", CmdToc);
VPDF_COMMAND(sigtree,
             "sigtree",
             "sigtree FILE [--password PW] [--trust DIR|PEM]... [--crl PEM]... [--builds N]",
             "print the engine's signatures tree and signature revisions",
             CmdSigTree);
VPDF_COMMAND(verify,
             "verify",
             "verify FILE [--password PW] [--trust DIR|PEM]... [--crl PEM]... [--dump]",
             "verify every signature of a PDF and print its statuses",
             CmdVerify);
VPDF_COMMAND(certcheck,
             "certcheck",
             "certcheck CERT [--trust DIR|PEM]... [--untrusted PEM] [--at UNIXTIME [--stamped]] [--purpose N] [--crl PEM]",
             "status of a certificate chain as the signature checks map it",
             CmdCertCheck);
VPDF_COMMAND(tscheck,
             "tscheck",
             "tscheck TOKEN DATA [--trust DIR|PEM]...",
             "status of an RFC 3161 timestamp token (or reply) over data",
             CmdTsCheck);
VPDF_COMMAND(p7check, "p7check", "p7check P7 [DATA]", "verify a DER PKCS#7 signature (detached with DATA)", CmdP7Check);
