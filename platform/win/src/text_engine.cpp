// Fonts, shaping and glyph drawing for GDI and GDI+; see text_engine.h.

#include "text_engine.h"

#include "win/exit_wait.h"

#include "win/utf8.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "win/dynlibs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

// ICU is loaded when text first needs its runs ordered.
namespace icu_dyn {
// Each entry's third argument is written as a value of the function's result type. For
// ubidi_openSized it also sets the error code to U_MISSING_RESOURCE_ERROR and yields nullptr, and
// BidiRuns treats that status like any other ICU failure: it makes one run in the requested
// direction.
DYNLIB_FUNCTION(kIcuUc,
                UBiDi*,
                (*e = U_MISSING_RESOURCE_ERROR, nullptr),
                ubidi_openSized,
                (int32_t n, int32_t runs, UErrorCode* e),
                (n, runs, e))
DYNLIB_FUNCTION(kIcuUc,
                void,
                void(),
                ubidi_setPara,
                (UBiDi * b, const UChar* t, int32_t n, UBiDiLevel l, UBiDiLevel* ls, UErrorCode* e),
                (b, t, n, l, ls, e))
DYNLIB_FUNCTION(kIcuUc, int32_t, 0, ubidi_countRuns, (UBiDi * b, UErrorCode* e), (b, e))
DYNLIB_FUNCTION(kIcuUc, UBiDiLevel, 0, ubidi_getParaLevel, (const UBiDi* b), (b))
DYNLIB_FUNCTION(kIcuUc,
                UBiDiDirection,
                UBIDI_LTR,
                ubidi_getVisualRun,
                (UBiDi * b, int32_t i, int32_t* start, int32_t* n),
                (b, i, start, n))
DYNLIB_FUNCTION(kIcuUc, void, void(), ubidi_close, (UBiDi * b), (b))
DYNLIB_FUNCTION(kIcuUc, int8_t, (int8_t)U_UNASSIGNED, u_charType, (UChar32 c), (c))
}  // namespace icu_dyn

namespace textengine {

namespace {

// FreeType's library object and the faces made from it are not safe to use
// from two threads at once; this lock covers every FreeType call made here.
// cairo takes its own lock on a face while it renders glyphs from it.
std::mutex& FtLock() {
    // A function-local static is built on first use, and its initialisation is thread-safe under
    // C++11. So the lock exists before any FreeType call, in whatever order the caches are first
    // touched.
    static std::mutex lock;
    return lock;
}

FT_Library FtLibrary() {
    // Initialised once and never freed. If FT_Init_FreeType fails, the result stays null for the
    // life of the process, and each caller checks for null before opening a face.
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) {
            lib = nullptr;
        }
        return lib;
    }();
    return library;
}

// Family names compare without regard to ASCII case, as Windows does.
std::wstring FoldAscii(std::wstring_view s) {
    // Only A–Z are lowered, so "Segoe UI" becomes "segoe ui", while a non-ASCII letter such as É
    // keeps its case and still differs from é.
    std::wstring out(s);
    for (wchar_t& c : out) {
        if (c >= L'A' && c <= L'Z') {
            c = (wchar_t)(c - L'A' + L'a');
        }
    }
    return out;
}

// windowsName is both the name callers ask for and the canonical name reported back; installed is
// the fontconfig family actually searched.
struct MappedFamily {
    const wchar_t* windowsName;
    const char* installed;
};

// Windows family names the program uses, and the installed fonts that stand
// in for them (metric-compatible where such a font exists).
const MappedFamily kFamilyMap[] = {
    {L"Arial", "Liberation Sans"},
    {L"Arial Black", "Liberation Sans"},
    {L"Times New Roman", "Liberation Serif"},
    {L"Courier New", "Liberation Mono"},
    {L"MS Shell Dlg", "DejaVu Sans"},
    {L"MS Shell Dlg 2", "DejaVu Sans"},
    {L"Segoe UI", "DejaVu Sans"},
    {L"SimSun", "WenQuanYi Micro Hei"},
    {L"Microsoft YaHei", "WenQuanYi Micro Hei"},
    {L"KaiTi", "AR PL UKai CN"},
};

// Fills GDI-style metrics in design units. The hhea values from FreeType come first, and the OS/2
// Windows values override them when present. Example: ascender 1854, descender -434 and height
// 2355 give a gap of 2355 - 2288 = 67; with usWinAscent 1854 and usWinDescent 434, the cell is
// 2288 and lineSpacing is max(2288, 2355) = 2355.
void ReadMetrics(FT_Face face, FaceMetrics* m) {
    // A zero units_per_EM is replaced by 1000, so the emSize / unitsPerEm scales in Shape never
    // divide by zero.
    m->unitsPerEm = face->units_per_EM ? face->units_per_EM : 1000;
    int hheaAscent = face->ascender;
    int hheaDescent = -face->descender;
    int hheaGap = face->height - (face->ascender - face->descender);
    if (hheaGap < 0) {
        hheaGap = 0;
    }
    m->cellAscent = hheaAscent;
    m->cellDescent = hheaDescent;
    m->averageCharWidth = m->unitsPerEm / 2;
    const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    // FreeType marks a missing OS/2 table with version 0xFFFF. The Windows ascent and descent are
    // used only when at least one of them is nonzero.
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
        m->cellAscent = os2->usWinAscent;
        m->cellDescent = os2->usWinDescent;
    }
    if (os2 && os2->version != 0xFFFF) {
        if (os2->xAvgCharWidth > 0) {
            m->averageCharWidth = os2->xAvgCharWidth;
        }
        m->strikeoutPosition = os2->yStrikeoutPosition;
        m->strikeoutThickness = os2->yStrikeoutSize;
    }
    m->lineSpacing = std::max(m->cellAscent + m->cellDescent, hheaAscent + hheaDescent + hheaGap);
    // FreeType gives the underline position as negative below the baseline; negating it makes it
    // positive downwards, as FaceMetrics states.
    m->underlinePosition = -face->underline_position;
    m->underlineThickness = face->underline_thickness;
    if (m->underlineThickness <= 0) {
        // For a font without an underline thickness, a twentieth of the em is used, at least 1:
        // 2048 units per em give 102.
        m->underlineThickness = std::max(1, m->unitsPerEm / 20);
    }
    if (m->strikeoutThickness <= 0) {
        m->strikeoutThickness = m->underlineThickness;
    }
    if (m->strikeoutPosition <= 0) {
        // Without an OS/2 strikeout position, the line sits a third of the cell ascent above the
        // baseline.
        m->strikeoutPosition = m->cellAscent / 3;
    }
    m->maxAdvance = face->max_advance_width;
}

// Only the address of this key matters to cairo; its contents are never read.
const cairo_user_data_key_t kFtFaceKey = {};

// Serves both as cairo's destroy callback for the attached FT_Face and as the direct cleanup on
// Make's error paths. It takes FtLock because FT_Done_Face works on the shared library object.
void DoneFtFace(void* p) {
    std::lock_guard<std::mutex> guard(FtLock());
    FT_Done_Face((FT_Face)p);
}

}  // namespace

// Drops this object's references. The FT_Face is not freed here: DoneFtFace frees it when cairo
// releases the font face that carries it as user data.
Face::~Face() {
    if (hbFont) {
        hb_font_destroy(hbFont);
    }
    if (cairoFace) {
        cairo_font_face_destroy(cairoFace);
    }
}

// Glyph 0 is .notdef, so a cmap entry that maps to it counts as missing.
bool Face::HasGlyph(char32_t cp) const {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(hbFont, cp, &glyph) && glyph != 0;
}

// FaceFactory is the only code that can construct a Face, because it is Face's friend and Face's
// constructor is private.
struct FaceFactory {
    // Faces by file, index and synthesized styles; kept for the life of the
    // process (a program uses a handful of fonts).
    static FaceRef Get(const std::string& path, int index, int synth) {
        static std::mutex lock;
        // The map is allocated and never destroyed, so no destructor for it runs at exit while
        // other threads may still be reading it.
        static auto& cache = *new std::map<std::tuple<std::string, int, int>, FaceRef>();
        // The lock is held across Make, so two threads asking for the same key load the file once.
        // It also means every first load waits for any other first load; FtLock is always taken
        // after this lock, never before.
        std::lock_guard<std::mutex> guard(lock);
        auto key = std::make_tuple(path, index, synth);
        auto it = cache.find(key);
        if (it != cache.end()) {
            return it->second;
        }
        FaceRef face = Make(path, index, synth);
        // Failures are not stored, so a missing or unreadable file is tried again on every call.
        if (face) {
            cache[key] = face;
        }
        return face;
    }

    // Order matters: FreeType reads metrics and style under FtLock; HarfBuzz loads the same file
    // separately for shaping; then cairo wraps the FT_Face, and the face's lifetime is handed to
    // that cairo font face.
    static FaceRef Make(const std::string& path, int index, int synth) {
        FT_Face ft = nullptr;
        // Face's constructor is private, so std::make_shared cannot reach it.
        std::shared_ptr<Face> face(new Face());
        {
            std::lock_guard<std::mutex> guard(FtLock());
            FT_Library lib = FtLibrary();
            if (!lib || FT_New_Face(lib, path.c_str(), index, &ft) != 0) {
                return nullptr;
            }
            // Bitmap-only fonts are refused because shaping and drawing both scale outlines to
            // arbitrary sizes.
            if (!FT_IS_SCALABLE(ft)) {
                FT_Done_Face(ft);
                return nullptr;
            }
            ReadMetrics(ft, &face->metrics);
            face->fixedPitch = FT_IS_FIXED_WIDTH(ft);
            face->bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
            face->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
            // family_name can be null in FreeType; it then becomes an empty name.
            std::string fam = ft->family_name ? ft->family_name : "";
            face->fileFamily = utf8::ToWide(fam);
        }
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
        if (!blob) {
            DoneFtFace(ft);
            return nullptr;
        }
        // hb_face_create keeps its own reference to the blob, and hb_font_create keeps one to the
        // face, so the local references can be dropped at once.
        hb_face_t* hbFace = hb_face_create(blob, (unsigned)index);
        hb_blob_destroy(blob);
        face->hbFont = hb_font_create(hbFace);
        hb_face_destroy(hbFace);
        // With the scale equal to unitsPerEm, HarfBuzz positions come back in design units. Shape
        // multiplies them by emSize / unitsPerEm: an advance of 1139 at 2048 units and 12 px
        // becomes about 6.67 px.
        hb_font_set_scale(face->hbFont, face->metrics.unitsPerEm, face->metrics.unitsPerEm);
        // Immutable, so one hb_font_t is shaped with from any thread.
        hb_font_make_immutable(face->hbFont);

        // No hinting and no embedded bitmaps, matching the unhinted options in FontOptions, so
        // cairo draws the outlines HarfBuzz measured.
        face->cairoFace = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        // On success, cairo owns the FT_Face from here on and frees it through DoneFtFace. On
        // failure, the FT_Face is freed at once, and the Face destructor releases hbFont and
        // cairoFace.
        if (cairo_font_face_set_user_data(face->cairoFace, &kFtFaceKey, ft, DoneFtFace) != CAIRO_STATUS_SUCCESS) {
            DoneFtFace(ft);
            return nullptr;
        }
        // Synthesis affects cairo's drawing only; glyph positions still come from HarfBuzz's font
        // over the unmodified file.
        face->synthesized = synth;
        unsigned int synthFlags = 0;
        if (synth & kBold) {
            synthFlags |= CAIRO_FT_SYNTHESIZE_BOLD;
        }
        if (synth & kItalic) {
            synthFlags |= CAIRO_FT_SYNTHESIZE_OBLIQUE;
        }
        if (synthFlags) {
            cairo_ft_font_face_set_synthesize(face->cairoFace, synthFlags);
        }
        return face;
    }
};

namespace {

// Every fontconfig query in this file runs under this lock. Within it, FaceFactory's lock and then
// FtLock may be taken.
std::mutex& FcLock() {
    static std::mutex lock;
    return lock;
}

// The caller owns the returned pattern and must destroy it. FC_SCALABLE asks for outline fonts,
// since Make refuses bitmap-only ones.
FcPattern* StylePattern(int style) {
    FcPattern* pat = FcPatternCreate();
    FcPatternAddInteger(pat, FC_WEIGHT, (style & kBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, (style & kItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    return pat;
}

// The face a matched pattern names, with the styles the file lacks marked for
// synthesis.
FaceRef FaceOfPattern(FcPattern* match, int style) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        return nullptr;
    }
    // If the index, weight or slant is absent, the defaults set above stay in place.
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    int synth = 0;
    if ((style & kBold) && weight < FC_WEIGHT_DEMIBOLD) {
        synth |= kBold;
    }
    if ((style & kItalic) && slant == FC_SLANT_ROMAN) {
        synth |= kItalic;
    }
    // The file string belongs to match; FaceFactory::Get copies it into a std::string before the
    // caller destroys match.
    return FaceFactory::Get((const char*)file, index, synth);
}

// face is null when the family is not installed; canonical is meaningful only when face is set.
struct Resolved {
    FaceRef face;
    std::wstring canonical;
};

Resolved Resolve(std::wstring_view family, int style) {
    std::wstring folded = FoldAscii(family);
    std::string target;
    std::wstring canonical;
    for (const MappedFamily& m : kFamilyMap) {
        if (FoldAscii(m.windowsName) == folded) {
            target = m.installed;
            canonical = m.windowsName;
            break;
        }
    }
    // An unmapped family is searched under its own name, converted to UTF-8.
    if (target.empty()) {
        target = utf8::FromWide(family);
    }
    // An empty name returns null before fontconfig is asked, because fontconfig would answer it
    // with its default font.
    if (target.empty()) {
        return {};
    }
    // For a mapped family, the answer must carry the installed name: asking for "Arial" requires
    // "liberation sans" among the match's families.
    std::wstring wantFolded = FoldAscii(utf8::ToWide(target));

    std::lock_guard<std::mutex> guard(FcLock());
    FcPattern* pat = StylePattern(style);
    FcPatternAddString(pat, FC_FAMILY, (const FcChar8*)target.c_str());
    // Substitution applies the configuration's aliases and defaults to the request, which
    // FcFontMatch expects before matching.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) {
        return {};
    }
    // fontconfig always answers with some font; the family is installed only
    // when the answer carries the name asked for.
    Resolved out;
    FcChar8* name = nullptr;
    // A font can list several family names (localised ones, for example); each is compared in
    // turn.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; i++) {
        std::wstring got = utf8::ToWide((const char*)name);
        if (FoldAscii(got) == wantFolded) {
            // A request for "dejavu sans" reports "DejaVu Sans", the installed spelling; a request
            // for "arial" reports "Arial" from the map.
            out.canonical = canonical.empty() ? got : canonical;
            out.face = FaceOfPattern(match, style);
            break;
        }
    }
    FcPatternDestroy(match);
    return out;
}

}  // namespace

bool SameFamily(std::wstring_view a, std::wstring_view b) {
    return FoldAscii(a) == FoldAscii(b);
}

// A failed resolution is stored too, so a missing family is looked up once per name and style for
// the life of the process.
FaceRef FindFace(std::wstring_view family, int style, std::wstring* canonical) {
    // One entry per name and style, resolved once. The map's lock covers
    // only the map: a thread that wants one face does not wait while another
    // resolves a different one (the background warm-up's second name, say),
    // only while the same one is being resolved.
    struct Entry {
        std::once_flag once;
        Resolved resolved;
    };
    static std::mutex lock;
    // Kept through exit: a thread may still be resolving a face then.
    static auto& cache = *new std::map<std::pair<std::wstring, int>, std::shared_ptr<Entry>>();
    // Bits other than bold and italic are dropped, so they never create extra entries.
    style &= kBold | kItalic;
    // The key is folded, so "ARIAL" and "Arial" share one entry, and the first caller's spelling
    // is the one resolved.
    auto key = std::make_pair(FoldAscii(family), style);
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> guard(lock);
        // operator[] inserts an empty slot on first sight; the slot is filled before the lock is
        // released.
        std::shared_ptr<Entry>& slot = cache[key];
        if (!slot) {
            slot = std::make_shared<Entry>();
        }
        // Copying the shared_ptr keeps the entry alive while call_once runs outside the map's
        // lock.
        entry = slot;
    }
    // Threads asking for the same key wait here until the first finishes. Threads asking for other
    // keys are not held up.
    std::call_once(entry->once, [&] { entry->resolved = Resolve(family, style); });
    const Resolved& r = entry->resolved;
    if (canonical) {
        *canonical = r.face ? r.canonical : std::wstring();
    }
    return r.face;
}

// The face exactly as the file holds it, with nothing synthesized.
FaceRef FaceFromFile(const std::string& path, int index) {
    return FaceFactory::Get(path, index, 0);
}

// Holds FtLock for the whole scan, since it opens faces from the shared library.
std::vector<std::wstring> FamiliesInFile(const std::string& path) {
    std::vector<std::wstring> out;
    std::lock_guard<std::mutex> guard(FtLock());
    FT_Library lib = FtLibrary();
    FT_Face ft = nullptr;
    // Index -1 asks FreeType only for the number of faces in the file.
    if (!lib || FT_New_Face(lib, path.c_str(), -1, &ft) != 0) {
        return out;
    }
    long count = ft->num_faces;
    FT_Done_Face(ft);
    // At most 256 indices are read. A face that fails to open is skipped, which moves every later
    // name one place earlier in the result.
    for (long i = 0; i < count && i < 256; i++) {
        if (FT_New_Face(lib, path.c_str(), i, &ft) == 0) {
            out.push_back(utf8::ToWide(ft->family_name ? ft->family_name : ""));
            FT_Done_Face(ft);
        }
    }
    return out;
}

// Null results are cached too. The cache lock is released during the fontconfig search, so two
// threads may search the same code point, and each stores the same answer.
FaceRef FallbackFace(char32_t cp, int style) {
    static std::mutex lock;
    static auto& cache = *new std::map<std::pair<char32_t, int>, FaceRef>();
    style &= kBold | kItalic;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = cache.find({cp, style});
        if (it != cache.end()) {
            return it->second;
        }
    }
    FaceRef found;
    {
        std::lock_guard<std::mutex> guard(FcLock());
        FcPattern* pat = StylePattern(style);
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, cp);
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcCharSetDestroy(cs);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        // With trim off, FcFontSort returns every font ordered by closeness to the style, not only
        // fonts covering cp; the loop keeps the first one whose charset contains cp.
        FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
        if (set) {
            for (int i = 0; i < set->nfont && !found; i++) {
                FcCharSet* has = nullptr;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                    !FcCharSetHasChar(has, cp)) {
                    continue;
                }
                // Merges the request into the candidate so FaceOfPattern sees its file, index,
                // weight and slant.
                FcPattern* full = FcFontRenderPrepare(nullptr, pat, set->fonts[i]);
                if (full) {
                    found = FaceOfPattern(full, style);
                    FcPatternDestroy(full);
                }
            }
            FcFontSetDestroy(set);
        }
        FcPatternDestroy(pat);
    }
    // The face's own cmap must agree with fontconfig's charset; if it maps cp to .notdef, the
    // candidate is dropped and null is cached.
    if (found && !found->HasGlyph(cp)) {
        found = nullptr;
    }
    std::lock_guard<std::mutex> guard(lock);
    cache[{cp, style}] = found;
    return found;
}

const cairo_font_options_t* FontOptions() {
    // Created once and never freed; measuring and drawing get the same pointer.
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        return o;
    }();
    return options;
}

namespace {

// start and length are indices into the wide text, one per code point.
struct BidiRun {
    size_t start;
    size_t length;
    bool rtl;
};

// Visual runs of one direction each, by the Unicode bidirectional algorithm.
std::vector<BidiRun> BidiRuns(const wchar_t* text, size_t len, Direction direction, bool* paragraphRtl) {
    std::vector<BidiRun> runs;
    // Below U+0590 there are no right-to-left letters, Arabic digits or
    // direction controls: such a line in a left-to-right paragraph is one
    // left-to-right run, and ICU need not be loaded to say so.
    if (direction != Direction::RightToLeft &&
        std::all_of(text, text + len, [](wchar_t c) { return (uint32_t)c < 0x590; })) {
        *paragraphRtl = false;
        if (len) {
            runs.push_back({0, len, false});
        }
        return runs;
    }
    // ICU works on UTF-16; keep where each code unit's character starts.
    std::vector<UChar> u16;
    // charOf maps each UTF-16 unit back to its wchar_t index. A trailing len entry lets a run's
    // end be looked up. Example: "a😀b" gives u16 [a, D83D, DE00, b] and charOf [0, 1, 1, 2, 3]; a
    // visual run at 1 with length 2 maps to character 1, length 1.
    std::vector<size_t> charOf;
    u16.reserve(len);
    for (size_t i = 0; i < len; i++) {
        uint32_t cp = (uint32_t)text[i];
        // Values beyond Unicode and lone surrogates become U+FFFD, one unit each, so the index map
        // stays aligned.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // U+1F600: 0x1F600 - 0x10000 = 0xF600; the high 10 bits (0x3D) give D83D and the low
            // 10 bits (0x200) give DE00.
            u16.push_back((UChar)(0xD800 + ((cp - 0x10000) >> 10)));
            u16.push_back((UChar)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            charOf.push_back(i);
            charOf.push_back(i);
        } else {
            u16.push_back((UChar)cp);
            charOf.push_back(i);
        }
    }
    charOf.push_back(len);
    // Level 1 forces right-to-left and 0 left-to-right. UBIDI_DEFAULT_LTR takes the first strong
    // character's direction, or left-to-right when there is none.
    UBiDiLevel level = direction == Direction::RightToLeft   ? 1
                       : direction == Direction::LeftToRight ? 0
                                                             : UBIDI_DEFAULT_LTR;
    UErrorCode err = U_ZERO_ERROR;
    // A run count of 0 lets ICU size its run storage itself.
    UBiDi* bidi = icu_dyn::ubidi_openSized((int32_t)u16.size(), 0, &err);
    if (U_SUCCESS(err)) {
        icu_dyn::ubidi_setPara(bidi, u16.data(), (int32_t)u16.size(), level, nullptr, &err);
    }
    int32_t count = U_SUCCESS(err) ? icu_dyn::ubidi_countRuns(bidi, &err) : 0;
    if (U_SUCCESS(err) && count >= 0) {
        *paragraphRtl = (icu_dyn::ubidi_getParaLevel(bidi) & 1) != 0;
        for (int32_t i = 0; i < count; i++) {
            int32_t start = 0;
            int32_t length = 0;
            // ICU returns runs in visual order, left to right, which is the order Shape lays them
            // out in.
            UBiDiDirection dir = icu_dyn::ubidi_getVisualRun(bidi, i, &start, &length);
            size_t s = charOf[(size_t)start];
            size_t e = charOf[(size_t)(start + length)];
            if (e > s) {
                runs.push_back({s, e - s, dir == UBIDI_RTL});
            }
        }
    } else {
        *paragraphRtl = direction == Direction::RightToLeft;
        runs.clear();
        if (len) {
            runs.push_back({0, len, *paragraphRtl});
        }
    }
    // bidi is null when opening failed; setPara and the run queries were then skipped because err
    // already failed.
    if (bidi) {
        icu_dyn::ubidi_close(bidi);
    }
    return runs;
}

// Marks by ICU general category, plus the zero width joiner and variation selectors U+FE00 to
// U+FE0F. Below U+0300 the answer needs no ICU call.
bool IsMark(uint32_t cp) {
    if (cp < 0x300) {
        return false;  // the first combining mark is U+0300
    }
    int8_t type = icu_dyn::u_charType((UChar32)cp);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK || cp == 0x200D ||
           (cp >= 0xFE00 && cp <= 0xFE0F);
}

struct Segment {
    FaceRef face;
    size_t start;
    size_t length;
};

// Splits [start, start + len) into pieces that one face can show: the
// primary face where it has the glyph, else a fallback face. Marks and
// joiners stay with the character before them; blanks and other characters
// every font treats alike stay with the primary face.
std::vector<Segment> FaceSegments(const FaceRef& primary, int style, const wchar_t* text, size_t start, size_t len) {
    std::vector<Segment> segs;
    for (size_t i = start; i < start + len; i++) {
        uint32_t cp = (uint32_t)text[i];
        FaceRef face = primary;
        // The first character of a run always goes through the glyph lookup, because no segment
        // exists yet for it to join.
        if (!segs.empty() && IsMark(cp)) {
            face = segs.back().face;
        } else if (cp >= 0x20 && !primary->HasGlyph(cp)) {
            FaceRef fb = FallbackFace(cp, style);
            // With no fallback, the character stays in the primary face and is shaped as whatever
            // that face maps it to, usually .notdef.
            if (fb) {
                face = fb;
            }
        }
        // Faces compare by pointer; FaceFactory's cache gives one pointer per file, index and
        // synthesis, so equal faces merge.
        if (!segs.empty() && segs.back().face == face) {
            segs.back().length++;
        } else {
            segs.push_back({face, i, 1});
        }
    }
    return segs;
}

}  // namespace

// Layout width and metrics are in pixels. Runs appear in visual order, each in one face and one
// direction.
Layout Shape(const FaceRef& face, int style, double emSize, const wchar_t* text, size_t len, Direction direction) {
    Layout layout;
    layout.emSize = emSize;
    // A null face gives an empty layout that carries only emSize.
    if (!face) {
        return layout;
    }
    const FaceMetrics& m = face->Metrics();
    double scale = emSize / m.unitsPerEm;
    layout.ascent = m.cellAscent * scale;
    layout.descent = m.cellDescent * scale;
    layout.lineSpacing = m.lineSpacing * scale;
    // Empty text still gets the face's metrics, so an empty line has a height; width stays 0.
    if (!text || len == 0) {
        layout.rtl = direction == Direction::RightToLeft;
        return layout;
    }
    static_assert(sizeof(wchar_t) == sizeof(uint32_t), "wide characters are UTF-32 here");
    double x = 0;
    for (const BidiRun& br : BidiRuns(text, len, direction, &layout.rtl)) {
        std::vector<Segment> segs = FaceSegments(face, style, text, br.start, br.length);
        // Segments are found in logical order. In a right-to-left run they are reversed so layout
        // runs stay left to right on the line.
        if (br.rtl) {
            std::reverse(segs.begin(), segs.end());
        }
        for (const Segment& seg : segs) {
            hb_buffer_t* buf = hb_buffer_create();
            // The whole text is passed as context and only the segment is added as items. HarfBuzz
            // thus sees the neighbours for joining and contextual forms, and clusters come back as
            // indices into the whole text.
            hb_buffer_add_utf32(buf, (const uint32_t*)text, (int)len, (unsigned)seg.start, (int)seg.length);
            hb_buffer_set_direction(buf, br.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            // Direction is already set, so guessing fills in only script and language.
            hb_buffer_guess_segment_properties(buf);
            hb_shape(seg.face->HbFont(), buf, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
            // Each run scales by its own face's units per em, since a fallback face may use a
            // different unit count from the primary.
            double segScale = emSize / seg.face->Metrics().unitsPerEm;
            Run run;
            run.face = seg.face;
            run.rtl = br.rtl;
            run.start = seg.start;
            run.length = seg.length;
            run.x = x;
            double pen = 0;
            run.glyphs.reserve(count);
            for (unsigned i = 0; i < count; i++) {
                Glyph g;
                g.index = info[i].codepoint;
                g.cluster = info[i].cluster;
                // x_offset shifts the glyph from the pen without moving it; HarfBuzz's y is up, as
                // Glyph's is.
                g.x = pen + pos[i].x_offset * segScale;
                g.y = pos[i].y_offset * segScale;
                g.advance = pos[i].x_advance * segScale;
                pen += g.advance;
                run.glyphs.push_back(g);
            }
            hb_buffer_destroy(buf);
            run.width = pen;
            x += pen;
            layout.runs.push_back(std::move(run));
        }
    }
    layout.width = x;
    return layout;
}

// Characters from start up to end (exclusive). The result is sorted by left edge.
std::vector<std::pair<double, double>> RangeExtents(const Layout& layout, size_t start, size_t end) {
    std::vector<std::pair<double, double>> spans;
    for (const Run& run : layout.runs) {
        // Runs that share no character with the range are skipped.
        if (run.start >= end || run.start + run.length <= start) {
            continue;
        }
        // A glyph stands for the characters from its cluster up to the next
        // cluster in logical order; it belongs to the range when any of them
        // does.
        double pen = run.x;
        for (const Glyph& g : run.glyphs) {
            size_t first = g.cluster;
            // The glyph's span ends at the smallest cluster above its own in the run, or at the
            // run's end. Example: an "fi" ligature at cluster 5 followed by cluster 7 covers 5 and
            // 6, so the range 6..7 selects it. This pass is quadratic in a run's glyph count.
            size_t next = run.start + run.length;
            for (const Glyph& o : run.glyphs) {
                if (o.cluster > first && o.cluster < next) {
                    next = o.cluster;
                }
            }
            if (first < end && next > start) {
                spans.push_back({pen, pen + g.advance});
            }
            pen += g.advance;
        }
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& s : spans) {
        // Spans that overlap or touch within 1e-6 merge, absorbing rounding in the summed
        // advances.
        if (!merged.empty() && s.first <= merged.back().second + 1e-6) {
            merged.back().second = std::max(merged.back().second, s.second);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

void Draw(cairo_t* cr, const Layout& layout, double x, double baselineY) {
    if (layout.runs.empty()) {
        return;
    }
    // Save and restore keep the font face, size and options set below from leaking into the
    // caller's context.
    cairo_save(cr);
    cairo_set_font_options(cr, FontOptions());
    std::vector<cairo_glyph_t> glyphs;
    for (const Run& run : layout.runs) {
        glyphs.clear();
        for (const Glyph& g : run.glyphs) {
            cairo_glyph_t cg;
            cg.index = g.index;
            cg.x = x + run.x + g.x;
            // cairo's y grows downwards while a glyph's y is up from the baseline, hence the
            // subtraction.
            cg.y = baselineY - g.y;
            glyphs.push_back(cg);
        }
        cairo_set_font_face(cr, run.face->CairoFace());
        // The size is in the context's user space, so the current transformation scales glyphs the
        // same way it scales everything else.
        cairo_set_font_size(cr, layout.emSize);
        cairo_show_glyphs(cr, glyphs.data(), (int)glyphs.size());
    }
    cairo_restore(cr);
}

void WarmUpInBackground() {
    // The thread is started at most once per process, even when called repeatedly or from several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] {
        // The process's exit waits for the warm-up: the libraries' finalizers
        // would run under it.
        exitwait::Prepare();
        try {
            std::thread([] {
                // When exitwait::Begin() returns false, the thread loads nothing and does not call
                // End().
                if (!exitwait::Begin()) {
                    return;
                }
                // The names the stock fonts and the system's message font
                // carry; shaping one line readies the shaper.
                FindFace(L"MS Shell Dlg", 0);
                // FindFace and Shape fill the same caches the first text will use; shaping the
                // single character "1" loads ICU only if the text needs it, which it does not
                // here.
                if (FaceRef face = FindFace(L"Segoe UI", 0)) {
                    Shape(face, 0, 12.0, L"1", 1, Direction::Auto);
                }
                // End() is reached after both lookups and the shaping have finished.
                exitwait::End();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the first text loads it all, as without.
        }
    });
}

}  // namespace textengine
