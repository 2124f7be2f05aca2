// The interface every document engine offers the viewer: the shell, the
// display model, the render cache, printing and the signing workflow hold a
// BaseEngine* and call only these virtual operations. PdfEngine adds access
// to the MuPDF document for the signing workflow.
//
// Also here: the small interfaces an engine calls back through while it
// loads and renders (PasswordUI, AbortCookie, LinkSaverUI) and the enums
// that travel between engine and shell.
//
// Ownership: results marked "caller" are freed (texts, with free) or deleted
// (objects, through their virtual destructors) by the caller; everything
// else stays owned by the engine. Page numbers count from 1.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"

#include "win/gdi.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The page elements, destinations and tree nodes an engine hands out, and
// the signature objects of a PDF engine.
class PageElement;
class PageDestination;
class DocTocItem;
class DocTosItem;
class PdfSignature;
struct UserAnnotation;
// One seal placement of the signing workflow.
struct SigPos;
// A rendered page: a bitmap and its size, owned by the caller.
struct PageBitmap;
// The verification record of one PDF signature (the signature core names it
// with a project prefix, MuPDF 1.21 has its own pdf_signature_info).
struct vpdf_signature_info;

typedef struct pdf_document pdf_document;
typedef struct pdf_page pdf_page;
typedef struct pdf_obj pdf_obj;

// What a page is drawn for; selects the optional-content usage ("View",
// "Print", "Export") MuPDF applies when running the page.
enum class RenderPurpose : int {
    View = 0,
    Print = 1,
    Export = 2,
};

enum class DocPropertyId : int {
    Title = 0,
    Author = 1,
    Copyright = 2,
    Subject = 3,
    CreationDate = 4,
    ModDate = 5,
    Creator = 6,
    FontList = 7,
    PdfVersion = 8,
    Producer = 9,
    PdfFileStructure = 10,
};

// Handed out by a renderer so that another thread can cancel the render
// while it runs.
class AbortCookie {
  public:
    virtual ~AbortCookie() = default;
    virtual void RequestAbort() = 0;
    // Whether the render was asked to stop (by anyone).
    virtual bool WasAborted() { return false; }
};

// Lets another thread stop engine calls that may run long (reading a
// page's text): while such a call works it attaches its abort cookie here,
// and Stop aborts every cookie attached, and those attached later.
class AbortSwitch {
  public:
    void Stop() {
        std::lock_guard<std::mutex> guard(lock);
        stopped.store(true, std::memory_order_release);
        for (AbortCookie* c : cookies) {
            c->RequestAbort();
        }
    }
    bool Stopped() const { return stopped.load(std::memory_order_acquire); }
    void Attach(AbortCookie* cookie) {
        std::lock_guard<std::mutex> guard(lock);
        cookies.push_back(cookie);
        if (Stopped()) {
            cookie->RequestAbort();
        }
    }
    // Before the cookie goes.
    void Detach(AbortCookie* cookie) {
        std::lock_guard<std::mutex> guard(lock);
        cookies.erase(std::remove(cookies.begin(), cookies.end(), cookie), cookies.end());
    }

  private:
    std::mutex lock;
    std::vector<AbortCookie*> cookies;
    std::atomic<bool> stopped{false};
};

// How the engine asks for the password of an encrypted document.
//
// AskPassword gets the path the document came from (null for a stream), the
// 16-byte fingerprint of the file, a 32-byte buffer for the document's
// decryption key (null when the document has none) and saveKey. It returns a
// new malloc'ed password the engine frees, or null. An implementation that
// already knows the key copies it into decryptionKeyOut, sets *saveKey and
// returns null: the document then opens without a password. Null with
// *saveKey false means the user gave up. Setting *saveKey together with a
// password asks the engine to remember the key once the password worked.
class PasswordUI {
  public:
    virtual wchar_t* AskPassword(const wchar_t* fileName,
                                 const unsigned char* fileDigest,
                                 unsigned char* decryptionKeyOut,
                                 bool* saveKey) = 0;
    virtual ~PasswordUI() = default;
};

// Answers every request with a known 32-byte key, so that a second engine
// on an encrypted document opens without asking the user again.
class PasswordCloner : public PasswordUI {
  public:
    explicit PasswordCloner(const unsigned char* cryptKey) : cryptKey(cryptKey) {}
    wchar_t* AskPassword(const wchar_t* fileName,
                         const unsigned char* fileDigest,
                         unsigned char* decryptionKeyOut,
                         bool* saveKey) override;

  private:
    const unsigned char* cryptKey;
};

// How a destination saves the data of an embedded file.
class LinkSaverUI {
  public:
    virtual bool SaveAttachment(const unsigned char* data, size_t len) = 0;

  protected:
    ~LinkSaverUI() = default;
};

// One cached signature verification (allocated with calloc, owned by the
// engine): the V dictionary of a signature field and its verification
// record.
struct VerificationCacheEntry {
    pdf_obj* sigDict;
    vpdf_signature_info* info;
};

class BaseEngine {
  public:
    virtual ~BaseEngine() = default;
    virtual BaseEngine* Duplicate() = 0;
    // Null when the document was opened from a stream.
    virtual const wchar_t* GetFilePath() const = 0;
    virtual int GetPageCount() const = 0;
    virtual DoubleRect GetPageMediaBox(int pageNo) = 0;
    virtual DoubleRect GetPageContentBox(int pageNo, RenderPurpose target = RenderPurpose::View);
    // pageRect null: the whole page. *cookieOut (when given) gets a cookie
    // that cancels the render.
    virtual PageBitmap* RenderPageBitmap(int pageNo,
                                         float zoom,
                                         int rotation,
                                         const DoubleRect* pageRect = nullptr,
                                         RenderPurpose target = RenderPurpose::View,
                                         AbortCookie** cookieOut = nullptr) = 0;
    virtual bool DrawPageToDC(HDC hdc,
                              IntRect screenRect,
                              int pageNo,
                              float zoom,
                              int rotation,
                              const DoubleRect* pageRect = nullptr,
                              RenderPurpose target = RenderPurpose::View,
                              AbortCookie** cookieOut = nullptr) = 0;
    // Page to screen coordinates, or back when inverse.
    virtual DoubleRect ConvertRect(DoubleRect rect, int pageNo, float zoom, int rotation, bool inverse = false) = 0;
    virtual DoublePoint ConvertPoint(DoublePoint pt, int pageNo, float zoom, int rotation, bool inverse = false) = 0;
    // malloc'ed bytes of the whole file (caller), or null.
    virtual unsigned char* LoadFileBytes(size_t* cbCount) = 0;
    virtual bool SaveCopyAs(const wchar_t* path) = 0;
    // malloc'ed text (caller); *coordsOut (when given) one box per character.
    virtual wchar_t* GetPageText(int pageNo,
                                 const wchar_t* lineSep = L"\n",
                                 IntRect** coordsOut = nullptr,
                                 RenderPurpose target = RenderPurpose::View) = 0;
    // GetPageText that stops (null) once `stop` is stopped; engines whose
    // text comes quickly ignore it.
    virtual wchar_t* GetPageTextStoppable(int pageNo,
                                          const wchar_t* lineSep,
                                          IntRect** coordsOut,
                                          RenderPurpose target,
                                          AbortSwitch* stop) {
        (void)stop;
        return GetPageText(pageNo, lineSep, coordsOut, target);
    }
    virtual bool BenefitsFromClipping(int pageNo) = 0;
    virtual int GetPreferredLayout() { return 0; }
    virtual bool HoldsOnlyImages() const { return false; }
    // New text (caller) or null.
    virtual wchar_t* GetDocProperty(DocPropertyId prop) = 0;
    virtual bool CanSaveUserAnnotations(bool forSaving) = 0;
    // Replaces the engine's copy; null empties it.
    virtual void SetUserAnnotations(GrowArray<UserAnnotation>* list) = 0;
    virtual bool PrintingAllowed() { return true; }
    virtual bool CopyingAllowed() { return true; }
    virtual float GetNativeDpi() const { return 96.0f; }
    virtual const wchar_t* GetFileExtension() const = 0;
    // New list (caller deletes the list and its elements), or null.
    virtual GrowArray<PageElement*>* GetPageElements(int pageNo) = 0;
    virtual GrowArray<PdfSignature*>* GetUnsignedSignatureFields() { return nullptr; }
    virtual GrowArray<PdfSignature*>* GetSignedSignatures() { return nullptr; }
    virtual GrowArray<VerificationCacheEntry*>* GetVerificationCache() { return nullptr; }
    // The list stays the caller's.
    virtual void SetPreviewSeals(GrowArray<SigPos*>* list) { (void)list; }
    virtual GrowArray<SigPos*>* GetPreviewSeals() { return nullptr; }
    virtual void RemovePreviewSeal(SigPos* seal) { (void)seal; }
    virtual PageElement* GetElementAt(int pageNo, DoublePoint pt) = 0;
    virtual PageDestination* FindNamedDest(const wchar_t* name) {
        (void)name;
        return nullptr;
    }
    // Whether the document has pages, embedded files or signature fields
    // still unread (a long document's first page is shown before them).
    // Every accessor reads them when needed; the window asks while it opens
    // the document, so as not to wait for them, and calls LoadStructure
    // once the first page is on screen.
    virtual bool StructurePending() { return false; }
    virtual void LoadStructure() {}
    virtual bool HasOutline() { return false; }
    // HasOutline as far as it is known without reading what is pending (an
    // outline begins with the embedded files, which a long document's
    // structure holds): the window decides its sidebar on it before the
    // first page is on screen.
    virtual bool HasOutlineSoFar() { return HasOutline(); }
    virtual DocTocItem* GetOutline() { return nullptr; }
    virtual bool HasSignatureTree() { return false; }
    virtual DocTosItem* GetSignatureTree() { return nullptr; }
    virtual bool HasCustomPageLabels() { return false; }
    // New text (caller).
    virtual wchar_t* LabelOfPage(int pageNo);
    virtual int PageForLabel(const wchar_t* label);
    virtual bool WasPasswordProtected() const { return false; }
    // New hex text (caller) or null.
    virtual char* CopyDecryptionKey() const { return nullptr; }
    virtual bool TryLoadPage(int pageNo) = 0;
    // How many of the engine's allocations failed so far for good (its
    // memory limit, or the system out of memory): work that reads it before
    // and after knows whether it may have lost something to the limit.
    virtual uint64_t AllocationsFailed() const { return 0; }
    // Lets go of what the engine keeps to draw the page again (its recorded
    // run and the images and fonts that holds): a print is done with a page
    // once it is written.
    virtual void ReleasePageDrawing(int pageNo) { (void)pageNo; }
};

class PasswordUI;
class PdfEngineImpl;

class PdfEngine : public BaseEngine {
  public:
    // By name (sniff false): ".pdf" in any case or the ":num:gen" notation
    // of a PDF stored in another; by content: "%PDF" within the first 1024
    // bytes.
    static bool IsPdfFile(const wchar_t* path, bool sniff);
    // New engine (caller) or null.
    static PdfEngineImpl* OpenFromFile(const wchar_t* path, PasswordUI* passwordUI);
    // For a thread about to load a document of `fileSize` bytes while other
    // cores are free: the memory its objects will need is faulted in ahead
    // by a helper thread, beside the parsing instead of in its way.
    static void PrepareMemoryForLoad(int64_t fileSize);
    // Callers that work on the document directly hold MuPDF lock 0 of the
    // engine's context for the whole time.
    virtual pdf_document* GetPdfDocument() = 0;
    virtual pdf_page* LoadPdfPage(int pageNo, bool onlyIfLoaded = false, bool withElements = false) = 0;
};
