// Installation of the CA chains carried in the CERTIFICATE resources.

#include "base/Log.h"
#include "signlib/CertMaintenance.h"
#include "CertificateUtilityTrace.h"
#include "signlib/CaseFold.h"
#include "signlib/CertMaintenanceCommon.h"
#include "signlib/ErrorCodes.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/resource.h"
#include "win/time.h"

#include <cstring>

// Relative to HKEY_LOCAL_MACHINE. Defined outside the anonymous namespace so the delete routines
// can use it for their registry step.
const wchar_t kRootCertificatesRegPath[] = L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";

namespace {

const wchar_t kTraceSourceW[] = L"CertificateChainOperate";
// Resource type that FindResourceW looks up, together with the numeric id.
const wchar_t kCertificateType[] = L"CERTIFICATE";
const DWORD kCertProperty = 32;  // CERT_CERT_PROP_ID: the DER certificate

// Holds an HKEY and closes it on destruction. This lets RegWriteBinaryValue return early from any
// step without leaking either key.
class KeyCloser {
  public:
    KeyCloser() = default;
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;
    ~KeyCloser() {
        if (key) {
            RegCloseKey(key);
        }
    }
    HKEY key = nullptr;
};

// Base64 text to bytes through UTF-8; *atDecode tells which step failed.
HRESULT DecodeBase64Text(const wchar_t* text, std::vector<BYTE>* out, bool* atDecode) {
    // The output is cleared first, so it is empty after any failure.
    out->clear();
    char* utf8 = nullptr;
    DWORD length = 0;
    HRESULT hr = UTF16ToUTF8(text, &utf8, &length);
    *atDecode = hr >= 0;
    if (hr >= 0) {
        BYTE* bytes = nullptr;
        DWORD size = 0;
        hr = Base64DecodeEx((int)length, utf8, &bytes, &size);
        if (hr >= 0) {
            out->assign(bytes, bytes + size);
        }
        // Released on both the success and failure paths of the decode; the UTF-8 buffer is
        // released below in every case.
        delete[] bytes;
    }
    delete[] utf8;
    return hr;
}

// Reads 4 bytes little-endian; for example, 20 00 00 00 gives 32. The caller must make sure 4
// bytes are available.
uint32_t ReadLe32(const BYTE* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

// Loads the CERTIFICATE resource `id` from `instance` and imports the XML it holds. A success
// returns the HRESULT of ImportCertificateChainfromBlobData.
HRESULT ImportCertificateChainfromResoure(HINSTANCE instance, UINT id) {
    static const wchar_t kRoutine[] = L"ImportCertificateChainfromResoure";
    TraceHelper trace(kRoutine);
    certmaint::TraceInfo(L"%ws - Resource: %u, Type: %ws", kRoutine, id, kCertificateType);
    std::vector<BYTE> data;
    HRESULT hr = LoadModuleResource(instance, id, &data);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"LoadModuleResource", hr, L"FAILED(hResult)");
    }
    TraceStepDoneW(kRoutine, L"LoadModuleResource");
    hr = ImportCertificateChainfromBlobData(data.data(), (DWORD)data.size());
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"ImportCertificateChainfromBlobData", hr, L"FAILED(hResult)");
    }
    TraceStepDoneW(kRoutine, L"ImportCertificateChainfromBlobData");
    return hr;
}

// Copies the whole resource into `data`, which the caller owns, so nothing depends on the module's
// mapped memory afterwards.
HRESULT LoadModuleResource(HINSTANCE instance, UINT id, std::vector<BYTE>* data) {
    static const wchar_t kRoutine[] = L"LoadModuleResource";
    TraceHelper trace(kRoutine);
    data->clear();
    HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(id), kCertificateType);
    if (!res) {
        CERTMAINT_FAIL(L"FindResource", LastErrorResult(), L"FindResource FAILED.");
    }
    DWORD size = SizeofResource(instance, res);
    // A resource of size zero is treated as a failure rather than as empty data.
    if (size == 0) {
        CERTMAINT_FAIL(L"SizeofResource", LastErrorResult(), L"SizeofResource FAILED.");
    }
    HGLOBAL loaded = LoadResource(instance, res);
    // LockResource is only tried when LoadResource gave a handle; either failure ends up at the
    // same step name.
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) {
        CERTMAINT_FAIL(L"LoadResource", LastErrorResult(), L"LoadResource FAILED.");
    }
    data->assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
    return S_OK;
}

// Parses the bytes as an XML document, then imports both parts of the chain from it. The document
// is freed when `doc` goes out of scope.
HRESULT ImportCertificateChainfromBlobData(const BYTE* data, DWORD size) {
    static const wchar_t kRoutine[] = L"ImportCertificateChainfromBlobData";
    TraceHelper trace(kRoutine);
    std::unique_ptr<certxml::Document> doc;
    HRESULT hr = LoadXMLDom(data, size, &doc);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"LoadXMLDom", hr, L"FAILED(hResult)");
    }
    hr = ImportCertChainfromXMLDOMDoc(doc.get());
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"ImportCertChainfromXMLDOMDoc", hr, L"FAILED(hResult)");
    }
    return hr;
}

HRESULT LoadXMLDom(const BYTE* data, DWORD size, std::unique_ptr<certxml::Document>* doc) {
    static const wchar_t kRoutine[] = L"LoadXMLDom";
    TraceHelper trace(kRoutine);
    // Reset first, so the caller sees null after any failure.
    doc->reset();
    if (!data) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"lpResData == NULL");
    }
    // The resource holds UTF-8 text without a terminator; the text ends at
    // the first NUL, as with a terminated copy.
    std::wstring text = certmaint::FromUtf8(reinterpret_cast<const char*>(data), size);
    // Covers a resource that starts with NUL and one that is not valid UTF-8; FromUtf8 returns
    // empty for both.
    if (text.empty()) {
        CERTMAINT_FAIL(L"LoadXMLDom-UTF8ToUTF16", HRESULT_FROM_WIN32(ERROR_INVALID_DATA), L"empty text");
    }
    auto parsed = std::make_unique<certxml::Document>();
    size_t offset = 0;
    HRESULT hr = certxml::Parse(text.c_str(), text.size(), parsed.get(), &offset);
    if (FAILED(hr)) {
        // The offset reported by certxml::Parse is traced before the failure so the bad spot in
        // the resource can be found.
        certmaint::TraceInfo(L"%ws - not well-formed XML near character %u", kRoutine, (unsigned)offset);
        CERTMAINT_FAIL(L"LoadXMLDom-loadXML", hr, L"FAILED(hResult)");
    }
    TraceStepDoneW(kRoutine, L"LoadXMLDom-loadXML");
    *doc = std::move(parsed);
    return S_OK;
}

// Roots under RootCACertificate are written to the registry before the P7bContent bundle goes to
// the CA store. A missing RootCACertificate node stops the run before the bundle is looked at.
HRESULT ImportCertChainfromXMLDOMDoc(const certxml::Document* doc) {
    static const wchar_t kRoutine[] = L"ImportCertChainfromXMLDOMDoc";
    TraceHelper trace(kRoutine);
    const certxml::Node* root = nullptr;
    HRESULT hr = GetXMLRootNode(doc, &root);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"GetXMLRootNode", hr, L"FAILED(hResult)");
    }
    const certxml::Node* roots = nullptr;
    hr = FindChildNode(&roots, root, L"RootCACertificate");
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"FindChildNode(RootCACertificate)", hr, L"FAILED(hResult)");
    }
    hr = ParseRootCACertificateNode(roots);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"ParseRootCACertificateNode", hr, L"FAILED(hResult)");
    }
    const certxml::Node* bundle = nullptr;
    hr = FindChildNode(&bundle, root, L"P7bContent");
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"FindChildNode(P7bContent)", hr, L"FAILED(hResult)");
    }
    hr = ParseP7bContentNode(bundle);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"ParseP7bContentNode", hr, L"FAILED(hResult)");
    }
    return S_OK;
}

HRESULT GetXMLRootNode(const certxml::Document* doc, const certxml::Node** node) {
    static const wchar_t kRoutine[] = L"GetXMLRootNode";
    TraceHelper trace(kRoutine);
    *node = nullptr;
    if (!doc) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pXMLDOMDoc == NULL");
    }
    // The last top-level child is taken as the root node, so anything before it is ignored.
    const certxml::Node* last = doc->LastChild();
    if (!last) {
        CERTMAINT_FAIL(L"GetXMLRootNode-get_lastChild", E_FAIL, L"pRootNode == NULL");
    }
    certmaint::TraceInfo(L"%ws - root node: %ws", kRoutine, last->name.c_str());
    *node = last;
    return S_OK;
}

HRESULT FindChildNode(const certxml::Node** node, const certxml::Node* parent, const wchar_t* name) {
    static const wchar_t kRoutine[] = L"FindChildNode";
    TraceHelper trace(kRoutine);
    *node = nullptr;
    if (!parent || !name) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pParentNode == NULL||bstrChildNodeName==NULL");
    }
    // Children are scanned in document order, and the first one ContainsNoCase accepts for `name`
    // is returned. Later matches are never seen.
    for (const auto& child : parent->children) {
        if (ContainsNoCase(child->name, name)) {
            *node = child.get();
            return S_OK;
        }
    }
    certmaint::TraceInfo(L"%ws - no child node named %ws", kRoutine, name);
    // Returned without CERTMAINT_FAIL, so no step failure is traced and the thread's last error is
    // not set.
    return kChildNodeNotFound;
}

// `value` is cleared first and stays empty for a null node. The callers in this file do not check
// the result.
HRESULT GetNodeValue(const certxml::Node* node, std::wstring* value) {
    value->clear();
    if (!node) {
        return E_INVALIDARG;
    }
    *value = node->Text();
    return S_OK;
}

HRESULT ParseRootCACertificateNode(const certxml::Node* node) {
    static const wchar_t kRoutine[] = L"ParseRootCACertificateNode";
    TraceHelper trace(kRoutine);
    if (!node) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pRootCACertificateNode == NULL");
    }
    // Every child is handed to ParseCertificateNode, whatever its name.
    certmaint::TraceInfo(L"%ws - %u certificate node(s)", kRoutine, (unsigned)node->children.size());
    FILETIME now;
    // Taken once, so every certificate under the node is judged against the same moment.
    HRESULT hr = GetMachineTime(&now);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"GetMachineTime", hr, L"FAILED(hResult)");
    }
    for (const auto& child : node->children) {
        certmaint::TraceInfo(L"%ws - node: %ws", kRoutine, child->name.c_str());
        // A failing certificate is only traced; the loop goes on, and the routine still returns
        // S_OK.
        hr = ParseCertificateNode(child.get(), &now);
        certmaint::TraceInfo(L"%ws - ParseCertificateNode: 0x%08x", kRoutine, (unsigned)hr);
    }
    return S_OK;
}

// Reads the first three children by position, as import path, entry point and content. Their names
// are not checked, and any further children are ignored.
HRESULT GetRegisteredCertificateInfoNode(const certxml::Node* node, RegisteredCertificateInfo* info) {
    static const wchar_t kRoutine[] = L"GetRegisteredCertificateInfoNode";
    TraceHelper trace(kRoutine);
    *info = RegisteredCertificateInfo();
    if (!node) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pCertificateNode == NULL");
    }
    // Fewer than three children fails before any value is read; *info was already reset above.
    if (node->children.size() < 3) {
        CERTMAINT_FAIL(L"Check Child Node", NORV_E_CERT_XML_ELEMENT, L"the number of RegeditInfo Child Node is error!");
    }
    GetNodeValue(node->children[0].get(), &info->importPath);
    GetNodeValue(node->children[1].get(), &info->entryPoint);
    GetNodeValue(node->children[2].get(), &info->content);
    certmaint::TraceInfo(L"%ws - ImportPath: %ws, EntryPoint: %ws", kRoutine, info->importPath.c_str(),
                         info->entryPoint.c_str());
    return S_OK;
}

// Decodes `content` and walks its property records to the first one whose id is 32. That record's
// data is copied into `cert`. The import path and entry point are only traced.
HRESULT GetCertFromCertificateBlobProperties(std::vector<BYTE>* cert,
                                             const wchar_t* importPath,
                                             const wchar_t* entryPoint,
                                             const wchar_t* content) {
    static const wchar_t kRoutine[] = L"GetCertFromCertificateBlobProperties";
    TraceHelper trace(kRoutine);
    cert->clear();
    if (!content) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pwszContent == NULL");
    }
    certmaint::TraceInfo(L"%ws - ImportPath: %ws, EntryPoint: %ws", kRoutine, importPath, entryPoint);
    std::vector<BYTE> value;
    bool atDecode = false;
    HRESULT hr = DecodeBase64Text(content, &value, &atDecode);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(atDecode ? L"Base64DecodeEx" : L"UTF16ToUTF8", hr, L"FAILED(hResult)");
    }
    // Property records: id, reserved, length (low 24 bits of each count),
    // then the data. Every header and every record must lie inside the value.
    const size_t size = value.size();
    size_t pos = 0;
    while (true) {
        // Also reached when the records run out without an id of 32, hence the step text about the
        // property id.
        if (pos + 12 > size) {
            CERTMAINT_FAIL(L"Check Certificate node", E_FAIL, L"nPropertyID != 32");
        }
        // For example, a header of 20 00 00 00, 00 00 00 00, 00 03 00 00 at pos 0 gives id 32 and
        // len 0x300, so the certificate is bytes 12 to 779.
        DWORD id = ReadLe32(&value[pos]) & 0x00FFFFFF;
        size_t len = ReadLe32(&value[pos + 8]) & 0x00FFFFFF;
        pos += 12;
        // The 24-bit mask keeps len below 0x1000000, so pos + len cannot wrap.
        if (pos + len > size) {
            CERTMAINT_FAIL(L"Check regInfosize", E_FAIL, L"dwCurentPos + nLen > dwRegInfoSize");
        }
        if (id == kCertProperty) {
            cert->assign(value.begin() + (ptrdiff_t)pos, value.begin() + (ptrdiff_t)(pos + len));
            return S_OK;
        }
        pos += len;
    }
}

// Builds a certificate from the node only to check where it would go and whether it has expired.
// What gets written to the registry is the entry's whole decoded content, not just the DER.
HRESULT ParseCertificateNode(const certxml::Node* node, const FILETIME* time) {
    static const wchar_t kRoutine[] = L"ParseCertificateNode";
    TraceHelper trace(kRoutine);
    if (!node) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pCertificateNode == NULL");
    }
    RegisteredCertificateInfo info;
    HRESULT hr = GetRegisteredCertificateInfoNode(node, &info);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"GetRegisteredCertificateInfoNode", hr, L"FAILED(hResult)");
    }
    std::vector<BYTE> der;
    hr = GetCertFromCertificateBlobProperties(&der, info.importPath.c_str(), info.entryPoint.c_str(),
                                              info.content.c_str());
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"GetCertificateContent", hr, L"FAILED(hResult)");
    }
    // Parsing the DER here rejects a record whose data is not a certificate before anything is
    // written.
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size());
    if (!cert) {
        CERTMAINT_FAIL(L"CertCreateCertificateContext", LastErrorResult(), L"pstCertContext == NULL");
    }
    // Roots may only go to the machine's root store, under the key its
    // readers look them up by: the thumbprint of the certificate written.
    if (!EqualNoCase(info.importPath.c_str(), kRootCertificatesRegPath) ||
        !certmaint::IsThumbprintText(info.entryPoint) ||
        !EqualNoCase(info.entryPoint.c_str(), certmaint::Sha1Text(der.data(), der.size()).c_str())) {
        CertFreeCertificateContext(cert);
        CERTMAINT_FAIL(L"Check ImportPath and EntryPoint", HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                       L"not the root store key or not the certificate's thumbprint");
    }
    BOOL expired = FALSE;
    // The result is not checked. Because CheckCertValidTime sets *expired to FALSE before its
    // checks, a failure there lets the certificate be written.
    CheckCertValidTime(time, cert, &expired);
    CertFreeCertificateContext(cert);
    if (expired) {
        certmaint::TraceInfo(L"%ws - expired, not written: %ws", kRoutine, info.entryPoint.c_str());
        // An expired root is skipped without error, and the caller moves on to the next node.
        return S_OK;
    }
    hr = WriteCertificatetoRegistry(info.importPath.c_str(), info.entryPoint.c_str(), info.content.c_str());
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"WriteCertificatetoRegistry", hr, L"FAILED(hResult)");
    }
    return S_OK;
}

// Decodes `content` a second time and stores the full property value under importPath\entryPoint
// as the Blob value.
HRESULT WriteCertificatetoRegistry(const wchar_t* importPath, const wchar_t* entryPoint, const wchar_t* content) {
    static const wchar_t kRoutine[] = L"WriteCertificatetoRegistry";
    TraceHelper trace(kRoutine);
    if (!importPath || !entryPoint || !content) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"NULL parameter");
    }
    std::vector<BYTE> value;
    bool atDecode = false;
    HRESULT hr = DecodeBase64Text(content, &value, &atDecode);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(
            atDecode ? L"WriteCertificatetoRegistry-Base64DecodeEx" : L"WriteCertificatetoRegistry-UTF16ToUTF8", hr,
            L"FAILED(hResult)");
    }
    hr = RegWriteBinaryValue(importPath, entryPoint, value.data(), (DWORD)value.size());
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"WriteCertificatetoRegistry-RegWriteBinaryValue", hr, L"FAILED(hResult)");
    }
    TraceStepDoneW(kRoutine, L"WriteCertificatetoRegistry-RegWriteBinaryValue");
    return S_OK;
}

// Opens `path` under HKEY_LOCAL_MACHINE (creating it if absent), creates or opens the subkey
// `name`, and sets its REG_BINARY value "Blob" to `data`.
HRESULT RegWriteBinaryValue(const wchar_t* path, const wchar_t* name, const BYTE* data, DWORD size) {
    static const wchar_t kRoutine[] = L"RegWriteBinaryValue";
    TraceHelper trace(kRoutine);
    KeyCloser parent;
    LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &parent.key);
    if (st == ERROR_FILE_NOT_FOUND) {
        // A machine whose root store holds nothing yet has no such key; its
        // parents are the store's own, so make it.
        st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent.key, nullptr);
    }
    if (st != ERROR_SUCCESS) {
        CERTMAINT_FAIL(L"RegOpenKeyEx", HRESULT_FROM_WIN32(st), L"RegOpenKeyEx FAILED.");
    }
    KeyCloser key;
    // RegCreateKeyExW also opens a key that already exists, so a present entry gets its Blob
    // overwritten.
    st = RegCreateKeyExW(parent.key, name, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key.key, nullptr);
    if (st != ERROR_SUCCESS) {
        CERTMAINT_FAIL(L"RegCreateKeyEx", HRESULT_FROM_WIN32(st), L"RegCreateKeyEx FAILED.");
    }
    st = RegSetValueExW(key.key, L"Blob", 0, REG_BINARY, data, size);
    if (st != ERROR_SUCCESS) {
        CERTMAINT_FAIL(L"RegSetValueEx", HRESULT_FROM_WIN32(st), L"RegSetValueEx FAILED.");
    }
    return S_OK;
}

// The node's base64 text is decoded into a PKCS #7 bundle, opened as an in-memory store, and its
// CA certificates are added to the machine's CA store.
HRESULT ParseP7bContentNode(const certxml::Node* node) {
    static const wchar_t kRoutine[] = L"ParseP7bContentNode";
    TraceHelper trace(kRoutine);
    if (!node) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pP7bContentNode == NULL");
    }
    std::wstring text;
    // A node without text yields no bytes, which ImportP7bCertificatestoStore then rejects with
    // E_INVALIDARG.
    GetNodeValue(node, &text);
    TraceStepDoneW(kRoutine, L"ParseP7bContentNode-GetNodeValue");
    std::vector<BYTE> bundle;
    bool atDecode = false;
    HRESULT hr = DecodeBase64Text(text.c_str(), &bundle, &atDecode);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(atDecode ? L"ParseP7bContentNode-Base64DecodeEx" : L"ParseP7bContentNode-UTF16ToUTF8", hr,
                       L"FAILED(hResult)");
    }
    TraceStepDoneW(kRoutine, L"ParseP7bContentNode-Base64DecodeEx");
    HCERTSTORE store = nullptr;
    hr = ImportP7bCertificatestoStore(bundle.data(), (DWORD)bundle.size(), &store);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"ImportP7bCertificatestoStore", hr, L"FAILED(hResult)");
    }
    // Taken only after the open succeeded, so the bundle store is closed on every path from here
    // on.
    certmaint::StoreCloser closer(store);
    hr = AddCACertficatetoStore(store);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"ParseP7bContentNode-AddCACertficatetoStore", hr, L"FAILED(hResult)");
    }
    return S_OK;
}

// Opens the bundle as a read-only PKCS #7 store. On success the caller owns *store and must close
// it.
HRESULT ImportP7bCertificatestoStore(const BYTE* data, DWORD size, HCERTSTORE* store) {
    static const wchar_t kRoutine[] = L"ImportP7bCertificatestoStore";
    TraceHelper trace(kRoutine);
    *store = nullptr;
    if (!data || size == 0) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"pCertData == NULL||dwCertDataSize <=0");
    }
    CRYPT_DATA_BLOB blob = {size, const_cast<BYTE*>(data)};
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_STORE_READONLY_FLAG, &blob);
    if (!s) {
        CERTMAINT_FAIL(L"AddCertificatetoStore-CertOpenStore", LastErrorResult(), L"hCertStore == NULL");
    }
    *store = s;
    return S_OK;
}

// Copies the bundle's certificates into the machine's CA store. Expired and self-issued ones are
// skipped, as are those already present. Any other add failure stops the loop, but certificates
// added before it stay in the store.
HRESULT AddCACertficatetoStore(HCERTSTORE bundle) {
    static const wchar_t kRoutine[] = L"AddCACertficatetoStore";
    TraceHelper trace(kRoutine);
    if (!bundle) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"hCertStore == NULL");
    }
    certmaint::StoreCloser ca(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                            CERT_SYSTEM_STORE_LOCAL_MACHINE, L"CA"));
    if (!ca.store) {
        CERTMAINT_FAIL(L"CertOpenStore", LastErrorResult(), L"hCertStore == NULL");
    }
    FILETIME now;
    HRESULT hr = GetMachineTime(&now);
    if (FAILED(hr)) {
        CERTMAINT_FAIL(L"GetMachineTime", hr, L"FAILED(hResult)");
    }
    PCCERT_CONTEXT cert = nullptr;
    // CertEnumCertificatesInStore releases the previous context on each call, so `continue` needs
    // no free. Only an early exit must free `cert` itself.
    while ((cert = CertEnumCertificatesInStore(bundle, cert)) != nullptr) {
        std::wstring subject = certmaint::SubjectText(cert);
        BOOL expired = FALSE;
        CheckCertValidTime(&now, cert, &expired);
        if (expired) {
            certmaint::TraceInfo(L"%ws - expired, skipped: %ws", kRoutine, subject.c_str());
            continue;
        }
        const CERT_INFO* info = cert->pCertInfo;
        // Issuer and subject are compared as encoded name bytes. Equal names mark a root, and
        // roots go to the registry path instead.
        if (info->Issuer.cbData == info->Subject.cbData &&
            memcmp(info->Issuer.pbData, info->Subject.pbData, info->Subject.cbData) == 0) {
            certmaint::TraceInfo(L"%ws - self-issued, skipped: %ws", kRoutine, subject.c_str());
            continue;
        }
        // CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS when a matching certificate is already
        // there; that case is traced and skipped.
        if (!CertAddCertificateContextToStore(ca.store, cert, CERT_STORE_ADD_NEW, nullptr)) {
            if (GetLastError() == (DWORD)CRYPT_E_EXISTS) {
                certmaint::TraceInfo(L"%ws - already present: %ws", kRoutine, subject.c_str());
                continue;
            }
            hr = LastErrorResult();
            CertFreeCertificateContext(cert);
            CERTMAINT_FAIL(L"CertAddCertificateContextToStore", hr, L"TRUE");
        }
        certmaint::TraceInfo(L"%ws - added: %ws", kRoutine, subject.c_str());
    }
    return S_OK;
}

// Only NotAfter is checked; NotBefore is not. A certificate whose NotAfter equals `time` is still
// valid, since the comparison must be strictly earlier.
HRESULT CheckCertValidTime(const FILETIME* time, PCCERT_CONTEXT cert, BOOL* expired) {
    static const wchar_t kRoutine[] = L"CheckCertValidTime";
    TraceHelper trace(kRoutine);
    *expired = FALSE;
    if (!cert) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"NULL == pstCertContext");
    }
    if (!time) {
        CERTMAINT_FAIL(L"Check Parameters", E_INVALIDARG, L"NULL == pstMachineTime");
    }
    std::wstring subject = certmaint::SubjectText(cert);
    FILETIME localAfter;
    SYSTEMTIME st = {};
    // The local-time conversion is only for the trace line. The expiry test below compares the UTC
    // FILETIMEs directly.
    if (FileTimeToLocalFileTime(&cert->pCertInfo->NotAfter, &localAfter) && FileTimeToSystemTime(&localAfter, &st)) {
        certmaint::TraceInfo(L"%ws - %ws, NotAfter: %04d/%02d/%02d %02d:%02d:%02d", kRoutine, subject.c_str(), st.wYear,
                             st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    }
    if (CompareFileTime(&cert->pCertInfo->NotAfter, time) < 0) {
        *expired = TRUE;
    }
    return S_OK;
}

// Reads the local clock and converts it back to UTC through the active time zone (nullptr). The
// resulting FILETIME can then be compared with a certificate's NotAfter.
HRESULT GetMachineTime(FILETIME* time) {
    static const wchar_t kRoutine[] = L"GetMachineTime";
    TraceHelper trace(kRoutine);
    SYSTEMTIME local;
    SYSTEMTIME utc;
    GetLocalTime(&local);
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) {
        CERTMAINT_FAIL(L"TzSpecificLocalTimeToSystemTime", LastErrorResult(), L"!bResult");
    }
    if (!SystemTimeToFileTime(&utc, time)) {
        CERTMAINT_FAIL(L"SystemTimeToFileTime", LastErrorResult(), L"!bResult");
    }
    return S_OK;
}
