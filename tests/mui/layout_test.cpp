// Directional layouts: distribution along the axis, sizes and alignment
// across it.
#include "mui_test_support.h"

using namespace mui;

namespace {

// A child with a fixed desired size that records where it was put.
class Probe : public ILayout {
  public:
    // A child with a fixed size that records the rectangle it is given, so tests can read where a
    // layout put it.
    Probe(int dx, int dy) : desired(dx, dy) {}
    // Returns the fixed size whatever space it is offered.
    Size Measure(const Size) override { return desired; }
    Size GetDesiredSize() override { return desired; }
    void Arrange(const IntRect r) override { placed = r; }
    Size desired;
    // Starts at -1 everywhere so a child that was never arranged stands out.
    IntRect placed{-1, -1, -1, -1};
};

// First case: the two self items take their 20 each, the weight-1 item gets 600 - 40 = 560, and
// positions add up as 0, 20, 580; second: 100 split 1:2 truncates to 33 and 66, losing one pixel.
TEST(MuiLayout, DistributeAlongAxis) {
    const struct {
        std::vector<float> weights;
        std::vector<int> preferred;
        int length;
        std::vector<int> sizes;
        std::vector<int> positions;
    } cases[] = {
        {{SizeSelf, 1, SizeSelf}, {20, 0, 20}, 600, {20, 560, 20}, {0, 20, 580}},
        {{1, 2}, {0, 0}, 100, {33, 66}, {0, 33}},
        // Self-sized children already need more than there is.
        {{SizeSelf, 1}, {150, 0}, 100, {150, 0}, {0, 150}},
        {{0, 0}, {5, 5}, 100, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<SizeAxisItem> items(c.weights.size());
        for (size_t i = 0; i < items.size(); i++) {
            items[i].weight = c.weights[i];
            items[i].preferredSize = c.preferred[i];
        }
        // Fills in finalSize and finalPos for each item in place; when self-sized items already
        // need more than the length, weighted ones get 0 and positions run past the end.
        DistributeAlongAxis(items.data(), items.size(), c.length);
        for (size_t i = 0; i < items.size(); i++) {
            EXPECT_EQ(items[i].finalSize, c.sizes[i]) << "item " << i << " of " << c.length;
            EXPECT_EQ(items[i].finalPos, c.positions[i]) << "item " << i << " of " << c.length;
        }
    }
}

TEST(MuiLayout, HorizontalRowWithSelfAndAlignment) {
    Probe prev(20, 26), pages(0, 0), next(20, 26);
    HorizontalLayout row;
    LayoutChildEntry e;
    e.Set(&prev, SizeSelf, 1, GetElAlign(ElAlign::Bottom));
    row.Add(e);
    e.Set(&pages, 1, 1, GetElAlign(ElAlign::Top));
    row.Add(e);
    e.Set(&next, SizeSelf, SizeSelf, GetElAlign(ElAlign::Center));
    row.Add(e);
    // The row reports (0, 0) as its measured size even though it holds self-sized children.
    EXPECT_EQ(row.Measure(Size(600, 400)), Size(0, 0));
    // Arranged anywhere: children are placed from 0.
    row.Arrange(IntRect(50, 70, 600, 400));
    // prev is self-sized along the row (width 20) and has fraction 1 across it (full height 400),
    // so bottom alignment has no room to move it.
    EXPECT_EQ(prev.placed, IntRect(0, 0, 20, 400));
    EXPECT_EQ(pages.placed, IntRect(20, 0, 560, 400));
    // next is self-sized both ways, 20 by 26, and centred across: (400 - 26) / 2 = 187.
    EXPECT_EQ(next.placed, IntRect(580, 187, 20, 26));
}

TEST(MuiLayout, VerticalColumnAcrossSizes) {
    Probe full(120, 10), centred(120, 30), nested(0, 0);
    VerticalLayout col;
    LayoutChildEntry e;
    e.Set(&full, SizeSelf, 1, GetElAlign(ElAlign::Top));
    col.Add(e);
    e.Set(&centred, SizeSelf, SizeSelf, GetElAlign(ElAlign::Center));
    col.Add(e);
    // A self-sized nested layout reports (0, 0) and gets no height.
    e.Set(&nested, SizeSelf, 1, GetElAlign(ElAlign::Left));
    col.Add(e);
    col.Measure(Size(400, 300));
    col.Arrange(IntRect(0, 0, 400, 300));
    // Fraction 1 across makes full as wide as the column, 400, and its own 10 high.
    EXPECT_EQ(full.placed, IntRect(0, 0, 400, 10));
    // Centred across: (400 - 120) / 2 = 140, below full at y = 10.
    EXPECT_EQ(centred.placed, IntRect(140, 10, 120, 30));
    // Placed after 10 + 30 = 40 pixels of the earlier children.
    EXPECT_EQ(nested.placed, IntRect(0, 40, 400, 0));
}

TEST(MuiLayout, AcrossFractionNeverExceedsSpace) {
    Probe tall(10, 900);
    HorizontalLayout row;
    LayoutChildEntry e;
    e.Set(&tall, 1, SizeSelf, GetElAlign(ElAlign::Top));
    row.Add(e);
    row.Measure(Size(100, 50));
    row.Arrange(IntRect(0, 0, 100, 50));
    // A self height of 900 is cut to the 50 available, and fraction 1 along the row gives the full
    // 100 width.
    EXPECT_EQ(tall.placed, IntRect(0, 0, 100, 50));
}

}  // namespace
