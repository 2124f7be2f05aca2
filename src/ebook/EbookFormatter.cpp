/*
 * Adapts the HTML formatter to EPUB, MOBI and FB2 books: each subclass overrides the tag hooks its
 * format needs and passes every other tag on to HtmlFormatter::ProcessTag. The EPUB formatter
 * carries state between tokens. pagePath is replaced at each page-break marker and used to look up
 * images and style sheets relative to the current spine file. hiddenDepth and hiddenName suppress
 * every tag and text inside an element with a hidden attribute until that element closes. The MOBI
 * and FB2 constructors lay out a cover only when formatting starts at reparse index 0, and
 * NewFormatterForDoc picks the subclass from the handle's type.
 */
#include "ebook/EbookFormatter.h"

#include "base/TextOps.h"
#include "ebook/EpubDoc.h"
#include "ebook/Fb2Doc.h"
#include "ebook/MobiDoc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An attribute value URL-decoded, as a terminated string.
std::string DecodedAttr(const TokenAttr* a) {
    // The token's value is not terminated, so it is copied first. Decoding in place shortens and
    // terminates the text, and the resize then trims the std::string to that terminator, e.g.
    // "a%20b.png" (9 bytes) becomes "a b.png" (7).
    std::string s(a->val, a->valueLen);
    text::UrlDecodeInPlace(&s[0]);
    s.resize(strlen(s.c_str()));
    return s;
}

}  // namespace

// EPUB

EpubFormatter::EpubFormatter(FormatterParams* params, EpubBook* doc) : HtmlFormatter(params), epubBook(doc) {}

// pagePath is owned here, set with text::DupN at each page marker; it stays null, which free
// accepts, when the book had no marker.
EpubFormatter::~EpubFormatter() {
    free(pagePath);
}

// Works out, without changing openTags, what the base's tag tracking would pop for this token, so
// the hidden-element logic can tell whether a token stays inside the hidden element or closes it.
size_t EpubFormatter::DepthAfterClosing(MarkupToken* t) const {
    size_t d = openTags.Len();
    HtmlTag tag = t->tag;
    // Unknown tags, self-closed tags and void elements neither close nor open anything on the
    // stack.
    if (tag == Tag_NotFound || t->IsEmptyElementEndTag() || tag == Tag_Area || tag == Tag_Base || tag == Tag_Basefont ||
        tag == Tag_Br || tag == Tag_Col || tag == Tag_Frame || tag == Tag_Hr || tag == Tag_Img || tag == Tag_Input ||
        tag == Tag_Link || tag == Tag_MbpPagebreak || tag == Tag_Meta || tag == Tag_Pagebreak || tag == Tag_Param)
        return d;
    // An end tag pops down to its nearest matching open tag, e.g. stack [body, div, p, b] with
    // </p> gives 2. An inline end tag does not search past a block, so </b> on [body, b, p] finds
    // nothing and the depth stays 3.
    if (t->IsEndTag()) {
        bool inlineTag = IsInlineTagId(tag);
        for (size_t i = d; i > 0; i--) {
            if (openTags[i - 1] == tag)
                return i - 1;
            if (inlineTag && !IsInlineTagId(openTags[i - 1]))
                break;
        }
        return d;
    }
    // Inline start tags close nothing; block start tags may implicitly close open tags above them.
    if (IsInlineTagId(tag))
        return d;
    // The closing rule of the base, asked without changing anything.
    auto ends = [tag](HtmlTag open) {
        // Per new tag: body closes everything and div nothing. Otherwise an open paragraph is
        // always closed, list items and definition terms by their siblings, table cells and rows
        // by a new row, headings by another heading, and any inline element by any block.
        if (tag == Tag_Body)
            return true;
        if (tag == Tag_Div)
            return false;
        switch (open) {
            case Tag_Dd:
            case Tag_Dt:
                return tag == Tag_Dd || tag == Tag_Dt;
            case Tag_P:
                return true;
            case Tag_Lh:
            case Tag_Li:
                return tag == Tag_Lh || tag == Tag_Li;
            case Tag_Td:
            case Tag_Tr:
                return tag == Tag_Tr;
            default:
                if (open >= Tag_H1 && open <= Tag_H6)
                    return tag >= Tag_H1 && tag <= Tag_H6;
                return IsInlineTagId(open);
        }
    };
    // Pops while the top is closed by the new tag, e.g. [body, ul, li, p] with <li>: p and li go,
    // ul stays, so the result is 2.
    while (d > 0 && ends(openTags[d - 1]))
        d--;
    return d;
}

void EpubFormatter::ProcessTag(MarkupToken* t) {
    // hiddenDepth is nonzero while inside a hidden element. For a known tag it is the stack length
    // with the hidden element on top. For an unknown-named one (hiddenName set), which is not
    // pushed, it is one more than the stack length at its start.
    if (hiddenDepth) {
        if (closingTags)
            return;  // a tag inside the hidden element closed automatically
        // Matching is by case-insensitive name only, so same-named elements nested inside are
        // counted, e.g. <x hidden><x></x></x> goes 1, 2, 1, 0 and only the outer end tag ends
        // hiding.
        if (!hiddenName.empty() && t->tag == Tag_NotFound && t->nLen == hiddenName.size() &&
            text::EqualNI(t->s, hiddenName.c_str(), t->nLen)) {
            // The hidden element is one the tag stack does not follow: its
            // own name counts its nesting.
            if (t->IsStartTag()) {
                hiddenNameDepth++;
            } else if (t->IsEndTag() && --hiddenNameDepth == 0) {
                hiddenDepth = 0;
                hiddenName.clear();
            }
            return;
        }
        // d is computed before any popping, so the decision sees the stack as the token found it.
        size_t d = DepthAfterClosing(t);
        bool inside =
            hiddenName.empty() ? d >= hiddenDepth || (t->IsEndTag() && d == hiddenDepth - 1) : d >= hiddenDepth - 1;
        if (inside) {
            // Inside the hidden element, or its own end tag: nesting only.
            TrackTagNesting(t);
            // Once the hidden element's own end tag has popped it, the stack is below hiddenDepth
            // and hiding ends.
            if (hiddenName.empty() && openTags.Len() < hiddenDepth)
                hiddenDepth = 0;
            return;
        }
        // The token ends the hidden element from outside it (a block that
        // closes it, or an ancestor's end tag): drop the hidden tags, whose
        // start tags laid nothing out, then take the token as usual.
        while (openTags.Len() >= hiddenDepth)
            PopOpenTag();
        hiddenDepth = 0;
        hiddenName.clear();
    }
    // A start tag with a hidden attribute is tracked for nesting but never laid out.
    if (t->IsStartTag() && t->TokenAttrNamed("hidden")) {
        // Taken before TrackTagNesting so the code can check that the tag really was pushed on
        // top.
        size_t d = DepthAfterClosing(t);
        TrackTagNesting(t);
        // An unknown name is not pushed, so its depth is one past the stack and its own name
        // counts its nesting.
        if (t->tag == Tag_NotFound) {
            hiddenDepth = openTags.Len() + 1;
            hiddenName.assign(t->s, t->nLen);
            hiddenNameDepth = 1;
        } else if (openTags.Len() == d + 1 && openTags.Last() == t->tag) {
            hiddenDepth = openTags.Len();
        }
        // A hidden element without content (img, br ...) is just left out.
        return;
    }
    // SVG image elements are honoured only inside an open svg element; their end tags, and any
    // outside svg, are dropped without reaching the base.
    if (t->tag == Tag_Image || (t->tag == Tag_NotFound && t->HasNameNS("image"))) {
        if (t->IsEndTag() || !openTags.Contains(Tag_Svg))
            return;
        TokenAttr* href = t->TokenAttrNamedNS("href");
        if (!href)
            return;
        std::string src = DecodedAttr(href);
        // The path is resolved relative to the current spine file; without a book or a match
        // nothing is drawn and no alt text is shown.
        const EpubImage* img = epubBook ? epubBook->GetImageData(src.c_str(), pagePath, cancel) : nullptr;
        if (img)
            AppendImage(img->data, img->len);
        return;
    }
    HtmlFormatter::ProcessTag(t);
}

bool EpubFormatter::SkipsText() {
    // Text inside a hidden element is dropped in addition to whatever the base already skips.
    return hiddenDepth != 0 || HtmlFormatter::SkipsText();
}

void EpubFormatter::LayOutAlt(MarkupToken* t) {
    // Images that cannot be shown fall back to their alt text, laid out as ordinary text; with no
    // alt attribute nothing appears.
    if (TokenAttr* alt = t->TokenAttrNamed("alt"))
        OnTextToken(alt->val, alt->val + alt->valueLen);
}

void EpubFormatter::ProcessImageTag(MarkupToken* t) {
    if (t->IsEndTag())
        return;
    TokenAttr* src = t->TokenAttrNamed("src");
    const EpubImage* img = nullptr;
    // With no src or no book, img stays null and the alt text is used.
    if (src && epubBook) {
        std::string path = DecodedAttr(src);
        img = epubBook->GetImageData(path.c_str(), pagePath, cancel);
    }
    // Alt text also replaces an image whose data AppendImage rejects.
    if (!img || !AppendImage(img->data, img->len))
        LayOutAlt(t);
}

void EpubFormatter::ProcessPageBreakTag(MarkupToken* t) {
    // A marker with page_path starts a new spine file. A page break is made for plain markers and
    // for every file after the first, so the book does not open on an empty page.
    TokenAttr* path = t->TokenAttrNamed("page_path");
    if (!path || pagePath)
        BreakPage();
    if (!path)
        return;
    // The anchor named by the file path lets links to that file find this position; pagePath then
    // becomes the base for later relative lookups.
    AppendAnchorItem(path->val, path->valueLen);
    free(pagePath);
    pagePath = text::DupN(path->val, path->valueLen);
    // CSS rules are per file: those of the previous file are dropped before the new file's link
    // tags add its sheets.
    EmptyCssRules();
}

void EpubFormatter::ProcessLinkTag(MarkupToken* t) {
    if (t->IsEndTag() || !epubBook)
        return;
    TokenAttr* rel = t->TokenAttrNamed("rel");
    // Only stylesheet links count; a type attribute, when present, must be text/css.
    if (!rel || !rel->AttributeValueIs("stylesheet"))
        return;
    TokenAttr* type = t->TokenAttrNamed("type");
    if (type && !type->AttributeValueIs("text/css"))
        return;
    TokenAttr* href = t->TokenAttrNamed("href");
    if (!href)
        return;
    std::string path = DecodedAttr(href);
    size_t len = 0;
    // The sheet is looked up relative to the current file; a missing file is ignored.
    char* data = epubBook->GetFileData(path.c_str(), pagePath, &len);
    if (data) {
        ReadStyleSheet(data, len);
        // The rules keep no pointers into the sheet.
        free(data);
    }
}

// MOBI

MobiFormatter::MobiFormatter(FormatterParams* params, MobiBook* doc) : HtmlFormatter(params), mobiBook(doc) {
    // The cover goes only on the first page of a run starting at reparse index 0, so a run resumed
    // at a later position does not repeat it.
    if (!mobiBook || params->reparseIdx != 0)
        return;
    const MobiImage* cover = mobiBook->GetCoverImage();
    if (!cover || !cover->data || cover->len == 0)
        return;
    AppendImage(cover->data, cover->len);
    // The break is made only when the image produced a line, putting the text on the page after
    // the cover.
    if (lineInstructions.Len() > 0)
        BreakPage();
}

float MobiFormatter::ReadLength(TokenAttr* a) {
    // Converts a length to points: em scales by the current font size, in by 72, and pt and px are
    // taken as they are. A null attribute or a value matching no pattern gives 0. E.g. "1.5em" at
    // a 12 pt font gives 18, "0.5in" gives 36.
    if (!a)
        return 0;
    std::string v(a->val, a->valueLen);
    float f = 0;
    if (text::Parse(v.c_str(), "%fem", &f))
        return f * CurrFont()->sizePt;
    if (text::Parse(v.c_str(), "%fin", &f))
        return f * 72;
    if (text::Parse(v.c_str(), "%fpt", &f) || text::Parse(v.c_str(), "%fpx", &f))
        return f;
    return 0;
}

void MobiFormatter::ProcessTag(MarkupToken* t) {
    switch (t->tag) {
        case Tag_A: {
            // The anchor is recorded first and the link target is taken from filepos. Only when
            // that call added no instruction and opened no link is href tried instead.
            AppendAnchor(t, false);
            size_t before = lineInstructions.Len();
            size_t linkBefore = openLinkIndex;
            OnAnchorTag("filepos", t, false);
            if (lineInstructions.Len() == before && openLinkIndex == linkBefore)
                OnAnchorTag("href", t, false);
            return;
        }
        case Tag_Blockquote:
        case Tag_P:
            HtmlFormatter::ProcessTag(t);
            if (t->IsStartTag()) {
                // Paragraph attributes apply after the base opened the block: a positive width
                // becomes the indent of a new paragraph, and any nonzero height, negative too,
                // replaces the space above the line.
                float w = ReadLength(t->TokenAttrNamed("width"));
                if (w > 0)
                    AppendParagraph(w);
                float h = ReadLength(t->TokenAttrNamed("height"));
                if (h != 0)
                    lineTopSpace = h;
            }
            return;
        case Tag_Hr:
            // A rule ends the current line and is set below an empty line of the usual line
            // spacing.
            FinishLine(false);
            AppendEmptyLine(lineSpacing);
            AppendRule();
            return;
        case Tag_MbpPagebreak:
            BreakPage();
            return;
        default:
            HtmlFormatter::ProcessTag(t);
    }
}

void MobiFormatter::ProcessImageTag(MarkupToken* t) {
    if (t->IsEndTag())
        return;
    if (mobiBook) {
        // recindex is 1-based: "3" selects image 2, and values of 0 or above ImageCount are
        // rejected before GetImage is called.
        if (TokenAttr* rec = t->TokenAttrNamed("recindex")) {
            std::string v(rec->val, rec->valueLen);
            unsigned n = 0;
            if (text::Parse(v.c_str(), "%u", &n) && n >= 1 && n <= mobiBook->ImageCount()) {
                const MobiImage* img = mobiBook->GetImage(n - 1);
                if (img && img->data && img->len > 0 && AppendImage(img->data, img->len))
                    return;
            }
        }
    }
    // Reached when there is no book, no valid recindex or the image could not be appended: the alt
    // text stands in.
    if (TokenAttr* alt = t->TokenAttrNamed("alt"))
        OnTextToken(alt->val, alt->val + alt->valueLen);
}

// FB2

Fb2Formatter::Fb2Formatter(FormatterParams* params, Fb2Book* doc) : HtmlFormatter(params), fb2Book(doc) {
    // As for MOBI, the cover goes only on the first run from reparse index 0, and only when the
    // book names one.
    if (!fb2Book || params->reparseIdx != 0 || !fb2Book->coverImage)
        return;
    const Fb2Image* cover = fb2Book->GetImageData(fb2Book->coverImage);
    if (!cover || !AppendImage((const char*)cover->data, cover->len))
        return;
    // Nothing more is done when appending the cover produced no line.
    if (lineInstructions.Len() == 0)
        return;
    // A cover taller than half the page gets a page to itself. With pageDy 800, a 500-high cover
    // breaks the page, while a 300-high one gets a rule and the text continues below it.
    if (lineInstructions.Last().bbox.Height > pageDy / 2)
        BreakPage();
    else
        AppendRule();  // a rule under a small cover
}

void Fb2Formatter::ProcessImageTag(MarkupToken* t) {
    // FB2 images are referenced by a namespaced href naming an embedded image; a missing image is
    // skipped without any alt text.
    if (t->IsEndTag() || !fb2Book)
        return;
    TokenAttr* href = t->TokenAttrNamedNS("href");
    if (!href)
        return;
    std::string id = DecodedAttr(href);
    const Fb2Image* img = fb2Book->GetImageData(id.c_str());
    if (img)
        AppendImage((const char*)img->data, img->len);
}

void Fb2Formatter::HandleTitle(MarkupToken* t, bool subtitle) {
    // A self-closed title carries no text and yields no heading.
    if (t->IsEmptyElementEndTag())
        return;
    // Heading level follows section nesting, one deeper for a subtitle, capped at 99: sectionDepth
    // 2 gives h2 for a title and h3 for a subtitle. The synthetic token is handed to the shared
    // heading handling.
    int n = sectionDepth + (subtitle ? 1 : 0);
    char name[16];
    snprintf(name, sizeof(name), "h%d", n > 99 ? 99 : n);
    MarkupToken heading;
    SetTag(&heading, t->type, name, name + strlen(name));
    OnHeadingTag(&heading);
    AppendAnchor(t, false);
    // Each title start, but no subtitle, adds a numbered ToC anchor counting from 1. The buffer
    // comes from textAllocator and is not freed here, and the length is clamped to the 23
    // characters it holds.
    if (t->IsStartTag() && !subtitle) {
        tocCounter++;
        char* entry = (char*)Allocator::MemAlloc(textAllocator, 24);
        int len = snprintf(entry, 24, "ToC!Entry!%d", tocCounter);
        AppendAnchorItem(entry, len > 23 ? 23 : (size_t)len);
    }
}

void Fb2Formatter::ProcessTag(MarkupToken* t) {
    // Only the FictionBook elements listed here are acted on; any other tag is dropped and never
    // reaches the base handler.
    if (t->HasName("a")) {
        OnAnchorTag("href", t, true);
        AppendAnchor(t, true);
    } else if (t->HasName("image")) {
        ProcessImageTag(t);
        AppendAnchor(t, false);
    } else if (t->HasName("p")) {
        HtmlFormatter::ProcessTag(t);
    } else if (t->HasName("pagebreak")) {
        BreakPage();
    } else if (t->HasName("section")) {
        // sectionDepth starts at 1 and never drops below it, so titles of top-level sections are
        // h1; a self-closed section changes no depth but still ends the line.
        if (t->IsStartTag())
            sectionDepth++;
        else if (t->IsEndTag() && sectionDepth > 1)
            sectionDepth--;
        FinishLine(true);
        AppendAnchor(t, false);
    } else if (t->HasName("strong")) {
        // FictionBook inline and block elements are handled as their HTML counterparts.
        ProcessTagAs(t, "b");
    } else if (t->HasName("emphasis")) {
        ProcessTagAs(t, "i");
    } else if (t->HasName("epigraph")) {
        ProcessTagAs(t, "blockquote");
    } else if (t->HasName("stylesheet")) {
        ProcessTagAs(t, "style");
    } else if (t->HasName("title")) {
        HandleTitle(t, false);
    } else if (t->HasName("subtitle")) {
        HandleTitle(t, true);
    } else if (t->HasName("empty-line")) {
        // empty-line emits one paragraph with no indent for its start or self-closed tag; its end
        // tag adds nothing.
        if (!t->IsEndTag())
            AppendParagraph(0);
    }
}

HtmlFormatter* NewFormatterForDoc(FormatterParams* params, const DocHandle& doc) {
    // Returns null for missing params, a handle without a document or an unhandled type; otherwise
    // the caller owns the new formatter.
    if (!params || !doc.doc)
        return nullptr;
    switch (doc.type) {
        case DocHandle::Epub:
            return new EpubFormatter(params, doc.AsEpub());
        case DocHandle::Fb2:
            return new Fb2Formatter(params, doc.AsFb2());
        case DocHandle::Mobi:
            return new MobiFormatter(params, doc.AsMobi());
        default:
            return nullptr;
    }
}
