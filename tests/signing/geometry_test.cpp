// Seal placements: the seal rectangle, the cross-page pieces with their
// shares, offsets, page ranges and random splits, on plain, rotated and
// shifted pages and in turned views; the extend-window mirror and the seal
// preview's fitting.

#include "signing/CrossPageSeal.h"
#include "signing/ExtendWindow.h"
#include "signing/SealImage.h"
#include "signing/SigPos.h"
#include "signing_fixtures.h"

#include <cmath>
#include <mutex>

using namespace signfx;

namespace {

// Frees the placements through FreeSigPosList when a test scope ends, including when an ASSERT
// returns early.
struct Pieces {
    GrowArray<SigPos*> list;
    ~Pieces() { FreeSigPosList(&list); }
};

// The piece's rectangle in PDF user space, as the signature core writes it.
fz_rect UserRect(PdfEngineImpl& e, const SigPos* pos) {
    // The mutool context is shared by the engine, so the page's transform is read only while
    // contextLock is held.
    fz_context* ctx = e.Ctx();
    std::lock_guard<ContextLock> guard(e.contextLock);
    fz_rect mediabox;
    fz_matrix ctm;
    // pdf_page_obj_transform yields the matrix from user space to page space, taking in /Rotate
    // and the MediaBox origin. Its inverse maps the SigPos corners back into user space, and
    // fz_transform_rect returns their bounding box.
    pdf_page_obj_transform(ctx, pos->page->obj, &mediabox, &ctm);
    return fz_transform_rect(fz_make_rect(pos->x0, pos->y0, pos->x1, pos->y1), fz_invert_matrix(ctm));
}

float Width(const SigPos* p) {
    return p->x1 - p->x0;
}

}  // namespace

// Each case expects points = pixels / dpi * 72, with the sides swapped for rotations 90 and 270.
// For example, 472 pixels at 300 dpi give 113.28 points, and 236 pixels give 56.64 points.
TEST(SealRect, SizeFromPixelsAndResolution) {
    struct Case {
        int w, h;
        float dpi;
        int rotation;
        float width, height;
    } cases[] = {
        {472, 472, 300, 0, 113.28f, 113.28f},
        {472, 236, 300, 90, 56.64f, 113.28f},
        {472, 236, 300, 270, 56.64f, 113.28f},
        {96, 96, 96, 0, 72, 72},
        // The height takes the horizontal resolution too.
        {100, 50, 72, 180, 100, 50},
    };
    for (const Case& c : cases) {
        // Only x, y and rotation are set; value-initialisation zeroes the rest, so the rectangle
        // depends on nothing else.
        SigPos pos{};
        pos.x = 300;
        pos.y = 400;
        pos.rotation = c.rotation;
        float w, h;
        SealSizeFromPixels(c.w, c.h, c.dpi, &w, &h);
        SetSigPosRect(&pos, w, h);
        EXPECT_FLOAT_EQ(pos.x1 - pos.x0, c.width) << c.w << "x" << c.h << " rot " << c.rotation;
        EXPECT_FLOAT_EQ(pos.y1 - pos.y0, c.height) << c.w << "x" << c.h << " rot " << c.rotation;
        // Whatever the rotation, SetSigPosRect keeps the rectangle centred on (x, y).
        EXPECT_FLOAT_EQ((pos.x0 + pos.x1) / 2, 300);
        EXPECT_FLOAT_EQ((pos.y0 + pos.y1) / 2, 400);
    }
    SigPos pos{};
    pos.x = 300;
    pos.y = 400;
    float w, h;
    SealSizeFromPixels(472, 472, 300, &w, &h);
    SetSigPosRect(&pos, w, h);
    // Half of 113.28 is 56.64, so the corners are 300 and 400 minus and plus 56.64.
    EXPECT_NEAR(pos.x0, 243.36f, 1e-3);
    EXPECT_NEAR(pos.y0, 343.36f, 1e-3);
    EXPECT_NEAR(pos.x1, 356.64f, 1e-3);
    EXPECT_NEAR(pos.y1, 456.64f, 1e-3);
    // The cases agree with (360 - view) % 360; the cross-page test below checks that same formula.
    EXPECT_EQ(SigPosRotationForView(90), 270);
    EXPECT_EQ(SigPosRotationForView(0), 0);
    EXPECT_EQ(SigPosRotationForView(270), 90);
}

TEST(SealRect, AllPlacementsTakeTheImageAndLoadTheirPages) {
    auto e = Open("a4_10.pdf");
    ASSERT_TRUE(e);
    SealImage seal(e.get(), "seal472.png");
    SealImage plain(e.get(), "seal_nophys.png");
    ASSERT_TRUE(seal.image && plain.image);
    EngineSealView view(e.get(), 0);
    Pieces p;
    // Pages 2 and 7 are chosen so that neither is loaded beforehand, and both must be loaded by
    // the call.
    for (int page : {2, 7}) {
        SigPos* pos = NewSigPos();
        pos->page_no = page;
        pos->x = 100;
        pos->y = 200;
        p.list.Append(pos);
    }
    EXPECT_EQ(CalculateAllSigPosRect(&view, &p.list, seal.image), 0);
    for (SigPos* pos : p.list) {
        // Loading the page again must return the very page object that CalculateAllSigPosRect
        // stored.
        EXPECT_EQ(pos->page, e->LoadPdfPage(pos->page_no, true, false));
        EXPECT_NEAR(Width(pos), 113.28f, 1e-3);
        // The centre is y = 200 and the seal is 113.28 high, so the top edge is 200 - 56.64.
        EXPECT_NEAR(pos->y0, 200 - 56.64f, 1e-3);
    }
    // A PNG without a resolution counts at 96 dpi: 96 x 48 pixels are 72 x 36.
    float w, h;
    SealSizeInPoints(plain.image, &w, &h);
    EXPECT_FLOAT_EQ(w, 72);
    EXPECT_FLOAT_EQ(h, 36);
}

TEST(SealRect, PlacementsOnRotatedAndShiftedPages) {
    auto e = Open("mixed.pdf");
    ASSERT_TRUE(e);
    // 96 x 48 pixels at 96 dpi: 72 x 36 points.
    SealImage seal(e.get(), "seal_nophys.png");
    // The expected rectangles are in PDF user space, obtained through UserRect. On page 1, screen
    // y 400 becomes 842 - 400 = 442 because user space counts up from the bottom.
    struct Case {
        int page, viewRotation;
        fz_rect user;
    } cases[] = {
        {1, 0, {264, 442 - 18, 336, 442 + 18}},
        // The page shown turned by 90: upright on screen, across in the file.
        {2, 0, {400 - 18, 300 - 36, 400 + 18, 300 + 36}},
        // MediaBox from (100, 200).
        {3, 0, {364, 642 - 18, 436, 642 + 18}},
        // A view turned by 90 swaps the seal's sides in page space.
        {1, 90, {300 - 18, 442 - 36, 300 + 18, 442 + 36}},
    };
    for (const Case& c : cases) {
        EngineSealView view(e.get(), c.viewRotation);
        Pieces p;
        SigPos* pos = NewSigPos();
        pos->page_no = c.page;
        pos->x = 300;
        pos->y = 400;
        // The placement's rotation comes from the view's rotation, just as an interactive caller
        // would set it.
        pos->rotation = SigPosRotationForView(c.viewRotation);
        p.list.Append(pos);
        ASSERT_EQ(CalculateAllSigPosRect(&view, &p.list, seal.image), 0);
        ASSERT_TRUE(pos->page);
        fz_rect r = UserRect(*e, pos);
        EXPECT_NEAR(r.x0, c.user.x0, 0.01) << "page " << c.page << " view " << c.viewRotation;
        EXPECT_NEAR(r.y0, c.user.y0, 0.01) << "page " << c.page << " view " << c.viewRotation;
        EXPECT_NEAR(r.x1, c.user.x1, 0.01) << "page " << c.page << " view " << c.viewRotation;
        EXPECT_NEAR(r.y1, c.user.y1, 0.01) << "page " << c.page << " view " << c.viewRotation;
    }
}

// W is the seal width, 113.28 points. With f = 0.3 and g = 0.2 on five pages, the three middle
// pages share the remaining 0.5 evenly, each taking 0.5 / 3.
TEST(CrossPage, LeftAndRightShares) {
    auto e = Open("a4_10.pdf");
    ASSERT_TRUE(e);
    SealImage seal(e.get(), "seal472.png");
    EngineSealView view(e.get(), 0);
    const float W = 113.28f, s = 0.5f / 3;
    struct Case {
        bool right;
        int first, last;
        float f, g;
        bool both;
        std::vector<int> pages;
        std::vector<float> shares;
    } cases[] = {
        {true, 1, 5, 0.3f, 0.2f, false, {1, 2, 3, 4, 5}, {0.3f, s, s, s, 0.2f}},
        {false, 1, 5, 0.3f, 0.2f, false, {1, 2, 3, 4, 5}, {0.2f, s, s, s, 0.3f}},
        {true, 2, 8, 0, 0, true, {3, 5, 7}, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}},
        {true, 2, 3, 0, 0, true, {3}, {1}},
        {true, 4, 4, 0, 0, true, {4}, {1}},
        {false, 3, 4, 0.9f, 0, false, {3, 4}, {0.5f, 0.5f}},
        {true, 1, 4, 0.4f, 0, false, {1, 2, 3, 4}, {0.4f, 0.2f, 0.2f, 0.2f}},
    };
    for (const Case& c : cases) {
        Pieces p;
        // The right and left variants are called with the same arguments, and their expectations
        // differ only in which end gets f and which gets g.
        HRESULT hr =
            c.right ? CalculateCrossPageSealPos_Right(&p.list, seal.image, &view, c.first, c.last, c.f, c.g, 0, c.both)
                    : CalculateCrossPageSealPos_Left(&p.list, seal.image, &view, c.first, c.last, c.f, c.g, 0, c.both);
        ASSERT_EQ(hr, 0) << c.first << "-" << c.last;
        ASSERT_EQ(p.list.Len(), c.pages.size()) << c.first << "-" << c.last;
        float total = 0;
        for (size_t i = 0; i < c.pages.size(); i++) {
            SigPos* pos = p.list[i];
            // Pieces are identified by their loaded page; page_no is left at 0 and the page number
            // is read back through GetPageNo.
            EXPECT_EQ(e->GetPageNo(pos->page), c.pages[i]);
            EXPECT_EQ(pos->page_no, 0);
            EXPECT_NEAR(Width(pos) / W, c.shares[i], 1e-4) << "piece " << i;
            // On the page's edge, the full seal height, centred on the edge.
            EXPECT_NEAR(c.right ? pos->x1 : pos->x0, c.right ? 595 : 0, 1e-3);
            EXPECT_NEAR(pos->y1 - pos->y0, W, 1e-3);
            // An offset of 0 centres each piece on the edge's midpoint, 842 / 2 = 421.
            EXPECT_NEAR((pos->y0 + pos->y1) / 2, 421, 1e-3);
            total += Width(pos) / W;
        }
        // Whatever the split, the shares of all pieces add up to the whole seal.
        EXPECT_NEAR(total, 1, 1e-4);
    }
}

TEST(CrossPage, RefusedSharesRangesAndOffsets) {
    auto e = Open("a4_10.pdf");
    ASSERT_TRUE(e);
    SealImage seal(e.get(), "seal472.png");
    EngineSealView view(e.get(), 0);
    struct Case {
        int first, last;
        float f, g, offset;
    } refused[] = {
        {1, 5, 0.6f, 0.5f, 0},   // shares above the whole seal
        {1, 5, -0.2f, 0.1f, 0},  // a negative piece
        {0, 3, 0, 0, 0},         // no page 0
        {4, 2, 0, 0, 0},         // first after last
        {9, 11, 0, 0, 0},        // past the document
        {1, 1, 0, 0, 900},       // offset below the page
        {1, 1, 0, 0, -5},
    };
    // Each bad case must be refused by both sides, with the same error code.
    for (const Case& c : refused) {
        for (bool right : {false, true}) {
            Pieces p;
            HRESULT hr = right ? CalculateCrossPageSealPos_Right(&p.list, seal.image, &view, c.first, c.last, c.f, c.g,
                                                                 c.offset, false)
                               : CalculateCrossPageSealPos_Left(&p.list, seal.image, &view, c.first, c.last, c.f, c.g,
                                                                c.offset, false);
            EXPECT_EQ((uint32_t)hr, 0x80070057u) << c.first << "-" << c.last << " offset " << c.offset;
        }
    }
    Pieces p;
    // Page 11 of a ten-page document is refused, and nothing may be appended to the list.
    EXPECT_EQ((uint32_t)AddOnePieceOnLeft(&view, &p.list, 11, 0, 10, 10), 0x80070057u);
    EXPECT_EQ(p.list.Len(), 0u);
}

TEST(CrossPage, OffsetAlongTheEdge) {
    auto e = Open("a4_10.pdf");
    ASSERT_TRUE(e);
    EngineSealView view(e.get(), 0);
    struct Case {
        float offset, centre;
    } cases[] = {{0, 421}, {0.25f, 210.5f}, {100, 100}, {842, 842}, {1, 1}};
    for (const Case& c : cases) {
        Pieces p;
        ASSERT_EQ(AddOnePieceOnLeft(&view, &p.list, 1, c.offset, 20, 40), 0) << c.offset;
        EXPECT_NEAR((p.list[0]->y0 + p.list[0]->y1) / 2, c.centre, 1e-3) << c.offset;
        // The top edge is 595 wide, so the full-length case passes 595 instead of 842.
        ASSERT_EQ(AddOnePieceOnTop(&view, &p.list, 1, c.offset == 842 ? 595 : c.offset, 40, 20), 0);
        // The same rule on the top edge: 0 gives the midpoint 297.5, 0.25 gives 148.75, and point
        // offsets stay as they are.
        float expected = c.offset == 0 ? 297.5f : c.offset == 0.25f ? 148.75f : c.offset == 842 ? 595 : c.offset;
        EXPECT_NEAR((p.list[1]->x0 + p.list[1]->x1) / 2, expected, 1e-3) << c.offset;
        EXPECT_NEAR(p.list[1]->y0, 0, 1e-3);
    }
}

TEST(CrossPage, RandomSplitsAcrossPages) {
    auto e = Open("a4_10.pdf");
    ASSERT_TRUE(e);
    SealImage seal(e.get(), "seal472.png");
    EngineSealView view(e.get(), 0);
    const float W = 113.28f;
    struct Case {
        float c, d;
        int random;
        // The expected splits fit this rule: clamp the bounds to [0.2, 0.8], then add (random mod
        // span in hundredths) / 100 to the lower bound. For example, 0.35 + (59 % 30) / 100 =
        // 0.64, and 0.2 + (59 % 60) / 100 = 0.79.
        float split;
    } cases[] = {
        {0.5f, 0.5f, 12345, 0.5f},      {0.35f, 0.65f, 0, 0.35f}, {0.35f, 0.65f, 29, 0.64f},
        {0.35f, 0.65f, 30 + 29, 0.64f}, {0.1f, 0.9f, 59, 0.79f},  // bounds become 0.2 and 0.8
        {0.1f, 0.9f, 0, 0.2f},          {0.5f, 0.505f, 7, 0.5f},  // closer than 0.01: no random part
    };
    for (const Case& c : cases) {
        // The injected generator returns the case's fixed value, so the split is predictable.
        SetCrossPageRandom([r = c.random] { return r; });
        Pieces p;
        ASSERT_EQ(CalculateCrossPageSealPos_LeftRight(&p.list, seal.image, &view, 1, 3, c.c, c.d, 0, false), 0);
        // Pages 1 to 3 carry two seals, one across the 1|2 edge and one across 2|3, each made of a
        // right piece and a left piece.
        ASSERT_EQ(p.list.Len(), 4u);
        int pages[] = {1, 2, 2, 3};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(e->GetPageNo(p.list[i]->page), pages[i]);
            // Right edges first, then the next page's left edge.
            EXPECT_NEAR(i % 2 == 0 ? p.list[i]->x1 : p.list[i]->x0, i % 2 == 0 ? 595 : 0, 1e-3);
        }
        EXPECT_NEAR(Width(p.list[0]) / W, c.split, 1e-4) << c.c << " " << c.d << " " << c.random;
        EXPECT_NEAR((Width(p.list[0]) + Width(p.list[1])) / W, 1, 1e-4);
    }
    SetCrossPageRandom([] { return 5; });
    Pieces tb;
    // With random 5 and bounds 0.35 to 0.65, the split is 0.35 + 5 / 100 = 0.40. The offset of 0.5
    // puts the pieces at the middle of the 595-wide edge, x = 297.5.
    ASSERT_EQ(CalculateCrossPageSealPos_TopBottom(&tb.list, seal.image, &view, 2, 4, 0.35f, 0.65f, 0.5f, false), 0);
    ASSERT_EQ(tb.list.Len(), 4u);
    // The first piece sits on page 2's bottom edge (page-space y 842), and the second on page 3's
    // top edge (y 0).
    EXPECT_NEAR(tb.list[0]->y1, 842, 1e-3);
    EXPECT_NEAR((tb.list[0]->y1 - tb.list[0]->y0) / W, 0.40f, 1e-4);
    EXPECT_NEAR(tb.list[1]->y0, 0, 1e-3);
    EXPECT_NEAR((tb.list[1]->y1 - tb.list[1]->y0) / W, 0.60f, 1e-4);
    EXPECT_NEAR((tb.list[1]->x0 + tb.list[1]->x1) / 2, 297.5f, 1e-3);
    // Both sides over pages 2-8: seals across 3|5 and 5|7.
    Pieces both;
    ASSERT_EQ(CalculateCrossPageSealPos_LeftRight(&both.list, seal.image, &view, 2, 8, 0.5f, 0.5f, 0, true), 0);
    std::vector<int> got;
    for (SigPos* pos : both.list) {
        got.push_back(e->GetPageNo(pos->page));
    }
    EXPECT_EQ(got, (std::vector<int>{3, 5, 5, 7}));
    // One page left: the whole seal on its right edge.
    Pieces one;
    ASSERT_EQ(CalculateCrossPageSealPos_LeftRight(&one.list, seal.image, &view, 2, 3, 0.5f, 0.5f, 0, true), 0);
    ASSERT_EQ(one.list.Len(), 1u);
    EXPECT_NEAR(Width(one.list[0]), W, 1e-3);
    // Clears the fixed generator, so later tests do not inherit a fixed split.
    SetCrossPageRandom(nullptr);
}

TEST(CrossPage, RotatedAndShiftedPagesInTurnedViews) {
    auto e = Open("mixed.pdf");
    ASSERT_TRUE(e);
    SealImage seal(e.get(), "seal472.png");
    // With f and g at zero over three pages, each piece takes a third of the seal's width.
    const float W = 113.28f, third = W / 3;
    struct Case {
        int view;
        int page;
        fz_rect user;  // in PDF user space
    } cases[] = {
        {0, 1, {595 - third, 421 - W / 2, 595, 421 + W / 2}},
        // /Rotate 90: the displayed right edge is the page's top.
        {0, 2, {297.5f - W / 2, 842 - third, 297.5f + W / 2, 842}},
        // MediaBox from (100, 200).
        {0, 3, {695 - third, 621 - W / 2, 695, 621 + W / 2}},
        // A view turned by 90 shows the plain page's top on the right.
        {90, 1, {297.5f - W / 2, 842 - third, 297.5f + W / 2, 842}},
        {90, 2, {0, 421 - W / 2, third, 421 + W / 2}},
        {180, 3, {100, 621 - W / 2, 100 + third, 621 + W / 2}},
        {270, 1, {297.5f - W / 2, 0, 297.5f + W / 2, third}},
    };
    for (const Case& c : cases) {
        EngineSealView view(e.get(), c.view);
        Pieces p;
        ASSERT_EQ(CalculateCrossPageSealPos_Right(&p.list, seal.image, &view, 1, 3, 0, 0, 0, false), 0);
        ASSERT_EQ(p.list.Len(), 3u);
        const SigPos* pos = p.list[c.page - 1];
        // A piece's rotation undoes the view's turn, (360 - view) % 360, matching
        // SigPosRotationForView.
        EXPECT_EQ(pos->rotation, (360 - c.view) % 360);
        fz_rect r = UserRect(*e, pos);
        EXPECT_NEAR(r.x0, c.user.x0, 0.01) << "view " << c.view << " page " << c.page;
        EXPECT_NEAR(r.y0, c.user.y0, 0.01) << "view " << c.view << " page " << c.page;
        EXPECT_NEAR(r.x1, c.user.x1, 0.01) << "view " << c.view << " page " << c.page;
        EXPECT_NEAR(r.y1, c.user.y1, 0.01) << "view " << c.view << " page " << c.page;
    }
}

// srcDx is always the view width minus the 8 border pixels, even when the result is empty. The
// source scales down to fit but is never enlarged: 300 x 200 stays that size, centred at (100,
// 150). A zero-width client or an 8-pixel-wide view gives an empty destination.
TEST(ExtendMirror, FitsAndCentres) {
    struct Case {
        int vdx, vdy, cw, ch;
        IntRect dest;
    } cases[] = {
        {1008, 708, 500, 500, {0, 75, 500, 350}},
        {308, 208, 500, 500, {100, 150, 300, 200}},
        {708, 1008, 500, 500, {75, 0, 350, 500}},
        {1008, 708, 0, 500, {}},
        {8, 708, 500, 500, {}},
    };
    for (const Case& c : cases) {
        ExtendMirror m = ComputeExtendMirror(c.vdx, c.vdy, c.cw, c.ch);
        EXPECT_EQ(m.dest, c.dest) << c.vdx << "x" << c.vdy << " into " << c.cw << "x" << c.ch;
        EXPECT_EQ(m.srcDx, c.vdx - 8);
    }
}

TEST(SealPreview, FitsAndCentres) {
    // 600 x 300 fits a 300 box at 300 x 150, centred at y 75. 100 x 80 is not enlarged and sits at
    // (100, 110). 300 x 900 shrinks to 100 x 300 at x 100.
    EXPECT_EQ(FitImageInto(600, 300, 300, 300), IntRect(0, 75, 300, 150));
    EXPECT_EQ(FitImageInto(100, 80, 300, 300), IntRect(100, 110, 100, 80));
    EXPECT_EQ(FitImageInto(300, 900, 300, 300), IntRect(100, 0, 100, 300));
    EXPECT_TRUE(FitImageInto(100, 80, 0, 300).IsEmpty());
}
