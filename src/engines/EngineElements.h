// What the engine hands out about a document's pages: page elements (links,
// images, annotation comments, signature fields), destinations (where a link
// or a named destination leads) and the nodes of the outline and signature
// trees. All are deleted by their users through the virtual destructors.
//
// Texts an element or destination returns are new malloc'ed wide strings
// the caller frees.
#pragma once

#include "base/Geometry.h"
#include "engines/UserAnnotations.h"

#include <cstdint>

class PdfEngineImpl;
class LinkSaverUI;
struct PageBitmap;
// The verification record of one PDF signature (from the signature core).
struct vpdf_signature_info;
// The engine's record of where a link leads (PdfLinks.h).
struct LinkDest;
// One seal placement of the signing workflow (seal/pdf-sign.h).
struct SigPos;

typedef struct pdf_annot pdf_annot;
typedef struct pdf_obj pdf_obj;

enum class PageElementKind : int32_t {
    Link = 0,
    Image = 1,
    Comment = 2,
    Signature = 3,
    SealPreview = 4,
};

// Kinds 5 to 16 are the PDF named actions, in the order of
// DestinationKindFromNamedAction.
enum class DestinationKind : int32_t {
    None = 0,
    ScrollTo = 1,
    LaunchURL = 2,
    LaunchEmbedded = 3,
    LaunchFile = 4,
    NextPage = 5,
    PrevPage = 6,
    FirstPage = 7,
    LastPage = 8,
    FindDialog = 9,
    FullScreen = 10,
    GoBack = 11,
    GoForward = 12,
    GoToPageDialog = 13,
    PrintDialog = 14,
    SaveAsDialog = 15,
    ZoomToDialog = 16,
};

// The kind of a PDF named action ("NextPage", "Print", ...), compared
// exactly; None for any other name and for null.
DestinationKind DestinationKindFromNamedAction(const char* name);

// A coordinate a destination does not give.
constexpr double kUnsetCoord = -999.9;

class PageDestination;

class PageElement {
  public:
    virtual ~PageElement() = default;
    virtual PageElementKind GetKind() = 0;
    // First page 1.
    virtual int GetPageNumber() = 0;
    // In page coordinates.
    virtual DoubleRect GetBounds() = 0;
    // New text (caller) or null.
    virtual wchar_t* GetValueText() = 0;
    virtual uint32_t GetFlags() { return 0; }
    virtual bool CanConfirmSigning() { return true; }
    virtual bool CanMove() { return true; }
    virtual bool CanDelete() { return true; }
    virtual void MoveBy(double dx, double dy) {
        (void)dx;
        (void)dy;
    }
    // Owned by the element, or null.
    virtual PageDestination* GetDestination() { return nullptr; }
    // New bitmap (caller) or null.
    virtual PageBitmap* RenderImage() { return nullptr; }
};

class PageDestination {
  public:
    virtual ~PageDestination() = default;
    virtual DestinationKind GetKind() = 0;
    // 0 when there is none.
    virtual int GetTargetPage() = 0;
    virtual DoubleRect GetTargetRect() = 0;
    // New URL or file name (caller), or null.
    virtual wchar_t* GetTargetValue() { return nullptr; }
    // New destination name (caller), or null.
    virtual wchar_t* GetTargetName() { return nullptr; }
    virtual bool ExportEmbeddedFile(LinkSaverUI& saver) {
        (void)saver;
        return false;
    }
};

// A class that is both an element and a destination has two GetKind
// questions to answer with different types; these give each its own name.
class PageElementOfKind : public PageElement {
  public:
    PageElementKind GetKind() final { return GetElementKind(); }

  protected:
    virtual PageElementKind GetElementKind() = 0;
};

class PageDestinationOfKind : public PageDestination {
  public:
    DestinationKind GetKind() final { return GetDestinationKind(); }

  protected:
    virtual DestinationKind GetDestinationKind() = 0;
};

// A node of the outline tree. Children and following siblings are owned;
// deleting a node deletes its whole subtree and the siblings after it,
// without recursion however deep or long the tree is.
class DocTocItem {
  public:
    // Takes the malloc'ed title.
    explicit DocTocItem(wchar_t* title, int pageNo = 0) : title(title), pageNo(pageNo) {}
    DocTocItem(const DocTocItem&) = delete;
    DocTocItem& operator=(const DocTocItem&) = delete;
    virtual ~DocTocItem();
    // Owned by the node, or null.
    virtual PageDestination* GetDestination() = 0;

    // On the first node of a sibling chain: the chain's last node, so that
    // appending takes constant time; null until a second node is appended.
    DocTocItem* lastSibling = nullptr;
    wchar_t* title = nullptr;
    bool open = false;
    // 0 when the node leads to no page.
    int pageNo = 0;
    // Running number within one tree, from 1.
    int id = 0;
    DocTocItem* child = nullptr;
    DocTocItem* next = nullptr;
};

class PdfSignature;

// A node of the signatures tree; same ownership as DocTocItem.
class DocTosItem {
  public:
    explicit DocTosItem(wchar_t* title, int pageNo = 0) : title(title), pageNo(pageNo) {}
    DocTosItem(const DocTosItem&) = delete;
    DocTosItem& operator=(const DocTosItem&) = delete;
    virtual ~DocTosItem();
    virtual PageDestination* GetDestination() = 0;

    DocTosItem* lastSibling = nullptr;
    wchar_t* title = nullptr;
    bool open = false;
    // Page of the signature field; 0 for detail lines.
    int pageNo = 0;
    int id = 0;
    // The panel shows an icon chosen by status.
    bool hasStatusIcon = false;
    // Overall status of the signature: 1 valid, -5 unsigned field, -10
    // unsupported SubFilter, other values from verification.
    int status = 0;
    // Only on the "Signature Details..." node; not owned.
    vpdf_signature_info* signatureInfo = nullptr;
    DocTosItem* child = nullptr;
    DocTosItem* next = nullptr;
    // The field this node stands for (top node and "Signature field on
    // page" node); not owned.
    PdfSignature* signature = nullptr;
};

// A link area on a page, or the target of an outline entry or a named
// destination (pageNo -1 for those).
class PdfLink : public PageElementOfKind, public PageDestinationOfKind {
  public:
    PdfLink(PdfEngineImpl* engine, LinkDest* link, DoubleRect rect, int pageNo = -1, DoublePoint pt = DoublePoint())
        : engine(engine), link(link), rect(rect), pageNo(pageNo), pt(pt) {}

    int GetPageNumber() override { return pageNo; }
    DoubleRect GetBounds() override { return rect; }
    wchar_t* GetValueText() override;
    PageDestination* GetDestination() override { return this; }

    int GetTargetPage() override;
    DoubleRect GetTargetRect() override;
    wchar_t* GetTargetValue() override { return GetValueText(); }
    wchar_t* GetTargetName() override;
    bool ExportEmbeddedFile(LinkSaverUI& saver) override;

    PdfEngineImpl* engine;
    // Lives in the page's link list or the outline; not owned.
    LinkDest* link;
    // Normalised: see DoubleRect::FromXY.
    DoubleRect rect;
    int pageNo;
    // Where GetElementAt found the element; 0, 0 otherwise.
    DoublePoint pt;

  protected:
    PageElementKind GetElementKind() override { return PageElementKind::Link; }
    DestinationKind GetDestinationKind() override;
};

// An image drawn on a page.
class PdfImage : public PageElement {
  public:
    PdfImage(PdfEngineImpl* engine, int pageNo, DoubleRect rect, int imageIndex)
        : engine(engine), pageNo(pageNo), rect(rect), imageIndex(imageIndex) {}

    PageElementKind GetKind() override { return PageElementKind::Image; }
    int GetPageNumber() override { return pageNo; }
    DoubleRect GetBounds() override { return rect; }
    wchar_t* GetValueText() override { return nullptr; }
    PageBitmap* RenderImage() override;

    PdfEngineImpl* engine;
    int pageNo;
    DoubleRect rect;
    // Position in the page's image list.
    int imageIndex;
};

// The "Contents" text of an annotation.
class PdfComment : public PageElement {
  public:
    // Copies contents (null allowed).
    PdfComment(const wchar_t* contents, DoubleRect rect, int pageNo);
    PdfComment(const PdfComment&) = delete;
    PdfComment& operator=(const PdfComment&) = delete;
    ~PdfComment() override;

    PageElementKind GetKind() override { return PageElementKind::Comment; }
    int GetPageNumber() override { return annot.pageNo; }
    DoubleRect GetBounds() override { return annot.rect; }
    wchar_t* GetValueText() override;

    // Type None, colour 0.
    UserAnnotation annot;
    wchar_t* contents = nullptr;
};

// A signature form field on a page. Copies share everything they point to
// with the original: the engine's revision chain, widget and records.
class PdfSignature : public PageElementOfKind, public PageDestinationOfKind {
  public:
    PdfSignature() = default;
    PdfSignature(const PdfSignature&) = default;
    PdfSignature& operator=(const PdfSignature&) = default;

    int GetPageNumber() override { return pageNo; }
    DoubleRect GetBounds() override { return rect; }
    wchar_t* GetValueText() override { return nullptr; }
    PageDestination* GetDestination() override { return this; }

    int GetTargetPage() override { return pageNo; }
    DoubleRect GetTargetRect() override { return rect; }

    // Bytes of the file the signature covers (the end of its last byte
    // range), read once; 0 for a field without ByteRange, -1 while the
    // library cannot read it.
    int GetRevisionSize();
    // The signed revision ends at most 5 bytes before the end of the file.
    bool CoversWholeDocument();
    // Where the revision this signature signs begins: the revision whose
    // "%%EOF" its byte ranges end at, as the file's structure bounds its
    // revisions (pdf_file_revisions), begins where the one before it ends.
    // -1 when its ranges end no revision of the file (or it has none).
    int GetFieldRevisionStart();

    // The engine whose document holds the widget; not owned.
    PdfEngineImpl* engine = nullptr;
    int pageNo = 0;
    DoubleRect rect;
    // Bytes of the revision the signature covers; -1 until first asked.
    int revisionSize = -1;
    // The revision chain: earlier and later signatures, and on the first one
    // the chain's last.
    PdfSignature* prev = nullptr;
    PdfSignature* next = nullptr;
    PdfSignature* last = nullptr;
    // The widget on the page; null for a signed field of the form whose
    // widget no page shows (a later revision took it off).
    pdf_annot* widget = nullptr;
    // The field dictionary when it is not the widget's own (the form lists
    // the widget under the field's /Kids and the widget has no /Parent, or
    // there is no widget); kept by the engine. Null otherwise.
    pdf_obj* field = nullptr;
    // The object the signature is read from: field, else the widget's.
    pdf_obj* FieldObj() const;
    // The field's V dictionary; null for an unsigned field. Kept by the
    // engine until it closes (it outlives the document's lock, and parsed
    // objects nothing else holds are let go of as pages are read).
    pdf_obj* signatureDict = nullptr;
    // A tree node has been built for it.
    bool verified = false;
    int status = 0;
    // From the verification cache, not owned; or null.
    vpdf_signature_info* info = nullptr;

  protected:
    PageElementKind GetElementKind() override { return PageElementKind::Signature; }
    // A field without area is nothing to scroll to.
    DestinationKind GetDestinationKind() override {
        return rect.dx != 0 && rect.dy != 0 ? DestinationKind::ScrollTo : DestinationKind::None;
    }
};

// The preview of a seal being placed: one placement of the engine's
// preview-seal list, which the signing workflow owns. The workflow moves it
// around and confirms or deletes it, as far as its flag word allows.
class PdfPreviewSig : public PageElement {
  public:
    // The engine (null allowed) serialises reading and moving the placement
    // with the page renderer, which reads it on its own thread.
    PdfPreviewSig(PdfEngineImpl* engine, SigPos* seal) : engine(engine), seal(seal) {}

    PageElementKind GetKind() override { return PageElementKind::SealPreview; }
    int GetPageNumber() override;
    // Recomputes the placement's rectangle from its image and point first.
    DoubleRect GetBounds() override;
    wchar_t* GetValueText() override { return nullptr; }
    uint32_t GetFlags() override;
    bool CanConfirmSigning() override { return !(GetFlags() & kSealNoConfirm); }
    bool CanMove() override { return !(GetFlags() & kSealNoMove); }
    bool CanDelete() override { return !(GetFlags() & kSealNoDelete); }
    // Moves the placement's point.
    void MoveBy(double dx, double dy) override;

    static constexpr uint32_t kSealNoConfirm = 0x1;
    static constexpr uint32_t kSealNoMove = 0x2;
    static constexpr uint32_t kSealNoDelete = 0x4;

    PdfEngineImpl* engine;
    // Not owned.
    SigPos* seal;
};

// A named destination's target.
class SimpleDest : public PageDestination {
  public:
    SimpleDest(int pageNo, DoubleRect rect) : pageNo(pageNo), rect(rect) {}

    DestinationKind GetKind() override { return DestinationKind::ScrollTo; }
    int GetTargetPage() override { return pageNo; }
    DoubleRect GetTargetRect() override { return rect; }

    int pageNo;
    DoubleRect rect;
};

// An outline or attachment entry.
class PdfTocItem : public DocTocItem {
  public:
    PdfTocItem(wchar_t* title, PdfEngineImpl* engine, LinkDest* dest)
        : DocTocItem(title), link(engine, dest, DoubleRect(), -1) {}

    PageDestination* GetDestination() override { return &link; }

    PdfLink link;
};

class PdfTosItem : public DocTosItem {
  public:
    explicit PdfTosItem(wchar_t* title, int pageNo = 0) : DocTosItem(title, pageNo) {}

    // A click on the node scrolls to its field.
    PageDestination* GetDestination() override;
};
