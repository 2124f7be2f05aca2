// The outline tree of a long document: each bookmark finds its page with
// one lookup, whatever the number of pages, and finds the same page a walk
// of the page tree would.

#include "base/TextOps.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "engines/PdfLinks.h"

#include "pdf_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Mark {
    std::string title;
    int pageNo;
};

// The tree's nodes in order, children after their parent.
void Flatten(DocTocItem* node, std::vector<Mark>& out) {
    for (; node; node = node->next) {
        char* t = text::WideToUtf8(node->title);
        out.push_back({t ? t : "", node->pageNo});
        free(t);
        Flatten(node->child, out);
    }
}

// A document of `pages` pages under intermediate nodes of 50 kids, with
// one bookmark to every `every`-th page counted from the end (so that
// most of them lie far into the page list), then a bookmark to a page
// the tree lists twice, and one to an object that is no page.
std::string LongDocumentWithOutline(int pages, int every, std::vector<Mark>* expected) {
    std::vector<std::string> objs(3);  // 1 catalog, 2 root node, 3 outline root
    auto add = [&objs](const std::string& o) {
        objs.push_back(o);
        return (int)objs.size();
    };
    int contents = add("<< /Length 0 >>\nstream\n\nendstream");
    std::vector<int> pageNums;
    for (int i = 0; i < pages; i++) {
        pageNums.push_back(add(""));
    }
    std::vector<std::string> nodeKids;
    std::vector<int> nodes;
    for (int i = 0; i < pages; i += 50) {
        int node = add("");
        nodes.push_back(node);
        std::string kids;
        int n = 0;
        for (int k = i; k < pages && k < i + 50; k++, n++) {
            kids += std::to_string(pageNums[k]) + " 0 R ";
            objs[pageNums[k] - 1] = "<< /Type /Page /Parent " + std::to_string(node) +
                                    " 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(contents) + " 0 R >>";
        }
        if (i + 50 >= pages) {
            // The last node lists the first page again: the first listing
            // is the page a reference to it means.
            kids += std::to_string(pageNums[0]) + " 0 R ";
            n++;
        }
        objs[node - 1] = "<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(n) + " /Kids [" + kids + "] >>";
    }
    std::string rootKids;
    for (int node : nodes) {
        rootKids += std::to_string(node) + " 0 R ";
    }
    objs[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
    objs[1] = "<< /Type /Pages /Count " + std::to_string(pages + 1) + " /Kids [" + rootKids + "] >>";

    std::vector<std::pair<std::string, std::string>> marks;  // title, destination page
    for (int p = pages; p >= 1; p -= every) {
        marks.push_back({"Page " + std::to_string(p), std::to_string(pageNums[p - 1]) + " 0 R"});
        expected->push_back({"Page " + std::to_string(p), p});
    }
    marks.push_back({"First again", std::to_string(pageNums[0]) + " 0 R"});
    expected->push_back({"First again", 1});
    marks.push_back({"Not a page", "3 0 R"});
    expected->push_back({"Not a page", 0});

    int first = (int)objs.size() + 1;
    for (size_t i = 0; i < marks.size(); i++) {
        std::string o = "<< /Title (" + marks[i].first + ") /Parent 3 0 R";
        if (i > 0) {
            o += " /Prev " + std::to_string(first + (int)i - 1) + " 0 R";
        }
        if (i + 1 < marks.size()) {
            o += " /Next " + std::to_string(first + (int)i + 1) + " 0 R";
        }
        o += " /Dest [" + marks[i].second + " /XYZ 0 200 null] >>";
        add(o);
    }
    objs[2] = "<< /Type /Outlines /First " + std::to_string(first) + " 0 R /Last " +
              std::to_string(first + (int)marks.size() - 1) + " 0 R /Count " + std::to_string(marks.size()) + " >>";
    return PdfFromObjects(objs);
}

TEST(PdfOutlineTest, EachBookmarkFindsItsPageWithOneLookup) {
    fs::path dir = fs::temp_directory_path() / ("vpdf-outline-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "long_outline.pdf";
    std::vector<Mark> expected;
    {
        std::ofstream(file, std::ios::binary) << LongDocumentWithOutline(3000, 7, &expected);
    }

    wchar_t* path = text::Utf8ToWide(file.c_str());
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(path));
    free(path);
    // Long enough to be read in steps, as the window reads it.
    EXPECT_TRUE(engine.StructurePending());
    ASSERT_TRUE(engine.HasOutline());
    engine.LoadStructure();

    uint64_t before = PageObjectsCompared();
    DocTocItem* root = engine.GetOutline();
    uint64_t compared = PageObjectsCompared() - before;
    std::vector<Mark> got;
    Flatten(root, got);
    delete root;

    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(expected[i].title, got[i].title);
        EXPECT_EQ(expected[i].pageNo, got[i].pageNo) << got[i].title;
    }
    // A pass over the page list per bookmark would compare about a million
    // pages here; a lookup compares one or two.
    EXPECT_LE(compared, 2 * expected.size()) << "pages compared for " << expected.size() << " bookmarks";

    // The page listed twice counts twice, as in a walk of the tree.
    EXPECT_EQ(3001, engine.GetPageCount());
    fs::remove_all(dir);
}

}  // namespace
