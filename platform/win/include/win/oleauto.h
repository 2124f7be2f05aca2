// The automation types that COM interfaces pass values in: BSTR strings,
// VARIANT values and one-dimensional SAFEARRAYs of the element types the
// program uses (VT_I4, VT_R8, VT_BSTR, VT_UNKNOWN).
#pragma once

#include "win/com.h"

typedef wchar_t OLECHAR;
// A counted string: the length in bytes sits before the characters, which
// end with a 0. Null stands for the empty string.
typedef OLECHAR* BSTR;

BSTR SysAllocString(const OLECHAR* s);
// len characters of s (or zeros when s is null) and a terminating 0.
BSTR SysAllocStringLen(const OLECHAR* s, UINT len);
void SysFreeString(BSTR s);
// The length in characters; 0 for null.
UINT SysStringLen(BSTR s);

typedef unsigned short VARTYPE;
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

struct SAFEARRAY;
struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    WORD reserved1, reserved2, reserved3;
    union {
        LONG lVal;
        double dblVal;
        BSTR bstrVal;
        VARIANT_BOOL boolVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        VARIANT_BOOL* pboolVal;
        VARIANT* pvarVal;
        BSTR* pbstrVal;
        IDispatch** ppdispVal;
    };
};

void VariantInit(VARIANT* v);
// Frees what the value owns (the string, the array, a reference) and makes
// it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)

// A vector of count elements of type vt indexed from lbound; elements start
// as 0 / null. Null for an element type it does not hold.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count);
// Copies the value at *value into the element (a string is copied, an
// interface gets a reference; the element's old value is freed).
HRESULT SafeArrayPutElement(SAFEARRAY* sa, const LONG* index, void* value);
// Copies the element out (a new string, a new reference).
HRESULT SafeArrayGetElement(SAFEARRAY* sa, const LONG* index, void* value);
// Bounds of dimension 1 (the only one).
HRESULT SafeArrayGetLBound(SAFEARRAY* sa, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* sa, UINT dim, LONG* bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* sa, VARTYPE* vt);
// Frees the elements (strings, references) and the array.
HRESULT SafeArrayDestroy(SAFEARRAY* sa);
