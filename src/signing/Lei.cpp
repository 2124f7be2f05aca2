/*
 * Reads the LEI from an X509 certificate extension, fetches the matching record over HTTP and
 * fills an LEIRecord from its JSON. FetchLeiRecord builds the URL from the stored or default
 * service base, downloads with a size limit and a cancel flag, and passes the body to ParseJson
 * together with the record. Visit stores the values it receives by JSON path. The getters then
 * choose a name or address in the wanted language, falling back to English and then to the legal
 * entries.
 */
#include "signing/Lei.h"

#include "base/HttpUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

std::wstring Wide(const char* s) {
    wchar_t* w = text::Utf8ToWide(s ? s : "");
    std::wstring res = w ? w : L"";
    free(w);
    return res;
}

bool EqI(const std::string& a, const char* b) {
    return b && strcasecmp(a.c_str(), b) == 0;
}

// "prefix[%d]/rest": the index and the rest; false when the path does not
// have that form.
bool IndexedPath(const char* path, const char* prefix, int* index, const char** rest) {
    // For a path with prefix "otherNames[" and text "2]/city" after it, this gives index 2 and
    // rest "city". A missing number, a negative index or one above 1000000, or no "]/" after the
    // number, returns false.
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0) {
        return false;
    }
    const char* p = path + n;
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p || v < 0 || v > 1000000 || strncmp(end, "]/", 2) != 0) {
        return false;
    }
    *index = (int)v;
    *rest = end + 2;
    return true;
}

constexpr const char* kEntity = "/data/attributes/entity/";

}  // namespace

// Returns a new copy of the extension's contents made by text::DupN. Returns null when the
// certificate, the OID, the extension or its value is missing, or when the value is one byte or
// shorter.
char* GetCertificateLEI(X509* cert) {
    if (!cert) {
        return nullptr;
    }
    ASN1_OBJECT* oid = OBJ_txt2obj(kLeiExtensionOid, 1);
    if (!oid) {
        return nullptr;
    }
    int at = X509_get_ext_by_OBJ(cert, oid, -1);
    ASN1_OBJECT_free(oid);
    if (at < 0) {
        return nullptr;
    }
    ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, at));
    if (!value) {
        return nullptr;
    }
    const unsigned char* data = ASN1_STRING_get0_data(value);
    int len = ASN1_STRING_length(value);
    if (len <= 1) {
        return nullptr;
    }
    // A well-formed DER primitive string: its contents exactly.
    const unsigned char* p = data;
    long contentLen = 0;
    int tag = 0, cls = 0;
    int r = ASN1_get_object(&p, &contentLen, &tag, &cls, len);
    if (!(r & 0x80) && !(r & V_ASN1_CONSTRUCTED) && p + contentLen == data + len) {
        return text::DupN((const char*)p, (size_t)contentLen);
    }
    // When the value is not one complete primitive DER object, the first two bytes are skipped as
    // if they were a short tag and length.
    return text::DupN((const char*)data + 2, (size_t)(len - 2));
}

// Always returns true, and paths outside the record's fields are ignored. Non-string values are
// dropped, except in the legal address lines.
bool LEIRecord::Visit(const char* path, const char* value, json::Type type) {
    bool isString = type == json::Type::String;
    if (strcmp(path, "/data/attributes/lei") == 0) {
        if (isString) {
            lei = Wide(value);
        }
        return true;
    }
    if (strncmp(path, kEntity, strlen(kEntity)) != 0) {
        return true;
    }
    const char* e = path + strlen(kEntity);
    int index = 0;
    const char* rest = nullptr;
    if (strcmp(e, "legalName/name") == 0) {
        if (isString) {
            legalName = Wide(value);
        }
    } else if (strcmp(e, "legalName/language") == 0) {
        if (isString) {
            legalNameLanguage = value;
        }
    } else if (strncmp(e, "otherNames[", 11) == 0) {
        if (!IndexedPath(path, "/data/attributes/entity/otherNames[", &index, &rest)) {
            return true;
        }
        // Values always go to the last entry, and a new entry starts only when the index equals
        // the count so far. With otherNames[0]/name and then otherNames[0]/language, the first
        // appends an entry and the second fills the same one, so paths must arrive in index order.
        if ((size_t)index == otherNames.size()) {
            otherNames.emplace_back();
        }
        if (!isString || otherNames.empty()) {
            return true;
        }
        LEIOtherName& n = otherNames.back();
        if (strcmp(rest, "name") == 0) {
            n.name = Wide(value);
        } else if (strcmp(rest, "language") == 0) {
            n.language = value;
        } else if (strcmp(rest, "type") == 0) {
            n.type = value;
        }
    } else if (strcmp(e, "legalAddress/language") == 0) {
        if (isString) {
            legalAddress.language = value;
        }
    } else if (strncmp(e, "legalAddress/addressLines[", 26) == 0) {
        // Every value counts as a line, numbers included.
        legalAddress.addressLines.push_back(Wide(value));
    } else if (strcmp(e, "legalAddress/city") == 0) {
        if (isString) {
            legalAddress.city = Wide(value);
        }
    } else if (strcmp(e, "legalAddress/region") == 0) {
        if (isString) {
            legalAddress.region = Wide(value);
        }
    } else if (strcmp(e, "legalAddress/country") == 0) {
        if (isString) {
            legalAddress.country = Wide(value);
        }
    } else if (strncmp(e, "otherAddresses[", 15) == 0) {
        if (!IndexedPath(path, "/data/attributes/entity/otherAddresses[", &index, &rest)) {
            return true;
        }
        if ((size_t)index == otherAddresses.size()) {
            otherAddresses.emplace_back();
        }
        if (!isString || otherAddresses.empty()) {
            return true;
        }
        LEIAddress& a = otherAddresses.back();
        if (strcmp(rest, "fieldType") == 0) {
            a.fieldType = value;
        } else if (strcmp(rest, "language") == 0) {
            a.language = value;
        } else if (strcmp(rest, "type") == 0) {
            a.type = value;
        } else if (strncmp(rest, "addressLines[", 13) == 0) {
            a.addressLines.push_back(Wide(value));
        } else if (strcmp(rest, "city") == 0) {
            a.city = Wide(value);
        } else if (strcmp(rest, "region") == 0) {
            a.region = Wide(value);
        } else if (strcmp(rest, "country") == 0) {
            a.country = Wide(value);
        }
    } else if (strcmp(e, "registeredAs") == 0) {
        if (isString) {
            registeredAs = Wide(value);
        }
    }
    return true;
}

const std::wstring* LEIRecord::NameIn(const char* language) const {
    // Languages match without regard to case. The legal name is checked first, then other names of
    // the alternative-language legal-name type.
    if (EqI(legalNameLanguage, language)) {
        return &legalName;
    }
    for (const LEIOtherName& n : otherNames) {
        if (EqI(n.language, language) && EqI(n.type, "ALTERNATIVE_LANGUAGE_LEGAL_NAME")) {
            return &n.name;
        }
    }
    return nullptr;
}

const LEIAddress* LEIRecord::AddressIn(const char* language) const {
    if (EqI(legalAddress.language, language)) {
        return &legalAddress;
    }
    for (const LEIAddress& a : otherAddresses) {
        if (EqI(a.language, language) && EqI(a.fieldType, "OtherAddress") &&
            EqI(a.type, "ALTERNATIVE_LANGUAGE_LEGAL_ADDRESS")) {
            return &a;
        }
    }
    return nullptr;
}

// Tries the asked language, then English when allowed, then the legal name itself, so a reference
// is always returned.
const std::wstring& LEIRecord::GetLegalName(const char* language, bool fallbackToEnglish) const {
    const std::wstring* found = NameIn(language);
    if (!found && fallbackToEnglish) {
        found = NameIn("en");
    }
    return found ? *found : legalName;
}

const LEIAddress& LEIRecord::GetLegalAddress(const char* language, bool fallbackToEnglish) const {
    // Tries the asked language, then English when allowed, then the legal address itself.
    const LEIAddress* found = AddressIn(language);
    if (!found && fallbackToEnglish) {
        found = AddressIn("en");
    }
    return found ? *found : legalAddress;
}

std::string LeiServiceBase() {
    wchar_t* stored = ReadRegStr(HKEY_CURRENT_USER, kLeiServiceKey, kLeiServiceValue);
    std::string base;
    if (stored && text::StartsWithIW(stored, L"https://")) {
        char* u = text::WideToUtf8(stored);
        base = u ? u : "";
        free(u);
    }
    free(stored);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base.empty() ? kDefaultLeiService : base;
}

std::string BuildLeiUrl(const std::string& base, const char* lei) {
    std::string url = base + "/api/v1/lei-records/";
    // Unreserved characters stay as they are, and every other byte becomes %XX in upper-case hex,
    // so a space gives %20. A null lei leaves the URL ending in the slash.
    for (const unsigned char* p = (const unsigned char*)(lei ? lei : ""); *p; p++) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            url += (char)c;
        } else {
            char hex[4];
            snprintf(hex, sizeof(hex), "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

// Returns 0 on success, the nonzero http_get code when the transfer fails, or kLeiNotJson when the
// body contains a zero byte or does not parse.
uint32_t FetchLeiRecord(const char* lei, LEIRecord* record, const std::atomic<bool>* cancel) {
    std::string url = BuildLeiUrl(LeiServiceBase(), lei);
    LogF("LEI Request:%s", url.c_str());
    char* data = nullptr;
    size_t len = 0;
    // A record is a few kilobytes of JSON.
    HttpLimits limits;
    limits.maxBytes = kLeiRecordMaxBytes;
    limits.cancel = cancel;
    int rc = http_get(url.c_str(), &data, &len, limits);
    if (rc != 0) {
        LogF("http_get() failed! CURLcode: %d", rc);
        return (uint32_t)rc;
    }
    LogF("LEI Response:%s", data);
    // A body with a zero byte inside is not the JSON text it claims to be.
    bool ok = strlen(data) == len && ParseJson(data, record);
    free(data);
    return ok ? 0 : kLeiNotJson;
}

const char* LeiLanguageFor(const char* uiLanguage) {
    // Null gives "en", "cn" and "tw" both give "zh", and any other code passes through unchanged.
    if (!uiLanguage || strcmp(uiLanguage, "cn") == 0 || strcmp(uiLanguage, "tw") == 0) {
        return uiLanguage ? "zh" : "en";
    }
    return uiLanguage;
}
