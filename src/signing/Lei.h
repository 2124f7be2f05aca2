// The Legal Entity Identifier of a signer: read from its certificate's
// private extension, looked up over HTTPS in the public LEI records service,
// and the JSON record read into an LEIRecord.
#pragma once

#include "base/JsonParser.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct x509_st X509;

// The extension that names a certificate holder's LEI.
constexpr const char* kLeiExtensionOid = "1.3.6.1.4.1.52266.1";
// The code reported for an answer that is not JSON.
constexpr uint32_t kLeiNotJson = 0x8007000D;

// The LEI of a certificate as a new 8-bit text (free()), or null when the
// certificate has no such extension or its value is at most one byte. The
// value is a DER string: its tag and length are read properly (long-form
// lengths included); a value that is not a well-formed DER string falls
// back to skipping two bytes, so that short-form values read as they
// always did.
char* GetCertificateLEI(X509* cert);

struct LEIAddress {
    std::string fieldType, type, language;
    std::vector<std::wstring> addressLines;
    std::wstring city, region, country;
};

struct LEIOtherName {
    std::wstring name;
    std::string language, type;
};

class LEIRecord : public json::ValueVisitor {
  public:
    bool Visit(const char* path, const char* value, json::Type type) override;

    // The legal name in that language (an alternative-language name), else
    // with fallback in English, else the record's own legal name.
    const std::wstring& GetLegalName(const char* language, bool fallbackToEnglish) const;
    // The legal address chosen the same way.
    const LEIAddress& GetLegalAddress(const char* language, bool fallbackToEnglish) const;

    std::wstring lei;
    std::wstring legalName;
    std::string legalNameLanguage;
    std::vector<LEIOtherName> otherNames;
    LEIAddress legalAddress;
    std::vector<LEIAddress> otherAddresses;
    std::wstring registeredAs;

  private:
    const std::wstring* NameIn(const char* language) const;
    const LEIAddress* AddressIn(const char* language) const;
};

// Where LEI records are fetched from: the registry value LEIServiceURL of
// HKCU\Software\VelloranPDF.Zol, else the public service. Only https
// addresses are used; any other stored value falls back to the default.
std::string LeiServiceBase();
constexpr const wchar_t* kLeiServiceKey = L"Software\\VelloranPDF.Zol";
constexpr const wchar_t* kLeiServiceValue = L"LEIServiceURL";
constexpr const char* kDefaultLeiService = "https://api.gleif.org";

// base + "/api/v1/lei-records/" + the LEI, percent-encoded (every byte
// outside the unreserved characters), so that the certificate's text can
// only ever name one record.
std::string BuildLeiUrl(const std::string& base, const char* lei);

// Fetches and reads the record: 0 on success, else the HTTP client's code
// (a libcurl code) or kLeiNotJson. The traces of the request and answer are
// written here.
// cancel, when given, ends the request early from another thread (the
// result is then kHttpCancelled, 42). The answer may hold at most
// kLeiRecordMaxBytes.
uint32_t FetchLeiRecord(const char* lei, LEIRecord* record, const std::atomic<bool>* cancel = nullptr);
constexpr size_t kLeiRecordMaxBytes = 1u << 20;

// The UI language code the LEI dialog looks for: "cn" and "tw" both read
// as "zh".
const char* LeiLanguageFor(const char* uiLanguage);
