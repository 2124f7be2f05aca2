#include "seal/pdf-sigpos.h"

void SigPosImageSize(fz_image* image, float* width, float* height) {
    float w = 0, h = 0;
    if (image) {
        // MuPDF replaces a missing or absurd resolution by a sane default,
        // so a seal from a file without one never divides by zero.
        int xres = 0, yres = 0;
        fz_image_resolution(image, &xres, &yres);
        w = xres > 0 ? image->w * 72.0f / xres : 0;
        h = yres > 0 ? image->h * 72.0f / yres : 0;
    }
    *width = w;
    *height = h;
}

int CalculateSigPosRect(SigPos* pos) {
    if (!pos) {
        return -1;
    }
    float w, h;
    SigPosImageSize(pos->image, &w, &h);
    int r = ((pos->rotation % 360) + 360) % 360;
    if (r == 90 || r == 270) {
        float t = w;
        w = h;
        h = t;
    }
    pos->x0 = pos->x - w / 2;
    pos->y0 = pos->y - h / 2;
    pos->x1 = pos->x + w / 2;
    pos->y1 = pos->y + h / 2;
    return 0;
}
