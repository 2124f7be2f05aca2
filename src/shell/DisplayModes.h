// Display modes, zoom values and rotations: the vocabulary shared by the
// settings file, the command line, DDE and the display model. The texts are
// the names stored in settings files, so they never change.
#pragma once

enum DisplayMode {
    DM_AUTOMATIC = 0,
    DM_SINGLE_PAGE = 1,
    DM_FACING = 2,
    DM_BOOK_VIEW = 3,
    DM_CONTINUOUS = 4,
    DM_CONTINUOUS_FACING = 5,
    DM_CONTINUOUS_BOOK_VIEW = 6,
};

constexpr int kDisplayModeCount = 7;
constexpr const char* kDisplayModeTexts[kDisplayModeCount] = {
    "automatic", "single page", "facing", "book view", "continuous", "continuous facing", "continuous book view",
};

inline bool IsContinuous(int mode) {
    return mode == DM_CONTINUOUS || mode == DM_CONTINUOUS_FACING || mode == DM_CONTINUOUS_BOOK_VIEW;
}
inline bool IsSingleColumn(int mode) {
    return mode == DM_SINGLE_PAGE || mode == DM_CONTINUOUS;
}
inline bool IsBookView(int mode) {
    return mode == DM_BOOK_VIEW || mode == DM_CONTINUOUS_BOOK_VIEW;
}

// zoomVirtual is a percentage (100 = natural size at the screen's DPI) or
// one of the virtual values below.
constexpr float ZOOM_FIT_PAGE = -1.0f;
constexpr float ZOOM_FIT_WIDTH = -2.0f;
constexpr float ZOOM_FIT_CONTENT = -3.0f;
constexpr float INVALID_ZOOM = -99.0f;
constexpr float ZOOM_ACTUAL_SIZE = 100.0f;
// Bounds are single-precision and inclusive, so 10 % and 6400 % survive
// a round trip through text.
constexpr float ZOOM_MIN = 9.99f;
constexpr float ZOOM_MAX = 6400.01f;

inline bool IsVirtualZoom(float zoom) {
    return zoom == ZOOM_FIT_PAGE || zoom == ZOOM_FIT_WIDTH || zoom == ZOOM_FIT_CONTENT;
}
inline bool IsValidZoom(float zoom) {
    return IsVirtualZoom(zoom) || (ZOOM_MIN <= zoom && zoom <= ZOOM_MAX);
}

// Rotation is 0, 90, 180 or 270; anything not a multiple of 90 becomes 0.
inline int NormalizeRotation(int rotation) {
    rotation %= 360;
    if (rotation < 0)
        rotation += 360;
    if (rotation % 90 != 0)
        return 0;
    return rotation;
}
