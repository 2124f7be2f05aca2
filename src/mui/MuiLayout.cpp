// The layout interface and the horizontal and vertical layouts.
#include "mui/MuiLayout.h"

#include "base/TextOps.h"

#include <cstdlib>
#include <vector>

namespace mui {

ILayout::~ILayout() {
    // The name is owned by the layout, copied by SetName through text::ReplaceWithCopy.
    free(name);
}

void ILayout::SetName(const char* s) {
    text::ReplaceWithCopy(&name, s);
}

bool ILayout::IsNamed(const char* s) const {
    // Null on either side never matches.
    return name && s && text::EqualI(name, s);
}

void LayoutChildEntry::Set(ILayout* child, float along, float across, ElAlignData alignment) {
    layout = child;
    sizeLayoutAxis = along;
    sizeNonLayoutAxis = across;
    align = alignment;
}

// SizeSelf items keep their preferred size; the rest of the length is split by weight. With length
// 300, one SizeSelf item of 100 and weights 1 and 2, 200 remains: the sizes are 100, 66 and 133 at
// positions 0, 100 and 166, and truncation leaves the last pixel unused.
void DistributeAlongAxis(SizeAxisItem* items, size_t count, int length) {
    float weightSum = 0.f;
    int remaining = length;
    for (size_t i = 0; i < count; i++) {
        if (items[i].weight == SizeSelf) {
            remaining -= items[i].preferredSize;
        } else {
            weightSum += items[i].weight;
        }
    }
    int pos = 0;
    for (size_t i = 0; i < count; i++) {
        SizeAxisItem& it = items[i];
        if (it.weight == SizeSelf) {
            it.finalSize = it.preferredSize;
        } else if (remaining > 0 && weightSum != 0.f) {
            it.finalSize = (int)((float)remaining * it.weight / weightSum);
        } else {
            it.finalSize = 0;
        }
        // Positions start from 0, not from the origin of the rect being arranged.
        it.finalPos = pos;
        pos += it.finalSize;
    }
}

Size DirectionalLayout::Measure(const Size availableSize) {
    for (LayoutChildEntry& e : els) {
        // Children's desired sizes are cached in their entries here; Arrange reads them, so
        // Measure must run first.
        e.layout->Measure(availableSize);
        e.desiredSize = e.layout->GetDesiredSize();
    }
    return desiredSize;
}

DirectionalLayout& DirectionalLayout::Add(const LayoutChildEntry& entry) {
    els.Append(entry);
    return *this;
}

namespace {

// Size across the axis: the desired size, or a fraction of what is there;
// never more than what is there.
int AcrossSize(const LayoutChildEntry& e, int desired, int available) {
    int v = desired;
    // With a fraction of 0.5 and 40 available, this gives 20. With SizeSelf, a desired 60 is
    // clipped to 40.
    if (e.sizeNonLayoutAxis != SizeSelf) {
        v = (int)(e.sizeNonLayoutAxis * (float)available);
    }
    return v > available ? available : v;
}

int AlignedPos(const ElAlignData& a, int size, int available) {
    // The element's point is placed on the container's point: with both at 0.5, a size of 20 and
    // 40 available, the result is 20 - 10 = 10.
    return (int)((float)available * a.containerPoint) - (int)((float)size * a.elementPoint);
}

}  // namespace

void HorizontalLayout::Arrange(const IntRect finalRect) {
    // One item per child, holding the desired width and the along-axis weight; DistributeAlongAxis
    // then fills in each x and width.
    std::vector<SizeAxisItem> items(els.Len());
    for (size_t i = 0; i < els.Len(); i++) {
        items[i].preferredSize = els[i].desiredSize.dx;
        items[i].weight = els[i].sizeLayoutAxis;
    }
    DistributeAlongAxis(items.data(), items.size(), finalRect.dx);
    for (size_t i = 0; i < els.Len(); i++) {
        LayoutChildEntry& e = els[i];
        int dy = AcrossSize(e, e.desiredSize.dy, finalRect.dy);
        int y = AlignedPos(e.align, dy, finalRect.dy);
        e.layout->Arrange(IntRect(items[i].finalPos, y, items[i].finalSize, dy));
    }
}

void VerticalLayout::Arrange(const IntRect finalRect) {
    // The same as HorizontalLayout::Arrange, with the axes swapped: heights are distributed, and
    // widths are sized and aligned across.
    std::vector<SizeAxisItem> items(els.Len());
    for (size_t i = 0; i < els.Len(); i++) {
        items[i].preferredSize = els[i].desiredSize.dy;
        items[i].weight = els[i].sizeLayoutAxis;
    }
    DistributeAlongAxis(items.data(), items.size(), finalRect.dy);
    for (size_t i = 0; i < els.Len(); i++) {
        LayoutChildEntry& e = els[i];
        int dx = AcrossSize(e, e.desiredSize.dx, finalRect.dx);
        int x = AlignedPos(e.align, dx, finalRect.dx);
        e.layout->Arrange(IntRect(x, items[i].finalPos, dx, items[i].finalSize));
    }
}

}  // namespace mui
