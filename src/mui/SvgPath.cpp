// Vector paths from an SVG-like path text.
#include "mui/MuiFromText.h"

#include "base/TextOps.h"

#include <cstring>

using namespace Gdiplus;

namespace mui {

namespace {

// Tests for the six ASCII whitespace characters, independent of the locale.
bool IsPathWs(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipPathWs(const char* s) {
    while (*s && IsPathWs(*s)) {
        s++;
    }
    return s;
}

}  // namespace

// Returns a newly allocated path, or null for null text, an unknown command letter or arguments
// that fail to parse; on failure the partly built path is deleted.
GraphicsPath* BuildPathFromText(const char* s) {
    if (!s) {
        return nullptr;
    }
    GraphicsPath* gp = new GraphicsPath(FillModeAlternate);
    // The current point starts at the origin, so a leading relative m is measured from (0,0).
    PointF cur(0, 0);
    s = SkipPathWs(s);
    while (*s) {
        char cmd = *s;
        // Every command needs its own letter: in "L 1 2 3 4" the loop reaches '3' after the first
        // point and the whole text is rejected.
        if (!strchr("MmLlHhVvCcSsQqTtAaZz", cmd)) {
            delete gp;
            return nullptr;
        }
        s++;
        // Lowercase letters take their coordinates relative to the current point.
        bool rel = cmd >= 'a' && cmd <= 'z';
        float v[7] = {};
        int flags[2] = {};
        const char* next = s;
        switch (cmd) {
            case 'M':
            case 'm':
            case 'L':
            case 'l':
            case 'T':
            case 't':
                next = text::Parse(s, "%f%_%?,%_%f", &v[0], &v[1]);
                break;
            case 'H':
            case 'h':
            case 'V':
            case 'v':
                next = text::Parse(s, "%f", &v[0]);
                break;
            case 'C':
            case 'c':
                next = text::Parse(s, "%f%_%?,%_%f,%f%_%?,%_%f,%f%_%?,%_%f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
                break;
            case 'S':
            case 's':
            case 'Q':
            case 'q':
                next = text::Parse(s, "%f%_%?,%_%f,%f%_%?,%_%f", &v[0], &v[1], &v[2], &v[3]);
                break;
            case 'A':
            case 'a':
                // An arc reads two radii, a rotation, two integer flags and an end point; the
                // flags go to flags, the rest to v.
                next = text::Parse(s, "%f%_%?,%_%f%_%?,%_%f%_%?,%_%d%_%?,%_%d%_%?,%_%f%_%?,%_%f", &v[0], &v[1], &v[2],
                                   &flags[0], &flags[1], &v[3], &v[4]);
                break;
            // Z and z take no arguments, so next stays at s.
            default:  // Z, z
                break;
        }
        if (!next) {
            delete gp;
            return nullptr;
        }
        s = next;
        switch (cmd) {
            case 'M':
            case 'm': {
                PointF p(v[0], v[1]);
                if (rel) {
                    p = PointF(cur.X + p.X, cur.Y + p.Y);
                }
                // A move adds no point; it only starts a new figure, so the next line is not
                // joined to the previous figure.
                gp->StartFigure();
                cur = p;
                break;
            }
            case 'L':
            case 'l': {
                PointF p(v[0], v[1]);
                if (rel) {
                    p = PointF(cur.X + p.X, cur.Y + p.Y);
                }
                gp->AddLine(cur, p);
                cur = p;
                break;
            }
            case 'H':
            case 'h': {
                // Horizontal lines keep y and vertical ones keep x: from (10,5), "h 3" ends at
                // (13,5) and "V 3" at (10,3).
                PointF p(rel ? cur.X + v[0] : v[0], cur.Y);
                gp->AddLine(cur, p);
                cur = p;
                break;
            }
            case 'V':
            case 'v': {
                PointF p(cur.X, rel ? cur.Y + v[0] : v[0]);
                gp->AddLine(cur, p);
                cur = p;
                break;
            }
            case 'Z':
            case 'z':
                // Closing joins the figure's last point to its first; cur is left at the last
                // point.
                gp->CloseFigure();
                break;
            default:
                // Curves and arcs are read so the text stays valid, but the
                // toolkit's buttons draw only straight lines.
                break;
        }
        // Blanks between commands are skipped, and trailing blanks end the loop.
        s = SkipPathWs(s);
    }
    return gp;
}

}  // namespace mui
