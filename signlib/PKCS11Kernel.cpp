/*
 * Loads a PKCS#11 module, with the module's own Authenticode signature as the second opinion,
 * gathers its slot and token information, and records module, function list, slot list and
 * per-slot session handles in a process-wide table under a numeric handle from 1000 upward. Calls
 * run in order: CkInitialize returns the module handle, CkConnect opens or reuses the session of
 * the first slot and logs in, CkEnumerateDataObjects reads data objects through that session, then
 * CkDisconnect and CkUninitialize. CkDisconnect and CkEnumerateDataObjects find their table entry
 * by session handle alone. Attribute values read here are calloc'ed and released with
 * CkCleanupAttributes or CkCleanupObjects.
 */
#include "signlib/PKCS11Kernel.h"

#include "base/Log.h"
#include "signlib/ErrorCodes.h"
#include "signlib/ImageVerify.h"
#include "signlib/StepTrace.h"
#include "win/crt.h"
#include "win/kernel.h"

#include <cstdlib>
#include <cstring>
#include <new>

static const wchar_t kStepSource[] = L"PKCS11Kernel";

namespace {

// The standard Windows codes E_INVALIDARG, E_HANDLE, E_POINTER and E_OUTOFMEMORY.
constexpr HRESULT kInvalidArg = (HRESULT)0x80070057;
constexpr HRESULT kInvalidHandle = (HRESULT)0x80070006;
constexpr HRESULT kNoPointer = (HRESULT)0x80004003;
constexpr HRESULT kOutOfMemory = (HRESULT)0x8007000E;

// One entry per successful CkInitialize. CkSlotList and CkSessionList are parallel arrays of
// slotCount entries owned by the entry, and a session value of 0 marks a slot with no open
// session.
struct ResourceItem {
    DWORD hModuleHandle = 0;
    HPKCS11MODULE hDLLModule = nullptr;
    CK_FUNCTION_LIST_PTR CkFunctionList = nullptr;
    CK_SLOT_ID* CkSlotList = nullptr;
    CK_ULONG slotCount = 0;
    CK_SESSION_HANDLE* CkSessionList = nullptr;
};

// Allocated once and never deleted, so the table outlives static destruction. Entries are never
// erased, but push_back may reallocate, so an ResourceItem pointer is valid only until the next
// InsertNewResource.
std::vector<ResourceItem>& ResourceTable() {
    static auto* table = new std::vector<ResourceItem>;
    return *table;
}

// Linear search. Handle 0 never matches because every entry gets a handle of 1000 or more.
ResourceItem* GetItemFromModuleHandle(DWORD hModuleHandle) {
    for (ResourceItem& item : ResourceTable())
        if (item.hModuleHandle == hModuleHandle)
            return &item;
    return nullptr;
}

// Searches the session lists of every module and returns the first match. slotIndex is written
// only on success. Entries already uninitialised have a null session list and are skipped.
ResourceItem* GetItemFromSessionHandle(CK_SESSION_HANDLE hSessionHandle, CK_ULONG* slotIndex) {
    for (ResourceItem& item : ResourceTable()) {
        if (!item.CkSessionList)
            continue;
        for (CK_ULONG i = 0; i < item.slotCount; i++) {
            if (item.CkSessionList[i] == hSessionHandle) {
                *slotIndex = i;
                return &item;
            }
        }
    }
    return nullptr;
}

// Takes the lowest unused handle from 1000 upward: with 1000 and 1001 in use, 1002. Since entries
// are never removed, a process gets at most 64536 handles, after which kOutOfMemory is returned.
// The table takes ownership of both arrays only on success.
HRESULT InsertNewResource(HPKCS11MODULE hDLLModule,
                          CK_FUNCTION_LIST_PTR CkFunctionList,
                          CK_SLOT_ID* CkSlotList,
                          CK_ULONG slotCount,
                          CK_SESSION_HANDLE* CkSessionList,
                          DWORD* hModuleHandle) {
    DWORD candidate = 1000;
    while (candidate < 65536 && GetItemFromModuleHandle(candidate))
        candidate++;
    if (candidate >= 65536)
        return kOutOfMemory;
    ResourceItem item;
    item.hModuleHandle = candidate;
    item.hDLLModule = hDLLModule;
    item.CkFunctionList = CkFunctionList;
    item.CkSlotList = CkSlotList;
    item.slotCount = slotCount;
    item.CkSessionList = CkSessionList;
    ResourceTable().push_back(item);
    *hModuleHandle = candidate;
    return NORV_OK;
}

// The module's own Authenticode signature is the second opinion when the
// signature beside the file does not vouch for it.
HRESULT OwnSignatureCheck(LPCWSTR, const BYTE* data, size_t size, void*) {
    return VerifyImageBytes(data, size);
}

struct AttributeTemplate {
    CK_OBJECT_CLASS objectClass;
    std::vector<CK_ATTRIBUTE_TYPE> types;
};

// Lists the attributes read for each object class. Any other class gets null, so ReadObjectData
// returns no attributes for it. The function-local static is built once, and the returned pointer
// stays valid for the whole run.
const std::vector<CK_ATTRIBUTE_TYPE>* TemplateOf(CK_OBJECT_CLASS objectClass) {
    static const AttributeTemplate templates[] = {
        {CKO_DATA,
         {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE}},
        {CKO_CERTIFICATE,
         {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_CERTIFICATE_TYPE, CKA_TRUSTED, CKA_SUBJECT,
          CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE}},
        {CKO_PUBLIC_KEY,
         {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_KEY_TYPE, CKA_ID, CKA_START_DATE,
          CKA_END_DATE, CKA_DERIVE, CKA_LOCAL, CKA_SUBJECT, CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_WRAP,
          CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT}},
        {CKO_PRIVATE_KEY,
         {CKA_CLASS,
          CKA_TOKEN,
          CKA_PRIVATE,
          CKA_MODIFIABLE,
          CKA_LABEL,
          CKA_KEY_TYPE,
          CKA_ID,
          CKA_START_DATE,
          CKA_END_DATE,
          CKA_DERIVE,
          CKA_LOCAL,
          CKA_SUBJECT,
          CKA_SENSITIVE,
          CKA_SECONDARY_AUTH,
          CKA_AUTH_PIN_FLAGS,
          CKA_DECRYPT,
          CKA_SIGN,
          CKA_SIGN_RECOVER,
          CKA_UNWRAP,
          CKA_EXTRACTABLE,
          CKA_ALWAYS_SENSITIVE,
          CKA_NEVER_EXTRACTABLE,
          CKA_MODULUS,
          CKA_PUBLIC_EXPONENT,
          CKA_PRIVATE_EXPONENT,
          CKA_PRIME_1,
          CKA_PRIME_2,
          CKA_EXPONENT_1,
          CKA_EXPONENT_2,
          CKA_COEFFICIENT}},
    };
    for (const AttributeTemplate& t : templates)
        if (t.objectClass == objectClass)
            return &t.types;
    return nullptr;
}

}  // namespace

// Uses the two-call pattern: one call for the count, one to fill a buffer of that size. The final
// count is the one written by the second call. Outputs are cleared first, so on failure the caller
// sees null and 0. On success the caller owns the list and frees it with delete[].
HRESULT GetSlotListEx(CK_ULONG* count, CK_FUNCTION_LIST_PTR CkFunctionList, CK_SLOT_ID** slots) {
    TraceHelper trace(L"GetSlotListEx");
    STEP_CHECK(!count || !CkFunctionList || !slots, L"Check parameter", kInvalidArg);
    *slots = nullptr;
    *count = 0;
    // A spare token that nobody initialised is no key: only initialised ones
    // are listed.
    CK_ULONG found = 0;
    CK_RV ulRetCode = Pkcs11GetInitializedSlots(CkFunctionList, nullptr, &found);
    STEP_CHECK(ulRetCode != CKR_OK, L"C_GetSlotList(1)", ResultFromPkcs11(ulRetCode));
    if (found == 0)
        return NORV_OK;
    // Value-initialised, so entries the second call does not fill read as 0.
    auto* list = new (std::nothrow) CK_SLOT_ID[found]();
    STEP_CHECK(!list, L"New buffer", kOutOfMemory);
    ulRetCode = Pkcs11GetInitializedSlots(CkFunctionList, list, &found);
    if (ulRetCode != CKR_OK) {
        delete[] list;
        STEP_FAILED(L"C_GetSlotList(2)", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
        return ResultFromPkcs11(ulRetCode);
    }
    STEP_DONE(L"C_GetSlotList(2)");
    *slots = list;
    *count = found;
    return NORV_OK;
}

// Each failure stage of the module load is mapped to its own step name and result. Once the module
// is acquired, every later failure goes through fail, which releases the module again.
HRESULT CkInitialize(DWORD* hModuleHandle, LPCWSTR lpwModulePath, CkModuleInfo* moduleInfo) {
    TraceHelper trace(L"CkInitialize");
    STEP_CHECK(!lpwModulePath || !hModuleHandle || !moduleInfo, L"Check parameter", kInvalidArg);

    Pkcs11LoadResult load{};
    HPKCS11MODULE hDLLModule = Pkcs11AcquireModule(lpwModulePath, OwnSignatureCheck, nullptr, &load);
    if (!hDLLModule) {
        switch (load.stage) {
            case PKCS11_STAGE_SYMBOL:
                STEP_FAILED(L"GetProcAddress", L"C_GetFunctionList_Ptr == NULL", load.hr);
                return load.hr;
            case PKCS11_STAGE_FUNCTION_LIST:
                STEP_FAILED(L"C_GetFunctionList", L"CkFunctionList == NULL", kNoPointer);
                return kNoPointer;
            case PKCS11_STAGE_INITIALIZE:
                STEP_FAILED(L"C_Initialize", L"ulRetCode != CKR_OK", ResultFromPkcs11(load.rv));
                return ResultFromPkcs11(load.rv);
            default:
                STEP_FAILED(L"LoadLibrary", L"hDLLModule == NULL", load.hr);
                return load.hr;
        }
    }
    STEP_DONE(L"LoadLibrary");
    STEP_DONE(L"GetProcAddress");
    STEP_DONE(L"C_Initialize");
    CK_FUNCTION_LIST_PTR CkFunctionList = Pkcs11ModuleFunctions(hDLLModule);

    CK_SLOT_ID* CkSlotList = nullptr;
    // Captures CkSlotList by reference, so it frees whatever list GetSlotListEx has stored by
    // then. Before that the pointer is null and delete[] does nothing.
    auto fail = [&](const wchar_t* step, const wchar_t* reason, HRESULT code) {
        STEP_FAILED(step, reason, code);
        delete[] CkSlotList;
        // The last user's release finalises the module and unloads it.
        Pkcs11ReleaseModule(hDLLModule);
        return code;
    };

    // Collected locally and moved into moduleInfo only on success, so the caller's structure is
    // untouched on any failure.
    CkModuleInfo gathered;
    CK_RV ulRetCode = CkFunctionList->C_GetInfo(&gathered.info);
    if (ulRetCode != CKR_OK)
        return fail(L"C_GetInfo", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
    STEP_DONE(L"C_GetInfo");

    CK_ULONG slotCount = 0;
    HRESULT hResult = GetSlotListEx(&slotCount, CkFunctionList, &CkSlotList);
    if (FAILED(hResult))
        return fail(L"GetSlotListEx", L"FAILED(hResult)", hResult);
    STEP_DONE(L"GetSlotListEx");

    // slotInfos and tokenInfos end up with indices matching CkSlotList. A failure on any slot
    // abandons the whole initialisation.
    for (CK_ULONG i = 0; i < slotCount; i++) {
        CK_SLOT_INFO slotInfo{};
        ulRetCode = CkFunctionList->C_GetSlotInfo(CkSlotList[i], &slotInfo);
        if (ulRetCode != CKR_OK)
            return fail(L"C_GetSlotInfo", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
        gathered.slotInfos.push_back(slotInfo);
        CK_TOKEN_INFO tokenInfo{};
        ulRetCode = CkFunctionList->C_GetTokenInfo(CkSlotList[i], &tokenInfo);
        if (ulRetCode != CKR_OK)
            return fail(L"C_GetTokenInfo", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
        gathered.tokenInfos.push_back(tokenInfo);
    }
    STEP_DONE(L"C_GetSlotInfo");
    STEP_DONE(L"C_GetTokenInfo");

    CK_SESSION_HANDLE* CkSessionList = nullptr;
    // Zero-initialised so each slot starts with no session. With no slots the list stays null, and
    // CkConnect then rejects the handle on its slot count check.
    if (slotCount > 0) {
        CkSessionList = new (std::nothrow) CK_SESSION_HANDLE[slotCount]();
        if (!CkSessionList)
            return fail(L"New buffer", L"!CkSessionList", kOutOfMemory);
    }
    // On success the table owns both arrays. On failure the session list is freed here and the
    // slot list by fail.
    hResult = InsertNewResource(hDLLModule, CkFunctionList, CkSlotList, slotCount, CkSessionList, hModuleHandle);
    if (FAILED(hResult)) {
        delete[] CkSessionList;
        return fail(L"InsertNewResource", L"FAILED(hResult)", hResult);
    }
    gathered.slotCount = slotCount;
    *moduleInfo = std::move(gathered);
    return NORV_OK;
}

// The handle is checked against the table, then sessions are closed before the slot and session
// arrays are freed and the module released. The cleared fields make later calls through this
// handle stop at the function-list check.
HRESULT CkUninitialize(DWORD hModuleHandle) {
    TraceHelper trace(L"CkUninitialize");
    STEP_CHECK(hModuleHandle == 0, L"Check handle", kInvalidHandle);
    ResourceItem* item = GetItemFromModuleHandle(hModuleHandle);
    STEP_CHECK(item == nullptr, L"Check resource item pointer", kNoPointer);
    STEP_CHECK(item->CkFunctionList == nullptr, L"Check function list pointer", kNoPointer);
    // The module may stay loaded for another user (the key provider), so
    // sessions this kernel left open are closed rather than left behind.
    for (CK_ULONG i = 0; item->CkSessionList && i < item->slotCount; i++)
        if (item->CkSessionList[i])
            item->CkFunctionList->C_CloseSession(item->CkSessionList[i]);
    delete[] item->CkSlotList;
    delete[] item->CkSessionList;
    item->CkSlotList = nullptr;
    item->CkSessionList = nullptr;
    item->slotCount = 0;
    Pkcs11ReleaseModule(item->hDLLModule);
    // The entry stays (handles are not reused) but can no longer reach the
    // unloaded module.
    item->hDLLModule = nullptr;
    item->CkFunctionList = nullptr;
    STEP_DONE(L"C_Finalize");
    return NORV_OK;
}

HRESULT CkConnect(CK_SESSION_HANDLE* hSessionHandle, DWORD hModuleHandle, const char* lpPin) {
    TraceHelper trace(L"CkConnect");
    STEP_CHECK(hSessionHandle == nullptr, L"Check parameter", kInvalidArg);
    STEP_CHECK(hModuleHandle == 0, L"Check handle", kInvalidHandle);
    ResourceItem* pResourceItem = GetItemFromModuleHandle(hModuleHandle);
    STEP_CHECK(pResourceItem == nullptr, L"Check resource item pointer", kNoPointer);
    CK_FUNCTION_LIST_PTR CkFunctionList = pResourceItem->CkFunctionList;
    STEP_CHECK(CkFunctionList == nullptr, L"Check function list pointer", kNoPointer);
    STEP_CHECK(pResourceItem->slotCount == 0, L"Check slot list", NORV_E_P11_TOKEN_NOT_PRESENT);

    // Only the first slot is used. An open session is reused, so a second CkConnect returns the
    // same handle and logs in again with the new PIN.
    CK_SESSION_HANDLE session = pResourceItem->CkSessionList[0];
    if (session == 0) {
        CK_RV ulRetCode = CkFunctionList->C_OpenSession(
            pResourceItem->CkSlotList[0], CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        STEP_CHECK(ulRetCode != CKR_OK, L"C_OpenSession", ResultFromPkcs11(ulRetCode));
    }
    // With a null PIN the session is opened but no login is attempted.
    if (lpPin) {
        CK_RV ulRetCode = CkFunctionList->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)lpPin, (CK_ULONG)strlen(lpPin));
        if (ulRetCode != CKR_OK) {
            // Leave nothing open: a token that was already logged in is
            // logged out here, so the caller's retry starts clean.
            CkFunctionList->C_Logout(session);
            CkFunctionList->C_CloseSession(session);
            pResourceItem->CkSessionList[0] = 0;
            STEP_FAILED(L"C_Login", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
            return ResultFromPkcs11(ulRetCode);
        }
        STEP_DONE(L"C_Login");
    }
    // Recorded only after a successful login, so a failed login leaves the slot marked empty.
    pResourceItem->CkSessionList[0] = session;
    *hSessionHandle = session;
    return NORV_OK;
}

// Failures of C_Logout and C_CloseSession are traced but not returned. The slot is cleared either
// way, so a later lookup by this handle fails with kNoPointer.
HRESULT CkDisconnect(CK_SESSION_HANDLE hSessionHandle) {
    TraceHelper trace(L"CkDisconnect");
    STEP_CHECK(hSessionHandle == 0, L"Check handle", kInvalidHandle);
    CK_ULONG slot = 0;
    ResourceItem* pResourceItem = GetItemFromSessionHandle(hSessionHandle, &slot);
    STEP_CHECK(pResourceItem == nullptr, L"Check resource item pointer", kNoPointer);
    STEP_CHECK(pResourceItem->CkFunctionList == nullptr, L"Check function list pointer", kNoPointer);
    CK_RV ulRetCode = pResourceItem->CkFunctionList->C_Logout(hSessionHandle);
    if (ulRetCode != CKR_OK)
        STEP_FAILED(L"C_Logout", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
    ulRetCode = pResourceItem->CkFunctionList->C_CloseSession(hSessionHandle);
    if (ulRetCode != CKR_OK)
        STEP_FAILED(L"C_CloseSession", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
    pResourceItem->CkSessionList[slot] = 0;
    return NORV_OK;
}

HRESULT GetObjectClass(CK_FUNCTION_LIST_PTR CkFunctionList,
                       CK_SESSION_HANDLE hSessionHandle,
                       CK_OBJECT_HANDLE hObjectHandle,
                       CK_OBJECT_CLASS* objectClass) {
    TraceHelper trace(L"GetObjectClass");
    STEP_CHECK(!CkFunctionList || !objectClass, L"Check parameter", kInvalidArg);
    CK_OBJECT_CLASS value = 0;
    CK_ATTRIBUTE attribute = {CKA_CLASS, &value, sizeof value};
    CK_RV ulRetCode = CkFunctionList->C_GetAttributeValue(hSessionHandle, hObjectHandle, &attribute, 1);
    STEP_CHECK(ulRetCode != CKR_OK, L"C_GetAttributeValue", ResultFromPkcs11(ulRetCode));
    *objectClass = value;
    return NORV_OK;
}

// Reads the object's class, then each attribute of that class's template one by one: first the
// length, then the value. A sensitive or absent attribute therefore costs only its own value, not
// the whole object. The new entries are appended to attributes, and the caller owns their buffers.
HRESULT ReadObjectData(CK_OBJECT_CLASS* objectClass,
                       std::vector<CK_ATTRIBUTE>* attributes,
                       CK_FUNCTION_LIST_PTR CkFunctionList,
                       CK_SESSION_HANDLE hSessionHandle,
                       CK_OBJECT_HANDLE hObjectHandle) {
    TraceHelper trace(L"ReadObjectData");
    STEP_CHECK(!objectClass || !attributes || !CkFunctionList || !hSessionHandle || !hObjectHandle, L"Check parameter",
               kInvalidArg);
    CK_OBJECT_CLASS cls = 0;
    HRESULT hResult = GetObjectClass(CkFunctionList, hSessionHandle, hObjectHandle, &cls);
    STEP_CHECK(FAILED(hResult), L"GetObjectClass", hResult);
    const std::vector<CK_ATTRIBUTE_TYPE>* types = TemplateOf(cls);
    std::vector<CK_ATTRIBUTE> read;
    if (types) {
        for (CK_ATTRIBUTE_TYPE type : *types)
            read.push_back({type, nullptr, 0});
    }
    for (size_t i = 0; i < read.size(); i++) {
        CK_ATTRIBUTE& entry = read[i];
        CK_RV ulRetCode = CkFunctionList->C_GetAttributeValue(hSessionHandle, hObjectHandle, &entry, 1);
        if (ulRetCode != CKR_OK || entry.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            // Sensitive or absent: listed without a value, and without the
            // module's "unavailable" length that nobody could allocate.
            wchar_t reason[64];
            _snwprintf(reason, 64, L"Attribute %u: 0x%08x", (unsigned)i, (unsigned)ResultFromPkcs11(ulRetCode));
            STEP_FAILED(L"C_GetAttributeValue(1)", reason, ResultFromPkcs11(ulRetCode));
            entry.ulValueLen = 0;
            continue;
        }
        // One extra zeroed byte, so text values such as CKA_LABEL end in a terminator: a length of
        // 5 gets 6 bytes. Lengths of 2^31 or more are refused as out of memory.
        void* value = entry.ulValueLen < ((CK_ULONG)1 << 31) ? calloc(entry.ulValueLen + 1, 1) : nullptr;
        if (!value) {
            // Frees the buffers of earlier entries in this read. Skipped entries hold a null
            // pValue, and freeing null does nothing.
            CkCleanupAttributes(&read);
            STEP_FAILED(L"New buffer", L"!pstQueryAttribute[ulAttrIndex].pValue", kOutOfMemory);
            return kOutOfMemory;
        }
        entry.pValue = value;
        ulRetCode = CkFunctionList->C_GetAttributeValue(hSessionHandle, hObjectHandle, &entry, 1);
        if (ulRetCode != CKR_OK) {
            CkCleanupAttributes(&read);
            STEP_FAILED(L"C_GetAttributeValue(2)", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
            return ResultFromPkcs11(ulRetCode);
        }
    }
    STEP_DONE(L"C_GetAttributeValue(2)");
    // Published only after every attribute is read, so on failure the caller's vector gets no
    // partial entries from this object.
    attributes->insert(attributes->end(), read.begin(), read.end());
    *objectClass = cls;
    return NORV_OK;
}

HRESULT CkEnumerateDataObjects(const char* label, CK_SESSION_HANDLE hSessionHandle, std::vector<CkObject>* objects) {
    TraceHelper trace(L"CkEnumerateDataObjects");
    STEP_CHECK(objects == nullptr, L"Check parameter", kInvalidArg);
    STEP_CHECK(hSessionHandle == 0, L"Check handle", kInvalidHandle);
    CK_ULONG slot = 0;
    ResourceItem* pResourceItem = GetItemFromSessionHandle(hSessionHandle, &slot);
    STEP_CHECK(pResourceItem == nullptr, L"Check resource item pointer", kNoPointer);
    CK_FUNCTION_LIST_PTR CkFunctionList = pResourceItem->CkFunctionList;
    STEP_CHECK(CkFunctionList == nullptr, L"Check function list pointer", kNoPointer);

    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // With a null label only the class is searched, and the count of 1 leaves the label entry
    // unused, so every data object matches.
    CK_ATTRIBUTE search[2] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                              {CKA_LABEL, (void*)label, label ? (CK_ULONG)strlen(label) : 0}};
    CK_RV ulRetCode = CkFunctionList->C_FindObjectsInit(hSessionHandle, search, label ? 2 : 1);
    STEP_CHECK(ulRetCode != CKR_OK, L"C_FindObjectsInit", ResultFromPkcs11(ulRetCode));

    // Cleans up the whole objects vector, including entries the caller held before this call, not
    // only those added here.
    auto fail = [&](const wchar_t* step, const wchar_t* reason, HRESULT code) {
        STEP_FAILED(step, reason, code);
        CkCleanupObjects(objects);
        return code;
    };
    for (;;) {
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG found = 0;
        // Fetches one object per call and reads its attributes before asking for the next. A count
        // of 0 ends the search.
        ulRetCode = CkFunctionList->C_FindObjects(hSessionHandle, &object, 1, &found);
        if (ulRetCode != CKR_OK)
            return fail(L"C_FindObjects", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
        if (found == 0)
            break;
        CkObject item;
        HRESULT hResult = ReadObjectData(&item.objectClass, &item.attributes, CkFunctionList, hSessionHandle, object);
        if (FAILED(hResult))
            return fail(L"ReadObjectData", L"FAILED(hResult)", hResult);
        objects->push_back(std::move(item));
    }
    STEP_DONE(L"C_FindObjects");
    ulRetCode = CkFunctionList->C_FindObjectsFinal(hSessionHandle);
    if (ulRetCode != CKR_OK)
        return fail(L"C_FindObjectsFinal", L"ulRetCode != CKR_OK", ResultFromPkcs11(ulRetCode));
    STEP_DONE(L"C_FindObjectsFinal");
    return NORV_OK;
}

// Frees each value buffer and empties the vector. Entries whose value was skipped hold null and
// are harmless to free.
void CkCleanupAttributes(std::vector<CK_ATTRIBUTE>* attributes) {
    if (!attributes)
        return;
    for (CK_ATTRIBUTE& a : *attributes)
        free(a.pValue);
    attributes->clear();
}

// Frees the attribute buffers of every object, then empties the vector, so calling it a second
// time does nothing.
void CkCleanupObjects(std::vector<CkObject>* objects) {
    if (!objects)
        return;
    for (CkObject& o : *objects)
        CkCleanupAttributes(&o.attributes);
    objects->clear();
}
