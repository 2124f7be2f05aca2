// Display model: zoom steps at the limits of the zoom range, and the
// right-to-left page order of the two-column modes, over the fake engine.

#include "fake_engine.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<DisplayModel> Model(RecordingCallback* cb, int mode, float dpi, DisplayModelSettings s = {}) {
    auto dm = std::make_unique<DisplayModel>(cb, new FakeEngine(5, 612, 792), Engine_PDF, s);
    dm->ApplyInitialView(mode, 1, IntSize(1000, 800), dpi);
    return dm;
}

// At 6400 % Zoom In stays there (and at 10 % Zoom Out), whatever rounding
// the absolute zoom picks up from the screen's DPI; pressing again does not
// alternate between two levels.
TEST(DisplayModelView, SteppedZoomStaysAtTheLimits) {
    for (float dpi : {72.0f, 96.0f, 120.0f, 144.0f, 168.0f, 192.0f}) {
        for (float increment : {0.0f, 25.0f}) {
            SCOPED_TRACE(testing::Message() << "dpi " << dpi << ", increment " << increment);
            RecordingCallback cb;
            DisplayModelSettings s;
            s.zoomIncrement = increment;
            auto dm = Model(&cb, DM_CONTINUOUS, dpi, s);
            dm->SetZoom(6400, nullptr);
            for (int press = 0; press < 3; press++) {
                float z = dm->SteppedZoom(6400);
                EXPECT_EQ(z, 6400.0f);
                dm->SetZoom(z, nullptr);
            }
            dm->SetZoom(10, nullptr);
            for (int press = 0; press < 3; press++) {
                float z = dm->SteppedZoom(10);
                EXPECT_EQ(z, 10.0f);
                dm->SetZoom(z, nullptr);
            }
            // One step below the top still goes up to it.
            dm->SetZoom(4800, nullptr);
            if (increment == 0) {
                EXPECT_EQ(dm->SteppedZoom(6400), 6400.0f);
            } else {
                EXPECT_EQ(dm->SteppedZoom(6400), 6000.0f);
            }
        }
    }
}

// Right-to-left order swaps the columns of every row and keeps the page in
// view; toggling back restores the layout.
TEST(DisplayModelView, RightToLeftSwapsTheColumns) {
    RecordingCallback cb;
    auto dm = Model(&cb, DM_CONTINUOUS_FACING, 96);
    dm->SetZoom(50, nullptr);
    dm->JumpToPage(3, 0, false);
    int page = dm->CurrentPage();
    IntRect left3 = dm->PageLayoutAt(3)->canvasRect, right4 = dm->PageLayoutAt(4)->canvasRect;
    ASSERT_LT(left3.x, right4.x);

    dm->SetDisplayR2L(true);
    EXPECT_TRUE(dm->GetDisplayR2L());
    for (int p : {1, 3}) {
        EXPECT_GT(dm->PageLayoutAt(p)->canvasRect.x, dm->PageLayoutAt(p + 1)->canvasRect.x) << "row of page " << p;
    }
    EXPECT_EQ(dm->PageLayoutAt(3)->canvasRect.y, left3.y);
    EXPECT_EQ(dm->CurrentPage(), page);
    EXPECT_EQ(dm->SaveToFileState().displayR2L, true);

    dm->SetDisplayR2L(false);
    EXPECT_EQ(dm->PageLayoutAt(3)->canvasRect.x, left3.x);
    EXPECT_EQ(dm->PageLayoutAt(4)->canvasRect.x, right4.x);
    EXPECT_EQ(dm->CurrentPage(), page);
}

}  // namespace
