// UI Automation providers of an open document.

#include "features/UiaProviders.h"

#include "features/TextSelection.h"
#include "shell/AppGlobals.h"
#include "shell/DisplayModel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Runtime ids: the canvas handle and 2 for the document, page + 100 for a
// page.
constexpr int kDocumentRuntimeId = 2;
// A page's second id element is its number plus this. For example, page 5 gives 105, which never
// equals the document's 2, since pages start at 1.
constexpr int kPageRuntimeIdBase = 100;

// Builds the two-element VT_I4 array {canvas handle, second}, which ties ids to this canvas
// window. Returns null only when the array cannot be created; the results of the put calls are not
// checked.
SAFEARRAY* MakeRuntimeId(HWND canvas, int second) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, 2);
    if (!sa) {
        return nullptr;
    }
    // LONG is 32 bits on Windows, so only the low half of the handle is kept on 64-bit builds.
    LONG values[2] = {(LONG)(intptr_t)canvas, (LONG)second};
    for (LONG i = 0; i < 2; i++) {
        SafeArrayPutElement(sa, &i, &values[i]);
    }
    return sa;
}

// An array (VT_UNKNOWN) of the given elements, each with a new reference
// held by the array.
template <typename T>
SAFEARRAY* MakeUnknownArray(const std::vector<T*>& items) {
    // An empty vector gives an empty array, not null.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, (ULONG)items.size());
    if (!sa) {
        return nullptr;
    }
    for (LONG i = 0; i < (LONG)items.size(); i++) {
        // Putting an element into a VT_UNKNOWN array AddRefs it. That is why callers Release their
        // own references after building the array.
        SafeArrayPutElement(sa, &i, static_cast<IUnknown*>(items[(size_t)i]));
    }
    return sa;
}

// Alphanumeric in the current C locale. Spaces, punctuation and newlines all separate words in
// ExpandToEnclosingUnit and MoveEndpointByUnit.
bool IsWordChar(wchar_t c) {
    return iswalnum((wint_t)c) != 0;
}

// The last component of a path.
const wchar_t* BaseName(const wchar_t* path) {
    // Starts at the whole path, so a path without separators is returned whole. For example,
    // "a\\b/c.pdf" gives "c.pdf", and a path ending in a separator gives an empty name.
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; p++) {
        if (*p == L'/' || *p == L'\\') {
            name = p + 1;
        }
    }
    return name;
}

}  // namespace

// ---- document ----

CorvinaUIAutomationDocumentProvider::CorvinaUIAutomationDocumentProvider(HWND canvas,
                                                                         IRawElementProviderFragmentRoot* root)
    : canvas(canvas), root(root) {}

CorvinaUIAutomationDocumentProvider::~CorvinaUIAutomationDocumentProvider() {
    // Drops the page providers if a document is still attached; it does nothing when already
    // released.
    DetachDocument();
}

void CorvinaUIAutomationDocumentProvider::AttachDocument(DisplayModel* newDm) {
    // Attaching again replaces the old page list instead of leaking it.
    if (!released) {
        DetachDocument();
    }
    CorvinaUIAutomationPageProvider* prev = nullptr;
    // A count of 0 leaves firstPage null, and lastPage is set to null below.
    int count = newDm && newDm->GetEngine() ? newDm->GetEngine()->GetPageCount() : 0;
    for (int i = 1; i <= count; i++) {
        // Each page starts with one reference, owned by this list until DetachDocument releases
        // it.
        auto* page = new CorvinaUIAutomationPageProvider(i, canvas, newDm, this);
        // For pages 1, 2 and 3: page 1 has no prev and becomes firstPage; page 2 gets prev page 1
        // and page 1 gets next page 2; and so on, with lastPage ending at page 3.
        page->sibling_prev = prev;
        if (prev) {
            prev->sibling_next = page;
        } else {
            firstPage = page;
        }
        prev = page;
    }
    lastPage = prev;
    dm = newDm;
    released = false;
}

void CorvinaUIAutomationDocumentProvider::DetachDocument() {
    if (released) {
        return;
    }
    // Flagged before the pages are dropped, so later calls on this provider see no document.
    released = true;
    dm = nullptr;
    CorvinaUIAutomationPageProvider* page = firstPage;
    while (page) {
        // The next link is read before Release, because Release may delete the page.
        CorvinaUIAutomationPageProvider* next = page->sibling_next;
        // Pages a client still references outlive this call, and the flag makes them answer
        // E_FAIL.
        page->released = true;
        page->Release();
        page = next;
    }
    firstPage = nullptr;
    lastPage = nullptr;
}

CorvinaUIAutomationPageProvider* CorvinaUIAutomationDocumentProvider::PageProvider(int pageNo) const {
    // A linear walk of the list. Returns null when detached or when pageNo is outside 1..count.
    for (CorvinaUIAutomationPageProvider* p = firstPage; p; p = p->sibling_next) {
        if (p->pageNum == pageNo) {
            return p;
        }
    }
    return nullptr;
}

HRESULT CorvinaUIAutomationDocumentProvider::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // IUnknown maps to the fragment base, so each IUnknown query returns the same pointer, as COM
    // identity requires.
    if (riid == IID_IUnknown || riid == IID_IRawElementProviderFragment) {
        *ppv = static_cast<IRawElementProviderFragment*>(this);
    } else if (riid == IID_IRawElementProviderSimple) {
        *ppv = static_cast<IRawElementProviderSimple*>(this);
    } else if (riid == IID_ITextProvider) {
        *ppv = static_cast<ITextProvider*>(this);
    } else if (riid == IID_IAccIdentity) {
        *ppv = static_cast<IAccIdentity*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The reference for the caller.
    AddRef();
    return S_OK;
}

ULONG CorvinaUIAutomationDocumentProvider::AddRef() {
    return (ULONG)++refCount;
}

ULONG CorvinaUIAutomationDocumentProvider::Release() {
    // Uses the value the atomic decrement returns rather than reading the count again, so two
    // releases cannot both see zero.
    LONG left = --refCount;
    if (left == 0) {
        delete this;
    }
    return (ULONG)left;
}

HRESULT CorvinaUIAutomationDocumentProvider::Navigate(NavigateDirection direction,
                                                      IRawElementProviderFragment** found) {
    if (!found) {
        return E_POINTER;
    }
    *found = nullptr;
    switch (direction) {
        case NavigateDirection_Parent:
            // With no root, the result is S_OK with *found null.
            return root ? root->QueryInterface(IID_IRawElementProviderFragment, (void**)found) : S_OK;
        case NavigateDirection_NextSibling:
        // The document is the only element below the root here, so it has no siblings.
        case NavigateDirection_PreviousSibling:
            return S_OK;
        case NavigateDirection_FirstChild:
        case NavigateDirection_LastChild: {
            // No children while released, though the call still succeeds.
            if (released) {
                return S_OK;
            }
            CorvinaUIAutomationPageProvider* page = direction == NavigateDirection_FirstChild ? firstPage : lastPage;
            if (page) {
                *found = static_cast<IRawElementProviderFragment*>(page);
                // The caller owns this reference.
                page->AddRef();
            }
            return S_OK;
        }
        default:
            return E_INVALIDARG;
    }
}

HRESULT CorvinaUIAutomationDocumentProvider::GetRuntimeId(SAFEARRAY** id) {
    if (!id) {
        return E_POINTER;
    }
    *id = MakeRuntimeId(canvas, kDocumentRuntimeId);
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CorvinaUIAutomationDocumentProvider::get_BoundingRectangle(UiaRect* rect) {
    if (!rect) {
        return E_POINTER;
    }
    IRawElementProviderFragment* fragment = nullptr;
    // The document's bounds are the root's bounds. Without a root, or when the query fails, the
    // call returns E_FAIL.
    if (!root || FAILED(root->QueryInterface(IID_IRawElementProviderFragment, (void**)&fragment))) {
        return E_FAIL;
    }
    HRESULT hr = fragment->get_BoundingRectangle(rect);
    // Drops the reference QueryInterface added.
    fragment->Release();
    return hr;
}

HRESULT CorvinaUIAutomationDocumentProvider::GetEmbeddedFragmentRoots(SAFEARRAY** roots) {
    if (!roots) {
        return E_POINTER;
    }
    *roots = nullptr;
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::SetFocus() {
    // Focus is accepted but changes nothing.
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::get_FragmentRoot(IRawElementProviderFragmentRoot** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // The root's own root answers, and without a root the call returns E_FAIL.
    return root ? root->QueryInterface(IID_IRawElementProviderFragmentRoot, (void**)out) : E_FAIL;
}

HRESULT CorvinaUIAutomationDocumentProvider::get_ProviderOptions(ProviderOptions* options) {
    if (!options) {
        return E_POINTER;
    }
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::GetPatternProvider(PATTERNID pattern, IUnknown** provider) {
    if (!provider) {
        return E_POINTER;
    }
    *provider = nullptr;
    // Only the text pattern is served. Any other id leaves *provider null with S_OK, which tells
    // UI Automation the pattern is unsupported.
    if (pattern == UIA_TextPatternId) {
        *provider = static_cast<ITextProvider*>(this);
        AddRef();
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::GetPropertyValue(PROPERTYID property, VARIANT* value) {
    if (!value) {
        return E_POINTER;
    }
    // Returns before VariantInit, so the caller's VARIANT is left as it was.
    if (released) {
        return E_FAIL;
    }
    VariantInit(value);
    switch (property) {
        case UIA_ControlTypePropertyId:
            value->vt = VT_I4;
            value->lVal = UIA_DocumentControlTypeId;
            break;
        case UIA_NamePropertyId: {
            // For example, a file path ending in "\\report.pdf" is named "report.pdf". An engine
            // without a path, or no engine, gives an empty name.
            const wchar_t* path = dm->GetEngine() ? dm->GetEngine()->GetFilePath() : nullptr;
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocString(path ? BaseName(path) : L"");
            break;
        }
        case UIA_AutomationIdPropertyId:
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocString(L"Document");
            break;
        case UIA_IsControlElementPropertyId:
        case UIA_IsContentElementPropertyId:
        case UIA_IsTextPatternAvailablePropertyId:
            value->vt = VT_BOOL;
            value->boolVal = 1;
            break;
        case UIA_NativeWindowHandlePropertyId:
            value->vt = VT_I4;
            // A handle of 0, since the document element has no window of its own.
            value->lVal = 0;
            break;
        default:
            // Other properties stay VT_EMPTY with S_OK, which lets UI Automation fall back to its
            // defaults.
            break;
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::get_HostRawElementProvider(IRawElementProviderSimple** host) {
    if (!host) {
        return E_POINTER;
    }
    *host = nullptr;
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::GetSelection(SAFEARRAY** ranges) {
    if (!ranges) {
        return E_POINTER;
    }
    *ranges = nullptr;
    if (released) {
        return E_FAIL;
    }
    // Kept as they are when there is no selection object, which yields the null range below.
    int fromPage = -1, fromGlyph = 0, toPage = -1, toGlyph = 0;
    if (dm->textSelection) {
        dm->textSelection->GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
    }
    CorvinaUIAutomationTextRange* range;
    // Either page still -1 means nothing is selected, so the answer is the null range rather than
    // no array.
    if (fromPage == -1 || toPage == -1) {
        range = new CorvinaUIAutomationTextRange(this);
    } else {
        range = new CorvinaUIAutomationTextRange(this, fromPage, fromGlyph, toPage, toGlyph);
    }
    *ranges = MakeUnknownArray<CorvinaUIAutomationTextRange>({range});
    range->Release();
    return *ranges ? S_OK : E_OUTOFMEMORY;
}

HRESULT CorvinaUIAutomationDocumentProvider::GetVisibleRanges(SAFEARRAY** ranges) {
    if (!ranges) {
        return E_POINTER;
    }
    *ranges = nullptr;
    if (released) {
        return E_FAIL;
    }
    std::vector<CorvinaUIAutomationTextRange*> visible;
    // Adds one whole-page range for each page that is shown with some visible part. For example,
    // pages 2 and 3 partly on screen give two ranges.
    for (int i = 1; i <= dm->PageCount(); i++) {
        PageLayoutInfo* info = dm->PageLayoutAt(i);
        if (info && info->shown && DisplayModel::VisibleRatio(*info) > 0) {
            visible.push_back(new CorvinaUIAutomationTextRange(this, i));
        }
    }
    *ranges = MakeUnknownArray(visible);
    // The array now holds the only references.
    for (CorvinaUIAutomationTextRange* r : visible) {
        r->Release();
    }
    return *ranges ? S_OK : E_OUTOFMEMORY;
}

HRESULT CorvinaUIAutomationDocumentProvider::RangeFromChild(IRawElementProviderSimple* child,
                                                            ITextRangeProvider** range) {
    if (!range || !child) {
        return E_POINTER;
    }
    *range = nullptr;
    if (released) {
        return E_FAIL;
    }
    // Only the page providers are children; each is one of ours.
    for (CorvinaUIAutomationPageProvider* p = firstPage; p; p = p->GetNextPage()) {
        // Comparing through the IRawElementProviderSimple base matches the adjusted pointer a
        // client was given, not the object's start address.
        if (static_cast<IRawElementProviderSimple*>(p) == child) {
            *range = new CorvinaUIAutomationTextRange(this, p->GetPageNum());
            return S_OK;
        }
    }
    // Anything not in the page list is rejected.
    return E_INVALIDARG;
}

HRESULT CorvinaUIAutomationDocumentProvider::RangeFromPoint(UiaPoint, ITextRangeProvider** range) {
    if (range) {
        *range = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CorvinaUIAutomationDocumentProvider::get_DocumentRange(ITextRangeProvider** range) {
    if (!range) {
        return E_POINTER;
    }
    *range = nullptr;
    if (released) {
        return E_FAIL;
    }
    int last = dm->PageCount();
    int len = 0;
    // Without a text store or pages, len stays 0 and the range ends at glyph 0.
    if (dm->textStore && last > 0) {
        dm->textStore->GetPageText(last, &len);
    }
    *range = new CorvinaUIAutomationTextRange(this, 1, 0, last, len);
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::get_SupportedTextSelection(SupportedTextSelection* kind) {
    if (!kind) {
        return E_POINTER;
    }
    if (released) {
        return E_FAIL;
    }
    *kind = SupportedTextSelection_Single;
    return S_OK;
}

HRESULT CorvinaUIAutomationDocumentProvider::GetIdentityString(DWORD childId, BYTE** identity, DWORD* length) {
    if (!identity || !length) {
        return E_POINTER;
    }
    *identity = nullptr;
    *length = 0;
    if (released) {
        return E_FAIL;
    }
    // Child ids count from 0, so child id 0 is page 1.
    CorvinaUIAutomationPageProvider* page = PageProvider((int)childId + 1);
    if (!page) {
        return E_FAIL;
    }
    // The page provider's address, then a zero word.
    DWORD size = (DWORD)(sizeof(void*) + sizeof(DWORD));
    BYTE* block = (BYTE*)CoTaskMemAlloc(size);
    if (!block) {
        return E_OUTOFMEMORY;
    }
    // Cleared first so the trailing word is zero after the pointer is copied in.
    memset(block, 0, size);
    memcpy(block, &page, sizeof(void*));
    *identity = block;
    *length = size;
    return S_OK;
}

// ---- page ----

CorvinaUIAutomationPageProvider::CorvinaUIAutomationPageProvider(int pageNo,
                                                                 HWND canvas,
                                                                 DisplayModel* dm,
                                                                 CorvinaUIAutomationDocumentProvider* root)
    : pageNum(pageNo), canvas(canvas), dm(dm), root(root) {}

HRESULT CorvinaUIAutomationPageProvider::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // IUnknown again maps to the fragment base to keep one identity.
    if (riid == IID_IUnknown || riid == IID_IRawElementProviderFragment) {
        *ppv = static_cast<IRawElementProviderFragment*>(this);
    } else if (riid == IID_IRawElementProviderSimple) {
        *ppv = static_cast<IRawElementProviderSimple*>(this);
    } else if (riid == IID_IValueProvider) {
        *ppv = static_cast<IValueProvider*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CorvinaUIAutomationPageProvider::AddRef() {
    return (ULONG)++refCount;
}

ULONG CorvinaUIAutomationPageProvider::Release() {
    LONG left = --refCount;
    if (left == 0) {
        delete this;
    }
    return (ULONG)left;
}

HRESULT CorvinaUIAutomationPageProvider::Navigate(NavigateDirection direction, IRawElementProviderFragment** found) {
    if (!found) {
        return E_POINTER;
    }
    *found = nullptr;
    // A page dropped by DetachDocument refuses navigation.
    if (released) {
        return E_FAIL;
    }
    IRawElementProviderFragment* target = nullptr;
    switch (direction) {
        case NavigateDirection_Parent:
            // The parent is the document provider.
            target = static_cast<IRawElementProviderFragment*>(root);
            break;
        case NavigateDirection_NextSibling:
            // Null at the last page, giving *found null with S_OK.
            target = sibling_next;
            break;
        case NavigateDirection_PreviousSibling:
            target = sibling_prev;
            break;
        case NavigateDirection_FirstChild:
        // Pages have no children.
        case NavigateDirection_LastChild:
            break;
        default:
            return E_INVALIDARG;
    }
    if (target) {
        target->AddRef();
        *found = target;
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::GetRuntimeId(SAFEARRAY** id) {
    if (!id) {
        return E_POINTER;
    }
    *id = nullptr;
    if (released) {
        return E_FAIL;
    }
    *id = MakeRuntimeId(canvas, pageNum + kPageRuntimeIdBase);
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CorvinaUIAutomationPageProvider::get_BoundingRectangle(UiaRect* rect) {
    if (!rect) {
        return E_POINTER;
    }
    if (released) {
        return E_FAIL;
    }
    // Null when the model has no layout for this page number.
    PageLayoutInfo* info = dm->PageLayoutAt(pageNum);
    if (!info) {
        return E_FAIL;
    }
    RECT canvasRect{};
    // GetWindowRect gives screen coordinates, so adding its origin turns the page's canvas offsets
    // into screen coordinates.
    GetWindowRect(canvas, &canvasRect);
    rect->left = (double)(info->screenRect.x + canvasRect.left);
    rect->top = (double)(info->screenRect.y + canvasRect.top);
    rect->width = (double)info->screenRect.dx;
    rect->height = (double)info->screenRect.dy;
    return S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::GetEmbeddedFragmentRoots(SAFEARRAY** roots) {
    if (!roots) {
        return E_POINTER;
    }
    *roots = nullptr;
    return released ? E_FAIL : S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::SetFocus() {
    return released ? E_FAIL : S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::get_FragmentRoot(IRawElementProviderFragmentRoot** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (released) {
        return E_FAIL;
    }
    // Delegates to the document, which asks the canvas root.
    return root->get_FragmentRoot(out);
}

HRESULT CorvinaUIAutomationPageProvider::get_ProviderOptions(ProviderOptions* options) {
    if (!options) {
        return E_POINTER;
    }
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::GetPatternProvider(PATTERNID pattern, IUnknown** provider) {
    if (!provider) {
        return E_POINTER;
    }
    *provider = nullptr;
    // Only the value pattern is served; other ids give null with S_OK.
    if (pattern == UIA_ValuePatternId) {
        *provider = static_cast<IValueProvider*>(this);
        AddRef();
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::GetPropertyValue(PROPERTYID property, VARIANT* value) {
    if (!value) {
        return E_POINTER;
    }
    // There is no released check: both answers come from pageNum alone.
    VariantInit(value);
    if (property == UIA_NamePropertyId) {
        wchar_t name[32];
        // For example, "Page 12". 32 characters holds any int page number.
        swprintf(name, sizeof(name) / sizeof(name[0]), L"Page %d", pageNum);
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(name);
    } else if (property == UIA_IsValuePatternAvailablePropertyId) {
        value->vt = VT_BOOL;
        value->boolVal = 1;
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::get_HostRawElementProvider(IRawElementProviderSimple** host) {
    if (!host) {
        return E_POINTER;
    }
    *host = nullptr;
    return S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::SetValue(const wchar_t*) {
    // Page text cannot be written, which matches get_IsReadOnly.
    return E_ACCESSDENIED;
}

HRESULT CorvinaUIAutomationPageProvider::get_Value(BSTR* value) {
    if (!value) {
        return E_POINTER;
    }
    *value = nullptr;
    if (released) {
        return E_FAIL;
    }
    int len = 0;
    const wchar_t* text = dm->textStore ? dm->textStore->GetPageText(pageNum, &len) : nullptr;
    // An empty page, or no text store, leaves *value null with S_OK.
    if (text && len > 0) {
        *value = SysAllocStringLen(text, (UINT)len);
        if (!*value) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationPageProvider::get_IsReadOnly(BOOL* readOnly) {
    if (!readOnly) {
        return E_POINTER;
    }
    if (released) {
        return E_FAIL;
    }
    *readOnly = TRUE;
    return S_OK;
}

// ---- text range ----

CorvinaUIAutomationTextRange::CorvinaUIAutomationTextRange(CorvinaUIAutomationDocumentProvider* document)
    : document(document), startPage(-1), startGlyph(0), endPage(-1), endGlyph(0) {
    // Each range keeps the document provider alive, and its destructor drops this reference.
    document->AddRef();
}

CorvinaUIAutomationTextRange::CorvinaUIAutomationTextRange(CorvinaUIAutomationDocumentProvider* document, int pageNo)
    : document(document), startPage(pageNo), startGlyph(0), endPage(pageNo), endGlyph(0) {
    document->AddRef();
    // The end goes after the whole text. For example, a page with 250 characters gives
    // (p,0)-(p,250).
    endGlyph = PageTextLength(pageNo);
}

CorvinaUIAutomationTextRange::CorvinaUIAutomationTextRange(CorvinaUIAutomationDocumentProvider* document,
                                                           int startPage,
                                                           int startGlyph,
                                                           int endPage,
                                                           int endGlyph)
    : document(document), startPage(startPage), startGlyph(startGlyph), endPage(endPage), endGlyph(endGlyph) {
    document->AddRef();
}

CorvinaUIAutomationTextRange::~CorvinaUIAutomationTextRange() {
    document->Release();
}

const wchar_t* CorvinaUIAutomationTextRange::PageText(int pageNo, int* len) const {
    *len = 0;
    DisplayModel* dm = document->GetDM();
    if (!dm || !dm->textStore) {
        return L"";
    }
    return dm->textStore->GetPageText(pageNo, len);
}

int CorvinaUIAutomationTextRange::PageTextLength(int pageNo) const {
    int len;
    PageText(pageNo, &len);
    return len;
}

int CorvinaUIAutomationTextRange::PageCount() const {
    DisplayModel* dm = document->GetDM();
    return dm ? dm->PageCount() : 0;
}

// Maps -1 to len and -2 to len - 1. For example, with len 10, glyph -3 gives 8, and anything below
// -11 clamps to 0.
int CorvinaUIAutomationTextRange::Normalized(int pageNo, int glyph) const {
    if (glyph >= 0) {
        return glyph;
    }
    int len = PageTextLength(pageNo);
    int g = len + 1 + glyph;
    return g < 0 ? 0 : g;
}

HRESULT CorvinaUIAutomationTextRange::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_ITextRangeProvider) {
        *ppv = static_cast<ITextRangeProvider*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CorvinaUIAutomationTextRange::AddRef() {
    return (ULONG)++refCount;
}

ULONG CorvinaUIAutomationTextRange::Release() {
    LONG left = --refCount;
    if (left == 0) {
        delete this;
    }
    return (ULONG)left;
}

HRESULT CorvinaUIAutomationTextRange::Clone(ITextRangeProvider** copy) {
    if (!copy) {
        return E_POINTER;
    }
    *copy = new CorvinaUIAutomationTextRange(document, startPage, startGlyph, endPage, endGlyph);
    return S_OK;
}

// Every range handed out is one of ours (no other implementation exists in
// the process), so the other side of a comparison is read directly.
static CorvinaUIAutomationTextRange* AsOurs(ITextRangeProvider* range) {
    return static_cast<CorvinaUIAutomationTextRange*>(range);
}

HRESULT CorvinaUIAutomationTextRange::Compare(ITextRangeProvider* other, BOOL* same) {
    if (!other || !same) {
        return E_POINTER;
    }
    CorvinaUIAutomationTextRange* o = AsOurs(other);
    *same = o->document == document && o->startPage == startPage && o->startGlyph == startGlyph &&
            o->endPage == endPage && o->endGlyph == endGlyph;
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::CompareEndpoints(TextPatternRangeEndpoint endpoint,
                                                       ITextRangeProvider* other,
                                                       TextPatternRangeEndpoint otherEndpoint,
                                                       int* result) {
    if (!other || !result) {
        return E_POINTER;
    }
    if ((endpoint != TextPatternRangeEndpoint_Start && endpoint != TextPatternRangeEndpoint_End) ||
        (otherEndpoint != TextPatternRangeEndpoint_Start && otherEndpoint != TextPatternRangeEndpoint_End)) {
        return E_INVALIDARG;
    }
    CorvinaUIAutomationTextRange* o = AsOurs(other);
    int page = endpoint == TextPatternRangeEndpoint_Start ? startPage : endPage;
    int glyph = endpoint == TextPatternRangeEndpoint_Start ? startGlyph : endGlyph;
    int otherPage = otherEndpoint == TextPatternRangeEndpoint_Start ? o->startPage : o->endPage;
    int otherGlyph = otherEndpoint == TextPatternRangeEndpoint_Start ? o->startGlyph : o->endGlyph;
    // Different pages give -1 or 1. On the same page the glyph difference is returned, and only
    // its sign matters: for example, 4 against 9 gives -5.
    if (page != otherPage) {
        *result = page < otherPage ? -1 : 1;
    } else {
        *result = glyph - otherGlyph;
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::ExpandToEnclosingUnit(TextUnit unit) {
    if (document->IsReleased()) {
        return E_FAIL;
    }
    // Relies on the enumeration's order, from Character up to Document.
    if (unit < TextUnit_Character || unit > TextUnit_Document) {
        return E_INVALIDARG;
    }
    // The null range stays null for every unit.
    if (IsNullRange()) {
        return S_OK;
    }
    switch (unit) {
        // Character and format leave the range as it is.
        case TextUnit_Character:
        case TextUnit_Format:
            break;
        case TextUnit_Word:
        case TextUnit_Line:
        case TextUnit_Paragraph: {
            int len;
            const wchar_t* text = PageText(startPage, &len);
            // The unit is found around the start only, on the start page, with the position
            // clamped to the text length.
            int g = std::min(Normalized(startPage, startGlyph), len);
            int end;
            if (unit == TextUnit_Word) {
                // Walks back over word characters, then forward for the end. For example, in
                // "hello world", g 7 gives 6..11 ("world"), and g 5 gives 0..5 ("hello").
                while (g > 0 && IsWordChar(text[g - 1])) {
                    g--;
                }
                end = g;
                while (end < len && IsWordChar(text[end])) {
                    end++;
                }
            } else {
                // Line and paragraph both span from the preceding '\n' to the next one. For
                // example, in "ab\ncd", g 4 gives 3..5.
                end = g;
                while (g > 0 && text[g - 1] != L'\n') {
                    g--;
                }
                while (end < len && text[end] != L'\n') {
                    end++;
                }
            }
            startGlyph = g;
            // The result never spans pages.
            endPage = startPage;
            endGlyph = end;
            break;
        }
        case TextUnit_Page:
            // Keeps both pages, so a range over pages 2 to 4 becomes the start of page 2 through
            // the end of page 4.
            startGlyph = 0;
            endGlyph = PageTextLength(endPage);
            break;
        case TextUnit_Document:
            startPage = 1;
            startGlyph = 0;
            // With no model, PageCount is 0 and the end page becomes 0.
            endPage = PageCount();
            endGlyph = PageTextLength(endPage);
            break;
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::FindAttribute(TEXTATTRIBUTEID, VARIANT, BOOL, ITextRangeProvider** found) {
    if (!found) {
        return E_POINTER;
    }
    *found = nullptr;
    // No attribute ever matches, so the answer is null with S_OK.
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::FindText(BSTR, BOOL, BOOL, ITextRangeProvider** found) {
    if (found) {
        *found = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CorvinaUIAutomationTextRange::GetAttributeValue(TEXTATTRIBUTEID, VARIANT* value) {
    if (!value) {
        return E_POINTER;
    }
    VariantInit(value);
    // Every attribute answers UI Automation's reserved not-supported value. When the global is
    // null, the call returns E_NOTIMPL.
    auto notSupported = (HRESULT(*)(IUnknown**))gUiaGetReservedNotSupportedValue;
    if (!notSupported) {
        return E_NOTIMPL;
    }
    IUnknown* unknown = nullptr;
    HRESULT hr = notSupported(&unknown);
    if (FAILED(hr)) {
        return hr;
    }
    value->vt = VT_UNKNOWN;
    // The variant owns the reference the call returned.
    value->punkVal = unknown;
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::GetBoundingRectangles(SAFEARRAY** rects) {
    if (!rects) {
        return E_POINTER;
    }
    *rects = nullptr;
    if (IsNullRange()) {
        *rects = SafeArrayCreateVector(VT_R8, 0, 0);
        return *rects ? S_OK : E_OUTOFMEMORY;
    }
    return E_NOTIMPL;
}

HRESULT CorvinaUIAutomationTextRange::GetEnclosingElement(IRawElementProviderSimple** element) {
    if (!element) {
        return E_POINTER;
    }
    *element = static_cast<IRawElementProviderSimple*>(document);
    document->AddRef();
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::GetText(int maxLength, BSTR* text) {
    if (!text) {
        return E_POINTER;
    }
    *text = nullptr;
    // -1 means no limit; other negative values are rejected.
    if (maxLength < -1) {
        return E_INVALIDARG;
    }
    if (document->IsReleased()) {
        return E_FAIL;
    }
    // Nothing to read gives an empty string, not null.
    if (IsNullRange() || IsEmptyRange()) {
        *text = SysAllocString(L"");
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    DisplayModel* dm = document->GetDM();
    // A selection object built only to extract the text between the endpoints; it is not the
    // window's selection.
    GlyphSelection sel(dm->GetEngine(), dm->textStore);
    // The window gives up on a page whose text is slow to come (another
    // thread drawing holds the document) and shows it as one without text
    // for now; an assistive tool asks once and takes the answer as the
    // page's text, so the reading here waits for it, as the providers' other
    // readings of page text do.
    sel.SetTextWait(-1);
    sel.StartAt(startPage, startGlyph);
    sel.SelectUpTo(endPage, endGlyph);
    // The returned buffer is freed below with free after its text is copied into the BSTR.
    wchar_t* all = sel.ExtractText(L"\r\n");
    size_t len = wcslen(all);
    // For example, 500 characters with maxLength 100 keep the first 100.
    if (maxLength != -1 && len > (size_t)maxLength) {
        len = (size_t)maxLength;
    }
    *text = SysAllocStringLen(all, (UINT)len);
    free(all);
    return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CorvinaUIAutomationTextRange::Move(TextUnit unit, int count, int* moved) {
    if (!moved) {
        return E_POINTER;
    }
    *moved = 0;
    // Expands to the unit first, then shifts the leading endpoint and then the trailing one by one
    // unit per step. *moved counts completed steps.
    HRESULT hr = ExpandToEnclosingUnit(unit);
    if (FAILED(hr)) {
        return hr;
    }
    int step;
    if (count > 0) {
        for (int i = 0; i < count; i++) {
            MoveEndpointByUnit(TextPatternRangeEndpoint_End, unit, 1, &step);
            // Stops when the leading endpoint cannot move, for example at the end of the document.
            if (step == 0) {
                break;
            }
            // The trailing endpoint's step is not checked, and Validate keeps it at or before the
            // end.
            MoveEndpointByUnit(TextPatternRangeEndpoint_Start, unit, 1, &step);
            (*moved)++;
        }
    } else {
        for (int i = 0; i < -count; i++) {
            MoveEndpointByUnit(TextPatternRangeEndpoint_Start, unit, -1, &step);
            if (step == 0) {
                break;
            }
            MoveEndpointByUnit(TextPatternRangeEndpoint_End, unit, -1, &step);
            (*moved)++;
        }
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::MoveEndpointByUnit(TextPatternRangeEndpoint endpoint,
                                                         TextUnit unit,
                                                         int count,
                                                         int* moved) {
    if (!moved) {
        return E_POINTER;
    }
    *moved = 0;
    if (endpoint != TextPatternRangeEndpoint_Start && endpoint != TextPatternRangeEndpoint_End) {
        return E_INVALIDARG;
    }
    if (unit < TextUnit_Character || unit > TextUnit_Document) {
        return E_INVALIDARG;
    }
    if (document->IsReleased()) {
        return E_FAIL;
    }
    // The null range does not move, and *moved stays 0.
    if (IsNullRange()) {
        return S_OK;
    }
    bool start = endpoint == TextPatternRangeEndpoint_Start;
    int page = start ? startPage : endPage;
    // A negative glyph becomes a real position before it is moved.
    int glyph = Normalized(page, start ? startGlyph : endGlyph);
    int pages = PageCount();
    bool forward = count > 0;
    int steps = count < 0 ? -count : count;

    // Each step goes to the start of the next or previous page. For example, with 3 pages and the
    // end on page 3, one step forward makes page 4 with moved 1, then the clamp below puts it at
    // the end of page 3's text.
    if (unit == TextUnit_Page) {
        glyph = 0;
        for (int i = 0; i < steps; i++) {
            if (forward && page <= pages) {
                page++;
            } else if (!forward && page > 1) {
                page--;
            } else {
                break;
            }
            (*moved)++;
        }
        if (page > pages) {
            page = pages;
            glyph = PageTextLength(page);
        }
    } else if (unit == TextUnit_Document) {
        // Jumps straight to the document's start or end. It counts 1 only when the position
        // changes, and a count of 0 moves nothing.
        int toPage = forward ? pages : 1;
        int toGlyph = forward ? PageTextLength(pages) : 0;
        if (steps > 0 && (page != toPage || glyph != toGlyph)) {
            page = toPage;
            glyph = toGlyph;
            *moved = 1;
        }
    } else {
        for (int i = 0; i < steps; i++) {
            int len;
            const wchar_t* text = PageText(page, &len);
            // Clamped so a position past a shorter text stays inside it.
            glyph = std::min(glyph, len);
            // At the end of a page, one step crosses to the next page's start; at its start, to
            // the previous page's end.
            if (forward && glyph >= len) {
                if (page >= pages) {
                    break;
                }
                page++;
                glyph = 0;
            } else if (!forward && glyph <= 0) {
                if (page <= 1) {
                    break;
                }
                page--;
                glyph = PageTextLength(page);
            } else if (unit == TextUnit_Character) {
                glyph += forward ? 1 : -1;
            } else if (unit == TextUnit_Word || unit == TextUnit_Format) {
                if (forward) {
                    while (glyph < len && !IsWordChar(text[glyph])) {
                        glyph++;
                    }
                    while (glyph < len && IsWordChar(text[glyph])) {
                        glyph++;
                    }
                } else {
                    while (glyph > 0 && !IsWordChar(text[glyph - 1])) {
                        glyph--;
                    }
                    while (glyph > 0 && IsWordChar(text[glyph - 1])) {
                        glyph--;
                    }
                }
            } else {  // line, paragraph
                if (forward) {
                    while (glyph < len && text[glyph] == L'\n') {
                        glyph++;
                    }
                    while (glyph < len && text[glyph] != L'\n') {
                        glyph++;
                    }
                } else {
                    while (glyph > 0 && text[glyph - 1] == L'\n') {
                        glyph--;
                    }
                    while (glyph > 0 && text[glyph - 1] != L'\n') {
                        glyph--;
                    }
                }
            }
            (*moved)++;
        }
    }

    // Then pulls the other endpoint, so moving the start past the end collapses the range at the
    // new start.
    if (start) {
        startPage = page;
        startGlyph = glyph;
        ValidateEndEndpoint();
    } else {
        endPage = page;
        endGlyph = glyph;
        ValidateStartEndpoint();
    }
    return S_OK;
}

// After the start moved: an end before it moves to it.
void CorvinaUIAutomationTextRange::ValidateEndEndpoint() {
    if (endPage < startPage || (endPage == startPage && endGlyph < startGlyph)) {
        endPage = startPage;
        endGlyph = startGlyph;
    }
}

// After the end moved: a start after it moves to it.
void CorvinaUIAutomationTextRange::ValidateStartEndpoint() {
    if (startPage > endPage || (startPage == endPage && startGlyph > endGlyph)) {
        startPage = endPage;
        startGlyph = endGlyph;
    }
}

HRESULT CorvinaUIAutomationTextRange::MoveEndpointByRange(TextPatternRangeEndpoint endpoint,
                                                          ITextRangeProvider* other,
                                                          TextPatternRangeEndpoint otherEndpoint) {
    if (!other) {
        return E_POINTER;
    }
    if ((endpoint != TextPatternRangeEndpoint_Start && endpoint != TextPatternRangeEndpoint_End) ||
        (otherEndpoint != TextPatternRangeEndpoint_Start && otherEndpoint != TextPatternRangeEndpoint_End)) {
        return E_INVALIDARG;
    }
    if (document->IsReleased()) {
        return E_FAIL;
    }
    // Copies the other range's endpoint as it stands, without normalizing it.
    CorvinaUIAutomationTextRange* o = AsOurs(other);
    int page = otherEndpoint == TextPatternRangeEndpoint_Start ? o->startPage : o->endPage;
    int glyph = otherEndpoint == TextPatternRangeEndpoint_Start ? o->startGlyph : o->endGlyph;
    if (endpoint == TextPatternRangeEndpoint_Start) {
        startPage = page;
        startGlyph = glyph;
        ValidateEndEndpoint();
    } else {
        endPage = page;
        endGlyph = glyph;
        ValidateStartEndpoint();
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::Select() {
    if (document->IsReleased()) {
        return E_FAIL;
    }
    // Writes the window's own text selection. Null and empty ranges just clear it.
    GlyphSelection* sel = document->GetDM()->textSelection;
    if (!sel) {
        return E_FAIL;
    }
    sel->Reset();
    if (!IsNullRange() && !IsEmptyRange()) {
        sel->StartAt(startPage, startGlyph);
        sel->SelectUpTo(endPage, endGlyph);
    }
    return S_OK;
}

HRESULT CorvinaUIAutomationTextRange::AddToSelection() {
    // Only one selection is supported, so adding or removing spans is refused.
    return E_FAIL;
}

HRESULT CorvinaUIAutomationTextRange::RemoveFromSelection() {
    return E_FAIL;
}

HRESULT CorvinaUIAutomationTextRange::ScrollIntoView(BOOL) {
    return E_NOTIMPL;
}

HRESULT CorvinaUIAutomationTextRange::GetChildren(SAFEARRAY** children) {
    if (!children) {
        return E_POINTER;
    }
    *children = nullptr;
    if (document->IsReleased()) {
        return E_FAIL;
    }
    std::vector<CorvinaUIAutomationPageProvider*> pages;
    // Pages whose numbers lie from the start page through the end page; the null range has none.
    if (!IsNullRange()) {
        for (CorvinaUIAutomationPageProvider* p = document->GetFirstPage(); p; p = p->GetNextPage()) {
            if (p->GetPageNum() >= startPage && p->GetPageNum() <= endPage) {
                pages.push_back(p);
            }
        }
    }
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, (ULONG)pages.size());
    if (!sa) {
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < (LONG)pages.size(); i++) {
        // The array AddRefs each page and the caller owns the array.
        SafeArrayPutElement(sa, &i, static_cast<IRawElementProviderFragment*>(pages[(size_t)i]));
    }
    *children = sa;
    return S_OK;
}
