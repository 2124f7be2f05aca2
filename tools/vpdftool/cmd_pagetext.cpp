// vpdftool text: the text of a page as the engine extracts it for search
// and copy, optionally with each character's box; and the web and mail
// addresses found in it.

#include "commands.h"

#include "base/TextOps.h"
#include "engines/PdfEngine.h"
#include "engines/PdfPageText.h"

#include <cstdlib>
#include <cstring>

namespace {

int CmdPageText(int argc, char** argv);

}  // namespace

VPDF_COMMAND(pagetext,
             "text",
             "text FILE PAGE [--boxes] [--links]",
             "the text of a page, one line per text line; --boxes prints one \"box: x y dx dy c\" line per "
             "character instead; --links adds a \"link: url\" line per address found in the text",
             CmdPageText);

namespace {

// Flags may appear anywhere. The first two other arguments are the file and the page, and a third
// prints the usage.
int CmdPageText(int argc, char** argv) {
    const char* file = nullptr;
    const char* pageArg = nullptr;
    bool boxes = false, links = false;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--boxes") == 0) {
            boxes = true;
        } else if (strcmp(argv[i], "--links") == 0) {
            links = true;
        } else if (!file) {
            file = argv[i];
        } else if (!pageArg) {
            pageArg = argv[i];
        } else {
            return Usage(*FindCommand("text"));
        }
    }
    if (!file || !pageArg) {
        return Usage(*FindCommand("text"));
    }
    wchar_t* path = text::Utf8ToWide(file);
    PdfEngineImpl engine;
    bool ok = path && engine.Load(path);
    free(path);
    if (!ok) {
        return Fail("cannot open %s", file);
    }
    int pageNo = atoi(pageArg);
    // Pages are 1-based, and atoi turns a non-number into 0, which fails this check.
    if (pageNo < 1 || pageNo > engine.GetPageCount()) {
        return Fail("no page %s in %s", pageArg, file);
    }
    IntRect* coords = nullptr;
    // Lines are joined with "\n". coords gets one box per character of the returned text,
    // separators included, so text[i] and coords[i] belong together.
    wchar_t* text = engine.GetPageText(pageNo, L"\n", &coords, RenderPurpose::View);
    if (!text) {
        return Fail("cannot extract the text of page %d", pageNo);
    }
    if (boxes) {
        for (size_t i = 0; text[i]; i++) {
            // Each character is converted on its own so that its UTF-8 form can be printed beside
            // its own box.
            wchar_t one[2] = {text[i], 0};
            char* u = text::WideToUtf8(one);
            const IntRect& r = coords[i];
            // A separator prints as the two characters \n, so each box stays on one output line.
            printf("box: %d %d %d %d %s\n", r.x, r.y, r.dx, r.dy, text[i] == '\n' ? "\\n" : (u ? u : "?"));
            free(u);
        }
    } else {
        char* utf8 = text::WideToUtf8(text);
        // The text is printed as is, with no newline added at the end.
        fputs(utf8 ? utf8 : "", stdout);
        free(utf8);
    }
    if (links) {
        // Link rectangles print as corners x0 y0 x1 y1, unlike the x y dx dy form of the character
        // boxes.
        DetectedLinks* found = DetectLinks(text, coords);
        for (size_t i = 0; i < found->links.Len(); i++) {
            char* u = text::WideToUtf8(found->links.At(i));
            fz_rect r = found->coords.At(i);
            printf("link: %s %g %g %g %g\n", u ? u : "", r.x0, r.y0, r.x1, r.y1);
            free(u);
        }
        delete found;
    }
    // text and coords are freed only after DetectLinks, which reads both of them.
    free(coords);
    free(text);
    return 0;
}

}  // namespace
