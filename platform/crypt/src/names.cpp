// Certificate names as text, the way the program's dialogs and filters show
// them: relative names in CryptoAPI's X.500 keys ("S=" for the state, "E="
// for e-mail), multi-valued ones joined with " + ".
#include "internal.h"

#include "win/crt.h"
#include "win/kernel.h"
#include "win/utf16.h"
#include "win/utf8.h"

#include <algorithm>
#include <cstring>

namespace cryptimpl {

namespace {

// Pairs a dotted attribute OID with the key that NameToText writes before "=" when the low word of
// the string type is CERT_X500_NAME_STR.
struct KeyName {
    const char* oid;
    const wchar_t* key;
};

// Searched linearly for each attribute. An OID not listed here is written as "OID." followed by
// its dotted form, for example "OID.2.5.4.15=...".
const KeyName kKeys[] = {
    {"2.5.4.3", L"CN"},
    {"2.5.4.7", L"L"},
    {"2.5.4.10", L"O"},
    {"2.5.4.11", L"OU"},
    {"1.2.840.113549.1.9.1", L"E"},
    {"2.5.4.6", L"C"},
    {"2.5.4.8", L"S"},
    {"2.5.4.9", L"STREET"},
    {"2.5.4.12", L"T"},
    {"2.5.4.42", L"G"},
    {"2.5.4.43", L"I"},
    {"2.5.4.4", L"SN"},
    {"0.9.2342.19200300.100.1.25", L"DC"},
    {"2.5.4.5", L"SERIALNUMBER"},
    {"2.5.4.17", L"PostalCode"},
    {"2.5.4.13", L"Description"},
};

// Widens each byte to the code unit of the same value without checking it, so the byte 0xE9
// becomes U+00E9. A count of zero gives an empty string.
std::wstring Latin1(const BYTE* p, size_t n) {
    std::wstring s;
    for (size_t i = 0; i < n; i++)
        s += (wchar_t)p[i];
    return s;
}

// UTF-8 text; *valid tells whether every sequence was well formed.
std::wstring FromUtf8(const BYTE* p, size_t n, bool* valid) {
    std::wstring s;
    *valid = true;
    size_t i = 0;
    while (i < n) {
        uint32_t cp;
        bool ok = true;
        // The count that Decode returns is added to i, so the loop moves on by whatever Decode
        // consumed. Once any sequence fails, *valid stays false.
        i += utf8::Decode(p + i, n - i, &cp, &ok);
        *valid = *valid && ok;
        s += (wchar_t)cp;
    }
    return s;
}

// Writes two uppercase digits per byte, high nibble first, so {0x30, 0x0A} gives "300A".
std::wstring Hex(const BYTE* p, size_t n) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The same universal tags that ValueText decodes as text. NameToText quotes only values with one
// of these tags, so the "#hex" form of any other tag is never quoted.
bool IsStringTag(BYTE tag) {
    switch (tag) {
        case 0x0C:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x16:
        case 0x1A:
        case 0x1C:
        case 0x1E:
            return true;
        default:
            return false;
    }
}

// An empty value is written bare. Leading or trailing spaces, or any of the listed separators,
// force quotes, so "Acme, Inc." is quoted.
bool NeedsQuotes(const std::wstring& v) {
    if (v.empty())
        return false;
    if (v.front() == L' ' || v.back() == L' ')
        return true;
    return v.find_first_of(L",+=\"\r\n<>#;") != std::wstring::npos;
}

// Doubles each embedded quote, so a"b becomes "a""b" including the outer quotes.
std::wstring Quote(const std::wstring& v) {
    std::wstring s = L"\"";
    for (wchar_t c : v) {
        if (c == L'"')
            s += L'"';
        s += c;
    }
    return s + L"\"";
}

}  // namespace

// Walks a Name as SEQUENCE OF SET OF SEQUENCE {OID, value}, with each SET becoming one Rdn. On
// failure, rdns keeps the RDNs completed before the bad element.
bool ParseName(const BYTE* p, size_t n, std::vector<Rdn>* rdns) {
    rdns->clear();
    if (!p)
        return false;
    const BYTE* end = p + n;
    Tlv name;
    // ReadTlv moves p past the element it reads. Requiring p == end afterwards rejects bytes
    // trailing the outer SEQUENCE.
    if (!ReadTlv(p, end, &name) || name.tag != 0x30 || p != end)
        return false;
    p = name.value;
    end = name.value + name.length;
    while (p < end) {
        Tlv set;
        if (!ReadTlv(p, end, &set) || set.tag != 0x31)
            return false;
        Rdn rdn;
        const BYTE* q = set.value;
        const BYTE* qend = set.value + set.length;
        while (q < qend) {
            Tlv atv, oid, val;
            if (!ReadTlv(q, qend, &atv) || atv.tag != 0x30)
                return false;
            const BYTE* r = atv.value;
            const BYTE* rend = atv.value + atv.length;
            // Each attribute must be exactly an OBJECT IDENTIFIER (0x06) and one value, with
            // nothing after them.
            if (!ReadTlv(r, rend, &oid) || oid.tag != 0x06 || !ReadTlv(r, rend, &val) || r != rend)
                return false;
            std::string text = OidText(oid.value, oid.length);
            // An OID that OidText cannot render rejects the whole name, not just that attribute.
            if (text.empty())
                return false;
            // Keeps the value's tag, its contents and its whole encoded element; the whole element
            // feeds the "#hex" form in ValueText.
            rdn.push_back({text, val.tag, val.value, val.length, val.start, val.total});
        }
        // An empty SET is rejected, so every Rdn has at least one attribute; CertGetNameStringW
        // relies on this when it reads rdns[0][0].
        if (rdn.empty())
            return false;
        rdns->push_back(std::move(rdn));
    }
    return true;
}

// Decodes by the value's tag. Any other tag gives "#" plus the hex of the whole element, so an
// OCTET STRING 04 02 AB CD gives "#0402ABCD".
std::wstring ValueText(const NameAttr& a) {
    bool valid;
    switch (a.tag) {
        case 0x0C:  // UTF8String
            return FromUtf8(a.value, a.length, &valid);
        case 0x12:  // NumericString
        case 0x13:  // PrintableString
        case 0x16:  // IA5String
        case 0x1A:  // VisibleString
            return Latin1(a.value, a.length);
        // A T61String that decodes cleanly as UTF-8 is taken as UTF-8. Any malformed sequence
        // makes the whole value fall back to byte-per-character Latin-1.
        case 0x14: {  // T61String: often UTF-8 in practice, else Latin-1
            std::wstring s = FromUtf8(a.value, a.length, &valid);
            return valid ? s : Latin1(a.value, a.length);
        }
        case 0x1E:  // BMPString
            return utf16::FromBEBytes(a.value, a.length);
        // Reads 4-byte big-endian code points, so 00 00 00 41 gives 'A'. A trailing group shorter
        // than 4 bytes is dropped, and values above 0x10FFFF or in the surrogate range become
        // U+FFFD.
        case 0x1C: {  // UniversalString
            std::wstring s;
            for (size_t i = 0; i + 4 <= a.length; i += 4) {
                uint32_t cp =
                    ((uint32_t)a.value[i] << 24) | (a.value[i + 1] << 16) | (a.value[i + 2] << 8) | a.value[i + 3];
                s += (wchar_t)(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
            }
            return s;
        }
        default:
            return L"#" + Hex(a.tlv, a.tlvLength);
    }
}

// Returns an empty string when the name does not parse. The low word picks the format and the high
// bits carry the flags; the semicolon flag wins over the CRLF flag. Example: RDNs C=US then CN=Bob
// with CERT_X500_NAME_STR give "C=US, CN=Bob", and with the reverse flag "CN=Bob, C=US".
std::wstring NameToText(const BYTE* p, size_t n, DWORD strType) {
    std::vector<Rdn> rdns;
    if (!ParseName(p, n, &rdns))
        return {};
    DWORD type = strType & 0xFFFF;
    const wchar_t* sep = L", ";
    if (strType & CERT_NAME_STR_SEMICOLON_FLAG)
        sep = L"; ";
    else if (strType & CERT_NAME_STR_CRLF_FLAG)
        sep = L"\r\n";
    // Attributes within one multi-valued RDN are joined with " + ", or with a single space under
    // CERT_NAME_STR_NO_PLUS_FLAG.
    const wchar_t* plus = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? L" " : L" + ";
    bool quoting = !(strType & CERT_NAME_STR_NO_QUOTING_FLAG);
    if (strType & CERT_NAME_STR_REVERSE_FLAG)
        std::reverse(rdns.begin(), rdns.end());
    std::wstring out;
    for (size_t i = 0; i < rdns.size(); i++) {
        if (i)
            out += sep;
        for (size_t j = 0; j < rdns[i].size(); j++) {
            const NameAttr& a = rdns[i][j];
            if (j)
                out += plus;
            // Only these two formats write keys. Any other low word, such as the simple form,
            // writes values alone, and CERT_OID_NAME_STR writes the dotted OID without the "OID."
            // prefix.
            if (type == CERT_X500_NAME_STR || type == CERT_OID_NAME_STR) {
                const wchar_t* key = nullptr;
                if (type == CERT_X500_NAME_STR)
                    for (const KeyName& k : kKeys)
                        if (a.oid == k.oid)
                            key = k.key;
                if (key) {
                    out += key;
                } else {
                    if (type == CERT_X500_NAME_STR)
                        out += L"OID.";
                    out += std::wstring(a.oid.begin(), a.oid.end());
                }
                out += L"=";
            }
            std::wstring v = ValueText(a);
            // "#hex" stands for an encoding, not text: never quoted.
            out += quoting && IsStringTag(a.tag) && NeedsQuotes(v) ? Quote(v) : v;
        }
    }
    return out;
}

// With no buffer or a zero size, returns the length needed including the terminator. Otherwise it
// truncates to cch - 1 and returns the characters written plus one: "Alice" with cch 3 writes "Al"
// and returns 3.
DWORD CopyOut(const std::wstring& s, LPWSTR out, DWORD cch) {
    if (!out || cch == 0)
        return (DWORD)s.size() + 1;
    size_t n = std::min<size_t>(s.size(), cch - 1);
    wmemcpy(out, s.data(), n);
    out[n] = 0;
    return (DWORD)n + 1;
}

// Brute-force search comparing win_towupper of each code unit. An empty needle matches any text,
// and a needle longer than the text never matches.
bool ContainsNoCase(const std::wstring& hay, const std::wstring& needle) {
    if (needle.empty())
        return true;
    if (needle.size() > hay.size())
        return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
        size_t j = 0;
        while (j < needle.size() && win_towupper(hay[i + j]) == win_towupper(needle[j]))
            j++;
        if (j == needle.size())
            return true;
    }
    return false;
}

}  // namespace cryptimpl

using namespace cryptimpl;

namespace {

// The first attribute with the OID, in encoded order.
bool FindAttr(const std::vector<Rdn>& rdns, const char* oid, std::wstring* out) {
    for (const Rdn& r : rdns)
        for (const NameAttr& a : r)
            if (a.oid == oid) {
                *out = ValueText(a);
                return true;
            }
    return false;
}

// The first alternative name of the given context tag ([1] rfc822Name,
// [2] dNSName).
bool FindAltName(PCCERT_CONTEXT c, bool issuer, BYTE tag, std::wstring* out) {
    const PCERT_INFO info = c->pCertInfo;
    PCERT_EXTENSION ext = CertFindExtension(issuer ? szOID_ISSUER_ALT_NAME2 : szOID_SUBJECT_ALT_NAME2, info->cExtension,
                                            info->rgExtension);
    if (!ext)
        return false;
    // The extension value must be a SEQUENCE of GeneralNames. A malformed element ends the search
    // with false, even if a later element would have matched.
    const BYTE* p = ext->Value.pbData;
    const BYTE* end = p + ext->Value.cbData;
    Tlv seq;
    if (!ReadTlv(p, end, &seq) || seq.tag != 0x30)
        return false;
    p = seq.value;
    end = seq.value + seq.length;
    while (p < end) {
        Tlv gn;
        if (!ReadTlv(p, end, &gn))
            return false;
        // Compares the whole identifier byte, so 0x81 selects a primitive [1] and 0x82 a primitive
        // [2].
        if (gn.tag == tag) {
            out->clear();
            // Bytes are widened one by one as in Latin1, without UTF-8 decoding.
            for (size_t i = 0; i < gn.length; i++)
                *out += (wchar_t)gn.value[i];
            return true;
        }
    }
    return false;
}

}  // namespace

// A null name blob gives an empty string, so the result is 1 both for sizing and for copying. The
// encoding type is not looked at.
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz) {
    std::wstring text;
    if (pName)
        text = NameToText(pName->pbData, pName->cbData, dwStrType);
    return CopyOut(text, psz, csz);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext,
                         DWORD dwType,
                         DWORD dwFlags,
                         void* pvTypePara,
                         LPWSTR pszNameString,
                         DWORD cchNameString) {
    // A null context gives an empty string rather than an error.
    if (!pCertContext)
        return CopyOut(L"", pszNameString, cchNameString);
    bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
    const CERT_NAME_BLOB& blob = issuer ? pCertContext->pCertInfo->Issuer : pCertContext->pCertInfo->Subject;
    std::vector<Rdn> rdns;
    // The parse result is ignored; rdns holds whatever parsed before any failure.
    ParseName(blob.pbData, blob.cbData, &rdns);
    std::wstring s;
    switch (dwType) {
        // Prefers the rfc822Name alternative name and falls back to the first e-mail attribute.
        case CERT_NAME_EMAIL_TYPE:
            if (!FindAltName(pCertContext, issuer, 0x81, &s))
                FindAttr(rdns, szOID_RSA_emailAddr, &s);
            break;
        case CERT_NAME_RDN_TYPE:
            // pvTypePara points to a string-type DWORD. A null pointer means 0, which matches
            // neither key-writing format, so only values are written.
            s = NameToText(blob.pbData, blob.cbData, pvTypePara ? *static_cast<DWORD*>(pvTypePara) : 0);
            break;
        case CERT_NAME_ATTR_TYPE:
            // pvTypePara is a dotted OID string. A null one leaves the result empty.
            if (pvTypePara)
                FindAttr(rdns, static_cast<const char*>(pvTypePara), &s);
            break;
        // Only the subject has a friendly name. The buffer has one extra zeroed WCHAR, so the text
        // is terminated even when the property lacks a terminator. An empty friendly name falls
        // through to the simple display form.
        case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
            if (!issuer) {
                DWORD size = 0;
                if (CertGetCertificateContextProperty(pCertContext, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) {
                    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1);
                    if (CertGetCertificateContextProperty(pCertContext, CERT_FRIENDLY_NAME_PROP_ID, text.data(),
                                                          &size) &&
                        text[0]) {
                        s = text.data();
                        break;
                    }
                }
            }
            [[fallthrough]];
        // Tries CN, OU, O and then e-mail, each searched across the whole name. Then it tries the
        // rfc822 alternative name, and last the first attribute of the first RDN.
        case CERT_NAME_SIMPLE_DISPLAY_TYPE: {
            static const char* const order[] = {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME,
                                                szOID_ORGANIZATION_NAME, szOID_RSA_emailAddr};
            bool found = false;
            for (const char* oid : order)
                if ((found = FindAttr(rdns, oid, &s)))
                    break;
            if (!found && !FindAltName(pCertContext, issuer, 0x81, &s) && !rdns.empty())
                s = ValueText(rdns[0][0]);
            break;
        }
        // Prefers the dNSName alternative name and falls back to the first common name.
        case CERT_NAME_DNS_TYPE:
            if (!FindAltName(pCertContext, issuer, 0x82, &s))
                FindAttr(rdns, szOID_COMMON_NAME, &s);
            break;
        // Unknown types give an empty string.
        default:
            break;
    }
    return CopyOut(s, pszNameString, cchNameString);
}
