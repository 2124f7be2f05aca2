/*
 * Keeps a process-wide table that maps class IDs to factory functions, which CoCreateInstance
 * looks up. It also provides task-memory allocation on malloc and free, and a counted
 * initialize/uninitialize pair. RegisterComClass and CoCreateInstance share one mutex-guarded
 * vector, so a class must be registered before it can be created. The same mutex also guards the
 * init counter.
 */
#include "win/com.h"

#include <cstdlib>
#include <mutex>
#include <vector>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct ComClass {
    CLSID clsid;
    ComClassFactory factory;
};

std::mutex gClassesLock;
// The vector is a function-local static, so code that runs during other files' static
// initialization finds it already constructed.
std::vector<ComClass>& Classes() {
    static std::vector<ComClass> classes;
    return classes;
}

int gComInitCount = 0;

}  // namespace

void RegisterComClass(REFCLSID clsid, ComClassFactory factory) {
    std::lock_guard<std::mutex> guard(gClassesLock);
    for (ComClass& c : Classes()) {
        // Registering a CLSID a second time replaces its factory instead of adding a duplicate
        // entry.
        if (c.clsid == clsid) {
            c.factory = factory;
            return;
        }
    }
    Classes().push_back({clsid, factory});
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Aggregation is refused, so the factory only ever builds standalone objects and alone decides
    // which interfaces it returns.
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    ComClassFactory factory = nullptr;
    {
        std::lock_guard<std::mutex> guard(gClassesLock);
        for (const ComClass& c : Classes()) {
            if (c.clsid == clsid) {
                factory = c.factory;
            }
        }
    }
    if (!factory) {
        return REGDB_E_CLASSNOTREG;
    }
    return factory(riid, ppv);
}

LPVOID CoTaskMemAlloc(size_t bytes) {
    // A zero-byte request is raised to one byte, so a successful allocation still yields a
    // distinct pointer that CoTaskMemFree can release.
    return malloc(bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID pv) {
    free(pv);
}

HRESULT CoInitialize(void*) {
    std::lock_guard<std::mutex> guard(gClassesLock);
    // Only the first call returns S_OK and nested calls return S_FALSE; for example, a count of 0
    // becomes 1 with S_OK, and 1 becomes 2 with S_FALSE.
    return gComInitCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT OleInitialize(void* reserved) {
    return CoInitialize(reserved);
}

void CoUninitialize() {
    std::lock_guard<std::mutex> guard(gClassesLock);
    // Extra uninitialize calls leave the count at zero instead of making it negative.
    if (gComInitCount > 0) {
        gComInitCount--;
    }
}

void OleUninitialize() {
    CoUninitialize();
}
