// sign: places seals and signs a PDF with the signature core, using a
// software signer over a PEM key and certificate in place of the key device:
// RSA PKCS#7 for the Adobe SubFilters (1 detached with signed attributes,
// 2 with the SHA-1 of the ranges as content), SM2 SignedData in the SM form
// with no signed attributes for 3..7.
//
//   sign IN OUT --key K --cert C --subfilter N --page P --rect x,y,w,h
//        [--rotation R] [--image seal.png [--group] [--opacity F]]
//        [--pieces left|right|leftright|topbottom --place P:x,y,w,h ...]
//        [--text T [--text2 T]] [--field NAME] [--view-rotation R]
//        [--reason T] [--location T] [--contact T] [--digest sha256]
//        [--chain PEM] [--tsr REPLY] [--fail-callback RC] [--p7-size N]
//
// OUT may be IN: the file is then signed in place. Otherwise IN is copied
// to OUT first. Rectangles are in the page's display space (points, top-left
// origin, page rotation applied).

#include "base/FileUtil.h"
#include "commands.h"
#include "seal/pdf-sign.h"
#include "signlib/DataSigning.h"
#include "signlib/ObjectIdentifiers.h"
#include "signlib/PKCS7SignedDataOperations.h"
#include "signlib/SMFileCertOperations.h"
#include "signlib/TimeStamp.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The state SignCallback reaches through its void* argument: the key, certificate and chain for
// real signing, the injected failure and forced size for test runs, and the values the report
// prints afterwards.
struct SoftSigner {
    // The key's type decides, in CmdSign, whether an SM2 Z value is computed and SM3 is forced as
    // the digest.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // Extra certificates from --chain. The stack is created empty in CmdSign before signing, and
    // only the RSA path adds these certificates to the PKCS#7.
    STACK_OF(X509) * chain = nullptr;
    Bytes tsr;           // timestamp reply to attach (test of sizes)
    int failRc = 0;      // non-zero: the callback fails with it
    int forcedSize = 0;  // non-zero: hand back this many bytes instead
    // Length of the last DER handed to the core, set by Hand; it stays 0 when nothing was handed.
    int p7Size = 0;
    // Hex of the digest the core passed, recorded before any failure injection or forced size
    // takes effect.
    std::string digestHex;
    // Set by the signing paths and printed to stderr after signing ends.
    std::string error;
};

// Hands a DER PKCS#7 to the core in a malloc'ed buffer.
int Hand(const unsigned char* der, int len, unsigned char** p7, int* p7Len, SoftSigner* s) {
    *p7 = (unsigned char*)malloc((size_t)len);
    // A failed allocation returns -1. SignRsa reports that as a signing failure, and SignSm2
    // passes it on.
    if (!*p7) {
        return -1;
    }
    memcpy(*p7, der, (size_t)len);
    *p7Len = len;
    // Recorded for the p7-size report line.
    s->p7Size = len;
    return 0;
}

// Builds an RSA PKCS#7 over the digest and hands its DER to the core. It returns 0 on success, and
// 3 to 6 or Hand's -1 mark where it failed.
int SignRsa(SoftSigner* s,
            int nid,
            const unsigned char* digest,
            int len,
            int subfilter,
            unsigned char** p7,
            int* p7Len) {
    // SubFilter 2 always hashes with SHA-1, whatever nid the core asks for; the other subfilters
    // use the core's nid. A nid OpenSSL doesn't know returns 3.
    const EVP_MD* md = subfilter == 2 ? EVP_sha1() : EVP_get_digestbynid(nid);
    if (!md) {
        s->error = "no digest for the signer";
        return 3;
    }
    PKCS7* pk = nullptr;
    // The result stays 4 unless a signing branch completes, so any failed OpenSSL step below
    // leaves it at 4.
    int rc = 4;
    BIO* data = BIO_new_mem_buf(digest, len);
    // PKCS7_PARTIAL lets the signer be added before PKCS7_final. PKCS7_BINARY keeps the bytes from
    // MIME canonicalisation, and PKCS7_NOSMIMECAP leaves out the capabilities attribute.
    const int flags = PKCS7_BINARY | PKCS7_NOSMIMECAP | PKCS7_PARTIAL;
    if (subfilter == 2) {
        // The SHA-1 of the ranges is the signed content.
        pk = PKCS7_sign(nullptr, nullptr, s->chain, data, flags);
        // PKCS7_final reads the data BIO, embeds the digest bytes as the content and signs them
        // with OpenSSL's default signed attributes.
        if (pk && PKCS7_sign_add_signer(pk, s->cert, s->key, md, flags) && PKCS7_final(pk, data, flags)) {
            rc = 0;
        }
    } else {
        // Detached: the digest of the ranges is the messageDigest attribute.
        pk = PKCS7_sign(nullptr, nullptr, s->chain, nullptr, flags | PKCS7_DETACHED);
        // PKCS7_NOATTR suppresses the default attributes, so three are added by hand: contentType
        // data, the current signing time, and messageDigest set to the digest as given.
        // PKCS7_SIGNER_INFO_sign then signs these three attributes.
        PKCS7_SIGNER_INFO* si = pk ? PKCS7_sign_add_signer(pk, s->cert, s->key, md, flags | PKCS7_NOATTR) : nullptr;
        if (si && PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) &&
            PKCS7_add0_attrib_signing_time(si, nullptr) && PKCS7_add1_attrib_digest(si, digest, len) &&
            PKCS7_SIGNER_INFO_sign(si) > 0) {
            // No content is stored in the PKCS#7.
            PKCS7_set_detached(pk, 1);
            rc = 0;
        }
    }
    // Runs only after a successful signature, and only when --tsr was given.
    if (rc == 0 && !s->tsr.empty()) {
        // The token over the signature value rides as an unsigned attribute.
        unsigned char* token = nullptr;
        uint32_t tokenLen = 0;
        // Only one signer info is added above, so index 0 is that one.
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(pk), 0);
        // A reply that cannot be decoded gives 5, which skips the DER encoding below.
        if (Decode_TimeStampResp(s->tsr.data(), (uint32_t)s->tsr.size(), &token, &tokenLen) != NORV_OK) {
            rc = 5;
        } else {
            ASN1_STRING* seq = ASN1_STRING_new();
            // The token's bytes are wrapped with the SEQUENCE type, so they are written unchanged
            // into the attribute.
            ASN1_STRING_set(seq, token, (int)tokenLen);
            PKCS7_add_attribute(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, seq);
            delete[] token;
        }
    }
    unsigned char* der = nullptr;
    // Encoding runs only on success; -1 marks that nothing was encoded.
    int derLen = rc == 0 ? i2d_PKCS7(pk, &der) : -1;
    if (derLen > 0) {
        rc = Hand(der, derLen, p7, p7Len, s);
    } else if (rc == 0) {
        rc = 6;
    }
    // Every nonzero result, including Hand's -1, gets the same message and dumps OpenSSL's error
    // queue to stderr.
    if (rc) {
        s->error = "PKCS#7 signing failed";
        ERR_print_errors_fp(stderr);
    }
    // Each of these frees accepts null, so this one cleanup serves every path.
    OPENSSL_free(der);
    PKCS7_free(pk);
    BIO_free(data);
    return rc;
}

// Signs the digest e directly with the SM2 key, with no signed attributes. It wraps the signature
// and the DER certificate in SM SignedData without the chain; 7 reports a signing failure and 8 an
// encoding failure.
int SignSm2(SoftSigner* s, const unsigned char* e, int len, unsigned char** p7, int* p7Len) {
    unsigned char* sig = nullptr;
    uint32_t sigLen = 0;
    if (SignHashWithSM2Key(s->key, e, (uint32_t)len, &sig, &sigLen) != NORV_OK) {
        s->error = "SM2 signing failed";
        return 7;
    }
    unsigned char* cert = nullptr;
    int certLen = i2d_X509(s->cert, &cert);
    unsigned char* der = nullptr;
    uint32_t derLen = 0;
    HRESULT hr = Encode_PKCS7Signature(kOidSMSignedData, kOidSMData, cert, (uint32_t)certLen, nullptr, 0, 0, kOidSM3,
                                       "1.2.156.10197.1.301.1", sig, sigLen, PKCS7_SIGNATURE_SM2_Q1_OCTETS, nullptr,
                                       &der, &derLen);
    OPENSSL_free(cert);
    delete[] sig;
    if (hr != NORV_OK) {
        s->error = "Encode_PKCS7Signature failed";
        return 8;
    }
    // Copied into a malloc buffer for the core, so the library's DER can be freed here.
    int rc = Hand(der, (int)derLen, p7, p7Len, s);
    delete[] der;
    return rc;
}

// Called by the core with the digest. It first records the digest, then lets an injected failure
// code or a forced size win over real signing. Otherwise subfilters up to 2 go to RSA and the rest
// to SM2. With --p7-size 100, the core receives 100 filler bytes and p7-size reports 100.
int SignCallback(int nid,
                 const unsigned char* digest,
                 int len,
                 int subfilter,
                 void* arg,
                 unsigned char** p7,
                 int* p7Len) {
    SoftSigner* s = (SoftSigner*)arg;
    s->digestHex = HexText(digest, (size_t)len);
    if (s->failRc) {
        return s->failRc;
    }
    if (s->forcedSize > 0) {
        Bytes blob((size_t)s->forcedSize, 0x30);
        return Hand(blob.data(), s->forcedSize, p7, p7Len, s);
    }
    return subfilter <= 2 ? SignRsa(s, nid, digest, len, subfilter, p7, p7Len) : SignSm2(s, digest, len, p7, p7Len);
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) with the default ID.
bool Sm2Z(X509* cert, unsigned char z[32]) {
    unsigned char* der = nullptr;
    int derLen = i2d_X509(cert, &der);
    unsigned char x[32], y[32];
    // xA and yA come from the public key in the certificate's DER.
    bool ok = derLen > 0 && GetPublicKeyXYFromSM2Cert(der, (uint32_t)derLen, x, y) == NORV_OK;
    OPENSSL_free(der);
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
    // a, b, xG and yG come from OpenSSL's SM2 curve.
    ok = ok && g && EC_GROUP_get_curve(g, p, a, b, nullptr) &&
         EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx, gy, nullptr);
    // The buffer holds 2 bytes of ENTL, 16 bytes of ID and six 32-byte numbers, 210 bytes in all.
    // The fixed offsets below hold only when kSM2DefaultUserId is 16 bytes long.
    unsigned char buf[2 + 16 + 6 * 32];
    if (ok) {
        size_t idLen = strlen(kSM2DefaultUserId);
        // ENTL is the ID length in bits, big-endian: 16 bytes give 128, so buf[0] is 0 and buf[1]
        // is 128.
        buf[0] = (unsigned char)((idLen * 8) >> 8);
        buf[1] = (unsigned char)(idLen * 8);
        memcpy(buf + 2, kSM2DefaultUserId, idLen);
        // Each number is left-padded with zeros to 32 bytes and placed at offsets 18, 50, 82 and
        // 114.
        BIGNUM* parts[] = {a, b, gx, gy};
        for (int i = 0; i < 4; i++) {
            BN_bn2binpad(parts[i], buf + 18 + 32 * i, 32);
        }
        // xA at offset 146 and yA at 178 complete the 210 bytes.
        memcpy(buf + 18 + 128, x, 32);
        memcpy(buf + 18 + 160, y, 32);
        unsigned int n = 0;
        // Z is SM3 over the whole buffer, and the result must be exactly 32 bytes.
        ok = EVP_Digest(buf, sizeof(buf), z, &n, EVP_sm3(), nullptr) && n == 32;
    }
    BN_free(p), BN_free(a), BN_free(b), BN_free(gx), BN_free(gy);
    EC_GROUP_free(g);
    return ok;
}

// Reads four comma-separated floats x,y,w,h. x and y may be negative, but w and h may not, so
// "10,20,-5,30" fails.
bool ParseRect(const std::string& text, float v[4]) {
    return sscanf(text.c_str(), "%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3]) == 4 && v[2] >= 0 && v[3] >= 0;
}

// A seal position: a 1-based page, plus x, y, w and h as ParseRect reads them.
struct Place {
    int page;
    float r[4];
};

// Searches the pages in order for the first widget whose T entry equals name. The matching page
// stays loaded and goes to the caller through pageOut for dropping; every page searched without a
// match is dropped. Returns null when no widget matches.
pdf_annot* FindField(fz_context* ctx, pdf_document* doc, const char* name, pdf_page** pageOut) {
    int count = pdf_count_pages(ctx, doc);
    for (int i = 0; i < count; i++) {
        pdf_page* page = pdf_load_page(ctx, doc, i);
        for (pdf_annot* w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
            pdf_obj* obj = pdf_annot_obj(ctx, w);
            const char* t = pdf_dict_get_text_string(ctx, obj, PDF_NAME(T));
            if (strcmp(t, name) == 0) {
                *pageOut = page;
                return w;
            }
        }
        fz_drop_page(ctx, &page->super);
    }
    return nullptr;
}

// Parses and checks the options, then loads the key, certificate, chain and timestamp reply, and
// settles SM2 and the digest. It copies IN into OUT's temporary file and signs that file through
// the core. The file is renamed over OUT only when signing succeeded, and then the report is
// printed.
int CmdSign(int argc, char** argv) {
    const Command& cmd = *FindCommand("sign");
    if (argc < 2) {
        return Usage(cmd);
    }
    std::string in = argv[0], out = argv[1];
    std::string keyPath, certPath, imagePath, field, text1, text2, reason, location, contact, digestName = "sha256";
    std::string chainPath, tsrPath, pieces;
    const char* password = "";  // argv's own, not copied
    // kind -1 means no --kind was given; the kind is chosen after parsing.
    int subfilter = 0, rotation = 0, viewRotation = 0, group = 0, failRc = 0, forcedSize = 0, kind = -1;
    float opacity = 1;
    // places[0] is filled by --page and --rect, and each --place appends another entry.
    std::vector<Place> places(1, Place{0, {0, 0, 0, 0}});
    bool haveRect = false;
    for (int i = 2; i < argc; i++) {
        std::string o = argv[i];
        if (o == "--group") {
            group = 1;
            continue;
        }
        // Every option except --group takes a value, and a trailing option without one prints the
        // usage.
        if (i + 1 >= argc) {
            return Usage(cmd);
        }
        std::string v = argv[++i];
        if (o == "--key") {
            keyPath = v;
        } else if (o == "--cert") {
            certPath = v;
        } else if (o == "--subfilter") {
            subfilter = atoi(v.c_str());
        } else if (o == "--page") {
            places[0].page = atoi(v.c_str());
        } else if (o == "--rect") {
            if (!ParseRect(v, places[0].r)) {
                return Fail("sign: --rect wants x,y,w,h");
            }
            haveRect = true;
        } else if (o == "--place") {
            Place p;
            size_t colon = v.find(':');
            if (colon == std::string::npos || !ParseRect(v.substr(colon + 1), p.r)) {
                return Fail("sign: --place wants P:x,y,w,h");
            }
            p.page = atoi(v.substr(0, colon).c_str());
            places.push_back(p);
        } else if (o == "--pieces") {
            pieces = v;
        } else if (o == "--kind") {
            kind = atoi(v.c_str());
        } else if (o == "--rotation") {
            rotation = atoi(v.c_str());
        } else if (o == "--view-rotation") {
            viewRotation = atoi(v.c_str());
        } else if (o == "--image") {
            imagePath = v;
        } else if (o == "--opacity") {
            opacity = strtof(v.c_str(), nullptr);
        } else if (o == "--text") {
            text1 = v;
        } else if (o == "--text2") {
            text2 = v;
        } else if (o == "--field") {
            field = v;
        } else if (o == "--password") {
            // argv[i] here is the value, because i was advanced above.
            password = argv[i];
        } else if (o == "--reason") {
            reason = v;
        } else if (o == "--location") {
            location = v;
        } else if (o == "--contact") {
            contact = v;
        } else if (o == "--digest") {
            digestName = v;
        } else if (o == "--chain") {
            chainPath = v;
        } else if (o == "--tsr") {
            tsrPath = v;
        } else if (o == "--fail-callback") {
            failRc = atoi(v.c_str());
        } else if (o == "--p7-size") {
            forcedSize = atoi(v.c_str());
        } else {
            return Usage(cmd);
        }
    }
    // The key and certificate are always required. Without --field, a rectangle and a page of at
    // least 1 are also needed.
    if (keyPath.empty() || certPath.empty() || (field.empty() && (!haveRect || places[0].page < 1))) {
        return Usage(cmd);
    }
    // left gives 4, right 5, leftright 6 and topbottom 7, replacing any --kind.
    if (!pieces.empty()) {
        const char* names[] = {"left", "right", "leftright", "topbottom"};
        for (int k = 0; k < 4; k++) {
            if (pieces == names[k]) {
                kind = 4 + k;
            }
        }
        if (kind < 4) {
            return Fail("sign: --pieces is one of left, right, leftright, topbottom");
        }
    }
    if (kind < 0) {
        // Without --kind or --pieces, an image gives 3; otherwise text gives 1; otherwise 0.
        kind = !imagePath.empty() ? 3 : !text1.empty() ? 1 : 0;
    }

    SoftSigner signer;
    signer.failRc = failRc;
    signer.forcedSize = forcedSize;
    BIO* kb = BIO_new_file(keyPath.c_str(), "rb");
    // A file that cannot be opened leaves the BIO null, so the key or certificate stays null and
    // the check below fails.
    signer.key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(kb);
    BIO* cb = BIO_new_file(certPath.c_str(), "rb");
    signer.cert = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(cb);
    if (!signer.key || !signer.cert) {
        return Fail("sign: cannot read the key or the certificate");
    }
    // The chain exists even without --chain, so the signer always has a stack to pass.
    signer.chain = sk_X509_new_null();
    if (!chainPath.empty()) {
        BIO* chb = BIO_new_file(chainPath.c_str(), "rb");
        while (X509* x = chb ? PEM_read_bio_X509(chb, nullptr, nullptr, nullptr) : nullptr) {
            sk_X509_push(signer.chain, x);
        }
        // Reading stops at the first failed certificate read, which leaves an error queued.
        // Clearing it keeps SignRsa's error dump limited to its own failures.
        ERR_clear_error();
        BIO_free(chb);
    }
    // The timestamp reply is read whole into the signer for SignRsa to decode.
    if (!tsrPath.empty() && !ReadFileBytes(tsrPath, &signer.tsr)) {
        return Fail("sign: cannot read %s", tsrPath.c_str());
    }
    // SM2 is detected from the key, not from --subfilter. An SM2 key needs its Z value, which is
    // computed from the certificate before signing.
    const bool sm2 = EVP_PKEY_is_a(signer.key, "SM2");
    unsigned char z[32];
    if (sm2 && !Sm2Z(signer.cert, z)) {
        return Fail("sign: cannot compute the SM2 Z value");
    }
    // --digest must name an OpenSSL digest even with an SM2 key; in that case its nid is then
    // replaced by SM3's.
    const EVP_MD* md = EVP_get_digestbyname(digestName.c_str());
    if (!md) {
        return Fail("sign: unknown digest %s", digestName.c_str());
    }
    int digestNid = EVP_MD_get_type(md);
    if (sm2) {
        digestNid = NID_ChinaSM3;
    }

    // The signed file is built in a temporary file beside the target (a copy
    // of the source, signed there) and only then renamed over it: a kill at
    // any moment leaves the target as it was or completely signed, also when
    // it is the source itself. The signing save, handed that file, appends
    // to it in place (see FileReplacer): one temporary file for the target,
    // which the next write of the target removes if a kill left it.
    // From Begin to the rename the target is locked: another `sign` of the
    // same file waits, and then signs the file this one wrote (the source is
    // read only below, under the lock), so every signer's signature stays.
    FileReplacer target;
    if (!target.Begin(out.c_str())) {
        return Fail("sign: cannot write %s: %s", out.c_str(), target.ErrorText().c_str());
    }
    target.RefuseIfChanged();  // a writer that ignores the lock
    {
        int source = open(in.c_str(), O_RDONLY | O_CLOEXEC);
        bool copied = source >= 0 && target.CopyFrom(source);
        // errno is read before close, which may change it. After a failed copy, the replacer's own
        // error is reported instead.
        int e = source < 0 ? errno : target.Error();
        if (source >= 0) {
            close(source);
        }
        if (!copied) {
            return Fail("sign: cannot copy %s to %s: %s", in.c_str(), out.c_str(), strerror(e));
        }
    }
    // All MuPDF work below reads and signs this temporary copy, never OUT itself.
    const char* signing = target.TempPath();

    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        return Fail("sign: cannot create a MuPDF context");
    }
    fz_register_document_handlers(ctx);
    pdf_document* doc = nullptr;
    fz_image* image = nullptr;
    std::vector<pdf_page*> pages;
    pdf_page* fieldPage = nullptr;
    int rc = 0;
    int widgets = 0;
    int errorDetail = 0;
    pdf_sign_error code = PDF_SIGN_OK;
    // pos is sized once, so the pointers that list takes into it stay valid.
    std::vector<SigPos> pos(places.size());
    std::vector<SigPos*> list;
    // Each text is a strdup copy, or null when its option was empty.
    pdf_sign_details details = {reason.empty() ? nullptr : strdup(reason.c_str()),
                                location.empty() ? nullptr : strdup(location.c_str()),
                                contact.empty() ? nullptr : strdup(contact.c_str())};
    // Zeroed so that unset fields, the image among them, start empty; the image is set once it is
    // loaded.
    pdf_sign_appearance app = {};
    app.kind = kind;
    app.first_text = text1.empty() ? nullptr : text1.c_str();
    app.second_text = text2.empty() ? nullptr : text2.c_str();
    app.group = group;
    app.opacity = opacity;
    // Only plain data lives across the MuPDF frames below.
    SigPos** listData = nullptr;
    // fz_var keeps these locals correct when an error longjmps into fz_always or fz_catch.
    fz_var(doc);
    fz_var(image);
    fz_var(fieldPage);
    fz_var(widgets);
    fz_var(subfilter);
    fz_var(rotation);
    fz_var(viewRotation);
    fz_var(digestNid);
    fz_var(rc);
    fz_var(password);
    fz_try(ctx) {
        // The inner block drops this stream reference whether or not opening succeeds, and
        // rethrows any error to the outer catch.
        fz_stream* file = vp_open_block_file(ctx, signing);
        fz_try(ctx) {
            doc = pdf_open_document_with_stream(ctx, file);
            // The message depends on whether a non-empty --password was given.
            if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, password)) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "%s", *password ? "wrong password" : "a password is needed");
            }
        }
        fz_always(ctx) {
            fz_drop_stream(ctx, file);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
        if (!imagePath.empty()) {
            image = fz_new_image_from_file(ctx, imagePath.c_str());
            app.image = image;
        }
        if (!field.empty()) {
            pdf_annot* w = FindField(ctx, doc, field.c_str(), &fieldPage);
            if (!w) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "no signature field named %s", field.c_str());
            }
            // An existing field gets exactly one signature, so widgets is 1.
            pdf_sign_existing_widget(ctx, doc, signing, viewRotation, subfilter, w, &app, &details, digestNid,
                                     sm2 ? z : nullptr, SignCallback, &signer);
            widgets = 1;
        } else {
            for (size_t i = 0; i < places.size(); i++) {
                // Place pages are 1-based while MuPDF's are 0-based. Every loaded page is kept in
                // pages so it can be dropped later.
                pdf_page* page = pdf_load_page(ctx, doc, places[i].page - 1);
                pages.push_back(page);
                SigPos& p = pos[i];
                p.image = image;
                p.page = page;
                p.page_no = places[i].page;
                p.x0 = places[i].r[0];
                p.y0 = places[i].r[1];
                // Width and height become corners: --rect 100,50,80,40 gives x0 100, y0 50, x1 180
                // and y1 90.
                p.x1 = places[i].r[0] + places[i].r[2];
                p.y1 = places[i].r[1] + places[i].r[3];
                p.rotation = rotation;
                list.push_back(&p);
            }
            // A null pointer ends the list for the core.
            list.push_back(nullptr);
            listData = list.data();
            pdf_sign_new_widgets(ctx, doc, signing, subfilter, listData, &app, &details, digestNid, sm2 ? z : nullptr,
                                 SignCallback, &signer);
            widgets = (int)places.size();
        }
    }
    fz_always(ctx) {
        // Pages, image and document are dropped on both the success and the error path; MuPDF's
        // drop functions accept null.
        for (pdf_page* p : pages) {
            fz_drop_page(ctx, &p->super);
        }
        if (fieldPage) {
            fz_drop_page(ctx, &fieldPage->super);
        }
        fz_drop_image(ctx, image);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
        // The core's error code and detail are printed along with MuPDF's message, and rc 1 skips
        // the Commit below.
        code = pdf_sign_last_error(&errorDetail);
        fprintf(stderr, "vpdftool: sign: %s\n", fz_caught_message(ctx));
        fprintf(stderr, "error-code: %d\nerror-detail: %d\n", (int)code, errorDetail);
        rc = 1;
    }
    // The context is dropped only after the document, pages and image it created have been
    // dropped.
    fz_drop_context(ctx);
    pdf_clear_sign_details(&details);
    if (!signer.error.empty()) {
        fprintf(stderr, "vpdftool: sign: signer: %s\n", signer.error.c_str());
    }
    EVP_PKEY_free(signer.key);
    X509_free(signer.cert);
    sk_X509_pop_free(signer.chain, X509_free);
    // Commit only follows a successful signing, so a failed run never renames the temporary file
    // over OUT.
    if (rc == 0 && !target.Commit()) {
        fprintf(stderr, "vpdftool: sign: cannot write %s: %s\n", out.c_str(), target.ErrorText().c_str());
        rc = 1;
    }
    if (rc == 0) {
        // Signed and in place; written without a lock, or the folder's
        // sync failed after the rename.
        std::string warnings = target.WarningText(out + " is signed");
        for (size_t at = 0; at < warnings.size();) {
            size_t end = warnings.find('\n', at);
            fprintf(stderr, "vpdftool: sign: %s\n", warnings.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
    // digest is the last digest the callback saw, and p7-size is the length last handed over; with
    // --p7-size N, it reports N.
    if (rc == 0) {
        printf("file: %s\n", out.c_str());
        printf("subfilter: %s\n", pdf_sign_subfilter_name(subfilter));
        printf("widgets: %d\n", widgets);
        printf("digest: %s\n", signer.digestHex.c_str());
        printf("p7-size: %d\n", signer.p7Size);
    }
    return rc;
}

}  // namespace

VPDF_COMMAND(pdfsign,
             "sign",
             "sign IN OUT --key K --cert C --subfilter N (--page P --rect x,y,w,h | --field NAME) [--rotation R] "
             "[--image PNG [--group] [--opacity F]] [--pieces left|right|leftright|topbottom --place P:x,y,w,h ...] "
             "[--text T [--text2 T]] [--view-rotation R] [--reason T] [--location T] [--contact T] [--digest NAME] "
             "[--chain PEM] [--tsr REPLY] [--fail-callback RC] [--p7-size N] [--password PW] [--kind N]",
             "place seals and sign a PDF with a software signer (RSA for SubFilters 1-2, SM2 for 3-7)",
             CmdSign,
             "  IN OUT             the PDF and the signed copy (OUT may be IN: signed in place)\n"
             "  --key K --cert C   the signer's PEM key and certificate\n"
             "  --subfilter N      1-2 RSA PKCS#7 (detached, SHA-1 content), 3-7 SM2 SignedData\n"
             "  --page P --rect x,y,w,h  where the seal goes (points, top-left origin, page rotation applied)\n"
             "  --field NAME       sign the existing signature field NAME instead\n"
             "  --rotation R       the seal's rotation; --view-rotation R the view's when it was placed\n"
             "  --image PNG        the seal image; --group puts it in a transparency group, --opacity F\n"
             "  --pieces KIND --place P:x,y,w,h ...  a cross-page seal cut left, right, leftright or topbottom\n"
             "  --text T, --text2 T  text appearances\n"
             "  --kind N           the appearance kind (default from the options: 3 image, 1 text, 0 none)\n"
             "  --reason T, --location T, --contact T  the signature's texts\n"
             "  --digest NAME      an OpenSSL digest name (default sha256)\n"
             "  --chain PEM        certificates added to the signature\n"
             "  --tsr REPLY        a timestamp reply whose token is added\n"
             "  --fail-callback RC the signer fails with RC (for the failure paths)\n"
             "  --p7-size N        the signer hands back N filler bytes in place of a signature\n"
             "  --password PW      the document's password\n");
