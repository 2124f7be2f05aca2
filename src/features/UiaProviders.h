// UI Automation providers of an open document: the document element with
// the text pattern, one element per page with the value pattern, and text
// ranges over the page text cache. The canvas's root element owns the
// document provider and attaches the shown document to it; the program
// makes no root element, so nothing reaches these at run time.
#pragma once

#include "win/uiautomation.h"
#include "win/window.h"

#include <atomic>

// Only pointers to the display model are kept and handed around, so a forward declaration is
// enough here.
class DisplayModel;
class CorvinaUIAutomationPageProvider;

// The document element. Its parent is the canvas root, and its children are the page providers,
// linked in page order from firstPage to lastPage. It serves the text pattern itself, so the
// pattern provider it hands out is this same object.
class CorvinaUIAutomationDocumentProvider final : public IRawElementProviderFragment,
                                                  public IRawElementProviderSimple,
                                                  public ITextProvider,
                                                  public IAccIdentity {
  public:
    // root: the canvas's root element (its parent; not referenced: the root
    // owns this provider). Starts with one reference and no document.
    CorvinaUIAutomationDocumentProvider(HWND canvas, IRawElementProviderFragmentRoot* root);

    // Makes one page provider per engine page, numbered from 1, and links them in order. An
    // earlier document is detached first. A null model, or a model without an engine, gives no
    // pages but still counts as attached.
    void AttachDocument(DisplayModel* dm);
    // Marks the provider released, clears the model and drops the list's reference on each page.
    // Each page is flagged released first, so a page a client still holds stays alive but answers
    // E_FAIL. Does nothing when already released.
    void DetachDocument();

    // True before the first AttachDocument and after DetachDocument. Text ranges check it before
    // they read the model.
    bool IsReleased() const { return released; }
    // Null while released, so callers check IsReleased or null before use.
    DisplayModel* GetDM() const { return dm; }
    HWND GetCanvas() const { return canvas; }
    // These return the list ends without adding a reference.
    CorvinaUIAutomationPageProvider* GetFirstPage() const { return firstPage; }
    CorvinaUIAutomationPageProvider* GetLastPage() const { return lastPage; }
    // The page provider of a page (from 1), null for none.
    CorvinaUIAutomationPageProvider* PageProvider(int pageNo) const;

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IRawElementProviderFragment
    HRESULT Navigate(NavigateDirection direction, IRawElementProviderFragment** found) override;
    HRESULT GetRuntimeId(SAFEARRAY** id) override;
    HRESULT get_BoundingRectangle(UiaRect* rect) override;
    HRESULT GetEmbeddedFragmentRoots(SAFEARRAY** roots) override;
    HRESULT SetFocus() override;
    HRESULT get_FragmentRoot(IRawElementProviderFragmentRoot** root) override;

    // IRawElementProviderSimple
    HRESULT get_ProviderOptions(ProviderOptions* options) override;
    HRESULT GetPatternProvider(PATTERNID pattern, IUnknown** provider) override;
    HRESULT GetPropertyValue(PROPERTYID property, VARIANT* value) override;
    HRESULT get_HostRawElementProvider(IRawElementProviderSimple** host) override;

    // ITextProvider
    HRESULT GetSelection(SAFEARRAY** ranges) override;
    HRESULT GetVisibleRanges(SAFEARRAY** ranges) override;
    HRESULT RangeFromChild(IRawElementProviderSimple* child, ITextRangeProvider** range) override;
    HRESULT RangeFromPoint(UiaPoint point, ITextRangeProvider** range) override;
    HRESULT get_DocumentRange(ITextRangeProvider** range) override;
    HRESULT get_SupportedTextSelection(SupportedTextSelection* kind) override;

    // IAccIdentity: a block holding the page provider's pointer and a zero
    // word, for the page child id + 1.
    HRESULT GetIdentityString(DWORD childId, BYTE** identity, DWORD* length) override;

  private:
    // Private, so deletion only happens through Release when the count reaches zero. It detaches
    // any attached document first.
    ~CorvinaUIAutomationDocumentProvider();

    // Atomic, so concurrent AddRef and Release calls cannot lose an update.
    std::atomic<LONG> refCount{1};
    HWND canvas;
    // Not referenced; the parent is used only through QueryInterface calls.
    IRawElementProviderFragmentRoot* root;
    // Starts true: there is no document until AttachDocument runs.
    bool released = true;
    CorvinaUIAutomationPageProvider* firstPage = nullptr;
    CorvinaUIAutomationPageProvider* lastPage = nullptr;
    // Borrowed from the caller of AttachDocument; null while released.
    DisplayModel* dm = nullptr;
};

// One page element per page. It offers the value pattern, whose value is the page's text, and it
// is read-only.
class CorvinaUIAutomationPageProvider final : public IRawElementProviderFragment,
                                              public IRawElementProviderSimple,
                                              public IValueProvider {
  public:
    // Starts with one reference, which the document provider holds.
    CorvinaUIAutomationPageProvider(int pageNo,
                                    HWND canvas,
                                    DisplayModel* dm,
                                    CorvinaUIAutomationDocumentProvider* root);

    int GetPageNum() const { return pageNum; }
    // Sibling links set by AttachDocument; null at either end of the list.
    CorvinaUIAutomationPageProvider* GetNextPage() const { return sibling_next; }
    CorvinaUIAutomationPageProvider* GetPreviousPage() const { return sibling_prev; }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IRawElementProviderFragment
    HRESULT Navigate(NavigateDirection direction, IRawElementProviderFragment** found) override;
    HRESULT GetRuntimeId(SAFEARRAY** id) override;
    HRESULT get_BoundingRectangle(UiaRect* rect) override;
    HRESULT GetEmbeddedFragmentRoots(SAFEARRAY** roots) override;
    HRESULT SetFocus() override;
    HRESULT get_FragmentRoot(IRawElementProviderFragmentRoot** root) override;

    // IRawElementProviderSimple
    HRESULT get_ProviderOptions(ProviderOptions* options) override;
    HRESULT GetPatternProvider(PATTERNID pattern, IUnknown** provider) override;
    HRESULT GetPropertyValue(PROPERTYID property, VARIANT* value) override;
    HRESULT get_HostRawElementProvider(IRawElementProviderSimple** host) override;

    // IValueProvider
    HRESULT SetValue(const wchar_t* value) override;
    HRESULT get_Value(BSTR* value) override;
    HRESULT get_IsReadOnly(BOOL* readOnly) override;

  private:
    // A friend so the document provider can link siblings and set released.
    friend class CorvinaUIAutomationDocumentProvider;
    // Private: only Release deletes a page.
    ~CorvinaUIAutomationPageProvider() = default;

    std::atomic<LONG> refCount{1};
    int pageNum;
    HWND canvas;
    DisplayModel* dm;
    // The parent document, held without a reference.
    CorvinaUIAutomationDocumentProvider* root;
    CorvinaUIAutomationPageProvider* sibling_prev = nullptr;
    CorvinaUIAutomationPageProvider* sibling_next = nullptr;
    // Set by DetachDocument. From then on most calls return E_FAIL.
    bool released = false;
};

// A range of text. Each endpoint is a page (from 1) and a glyph position between characters, from
// 0 to the page text's length. The range holds a reference on the document provider for its whole
// life.
class CorvinaUIAutomationTextRange final : public ITextRangeProvider {
  public:
    // The null range (pages -1, glyphs 0).
    explicit CorvinaUIAutomationTextRange(CorvinaUIAutomationDocumentProvider* document);
    // The whole text of one page.
    CorvinaUIAutomationTextRange(CorvinaUIAutomationDocumentProvider* document, int pageNo);
    // Takes the positions as given, with no clamping or reordering.
    CorvinaUIAutomationTextRange(CorvinaUIAutomationDocumentProvider* document,
                                 int startPage,
                                 int startGlyph,
                                 int endPage,
                                 int endGlyph);

    int GetStartPage() const { return startPage; }
    int GetStartGlyph() const { return startGlyph; }
    int GetEndPage() const { return endPage; }
    int GetEndGlyph() const { return endGlyph; }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ITextRangeProvider
    HRESULT Clone(ITextRangeProvider** copy) override;
    HRESULT Compare(ITextRangeProvider* other, BOOL* same) override;
    HRESULT CompareEndpoints(TextPatternRangeEndpoint endpoint,
                             ITextRangeProvider* other,
                             TextPatternRangeEndpoint otherEndpoint,
                             int* result) override;
    HRESULT ExpandToEnclosingUnit(TextUnit unit) override;
    HRESULT FindAttribute(TEXTATTRIBUTEID attribute, VARIANT value, BOOL backward, ITextRangeProvider** found) override;
    HRESULT FindText(BSTR text, BOOL backward, BOOL ignoreCase, ITextRangeProvider** found) override;
    HRESULT GetAttributeValue(TEXTATTRIBUTEID attribute, VARIANT* value) override;
    HRESULT GetBoundingRectangles(SAFEARRAY** rects) override;
    HRESULT GetEnclosingElement(IRawElementProviderSimple** element) override;
    HRESULT GetText(int maxLength, BSTR* text) override;
    HRESULT Move(TextUnit unit, int count, int* moved) override;
    HRESULT MoveEndpointByUnit(TextPatternRangeEndpoint endpoint, TextUnit unit, int count, int* moved) override;
    HRESULT MoveEndpointByRange(TextPatternRangeEndpoint endpoint,
                                ITextRangeProvider* other,
                                TextPatternRangeEndpoint otherEndpoint) override;
    HRESULT Select() override;
    HRESULT AddToSelection() override;
    HRESULT RemoveFromSelection() override;
    HRESULT ScrollIntoView(BOOL alignToTop) override;
    HRESULT GetChildren(SAFEARRAY** children) override;

  private:
    ~CorvinaUIAutomationTextRange();
    // Both pages -1 marks the range that stands for no selection.
    bool IsNullRange() const { return startPage == -1 && endPage == -1; }
    bool IsEmptyRange() const { return startPage == endPage && startGlyph == endGlyph; }
    // The page text's length, or 0 when there is no model or text store.
    int PageTextLength(int pageNo) const;
    // Returns "" with *len 0 when there is no model or text store.
    const wchar_t* PageText(int pageNo, int* len) const;
    int PageCount() const;
    // A negative glyph counted from the page text's end, as a position.
    int Normalized(int pageNo, int glyph) const;
    // Both keep start at or before end, by moving the endpoint that did not move.
    void ValidateStartEndpoint();
    void ValidateEndEndpoint();

    std::atomic<LONG> refCount{1};
    CorvinaUIAutomationDocumentProvider* document;
    // Start and end positions. A negative glyph is read through Normalized where the range is
    // moved or expanded.
    int startPage, startGlyph;
    int endPage, endGlyph;
};
