// CHM documents over any bytes: the system files, the home page search, the
// sitemap walks and the CHM engine's page list and outline. chmlib opens
// files by path only, so the bytes go into an anonymous memory file opened
// through /proc/self/fd.
#include "base/TextOps.h"
#include "ebook/ChmDoc.h"
#include "ebook/ChmEngine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

struct CountingVisitor : EbookTocVisitor {
    int count = 0;
    void Visit(const wchar_t* name, const wchar_t* url, int level) override {
        Check(name != nullptr && level >= 1);
        count += (int)(wcslen(name) + (url ? wcslen(url) : 0) > 0);
    }
};

int CountItems(DocTocItem* item) {
    int n = 0;
    // The outline is a tree: walk it without recursion.
    std::vector<DocTocItem*> stack;
    if (item) {
        stack.push_back(item);
    }
    while (!stack.empty()) {
        DocTocItem* it = stack.back();
        stack.pop_back();
        n++;
        if (it->next) {
            stack.push_back(it->next);
        }
        if (it->child) {
            stack.push_back(it->child);
        }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("chm", 0);
    if (fd < 0) {
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        done += (size_t)n;
    }
    wchar_t path[64];
    swprintf(path, 64, L"/proc/self/fd/%d", fd);

    if (ChmDoc* doc = ChmDoc::CreateFromFile(path)) {
        Check(doc->HomePath() != nullptr);
        Check(doc->HasData(doc->HomePath()));
        free(doc->GetProperty(DocPropertyId::Title));
        free(doc->GetProperty(DocPropertyId::Creator));
        size_t len = 0;
        if (unsigned char* home = doc->GetData(doc->HomePath(), &len)) {
            Check(len > 0 && home[len] == 0);
            free(home);
        }
        CountingVisitor toc, index;
        doc->ParseToc(&toc);
        doc->ParseIndex(&index);
        delete doc;
    }
    if (ChmEngine* engine = ChmEngine::OpenFromFile(path)) {
        Check(engine->GetPageCount() >= 1);
        DocTocItem* root = engine->GetOutline();
        CountItems(root);
        delete root;
        delete engine;
    }
    close(fd);
    return 0;
}
