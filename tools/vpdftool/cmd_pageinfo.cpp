// vpdftool boxes: the media and content box of every page as the engine
// measures them. vpdftool page-elements: everything on a page the viewer
// lets the user point at, and what is found at a point.

#include "commands.h"

#include "base/TextOps.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"

#include <cstdlib>
#include <cstring>

namespace {

int CmdBoxes(int argc, char** argv);
int CmdPageElements(int argc, char** argv);

}  // namespace

VPDF_COMMAND(boxes,
             "boxes",
             "boxes FILE",
             "per page a block of \"page:\", \"mediabox: x y dx dy\" and \"contentbox: x y dx dy\"",
             CmdBoxes);
VPDF_COMMAND(pageelements,
             "page-elements",
             "page-elements FILE PAGE [--at X,Y]",
             "the elements of a page (kind, page, bounds, value) in the viewer's order; --at gives the one found at "
             "a point in page units",
             CmdPageElements);

namespace {

// Converts the UTF-8 name to a wide string for Load. If the conversion fails, it returns false
// without loading; the wide copy is freed either way.
bool OpenEngine(PdfEngineImpl& engine, const char* file) {
    wchar_t* path = text::Utf8ToWide(file);
    bool ok = path && engine.Load(path);
    free(path);
    return ok;
}

// Takes exactly one argument. Pages run from 1 through GetPageCount, and each block after the
// first starts with an empty line, so the output never begins with a blank line.
int CmdBoxes(int argc, char** argv) {
    if (argc != 1) {
        return Usage(*FindCommand("boxes"));
    }
    PdfEngineImpl engine;
    if (!OpenEngine(engine, argv[0])) {
        return Fail("cannot open %s", argv[0]);
    }
    for (int p = 1; p <= engine.GetPageCount(); p++) {
        DoubleRect mb = engine.GetPageMediaBox(p);
        DoubleRect cb = engine.GetPageContentBox(p, RenderPurpose::View);
        printf("%spage: %d\nmediabox: %g %g %g %g\ncontentbox: %g %g %g %g\n", p > 1 ? "\n" : "", p, mb.x, mb.y, mb.dx,
               mb.dy, cb.x, cb.y, cb.dx, cb.dy);
    }
    return 0;
}

// Any value outside the five listed kinds prints as "?".
const char* KindName(PageElementKind kind) {
    switch (kind) {
        case PageElementKind::Link:
            return "Link";
        case PageElementKind::Image:
            return "Image";
        case PageElementKind::Comment:
            return "Comment";
        case PageElementKind::Signature:
            return "Signature";
        case PageElementKind::SealPreview:
            return "SealPreview";
    }
    return "?";
}

// Prints the bounds as x y dx dy. The value line appears only when GetValueText returns text; that
// wide string is freed here, while el stays the caller's to delete.
void PrintElement(PageElement* el) {
    DoubleRect r = el->GetBounds();
    printf("kind: %s\npage: %d\nrect: %g %g %g %g\n", KindName(el->GetKind()), el->GetPageNumber(), r.x, r.y, r.dx,
           r.dy);
    wchar_t* value = el->GetValueText();
    if (value) {
        char* utf8 = text::WideToUtf8(value);
        printf("value: %s\n", utf8 ? utf8 : "");
        free(utf8);
        free(value);
    }
}

int CmdPageElements(int argc, char** argv) {
    const char* file = nullptr;
    const char* pageArg = nullptr;
    const char* at = nullptr;
    for (int i = 0; i < argc; i++) {
        // --at takes the next argument as X,Y only when one follows. A trailing --at falls through
        // and is taken as the file or the page.
        if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            at = argv[++i];
        } else if (!file) {
            file = argv[i];
        } else if (!pageArg) {
            pageArg = argv[i];
        } else {
            return Usage(*FindCommand("page-elements"));
        }
    }
    double x = 0, y = 0;
    // The point must be exactly two comma-separated numbers; for example, "72.5,100" gives x 72.5
    // and y 100.
    if (!file || !pageArg || (at && sscanf(at, "%lf,%lf", &x, &y) != 2)) {
        return Usage(*FindCommand("page-elements"));
    }
    PdfEngineImpl engine;
    if (!OpenEngine(engine, file)) {
        return Fail("cannot open %s", file);
    }
    // atoi turns a non-number into 0, and whether the page exists is left to TryLoadPage.
    int pageNo = atoi(pageArg);
    if (!engine.TryLoadPage(pageNo)) {
        return Fail("no page %s in %s", pageArg, file);
    }
    if (at) {
        // With --at, only the element at the point is printed, and nothing at all when none is
        // there; the exit status is 0 either way.
        PageElement* el = engine.GetElementAt(pageNo, DoublePoint(x, y));
        if (el) {
            PrintElement(el);
            delete el;
        }
        return 0;
    }
    GrowArray<PageElement*>* els = engine.GetPageElements(pageNo);
    // Each element is deleted right after it is printed, then the array is deleted; a null array
    // prints nothing.
    for (size_t i = 0; els && i < els->Len(); i++) {
        if (i > 0) {
            printf("\n");
        }
        PrintElement(els->At(i));
        delete els->At(i);
    }
    delete els;
    return 0;
}

}  // namespace
