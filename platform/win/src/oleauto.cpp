// BSTR, VARIANT and SAFEARRAY.

#include "win/oleauto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

// Allocates a length-prefixed string: a 32-bit byte count, then len characters, then a terminator,
// returning a pointer to the first character. With a 2-byte OLECHAR and len 3, the block is 4 + 4
// × 2 = 12 bytes and the prefix holds 6.
BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
    // The byte length (32 bits) before the characters, as callers expect.
    size_t bytes = sizeof(uint32_t) + ((size_t)len + 1) * sizeof(OLECHAR);
    char* block = (char*)malloc(bytes);
    if (!block) {
        return nullptr;
    }
    uint32_t byteLen = (uint32_t)(len * sizeof(OLECHAR));
    memcpy(block, &byteLen, sizeof byteLen);
    OLECHAR* chars = (OLECHAR*)(block + sizeof(uint32_t));
    // A null source gives len zero characters instead of copying, which is how callers obtain a
    // buffer to fill in place.
    if (s) {
        memcpy(chars, s, len * sizeof(OLECHAR));
    } else {
        memset(chars, 0, len * sizeof(OLECHAR));
    }
    // The terminator is written past the counted characters and is not included in the prefix.
    chars[len] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* s) {
    // A null source gives a null BSTR, not an empty one.
    return s ? SysAllocStringLen(s, (UINT)wcslen(s)) : nullptr;
}

// Only pointers from SysAllocStringLen may be passed, because the block start is found by stepping
// back over the prefix.
void SysFreeString(BSTR s) {
    if (s) {
        free((char*)s - sizeof(uint32_t));
    }
}

// The length comes from the prefix, not from a terminator, so embedded null characters are
// counted; a null BSTR reads as length 0.
UINT SysStringLen(BSTR s) {
    if (!s) {
        return 0;
    }
    uint32_t byteLen;
    memcpy(&byteLen, (char*)s - sizeof(uint32_t), sizeof byteLen);
    return byteLen / sizeof(OLECHAR);
}

// A one-dimensional array; each element is kept as a full VARIANT tagged with the array's vt, so
// VariantClear can release whatever it holds.
struct SAFEARRAY {
    VARTYPE vt;
    LONG lbound;
    std::vector<VARIANT> items;  // each of type vt (VT_EMPTY until set)
};

void VariantInit(VARIANT* v) {
    // Zeroing makes vt VT_EMPTY and clears every payload pointer.
    memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) {
        return E_INVALIDARG;
    }
    // The VT_ARRAY bit means the variant owns parray, which is destroyed together with its
    // elements.
    if (v->vt & VT_ARRAY) {
        SafeArrayDestroy(v->parray);
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
        // An IDispatch is an IUnknown: punkVal shares its pointer.
        v->punkVal->Release();
    }
    // Reset after any release so the variant can be cleared again or reused without releasing
    // twice.
    VariantInit(v);
    return S_OK;
}

// Only VT_I4, VT_R8, VT_BSTR and VT_UNKNOWN arrays are made; any other type yields null. Each
// element starts tagged with vt and a zero value, so BSTR and IUnknown elements start null, and a
// count of 0 gives an empty array.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count) {
    if (vt != VT_I4 && vt != VT_R8 && vt != VT_BSTR && vt != VT_UNKNOWN) {
        return nullptr;
    }
    SAFEARRAY* sa = new SAFEARRAY{vt, lbound, std::vector<VARIANT>(count)};
    for (VARIANT& v : sa->items) {
        VariantInit(&v);
        v.vt = vt;
    }
    return sa;
}

static VARIANT* Element(SAFEARRAY* sa, const LONG* index) {
    // With lbound 1 and three items, indices 1 to 3 map to slots 0 to 2; index 4 gives offset 3,
    // which is not below the size, so it is rejected.
    if (!sa || !index || *index < sa->lbound || (size_t)(*index - sa->lbound) >= sa->items.size()) {
        return nullptr;
    }
    return &sa->items[(size_t)(*index - sa->lbound)];
}

// For VT_BSTR and VT_UNKNOWN, value is the BSTR or interface pointer itself; for VT_I4 and VT_R8,
// value points at the number.
HRESULT SafeArrayPutElement(SAFEARRAY* sa, const LONG* index, void* value) {
    if (!sa || !index) {
        return E_INVALIDARG;
    }
    VARIANT* e = Element(sa, index);
    if (!e) {
        return DISP_E_BADINDEX;
    }
    // The new element is built apart from the old one, so a failed string copy returns with the
    // stored element unchanged.
    VARIANT fresh;
    VariantInit(&fresh);
    fresh.vt = sa->vt;
    switch (sa->vt) {
        case VT_I4:
            fresh.lVal = *(LONG*)value;
            break;
        case VT_R8:
            fresh.dblVal = *(double*)value;
            break;
        case VT_BSTR:
            if (BSTR s = (BSTR)value) {
                // The array keeps its own copy of the string, so the caller keeps ownership of
                // what it passed.
                fresh.bstrVal = SysAllocStringLen(s, SysStringLen(s));
                if (!fresh.bstrVal) {
                    return E_OUTOFMEMORY;
                }
            }
            break;
        case VT_UNKNOWN:
            fresh.punkVal = (IUnknown*)value;
            if (fresh.punkVal) {
                // The array holds its own reference, dropped when the element is replaced or the
                // array destroyed.
                fresh.punkVal->AddRef();
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    // The old element's string or reference is released only once the new value is ready.
    VariantClear(e);
    *e = fresh;
    return S_OK;
}

// Hands out copies: the caller must free a returned BSTR and Release a returned interface.
HRESULT SafeArrayGetElement(SAFEARRAY* sa, const LONG* index, void* value) {
    if (!sa || !index || !value) {
        return E_INVALIDARG;
    }
    VARIANT* e = Element(sa, index);
    if (!e) {
        return DISP_E_BADINDEX;
    }
    switch (sa->vt) {
        case VT_I4:
            *(LONG*)value = e->lVal;
            return S_OK;
        case VT_R8:
            *(double*)value = e->dblVal;
            return S_OK;
        case VT_BSTR:
            *(BSTR*)value = e->bstrVal ? SysAllocStringLen(e->bstrVal, SysStringLen(e->bstrVal)) : nullptr;
            return S_OK;
        case VT_UNKNOWN:
            *(IUnknown**)value = e->punkVal;
            if (e->punkVal) {
                e->punkVal->AddRef();
            }
            return S_OK;
        default:
            return DISP_E_BADVARTYPE;
    }
}

// Only dimension 1 exists; any other dimension is reported as a bad index.
HRESULT SafeArrayGetLBound(SAFEARRAY* sa, UINT dim, LONG* bound) {
    if (!sa || !bound) {
        return E_INVALIDARG;
    }
    if (dim != 1) {
        return DISP_E_BADINDEX;
    }
    *bound = sa->lbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* sa, UINT dim, LONG* bound) {
    if (!sa || !bound) {
        return E_INVALIDARG;
    }
    if (dim != 1) {
        return DISP_E_BADINDEX;
    }
    *bound = sa->lbound + (LONG)sa->items.size() - 1;
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* sa, VARTYPE* vt) {
    if (!sa || !vt) {
        return E_INVALIDARG;
    }
    *vt = sa->vt;
    return S_OK;
}

// Destroying a null array succeeds, and each element is cleared first, freeing its string or
// dropping its reference.
HRESULT SafeArrayDestroy(SAFEARRAY* sa) {
    if (!sa) {
        return S_OK;
    }
    for (VARIANT& v : sa->items) {
        VariantClear(&v);
    }
    delete sa;
    return S_OK;
}
