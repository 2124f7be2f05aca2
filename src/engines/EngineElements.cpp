// Page elements, destinations and tree nodes.
#include "engines/EngineElements.h"

#include "base/TextOps.h"
#include "engines/PdfEngine.h"
#include "seal/pdf-sigpos.h"

#include <cstdlib>

namespace {

// In the order of DestinationKind 5 to 16.
constexpr const char* kNamedActions[] = {
    "NextPage", "PrevPage",  "FirstPage", "LastPage", "Find",   "FullScreen",
    "GoBack",   "GoForward", "GoToPage",  "Print",    "SaveAs", "ZoomTo",
};

// Deletes a tree given by its first node, following both child and next,
// with constant stack depth: a node's child is rotated to its place (the
// child's siblings become the node's new child) until the node has none;
// then the node goes and its next sibling takes its place. Each node is
// deleted with child and next cleared, so its destructor stops there.
template <typename Node>
void DeleteNodes(Node* node) {
    while (node) {
        if (node->child) {
            Node* c = node->child;
            node->child = c->next;
            c->next = node;
            node = c;
        } else {
            Node* n = node->next;
            node->next = nullptr;
            delete node;
            node = n;
        }
    }
}

// The rest of a node's subtree and its following siblings.
template <typename Node>
void DeleteSubtreeAndSiblings(Node* self) {
    Node* c = self->child;
    Node* n = self->next;
    self->child = nullptr;
    self->next = nullptr;
    DeleteNodes(c);
    DeleteNodes(n);
}

}  // namespace

DestinationKind DestinationKindFromNamedAction(const char* name) {
    if (!name) {
        return DestinationKind::None;
    }
    for (size_t i = 0; i < sizeof(kNamedActions) / sizeof(kNamedActions[0]); i++) {
        if (text::Equal(name, kNamedActions[i])) {
            return (DestinationKind)((int)DestinationKind::NextPage + (int)i);
        }
    }
    return DestinationKind::None;
}

DocTocItem::~DocTocItem() {
    DeleteSubtreeAndSiblings(this);
    free(title);
}

DocTosItem::~DocTosItem() {
    DeleteSubtreeAndSiblings(this);
    free(title);
}

PageDestination* PdfTosItem::GetDestination() {
    return signature;
}

PdfComment::PdfComment(const wchar_t* contents, DoubleRect rect, int pageNo) : contents(text::DupW(contents)) {
    annot.type = UserAnnotationType::None;
    annot.pageNo = pageNo;
    annot.rect = rect;
    annot.color = UserAnnotationColor{};
}

PdfComment::~PdfComment() {
    free(contents);
}

wchar_t* PdfComment::GetValueText() {
    return text::DupW(contents);
}

// PdfLink's answers come from the engine's link code (PdfLinks.cpp).

PageBitmap* PdfImage::RenderImage() {
    return engine ? engine->RenderImageOfPage(pageNo, rect, imageIndex) : nullptr;
}

namespace {

// The renderer reads placements under the engine's context lock; changes
// made through an element take the same lock.
class PreviewGuard {
  public:
    explicit PreviewGuard(PdfEngineImpl* engine) : engine(engine) {
        if (engine) {
            engine->contextLock.lock();
        }
    }
    ~PreviewGuard() {
        if (engine) {
            engine->contextLock.unlock();
        }
    }
    PreviewGuard(const PreviewGuard&) = delete;
    PreviewGuard& operator=(const PreviewGuard&) = delete;

  private:
    PdfEngineImpl* engine;
};

}  // namespace

int PdfPreviewSig::GetPageNumber() {
    PreviewGuard guard(engine);
    return seal ? seal->page_no : 0;
}

DoubleRect PdfPreviewSig::GetBounds() {
    PreviewGuard guard(engine);
    if (!seal) {
        return DoubleRect();
    }
    CalculateSigPosRect(seal);
    return DoubleRect::FromXY(seal->x0, seal->y0, seal->x1, seal->y1);
}

uint32_t PdfPreviewSig::GetFlags() {
    PreviewGuard guard(engine);
    return seal ? seal->flags : 0;
}

void PdfPreviewSig::MoveBy(double dx, double dy) {
    PreviewGuard guard(engine);
    if (seal) {
        seal->x += (float)dx;
        seal->y += (float)dy;
    }
}
