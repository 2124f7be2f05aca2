// A CHM file as a document engine: its pages are the HTML topics named by
// the table of contents, in TOC order, with the home page as page 1; its
// outline is the TOC. An embedded browser (HtmlWindow.h) shows the pages and
// reads every file through the "its" protocol; the engine follows the
// browser's navigation to keep the current page number.
//
// No document-opening path makes this engine: CreateEngineForFile only makes
// PDF engines, and ChmEngine::OpenFromFile is called only for documents of
// engine kind 8 (CHM), which no document gets. UI thread only.
#pragma once

#include "engines/BaseEngine.h"
#include "engines/EngineElements.h"

#include "win/message.h"

#include <cstddef>

// What the engine reports to the window that shows it.
class ChmNavigationCallback {
  public:
    virtual void OnChmPageChanged(int pageNo) = 0;
    virtual void OpenLinkInBrowser(const wchar_t* url) = 0;
    // Focus the frame when always is true or the focus is outside the window.
    virtual void ActivateFrameWindow(bool always) = 0;
    virtual void SaveEmbeddedDownload(const wchar_t* url, const unsigned char* data, size_t size) = 0;

  protected:
    ~ChmNavigationCallback() = default;
};

class ChmEngine : public BaseEngine {
  public:
    // New engine (caller) or null when the file is no usable CHM.
    static ChmEngine* OpenFromFile(const wchar_t* path);

    // Creates the browser in the parent window; false when there is none.
    virtual bool AttachToWindow(HWND parent) = 0;
    // pageNo from 1 to the page count.
    virtual void ShowPage(int pageNo) = 0;
    virtual void SetNavigationHandler(ChmNavigationCallback* callback) = 0;
    virtual void GoToDestination(PageDestination* destination) = 0;
    // A screenshot of the area scaled to newDx x newDy (caller), or null.
    virtual PageBitmap* CaptureBitmap(int x, int y, int dx, int dy, int newDx, int newDy) = 0;
    virtual void PrintShownPage(bool showUI) = 0;
    virtual void FindInShownPage() = 0;
    // direction < 0: back, otherwise forward.
    virtual bool CanGoInHistory(int direction) = 0;
    virtual void GoInHistory(int steps) = 0;
    virtual void SetZoomPercent(float zoom) = 0;
    virtual void SelectAllText() = 0;
    virtual void CopySelectedText() = 0;
    virtual int GetShownPageNo() = 0;
    virtual LRESULT ForwardUIMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// A node of the CHM outline and its destination. Title and url belong to the
// engine (valid while it lives) and are not freed with the item.
class ChmTocItem : public DocTocItem, public PageDestinationOfKind {
  public:
    ChmTocItem(const wchar_t* title, const wchar_t* url, int pageNo);
    ~ChmTocItem() override;
    PageDestination* GetDestination() override { return this; }

    int GetTargetPage() override { return pageNo; }
    DoubleRect GetTargetRect() override;
    wchar_t* GetTargetValue() override;
    wchar_t* GetTargetName() override { return nullptr; }

    const wchar_t* url;

  protected:
    DestinationKind GetDestinationKind() override;
};

// The destination FindNamedDest hands out: no title, and its own copy of the
// name as url.
class ChmNamedDest : public ChmTocItem {
  public:
    ChmNamedDest(const wchar_t* name, int pageNo);
    ~ChmNamedDest() override;
};

// "http://", "https://" or "mailto:" (any case).
bool IsExternalUrl(const wchar_t* url);
