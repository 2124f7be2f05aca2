// der-dump: the tree the signing libraries' DER engine reads from a file, one
// line per element in the layout of "openssl asn1parse -i -inform DER"
// (offset, depth, header length, length, tag, and the values of OIDs,
// INTEGERs, BOOLEANs and strings as that tool prints them), so scripts can
// compare the two. Malformed input is an error (exit 1).

#include "commands.h"
#include "signlib/ASN1EngineEx.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Indexed by the low five tag bits, with 31 entries for the numbers 0 to 30. Numbers that
// asn1parse has no name for read "<ASN1 n>".
const char* const kUniversalTagNames[31] = {
    "EOC",
    "BOOLEAN",
    "INTEGER",
    "BIT STRING",
    "OCTET STRING",
    "NULL",
    "OBJECT",
    "OBJECT DESCRIPTOR",
    "EXTERNAL",
    "REAL",
    "ENUMERATED",
    "<ASN1 11>",
    "UTF8STRING",
    "<ASN1 13>",
    "<ASN1 14>",
    "<ASN1 15>",
    "SEQUENCE",
    "SET",
    "NUMERICSTRING",
    "PRINTABLESTRING",
    "T61STRING",
    "VIDEOTEXSTRING",
    "IA5STRING",
    "UTCTIME",
    "GENERALIZEDTIME",
    "GRAPHICSTRING",
    "VISIBLESTRING",
    "GENERALSTRING",
    "UNIVERSALSTRING",
    "<ASN1 29>",
    "BMPSTRING",
};

// The class bits 0xC0 pick the form, and the constructed bit is ignored: 0x30 gives SEQUENCE, 0xA0
// gives "cont [ 0 ]" and 0x41 gives "appl [ 1 ]".
std::string TagName(uint8_t tag) {
    int number = tag & 0x1F;
    char buf[32];
    switch (tag & 0xC0) {
        case 0x00:
            return kUniversalTagNames[number];
        case 0x40:
            snprintf(buf, sizeof(buf), "appl [ %d ]", number);
            return buf;
        case 0x80:
            snprintf(buf, sizeof(buf), "cont [ %d ]", number);
            return buf;
        default:
            snprintf(buf, sizeof(buf), "priv [ %d ]", number);
            return buf;
    }
}

// Two uppercase digits per byte with no separator; an n of 0 gives an empty string.
std::string Hex(const unsigned char* p, size_t n) {
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(buf, sizeof(buf), "%02X", p[i]);
        s += buf;
    }
    return s;
}

// A two's-complement INTEGER as a sign and the hexadecimal magnitude.
std::string IntegerText(const unsigned char* p, size_t n) {
    // Reads p[0], so it expects at least one byte. A non-negative value drops one leading zero
    // byte: 00 80 prints 80. A negative value is negated in two's complement by inverting every
    // byte and adding one from the last: FF 7F inverts to 00 80, becomes 00 81 and prints -81.
    if (!(p[0] & 0x80)) {
        size_t skip = (n > 1 && p[0] == 0) ? 1 : 0;
        return Hex(p + skip, n - skip);
    }
    std::vector<unsigned char> mag(p, p + n);
    for (unsigned char& b : mag) {
        b = (unsigned char)~b;
    }
    // The carry moves left only while a byte wraps to zero.
    for (size_t i = n; i-- > 0;) {
        if (++mag[i] != 0) {
            break;
        }
    }
    size_t skip = 0;
    // Strips leading zero bytes but keeps the last one: FF alone becomes 01 and prints -01.
    while (skip + 1 < n && mag[skip] == 0) {
        skip++;
    }
    return "-" + Hex(mag.data() + skip, n - skip);
}

std::string ObjectText(const unsigned char* tlv, size_t tlvLength, const unsigned char* value, size_t n) {
    const unsigned char* cursor = tlv;
    // d2i_ASN1_OBJECT parses the whole element, header included, and advances the pointer it is
    // given, hence the copy.
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &cursor, (long)tlvLength);
    if (!obj) {
        return "BAD OBJECT:[" + Hex(value, n) + "]";
    }
    // The first call has no buffer and only measures the text. The second writes it with room for
    // the terminator, which is then cut off. With flag 0, a known object prints by name and any
    // other as dotted numbers.
    int len = OBJ_obj2txt(nullptr, 0, obj, 0);
    std::string text;
    if (len > 0) {
        text.resize((size_t)len + 1);
        OBJ_obj2txt(&text[0], len + 1, obj, 0);
        text.resize((size_t)len);
    }
    ASN1_OBJECT_free(obj);
    return text;
}

bool IsPrintable(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        // Printable ASCII plus newline, carriage return and tab pass; any other byte makes the
        // string print as hex.
        if ((c < ' ' && c != '\n' && c != '\r' && c != '\t') || c > '~') {
            return false;
        }
    }
    return true;
}

// What follows the tag name for a primitive universal element.
std::string ValueText(const NodeEx* node, const unsigned char* tlv) {
    const unsigned char* v = NodeExValue(node);
    size_t n = node->nValueLength;
    // Only reached for primitive universal elements, so the tag byte equals the tag number.
    switch (node->Tag) {
        case 0x01:  // BOOLEAN
            if (n != 1) {
                return ":BAD BOOLEAN:[" + Hex(v, n) + "]";
            }
            // The byte prints in decimal: FF gives :255.
            return ":" + std::to_string(v[0]);
        case 0x02:  // INTEGER
        case 0x0A:  // ENUMERATED
            return ":" + IntegerText(v, n);
        case 0x06:
            return ":" + ObjectText(tlv, node->nTotalSize, v, n);
        case 0x04:
            // An empty OCTET STRING shows no value at all.
            if (n == 0) {
                return "";
            }
            if (IsPrintable(v, n)) {
                return ":" + std::string((const char*)v, n);
            }
            return "[HEX DUMP]:" + Hex(v, n);
        case 0x0C:  // UTF8STRING
        case 0x12:  // NUMERICSTRING
        case 0x13:  // PRINTABLESTRING
        case 0x14:  // T61STRING
        case 0x16:  // IA5STRING
        case 0x17:  // UTCTIME
        case 0x18:  // GENERALIZEDTIME
        case 0x1A:  // VISIBLESTRING
            // The bytes are printed as they stand, with no conversion of the character set.
            return ":" + std::string((const char*)v, n);
        default:
            return "";
    }
}

void PrintLine(uint64_t offset,
               int depth,
               int headerLength,
               const char* length,
               bool constructed,
               const std::string& name,
               const std::string& value) {
    // The fixed widths follow asn1parse: the offset takes 5 columns, the depth is left-aligned in
    // 2, and depth spaces come before the name, which is padded to 18. A SEQUENCE at offset 4 and
    // depth 2 prints "    4:d=2  hl=2 l=  10 cons:   SEQUENCE".
    printf("%5llu:d=%-2d hl=%d l=%s %s: %*s%-18s%s\n", (unsigned long long)offset, depth, headerLength, length,
           constructed ? "cons" : "prim", depth, "", name.c_str(), value.c_str());
}

void PrintNode(const NodeEx* node, uint64_t base, int depth) {
    // The header starts one tag byte plus nLengthOctets before the value, so hl is 1 +
    // nLengthOctets. A value at offset 4 after the three length octets 82 01 00 puts the header at
    // 0 with hl=4. Offsets are relative to the decoded element, and base adds its place in the
    // file.
    uint64_t header = node->nValueOffset - 1 - (uint64_t)node->nLengthOctets;
    const unsigned char* tlv = node->pbySource + header;
    // The decoder resolves indefinite lengths; the length octet tells.
    bool indefinite = (node->Tag & ASN1_TAG_CONSTRUCTED) && node->nLengthOctets == 1 && tlv[1] == 0x80;
    char length[16];
    if (indefinite) {
        snprintf(length, sizeof(length), "inf ");
    } else {
        snprintf(length, sizeof(length), "%4u", node->nValueLength);
    }
    bool constructed = (node->Tag & ASN1_TAG_CONSTRUCTED) != 0;
    std::string value;
    // Constructed and non-universal elements show only their tag name.
    if (!constructed && (node->Tag & 0xC0) == 0) {
        value = ValueText(node, tlv);
    }
    PrintLine(base + header, depth, 1 + node->nLengthOctets, length, constructed, TagName(node->Tag), value);
    for (const NodeEx* child : node->vetNodes) {
        PrintNode(child, base, depth + 1);
    }
    if (indefinite) {
        // Here the value length counts the closing 00 00 pair, which fills its last two bytes, and
        // the EOC prints one level deeper with hl=2 l=0. A value at offset 2 with length 10 puts
        // the EOC at 10.
        uint64_t eoc = node->nValueOffset + node->nValueLength - 2;
        PrintLine(base + eoc, depth + 1, 2, "   0", false, "EOC", "");
    }
}

int CmdDerDump(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("der-dump"));
    }
    std::ifstream in(argv[0], std::ios::binary);
    if (!in) {
        return Fail("der-dump: cannot open %s", argv[0]);
    }
    // The extra parentheses keep this from parsing as a function declaration; the whole file is
    // read into memory.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return Fail("der-dump: cannot read %s", argv[0]);
    }
    // An empty file is refused here rather than decoded.
    if (data.empty()) {
        return Fail("der-dump: %s is empty", argv[0]);
    }
    // Element after element, as asn1parse shows everything in the file.
    uint64_t offset = 0;
    while (offset < data.size()) {
        NodeEx* root = nullptr;
        // Each pass decodes one top-level element at offset and owns the returned tree until it is
        // deleted below.
        if (DecodeASN1MemoryEx(data.data() + offset, data.size() - offset, &root) != NORV_OK) {
            // Flushed first so every line printed so far comes out before the failure message.
            fflush(stdout);
            return Fail("der-dump: malformed DER in the element at offset %llu", (unsigned long long)offset);
        }
        PrintNode(root, offset, 0);
        // nTotalSize covers the header and the value, so offset lands on the next element.
        offset += root->nTotalSize;
        delete root;
    }
    return 0;
}

}  // namespace

VPDF_COMMAND(der_dump,
             "der-dump",
             "der-dump FILE",
             "print the DER elements of FILE in the layout of openssl asn1parse -i",
             CmdDerDump);
