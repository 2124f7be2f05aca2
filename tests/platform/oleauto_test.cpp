// BSTR, VARIANT and SAFEARRAY as COM interfaces hand values over.

#include "win/oleauto.h"

#include <gtest/gtest.h>

namespace {

// Only counts references in `refs` and never deletes itself, so it can live on the stack. It
// starts at 1 for that owner. QueryInterface hands back itself for any interface and counts that
// too.
struct Counted final : public IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = this;
        refs++;
        return S_OK;
    }
    ULONG AddRef() override { return (ULONG)++refs; }
    ULONG Release() override { return (ULONG)--refs; }
    int refs = 1;
};

TEST(OleAuto, StringsKeepTheirLength) {
    // Five characters with a null in the middle. The length comes from the count, not from a
    // terminator, and s[5] is the terminator added after them.
    BSTR s = SysAllocStringLen(L"ab\0cd", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(s[5], L'\0');
    EXPECT_EQ(s[3], L'c');
    SysFreeString(s);
    BSTR empty = SysAllocString(L"");
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    // A null source gives no string, and a null string reads as length 0.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(OleAuto, ArraysOwnTheirElements) {
    Counted obj;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    ASSERT_NE(sa, nullptr);
    LONG i = 1;
    // Putting an interface into the array adds a reference (1 to 2). Getting it out adds another
    // (2 to 3), which the Release below gives back.
    ASSERT_EQ(SafeArrayPutElement(sa, &i, static_cast<IUnknown*>(&obj)), S_OK);
    EXPECT_EQ(obj.refs, 2);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(sa, &i, &out), S_OK);
    EXPECT_EQ(out, &obj);
    EXPECT_EQ(obj.refs, 3);
    out->Release();
    LONG bad = 2;
    // The vector holds indices 0 and 1 only.
    EXPECT_EQ(SafeArrayPutElement(sa, &bad, static_cast<IUnknown*>(&obj)), DISP_E_BADINDEX);
    LONG lo, hi;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    // A VARIANT holding the array frees it and its references.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UNKNOWN;
    v.parray = sa;
    // Clearing the VARIANT destroys the array, which releases element 1 (refs 2 to 1). Element 0
    // was never set.
    VariantClear(&v);
    EXPECT_EQ(obj.refs, 1);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // Lower bound 5 and one element, so 5 is the only valid index.
    SAFEARRAY* ints = SafeArrayCreateVector(VT_I4, 5, 1);
    LONG idx = 5, val = 42, got = 0;
    ASSERT_EQ(SafeArrayPutElement(ints, &idx, &val), S_OK);
    ASSERT_EQ(SafeArrayGetElement(ints, &idx, &got), S_OK);
    EXPECT_EQ(got, 42);
    SafeArrayDestroy(ints);
    SAFEARRAY* none = SafeArrayCreateVector(VT_R8, 0, 0);
    // With no elements, the upper bound is the lower bound minus one: 0 - 1 = -1.
    SafeArrayGetUBound(none, 1, &hi);
    EXPECT_EQ(hi, -1);
    SafeArrayDestroy(none);
    EXPECT_EQ(SafeArrayCreateVector(VT_BOOL, 0, 1), nullptr);
}

}  // namespace
