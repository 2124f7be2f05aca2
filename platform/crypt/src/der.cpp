// The DER reader the layer uses on certificates, names and extensions. It
// reads only what it is given: every length is checked against the input.
#include "internal.h"

namespace cryptimpl {

bool ReadTlv(const BYTE*& p, const BYTE* end, Tlv* out, HRESULT* err) {
    HRESULT e = CRYPT_E_ASN1_EOD;
    const BYTE* q = p;
    if (end - q < 2) {
        if (err)
            *err = e;
        return false;
    }
    Tlv t;
    t.start = q;
    t.tag = *q++;
    size_t len = *q++;
    if ((t.tag & 0x1F) == 0x1F) {
        e = CRYPT_E_ASN1_CORRUPT;  // high tag numbers do not occur in what we read
        if (err)
            *err = e;
        return false;
    }
    if (len & 0x80) {
        size_t n = len & 0x7F;
        if (n == 0 || n > 4) {
            if (err)
                *err = CRYPT_E_ASN1_CORRUPT;
            return false;
        }
        if ((size_t)(end - q) < n) {
            if (err)
                *err = e;
            return false;
        }
        len = 0;
        for (size_t i = 0; i < n; i++)
            len = (len << 8) | *q++;
    }
    if ((size_t)(end - q) < len) {
        if (err)
            *err = e;
        return false;
    }
    t.value = q;
    t.length = len;
    t.total = (size_t)(q - t.start) + len;
    p = q + len;
    *out = t;
    return true;
}

std::string OidText(const BYTE* p, size_t n) {
    if (n == 0 || (p[n - 1] & 0x80))
        return {};
    std::string out;
    uint64_t v = 0;
    bool first = true;
    for (size_t i = 0; i < n; i++) {
        if (v > (UINT64_MAX >> 7))
            return {};
        v = (v << 7) | (p[i] & 0x7F);
        if (p[i] & 0x80)
            continue;
        if (first) {
            uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
            out = std::to_string(a) + "." + std::to_string(v - a * 40);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    return out;
}

}  // namespace cryptimpl
