// Layouts: a control measures and arranges itself through its ILayout, and
// the two directional layouts place a list of children (controls or other
// layouts) in a row or a column. Along the axis the space is split by
// weights, with "self" children (SizeSelf) getting their desired size
// first; across it each child takes a fraction of the space or its own
// desired size, placed by an alignment.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "mui/MuiCss.h"

namespace mui {

struct Size {
    int dx = 0;
    int dy = 0;
    Size() = default;
    Size(int dx, int dy) : dx(dx), dy(dy) {}
    bool operator==(const Size&) const = default;
};

// A size along or across the axis that means "the child's desired size".
constexpr float SizeSelf = 666.0f;

class ILayout {
  public:
    ILayout() = default;
    ILayout(const ILayout&) = delete;
    ILayout& operator=(const ILayout&) = delete;
    virtual ~ILayout();

    virtual Size Measure(const Size availableSize) = 0;
    virtual Size GetDesiredSize() = 0;
    virtual void Arrange(const IntRect finalRect) = 0;

    void SetName(const char* name);
    // Compared without case; false for a layout without name.
    bool IsNamed(const char* name) const;

    char* name = nullptr;
};

struct LayoutChildEntry {
    ILayout* layout = nullptr;      // not owned
    float sizeLayoutAxis = 0.f;     // weight, or SizeSelf
    float sizeNonLayoutAxis = 0.f;  // fraction, or SizeSelf
    ElAlignData align = ElAlignData{.5f, .5f};
    Size desiredSize;

    void Set(ILayout* child, float along, float across, ElAlignData alignment);
};

// One item of DistributeAlongAxis.
struct SizeAxisItem {
    int preferredSize = 0;
    float weight = 0.f;
    int finalSize = 0;
    int finalPos = 0;
};

// Splits `length` over the items: SizeSelf items get their preferred size,
// the others a share of what remains by weight (truncated; what truncation
// leaves over is given to no one).
void DistributeAlongAxis(SizeAxisItem* items, size_t count, int length);

class DirectionalLayout : public ILayout {
  public:
    ~DirectionalLayout() override = default;
    Size Measure(const Size availableSize) override;
    Size GetDesiredSize() override { return desiredSize; }
    void Arrange(const IntRect) override {}

    DirectionalLayout& Add(const LayoutChildEntry& entry);

    GrowArray<LayoutChildEntry> els;
    Size desiredSize;
};

// Children placed from x 0 to the right, whatever the arranged rectangle's
// position.
class HorizontalLayout : public DirectionalLayout {
  public:
    void Arrange(const IntRect finalRect) override;
};

// Children placed from y 0 downwards.
class VerticalLayout : public DirectionalLayout {
  public:
    void Arrange(const IntRect finalRect) override;
};

}  // namespace mui
