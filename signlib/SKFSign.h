// Signing with a key held in a device reached through an SKF module (the
// smart-key cryptographic interface), and releasing the device objects. The
// objects form a chain certificate -> container -> application -> device ->
// module; each level is reference-counted and released at its last
// reference.
#pragma once

#include "win/types.h"

#include <cstdint>

// The SKF interface's own types (32-bit ULONG, opaque handles).
typedef uint32_t SKF_ULONG;
typedef void* SKF_HANDLE;
constexpr SKF_ULONG SAR_OK = 0;

struct ECCSIGNATUREBLOB {
    BYTE r[64];
    BYTE s[64];
};

typedef SKF_ULONG (*PFN_SKF_VerifyPIN)(SKF_HANDLE hApplication,
                                       SKF_ULONG ulPINType,
                                       const char* szPIN,
                                       SKF_ULONG* pulRetryCount);
typedef SKF_ULONG (*PFN_SKF_ClearSecureState)(SKF_HANDLE hApplication);
typedef SKF_ULONG (*PFN_SKF_ECCSignData)(SKF_HANDLE hContainer,
                                         const BYTE* pbData,
                                         SKF_ULONG ulDataLen,
                                         ECCSIGNATUREBLOB* pSignature);
typedef SKF_ULONG (*PFN_SKF_RSASignData)(SKF_HANDLE hContainer,
                                         const BYTE* pbData,
                                         SKF_ULONG ulDataLen,
                                         BYTE* pbSignature,
                                         SKF_ULONG* pulSignLen);
typedef SKF_ULONG (*PFN_SKF_CloseHandle)(SKF_HANDLE handle);

struct SkEntryPoints {
    PFN_SKF_VerifyPIN SKF_VerifyPIN;
    PFN_SKF_ClearSecureState SKF_ClearSecureState;
    PFN_SKF_ECCSignData SKF_ECCSignData;
    PFN_SKF_RSASignData SKF_RSASignData;
    PFN_SKF_CloseHandle SKF_CloseContainer;
    PFN_SKF_CloseHandle SKF_CloseApplication;
    PFN_SKF_CloseHandle SKF_DisConnectDev;
};

struct SkModule {
    char* pszModulePath;  // owned
    int nRefCount;
    void* hLibrary;
    SkEntryPoints* pstEntryPoints;  // owned
};

struct SkDevice {
    SkModule* pstSKFModule;
    char* pszDevName;  // owned
    SKF_HANDLE hDevice;
    BYTE* pbyBuffer;  // owned
    int nRefCount;
};

struct SkApplication {
    SkDevice* pstDevice;
    char* pszAppName;  // owned
    int nLoginState;   // 1 after a successful PIN verification
    SKF_HANDLE hApp;
    int nRefCount;
};

struct SkContainer {
    SkApplication* pstApplication;
    char* pszContainerName;  // owned
    SKF_HANDLE hContainer;
    int nRefCount;
};

struct SkCertificate {
    SkContainer* pstContainer;
    BYTE* pbyCert;  // owned
    uint32_t nCertLength;
};

// SKF results other than SAR_OK: (rv & 0x0F0000FF) | 0xA0000000.
constexpr HRESULT ResultFromSkf(SKF_ULONG rv) {
    return (HRESULT)((rv & 0x0F0000FFu) | 0xA0000000u);
}

// Loads an SKF module by absolute path and looks up its entry points (a
// missing one stays null and fails its caller with 0xA0074003). The module
// starts with one reference.
HRESULT SkLoadModule(const char* path, SkModule** module);

HRESULT SkSignHash_SM2(const BYTE* pbyHash,
                       BYTE** ppbySignature,
                       SkCertificate* pstCert,
                       const char* pszPin,
                       uint32_t nHashSize,
                       uint32_t* pnSignatureLength);
HRESULT SkSignHash_RSA(const BYTE* pbyHash,
                       BYTE** ppbySignature,
                       SkCertificate* pstCert,
                       const char* pszPin,
                       uint32_t nHashSize,
                       int nDigestNid,
                       uint32_t* pnSignatureLength);
HRESULT SkSignPKCS1_SM2(const BYTE* pbyData,
                        BYTE** ppbySignature,
                        SkCertificate* pstCert,
                        const char* pszPin,
                        uint32_t nDataLength,
                        uint32_t* pnSignatureLength);
HRESULT SkSignPKCS1_RSA(const char* pszPin,
                        BYTE** ppbySignature,
                        SkCertificate* pstCert,
                        const BYTE* pbyData,
                        uint32_t nDataLength,
                        int nDigestNid,
                        uint32_t* pnSignatureLength);
HRESULT SkLoginApplication(SkContainer* pstContainer, const char* pszPin);
void SkLogoutApplication(SkContainer* pstContainer);
HRESULT SkReleaseCertificate(SkCertificate** ppstCert);
HRESULT SkCloseContainer(SkCertificate* pstCert);
HRESULT SkCloseApplication(SkContainer* pstContainer);
HRESULT SkDisconnectDevice(SkDevice** ppstDevice);

// Traces entry and exit of an 8-bit named routine at the informational level.
class TraceHelperA {
  public:
    explicit TraceHelperA(const char* functionName);
    TraceHelperA(const TraceHelperA&) = delete;
    TraceHelperA& operator=(const TraceHelperA&) = delete;
    ~TraceHelperA();

  private:
    const char* functionName;
};
