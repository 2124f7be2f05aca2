// vpdftool elements: the link areas of one page of a PDF and where each
// leads, as the viewer's link navigator sees them.

#include "commands.h"

#include "base/TextOps.h"
#include "engines/PdfEngine.h"
#include "engines/PdfLinks.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Declared ahead so that the VPDF_COMMAND registration below can name it; the definition follows
// in a second unnamed namespace.
int CmdElements(int argc, char** argv);

}  // namespace

VPDF_COMMAND(elements,
             "elements",
             "elements FILE PAGE [--export DIR]",
             "the link elements of a page: kind, bounds, destination kind, page, rectangle and value; "
             "--export writes each embedded file a link opens to DIR/element-N",
             CmdElements);

namespace {

// Indexes the table by the enum's integer value, so the table's order must match
// DestinationKind's; the 17 names cover 0 to 16, and any value outside that range prints "?"
// instead of reading past the table.
const char* DestinationKindName(DestinationKind kind) {
    static const char* names[] = {
        "None",      "ScrollTo",       "LaunchURL",   "LaunchEmbedded", "LaunchFile",   "NextPage",
        "PrevPage",  "FirstPage",      "LastPage",    "FindDialog",     "FullScreen",   "GoBack",
        "GoForward", "GoToPageDialog", "PrintDialog", "SaveAsDialog",   "ZoomToDialog",
    };
    int i = (int)kind;
    return i >= 0 && i < (int)(sizeof(names) / sizeof(names[0])) ? names[i] : "?";
}

// Prints origin and size, not two corners; %g prints whole numbers without decimals, so 0 0 612
// 792 stays short.
void PrintRect(const char* key, DoubleRect r) {
    printf("%s: %g %g %g %g\n", key, r.x, r.y, r.dx, r.dy);
}

// Prints and frees.
void PrintOwned(const char* key, wchar_t* value) {
    // Frees both strings, so the caller hands over a malloc'd value and must not touch it
    // afterwards; a failed conversion prints the key with an empty value.
    char* utf8 = text::WideToUtf8(value);
    printf("%s: %s\n", key, utf8 ? utf8 : "");
    free(utf8);
    free(value);
}

// The sink that ExportEmbeddedFile hands the attachment's bytes to; it writes them to the one path
// it was built with.
class FileSaver : public LinkSaverUI {
  public:
    explicit FileSaver(std::string path) : path(std::move(path)) {}
    bool SaveAttachment(const unsigned char* data, size_t len) override {
        return WriteFileBytes(path, data, len);
    }
    std::string path;
};

int CmdElements(int argc, char** argv) {
    const char* file = nullptr;
    const char* pageArg = nullptr;
    const char* exportDir = nullptr;
    // "--export DIR" may appear anywhere; the first other argument is the file, the second the
    // page, and a third prints the usage.
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--export") == 0 && i + 1 < argc) {
            exportDir = argv[++i];
        } else if (!file) {
            file = argv[i];
        } else if (!pageArg) {
            pageArg = argv[i];
        } else {
            return Usage(*FindCommand("elements"));
        }
    }
    char* end = nullptr;
    // The end check rejects "3x"; with no page, the || short-circuits before end is read; an empty
    // page string gives 0, which the page range check below rejects.
    long pageNo = pageArg ? strtol(pageArg, &end, 10) : 0;
    if (!file || !pageArg || *end) {
        return Usage(*FindCommand("elements"));
    }
    wchar_t* path = text::Utf8ToWide(file);
    PdfEngineImpl engine;
    bool ok = engine.Load(path);
    free(path);
    if (!ok) {
        return Fail("cannot open %s", file);
    }
    // Loaded with its elements, as the viewer loads a page it shows: the
    // links found in the page's text join the list then.
    if (pageNo < 1 || pageNo > engine.GetPageCount() || !engine.TryLoadPage((int)pageNo)) {
        return Fail("no page %s in %s", pageArg, file);
    }

    // n numbers the links from 0; it drives the blank line between records and the export name, so
    // the third link exports to DIR/element-2.
    int n = 0;
    for (const PageLink* l = engine.GetPageLinks((int)pageNo); l; l = l->next, n++) {
        // Converts the link's corner coordinates (x0, y0, x1, y1) into the origin-and-size form
        // that PdfLink takes.
        DoubleRect bounds = DoubleRect::FromXY(l->rect.x0, l->rect.y0, l->rect.x1, l->rect.y1);
        // Wraps the raw link so that the output goes through the same PageElement and
        // PageDestination calls as the viewer; the constructor takes a non-const LinkDest pointer,
        // hence the cast.
        PdfLink link(&engine, const_cast<LinkDest*>(&l->dest), bounds, (int)pageNo);
        PageElement* el = &link;
        PageDestination* dest = el->GetDestination();
        if (n > 0) {
            printf("\n");
        }
        printf("kind: Link\n");
        PrintRect("rect", el->GetBounds());
        printf("dest-kind: %s\n", DestinationKindName(dest->GetKind()));
        printf("dest-page: %d\n", dest->GetTargetPage());
        PrintRect("dest-rect", dest->GetTargetRect());
        PrintOwned("value", dest->GetTargetValue());
        // Unlike the value, which is printed even when empty, dest-name is printed only when the
        // destination has one.
        wchar_t* name = dest->GetTargetName();
        if (name) {
            PrintOwned("dest-name", name);
        }
        // Only LaunchEmbedded links are exported; any other kind prints no "exported" line at all.
        if (exportDir && dest->GetKind() == DestinationKind::LaunchEmbedded) {
            FileSaver saver(std::string(exportDir) + "/element-" + std::to_string(n));
            if (dest->ExportEmbeddedFile(saver)) {
                printf("exported: %s\n", saver.path.c_str());
            } else {
                printf("exported: no\n");
            }
        }
    }
    return 0;
}

}  // namespace
