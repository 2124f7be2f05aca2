// The PKCS#11 kernel: the only code that talks to the PKCS#11 modules of the
// USB keys for seals. It loads a module by path (through the shared module
// loader, which checks the module's code signature first), reports its
// library, slot and token information, opens a session on the first token
// and logs in as the user, lists the token's data objects with their
// attributes, and closes sessions and unloads modules. Modules are known by
// small handles from 1000 up, never reused within a process.
//
// Only tokens that are present and initialised count as slots. Every result
// is an HRESULT; a PKCS#11 return value rv becomes 0xA0071800 | (rv & 0xE7FF).
// UI thread only.
#pragma once

#include "crypt/pkcs11_module.h"
#include "win/types.h"

#include <vector>

// What CkInitialize reports about a module.
struct CkModuleInfo {
    CK_ULONG slotCount = 0;
    CK_INFO info{};
    std::vector<CK_SLOT_INFO> slotInfos;
    std::vector<CK_TOKEN_INFO> tokenInfos;
};

// One object found on a token. Attribute values are owned (malloc'ed with one
// spare zero byte); an attribute the module did not report has no value and
// length 0.
struct CkObject {
    CK_OBJECT_CLASS objectClass = 0;
    std::vector<CK_ATTRIBUTE> attributes;
};

// Index of CKA_VALUE in the attributes of a data object.
constexpr size_t kDataObjectValueIndex = 7;

HRESULT CkInitialize(DWORD* hModuleHandle, LPCWSTR lpwModulePath, CkModuleInfo* moduleInfo);
HRESULT CkUninitialize(DWORD hModuleHandle);
// lpPin: zero-terminated 8-bit text, may be null (no login).
HRESULT CkConnect(CK_SESSION_HANDLE* hSessionHandle, DWORD hModuleHandle, const char* lpPin);
HRESULT CkDisconnect(CK_SESSION_HANDLE hSessionHandle);
// label: zero-terminated 8-bit text or null (every data object).
HRESULT CkEnumerateDataObjects(const char* label, CK_SESSION_HANDLE hSessionHandle, std::vector<CkObject>* objects);
HRESULT ReadObjectData(CK_OBJECT_CLASS* objectClass,
                       std::vector<CK_ATTRIBUTE>* attributes,
                       CK_FUNCTION_LIST_PTR CkFunctionList,
                       CK_SESSION_HANDLE hSessionHandle,
                       CK_OBJECT_HANDLE hObjectHandle);
HRESULT GetObjectClass(CK_FUNCTION_LIST_PTR CkFunctionList,
                       CK_SESSION_HANDLE hSessionHandle,
                       CK_OBJECT_HANDLE hObjectHandle,
                       CK_OBJECT_CLASS* objectClass);
// The slots with an initialised token; *slots is new[]'d (null when none).
HRESULT GetSlotListEx(CK_ULONG* count, CK_FUNCTION_LIST_PTR CkFunctionList, CK_SLOT_ID** slots);
void CkCleanupAttributes(std::vector<CK_ATTRIBUTE>* attributes);
void CkCleanupObjects(std::vector<CkObject>* objects);
