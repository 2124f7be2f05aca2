// ZIP archive reader and EPUB loading over any bytes: the archive is listed
// with every method, each entry read (through minizip or the Deflate64
// inflater) and checked against its declared size, and the same bytes are
// loaded as an EPUB book.
#include "ebook/EpubDoc.h"
#include "ebook/ZipArchive.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("zip_fuzz", 0);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    wchar_t path[64];
    swprintf(path, 64, L"/proc/self/fd/%d", fd);
    {
        ZipArchive zip(path, -1);
        for (size_t i = 0; i < zip.Count(); i++) {
            size_t len = 0;
            char* d = zip.GetFileData(i, &len);
            if (d) {
                Check(len == zip.EntryInfo(i).uncompressed_size);
                Check(d[len] == 0 && d[len + 1] == 0);
            }
            free(d);
        }
    }
    EpubBook* book = EpubBook::CreateFromFile(path);
    if (book) {
        Check(book->htmlData.Len() > 0);
        for (size_t i = 0; i < book->ImageCount(); i++) {
            book->GetImageData(book->ImageAt(i)->id, nullptr);
        }
        book->GetImageData("../x.png", "a/b/c.xhtml");
        delete book;
    }
    close(fd);
    return 0;
}
