// What the verification reuses between signatures: certificates decoded
// once for every PKCS#7 that carries the same bytes, and chain verdicts
// reached once for the same question. Each answer must be the one a fresh
// decode or a fresh check gives.

#include "seal/pdf-verify.h"
#include "seal/seal-util.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Ctx {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ~Ctx() { fz_drop_context(ctx); }
};

EVP_PKEY* NewKey() {
    return EVP_RSA_gen(1024);
}

// A certificate for name signed by issuer's key (itself when null), valid
// from 2020-01-01 to 2030-01-01, with the given key usage ("" for none).
X509* NewCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, bool ca, const char* usage) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), (long)std::hash<std::string>()(name) & 0x7fffffff);
    ASN1_TIME_set(X509_getm_notBefore(x), 1577836800);
    ASN1_TIME_set(X509_getm_notAfter(x), 1893456000);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, (const unsigned char*)name, -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : n);
    X509_set_pubkey(x, key);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (*usage) {
        add(NID_key_usage, usage);
    }
    X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
    return x;
}

Bytes Der(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

Bytes Der(PKCS7* p7) {
    unsigned char* p = nullptr;
    int n = p7 ? i2d_PKCS7(p7, &p) : 0;
    Bytes out;
    if (n > 0) {
        out.assign(p, p + n);
    }
    OPENSSL_free(p);
    return out;
}

// A detached PKCS#7 signature over data carrying the given certificates.
Bytes SignedData(X509* signer, EVP_PKEY* key, const std::vector<X509*>& extra, const char* data) {
    STACK_OF(X509)* certs = sk_X509_new_null();
    for (X509* x : extra) {
        sk_X509_push(certs, x);
    }
    BIO* in = BIO_new_mem_buf(data, -1);
    PKCS7* p7 = PKCS7_sign(signer, key, certs, in, PKCS7_DETACHED | PKCS7_BINARY);
    Bytes out = Der(p7);
    PKCS7_free(p7);
    BIO_free(in);
    sk_X509_free(certs);
    return out;
}

// Where needle starts in hay.
size_t Find(const Bytes& hay, const Bytes& needle) {
    auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return at == hay.end() ? std::string::npos : (size_t)(at - hay.begin());
}

struct Pki {
    EVP_PKEY* rootKey = NewKey();
    EVP_PKEY* leafKey = NewKey();
    EVP_PKEY* otherKey = NewKey();
    X509* root = NewCert(rootKey, "Reuse Root", nullptr, nullptr, true, "critical,keyCertSign,cRLSign");
    X509* leaf = NewCert(leafKey, "Reuse Signer", root, rootKey, false, "critical,digitalSignature");
    // Same subject and issuer, another key: a look-alike of the signer.
    X509* twin = NewCert(otherKey, "Reuse Signer", root, otherKey, false, "critical,digitalSignature");
    X509* encipher = NewCert(otherKey, "Reuse Encipherer", root, rootKey, false, "critical,keyEncipherment");
    ~Pki() {
        for (X509* x : {root, leaf, twin, encipher}) {
            X509_free(x);
        }
        for (EVP_PKEY* k : {rootKey, leafKey, otherKey}) {
            EVP_PKEY_free(k);
        }
    }
};

// Every PKCS#7 decodes to what OpenSSL's own decoding of the same bytes
// gives, certificates included, whether its certificates were seen before,
// differ from those seen by one byte, or do not decode at all.
TEST(VerifyReuse, SignedDataDecodesAsOpenSslDecodesIt) {
    Pki pki;
    const Bytes plain = SignedData(pki.leaf, pki.leafKey, {pki.root}, "one");
    const Bytes again = SignedData(pki.leaf, pki.leafKey, {pki.root}, "two");
    const Bytes noExtra = SignedData(pki.leaf, pki.leafKey, {}, "three");
    // The signer's certificate with one byte of its signature changed: it
    // still decodes, and must not come back as the cached original.
    Bytes altered = plain;
    const Bytes leafDer = Der(pki.leaf);
    size_t at = Find(altered, leafDer);
    ASSERT_NE(at, std::string::npos);
    altered[at + leafDer.size() - 3] ^= 0x01;
    // A certificate whose inner length is broken: nothing decodes.
    Bytes broken = plain;
    broken[at + 5] ^= 0x40;
    Bytes padded = again;
    padded.resize(padded.size() + 512, 0);  // the zeros after the DER in a signature's Contents
    const struct {
        const char* name;
        const Bytes& der;
    } kCases[] = {{"first", plain},   {"same certificates", again}, {"signer only", noExtra}, {"altered", altered},
                  {"broken", broken}, {"padded", padded},           {"first again", plain}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const unsigned char* p = c.der.data();
        PKCS7* want = d2i_PKCS7(nullptr, &p, (long)c.der.size());
        int sm = -1;
        PKCS7* got = vp_d2i_pkcs7(c.der.data(), (long)c.der.size(), &sm);
        ASSERT_EQ(got != nullptr, want != nullptr);
        if (got) {
            EXPECT_EQ(sm, 0);
            EXPECT_EQ(Der(got), Der(want));
            ASSERT_EQ(sk_X509_num(got->d.sign->cert), sk_X509_num(want->d.sign->cert));
            for (int i = 0; i < sk_X509_num(want->d.sign->cert); i++) {
                EXPECT_EQ(Der(sk_X509_value(got->d.sign->cert, i)), Der(sk_X509_value(want->d.sign->cert, i)));
            }
        }
        PKCS7_free(got);
        PKCS7_free(want);
    }
    // The altered signer's signature does not verify against its issuer;
    // the original's does: each decode kept its own bytes.
    PKCS7* a = vp_d2i_pkcs7(altered.data(), (long)altered.size(), nullptr);
    PKCS7* o = vp_d2i_pkcs7(plain.data(), (long)plain.size(), nullptr);
    ASSERT_TRUE(a && o);
    EVP_PKEY* rootPub = X509_get0_pubkey(pki.root);
    EXPECT_EQ(X509_verify(sk_X509_value(o->d.sign->cert, 0), rootPub) == 1 ||
                  X509_verify(sk_X509_value(o->d.sign->cert, 1), rootPub) == 1,
              true);
    for (int i = 0; i < sk_X509_num(a->d.sign->cert); i++) {
        X509* x = sk_X509_value(a->d.sign->cert, i);
        if (Der(x) != Der(pki.root)) {
            EXPECT_NE(X509_verify(x, rootPub), 1);
        }
    }
    PKCS7_free(a);
    PKCS7_free(o);
}

// Collects the warnings a check gives.
void KeepWarning(void* user, const char* message) {
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// Each question gets its own answer, however often the same certificate is
// asked about: another time, purpose, store, store content or candidate
// list is another question, and an answer given again repeats the check's
// warnings.
TEST(VerifyReuse, ChainVerdictsAreKeptPerQuestion) {
    Pki pki;
    Ctx c;
    std::vector<std::string> warnings;
    fz_set_warning_callback(c.ctx, KeepWarning, &warnings);
    const int64_t inside = 1700000000, after = 1900000000;
    X509_STORE* trusted = X509_STORE_new();
    X509_STORE_add_cert(trusted, pki.root);
    X509_STORE* empty = X509_STORE_new();
    STACK_OF(X509)* withRoot = sk_X509_new_null();
    sk_X509_push(withRoot, pki.root);
    const struct {
        const char* name;
        X509_STORE* store;
        STACK_OF(X509) * untrusted;
        X509* cert;
        int64_t at;
        int purpose;
        int want;
    } kCases[] = {
        {"valid", trusted, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER, 1},
        {"expired at a later time", trusted, nullptr, pki.leaf, after, SIG_PURPOSE_SIGNER, -40},
        {"valid again", trusted, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER, 1},
        {"look-alike signer", trusted, nullptr, pki.twin, inside, SIG_PURPOSE_SIGNER, -100},
        {"no anchor", empty, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER, -20},
        {"no anchor, root offered as untrusted", empty, withRoot, pki.leaf, inside, SIG_PURPOSE_SIGNER, -20},
        {"key usage", trusted, nullptr, pki.encipher, inside, SIG_PURPOSE_SIGNER, -30},
        {"key usage, timestamp purpose", trusted, nullptr, pki.encipher, inside, SIG_PURPOSE_TIMESTAMP, -20},
    };
    for (int round = 0; round < 2; round++) {
        for (const auto& k : kCases) {
            SCOPED_TRACE(std::string(k.name) + (round ? " (asked again)" : ""));
            warnings.clear();
            EXPECT_EQ(verify_certificate(c.ctx, k.store, k.untrusted, k.cert, k.at, k.purpose), k.want);
            std::vector<std::string> first = warnings;
            warnings.clear();
            EXPECT_EQ(verify_certificate(c.ctx, k.store, k.untrusted, k.cert, k.at, k.purpose), k.want);
            EXPECT_EQ(warnings, first);
            // OpenSSL's failures warn; the key-usage rule applied after a
            // valid chain does not.
            EXPECT_EQ(first.empty(), k.want == 1 || k.want == -30);
        }
    }
    // The anchor added later is seen; a store made after another was freed
    // (which may take its address) starts with nothing known of it.
    X509_STORE_add_cert(empty, pki.root);
    EXPECT_EQ(verify_certificate(c.ctx, empty, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), 1);
    X509_STORE_free(trusted);
    X509_STORE* fresh = X509_STORE_new();
    EXPECT_EQ(verify_certificate(c.ctx, fresh, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), -20);
    // Revocation checking asked of the store is another question.
    X509_STORE_add_cert(fresh, pki.root);
    EXPECT_EQ(verify_certificate(c.ctx, fresh, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), 1);
    X509_STORE_set_flags(fresh, X509_V_FLAG_CRL_CHECK);
    EXPECT_EQ(verify_certificate(c.ctx, fresh, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), -20);
    X509_STORE_free(fresh);
    X509_STORE_free(empty);
    sk_X509_free(withRoot);
    fz_set_warning_callback(c.ctx, nullptr, nullptr);
}

// A list by the root, current from 2020 to 2030, revoking SERIAL (none: 0).
X509_CRL* NewCrl(const Pki& pki, long serial) {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(pki.root));
    ASN1_TIME* from = ASN1_TIME_set(nullptr, 1577836800);
    ASN1_TIME* until = ASN1_TIME_set(nullptr, 1893456000);
    X509_CRL_set1_lastUpdate(crl, from);
    X509_CRL_set1_nextUpdate(crl, until);
    if (serial) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* n = ASN1_INTEGER_new();
        ASN1_INTEGER_set(n, serial);
        X509_REVOKED_set_serialNumber(r, n);
        X509_REVOKED_set_revocationDate(r, from);
        X509_CRL_add0_revoked(crl, r);
        ASN1_INTEGER_free(n);
    }
    ASN1_TIME_free(from);
    ASN1_TIME_free(until);
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, pki.rootKey, EVP_sha256());
    return crl;
}

// A store whose list is replaced by another holds as many objects as
// before: the verdict reached over the first list is not the answer over
// the second, either way round.
TEST(VerifyReuse, ChainVerdictsFollowAReplacedList) {
    Pki pki;
    Ctx c;
    fz_set_warning_callback(c.ctx, [](void*, const char*) {}, nullptr);
    const int64_t inside = 1700000000;
    long leafSerial = ASN1_INTEGER_get(X509_get0_serialNumber(pki.leaf));
    X509_CRL* clean = NewCrl(pki, 0);
    X509_CRL* revoking = NewCrl(pki, leafSerial);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, pki.root);
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
    // Puts CRL in the store in place of the list it holds.
    auto swap = [&](X509_CRL* crl) {
        ASSERT_EQ(X509_STORE_lock(store), 1);
        STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
        for (int i = sk_X509_OBJECT_num(objs) - 1; i >= 0; i--) {
            if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objs, i)) == X509_LU_CRL) {
                X509_OBJECT_free(sk_X509_OBJECT_delete(objs, i));
            }
        }
        X509_STORE_unlock(store);
        ASSERT_EQ(X509_STORE_add_crl(store, crl), 1);
        ASSERT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 2);
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "again" : "first");
        swap(clean);
        EXPECT_EQ(verify_certificate(c.ctx, store, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), SIG_STATUS_VALID);
        swap(revoking);
        EXPECT_EQ(verify_certificate(c.ctx, store, nullptr, pki.leaf, inside, SIG_PURPOSE_SIGNER), SIG_STATUS_REVOKED);
    }
    X509_STORE_free(store);
    X509_CRL_free(clean);
    X509_CRL_free(revoking);
    fz_set_warning_callback(c.ctx, nullptr, nullptr);
}

}  // namespace

namespace {

// A PDF whose object 3 is the given text ("3 0 obj" ... "endobj" included).
std::string PdfWithObject(const std::string& obj3) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> at;
    auto add = [&](const std::string& text) {
        at.push_back(pdf.size());
        pdf += text;
    };
    add("1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n");
    add("2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n");
    add(obj3);
    size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t o : at) {
        char line[32];
        snprintf(line, sizeof(line), "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<</Size 4/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string Hex(size_t bytes, const char* sep = "") {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; i++) {
        out += kDigits[(i * 7 + 3) % 16];
        out += kDigits[(i * 13 + 5) % 16];
        if (*sep && i % 32 == 31) {
            out += sep;
        }
    }
    return out;
}

// Object 3 of the PDF as MuPDF reads it (read is false), or after
// pdf_preload_signature_value; *fast tells whether the preload read it.
pdf_obj* ReadObject3(fz_context* ctx, const std::string& pdf, bool preload, bool* fast, pdf_document** doc) {
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    *doc = pdf_open_document_with_stream(ctx, stm);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    if (preload) {
        pdf_preload_signature_value(ctx, *doc, 3);
        *fast = pdf_get_xref_entry(ctx, *doc, 3)->obj != nullptr;
    }
    return pdf_load_object(ctx, *doc, 3);
}

// The fast reading of a signature dictionary gives MuPDF's own object for
// every text, and takes only the texts it reads exactly.
TEST(VerifyReuse, SignatureDictionaryReadsAsMuPdfReadsIt) {
    const std::string h = Hex(8192);
    const struct {
        const char* name;
        std::string text;
        bool fast;
    } kCases[] = {
        {"plain", "3 0 obj\n<</Type/Sig/Contents<" + h + ">/ByteRange[0 10 20 30]>>\nendobj\n", true},
        {"white space in the digits", "3 0 obj <</Contents <" + Hex(4096, "\r\n ") + "\t>>> endobj\n", true},
        {"nested and several", "3 0 obj<</A[<" + h + "> 1 <" + Hex(300) + ">]/B<</C<" + h + ">>>>>endobj ", true},
        {"comments and literal strings",
         "3 0 obj % <ff>\n<</Reason(a <b> \\) (c) d)/X(<<)%>>\n/Contents<" + h + ">>>endobj\n", true},
        // No string of the text can read as a marker (they are longer than
        // the rest of the text): the fixed marker an earlier reader used is
        // a string like any other.
        {"a fixed marker's bytes in a literal string",
         "3 0 obj<</M(" + std::string("\x8f\x3a\xd1\x5e\x07\xc4\x96\x2b\xe8\x71\x4d\xb0\x5a\xa5\0\0", 16) +
             ")/Contents<" + h + ">>>endobj\n",
         true},
        {"a key given twice, the long value first", "3 0 obj<</Contents<" + h + ">/Contents<" + Hex(8) + ">>>endobj\n",
         false},
        {"a key given twice, the long value last", "3 0 obj<</Contents<" + Hex(8) + ">/Contents<" + h + ">>>endobj\n",
         true},
        {"short strings only", "3 0 obj<</Contents<00ff>>>endobj\n", false},
        {"odd digit count", "3 0 obj<</Contents<" + h + "a>>>endobj\n", false},
        {"odd digits across white space", "3 0 obj<</Contents<" + h + " a>>>endobj\n", false},
        {"a character that is no digit", "3 0 obj<</Contents<" + h + "zz>>>endobj\n", false},
        {"a NUL", "3 0 obj<</Contents<" + h + std::string(1, '\0') + "00>>>endobj\n", false},
        {"a stream", "3 0 obj<</Length 2/Contents<" + h + ">>>stream\nab\nendstream\nendobj\n", false},
        {"no endobj", "3 0 obj<</Contents<" + h + ">>> 4 0 obj<<>>endobj\n", false},
        {"another object's number", "4 0 obj<</Contents<" + h + ">>>endobj\n", false},
        {"no dictionary", "3 0 obj[<" + h + ">]endobj\n", false},
    };
    Ctx c;
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        std::string pdf = PdfWithObject(k.text);
        bool fast = false;
        pdf_document* a = nullptr;
        pdf_document* b = nullptr;
        pdf_obj* want = nullptr;
        pdf_obj* got = nullptr;
        fz_try(c.ctx) {
            want = ReadObject3(c.ctx, pdf, false, &fast, &a);
            got = ReadObject3(c.ctx, pdf, true, &fast, &b);
        }
        fz_catch(c.ctx) {
            ADD_FAILURE() << fz_caught_message(c.ctx);
        }
        EXPECT_EQ(fast, k.fast);
        // (MuPDF never finds two streams of two documents equal.)
        if (k.text.find("stream") == std::string::npos) {
            EXPECT_EQ(pdf_objcmp(c.ctx, got, want), 0);
        }
        // Object comparison stops at the first difference of a kind;
        // the printed forms show every byte.
        auto print = [&](pdf_obj* o) {
            std::string out;
            fz_buffer* buf = nullptr;
            fz_try(c.ctx) {
                buf = fz_new_buffer(c.ctx, 1024);
                fz_output* w = fz_new_output_with_buffer(c.ctx, buf);
                pdf_print_obj(c.ctx, w, o, 1, 0);
                fz_close_output(c.ctx, w);
                fz_drop_output(c.ctx, w);
                unsigned char* data = nullptr;
                size_t n = fz_buffer_storage(c.ctx, buf, &data);
                out.assign((const char*)data, n);
            }
            fz_always(c.ctx) {
                fz_drop_buffer(c.ctx, buf);
            }
            fz_catch(c.ctx) {
            }
            return out;
        };
        EXPECT_EQ(print(got), print(want));
        EXPECT_FALSE(print(want).empty());
        pdf_drop_obj(c.ctx, got);
        pdf_drop_obj(c.ctx, want);
        pdf_drop_document(c.ctx, a);
        pdf_drop_document(c.ctx, b);
    }
}


// The printed form of an object (every byte of its strings), or "" when
// printing raised.
std::string Printed(fz_context* ctx, pdf_obj* o) {
    std::string out;
    fz_buffer* buf = nullptr;
    fz_output* w = nullptr;
    fz_var(buf);
    fz_var(w);
    fz_try(ctx) {
        buf = fz_new_buffer(ctx, 1024);
        w = fz_new_output_with_buffer(ctx, buf);
        pdf_print_obj(ctx, w, o, 1, 0);
        fz_close_output(ctx, w);
        unsigned char* data = nullptr;
        size_t n = fz_buffer_storage(ctx, buf, &data);
        out.assign((const char*)data, n);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, w);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        out.clear();
    }
    return out;
}

// Object 3 as printed, or "raised" when reading it raised.
std::string ReadPrinted(fz_context* ctx, const std::string& pdf, bool preload, bool* tookFast = nullptr) {
    bool fast = false;
    pdf_document* doc = nullptr;
    pdf_obj* obj = nullptr;
    std::string out = "raised";
    fz_var(doc);
    fz_var(obj);
    fz_try(ctx) {
        obj = ReadObject3(ctx, pdf, preload, &fast, &doc);
    }
    fz_catch(ctx) {
        obj = nullptr;
    }
    if (obj) {
        out = Printed(ctx, obj);
    }
    if (tookFast) {
        *tookFast = fast;
    }
    pdf_drop_obj(ctx, obj);
    pdf_drop_document(ctx, doc);
    return out;
}

void IgnoreWarning(void*, const char*) {}

// Signature dictionaries with bytes that matter to PDF's lexer put at
// random places read the same with the fast reader as without it.
TEST(VerifyReuse, DamagedSignatureDictionariesReadAsMuPdfReadsThem) {
    // The second holds what looks like a hex string or a dictionary's end
    // inside a literal string, a comment and a name.
    const std::string bases[] = {
        "3 0 obj\n<</Type/Sig/Filter/Adobe.PPKLite/M(D:20240101)/Contents<" + Hex(300, "\n") +
            ">/Reason(a (b) c)/ByteRange[0 10 20 30]/Cert[<" + Hex(200) + ">]>>\nendobj\n",
        "3 0 obj\n<< /Type /Sig /Location (x <" + Hex(130) + "> y \\) >>) %c <" + Hex(140) +
            "> >>\n/A#3C <</B [<" + Hex(260) + "> 1 0 R]>> /Contents <" + Hex(280, " ") + "> >>\nendobj\n"};
    // Mostly white space and digits, which the fast reader takes, among
    // the bytes that change how the text is cut into tokens.
    static const char kBytes[] = "<>()\\%/[]z# \n\r\t\f  \n\n0aF0aF0aF";
    Ctx c;
    fz_set_warning_callback(c.ctx, IgnoreWarning, nullptr);
    // VPDF_RANDOM_CASES and VPDF_RANDOM_SEED ask for a longer or another
    // run than the fixed one.
    const char* cases = getenv("VPDF_RANDOM_CASES");
    const char* seedText = getenv("VPDF_RANDOM_SEED");
    const int rounds = cases && atoi(cases) > 0 ? atoi(cases) : 600;
    uint32_t seed = seedText && *seedText ? (uint32_t)strtoul(seedText, nullptr, 10) : 12345u;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Whole, both are read by the fast reader, as MuPDF reads them.
    for (const std::string& text : bases) {
        std::string pdf = PdfWithObject(text);
        bool fast = false;
        EXPECT_EQ(ReadPrinted(c.ctx, pdf, true, &fast), ReadPrinted(c.ctx, pdf, false)) << text;
        EXPECT_TRUE(fast) << text;
    }
    int fastRounds = 0;
    for (int round = 0; round < rounds && !HasFailure(); round++) {
        std::string text = bases[round % 2];
        int edits = 1 + (int)(next() % 2);
        for (int k = 0; k < edits; k++) {
            size_t at = 8 + next() % (text.size() - 16);
            char b = (next() % 8 == 0) ? '\0' : kBytes[next() % (sizeof(kBytes) - 1)];
            if (next() % 2) {
                text[at] = b;
            } else {
                text.insert(text.begin() + (ptrdiff_t)at, b);
            }
        }
        std::string pdf = PdfWithObject(text);
        SCOPED_TRACE(text);
        bool fast = false;
        EXPECT_EQ(ReadPrinted(c.ctx, pdf, true, &fast), ReadPrinted(c.ctx, pdf, false));
        fastRounds += fast;
    }
    // Many damaged texts are still read by the fast reader: the comparison
    // is of its reading, not only of its refusals.
    EXPECT_GT(fastRounds, rounds / 6) << fastRounds;
    fz_set_warning_callback(c.ctx, nullptr, nullptr);
}

// Dictionaries that give a key twice, with values chosen to meet the fast
// reader's markers: the bytes of a marker of any length (the fixed one an
// earlier reader used among them) as a short hex string, in a literal
// string, in a name and in a nested dictionary, a second long string under
// the same key, before and after the first. Each reads as MuPDF reads it:
// MuPDF keeps a key's last value.
TEST(VerifyReuse, DuplicatedKeysWithChosenValuesReadAsMuPdfReadsThem) {
    Ctx c;
    fz_set_warning_callback(c.ctx, IgnoreWarning, nullptr);
    const char* cases = getenv("VPDF_RANDOM_CASES");
    const char* seedText = getenv("VPDF_RANDOM_SEED");
    const int rounds = cases && atoi(cases) > 0 ? atoi(cases) : 400;
    uint32_t seed = seedText && *seedText ? (uint32_t)strtoul(seedText, nullptr, 10) : 20261217u;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Marker-like byte strings: the fixed marker of an earlier reader (index
    // 0 and 1), and the pattern markers are made of, cut at lengths around
    // the rest of a small dictionary's text.
    static const unsigned char kPattern[12] = {0x8f, 0x3a, 0xd1, 0x5e, 0x07, 0xc4, 0x96, 0x2b, 0xe8, 0x71, 0x4d, 0xb0};
    auto pattern = [&](size_t len, int k) {
        std::string b;
        for (size_t i = 0; i + 2 < len; i++) {
            b.push_back((char)kPattern[i % 12]);
        }
        b.push_back((char)(k >> 8));
        b.push_back((char)k);
        return b;
    };
    auto hexOf = [](const std::string& b) {
        static const char d[] = "0123456789abcdef";
        std::string h = "<";
        for (unsigned char x : b) {
            h += d[x >> 4];
            h += d[x & 15];
        }
        return h + ">";
    };
    auto literalOf = [](const std::string& b) {
        std::string l = "(";
        for (unsigned char x : b) {
            char o[8];
            snprintf(o, sizeof(o), "\\%03o", x);
            l += o;
        }
        return l + ")";
    };
    std::string fixedMarker = pattern(14, 0).substr(0, 12) + std::string("\x5a\xa5", 2);
    const std::string cms = "<" + Hex(300) + ">";
    const std::string other = "<" + Hex(260, " ") + ">";
    int fastRounds = 0;
    for (int round = 0; round < rounds && !HasFailure(); round++) {
        // A value meant to be taken for a marker.
        auto chosen = [&]() -> std::string {
            size_t len = 3 + next() % 400;
            std::string b;
            switch (next() % 4) {
                case 0:
                    b = fixedMarker + std::string(1, '\0') + std::string(1, (char)(next() % 3));
                    break;
                case 1:
                    b = pattern(len, (int)(next() % 3));
                    break;
                default:
                    b = pattern(len, 0);
                    break;
            }
            switch (next() % 5) {
                case 0:
                    return literalOf(b);
                case 1:
                    return "<</Contents " + hexOf(b) + ">>";
                case 2:
                    return "[" + hexOf(b) + "]";
                default:
                    return hexOf(b);
            }
        };
        std::vector<std::string> entries = {"/Type/Sig", "/Filter/Adobe.PPKLite", "/ByteRange[0 10 20 30]",
                                            "/Contents" + cms, "/Cert" + other};
        int extra = 1 + (int)(next() % 4);
        for (int k = 0; k < extra; k++) {
            const char* keys[] = {"/Contents", "/Cert", "/Reason", "/Contents", "/X"};
            std::string key = keys[next() % 5];
            std::string value;
            switch (next() % 6) {
                case 0:
                    value = next() % 2 ? cms : other;
                    break;
                case 1:
                    value = "/N" + std::to_string(next() % 100);
                    break;
                default:
                    value = chosen();
                    break;
            }
            size_t at = next() % (entries.size() + 1);
            entries.insert(entries.begin() + (ptrdiff_t)at, key + " " + value);
        }
        std::string text = "3 0 obj\n<<";
        for (const std::string& e : entries) {
            text += e + (next() % 2 ? " " : "\n");
        }
        text += ">>\nendobj\n";
        std::string pdf = PdfWithObject(text);
        SCOPED_TRACE(text);
        bool fast = false;
        EXPECT_EQ(ReadPrinted(c.ctx, pdf, true, &fast), ReadPrinted(c.ctx, pdf, false));
        fastRounds += fast;
    }
    EXPECT_GT(fastRounds, rounds / 6) << fastRounds;
    fz_set_warning_callback(c.ctx, nullptr, nullptr);
}

}  // namespace
