// The page control, the pages layout, the window's controls from the
// definition text, and the settings the ebook code reads.
#include "ebook/EbookControls.h"

#include "base/TextOps.h"
#include "base/WinUtil.h"
#include "win/cursor.h"
#include "win/metrics.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

using namespace Gdiplus;

// Holds the address of the shell's record pointer, and is read on every call, so a replaced record
// is picked up.
GlobalPrefs* const* gEbookPrefsSource = nullptr;

GlobalPrefs* EbookPrefs() {
    if (gEbookPrefsSource && *gEbookPrefsSource) {
        return *gEbookPrefsSource;
    }
    // The shipped defaults, for code that runs without the shell's settings.
    static GlobalPrefs* defaults = [] {
        auto* p = (GlobalPrefs*)calloc(1, sizeof(GlobalPrefs));
        p->ebookUI.fontName = text::DupW(L"Georgia");
        p->ebookUI.fontSize = 12.5f;
        p->ebookUI.textColor = 0x324b5f;
        p->ebookUI.backgroundColor = 0xd9f0fb;
        p->showMenubar = true;
        p->rememberOpenedFiles = true;
        p->rememberStatePerDocument = true;
        p->showStartPage = true;
        return p;
    }();
    return defaults;
}

ARGB ArgbFromColorRef(uint32_t c) {
    // A COLORREF keeps red in its low byte; the red and blue bytes are swapped and full alpha is
    // added. For example 0x0000FF becomes 0xFFFF0000.
    uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

PageControl::PageControl() {
    // Mouse moves are the only input the control asks for.
    wantedInputBits = mui::WantsMouseMoveBit;
}

mui::Size PageControl::GetDrawableSize() const {
    mui::Padding pad = cachedStyle ? cachedStyle->padding : mui::Padding{0, 0, 0, 0};
    // A 400×300 control with padding 10 on every side gives 380×280.
    int dx = pos.dx - pad.left - pad.right;
    int dy = pos.dy - pad.top - pad.bottom;
    if (dx <= 0 || dy <= 0) {
        return mui::Size(0, 0);
    }
    return mui::Size(dx, dy);
}

void PageControl::Paint(Graphics* gfx, int offX, int offY) {
    mui::ResolvedStyle* s = cachedStyle;
    Rect r(offX, offY, pos.dx, pos.dy);
    if (s) {
        // The background is filled even when no page is set.
        gfx->FillRectangle(mui::BrushForFill(s->bgColor, r), r);
    }
    if (!page) {
        return;
    }
    mui::Padding pad = s ? s->padding : mui::Padding{0, 0, 0, 0};
    Region saved;
    // The clip in force before the page is saved and put back at the end.
    gfx->GetClip(&saved);
    // One pixel wider on each side than the content box: glyphs that the
    // measuring put at the very edge are not cut.
    RectF clip((REAL)(offX + pad.left - 1), (REAL)(offY + pad.top), (REAL)(pos.dx - pad.left - pad.right + 2),
               (REAL)(pos.dy - pad.top - pad.bottom));
    gfx->SetClip(clip, CombineModeReplace);

    GlobalPrefs* prefs = EbookPrefs();
    ARGB textColor = prefs->useSysColors ? ArgbFromColorRef(GetSysColor(COLOR_WINDOWTEXT))
                                         : ArgbFromColorRef(prefs->ebookUI.textColor);
    // A renderer is made for each paint; if none can be made, only the background is drawn.
    std::unique_ptr<mui::ITextRender> renderer(mui::CreateTextRenderer(mui::TextRenderMethodGdiplus, gfx));
    if (renderer) {
        renderer->SetBackgroundColor(ArgbFromColorRef(prefs->ebookUI.backgroundColor));
        // The origin sits one pixel left, matching the clip's widened left edge.
        DrawFormattedPage(page, gfx, renderer.get(), (float)(offX + pad.left - 1), (float)(offY + pad.top), textColor);
    }
    gfx->SetClip(&saved, CombineModeReplace);
}

PagesLayout::PagesLayout(PageControl* page1, PageControl* page2, int spaceDx)
    : page1(page1), page2(page2), spaceDx(spaceDx) {}

mui::Size PagesLayout::Measure(const mui::Size availableSize) {
    // The layout always wants the whole size it is offered.
    desiredSize = availableSize;
    return desiredSize;
}

void PagesLayout::Arrange(const IntRect r) {
    if (!page2 || page2->IsHidden()) {
        page1->Arrange(r);
        return;
    }
    // With r.dx 600 and spaceDx 20, each page is 280 wide and page2 starts at r.x + 300.
    int w = r.dx / 2 - spaceDx;
    if (w <= 100) {
        // Too narrow for a gap: the pages touch from now on.
        spaceDx = 0;
        w = w / 2;
    }
    page1->Arrange(IntRect(r.x, r.y, w, r.dy));
    page2->Arrange(IntRect(r.x + w + spaceDx, r.y, w, r.dy));
}

namespace {

struct PageControlDef {
    char* name;
    char* style;
};
const TextDefFieldInfo kPageControlFields[] = {
    {offsetof(PageControlDef, name), TextDefFieldString, 0},
    {offsetof(PageControlDef, style), TextDefFieldString, 0},
};
// The name list must match the field table entry for entry, in order and in count (2 here).
const TextDefStructInfo kPageControlInfo = {sizeof(PageControlDef), 2, "name\0style\0", kPageControlFields};

struct PagesLayoutDef {
    char* name;
    char* page1;
    char* page2;
    int32_t spaceDx;
};
const TextDefFieldInfo kPagesLayoutFields[] = {
    {offsetof(PagesLayoutDef, name), TextDefFieldString, 0},
    {offsetof(PagesLayoutDef, page1), TextDefFieldString, 0},
    {offsetof(PagesLayoutDef, page2), TextDefFieldString, 0},
    {offsetof(PagesLayoutDef, spaceDx), TextDefFieldI32, 0},
};
// Four names for four fields, in the order of the table above.
const TextDefStructInfo kPagesLayoutInfo = {sizeof(PagesLayoutDef), 4, "name\0page1\0page2\0spaceDx\0",
                                            kPagesLayoutFields};

mui::Control* CreatePageControl(TextDefNode* def) {
    auto* d = (PageControlDef*)TextDefToStruct(def, &kPageControlInfo);
    if (!d) {
        return nullptr;
    }
    auto* c = new PageControl();
    // The definition struct is freed right after its strings are handed to the control.
    c->ApplyStyle(mui::FindStyle(d->style));
    c->SetName(d->name);
    FreeTextDefStruct(d, &kPageControlInfo);
    return c;
}

mui::ILayout* CreatePagesLayout(MuiBuildResult* res, TextDefNode* def) {
    auto* d = (PagesLayoutDef*)TextDefToStruct(def, &kPagesLayoutInfo);
    if (!d) {
        return nullptr;
    }
    // The named controls must already be in the build result, and both must be PageControls, or no
    // layout is made.
    auto* p1 = dynamic_cast<PageControl*>(mui::LookupControlByName(*res, d->page1));
    auto* p2 = dynamic_cast<PageControl*>(mui::LookupControlByName(*res, d->page2));
    PagesLayout* l = nullptr;
    if (p1 && p2) {
        l = new PagesLayout(p1, p2, d->spaceDx);
        l->SetName(d->name);
        // Zero until the first Measure.
        l->desiredSize = mui::Size(0, 0);
    }
    FreeTextDefStruct(d, &kPagesLayoutInfo);
    return l;
}

HCURSOR gHandCursor = nullptr;

}  // namespace

EbookWindowControls* BuildEbookWindowControls(HWND hwnd) {
    // The creators are registered and the cursor loaded once, before the first definition is
    // built.
    static bool registered = [] {
        mui::RegisterControlCreator("EbookPage", CreatePageControl);
        mui::RegisterLayoutCreator("PagesLayout", CreatePagesLayout);
        gHandCursor = LoadCursorW(nullptr, IDC_HAND);
        return true;
    }();
    (void)registered;

    auto* ctrls = new EbookWindowControls();
    ctrls->muiDef = new MuiBuildResult();
    char* def = LoadUiDefinitionResource();
    // The lookups below still run when the build failed; they find nothing, and the check below
    // catches that.
    bool ok = def && mui::BuildControlsFromText(def, *ctrls->muiDef);
    free(def);
    MuiBuildResult& res = *ctrls->muiDef;
    ctrls->status = mui::FindButtonNamed(res, "statusButton");
    ctrls->progress = mui::FindScrollBarNamed(res, "progressScrollBar");
    ctrls->topPart = mui::LookupLayoutByName(res, "top");
    ctrls->pagesLayout = dynamic_cast<PagesLayout*>(mui::LookupLayoutByName(res, "pagesLayout"));
    mui::ILayout* mainLayout = mui::LookupLayoutByName(res, "mainLayout");
    if (!ok || !ctrls->status || !ctrls->progress || !ctrls->topPart || !ctrls->pagesLayout || !mainLayout) {
        // A broken definition: nothing is bound to the window yet.
        for (mui::Control* c : res.allControls) {
            delete c;
        }
        for (mui::ILayout* l : res.layouts) {
            delete l;
        }
        delete ctrls->muiDef;
        delete ctrls;
        return nullptr;
    }
    ctrls->progress->SetCursor(gHandCursor);

    ctrls->mainWnd = new mui::HwndWrapper(hwnd);
    ctrls->mainWnd->SetMinSize(mui::Size(320, 200));
    // The background is set from the settings before the window gets its layout and children.
    UpdateEbookBackgroundColor(ctrls);
    ctrls->mainWnd->SetLayout(mainLayout);
    for (mui::Control* c : res.allControls) {
        // From here on the wrapper owns every control, and FreeEbookWindowControls relies on that.
        ctrls->mainWnd->AddChild(c);
    }
    return ctrls;
}

void FreeEbookWindowControls(EbookWindowControls* ctrls) {
    if (!ctrls) {
        return;
    }
    // The wrapper deletes its own layout ("mainLayout") and every control;
    // the other layouts are the definition's.
    mui::ILayout* own = ctrls->mainWnd ? ctrls->mainWnd->layout : nullptr;
    for (mui::ILayout* l : ctrls->muiDef->layouts) {
        if (l != own) {
            delete l;
        }
    }
    // The wrapper goes only after the definition's other layouts are deleted.
    delete ctrls->mainWnd;
    delete ctrls->muiDef;
    delete ctrls;
}

void UpdateEbookBackgroundColor(EbookWindowControls* ctrls) {
    mui::Style* style = mui::FindStyle("styleMainWnd");
    if (!style) {
        return;
    }
    GlobalPrefs* prefs = EbookPrefs();
    ARGB bg = prefs->useSysColors ? ArgbFromColorRef(GetSysColor(COLOR_WINDOW))
                                  : ArgbFromColorRef(prefs->ebookUI.backgroundColor);
    // The shared style changes even when ctrls is null; only the repaint needs a window.
    style->Set(mui::Prop::AllocColorSolid(mui::PropBgColor, bg));
    // A repaint is requested only when applying the style reports a change and the wrapper has a
    // window.
    if (ctrls && ctrls->mainWnd && ctrls->mainWnd->ApplyStyle(style) && ctrls->mainWnd->hwndParent) {
        InvalidateRect(ctrls->mainWnd->hwndParent, nullptr, FALSE);
    }
}
