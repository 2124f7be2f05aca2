// vpdftool outline: the bookmarks tree the viewer's sidebar shows (embedded
// files first), one "entry:" line per node, and how long building it took.

#include "commands.h"

#include "base/TextOps.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "engines/PdfLinks.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int CmdOutline(int argc, char** argv);

}  // namespace

VPDF_COMMAND(outline,
             "outline",
             "outline FILE [--summary]",
             "the outline tree of a PDF: one \"entry: DEPTH PAGE TITLE\" line per node in tree order (PAGE 0 when "
             "the node leads to no page), then the number of entries, the seconds taken by the load, by reading "
             "the rest of the document and by building the tree, and how many page objects the page lookups "
             "compared; --summary leaves out the entry lines",
             CmdOutline);

namespace {

// Elapsed steady-clock time since t0, in seconds, as a double. This keeps each of the three timed
// phases below separate from the others and unaffected by wall-clock changes.
double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Any argument other than --summary is taken as the file; a second such argument, or none at all,
// prints the usage. The three timings cover Load, LoadStructure and GetOutline in that order, and
// t0 restarts before each one.
int CmdOutline(int argc, char** argv) {
    const char* file = nullptr;
    bool summary = false;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--summary") == 0) {
            summary = true;
        } else if (!file) {
            file = argv[i];
        } else {
            return Usage(*FindCommand("outline"));
        }
    }
    if (!file) {
        return Usage(*FindCommand("outline"));
    }
    wchar_t* path = text::Utf8ToWide(file);
    PdfEngineImpl engine;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = engine.Load(path);
    free(path);
    if (!ok) {
        return Fail("cannot open %s", file);
    }
    double load = SecondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    engine.LoadStructure();
    double structure = SecondsSince(t0);
    // PageObjectsCompared is a running count. It is read just before and just after building the
    // tree, so the difference counts only the lookups the build made, not those made during
    // loading.
    uint64_t compared = PageObjectsCompared();
    t0 = std::chrono::steady_clock::now();
    // Without an outline, root stays null and nothing is pushed, so the report shows zero entries.
    DocTocItem* root = engine.HasOutline() ? engine.GetOutline() : nullptr;
    double build = SecondsSince(t0);
    compared = PageObjectsCompared() - compared;

    int entries = 0;
    // A stack of (first sibling, depth) pairs. The child is pushed last, so it is popped first,
    // which gives pre-order. For A (with child A1) followed by B, the level [A,B] prints A at
    // depth 0 and pushes (B,0) then (A1,1); A1 then prints at depth 1 before B prints at depth 0.
    std::vector<std::pair<DocTocItem*, int>> pending;
    if (root) {
        pending.emplace_back(root, 0);
    }
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        // Siblings in order, each followed by its children.
        std::vector<DocTocItem*> level;
        for (DocTocItem* n = node; n; n = n->next) {
            level.push_back(n);
        }
        for (size_t i = 0; i < level.size(); i++) {
            DocTocItem* n = level[i];
            entries++;
            if (!summary) {
                char* title = text::WideToUtf8(n->title ? n->title : L"");
                printf("entry: %d %d %s\n", depth, n->pageNo, title ? title : "");
                free(title);
            }
            if (n->child) {
                // The rest of this level after the children.
                if (i + 1 < level.size()) {
                    pending.emplace_back(level[i + 1], depth);
                }
                pending.emplace_back(n->child, depth + 1);
                // This level stops at the first node that has children; its remaining siblings
                // resume later from the pending entry pushed just above.
                break;
            }
        }
    }
    // Freed only after the walk, because the walk reads every node.
    delete root;
    printf("entries: %d\n", entries);
    printf("pages: %d\n", engine.GetPageCount());
    printf("load-seconds: %.4f\n", load);
    printf("structure-seconds: %.4f\n", structure);
    printf("outline-seconds: %.4f\n", build);
    printf("pages-compared: %llu\n", (unsigned long long)compared);
    return 0;
}

}  // namespace
