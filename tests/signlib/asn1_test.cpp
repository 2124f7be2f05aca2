// The DER engine: length octets, building and encoding trees with their size
// and depth limits, decoding with every length checked, and round trips
// through OpenSSL's own DER.
#include "signlib/ASN1EngineEx.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Spaces are dropped and each pair of hex digits becomes one octet, so "04 81 C8" gives {0x04,
// 0x81, 0xC8}. A trailing odd digit is ignored because the loop needs two digits left, and a
// non-hex pair makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back((unsigned char)std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The output is uppercase and space-separated, which is the format the expected strings in the
// case tables use, so results compare as plain strings. For example, 0xC8 gives 'C' from 0xC8 >> 4
// = 12 and '8' from 0xC8 & 15.
std::string ToHex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        if (i) {
            s += ' ';
        }
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

// A tree as text: a node is its tag in hex, a leaf followed by ":" and its
// value length, an inner node by its children in parentheses.
std::string Shape(const NodeEx* node) {
    // Eight characters hold the two hex digits of an octet tag and the terminator.
    char tag[8];
    snprintf(tag, sizeof(tag), "%02X", node->Tag);
    std::string s = tag;
    // The constructed bit decides the form here, not the tag class, so a primitive context tag
    // such as 0x90 prints as a leaf even when its value looks like a SEQUENCE.
    if (node->Tag & ASN1_TAG_CONSTRUCTED) {
        s += "(";
        for (size_t i = 0; i < node->vetNodes.size(); i++) {
            // A comma goes before every child except the first, so a SEQUENCE holding one INTEGER
            // prints as "30(02:1)".
            s += (i ? "," : "") + Shape(node->vetNodes[i]);
        }
        return s + ")";
    }
    return s + ":" + std::to_string(node->nValueLength);
}

// Holds the engine's result together with a copy of its output, so the engine's buffer can be
// freed at once; bytes stays empty whenever result is not NORV_OK.
struct Encoded {
    HRESULT result;
    Bytes bytes;
};

// When checkDepth is set, a level counter is passed and must come back at 0 after success. On
// failure, the engine must leave the output pointer null and the size zero. A null counter turns
// the depth check off, which DepthLimit relies on.
Encoded Encode(NodeEx* root, bool checkDepth = true) {
    unsigned char* out = nullptr;
    uint32_t size = 0;
    int level = 0;
    HRESULT result = EncodeASN1ToMemory(root, &out, &size, checkDepth ? &level : nullptr);
    Encoded e{result, {}};
    if (result == NORV_OK) {
        e.bytes.assign(out, out + size);
        EXPECT_EQ(level, 0);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // delete[] on a null pointer does nothing, so this line is correct on both paths.
    delete[] out;
    return e;
}

NodeEx* Leaf(uint8_t tag, const Bytes& value) {
    return NewNodeEx(tag, value.data(), (uint32_t)value.size());
}

// AddChild takes the child first and the parent second. The parent's lengths grow as children are
// added, which the TimestampRequest test reads straight from nValueLength.
NodeEx* Inner(uint8_t tag, std::initializer_list<NodeEx*> children) {
    NodeEx* node = NewNodeEx(tag);
    for (NodeEx* child : children) {
        AddChild(child, node);
    }
    return node;
}

// A chain of `levels` nested SEQUENCEs (the root counts as one).
NodeEx* Nested(int levels) {
    // Nested(3) encodes as 30 04 30 02 30 00: each wrap adds a two-octet header around the
    // previous chain.
    NodeEx* node = NewNodeEx(ASN1_TAG_C_SEQUENCE);
    for (int i = 1; i < levels; i++) {
        node = Inner(ASN1_TAG_C_SEQUENCE, {node});
    }
    return node;
}

// A built copy of a decoded tree.
NodeEx* Rebuild(const NodeEx* decoded) {
    // Primitives are copied from their decoded value octets, and constructed nodes are rebuilt
    // child by child. The result no longer carries the decoded layout, so indefinite-length BER
    // re-encodes with definite lengths.
    if (!(decoded->Tag & ASN1_TAG_CONSTRUCTED)) {
        return NewNodeEx(decoded->Tag, NodeExValue(decoded), decoded->nValueLength);
    }
    NodeEx* node = NewNodeEx(decoded->Tag);
    for (const NodeEx* child : decoded->vetNodes) {
        AddChild(Rebuild(child), node);
    }
    return node;
}

// A freshly made self-signed certificate (P-256) as DER.
Bytes MakeCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The X.509 version field counts from zero, so 2 asks for a version 3 certificate.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)"DER engine test", -1, -1, 0);
    // Using the subject name as the issuer, together with signing by the same key, makes the
    // certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    // A failed i2d_X509 gives an empty vector, which the round-trip test refuses with
    // ASSERT_FALSE.
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

TEST(Asn1Length, ShortAndLongForms) {
    struct {
        uint32_t length;
        const char* octets;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7F"},
        {128, "81 80"},
        {255, "81 FF"},
        {256, "82 01 00"},
        {65535, "82 FF FF"},
        {65536, "83 01 00 00"},
        {16777215, "83 FF FF FF"},
        {16777216, "84 01 00 00 00"},
        {0xFFFFFFFF, "84 FF FF FF FF"},
    };
    // Each length is checked twice: a null output pointer only counts the octets, and a real
    // pointer also receives them. 127 is the last short form, 128 needs 81 80, and 0xFFFFFFFF
    // needs 84 plus four octets.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes want = FromHex(c.octets);
        EXPECT_EQ(EncodeASN1Length(c.length, nullptr), (int)want.size());
        unsigned char* octets = nullptr;
        ASSERT_EQ(EncodeASN1Length(c.length, &octets), (int)want.size());
        EXPECT_EQ(ToHex(octets, want.size()), c.octets);
        delete[] octets;
    }
}

TEST(Asn1Encode, OneElement) {
    // 200 is above 127, so the length takes the long form 81 C8 and the whole element is 1 + 2 +
    // 200 = 203 octets.
    Bytes value(200, 0x5A);
    unsigned char* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(ASN1Encode(ASN1_TAG_P_OCTET_TTRING, value.data(), 200, &out, &len), NORV_OK);
    ASSERT_EQ(len, 203u);
    EXPECT_EQ(ToHex(out, 3), "04 81 C8");
    EXPECT_EQ(memcmp(out + 3, value.data(), 200), 0);
    delete[] out;

    // A null value with length zero is accepted and gives the two-octet NULL element.
    ASSERT_EQ(ASN1Encode(ASN1_TAG_P_NULL, nullptr, 0, &out, &len), NORV_OK);
    EXPECT_EQ(ToHex(out, len), "05 00");
    delete[] out;

    // out is reset so the final check shows that none of the refused calls wrote through it.
    out = nullptr;
    EXPECT_EQ(ASN1Encode(ASN1_TAG_P_INTEGER, nullptr, 1, &out, &len), -1);
    EXPECT_EQ(ASN1Encode(ASN1_TAG_P_INTEGER, value.data(), 1, nullptr, &len), -1);
    EXPECT_EQ(ASN1Encode(ASN1_TAG_P_INTEGER, value.data(), 1, &out, nullptr), -1);
    EXPECT_EQ(out, nullptr);
}

// The timestamp request of a SHA-1 hash, built the way the timestamp encoder
// builds it, must come out byte for byte and read back through OpenSSL.
TEST(Asn1Build, TimestampRequestMatchesOpenssl) {
    // The octets A0 through B3 are all distinct, so a misplaced or reordered byte shows up in the
    // hex comparison.
    Bytes hash(20);
    for (int i = 0; i < 20; i++) {
        hash[i] = (unsigned char)(0xA0 + i);
    }
    // The algorithm identifier is a leaf that carries a SEQUENCE tag and ready-made content octets
    // instead of children. The inner SEQUENCE holds 11 + 22 = 33 = 0x21 octets, and the outer one
    // holds 3 + 35 + 3 = 41 = 0x29.
    NodeEx* request =
        Inner(ASN1_TAG_C_SEQUENCE, {
                                       Leaf(ASN1_TAG_P_INTEGER, {0x01}),
                                       Inner(ASN1_TAG_C_SEQUENCE,
                                             {
                                                 Leaf(ASN1_TAG_C_SEQUENCE, FromHex("06 05 2B 0E 03 02 1A 05 00")),
                                                 Leaf(ASN1_TAG_P_OCTET_TTRING, hash),
                                             }),
                                       Leaf(ASN1_TAG_P_BOOLEAN, {0xFF}),
                                   });
    // A built node keeps its value length and content size equal. GetEncodedSize adds the two
    // header octets to 0x29, giving 43.
    EXPECT_EQ(request->nValueLength, 0x29u);
    EXPECT_EQ(request->nContentSize, 0x29u);
    EXPECT_EQ(GetEncodedSize(request), 43u);
    Encoded e = Encode(request);
    delete request;
    ASSERT_EQ(e.result, NORV_OK);
    EXPECT_EQ(ToHex(e.bytes),
              "30 29 02 01 01 30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14 " + ToHex(hash) + " 01 01 FF");

    const unsigned char* p = e.bytes.data();
    // d2i_TS_REQ advances p past what it read, so p must be a copy of the data pointer. Encoding
    // again with i2d_TS_REQ and getting the same octets shows that OpenSSL found nothing to make
    // canonical.
    TS_REQ* req = d2i_TS_REQ(nullptr, &p, (long)e.bytes.size());
    ASSERT_NE(req, nullptr);
    // The trailing BOOLEAN FF is read back as the certificate request flag, and no nonce is
    // present.
    EXPECT_EQ(TS_REQ_get_cert_req(req), 1);
    EXPECT_EQ(TS_REQ_get_nonce(req), nullptr);
    unsigned char* again = nullptr;
    int len = i2d_TS_REQ(req, &again);
    EXPECT_EQ(Bytes(again, again + len), e.bytes);
    OPENSSL_free(again);
    TS_REQ_free(req);
}

// Sizes pass through every length form: a parent's length octets grow with
// its children's long forms.
TEST(Asn1Build, LongValuesAndEmptyContainers) {
    struct {
        uint32_t valueLength;
        const char* leafHeader;
        const char* parentHeader;
    } cases[] = {
        {0, "04 00", "30 02"},         {125, "04 7D", "30 7F"},          {126, "04 7E", "30 81 80"},
        {252, "04 81 FC", "30 81 FF"}, {253, "04 81 FD", "30 82 01 00"}, {65536, "04 83 01 00 00", "30 83 01 00 05"},
    };
    // The parent's length is the leaf header plus the value. For 125 the sum is 127 (short form
    // 7F), for 126 it is 128 (81 80), for 253 it is 256 (82 01 00), and for 65536 it is 65541 (83
    // 01 00 05).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valueLength);
        Bytes value(c.valueLength, 0x11);
        NodeEx* parent = Inner(ASN1_TAG_C_SEQUENCE, {Leaf(ASN1_TAG_P_OCTET_TTRING, value)});
        Encoded e = Encode(parent);
        delete parent;
        ASSERT_EQ(e.result, NORV_OK);
        std::string head = std::string(c.parentHeader) + " " + c.leafHeader;
        // Both headers are joined so one comparison checks the parent's and the leaf's length
        // octets together, and the size check confirms that only the value follows them.
        size_t headLen = FromHex(head).size();
        ASSERT_EQ(e.bytes.size(), headLen + c.valueLength);
        EXPECT_EQ(ToHex(e.bytes.data(), headLen), head);
    }

    NodeEx* set = NewNodeEx(ASN1_TAG_C_SET);
    AddChild(nullptr, set);  // an absent optional element
    AddChild(set, nullptr);  // no parent: nothing happens
    EXPECT_TRUE(set->vetNodes.empty());
    EXPECT_EQ(set->pParent, nullptr);
    // An empty constructed node still encodes, as tag and zero length.
    EXPECT_EQ(ToHex(Encode(set).bytes), "31 00");
    delete set;
}

TEST(Asn1Build, DepthLimit) {
    struct {
        int levels;
        bool checked;
        HRESULT result;
    } cases[] = {
        {1, true, NORV_OK},
        {128, true, NORV_OK},
        {129, true, NORV_E_ASN1_TOO_DEEP},
        {200, true, NORV_E_ASN1_TOO_DEEP},
        {129, false, NORV_OK},
    };
    // With a counter, 128 levels pass and 129 are refused; a null counter lets 129 through. The
    // counter must read 0 afterwards whether or not the encode succeeded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        NodeEx* root = Nested(c.levels);
        unsigned char* out = nullptr;
        uint32_t size = 0;
        int level = 0;
        HRESULT result = EncodeASN1ToMemory(root, &out, &size, c.checked ? &level : nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(level, 0);
        if (result == NORV_OK) {
            // The encoded size must equal the size computed before encoding, so the size pass and
            // the write pass agree for every depth.
            EXPECT_EQ(size, GetEncodedSize(root));
            // The innermost SEQUENCE is empty.
            EXPECT_EQ(ToHex(out + size - 2, 2), "30 00");
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(size, 0u);
        }
        delete[] out;
        delete root;
    }
}

// Leaves whose sizes are set without a value: the limit is checked on the
// sizes before any memory is taken.
TEST(Asn1Build, SizeLimit) {
    // Tag 0x03 is primitive, so the leaf has no children. Its sizes are set directly, without a
    // value buffer, so the limit can be tested without allocating tens of mebibytes per case.
    auto sized = [](uint32_t length) {
        NodeEx* leaf = NewNodeEx(0x03);
        leaf->nValueLength = leaf->nContentSize = length;
        return leaf;
    };
    // 1 + 5 + value = the limit exactly.
    NodeEx* atLimit = sized(MAX_ASN1_DATA_MEMORY_SIZE - 6);
    // This encode does allocate the full limit, because it succeeds.
    Encoded e = Encode(atLimit);
    delete atLimit;
    ASSERT_EQ(e.result, NORV_OK);
    EXPECT_EQ(e.bytes.size(), MAX_ASN1_DATA_MEMORY_SIZE);
    // A value of limit minus 6 needs four length octets, so the first five octets are the tag, 84,
    // and the three high length octets.
    EXPECT_EQ(ToHex(e.bytes.data(), 5), "03 84 03 1F FF");

    // One octet more in the value makes the element limit + 1 octets, one past the limit.
    NodeEx* overLimit = sized(MAX_ASN1_DATA_MEMORY_SIZE - 5);
    EXPECT_EQ(Encode(overLimit).result, NORV_E_ASN1_TOO_LARGE);
    delete overLimit;

    // Two children that fit alone but not together; and sizes that would
    // wrap a 32-bit counter.
    NodeEx* pair = Inner(ASN1_TAG_C_SEQUENCE, {sized(30u << 20), sized(30u << 20)});
    EXPECT_EQ(Encode(pair).result, NORV_E_ASN1_TOO_LARGE);
    delete pair;
    // Each child totals 0xFFFFFFF0 + 6 octets, so the sum passes 2^32. The next line shows the
    // parent's value length held at 0xFFFFFFFF instead of wrapping to a small number that could
    // pass the limit.
    NodeEx* huge = Inner(ASN1_TAG_C_SEQUENCE, {sized(0xFFFFFFF0u), sized(0xFFFFFFF0u)});
    EXPECT_EQ(huge->nValueLength, 0xFFFFFFFFu);
    EXPECT_EQ(Encode(huge).result, NORV_E_ASN1_TOO_LARGE);
    delete huge;
}

TEST(Asn1Build, BadArguments) {
    NodeEx* node = NewNodeEx(ASN1_TAG_P_NULL);
    unsigned char* out = nullptr;
    uint32_t size = 0;
    // Any null argument among the root, the output pointer and the size is refused with -1.
    EXPECT_EQ(EncodeASN1ToMemory(nullptr, &out, &size, nullptr), -1);
    EXPECT_EQ(EncodeASN1ToMemory(node, nullptr, &size, nullptr), -1);
    EXPECT_EQ(EncodeASN1ToMemory(node, &out, nullptr, nullptr), -1);
    // A buffer the engine did not size is never written into.
    unsigned char foreign[4] = {1, 2, 3, 4};
    out = foreign;
    EXPECT_EQ(EncodeASN1ToMemory(node, &out, &size, nullptr), -1);
    EXPECT_EQ(out, foreign);
    EXPECT_EQ(ToHex(foreign, 4), "01 02 03 04");
    delete node;

    // A null value with a nonzero length makes node creation fail, the same rule ASN1Encode keeps.
    EXPECT_EQ(NewNodeEx(ASN1_TAG_P_INTEGER, nullptr, 1), nullptr);
    NodeEx* root = nullptr;
    const unsigned char der[] = {0x05, 0x00};
    // Null data, a zero length and a null result pointer are all refused, and root is never set.
    EXPECT_EQ(DecodeASN1MemoryEx(nullptr, 2, &root), -1);
    EXPECT_EQ(DecodeASN1MemoryEx(der, 0, &root), -1);
    EXPECT_EQ(DecodeASN1MemoryEx(der, 2, nullptr), -1);
    EXPECT_EQ(root, nullptr);
}

TEST(Asn1Decode, IndefiniteLengthsResolve) {
    // Two header octets, a three-octet INTEGER, then the two end-of-contents octets: seven in all.
    Bytes der = FromHex("30 80 02 01 05 00 00");
    NodeEx* root = nullptr;
    ASSERT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), &root), NORV_OK);
    EXPECT_EQ(root->Tag, 0x30);
    // The decoded tree points into the caller's buffer instead of holding its own copy, so der
    // must not change or be freed until root is deleted, which is why der is reassigned only after
    // delete root.
    EXPECT_EQ(root->pbySource, der.data());
    EXPECT_EQ(root->nSourceEnd, 7u);
    EXPECT_EQ(root->nLengthOctets, 1);
    EXPECT_EQ(root->nValueOffset, 2u);
    // The resolved value length, 5, includes the end-of-contents octets: 3 for the INTEGER plus 2.
    // A decoded node's content size stays 0.
    EXPECT_EQ(root->nValueLength, 5u);
    EXPECT_EQ(root->nTotalSize, 7u);
    EXPECT_EQ(root->nContentSize, 0u);
    EXPECT_EQ(root->bIndefinite, 0);
    EXPECT_EQ(root->pParent, nullptr);
    ASSERT_EQ(root->vetNodes.size(), 1u);
    const NodeEx* child = root->vetNodes[0];
    EXPECT_EQ(child->Tag, 0x02);
    EXPECT_EQ(child->pParent, root);
    // Offsets count from the start of the source, and nSourceEnd is the end of the whole input, so
    // the child also reports 7.
    EXPECT_EQ(child->nValueOffset, 4u);
    EXPECT_EQ(child->nValueLength, 1u);
    EXPECT_EQ(child->nTotalSize, 3u);
    EXPECT_EQ(child->nSourceEnd, 7u);
    EXPECT_EQ(*NodeExValue(child), 0x05);
    delete root;

    der = FromHex("30 80 00 00");
    ASSERT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), &root), NORV_OK);
    EXPECT_TRUE(root->vetNodes.empty());
    // An empty indefinite SEQUENCE has only its end-of-contents as value: two octets, four in
    // total.
    EXPECT_EQ(root->nValueLength, 2u);
    EXPECT_EQ(root->nTotalSize, 4u);
    delete root;
}

TEST(Asn1Decode, WellFormedInputs) {
    // 126 zero octets make the leaf 2 + 126 = 128 octets, so the parent needs 81 80 and totals 3 +
    // 128 = 131.
    std::string long128 = "30 81 80 04 7E";
    for (int i = 0; i < 126; i++) {
        long128 += " 00";
    }
    struct {
        const char* name;
        std::string der;
        const char* shape;
        uint32_t totalSize;
    } cases[] = {
        {"leaf without value", "05 00", "05:0", 2},
        {"octets after the element are ignored", "30 03 02 01 05 FF FF", "30(02:1)", 5},
        {"context primitive is a leaf whatever its value", "80 03 30 01 00", "80:3", 5},
        {"context constructed is a container", "A0 03 02 01 07", "A0(02:1)", 5},
        {"primitive context [16] is a leaf", "90 02 30 00", "90:2", 4},
        {"application constructed", "61 02 05 00", "61(05:0)", 4},
        {"private primitive", "C1 01 78", "C1:1", 3},
        {"constructed OCTET STRING in pieces", "24 80 04 01 61 04 01 62 00 00", "24(04:1,04:1)", 10},
        {"indefinite in indefinite", "30 80 31 80 00 00 00 00", "30(31())", 8},
        {"indefinite in definite", "30 06 30 80 05 00 00 00", "30(30(05:0))", 8},
        {"long-form length 128", long128, "30(04:126)", 131},
        {"integers at their shortest", "30 0E 02 01 00 02 01 80 02 02 00 80 02 02 FF 7F", "30(02:1,02:1,02:2,02:2)",
         16},
        {"empty SET", "31 00", "31()", 2},
    };
    // Each case's total size is the size of the first element only, so trailing octets ("FF FF")
    // leave it at 5, not 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes der = FromHex(c.der);
        NodeEx* root = nullptr;
        ASSERT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), &root), NORV_OK);
        EXPECT_EQ(Shape(root), c.shape);
        EXPECT_EQ(root->nTotalSize, c.totalSize);
        delete root;
    }
}

// Every entry must be refused. The integer cases require the shortest form: 00 01 could be 01, and
// FF 80 could be 80, which is already negative.
TEST(Asn1Decode, MalformedInputsAreRefused) {
    // A length in five octets whose last four read 128: it must not wrap to
    // the 128 octets that follow.
    std::string wrapped = "04 85 01 00 00 00 80";
    for (int i = 0; i < 128; i++) {
        wrapped += " 00";
    }
    struct {
        const char* name;
        std::string der;
    } cases[] = {
        {"five length octets wrapping to a length that fits", wrapped},
        {"identifier only", "30"},
        {"length octets missing", "30 81"},
        {"value past the end", "30 05 02 01 01"},
        {"long-form length past the end", "30 84 7F FF FF FF 05 00"},
        {"five length octets", "04 85 00 00 00 00 01 00"},
        {"long form for a short length", "04 81 01 00"},
        {"leading zero length octet", "04 82 00 01 00"},
        {"indefinite primitive", "04 80 61 00 00"},
        {"indefinite without end-of-contents", "30 80 02 01 05"},
        {"half an end-of-contents", "30 80 02 01 05 00"},
        {"indefinite running past its parent", "30 04 30 80 05 00 00 00"},
        {"child past its parent", "30 05 30 05 05 00 05 00"},
        {"child header past its parent", "30 01 05 00"},
        {"padded positive integer", "02 02 00 01"},
        {"padded negative integer", "02 02 FF 80"},
        {"empty integer", "02 00"},
        {"empty enumerated", "0A 00"},
        {"padded integer inside a SEQUENCE", "30 04 02 02 00 7F"},
        {"high tag number", "1F 81 01 00"},
        {"high tag number, constructed context", "BF 81 01 00"},
        {"end-of-contents as an element", "00 00"},
        {"end-of-contents in a definite SEQUENCE", "30 02 00 00"},
        {"constructed tag 0", "20 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes der = FromHex(c.der);
        NodeEx* root = nullptr;
        // A refused input never yields a partial tree: root stays null.
        EXPECT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), &root), -1);
        EXPECT_EQ(root, nullptr);
    }
}

TEST(Asn1Decode, DepthLimit) {
    // Encode checks its own depth limit, which 128 levels pass, so both inputs below build without
    // trouble.
    auto nestedDefinite = [](int levels) {
        NodeEx* root = Nested(levels);
        Bytes der = Encode(root).bytes;
        delete root;
        return der;
    };
    auto nestedIndefinite = [](int levels) {
        // 127 levels give 127 headers of 30 80 followed by 127 end-of-contents pairs: 508 octets.
        Bytes der;
        for (int i = 0; i < levels; i++) {
            der.insert(der.end(), {0x30, 0x80});
        }
        for (int i = 0; i < levels; i++) {
            der.insert(der.end(), {0x00, 0x00});
        }
        return der;
    };
    for (bool indefinite : {false, true}) {
        SCOPED_TRACE(indefinite ? "indefinite" : "definite");
        for (int levels : {127, 128}) {
            SCOPED_TRACE(levels);
            Bytes der = indefinite ? nestedIndefinite(levels) : nestedDefinite(levels);
            NodeEx* root = nullptr;
            HRESULT result = DecodeASN1MemoryEx(der.data(), der.size(), &root);
            // The decoder accepts 127 levels and refuses 128, in both length forms, one level
            // fewer than the encoder accepts.
            if (levels == 127) {
                ASSERT_EQ(result, NORV_OK);
                EXPECT_EQ(root->nTotalSize, der.size());
                delete root;
            } else {
                EXPECT_EQ(result, -1);
            }
        }
    }
}

// Only the first MAX_ASN1_DATA_MEMORY_SIZE octets are read.
TEST(Asn1Decode, InputLimit) {
    // The buffer is one octet longer than the limit, so the decoder has data past its read window.
    Bytes big(MAX_ASN1_DATA_MEMORY_SIZE + 1, 0);
    // Tag, 84 and four length octets make a six-octet header, and the length 03 1F FF FA is the
    // limit minus 6, so the element ends exactly at the limit.
    const unsigned char atLimit[] = {0x03, 0x84, 0x03, 0x1F, 0xFF, 0xFA};
    memcpy(big.data(), atLimit, sizeof(atLimit));
    NodeEx* root = nullptr;
    ASSERT_EQ(DecodeASN1MemoryEx(big.data(), big.size(), &root), NORV_OK);
    EXPECT_EQ(root->nTotalSize, MAX_ASN1_DATA_MEMORY_SIZE);
    // nSourceEnd reports the limit and not big.size(), so only the first limit octets were taken
    // as input.
    EXPECT_EQ(root->nSourceEnd, MAX_ASN1_DATA_MEMORY_SIZE);
    delete root;

    // The element now ends at limit + 1. That octet exists in the buffer but lies outside the
    // window, so decoding is refused.
    big[5] = 0xFB;  // one octet further
    EXPECT_EQ(DecodeASN1MemoryEx(big.data(), big.size(), &root), -1);
}

// A certificate from OpenSSL decodes, and a tree built anew from what was
// decoded encodes to the same octets; embedded in a built tree, the decoded
// tree itself encodes as the octets it came from.
TEST(Asn1RoundTrip, CertificateFromOpenssl) {
    Bytes cert = MakeCertificate();
    ASSERT_FALSE(cert.empty());
    NodeEx* decoded = nullptr;
    ASSERT_EQ(DecodeASN1MemoryEx(cert.data(), cert.size(), &decoded), NORV_OK);
    EXPECT_EQ(decoded->nTotalSize, cert.size());
    // A certificate is a SEQUENCE of the signed part, its signature algorithm and the signature
    // value.
    ASSERT_EQ(decoded->vetNodes.size(), 3u);  // tbsCertificate, algorithm, signature
    // The ECDSA signature algorithm is a SEQUENCE holding a single eight-octet OID and no
    // parameters.
    EXPECT_EQ(Shape(decoded->vetNodes[1]), "30(06:8)");

    NodeEx* rebuilt = Rebuild(decoded);
    Encoded e = Encode(rebuilt);
    delete rebuilt;
    ASSERT_EQ(e.result, NORV_OK);
    // OpenSSL writes DER, so the definite-length rebuild must reproduce it octet for octet.
    EXPECT_EQ(e.bytes, cert);

    // The decoded tree becomes the wrapper's child as it is. Its size comes from its source
    // octets, so the wrapper adds only its own header.
    NodeEx* wrapper = Inner(ASN1_TAG_C_CONTEXT_0, {decoded});
    e = Encode(wrapper);
    delete wrapper;  // the decoded tree went with it
    ASSERT_EQ(e.result, NORV_OK);
    ASSERT_EQ(e.bytes.size(), cert.size() + 4);
    unsigned char* lengthOctets = nullptr;
    // The certificate is between 256 and 65535 octets long, so its length takes 82 plus two
    // octets. The wrapper's header is therefore four octets, and the certificate follows at offset
    // 4.
    ASSERT_EQ(EncodeASN1Length((uint32_t)cert.size(), &lengthOctets), 3);
    EXPECT_EQ(ToHex(e.bytes.data() + 1, 3), ToHex(lengthOctets, 3));
    delete[] lengthOctets;
    EXPECT_EQ(e.bytes[0], ASN1_TAG_C_CONTEXT_0);
    EXPECT_TRUE(std::equal(cert.begin(), cert.end(), e.bytes.begin() + 4));
}

// Received BER keeps its bytes when it is embedded, indefinite lengths and
// end-of-contents octets included; built anew it becomes DER.
TEST(Asn1RoundTrip, IndefiniteElementEmbeddedVerbatim) {
    // The sixteen octets hold an OID and a [0] element with an OCTET STRING inside, both with
    // indefinite lengths.
    Bytes ber = FromHex("30 80 06 03 2A 03 04 A0 80 04 01 61 00 00 00 00");
    NodeEx* decoded = nullptr;
    ASSERT_EQ(DecodeASN1MemoryEx(ber.data(), ber.size(), &decoded), NORV_OK);
    NodeEx* rebuilt = Rebuild(decoded);
    // Rebuilt, the OID stays five octets and [0] becomes A0 03 around its three-octet child, so
    // the SEQUENCE holds 10 = 0x0A octets.
    EXPECT_EQ(ToHex(Encode(rebuilt).bytes), "30 0A 06 03 2A 03 04 A0 03 04 01 61");
    delete rebuilt;

    // The SET now owns decoded, so deleting the SET frees it, and decoded is not deleted
    // separately.
    NodeEx* set = Inner(ASN1_TAG_C_SET, {decoded});
    // The embedded child counts its full 16 source octets, end-of-contents included, so the SET's
    // length is 0x10.
    EXPECT_EQ(set->nValueLength, ber.size());
    EXPECT_EQ(ToHex(Encode(set).bytes), "31 10 " + ToHex(ber));
    delete set;
}

}  // namespace
