// The server side of UI Automation as far as a program's providers need it:
// the provider interfaces an assistive tool calls (fragments, the text and
// value patterns, text ranges), their enumerations and the property,
// pattern and control type ids. No client of these exists on this platform;
// the interfaces are the contract the providers are written and tested
// against.
#pragma once

#include "win/errors.h"
#include "win/oleauto.h"

// Position and extent in doubles, with width and height rather than the right and bottom edges of
// the integer RECT.
struct UiaRect {
    double left, top, width, height;
};

struct UiaPoint {
    double x, y;
};

// The numeric values are part of the contract, so callers and providers agree on them only as
// written here.
enum NavigateDirection {
    NavigateDirection_Parent = 0,
    NavigateDirection_NextSibling = 1,
    NavigateDirection_PreviousSibling = 2,
    NavigateDirection_FirstChild = 3,
    NavigateDirection_LastChild = 4,
};

enum ProviderOptions {
    ProviderOptions_ClientSideProvider = 1,
    ProviderOptions_ServerSideProvider = 2,
};

enum SupportedTextSelection {
    SupportedTextSelection_None = 0,
    SupportedTextSelection_Single = 1,
    SupportedTextSelection_Multiple = 2,
};

enum TextPatternRangeEndpoint {
    TextPatternRangeEndpoint_Start = 0,
    TextPatternRangeEndpoint_End = 1,
};

enum TextUnit {
    TextUnit_Character = 0,
    TextUnit_Format = 1,
    TextUnit_Word = 2,
    TextUnit_Line = 3,
    TextUnit_Paragraph = 4,
    TextUnit_Page = 5,
    TextUnit_Document = 6,
};

// Plain ints, so the compiler does not stop a property id from being passed where a pattern id is
// expected: the ranges below tell them apart.
typedef int PROPERTYID;
typedef int PATTERNID;
typedef int TEXTATTRIBUTEID;

// Pattern ids are in the 10000s, property ids in the 30000s and control type ids in the 50000s.
// GetPatternProvider takes the first kind, GetPropertyValue the second, and the value of
// UIA_ControlTypePropertyId is one of the third, such as 50030 for a document.
#define UIA_ValuePatternId 10002
#define UIA_TextPatternId 10014

#define UIA_ControlTypePropertyId 30003
#define UIA_NamePropertyId 30005
#define UIA_AutomationIdPropertyId 30011
#define UIA_IsControlElementPropertyId 30016
#define UIA_IsContentElementPropertyId 30017
#define UIA_NativeWindowHandlePropertyId 30020
#define UIA_IsTextPatternAvailablePropertyId 30040
#define UIA_IsValuePatternAvailablePropertyId 30043

#define UIA_DocumentControlTypeId 50030

extern const IID IID_IRawElementProviderSimple;
extern const IID IID_IRawElementProviderFragment;
extern const IID IID_IRawElementProviderFragmentRoot;
extern const IID IID_ITextProvider;
extern const IID IID_ITextRangeProvider;
extern const IID IID_IValueProvider;
extern const IID IID_IAccIdentity;

// The destructor is protected and not virtual, so no provider can be deleted through an interface
// pointer. A provider's life is governed by IUnknown's reference count.
struct IRawElementProviderSimple : public IUnknown {
    virtual HRESULT get_ProviderOptions(ProviderOptions* options) = 0;
    virtual HRESULT GetPatternProvider(PATTERNID pattern, IUnknown** provider) = 0;
    virtual HRESULT GetPropertyValue(PROPERTYID property, VARIANT* value) = 0;
    virtual HRESULT get_HostRawElementProvider(IRawElementProviderSimple** host) = 0;

  protected:
    ~IRawElementProviderSimple() = default;
};

// Declared ahead because IRawElementProviderFragment hands out its root through get_FragmentRoot
// before the root's interface is defined.
struct IRawElementProviderFragmentRoot;

struct IRawElementProviderFragment : public IUnknown {
    // The element found comes back through the out pointer, which is the only result besides the
    // HRESULT.
    virtual HRESULT Navigate(NavigateDirection direction, IRawElementProviderFragment** found) = 0;
    virtual HRESULT GetRuntimeId(SAFEARRAY** id) = 0;
    virtual HRESULT get_BoundingRectangle(UiaRect* rect) = 0;
    virtual HRESULT GetEmbeddedFragmentRoots(SAFEARRAY** roots) = 0;
    virtual HRESULT SetFocus() = 0;
    virtual HRESULT get_FragmentRoot(IRawElementProviderFragmentRoot** root) = 0;

  protected:
    ~IRawElementProviderFragment() = default;
};

struct IRawElementProviderFragmentRoot : public IUnknown {
    virtual HRESULT ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** found) = 0;
    virtual HRESULT GetFocus(IRawElementProviderFragment** focused) = 0;

  protected:
    ~IRawElementProviderFragmentRoot() = default;
};

struct ITextRangeProvider : public IUnknown {
    virtual HRESULT Clone(ITextRangeProvider** copy) = 0;
    virtual HRESULT Compare(ITextRangeProvider* other, BOOL* same) = 0;
    // The result is negative, zero or positive as this range's endpoint lies before, at or after
    // the other range's endpoint.
    virtual HRESULT CompareEndpoints(TextPatternRangeEndpoint endpoint,
                                     ITextRangeProvider* other,
                                     TextPatternRangeEndpoint otherEndpoint,
                                     int* result) = 0;
    virtual HRESULT ExpandToEnclosingUnit(TextUnit unit) = 0;
    virtual HRESULT FindAttribute(TEXTATTRIBUTEID attribute,
                                  VARIANT value,
                                  BOOL backward,
                                  ITextRangeProvider** found) = 0;
    virtual HRESULT FindText(BSTR text, BOOL backward, BOOL ignoreCase, ITextRangeProvider** found) = 0;
    virtual HRESULT GetAttributeValue(TEXTATTRIBUTEID attribute, VARIANT* value) = 0;
    virtual HRESULT GetBoundingRectangles(SAFEARRAY** rects) = 0;
    virtual HRESULT GetEnclosingElement(IRawElementProviderSimple** element) = 0;
    // maxLength bounds the text returned, and a value of -1 asks for all of it.
    virtual HRESULT GetText(int maxLength, BSTR* text) = 0;
    virtual HRESULT Move(TextUnit unit, int count, int* moved) = 0;
    // moved reports how many units the endpoint actually moved, which can be fewer than count at
    // the document's ends.
    virtual HRESULT MoveEndpointByUnit(TextPatternRangeEndpoint endpoint, TextUnit unit, int count, int* moved) = 0;
    virtual HRESULT MoveEndpointByRange(TextPatternRangeEndpoint endpoint,
                                        ITextRangeProvider* other,
                                        TextPatternRangeEndpoint otherEndpoint) = 0;
    virtual HRESULT Select() = 0;
    virtual HRESULT AddToSelection() = 0;
    virtual HRESULT RemoveFromSelection() = 0;
    virtual HRESULT ScrollIntoView(BOOL alignToTop) = 0;
    virtual HRESULT GetChildren(SAFEARRAY** children) = 0;

  protected:
    ~ITextRangeProvider() = default;
};

struct ITextProvider : public IUnknown {
    virtual HRESULT GetSelection(SAFEARRAY** ranges) = 0;
    virtual HRESULT GetVisibleRanges(SAFEARRAY** ranges) = 0;
    virtual HRESULT RangeFromChild(IRawElementProviderSimple* child, ITextRangeProvider** range) = 0;
    virtual HRESULT RangeFromPoint(UiaPoint point, ITextRangeProvider** range) = 0;
    virtual HRESULT get_DocumentRange(ITextRangeProvider** range) = 0;
    virtual HRESULT get_SupportedTextSelection(SupportedTextSelection* kind) = 0;

  protected:
    ~ITextProvider() = default;
};

struct IValueProvider : public IUnknown {
    // The new value arrives as a plain wide string, while get_Value hands one out as a BSTR.
    // wchar_t is 32-bit here, so neither holds UTF-16 units.
    virtual HRESULT SetValue(const wchar_t* value) = 0;
    virtual HRESULT get_Value(BSTR* value) = 0;
    virtual HRESULT get_IsReadOnly(BOOL* readOnly) = 0;

  protected:
    ~IValueProvider() = default;
};

// Identifies a child element of an accessible object.
struct IAccIdentity : public IUnknown {
    // The identity comes back as a byte buffer and its length in bytes through the two out
    // pointers, for the child named by childId.
    virtual HRESULT GetIdentityString(DWORD childId, BYTE** identity, DWORD* length) = 0;

  protected:
    ~IAccIdentity() = default;
};
