// The layer's one text engine, shared by GDI and GDI+: fonts found by family
// name through fontconfig (with the program's map of Windows family names to
// installed fonts), FreeType faces shared by every thread, HarfBuzz shaping
// with bidirectional runs and per-character font fallback, and drawing of the
// shaped glyphs on a cairo context.
//
// Measuring and drawing go through the same shaped glyph runs and the same
// font options (grey anti-aliasing, no hinting, unhinted metrics), so what is
// measured is exactly what is drawn, at any scale.
//
// Everything here is safe to use from several threads at once: faces are
// immutable once made, the caches are locked, and layouts are plain values.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct hb_font_t;

namespace textengine {

enum StyleBits : int {
    kBold = 1,
    kItalic = 2,
};

// Vertical metrics of a face in font design units (y up, all positive
// distances). The cell is what GDI and GDI+ call the character cell: the
// Windows ascent and descent of the OS/2 table (hhea's when there is none).
struct FaceMetrics {
    int unitsPerEm = 0;
    int cellAscent = 0;
    int cellDescent = 0;
    // Baseline to baseline: the larger of the cell height and hhea's
    // ascender + descender + line gap.
    int lineSpacing = 0;
    int underlinePosition = 0;  // below the baseline, positive downwards
    int underlineThickness = 0;
    int strikeoutPosition = 0;  // above the baseline
    int strikeoutThickness = 0;
    int averageCharWidth = 0;
    int maxAdvance = 0;
};

class Face {
  public:
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // The face's own family name as the font file states it.
    const std::wstring& FileFamily() const { return fileFamily; }
    const FaceMetrics& Metrics() const { return metrics; }
    bool IsFixedPitch() const { return fixedPitch; }
    // What the face really is; a requested style the file lacks is
    // synthesized when drawing, see Synthesized().
    bool IsBold() const { return bold; }
    bool IsItalic() const { return italic; }
    int Synthesized() const { return synthesized; }
    bool HasGlyph(char32_t cp) const;

    // Shared, immutable HarfBuzz font at a scale of one design unit.
    hb_font_t* HbFont() const { return hbFont; }
    // Shared cairo font face over the FreeType face (no reference added).
    cairo_font_face_t* CairoFace() const { return cairoFace; }

  private:
    friend struct FaceFactory;
    Face() = default;

    std::wstring fileFamily;
    FaceMetrics metrics;
    bool fixedPitch = false;
    bool bold = false;
    bool italic = false;
    int synthesized = 0;
    hb_font_t* hbFont = nullptr;
    cairo_font_face_t* cairoFace = nullptr;
};

using FaceRef = std::shared_ptr<const Face>;

// Resolves a family name: first the program's map of Windows family names
// to the fonts it ships with, then fontconfig. A family that is not
// installed gives null; fontconfig's nearest match never stands in for it.
// `canonical` (when given) gets the family name as the program reports it:
// the Windows name for a mapped family, else the installed name with its own
// capitalisation. `style` is a set of StyleBits.
FaceRef FindFace(std::wstring_view family, int style, std::wstring* canonical = nullptr);

// The face at `index` of a font file (private font collections). Null when
// FreeType cannot read it.
FaceRef FaceFromFile(const std::string& path, int index);

// The families the face files hold (one per face index); empty when the
// file is not a font.
std::vector<std::wstring> FamiliesInFile(const std::string& path);
// Whether two family names are one: ASCII letters compare without regard to
// case, as Windows compares them.
bool SameFamily(std::wstring_view a, std::wstring_view b);

// A face of the system's fonts that has a glyph for cp, for text the chosen
// font cannot show (CJK text in a Latin font); null when no font has one.
FaceRef FallbackFace(char32_t cp, int style);

// The font options measuring and drawing both use.
const cairo_font_options_t* FontOptions();

// One glyph placed on the line: x from the start of the line, y up from the
// baseline (both in pixels), cluster is the index of the first character it
// shows.
struct Glyph {
    uint32_t index = 0;
    double x = 0;
    double y = 0;
    double advance = 0;
    size_t cluster = 0;
};

// A run of glyphs in one face and one direction, glyphs in visual order
// (left to right on the line).
struct Run {
    FaceRef face;
    bool rtl = false;
    size_t start = 0;  // characters start .. start + length of the text
    size_t length = 0;
    double x = 0;  // where the run begins on the line
    double width = 0;
    std::vector<Glyph> glyphs;
};

enum class Direction {
    Auto,  // paragraph direction from the first strong character
    LeftToRight,
    RightToLeft,
};

// A shaped line of text: runs in visual order, x from 0 at the line's left
// edge. Metrics are the primary face's scaled to the em size.
struct Layout {
    double emSize = 0;  // pixels
    double width = 0;
    double ascent = 0;  // cell ascent in pixels
    double descent = 0;
    double lineSpacing = 0;
    bool rtl = false;  // paragraph direction
    std::vector<Run> runs;
};

// Shapes text[0 .. len) (no line breaks are interpreted) with `face` at
// `emSize` pixels per em. Characters the face lacks are shaped with a
// fallback face, when one exists.
Layout Shape(const FaceRef& face, int style, double emSize, const wchar_t* text, size_t len,
             Direction direction = Direction::Auto);

// The x intervals (left, right) the characters start .. end of the text
// cover on the line; several when bidirectional text splits the range.
// Touching intervals are merged.
std::vector<std::pair<double, double>> RangeExtents(const Layout& layout, size_t start, size_t end);

// Draws the layout with the context's current source, the line's left edge
// at x and its baseline at y (user space of the context). Glyphs are filled
// as cairo glyphs with FontOptions().
void Draw(cairo_t* cr, const Layout& layout, double x, double baselineY);

// Loads what the first text of a window needs (the font configuration, the
// interface faces, the text layout libraries) on a thread of its own and
// returns at once; text drawn meanwhile waits for what it needs.
void WarmUpInBackground();

}  // namespace textengine
