// The certificate-maintenance run ("velloranpdf -importcert"): it removes the
// retired certificate authorities named in two fixed lists (RSA and SM2)
// from the machine's and the user's certificate stores, then installs the
// current CA chains carried in the CERTIFICATE resources 5000 (RSA) and 5001
// (SM2): each root as a ready-made "Blob" value under the machine's root
// store key, and the intermediate CAs of a PKCS#7 bundle into the machine's
// "CA" store.
//
// Every routine returns a result code (0 success, negative failure; own codes
// and Windows errors as in ErrorCodes.h) and traces its steps: a failed step
// as "[source(line):] routine - step [Reason:condition]", a completed one as
// "routine - step", through TraceResultMessage. Nothing is shown to the user.
//
// The machine's stores are the program's own registry hive: a process that
// may not write it gets ERROR_ACCESS_DENIED from every write and changes
// nothing.
#pragma once

#include "crypt/wincrypt.h"
#include "signlib/CertificateUtility.h"
#include "signlib/CertXml.h"
#include "win/module.h"
#include "win/types.h"

#include <memory>
#include <string>
#include <vector>

// The registry key of the machine's root store, the only place the
// resources may write to.
extern const wchar_t kRootCertificatesRegPath[];

// The "not found" result of FindChildNode: not a failure.
constexpr HRESULT kChildNodeNotFound = (HRESULT)0x20001402;

// ---- removal of retired certificate authorities --------------------------------

// A retired certificate is recognised by the subject, issuer and serial
// members of a CertFilter (the rest stay empty): subject and issuer are pieces
// of the names in X.500 form, most specific part first ("CN=x, O=y, C=CN"),
// several alternatives separated by "#". A certificate matches when its
// subject contains a subject piece and its issuer an issuer piece (ignoring
// case) and its serial number is exactly the given one (hexadecimal, most
// significant byte first).

// Remove every entry of the RSA / SM2 list, in list order. A failed entry is
// traced and the list goes on; the result is always 0.
HRESULT DeleteRSADiscardCert();
HRESULT DeleteSM2DiscardCert();

// Removes the matching certificates from the machine's "CA" store, then from
// the user's "CA" store (not tried when the machine's failed). An entry with
// an empty or null text, or an empty "#" piece, is refused with E_INVALIDARG:
// it would match far more than the one certificate it names.
HRESULT DeleteIntermediateCert(const wchar_t* serial, const wchar_t* subject, const wchar_t* issuer);
// Removes the matching certificates from the machine's "CA" store and the
// root's key (named by its SHA-1 thumbprint, 40 hexadecimal digits) from the
// machine's root store. Empty texts and malformed thumbprints are refused
// with E_INVALIDARG.
HRESULT DeleteTrustedRootCert(const wchar_t* thumbprint,
                              const wchar_t* serial,
                              const wchar_t* subject,
                              const wchar_t* issuer);
// location: CERT_SYSTEM_STORE_LOCAL_MACHINE or CERT_SYSTEM_STORE_CURRENT_USER.
// Deletes every certificate of that location's "CA" store that matches; a
// deletion that fails is traced and the next one is tried.
HRESULT DeleteCertificateFromStore(DWORD location, const CertFilter* filter);
// Deletes the machine root store's key of that name.
HRESULT DeleteRegistryKey(const wchar_t* thumbprint);

// ---- installation of the CA chains ---------------------------------------------

struct RegisteredCertificateInfo {
    std::wstring importPath;
    std::wstring entryPoint;
    std::wstring content;
};

// Imports resource `id` of type "CERTIFICATE" of the module.
HRESULT ImportCertificateChainfromResoure(HINSTANCE instance, UINT id);
// A copy of the resource's bytes.
HRESULT LoadModuleResource(HINSTANCE instance, UINT id, std::vector<BYTE>* data);
// Imports an XML document given as UTF-8 bytes.
HRESULT ImportCertificateChainfromBlobData(const BYTE* data, DWORD size);
HRESULT LoadXMLDom(const BYTE* data, DWORD size, std::unique_ptr<certxml::Document>* doc);
HRESULT ImportCertChainfromXMLDOMDoc(const certxml::Document* doc);
// The document's last top-level node.
HRESULT GetXMLRootNode(const certxml::Document* doc, const certxml::Node** node);
// The first child whose name contains `name` (ignoring case); 0 or
// kChildNodeNotFound (*node null).
HRESULT FindChildNode(const certxml::Node** node, const certxml::Node* parent, const wchar_t* name);
HRESULT GetNodeValue(const certxml::Node* node, std::wstring* value);
HRESULT ParseRootCACertificateNode(const certxml::Node* node);
HRESULT GetRegisteredCertificateInfoNode(const certxml::Node* node, RegisteredCertificateInfo* info);
// The DER certificate (property 32) of the Base64 "Blob" in `content`.
HRESULT GetCertFromCertificateBlobProperties(std::vector<BYTE>* cert,
                                             const wchar_t* importPath,
                                             const wchar_t* entryPoint,
                                             const wchar_t* content);
// Writes one root unless it has expired at `time`. The import path must be
// the machine's root store key and the entry point the thumbprint of the
// certificate inside the content; otherwise nothing is written and the
// result is HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
HRESULT ParseCertificateNode(const certxml::Node* node, const FILETIME* time);
HRESULT WriteCertificatetoRegistry(const wchar_t* importPath, const wchar_t* entryPoint, const wchar_t* content);
// HKEY_LOCAL_MACHINE\path\name, value "Blob" (REG_BINARY).
HRESULT RegWriteBinaryValue(const wchar_t* path, const wchar_t* name, const BYTE* data, DWORD size);
HRESULT ParseP7bContentNode(const certxml::Node* node);
// A read-only store over a DER PKCS#7 certificate bundle.
HRESULT ImportP7bCertificatestoStore(const BYTE* data, DWORD size, HCERTSTORE* store);
// Adds the bundle's certificates to the machine's "CA" store: not those that
// have expired, not self-issued ones; one already there is left as it is.
HRESULT AddCACertficatetoStore(HCERTSTORE bundle);
// *expired = TRUE when the certificate's NotAfter is before `time`.
HRESULT CheckCertValidTime(const FILETIME* time, PCCERT_CONTEXT cert, BOOL* expired);
// The current time (UTC) as a FILETIME.
HRESULT GetMachineTime(FILETIME* time);
