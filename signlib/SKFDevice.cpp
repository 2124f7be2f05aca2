// The SKF device objects: loading a module, and releasing certificates,
// containers, applications, devices and modules at their last reference.
#include "signlib/SKFSign.h"

#include "signlib/ErrorCodes.h"
#include "signlib/TraceLines.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

static const char kTraceSource[] = "SKFDevice";

namespace {

constexpr HRESULT kInvalidParameter = 87;

// Drops one reference; only the last one frees the entry-point table and path copy, unloads the
// library and frees the module. A NULL module is ignored.
void ReleaseModule(SkModule* module) {
    if (!module)
        return;
    if (module->nRefCount > 1) {
        module->nRefCount--;
        return;
    }
    free(module->pstEntryPoints);
    free(module->pszModulePath);
    if (module->hLibrary)
        dlclose(module->hLibrary);
    free(module);
}

}  // namespace

// path must start with '/' or the call fails with kInvalidParameter before loading. *module is
// cleared right after that check, so it is NULL on every later failure and holds a zeroed module
// with one reference on success.
HRESULT SkLoadModule(const char* path, SkModule** module) {
    TraceHelperA trace(__func__);
    NORV_CHECK_STEP(NULL == path || NULL == module || path[0] != '/', "Check parameter", kInvalidParameter);
    *module = nullptr;
    // RTLD_NOW resolves every symbol at load, so an unresolvable dependency fails here instead of
    // at a later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    NORV_CHECK_STEP(NULL == library, "LoadLibrary", (HRESULT)0x8007007E);
    auto* m = (SkModule*)calloc(1, sizeof(SkModule));
    auto* ep = (SkEntryPoints*)calloc(1, sizeof(SkEntryPoints));
    char* copy = strdup(path);
    // If any of the three allocations failed, all are freed and the library closed, so a failed
    // load leaves nothing behind.
    if (!m || !ep || !copy) {
        free(m);
        free(ep);
        free(copy);
        dlclose(library);
        NORV_TRACE_FAILED("New memory", -1, "!pstSKFModule");
        return -1;
    }
    // dlsym gives NULL for a name the library lacks; each function that needs an entry point
    // checks it before calling.
    ep->SKF_VerifyPIN = (PFN_SKF_VerifyPIN)dlsym(library, "SKF_VerifyPIN");
    ep->SKF_ClearSecureState = (PFN_SKF_ClearSecureState)dlsym(library, "SKF_ClearSecureState");
    ep->SKF_ECCSignData = (PFN_SKF_ECCSignData)dlsym(library, "SKF_ECCSignData");
    ep->SKF_RSASignData = (PFN_SKF_RSASignData)dlsym(library, "SKF_RSASignData");
    ep->SKF_CloseContainer = (PFN_SKF_CloseHandle)dlsym(library, "SKF_CloseContainer");
    ep->SKF_CloseApplication = (PFN_SKF_CloseHandle)dlsym(library, "SKF_CloseApplication");
    ep->SKF_DisConnectDev = (PFN_SKF_CloseHandle)dlsym(library, "SKF_DisConnectDev");
    m->pszModulePath = copy;
    m->nRefCount = 1;
    m->hLibrary = library;
    m->pstEntryPoints = ep;
    *module = m;
    NORV_TRACE_OK("LoadLibrary");
    return NORV_OK;
}

HRESULT SkDisconnectDevice(SkDevice** ppstDevice) {
    TraceHelperA trace(__func__);
    // A shared device loses one reference and only the caller's pointer is cleared; disconnecting
    // and freeing happen at the last reference.
    NORV_CHECK_STEP(NULL == ppstDevice || NULL == *ppstDevice, "Check parameter", kInvalidParameter);
    SkDevice* device = *ppstDevice;
    if (device->nRefCount > 1) {
        device->nRefCount--;
        *ppstDevice = nullptr;
        return NORV_OK;
    }
    SkModule* module = device->pstSKFModule;
    // Without a module or entry-point table the SKF disconnect is skipped but memory is still
    // freed. A failing disconnect returns before anything is freed.
    if (module && module->pstEntryPoints) {
        NORV_CHECK_STEP(NULL == module->pstEntryPoints->SKF_DisConnectDev, "Check SKF_DisConnectDev",
                        NORV_E_SKF_ENTRY_POINT);
        SKF_ULONG nResult = module->pstEntryPoints->SKF_DisConnectDev(device->hDevice);
        NORV_CHECK_STEP(SAR_OK != nResult, "SKF_DisConnectDev", ResultFromSkf(nResult));
    }
    // The module reference is dropped only after the disconnect, since that entry point lives in
    // the module's library.
    ReleaseModule(module);
    free(device->pszDevName);
    free(device->pbyBuffer);
    free(device);
    *ppstDevice = nullptr;
    return NORV_OK;
}

HRESULT SkCloseApplication(SkContainer* pstContainer) {
    TraceHelperA trace(__func__);
    NORV_CHECK_STEP(NULL == pstContainer || NULL == pstContainer->pstApplication, "Check parameter", kInvalidParameter);
    SkApplication* app = pstContainer->pstApplication;
    if (app->nRefCount > 1) {
        app->nRefCount--;
        pstContainer->pstApplication = nullptr;
        return NORV_OK;
    }
    // A logged-in application has its secure state cleared first; a failure there is only traced
    // and the state reset anyway, so the close still goes ahead.
    const SkEntryPoints* ep =
        app->pstDevice && app->pstDevice->pstSKFModule ? app->pstDevice->pstSKFModule->pstEntryPoints : nullptr;
    if (ep) {
        if (app->nLoginState == 1 && ep->SKF_ClearSecureState) {
            SKF_ULONG nResult = ep->SKF_ClearSecureState(app->hApp);
            if (SAR_OK != nResult)
                NORV_TRACE_FAILED("SKF_ClearSecureState", ResultFromSkf(nResult), "SAR_OK != nResult");
            app->nLoginState = 0;
        }
        NORV_CHECK_STEP(NULL == ep->SKF_CloseApplication, "Check SKF_CloseApplication", NORV_E_SKF_ENTRY_POINT);
        SKF_ULONG nResult = ep->SKF_CloseApplication(app->hApp);
        NORV_CHECK_STEP(SAR_OK != nResult, "SKF_CloseApplication", ResultFromSkf(nResult));
    }
    // The device reference is released only after the SKF application handle is closed;
    // SkDisconnectDevice also sets app->pstDevice to NULL.
    if (app->pstDevice) {
        HRESULT hr = SkDisconnectDevice(&app->pstDevice);
        NORV_CHECK_STEP(NORV_OK != hr, "SkDisconnectDevice", hr);
    }
    free(app->pszAppName);
    free(app);
    pstContainer->pstApplication = nullptr;
    return NORV_OK;
}

// Closes down the chain: the container's SKF handle first, then its application through
// SkCloseApplication, which releases device and module in turn. A shared container only loses one
// reference.
HRESULT SkCloseContainer(SkCertificate* pstCert) {
    TraceHelperA trace(__func__);
    NORV_CHECK_STEP(NULL == pstCert || NULL == pstCert->pstContainer, "Check parameter", kInvalidParameter);
    SkContainer* container = pstCert->pstContainer;
    if (container->nRefCount > 1) {
        container->nRefCount--;
        pstCert->pstContainer = nullptr;
        return NORV_OK;
    }
    SkApplication* app = container->pstApplication;
    const SkEntryPoints* ep =
        app && app->pstDevice && app->pstDevice->pstSKFModule ? app->pstDevice->pstSKFModule->pstEntryPoints : nullptr;
    if (ep) {
        NORV_CHECK_STEP(NULL == ep->SKF_CloseContainer, "Check SKF_CloseContainer", NORV_E_SKF_ENTRY_POINT);
        SKF_ULONG nResult = ep->SKF_CloseContainer(container->hContainer);
        NORV_CHECK_STEP(SAR_OK != nResult, "SKF_CloseContainer", ResultFromSkf(nResult));
    }
    if (app) {
        HRESULT hr = SkCloseApplication(container);
        NORV_CHECK_STEP(NORV_OK != hr, "SkCloseApplication", hr);
    }
    free(container->pszContainerName);
    free(container);
    pstCert->pstContainer = nullptr;
    return NORV_OK;
}

// Once the parameters pass, the certificate is always freed and NORV_OK returned; its bytes go
// first, and a failing container close is only traced.
HRESULT SkReleaseCertificate(SkCertificate** ppstCert) {
    TraceHelperA trace(__func__);
    NORV_CHECK_STEP(NULL == ppstCert || NULL == *ppstCert, "Check parameter", kInvalidParameter);
    SkCertificate* cert = *ppstCert;
    free(cert->pbyCert);
    cert->pbyCert = nullptr;
    if (cert->pstContainer) {
        HRESULT hr = SkCloseContainer(cert);
        if (NORV_OK != hr)
            NORV_TRACE_FAILED("SkCloseContainer", hr, "NORV_OK != nResult");
    }
    free(cert);
    *ppstCert = nullptr;
    return NORV_OK;
}
