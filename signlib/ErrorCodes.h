// Result codes of the signing side: the program's own codes with the ids of
// their texts in the string table, the two codes that mean the user
// cancelled, and the rules that turn a thread's last error and a PKCS#11
// return value into a result code.
//
// A result code is a signed 32-bit HRESULT: 0 is success, a negative value a
// failure. Our own codes are 0xA0070000 | id: the severity bit, the customer
// bit 0x20000000 that marks them as ours, facility 7, and in the low 16 bits
// the id of their message in the string table (resources/strings_errors.rc).
// Windows errors travel as 0x80070000 | error, without the customer bit; any
// other negative value (CryptoAPI, smart-card, COM) is passed on unchanged.
#pragma once

#include "win/types.h"

#include <cstdint>

// Success of the signing libraries' functions.
constexpr HRESULT NORV_OK = 0;

// The layout of a result code.
constexpr uint32_t kResultSeverityBit = 0x80000000u;
constexpr uint32_t kResultCustomerBit = 0x20000000u;
constexpr uint32_t kResultFacilityWin32 = 0x00070000u;  // facility 7
constexpr uint32_t kResultIdMask = 0x0000FFFFu;
// 0xA0070000: where our own codes start.
constexpr uint32_t kOwnResultBase = kResultSeverityBit | kResultCustomerBit | kResultFacilityWin32;
// 0x80070000: where Windows errors in HRESULT form start.
constexpr uint32_t kWin32ResultBase = kResultSeverityBit | kResultFacilityWin32;

// Our own code for a string-table id.
constexpr HRESULT OwnResult(uint16_t id) {
    return (HRESULT)(kOwnResultBase | id);
}

// Whether a code is one of ours (the customer bit): its low word is then the
// id of its text in the string table.
constexpr bool IsOwnResult(HRESULT code) {
    return ((uint32_t)code & kResultCustomerBit) != 0;
}

// The string-table id of a code's text.
constexpr uint16_t ResultMessageId(HRESULT code) {
    return (uint16_t)((uint32_t)code & kResultIdMask);
}

// Own codes with a text in the string table (the id is the low word).
constexpr HRESULT NORV_E_NO_CERTIFICATE = OwnResult(0x1001);            // 4097
constexpr HRESULT NORV_E_USER_CANCELLED = OwnResult(0x1002);            // 4098
constexpr HRESULT NORV_E_QUERY_TYPE_NOT_SUPPORTED = OwnResult(0x1003);  // 4099
constexpr HRESULT NORV_E_BASE64_ENCODE = OwnResult(0x1004);             // 4100
constexpr HRESULT NORV_E_BASE64_DECODE = OwnResult(0x1005);             // 4101
constexpr HRESULT NORV_E_MALICIOUS_PATH = OwnResult(0x1006);            // 4102
constexpr HRESULT NORV_E_EMPTY_FILE = OwnResult(0x1007);                // 4103
constexpr HRESULT NORV_E_TOO_MANY_SIGNERS = OwnResult(0x1008);          // 4104
constexpr HRESULT NORV_E_NO_KEY_USAGE = OwnResult(0x1020);              // 4128
constexpr HRESULT NORV_E_NO_SUBJECT_KEY_ID = OwnResult(0x1021);         // 4129
constexpr HRESULT NORV_E_CHAIN_TIME_INVALID = OwnResult(0x1031);        // 4145
constexpr HRESULT NORV_E_OFFLINE_REVOCATION = OwnResult(0x1032);        // 4146
constexpr HRESULT NORV_E_CHAIN_INCOMPLETE = OwnResult(0x1033);          // 4147
constexpr HRESULT NORV_E_CHAIN_BAD_SIGNATURE = OwnResult(0x1034);       // 4148
constexpr HRESULT NORV_E_ASN1_DECODE = OwnResult(0x1041);               // 4161
constexpr HRESULT NORV_E_PKCS7_DECODE = OwnResult(0x1042);              // 4162
constexpr HRESULT NORV_E_INVALID_PKCS7 = OwnResult(0x1104);             // 4356
constexpr HRESULT NORV_E_CREATE_SIGNATURE = OwnResult(0x1107);          // 4359
constexpr HRESULT NORV_E_TIMESTAMP_REQUEST = OwnResult(0x1112);         // 4370
constexpr HRESULT NORV_E_NO_USBKEY = OwnResult(0x1600);                 // 5632
constexpr HRESULT NORV_E_MORE_THAN_ONE_USBKEY = OwnResult(0x1601);      // 5633
constexpr HRESULT NORV_E_MORE_THAN_ONE_SEAL = OwnResult(0x1602);        // 5634
constexpr HRESULT NORV_E_CONFIG_FILE_MISSING = OwnResult(0x1603);       // 5635
constexpr HRESULT NORV_E_PKCS11_LIBRARY_MISSING = OwnResult(0x1604);    // 5636
constexpr HRESULT NORV_E_DOWNLOAD = OwnResult(0x1605);                  // 5637
constexpr HRESULT NORV_E_UPLOAD = OwnResult(0x1606);                    // 5638
constexpr HRESULT NORV_E_SEAL_NOT_FOUND = OwnResult(0x1607);            // 5639
constexpr HRESULT NORV_E_P11_DEVICE_MEMORY = OwnResult(0x1831);         // 6193, CKR_DEVICE_MEMORY
constexpr HRESULT NORV_E_P11_PIN_INCORRECT = OwnResult(0x18A0);         // 6304, CKR_PIN_INCORRECT
constexpr HRESULT NORV_E_P11_PIN_INVALID = OwnResult(0x18A1);           // 6305, CKR_PIN_INVALID
constexpr HRESULT NORV_E_P11_PIN_LEN_RANGE = OwnResult(0x18A2);         // 6306, CKR_PIN_LEN_RANGE
constexpr HRESULT NORV_E_P11_PIN_LOCKED = OwnResult(0x18A4);            // 6308, CKR_PIN_LOCKED
constexpr HRESULT NORV_E_P11_TOKEN_NOT_PRESENT = OwnResult(0x18E0);     // 6368, CKR_TOKEN_NOT_PRESENT
constexpr HRESULT NORV_E_CERT_NOT_SELECTED = OwnResult(0x2001);         // 8193
constexpr HRESULT NORV_E_INVALID_KEY_USAGE = OwnResult(0x2021);         // 8225
constexpr HRESULT NORV_E_DATA_NOT_READY = OwnResult(0x2025);            // 8229

// Own codes without a text: they are shown with the system's generic text
// for a failed operation.
constexpr HRESULT NORV_E_CONTAINER_CERT = OwnResult(0x1009);              // a CSP container's certificate
constexpr HRESULT NORV_E_ASN1_TOO_LARGE = OwnResult(0x1101);              // DER encoding over the size limit
constexpr HRESULT NORV_E_ASN1_TOO_DEEP = OwnResult(0x1102);               // DER nesting over the depth limit
constexpr HRESULT NORV_E_CERT_XML_ELEMENT = OwnResult(0x1402);            // certificate XML resource element
constexpr HRESULT NORV_E_P11_USER_ALREADY_LOGGED_IN = OwnResult(0x1900);  // CKR_USER_ALREADY_LOGGED_IN
constexpr HRESULT NORV_E_UNKNOWN_CERT_ALGORITHM = OwnResult(0x2401);      // neither SM2 nor RSA
constexpr HRESULT NORV_E_SKF_ENTRY_POINT = OwnResult(0x4003);             // SKF entry point missing

// The user cancelled: these are never shown.
constexpr HRESULT NORV_E_CANCELLED = (HRESULT)0x800704C7u;                // ERROR_CANCELLED as HRESULT
constexpr HRESULT NORV_E_SCARD_CANCELLED_BY_USER = (HRESULT)0x8010006Eu;  // PIN prompt dismissed

// The system's generic text for a failed operation stands in for an own code
// whose id has no text.
constexpr HRESULT kGenericFailureMessageCode = (HRESULT)0x80280009u;

// Whether a code means that the user cancelled and must stay silent.
constexpr bool IsSilentResult(HRESULT code) {
    return code == NORV_E_CANCELLED || code == NORV_E_SCARD_CANCELLED_BY_USER;
}

// A PKCS#11 return value as an own code: 0xA0071800 | (rv & 0xE7FF), so
// CKR_PIN_INCORRECT (0xA0) becomes 0xA00718A0 and
// CKR_USER_ALREADY_LOGGED_IN (0x100) 0xA0071900.
constexpr uint32_t kPkcs11ResultBase = 0xA0071800u;
constexpr uint32_t kPkcs11ResultMask = 0x0000E7FFu;
constexpr HRESULT ResultFromPkcs11(unsigned long rv) {
    return (HRESULT)(kPkcs11ResultBase | ((uint32_t)rv & kPkcs11ResultMask));
}

// The result code of a thread's last error. The signing code stores the
// result code of every failed step as the last error, so a value that is
// negative as a 32-bit number is already a result code and stays as it is;
// 0 stays success; a positive value with the customer bit is one of our ids
// and becomes an own code; any other positive value is a Windows error.
constexpr HRESULT ResultFromLastError(DWORD lastError) {
    const HRESULT x = (HRESULT)lastError;
    if (x <= 0) {
        return x;
    }
    if (lastError & kResultCustomerBit) {
        return (HRESULT)(kOwnResultBase | (lastError & kResultIdMask));
    }
    return (HRESULT)(kWin32ResultBase | (lastError & kResultIdMask));
}
