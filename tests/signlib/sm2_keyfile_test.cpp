// The SM2 key file's ASN.1 types: their field order, read from and written
// to DER.
#include "signlib/SMFileCertOperations.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// 1.2.156.10197.1.301 (SM2) as a whole TLV.
const Bytes kSm2Oid = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// 1.2.156.10197.1.104 (SM4) as a whole TLV.
const Bytes kSm4Oid = {0x06, 0x07, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x68};

// A short TLV: tag, one length byte, value.
Bytes Tlv(unsigned char tag, const Bytes& value) {
    Bytes out(2 + value.size());
    out[0] = tag;
    out[1] = (unsigned char)value.size();
    std::copy(value.begin(), value.end(), out.begin() + 2);
    return out;
}

Bytes Seq(std::initializer_list<Bytes> parts) {
    Bytes body;
    for (const Bytes& p : parts) {
        size_t at = body.size();
        body.resize(at + p.size());
        std::copy(p.begin(), p.end(), body.begin() + (long)at);
    }
    return Tlv(0x30, body);
}

Bytes Octets(const char* s) {
    return Tlv(0x04, Bytes(s, s + strlen(s)));
}

}  // namespace

TEST(SM2KeyFile, FieldsInTheirDeclaredOrder) {
    Bytes priv = Seq({kSm2Oid, kSm4Oid, Octets("secret")});
    Bytes pub = Seq({kSm2Oid, Octets("cert")});
    Bytes file = Seq({{0x02, 0x01, 0x01}, priv, pub});

    const unsigned char* p = file.data();
    SM2_KEY_FILE* kf = d2i_SM2_KEY_FILE(nullptr, &p, (long)file.size());
    ASSERT_NE(kf, nullptr);
    EXPECT_EQ(p, file.data() + file.size());
    EXPECT_EQ(ASN1_INTEGER_get(kf->version), 1);
    EXPECT_EQ(OBJ_obj2nid(kf->privateData->dataID), NID_sm2);
    EXPECT_EQ(ASN1_STRING_length(kf->privateData->encryptedSM2PrivateKey), 6);
    EXPECT_EQ(ASN1_STRING_length(kf->publicData->SM2Certificate), 4);
    EXPECT_EQ(OBJ_obj2nid(kf->publicData->dataID), NID_sm2);

    // Written back, the same bytes.
    unsigned char* der = nullptr;
    int n = i2d_SM2_KEY_FILE(kf, &der);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(der, der + n), file);
    OPENSSL_free(der);
    SM2_KEY_FILE_free(kf);

    // The public part with its fields swapped is no SM2_PUBLIC_DATA.
    Bytes swapped = Seq({Octets("cert"), kSm2Oid});
    p = swapped.data();
    EXPECT_EQ(d2i_SM2_PUBLIC_DATA(nullptr, &p, (long)swapped.size()), nullptr);
    ERR_clear_error();
    p = pub.data();
    SM2_PUBLIC_DATA* pd = d2i_SM2_PUBLIC_DATA(nullptr, &p, (long)pub.size());
    EXPECT_NE(pd, nullptr);
    SM2_PUBLIC_DATA_free(pd);
    p = priv.data();
    SM2_PRIVATE_DATA* pr = d2i_SM2_PRIVATE_DATA(nullptr, &p, (long)priv.size());
    EXPECT_NE(pr, nullptr);
    SM2_PRIVATE_DATA_free(pr);
}
