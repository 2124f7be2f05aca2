// The module verifier's own pieces: the tolerant DER reader with its nesting
// limit, the PE header checks with every offset bounded, the RSA check that
// looks at the whole PKCS#1 encoding, and the file size limit. Whole signed
// files are checked end to end with osslsigncode (tests/e2e).
#include "signlib/ImageVerify.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Tree {
    Asn1Node* root;
    // root is null whenever ParseAsn1Data refuses the input, and the destructor frees the tree at
    // the end of each scope.
    explicit Tree(const Bytes& b) : root(ParseAsn1Data(b.data(), b.size())) {}
    ~Tree() { FreeAsn1Node(root); }
};

TEST(Asn1Reader, PathsLeadingZerosAndShortForms) {
    // 00 00 | SEQ { INT 5, SEQ { OID 2B0E03021A, BIT STRING 00 FF }, [1] {}, OCTET 80-length }
    Bytes der = {0x00, 0x00, 0x30, 0x15, 0x02, 0x01, 0x05, 0x30, 0x0B, 0x06, 0x05, 0x2B, 0x0E,
                 0x03, 0x02, 0x1A, 0x03, 0x02, 0x00, 0xFF, 0x00, 0xA1, 0x00, 0x04, 0x80};
    // Between the BIT STRING and [1] sits a stray 00 octet, which the reader skips like the two
    // leading zeros, so [1] is child 2 and the OCTET STRING is child 3.
    Tree t(der);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(t.root->tag, 0x30);
    // The two leading zero octets are skipped, so the root starts at offset 2.
    EXPECT_EQ(t.root->start, der.data() + 2);
    struct {
        const char* path;
        int tag;  // 0: none expected
    } paths[] = {{"0", 0x02},    {"0:02", 0x02}, {"0:30", 0}, {"1.1:03", 0x03}, {"1.0:6", 0x06},
                 {"2:A1", 0xA1}, {"3:04", 0x04}, {"4", 0},    {"1.1.0", 0},     {"", 0},
                 {"1.", 0},      {"x", 0},       {"1:", 0},   {"1:300", 0},     {"99999999999", 0}};
    // A path is dot-separated child indexes with an optional ":tag" filter in hex, which may omit
    // a leading zero ("6"). A missing index, an empty path, a trailing dot or colon, a non-digit,
    // a tag above one octet and an index too large to hold all yield null.
    for (const auto& p : paths) {
        Asn1Node* n = GetAsn1Node(t.root, p.path);
        SCOPED_TRACE(p.path);
        if (p.tag) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->tag, p.tag);
        } else {
            EXPECT_EQ(n, nullptr);
        }
    }
    // The final 04 80 has no octets after it, and the reader takes the 80 as a length of zero, not
    // as an indefinite length.
    EXPECT_EQ(GetAsn1Node(t.root, "3")->size, 0u);  // L = 0x80 is length 0
    EXPECT_TRUE(Asn1OIDMatches(GetAsn1Node(t.root, "1"), OID_sha1));
    // The OID match and the digest lookup both work on the SEQUENCE that holds the OID, and the
    // object search returns that same SEQUENCE.
    EXPECT_EQ(GetAsn1DigestAlg(GetAsn1Node(t.root, "1")), DigestAlg_SHA1);
    EXPECT_EQ(GetAsn1ObjectData(t.root, OID_sha1), GetAsn1Node(t.root, "1"));
    EXPECT_EQ(GetNthChildByTag(t.root, 0x30, 1), GetAsn1Node(t.root, "1"));
}

TEST(Asn1Reader, MalformedAndDeepInputIsRefused) {
    // Each step wraps the previous bytes in a SEQUENCE, using short-form lengths below 0x80 and 82
    // with two octets above, so any depth can be built.
    auto nested = [](int depth) {
        Bytes b;
        for (int i = 0; i < depth; i++) {
            Bytes outer = {0x30};
            size_t n = b.size();
            if (n < 0x80) {
                outer.push_back((uint8_t)n);
            } else {
                outer.push_back(0x82);
                outer.push_back((uint8_t)(n >> 8));
                outer.push_back((uint8_t)n);
            }
            outer.insert(outer.end(), b.begin(), b.end());
            b = outer;
        }
        return b;
    };
    struct {
        const char* name;
        Bytes der;
    } bad[] = {
        {"empty", {}},
        {"zeros only", {0, 0, 0}},
        {"length past the end", {0x04, 0x05, 1, 2}},
        {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 0}},
        {"huge length", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"child past its parent", {0x30, 0x03, 0x04, 0x05, 0x00}},
        {"nested too deep", nested(kAsn1MaxDepth + 2)},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        Tree t(b.der);
        EXPECT_EQ(t.root, nullptr);
    }
    // Exactly kAsn1MaxDepth levels still parse, while the bad list refuses two levels more.
    Tree fine(nested(kAsn1MaxDepth));
    EXPECT_NE(fine.root, nullptr);
}

// A PE32 header of 4096 bytes with the security directory at t.
Bytes PeHeader(uint32_t t, uint16_t magic = 0x10B, int32_t lfanew = 0x40) {
    // The headers are 4096 zero octets, so every field not set below reads as 0.
    Bytes h(4096, 0);
    h[0] = 'M';
    h[1] = 'Z';
    memcpy(&h[0x3C], &lfanew, 4);
    // Only offsets inside the buffer are written, which lets cases with an out-of-range e_lfanew
    // be built; the header then lacks its PE part.
    if (lfanew >= 0 && lfanew < 4000) {
        memcpy(&h[lfanew], "PE\0\0", 4);
        // The file header starts four octets after the signature, and its Characteristics field
        // sits at offset 18; 0x02 marks an executable image.
        h[lfanew + 4 + 18] = 0x02;
        memcpy(&h[lfanew + 24], &magic, 2);
        // The security entry is the fifth data directory: 128 octets into a PE32 optional header
        // and 144 into PE32+. Only its address is written; its size stays 0.
        uint32_t dir = lfanew + 24 + (magic == 0x20B ? 144 : 128);
        memcpy(&h[dir], &t, 4);
    }
    return h;
}

// Refused cases include an e_lfanew of 512 inside a 4096-octet buffer, a table that starts at the
// file end, a table with fewer than eight octets left before the end, and a table inside the
// headers. A zero table address returns its own code.
TEST(Authenticode, HeaderChecksBoundEveryOffset) {
    struct Case {
        const char* name;
        Bytes header;
        uint64_t fileSize;
        HRESULT expected;
    } cases[] = {
        {"signed PE32", PeHeader(0x400), 0x500, S_OK},
        {"signed PE32+", PeHeader(0x400, 0x20B), 0x500, S_OK},
        {"no MZ",
         [] {
             Bytes h = PeHeader(0x400);
             h[0] = 'X';
             return h;
         }(),
         0x500, (HRESULT)0x8007000D},
        {"e_lfanew at 512", PeHeader(0x400, 0x10B, 512), 0x500, (HRESULT)0x8007000D},
        {"negative e_lfanew", PeHeader(0x400, 0x10B, -4), 0x500, (HRESULT)0x8007000D},
        {"no PE signature",
         [] {
             Bytes h = PeHeader(0x400);
             h[0x40] = 'X';
             return h;
         }(),
         0x500, (HRESULT)0x8007000D},
        {"not executable",
         [] {
             Bytes h = PeHeader(0x400);
             h[0x40 + 22] = 0;
             return h;
         }(),
         0x500, (HRESULT)0x8007000D},
        {"ROM magic", PeHeader(0x400, 0x107), 0x500, (HRESULT)0x8007000D},
        {"unsigned", PeHeader(0), 0x500, (HRESULT)0x800B0100},
        {"table at the end", PeHeader(0x500), 0x500, (HRESULT)0x8007000D},
        {"table header past the end", PeHeader(0x4FC), 0x500, (HRESULT)0x8007000D},
        {"table inside the headers", PeHeader(0x80), 0x500, (HRESULT)0x8007000D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t table = 0;
        FileRanges ranges;
        EXPECT_EQ(AnalyzeFileData(&table, c.header.data(), c.header.size(), c.fileSize, &ranges), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(table, 0x400u);
            // The magic is read back as the octets 0B 02 to pick the same directory offset the
            // header was built with.
            uint64_t d = 0x40 + 24 + (c.header[0x40 + 24] == 0x0B && c.header[0x40 + 25] == 0x02 ? 144 : 128);
            // The six boundaries leave out the four-octet checksum field at optional header offset
            // 64 and the eight-octet security entry, and they stop at the table.
            uint64_t want[6] = {0, 0x40 + 24 + 64, 0x40 + 24 + 68, d, d + 8, 0x400};
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(ranges.offsets[i], want[i]) << i;
        }
    }
}

TEST(Authenticode, FileSizeLimitIsSixtyFourMebibytes) {
    TempDir dir("vpdf-pe");
    std::string file = dir.Os("big.dll");
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Each char is widened on its own, which works for the ASCII paths TempDir gives.
    std::wstring wide(file.begin(), file.end());
    // A file of exactly 64 MiB, all zeros, is read and refused for its contents. One octet more is
    // refused with a different code.
    std::filesystem::resize_file(file, 0x4000000);
    EXPECT_EQ(VerifyFileSignature(wide.c_str()), (HRESULT)0x8007000D);  // examined: no MZ
    std::filesystem::resize_file(file, 0x4000001);
    EXPECT_EQ(VerifyFileSignature(wide.c_str()), (HRESULT)0x800700DF);
    std::filesystem::remove_all(dir.Path());
    // With the directory gone, the result is Win32 error 2, file not found.
    EXPECT_EQ(VerifyModule(wide.c_str()), HRESULT_FROM_WIN32(2));
}

// RSA with e = 3, where a signature is easy to forge against a check that
// only compares the trailing digest bytes.
class RsaCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
        // A 1024-bit modulus gives 128-octet signatures, the size every block below uses.
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024);
        BIGNUM* e = BN_new();
        BN_set_word(e, 3);
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
        BN_free(e);
        ASSERT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
        EVP_PKEY_CTX_free(ctx);
        unsigned char* der = nullptr;
        // i2d_PublicKey on an RSA key gives the PKCS#1 RSAPublicKey form, not
        // SubjectPublicKeyInfo.
        int n = i2d_PublicKey(key, &der);  // RSAPublicKey
        publicKey.assign(der, der + n);
        OPENSSL_free(der);
        publicKey.insert(publicKey.begin(), 0x00);  // the BIT STRING's unused-bits byte
        EVP_Digest(message, strlen(message), digest, nullptr, EVP_sha256(), nullptr);
    }
    void TearDown() override { EVP_PKEY_free(key); }
    // The raw private operation on a block (what a forger computes).
    Bytes Raw(const Bytes& block) {
        // With no padding, the call is the bare private-key exponentiation, so the block must be
        // 128 octets and start with 00 to stay below the modulus.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        Bytes out(block.size());
        size_t n = out.size();
        EXPECT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &n, block.data(), block.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        return out;
    }
    Bytes Signed() {
        // The result is a PKCS#1 v1.5 signature over digest, with the SHA-256 DigestInfo inside.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
        Bytes out(128);
        size_t n = out.size();
        EXPECT_EQ(EVP_PKEY_sign(ctx, out.data(), &n, digest, 32), 1);
        EVP_PKEY_CTX_free(ctx);
        return out;
    }
    HRESULT Check(const Bytes& signature, uint8_t tag = 0x04) {
        // The element uses the 81 length form, which fits signatures of 128 to 255 octets. 0x04 is
        // the OCTET STRING tag, and 0x03 passes the octets as BIT STRING content.
        Bytes node = {tag, 0x81, (uint8_t)signature.size()};
        node.insert(node.end(), signature.begin(), signature.end());
        Tree t(node);
        return VerifySignature(DigestAlg_SHA256, (const BYTE*)message, strlen(message), publicKey.data(),
                               publicKey.size(), t.root);
    }
    EVP_PKEY* key = nullptr;
    Bytes publicKey;
    const char* message = "signed attributes";
    unsigned char digest[32];
};

TEST_F(RsaCheck, OnlyAWholePkcs1EncodingVerifies) {
    Bytes good = Signed();
    EXPECT_EQ(Check(good), S_OK);
    Bytes bits = good;
    // As a BIT STRING, the signature needs a leading unused-bits octet of 0.
    bits.insert(bits.begin(), 0x00);
    EXPECT_EQ(Check(bits, 0x03), S_OK);  // as a BIT STRING

    // Ends with the digest, but the padding and DigestInfo are garbage.
    Bytes block(128, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    memcpy(block.data() + 128 - 32, digest, 32);
    block[128 - 33] = 0x00;
    // The 00 01 FF..FF 00 framing and the digest are right, but FF octets stand where the
    // DigestInfo belongs, and the result must be refused.
    EXPECT_EQ(Check(Raw(block)), (HRESULT)0x8007000D);
    // Right digest bytes without the DigestInfo before them.
    Bytes bare(128, 0xFF);
    bare[0] = 0x00;
    bare[1] = 0x01;
    bare[128 - 33] = 0x00;
    memcpy(bare.data() + 128 - 32, digest, 32);
    bare[2] = 0x00;  // not even the padding is right
    EXPECT_EQ(Check(Raw(bare)), (HRESULT)0x8007000D);
    Bytes flipped = good;
    // Changing one bit anywhere in a valid signature must also be refused.
    flipped[60] ^= 1;
    EXPECT_EQ(Check(flipped), (HRESULT)0x8007000D);
    EXPECT_EQ(Check(Bytes(129, 0x01)), (HRESULT)0x8007000D);  // longer than the modulus
}

TEST_F(RsaCheck, SignatureValueWithLeadingZeroBytesIsLeftPadded) {
    // Find a message whose signature starts with a zero byte.
    for (int i = 0; i < 4000; i++) {
        std::string m = "attempt " + std::to_string(i);
        EVP_Digest(m.data(), m.size(), digest, nullptr, EVP_sha256(), nullptr);
        Bytes s = Signed();
        if (s[0] != 0)
            continue;
        Bytes trimmed(s.begin() + 1, s.end());
        // The BIT STRING carries only 127 signature octets after its unused-bits octet, so the
        // verifier must restore the missing leading zero to reach the modulus size.
        Bytes node = {0x03, 0x81, (uint8_t)(trimmed.size() + 1), 0x00};
        node.insert(node.end(), trimmed.begin(), trimmed.end());
        Tree t(node);
        EXPECT_EQ(VerifySignature(DigestAlg_SHA256, (const BYTE*)m.data(), m.size(), publicKey.data(), publicKey.size(),
                                  t.root),
                  S_OK);
        return;
    }
    GTEST_SKIP() << "no signature with a leading zero byte found";
}

}  // namespace
