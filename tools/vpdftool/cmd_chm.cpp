// chm: what the program reads from a CHM file, through the CHM engine.
//   --props       "title:", "creator:", "home:", "toc:", "index:",
//                 "codepage:" and "pages:" lines
//   --toc         one "toc:" line per outline entry: level, page number,
//                 title and url ("-" for none)
//   --index       one "index:" line per index entry: level, keyword, url
//   --data PATH   the bytes of the object at PATH on stdout, as the browser
//                 would get them through the engine
//   --attach      "attached: 0|1": whether a browser control could be made
// A file that does not open as a CHM exits 1, as does a missing object.

#include "ebook/ChmDoc.h"
#include "ebook/ChmEngine.h"
#include "ebook/HtmlWindow.h"

#include "base/TextOps.h"
#include "commands.h"

#include "win/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string Utf8(const wchar_t* s) {
    if (!s) {
        return "-";
    }
    char* u = text::WideToUtf8(s);
    std::string res = u ? u : "";
    free(u);
    return res;
}

std::string Prop(wchar_t* s) {
    std::string r = Utf8(s);
    free(s);
    return r;
}

struct IndexPrinter : EbookTocVisitor {
    void Visit(const wchar_t* name, const wchar_t* url, int level) override {
        printf("index: %d %s %s\n", level, Utf8(name).c_str(), Utf8(url).c_str());
    }
};

void PrintToc(DocTocItem* item, int level) {
    for (; item; item = item->next) {
        const wchar_t* url = static_cast<ChmTocItem*>(item)->url;
        printf("toc: %d %d %s %s\n", level, item->pageNo, Utf8(item->title).c_str(), Utf8(url).c_str());
        PrintToc(item->child, level + 1);
    }
}

int CmdChm(int argc, char** argv) {
    const Command& cmd = *FindCommand("chm");
    if (argc < 2) {
        return Usage(cmd);
    }
    std::string mode = argv[0];
    const char* arg = nullptr;
    int fileIdx = 1;
    if (mode == "--data") {
        if (argc < 3) {
            return Usage(cmd);
        }
        arg = argv[1];
        fileIdx = 2;
    }
    std::unique_ptr<wchar_t, decltype(&free)> path(text::Utf8ToWide(argv[fileIdx]), free);
    std::unique_ptr<ChmEngine> engine(ChmEngine::OpenFromFile(path.get()));
    if (!engine) {
        return Fail("chm: %s does not open as a CHM file", argv[fileIdx]);
    }
    if (mode == "--props") {
        std::unique_ptr<ChmDoc> doc(ChmDoc::CreateFromFile(path.get()));
        if (!doc) {
            return Fail("chm: cannot read %s", argv[fileIdx]);
        }
        printf("title: %s\n", Prop(engine->GetDocProperty(DocPropertyId::Title)).c_str());
        printf("creator: %s\n", Prop(engine->GetDocProperty(DocPropertyId::Creator)).c_str());
        printf("home: %s\n", doc->HomePath() ? doc->HomePath() : "-");
        printf("toc: %s\n", doc->TocPath() ? doc->TocPath() : "-");
        printf("index: %s\n", doc->IndexPath() ? doc->IndexPath() : "-");
        printf("codepage: %u\n", doc->CodePage());
        printf("pages: %d\n", engine->GetPageCount());
        return 0;
    }
    if (mode == "--toc") {
        DocTocItem* root = engine->GetOutline();
        PrintToc(root, 1);
        delete root;
        return 0;
    }
    if (mode == "--index") {
        std::unique_ptr<ChmDoc> doc(ChmDoc::CreateFromFile(path.get()));
        IndexPrinter printer;
        return doc && doc->ParseIndex(&printer) ? 0 : Fail("chm: no index");
    }
    if (mode == "--data") {
        HtmlWindowCallback* cb = dynamic_cast<HtmlWindowCallback*>(engine.get());
        std::unique_ptr<wchar_t, decltype(&free)> url(text::Utf8ToWide(arg), free);
        size_t size = 0;
        const unsigned char* data = cb ? cb->ProvideUrlData(url.get(), &size) : nullptr;
        if (!data) {
            return Fail("chm: no object %s", arg);
        }
        return fwrite(data, 1, size, stdout) == size && fflush(stdout) == 0 ? 0 : Fail("chm: cannot write");
    }
    if (mode == "--attach") {
        HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        bool attached = engine->AttachToWindow(parent);
        printf("attached: %d\n", attached ? 1 : 0);
        engine.reset();
        DestroyWindow(parent);
        return 0;
    }
    return Usage(cmd);
}

}  // namespace

VPDF_COMMAND(chm,
             "chm",
             "chm --props|--toc|--index|--attach | --data PATH FILE",
             "what the program reads from a CHM file through its CHM engine",
             CmdChm);
