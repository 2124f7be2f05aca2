// Page elements, destinations and the outline and signature tree nodes.
#include "engines/EngineElements.h"

#include "base/TextOps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pthread.h>

namespace {

// Counts destructor runs of both node types. Each test resets it to zero before deleting, so the
// count covers only the tree deleted in that test.
int gDeleted = 0;

// A table-of-contents node whose destructor adds one to gDeleted, so a test can tell whether
// deleting the root reached every node. It has no destination to give.
class CountedToc : public DocTocItem {
  public:
    CountedToc() : DocTocItem(text::DupW(L"entry")) {}
    ~CountedToc() override { gDeleted++; }
    PageDestination* GetDestination() override { return nullptr; }
};

// The signature-tree counterpart of CountedToc: it adds one to gDeleted on destruction, so the
// same shapes can be checked for both node types.
class CountedTos : public PdfTosItem {
  public:
    CountedTos() : PdfTosItem(text::DupW(L"line")) {}
    ~CountedTos() override { gDeleted++; }
};

// Siblings is one long next chain and ChildChain one long child chain. Zigzag alternates the two,
// and Comb hangs one leaf child off each node of a long sibling chain.
enum class Shape { Siblings, ChildChain, Zigzag, Comb };

// n nodes in one of a few shapes that a naive destructor recurses on.
template <typename Node>
Node* BuildTree(Shape shape, int n) {
    Node* root = new Node();
    Node* cur = root;
    for (int i = 1; i < n; i++) {
        Node* node = new Node();
        // Under Zigzag, even i goes down as a child and odd i goes across as a sibling. With n =
        // 5: node 1 is root's sibling, 2 is 1's child, 3 is 2's sibling and 4 is 3's child.
        bool asChild = shape == Shape::ChildChain || (shape == Shape::Zigzag && i % 2 == 0);
        // Comb does not advance cur on odd i, so each chain node gets a leaf child first and then
        // its next sibling. With n = 5: root.child = 1, root.next = 2, 2.child = 3, 2.next = 4.
        if (shape == Shape::Comb) {
            // Every node has one child and one next sibling.
            if (i % 2 == 1) {
                cur->child = node;
            } else {
                cur->next = node;
                cur = node;
            }
            continue;
        }
        if (asChild) {
            cur->child = node;
        } else {
            cur->next = node;
            // root->lastSibling is written only while cur is still the root, which happens only
            // when node 1 is attached. After that cur has moved on down the chain.
            if (cur == root) {
                root->lastSibling = node;
            }
        }
        cur = node;
    }
    return root;
}

// The job is handed to the thread by pointer. It lives in DeleteOnSmallStack's parameter, which
// stays valid because the thread is joined before that function returns.
struct DeleteJob {
    Shape shape;
    bool tos;
    int n;
};

// Both building and deleting run on the small-stack thread. BuildTree is a loop, so only a
// destructor that recurses per node can exhaust that stack.
void* RunDelete(void* arg) {
    auto* job = (DeleteJob*)arg;
    if (job->tos) {
        delete BuildTree<CountedTos>(job->shape, job->n);
    } else {
        delete BuildTree<CountedToc>(job->shape, job->n);
    }
    return nullptr;
}

// Deletes on a thread with a small stack, so that deleting by recursion
// fails instead of passing on a large main stack.
void DeleteOnSmallStack(DeleteJob job) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // The stack is limited to 128 KB. A destructor recursing once per level over 100000 nodes in
    // ChildChain would need 100000 nested frames and overflow it.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, RunDelete, &job), 0);
    ASSERT_EQ(pthread_join(t, nullptr), 0);
    pthread_attr_destroy(&attr);
}

// The test covers each node type with each of the four shapes. gDeleted must equal n afterwards,
// so every node was destroyed exactly once and none was skipped.
TEST(TocItem, DeepAndLongTreesDeleteWithoutRecursion) {
    const int n = 100000;
    for (bool tos : {false, true}) {
        for (Shape shape : {Shape::Siblings, Shape::ChildChain, Shape::Zigzag, Shape::Comb}) {
            gDeleted = 0;
            DeleteOnSmallStack(DeleteJob{shape, tos, n});
            EXPECT_EQ(gDeleted, n) << "shape " << (int)shape << (tos ? " tos" : " toc");
        }
    }
}

// Five nodes: root, its child, that child's sibling, the sibling's own child, and root's sibling.
// Deleting root must free children and next siblings at every depth.
TEST(TocItem, SubtreeOfOneNodeIsDeletedWithIt) {
    gDeleted = 0;
    CountedToc* root = new CountedToc();
    root->child = new CountedToc();
    root->child->next = new CountedToc();
    root->child->next->child = new CountedToc();
    root->next = new CountedToc();
    delete root;
    EXPECT_EQ(gDeleted, 5);
}

// A freshly made PdfTocItem answers with its embedded link member. That link starts at page -1
// with an empty rect and no record, while the item's own pageNo is 0.
TEST(TocItem, PdfTocItemLeadsThroughItsLink) {
    PdfTocItem item(text::DupW(L"Chapter"), nullptr, nullptr);
    EXPECT_EQ(item.GetDestination(), static_cast<PageDestination*>(&item.link));
    EXPECT_EQ(item.link.pageNo, -1);
    EXPECT_EQ(item.link.rect, DoubleRect());
    EXPECT_EQ(item.link.link, nullptr);
    EXPECT_EQ(item.pageNo, 0);
    EXPECT_EQ(item.lastSibling, nullptr);
}

// Without an attached signature there is no destination. Once one is attached, the signature
// object itself is returned, and it scrolls to its own page.
TEST(TosItem, DestinationIsTheNodesSignature) {
    PdfTosItem node(text::DupW(L"Signed by: someone"), 2);
    EXPECT_EQ(node.GetDestination(), nullptr);
    PdfSignature sig;
    sig.pageNo = 2;
    sig.rect = DoubleRect(10, 20, 100, 50);
    node.signature = &sig;
    PageDestination* dest = node.GetDestination();
    ASSERT_EQ(dest, static_cast<PageDestination*>(&sig));
    EXPECT_EQ(dest->GetKind(), DestinationKind::ScrollTo);
    EXPECT_EQ(dest->GetTargetPage(), 2);
}

// Matching is exact. Lowercase, a trailing space, an empty string and null all give None.
TEST(DestinationKind, NamedActions) {
    struct Case {
        const char* name;
        DestinationKind kind;
    } cases[] = {
        {"NextPage", DestinationKind::NextPage},
        {"PrevPage", DestinationKind::PrevPage},
        {"FirstPage", DestinationKind::FirstPage},
        {"LastPage", DestinationKind::LastPage},
        {"Find", DestinationKind::FindDialog},
        {"FullScreen", DestinationKind::FullScreen},
        {"GoBack", DestinationKind::GoBack},
        {"GoForward", DestinationKind::GoForward},
        {"GoToPage", DestinationKind::GoToPageDialog},
        {"Print", DestinationKind::PrintDialog},
        {"SaveAs", DestinationKind::SaveAsDialog},
        {"ZoomTo", DestinationKind::ZoomToDialog},
        {"nextpage", DestinationKind::None},
        {"NextPage ", DestinationKind::None},
        {"", DestinationKind::None},
        {nullptr, DestinationKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DestinationKindFromNamedAction(c.name), c.kind) << (c.name ? c.name : "(null)");
    }
    // Pins ZoomToDialog at 16, so reordering the enum shows up here.
    EXPECT_EQ((int)DestinationKind::ZoomToDialog, 16);
}

// DoubleRect takes x, y, dx and dy. A zero width or zero height gives kind None, yet page, bounds
// and rect are still reported unchanged.
TEST(ElementSignature, DestinationKindNeedsAnArea) {
    struct Case {
        DoubleRect rect;
        DestinationKind kind;
    } cases[] = {
        {DoubleRect(10, 20, 100, 50), DestinationKind::ScrollTo},
        {DoubleRect(10, 20, 0, 50), DestinationKind::None},
        {DoubleRect(10, 20, 100, 0), DestinationKind::None},
        {DoubleRect(0, 0, 0, 0), DestinationKind::None},
    };
    for (const Case& c : cases) {
        PdfSignature sig;
        sig.pageNo = 3;
        sig.rect = c.rect;
        PageElement* el = &sig;
        EXPECT_EQ(el->GetKind(), PageElementKind::Signature);
        EXPECT_EQ(el->GetPageNumber(), 3);
        EXPECT_EQ(el->GetBounds(), c.rect);
        PageDestination* dest = el->GetDestination();
        ASSERT_EQ(dest, static_cast<PageDestination*>(&sig));
        EXPECT_EQ(dest->GetKind(), c.kind) << c.rect.dx << "x" << c.rect.dy;
        EXPECT_EQ(dest->GetTargetPage(), 3);
        EXPECT_EQ(dest->GetTargetRect(), c.rect);
        EXPECT_EQ(dest->GetTargetValue(), nullptr);
        EXPECT_EQ(dest->GetTargetName(), nullptr);
    }
}

// The copy keeps every field of the source, including the prev link into the chain. The pointer
// values are fixed numbers that are only compared, never dereferenced.
TEST(ElementSignature, CopySharesTheEnginesChain) {
    PdfSignature first, second;
    first.next = &second;
    first.last = &second;
    second.prev = &first;
    second.revisionSize = 4711;
    second.verified = true;
    second.status = -10;
    second.widget = reinterpret_cast<pdf_annot*>(0x1000);
    second.signatureDict = reinterpret_cast<pdf_obj*>(0x2000);
    second.info = reinterpret_cast<vpdf_signature_info*>(0x3000);

    PdfSignature copy(second);
    EXPECT_EQ(copy.prev, &first);
    EXPECT_EQ(copy.revisionSize, 4711);
    EXPECT_TRUE(copy.verified);
    EXPECT_EQ(copy.status, -10);
    EXPECT_EQ(copy.widget, second.widget);
    EXPECT_EQ(copy.signatureDict, second.signatureDict);
    EXPECT_EQ(copy.info, second.info);
    // The copy's destination is the copy itself, not the object it was copied from.
    EXPECT_EQ(static_cast<PageElement&>(copy).GetDestination(), static_cast<PageDestination*>(&copy));

    PdfSignature fresh;
    // A default-made signature starts with revisionSize -1.
    EXPECT_EQ(fresh.revisionSize, -1);
}

// Null contents give null. Otherwise each call returns a new allocation that is distinct from
// contents and from earlier calls, and the caller frees it with free().
TEST(ElementComment, ValueTextIsANewCopyOrNull) {
    PdfComment none(nullptr, DoubleRect(1, 2, 3, 4), 5);
    EXPECT_EQ(none.GetValueText(), nullptr);

    PdfComment note(L"Look here", DoubleRect(1, 2, 3, 4), 5);
    PageElement* el = &note;
    EXPECT_EQ(el->GetKind(), PageElementKind::Comment);
    EXPECT_EQ(el->GetPageNumber(), 5);
    EXPECT_EQ(el->GetBounds(), DoubleRect(1, 2, 3, 4));
    EXPECT_EQ(note.annot.type, UserAnnotationType::None);
    EXPECT_EQ(note.annot.color, UserAnnotationColor{});
    wchar_t* a = el->GetValueText();
    wchar_t* b = el->GetValueText();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, L"Look here");
    EXPECT_NE(a, b);
    EXPECT_NE(a, note.contents);
    free(a);
    free(b);
    // The element answers as every element does where it has nothing to say.
    EXPECT_EQ(el->GetFlags(), 0u);
    // These are the base PageElement answers, which PdfComment does not change: no flags, every
    // permission true, no destination and no image.
    EXPECT_TRUE(el->CanConfirmSigning() && el->CanMove() && el->CanDelete());
    EXPECT_EQ(el->GetDestination(), nullptr);
    EXPECT_EQ(el->RenderImage(), nullptr);
}

TEST(ElementLink, IsItsOwnDestination) {
    // FromXY(100, 50, 20, 10) is normalised so the smaller corner comes first: x = 20, y = 10, dx
    // = 80, dy = 40. The point (30, 20) is the click position.
    PdfLink link(nullptr, nullptr, DoubleRect::FromXY(100, 50, 20, 10), 4, DoublePoint(30, 20));
    PageElement* el = &link;
    EXPECT_EQ(el->GetKind(), PageElementKind::Link);
    EXPECT_EQ(el->GetPageNumber(), 4);
    EXPECT_EQ(el->GetBounds(), DoubleRect(20, 10, 80, 40));
    PageDestination* dest = el->GetDestination();
    EXPECT_EQ(dest, static_cast<PageDestination*>(&link));
    // Without a destination record there is nothing to follow.
    EXPECT_EQ(dest->GetKind(), DestinationKind::None);
    // With a null record the target page is 0 and all four rect coordinates are kUnsetCoord.
    EXPECT_EQ(dest->GetTargetPage(), 0);
    EXPECT_EQ(dest->GetTargetRect(), DoubleRect(kUnsetCoord, kUnsetCoord, kUnsetCoord, kUnsetCoord));
    EXPECT_EQ(dest->GetTargetValue(), nullptr);
}

// A SimpleDest scrolls even to an empty rect, and DoubleRect() equals DoubleRect(0, 0, 0, 0).
TEST(Destination, SimpleDestScrollsAlways) {
    SimpleDest dest(7, DoubleRect(0, 0, 0, 0));
    EXPECT_EQ(dest.GetKind(), DestinationKind::ScrollTo);
    EXPECT_EQ(dest.GetTargetPage(), 7);
    EXPECT_EQ(dest.GetTargetRect(), DoubleRect());
    EXPECT_EQ(dest.GetTargetName(), nullptr);
}

// With a null first argument the image still reports its kind, page and bounds, but has no value
// text and no destination.
TEST(ElementImage, KindPageAndBounds) {
    PdfImage img(nullptr, 2, DoubleRect(5, 6, 7, 8), 0);
    PageElement* el = &img;
    EXPECT_EQ(el->GetKind(), PageElementKind::Image);
    EXPECT_EQ(el->GetPageNumber(), 2);
    EXPECT_EQ(el->GetBounds(), DoubleRect(5, 6, 7, 8));
    EXPECT_EQ(el->GetValueText(), nullptr);
    EXPECT_EQ(el->GetDestination(), nullptr);
}

}  // namespace
