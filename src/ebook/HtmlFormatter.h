// Lays the HTML text of a book out into pages of a fixed size: tokens come
// from the pull tokenizer, a stack of open tags and a stack of font and
// alignment styles follow the markup, text is broken into lines that are
// justified, images are placed, and a page is cut when a line no longer
// fits. A page is a list of draw instructions in page coordinates plus the
// byte offset into the HTML at which it begins (its reparse index), so that
// a later layout at another size finds the same place again.
#pragma once

#include "base/Allocator.h"
#include "base/GrowArray.h"
#include "ebook/BookLimits.h"
#include "ebook/DocHandle.h"
#include "ebook/HtmlPullParser.h"
#include "mui/MuiBase.h"
#include "mui/TextRender.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct UBreakIterator;  // the line-break iterator of the Unicode library
struct UBiDi;           // the bidirectional-text object of the Unicode library

enum class DrawInstrType : int {
    String = 0,
    ElasticSpace = 1,
    FixedSpace = 2,
    Line = 3,
    SetFont = 4,
    Image = 5,
    LinkStart = 6,
    LinkEnd = 7,
    Anchor = 8,
    RtlString = 9,
};

// One draw instruction. `s`/`len` are the UTF-8 text of String and
// RtlString, the target of LinkStart, the name of Anchor and the data of
// Image; they point into the book's HTML, the text allocator or the book's
// image store, so a page is valid only while those live.
struct DrawInstruction {
    DrawInstrType type = DrawInstrType::String;
    // A String that a justified line may move apart from the item before it
    // though no space separates them (between ideographs).
    bool justifyGap = false;
    const char* s = nullptr;
    size_t len = 0;
    mui::CachedFont* font = nullptr;  // SetFont
    Gdiplus::RectF bbox;
};

struct FormattedPage {
    GrowArray<DrawInstruction> instructions;
    int reparseIdx = 0;
};

void DeleteFormattedPage(FormattedPage* page);

struct FormatterParams {
    FormatterParams() = default;
    FormatterParams(const FormatterParams&) = delete;
    FormatterParams& operator=(const FormatterParams&) = delete;
    ~FormatterParams();

    float pageDx = 0;
    float pageDy = 0;
    float fontSize = 12.5f;
    Allocator* textAllocator = nullptr;  // receives resolved entity text
    int textRenderMethod = mui::TextRenderMethodGdiplus;
    const char* html = nullptr;  // not owned
    size_t htmlLength = 0;
    int reparseIdx = 0;
    wchar_t* fontName = nullptr;  // owned
    // Set (non-zero) by the owner to stop the layout: a picture being drawn
    // for it stops too. May be null.
    const std::atomic<int32_t>* cancel = nullptr;
    // The draw instructions the layout may hold; the book ends there.
    size_t maxInstructions = kMaxLayoutInstructions;
};

// The page size, "Georgia" 12.5, the toolkit's default renderer and the
// book's HTML; the caller deletes the result.
FormatterParams* NewFormatterParams(const DocHandle& doc, float pageDx, float pageDy, Allocator* textAllocator);
// The font NewFormatterParams starts from ("Georgia" 12.5 until set); the
// settings set it on every load. A null or empty name keeps the name.
// True when the name or the size changed.
bool SetDefaultEbookFont(const wchar_t* name, float size);

struct StyleStackEntry {
    mui::CachedFont* font;
    AlignAttr align;
};

// The base direction of text: given left to right or right to left, or
// Auto, where each paragraph takes it from its first strong letter (a
// letter of a left-to-right or a right-to-left script). NotSet: an element
// that says nothing (it inherits).
enum class TextDir : uint8_t { NotSet, Auto, Ltr, Rtl };

// Units of a rule's text indent.
enum CssUnit : int { Css_Px = 0, Css_Pt = 1, Css_Em = 2, Css_UnitNotSet = 3 };

struct CssTagRule {
    int tag;  // tag id; -1 for a rule without a tag
    uint32_t classNameHash;
    float indent;
    CssUnit unit;
    AlignAttr align;    // Align_NotFound: not set
    TextDir direction;  // the CSS direction; NotSet when the rule has none
};

class HtmlFormatter {
  public:
    explicit HtmlFormatter(FormatterParams* params);
    virtual ~HtmlFormatter();
    HtmlFormatter(const HtmlFormatter&) = delete;
    HtmlFormatter& operator=(const HtmlFormatter&) = delete;

    // The next page (owned by the caller), or null when the book is done.
    FormattedPage* FormatNextPage(bool skipEmptyPages = true);

  protected:
    virtual void ProcessTag(MarkupToken* t);
    virtual void ProcessImageTag(MarkupToken*) {}
    virtual void ProcessPageBreakTag(MarkupToken*) {}
    virtual void ProcessLinkTag(MarkupToken*) {}
    virtual bool SkipsText();

    // The base's handling of a token as if its tag were `name`.
    void ProcessTagAs(MarkupToken* t, const char* name);

    bool AppendImage(const char* data, size_t len);
    void AppendTextRun(const char* s, const char* end);
    void OnTextToken(const char* s, const char* end);
    void AppendElasticSpace();
    bool ReserveWidth(float dx);
    bool FinishLine(bool paragraphEnd);
    void BreakPage();
    void AppendEmptyLine(float dy);
    void AppendLineBreak();
    void AppendRule();
    void AppendParagraph(float indent);
    void AppendAnchor(MarkupToken* t, bool idOnly);
    void AppendAnchorItem(const char* name, size_t len);
    void OnAnchorTag(const char* attrName, MarkupToken* t, bool namespaced);
    void OnHeadingTag(MarkupToken* t);
    void OnParagraphTag(MarkupToken* t, bool alignAttribute);
    void OnFontTag(MarkupToken* t);
    void OnStyleTag(MarkupToken* t);
    // Follows the nesting of tags; false for an end tag that matches no open
    // tag (it is then ignored).
    bool TrackTagNesting(MarkupToken* t);
    void PushOpenTag(HtmlTag tag, TextDir dir);
    HtmlTag PopOpenTag();
    void ReadStyleSheet(const char* s, size_t len);
    void SetFont(const wchar_t* name, Gdiplus::FontStyle style, float size);
    void AddFontStyle(int styleBit);
    void PushStyle(const StyleStackEntry& e);
    void PopStyleChange();

    float LineStartX() const;
    bool LineIsEmpty() const;
    mui::CachedFont* CurrFont() const { return styleStack.Last().font; }
    bool IsLinkOpen() const { return openLinkIndex != 0; }
    void EmptyCssRules() { cssRules.Reset(); }

    float pageDx;
    float pageDy;
    float lineSpacing = 0;
    float spaceDx = 0;
    Gdiplus::Graphics* gfx = nullptr;
    mui::ITextRender* measurer = nullptr;
    wchar_t* defaultFontName = nullptr;
    float defaultFontSize;
    Allocator* textAllocator;
    GrowArray<StyleStackEntry> styleStack;
    size_t styleOverflow = 0;  // style changes beyond the stack's depth limit
    float currX = 0;
    // Where the glyphs of the last text run end, and currX right after it:
    // a run that follows with no blank (after a change of font) goes on
    // from the glyphs, not from the measured box with its margin.
    float lastRunGlyphsEndX = -1;
    float lastRunEndX = -1;
    float currY = 0;
    float lineTopSpace = 0;
    int listDepth = 0;
    bool preFormatted = false;
    // The direction the current paragraph is laid out in.
    bool rtlDirection = false;
    // Whether the markup or the book's CSS gives that direction; when not,
    // the paragraph's first strong letter does, once it is seen
    // (paraDirFound), and until then (or without one) it is left to right.
    bool dirGiven = false;
    bool paraDirFound = false;
    int paraIsolateDepth = 0;  // directional isolates open where the search has come
    bool inLineBreak = false;  // a br ends a line, not the paragraph
    GrowArray<HtmlTag> openTags;
    // The direction in force inside each open tag (never NotSet): its own,
    // from its dir attribute or CSS, else its parent's.
    GrowArray<TextDir> openTagDirs;
    int skippedTagsOpen = 0;  // head, script, style and title among openTags
    bool closingTags = false;
    GrowArray<CssTagRule> cssRules;
    GrowArray<DrawInstruction> lineInstructions;
    int currLineReparseIdx = -1;
    FormattedPage* currPage = nullptr;
    mui::CachedFont* lineStartFont = nullptr;  // the font in force where the current line begins
    size_t openLinkIndex = 0;
    int currReparseIdx;
    const char* html;
    size_t htmlLength;
    HtmlTokenizer* pullTokenizer = nullptr;
    GrowArray<FormattedPage*> pagesPending;
    bool parseDone = false;
    const std::atomic<int32_t>* cancel;
    // Draw instructions of the pages laid out so far, and how many there
    // may be.
    size_t instructionsLaidOut = 0;
    size_t linesLaidOut = 0;  // lines finished, empty ones included
    size_t maxInstructions;
    size_t pagesHandedOut = 0;
    wchar_t buf[512] = {};  // conversion buffer: 511 UTF-16 units and a terminator
    // Where a line may break inside the characters of buf (before index
    // breaks[i]), by the Unicode line-breaking rules; filled only for text
    // that breaks between characters (ideographs, kana, hangul).
    std::vector<uint16_t> lineBreaks;
    UBreakIterator* lineBreaker = nullptr;
    // The same for the line being justified (which may happen in the middle
    // of laying out buf).
    wchar_t justifyBuf[512] = {};
    std::vector<uint16_t> justifyBreaks;
    // Ordering the runs of a line that holds right-to-left text.
    UBiDi* bidi = nullptr;
    std::vector<uint16_t> bidiText;   // the line's text, UTF-16
    std::vector<uint8_t> bidiLevels;  // the level of each piece
    std::vector<int32_t> bidiOrder;   // the pieces' visual order

  private:
    void StartNewPage();
    void RecomputeOpenLink();
    bool EndLine(bool paragraphEnd);
    // The direction given to the element itself (its CSS, else its dir
    // attribute), NotSet when none is.
    TextDir OwnDirection(MarkupToken* t);
    // The direction in force inside the innermost open tag.
    TextDir GivenDirection() const;
    // rtlDirection and dirGiven from the open tags and the paragraph.
    void SyncDirection();
    void DecideParagraphDir(const char* s, const char* end);
    void FindParagraphDirAhead();
    // How many of the first n characters in buf fit into maxDx.
    size_t FitCount(size_t n, float maxDx);
    void FindLineBreaks(const wchar_t* text, size_t n, std::vector<uint16_t>* breaks);
    size_t LastBreakUpTo(size_t k) const;
    bool SplitForJustify();
    void QueueCurrPage();
    void LayoutLine(float offset);
    void PlaceLine(AlignAttr align);
    bool LineNeedsBidi() const;
    void OrderBidiLine();
    void FixLinkBoxes(FormattedPage* page);
    void AppendInstr(DrawInstrType type, const char* s = nullptr, size_t len = 0);
    void CloseTopTag();
    void ApplyCssTo(const CssTagRule* src, AlignAttr* align, float* indent, CssUnit* unit);
    void BuildCssRule(MarkupToken* t, AlignAttr* align, float* indent, CssUnit* unit);
    CssTagRule* FindRule(int tag, uint32_t hash);

    PoolAllocator ownAllocator;  // when the caller gives no text allocator
};

// The formatter of the book's type (EPUB, FB2, MOBI); null for anything
// else. The caller deletes it; the parameters stay the caller's.
HtmlFormatter* NewFormatterForDoc(FormatterParams* params, const DocHandle& doc);

// Paints a page with all positions offset by (offX, offY).
void DrawFormattedPage(FormattedPage* page,
                       Gdiplus::Graphics* g,
                       mui::ITextRender* textDraw,
                       float offX,
                       float offY,
                       Gdiplus::ARGB textColor);
