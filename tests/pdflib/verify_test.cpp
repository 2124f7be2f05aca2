// Signature verification pieces that the end-to-end corpus cannot reach:
// the ByteRange check's bounds and hole rules, the time conversions, SM2
// R||S conversion limits, the SubFilter table, the status rules and the
// certificate check without trust anchors.

#include "seal/pdf-verify.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace {

// Owns one fitz context for a test, made with the default allocator and store size and dropped
// when the test ends, so each test starts on its own context.
struct Ctx {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ~Ctx() { fz_drop_context(ctx); }
};

// A PDF whose signature dictionary's Contents (5120 bytes) starts at offset
// 100, so that ByteRange [0 100 10342 500] is exactly right, and the file
// is long enough for it.
std::string HolePdf() {
    // Contents holds 5120 bytes written as 10240 lowercase hex digits. The first 64 bytes count up
    // from 0x30 and the rest are zero, so the first byte is not zero and the "never filled in"
    // rule stays quiet.
    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 5120; i++) {
        unsigned char b = (unsigned char)(i < 64 ? 0x30 + i : 0);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    std::string head = "%PDF-1.7\n";
    std::string obj3 = "3 0 obj<</Type/Sig/SubFilter/adbe.pkcs7.detached/ByteRange[0 100 10342 500]/Contents";
    std::string pad = "%";
    // head (9 bytes), the "%" and "\n" around the padding, and obj3 add up to 100. That puts the
    // '<' of Contents at offset 100, and the hole runs from 100 to 100 + 1 + 10240 + 1 = 10342.
    pad.append(100 - head.size() - obj3.size() - 2, 'x');
    pad += "\n";
    std::string pdf = head + pad;
    size_t off3 = pdf.size();
    pdf += obj3 + "<" + hex + "> >>\nendobj\n";
    size_t off1 = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    size_t off2 = pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    // The 600-byte comment keeps the file longer than 10342 + 500 = 10842, the end of the second
    // range.
    pdf += "%" + std::string(600, 'y') + "\n";
    size_t xref = pdf.size();
    char line[64];
    // Each xref entry is 20 bytes. Entries are listed in object order 1, 2, 3, though object 3
    // comes first in the file.
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t o : {off1, off2, off3}) {
        snprintf(line, sizeof(line), "%010zu 00000 n \n", o);
        pdf += line;
    }
    snprintf(line, sizeof(line), "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", xref);
    pdf += line;
    return pdf;
}

TEST(ByteRangeCheck, BoundsAndTheHoleOfThisDictionary) {
    Ctx c;
    fz_context* ctx = c.ctx;
    std::string pdf = HolePdf();
    ASSERT_EQ(pdf[100], '<');
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)pdf.data(), pdf.size());
    fz_stream* stm = fz_open_buffer(ctx, buf);
    pdf_document* doc = pdf_open_document_with_stream(ctx, stm);
    // A repaired file would mean the hand-computed offsets were wrong, and the cases below would
    // then test a rebuilt document.
    ASSERT_FALSE(pdf_was_repaired(ctx, doc));
    pdf_obj* v = pdf_load_object(ctx, doc, 3);
    // A field whose V is the dictionary.
    pdf_obj* field = pdf_new_dict(ctx, doc, 2);
    pdf_dict_put(ctx, field, PDF_NAME(V), v);

    const int64_t size = (int64_t)pdf.size();
    // The second case ends exactly at the file's end and passes, while one byte more fails. A gap
    // starting at 10343 leaves 10243 bytes between the ranges, not the 10242 that '<', 10240 hex
    // digits and '>' take.
    struct Case {
        std::vector<int64_t> ranges;
        bool change_contents;
        int expect;
        const char* problem;  // each fault's own reason
    } cases[] = {
        {{0, 100, 10342, 500}, false, 1, nullptr},
        {{0, 100, 10342, size - 10342}, false, 1, nullptr},
        {{0, 100, 10343, 500}, false, -100, "the gap between the signature's byte ranges is not the size of its Contents"},
        {{0, 100, 10342, size - 10342 + 1}, false, -100, "the signature's ByteRange reaches beyond the end of the file"},
        {{1, 99, 10342, 500}, false, -100, "the signature's ByteRange does not start at the beginning of the file"},
        {{0, 100, 10342, 0}, false, -100, "the signature's ByteRange has an empty or impossible second range"},
        {{0, 100, 10342, 500, 10842, 1}, false, -100, "the signature's ByteRange does not hold exactly two ranges"},
        {{0, 10342, 100, 500}, false, -100, "the signature's ByteRange ranges overlap or are out of order"},
        {{0, 100, 10342, 500}, true, -100, "the gap between the signature's byte ranges does not hold its Contents"},
    };
    // Each case reads a fresh record from the same field, so nothing one case changes reaches the
    // next.
    for (const Case& k : cases) {
        vpdf_signature_info* info = pdf_get_signature_info_obj(ctx, doc, field);
        ASSERT_EQ(info->kind, 1);
        ASSERT_EQ(info->contents_len, 5120);
        EXPECT_EQ(info->byte_range_count, 2);
        fz_free(ctx, info->byte_ranges);
        // The parsed ranges are swapped for the case's numbers. The count is in pairs, so six
        // numbers make three ranges and trip the two-range rule.
        info->byte_ranges = (int64_t*)fz_malloc(ctx, k.ranges.size() * sizeof(int64_t));
        std::copy(k.ranges.begin(), k.ranges.end(), info->byte_ranges);
        info->byte_range_count = (int)k.ranges.size() / 2;
        if (k.change_contents) {
            // Flipping one bit of the decoded Contents makes the hole's bytes in the file differ
            // from the record while every offset stays right.
            info->contents[3] ^= 1;
        }
        // The check only lowers the status, so it starts at 1, and a valid case must leave it at 1
        // with no problem text.
        info->ses_signature = (SES_Signature*)fz_calloc(ctx, 1, sizeof(SES_Signature));
        info->ses_signature->signature_status = 1;
        pdf_check_byte_range(ctx, info, doc);
        EXPECT_EQ(info->ses_signature->signature_status, k.expect) << k.ranges[2] << " " << k.ranges[3];
        EXPECT_STREQ(info->ses_signature->problem, k.problem) << k.ranges[2] << " " << k.ranges[3];
        pdf_drop_signature_info(ctx, info);
    }
    // 10842 is 10342 + 500, the end of the second range of the field's own ByteRange.
    EXPECT_EQ(pdf_signed_revision_size(ctx, field), 10842);
    // "%%EOF" ends the file: found from the end, not from 20 bytes earlier.
    EXPECT_EQ(pdf_find_eof_before(ctx, doc, size), size - 1);
    // Neither the first 9 nor the first 200 bytes hold "%%EOF", and both give 0.
    EXPECT_EQ(pdf_find_eof_before(ctx, doc, 9), 0);
    EXPECT_EQ(pdf_find_eof_before(ctx, doc, 200), 0);

    // pdf_dict_put gave the field its own reference to v, so v is dropped separately. The document
    // goes before the stream and buffer it was read from.
    pdf_drop_obj(ctx, field);
    pdf_drop_obj(ctx, v);
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
}

// The message pdf_get_signature_info raises for the field, "" when none.
std::string RaisedBy(fz_context* ctx, pdf_document* doc, pdf_obj* field) {
    // fz_var keeps message valid across the jump into fz_catch. The caught text is copied into the
    // returned string before a later error can replace it.
    const char* message = "";
    fz_var(message);
    fz_try(ctx) {
        pdf_drop_signature_info(ctx, pdf_get_signature_info_obj(ctx, doc, field));
    }
    fz_catch(ctx) {
        message = fz_caught_message(ctx);
    }
    return message;
}

TEST(SignatureRecord, FieldWithoutValueAndUnknownSubFilters) {
    Ctx c;
    fz_context* ctx = c.ctx;
    struct Kind {
        const char* name;
        int kind;
    } kinds[] = {
        {"adbe.pkcs7.detached", 1}, {"ADBE.PKCS7.SHA1", 2}, {"Norv.Sm2.Pkcs7.Detached", 3},
        {"norv.pkcs7.sm3", 4},      {"sm2.pkcs7.detached", 5}, {"sm2.pkcs7.sm3", 6},
        {"gm.sm2cms.detached", 7},  {"GM.SM2SEAL", 8},         {"sha1.base64.rsa.signature", 9},
        {"ETSI.CAdES.detached", 10}, {"", 10},
    };
    // Case does not matter to the table, so "ADBE.PKCS7.SHA1" and "Norv.Sm2.Pkcs7.Detached" still
    // map; an unknown name and the empty name both give 10.
    for (const Kind& k : kinds) {
        EXPECT_EQ(pdf_signature_kind_from_subfilter(k.name), k.kind) << k.name;
    }
    pdf_document* doc = pdf_create_document(ctx);
    pdf_obj* field = pdf_new_dict(ctx, doc, 2);
    // A field with no V yields kind 11 and no seal record instead of raising.
    vpdf_signature_info* info = pdf_verify_signature_obj(ctx, doc, field);
    EXPECT_EQ(info->kind, 11);
    EXPECT_EQ(info->ses_signature, nullptr);
    pdf_drop_signature_info(ctx, info);

    // An unsupported SubFilter is -10 without ranges or contents.
    pdf_obj* v = pdf_dict_put_dict(ctx, field, PDF_NAME(V), 2);
    pdf_dict_put_name(ctx, v, PDF_NAME(SubFilter), "ETSI.CAdES.detached");
    // "not a date" is no PDF date, so the signing time comes out as -1 while verification still
    // gives the SubFilter's status.
    pdf_dict_put_string(ctx, v, PDF_NAME(M), "not a date", 10);
    info = pdf_verify_signature_obj(ctx, doc, field);
    EXPECT_EQ(info->kind, 10);
    ASSERT_NE(info->ses_signature, nullptr);
    EXPECT_EQ(info->ses_signature->signature_status, -10);
    EXPECT_EQ(info->signing_time, -1);
    pdf_drop_signature_info(ctx, info);

    // A supported SubFilter without ranges raises; so does none at all.
    pdf_dict_put_name(ctx, v, PDF_NAME(SubFilter), "adbe.pkcs7.detached");
    // Now the SubFilter is supported but the dictionary still has no ByteRange or Contents, so
    // reading raises instead of returning a record.
    EXPECT_EQ(RaisedBy(ctx, doc, field), "Bad signature");
    pdf_dict_del(ctx, v, PDF_NAME(SubFilter));
    EXPECT_EQ(RaisedBy(ctx, doc, field), "No SubFilter");
    pdf_drop_obj(ctx, field);
    pdf_drop_document(ctx, doc);
}

// What the viewer lists for a field whose signature dictionary cannot be
// verified: an invalid signature of the SubFilter's kind (0 without one),
// its reason in words; nothing for an empty field or a signature that is
// only waiting for its save.
TEST(SignatureRecord, BrokenSignatureIsInvalidNotDropped) {
    Ctx c;
    fz_context* ctx = c.ctx;
    pdf_document* doc = pdf_create_document(ctx);
    pdf_obj* field = pdf_new_dict(ctx, doc, 2);
    // A field with no V gives no record, whatever the message.
    EXPECT_EQ(pdf_broken_signature_info(ctx, field, "No SubFilter"), nullptr);
    pdf_obj* v = pdf_dict_put_dict(ctx, field, PDF_NAME(V), 2);
    pdf_dict_put_name(ctx, v, PDF_NAME(Type), "Sig");
    struct Row {
        const char* subfilter;
        const char* raised;
        int kind;
        const char* problem;
    } rows[] = {
        {nullptr, "No SubFilter", 0, "the signature dictionary names no SubFilter"},
        {"adbe.pkcs7.detached", "Bad signature", 1, "the signature dictionary has neither ByteRange nor Contents"},
        {"GM.sm2seal", "decode SES_Signature failed!", 8, "the signature value is no seal signature"},
        {"adbe.pkcs7.sha1", "something else", 2, "the signature cannot be read"},
    };
    // SubFilter is only set, never removed, so the first row has none and each later row replaces
    // the last; "GM.sm2seal" still maps to 8 despite its case.
    for (const Row& r : rows) {
        if (r.subfilter) {
            pdf_dict_put_name(ctx, v, PDF_NAME(SubFilter), r.subfilter);
        }
        vpdf_signature_info* info = pdf_broken_signature_info(ctx, field, r.raised);
        ASSERT_NE(info, nullptr) << r.raised;
        EXPECT_EQ(info->kind, r.kind) << r.raised;
        ASSERT_NE(info->ses_signature, nullptr);
        EXPECT_EQ(info->ses_signature->signature_status, -100);
        // The overall status matches the signature's -100, so the listing shows it as invalid.
        EXPECT_EQ(SES_Signature_overall_status(info->ses_signature), -100);
        EXPECT_STREQ(info->ses_signature->problem, r.problem);
        pdf_drop_signature_info(ctx, info);
    }
    // This message gives nullptr even though the dictionary now has a Type and a SubFilter.
    EXPECT_EQ(pdf_broken_signature_info(ctx, field, "Signed but document yet to be saved"), nullptr);
    pdf_drop_obj(ctx, field);
    pdf_drop_document(ctx, doc);
}

// The few object forms the table below writes: /Name, [int ...], <hex>, int.
pdf_obj* ObjFromText(fz_context* ctx, pdf_document* doc, const char* text) {
    // Only the first character picks the form. An array stops at ']' or at the first text strtol
    // cannot read. A hex string reads digit pairs and drops an odd last digit, so "<>" is empty.
    // Anything else goes through atoi, so "42" becomes 42.
    if (text[0] == '/') {
        return pdf_new_name(ctx, text + 1);
    }
    if (text[0] == '[') {
        pdf_obj* a = pdf_new_array(ctx, doc, 4);
        for (const char* p = text + 1; *p && *p != ']';) {
            char* end = nullptr;
            long v = strtol(p, &end, 10);
            if (end == p) {
                break;
            }
            pdf_array_push_int(ctx, a, v);
            p = end;
        }
        return a;
    }
    if (text[0] == '<') {
        std::string bytes;
        for (const char* p = text + 1; p[0] && p[1] && p[0] != '>'; p += 2) {
            bytes += (char)std::stoi(std::string(p, 2), nullptr, 16);
        }
        return pdf_new_string(ctx, bytes.data(), bytes.size());
    }
    return pdf_new_int(ctx, atoi(text));
}

// Each fault of a signature dictionary's shape that the core raises as "Bad
// signature" has a reason of its own, also when the dictionary has both
// ByteRange and Contents, and the real reading raises for each of them.
TEST(SignatureRecord, BadSignatureNamesItsCause) {
    Ctx c;
    fz_context* ctx = c.ctx;
    pdf_document* doc = pdf_create_document(ctx);
    struct Row {
        const char* byteRange;  // PDF syntax, or null for none
        const char* contents;
        const char* problem;
    } rows[] = {
        {nullptr, "<3082>", "the signature dictionary has no ByteRange"},
        {"/Name", "<3082>", "the signature's ByteRange is not an array"},
        {"[0]", "<3082>", "the signature's ByteRange holds fewer than two numbers"},
        {"[0 10 20 30]", nullptr, "the signature dictionary has no Contents"},
        {"[0 10 20 30]", "42", "the signature's Contents is not a string"},
        {"[0 10 20 30]", "<>", "the signature's Contents is empty"},
        {"[0 10 20 30]", "<000000>", "the signature's Contents was never filled in (it begins with a zero byte)"},
        {nullptr, nullptr, "the signature dictionary has neither ByteRange nor Contents"},
    };
    for (const Row& r : rows) {
        // Each row builds a fresh field and V, so no key from an earlier row survives.
        pdf_obj* field = pdf_new_dict(ctx, doc, 2);
        pdf_obj* v = pdf_dict_put_dict(ctx, field, PDF_NAME(V), 4);
        pdf_dict_put_name(ctx, v, PDF_NAME(SubFilter), "adbe.pkcs7.detached");
        if (r.byteRange) {
            pdf_dict_put_drop(ctx, v, PDF_NAME(ByteRange), ObjFromText(ctx, doc, r.byteRange));
        }
        if (r.contents) {
            pdf_dict_put_drop(ctx, v, PDF_NAME(Contents), ObjFromText(ctx, doc, r.contents));
        }
        const char* raised = nullptr;
        fz_try(ctx) {
            pdf_drop_signature_info(ctx, pdf_get_signature_info_obj(ctx, doc, field));
        }
        fz_catch(ctx) {
            raised = fz_caught_message(ctx);
        }
        // The core raises the same message for every row; only pdf_broken_signature_info, given
        // that message and the field, tells the rows apart.
        EXPECT_STREQ(raised, "Bad signature") << r.problem;
        vpdf_signature_info* info = pdf_broken_signature_info(ctx, field, "Bad signature");
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->ses_signature->problem, r.problem);
        pdf_drop_signature_info(ctx, info);
        pdf_drop_obj(ctx, field);
    }
    pdf_drop_document(ctx, doc);
}

ASN1_TIME* Time(int type, const char* text) {
    // The setters reject impossible dates such as 2023-02-29, month 13 or trailing junk. Storing
    // the raw bytes with the requested type then hands asn1_time_to_time_t that text unchanged.
    ASN1_TIME* t = ASN1_TIME_new();
    int ok = type == V_ASN1_UTCTIME ? ASN1_UTCTIME_set_string(t, text) : ASN1_GENERALIZEDTIME_set_string(t, text);
    if (!ok) {
        // Keep the text as it is, so the conversion sees what a peer wrote.
        ASN1_STRING_set(t, text, (int)strlen(text));
        t->type = type;
    }
    return t;
}

// 07:08:09 +0800 on 6 May is 23:08:09Z on 5 May, so the first three cases agree on 1683328089,
// with the ".123" fraction dropped. UTCTime year 49 is 2049; year 50 is 1950, which gives 0 here,
// as do invalid dates and nullptr.
TEST(Asn1Time, ConvertsToUtcSeconds) {
    struct Case {
        int type;
        const char* text;
        int64_t expect;
    } cases[] = {
        {V_ASN1_GENERALIZEDTIME, "20230506070809+0800", 1683328089},
        {V_ASN1_GENERALIZEDTIME, "20230505230809Z", 1683328089},
        {V_ASN1_GENERALIZEDTIME, "20230505230809.123Z", 1683328089},
        {V_ASN1_UTCTIME, "491231235959Z", 2524607999},
        {V_ASN1_UTCTIME, "500101000000Z", 0},  // 1950
        {V_ASN1_GENERALIZEDTIME, "20240229120000Z", 1709208000},
        {V_ASN1_GENERALIZEDTIME, "20230229120000Z", 0},  // no such day
        {V_ASN1_GENERALIZEDTIME, "20231301000000Z", 0},
        {V_ASN1_GENERALIZEDTIME, "2023050523Zjunk", 0},
    };
    for (const Case& k : cases) {
        ASN1_TIME* t = Time(k.type, k.text);
        EXPECT_EQ(asn1_time_to_time_t(t), k.expect) << k.text;
        ASN1_TIME_free(t);
    }
    EXPECT_EQ(asn1_time_to_time_t(nullptr), 0);
}

TEST(Sm2, DerSignatureToRawRsKeepsTo64Bytes) {
    // Encodes r and s, given in hex, as the DER ECDSA-Sig structure the converter reads.
    auto der = [](const char* rhex, const char* shex) {
        BIGNUM* r = nullptr;
        BIGNUM* s = nullptr;
        BN_hex2bn(&r, rhex);
        BN_hex2bn(&s, shex);
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, r, s);
        unsigned char* out = nullptr;
        int n = i2d_ECDSA_SIG(sig, &out);
        std::vector<unsigned char> v(out, out + n);
        OPENSSL_free(out);
        ECDSA_SIG_free(sig);
        return v;
    };
    // Filling 66 bytes with 0xEE shows any write past the 64-byte R||S.
    unsigned char rs[66];
    memset(rs, 0xEE, sizeof(rs));
    // s has 32 bytes with its top bit set, so DER adds a leading zero that rs[32] == 0x80 shows
    // was dropped. r = 0x01FF sits right-aligned in its 32 bytes: rs[30] and rs[31] hold it, and
    // rs[0] is padding.
    const std::string s32 = "80" + std::string(62, '1');
    std::vector<unsigned char> ok = der("01FF", s32.c_str());
    ASSERT_EQ(sm2_der_signature_to_rs(ok.data(), (long)ok.size(), rs), 1);
    EXPECT_EQ(rs[30], 0x01);
    EXPECT_EQ(rs[31], 0xFF);
    EXPECT_EQ(rs[0], 0x00);
    EXPECT_EQ(rs[32], 0x80);
    EXPECT_EQ(rs[64], 0xEE);  // nothing written past the 64 bytes
    memset(rs, 0xEE, sizeof(rs));
    // "01" plus 64 zeros makes a 33-byte r, too wide for 32 bytes, so the call fails without
    // touching rs[64]. The same DER cut to 3 bytes fails too.
    std::vector<unsigned char> big = der(("01" + std::string(64, '0')).c_str(), "05");
    EXPECT_EQ(sm2_der_signature_to_rs(big.data(), (long)big.size(), rs), 0);
    EXPECT_EQ(rs[64], 0xEE);
    EXPECT_EQ(sm2_der_signature_to_rs(big.data(), 3, rs), 0);
}

TEST(Status, CombinationRulesAndMissingTrust) {
    // In every pair here both functions return the more negative value, for example (-60, -50)
    // gives -60 and (1, -40) gives -40.
    EXPECT_EQ(sig_status_worse(0, -40), -40);
    EXPECT_EQ(sig_status_worse(1, -40), -40);
    EXPECT_EQ(sig_status_worse(-60, -50), -60);
    EXPECT_EQ(sig_status_worse(-20, 1), -20);
    EXPECT_EQ(sig_status_at_least(0, -100), -100);
    EXPECT_EQ(sig_status_at_least(1, -60), -60);
    EXPECT_EQ(sig_status_at_least(-100, -60), -100);
    Ctx c;
    // Without a store nothing vouches for a certificate.
    EXPECT_EQ(verify_certificate(c.ctx, nullptr, nullptr, nullptr, 0, SIG_PURPOSE_SIGNER), -20);
    EXPECT_EQ(pdf_check_subfilter_algorithm(c.ctx, 1, 1, nullptr), 0);
    EXPECT_EQ(pdf_check_subfilter_algorithm(c.ctx, 3, 0, nullptr), 0);
}

TEST(Pkcs7, NullAndWrongFormsFail) {
    // Null input gives -1 or null, and the five bytes are not taken as PKCS#7.
    EXPECT_EQ(PKCS7_verify_signature(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(vp_d2i_pkcs7(junk, sizeof(junk), nullptr), nullptr);
    EXPECT_EQ(bio_sha1_base64(nullptr), nullptr);
}

// An RSASSA-PSS algorithm identifier with the given fields (null: left out).
X509_ALGOR* PssAlg(const EVP_MD* md, int mgf_nid, const EVP_MD* mgf_md, long salt, long trailer) {
    // A null or negative argument leaves its field out, so the reader must supply the default.
    // mgf_nid is written as given, which lets a non-MGF1 identifier be tested.
    RSA_PSS_PARAMS* p = RSA_PSS_PARAMS_new();
    if (md) {
        p->hashAlgorithm = X509_ALGOR_new();
        X509_ALGOR_set_md(p->hashAlgorithm, md);
    }
    if (mgf_md) {
        X509_ALGOR* inner = X509_ALGOR_new();
        X509_ALGOR_set_md(inner, mgf_md);
        p->maskGenAlgorithm = X509_ALGOR_new();
        // The inner hash algorithm is packed as the mask generation's SEQUENCE parameter. set0
        // hands the packed string to the outer algorithm, so only inner is freed.
        ASN1_STRING* packed = ASN1_item_pack(inner, ASN1_ITEM_rptr(X509_ALGOR), nullptr);
        X509_ALGOR_set0(p->maskGenAlgorithm, OBJ_nid2obj(mgf_nid), V_ASN1_SEQUENCE, packed);
        X509_ALGOR_free(inner);
    }
    if (salt >= 0) {
        p->saltLength = ASN1_INTEGER_new();
        ASN1_INTEGER_set(p->saltLength, salt);
    }
    if (trailer >= 0) {
        p->trailerField = ASN1_INTEGER_new();
        ASN1_INTEGER_set(p->trailerField, trailer);
    }
    X509_ALGOR* alg = X509_ALGOR_new();
    // p is encoded into a new string that alg owns, so p itself is freed afterwards.
    ASN1_STRING* packed = ASN1_item_pack(p, ASN1_ITEM_rptr(RSA_PSS_PARAMS), nullptr);
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, packed);
    RSA_PSS_PARAMS_free(p);
    return alg;
}

// Absent fields take the PKCS#1 defaults: SHA-1, MGF1 with SHA-1, and salt 20. "hash only" shows
// the mask hash does not follow the given hash. A mask identifier other than MGF1, trailer 2 and a
// salt of 1<<20 are each refused.
TEST(Pkcs7, RsaPssParameters) {
    struct Case {
        const char* what;
        X509_ALGOR* alg;
        int ok;
        const EVP_MD* md;
        const EVP_MD* mgf1;
        int salt;
    } cases[] = {
        {"all left out", PssAlg(nullptr, 0, nullptr, -1, -1), 1, EVP_sha1(), EVP_sha1(), 20},
        {"all given", PssAlg(EVP_sha256(), NID_mgf1, EVP_sha512(), 32, 1), 1, EVP_sha256(), EVP_sha512(), 32},
        {"hash only", PssAlg(EVP_sha384(), 0, nullptr, -1, -1), 1, EVP_sha384(), EVP_sha1(), 20},
        {"another mask generation", PssAlg(EVP_sha256(), NID_sha256, EVP_sha256(), 32, -1), 0, nullptr, nullptr, 0},
        {"trailer 2", PssAlg(EVP_sha256(), NID_mgf1, EVP_sha256(), 32, 2), 0, nullptr, nullptr, 0},
        {"huge salt", PssAlg(EVP_sha256(), NID_mgf1, EVP_sha256(), 1L << 20, -1), 0, nullptr, nullptr, 0},
    };
    for (Case& c : cases) {
        // Outputs start null or -1 on each case, so a value left by an earlier case cannot pass.
        const EVP_MD* md = nullptr;
        const EVP_MD* mgf1 = nullptr;
        int salt = -1;
        EXPECT_EQ(rsa_pss_params_get(c.alg, &md, &mgf1, &salt), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(EVP_MD_get_type(md), EVP_MD_get_type(c.md)) << c.what;
            EXPECT_EQ(EVP_MD_get_type(mgf1), EVP_MD_get_type(c.mgf1)) << c.what;
            EXPECT_EQ(salt, c.salt) << c.what;
        }
        X509_ALGOR_free(c.alg);
    }
    // Not PSS at all, and PSS without parameters.
    X509_ALGOR* rsa = X509_ALGOR_new();
    // set0 replaces the algorithm's contents in place, so one object serves for rsaEncryption and
    // then for PSS with no parameters. Both give 0, unlike the empty parameter SEQUENCE of "all
    // left out", which takes the defaults.
    X509_ALGOR_set0(rsa, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf1 = nullptr;
    int salt = 0;
    EXPECT_EQ(rsa_pss_params_get(rsa, &md, &mgf1, &salt), 0);
    X509_ALGOR_set0(rsa, OBJ_nid2obj(NID_rsassaPss), V_ASN1_UNDEF, nullptr);
    EXPECT_EQ(rsa_pss_params_get(rsa, &md, &mgf1, &salt), 0);
    X509_ALGOR_free(rsa);
}

}  // namespace
