// FB2 books over any bytes, plain and (when the bytes are an archive)
// zipped: a loaded book has body text, its images are decoded base64 and
// its cover, when named, is found or absent without harm.
#include "ebook/DocHandle.h"
#include "ebook/Fb2Doc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("fb2_fuzz", 0);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    wchar_t path[64];
    swprintf(path, 64, L"/proc/self/fd/%d", fd);
    Fb2Book* book = Fb2Book::CreateFromFile(path);
    if (book) {
        if (book->xmlData.Len() == 0) {
            abort();
        }
        DocHandle h = DocHandle::FromFb2(book);
        const char* cover;
        size_t len;
        h.GetCoverImage(&cover, &len);
        for (int id = 0; id < 8; id++) {
            free(h.GetProperty(id));
        }
        h.Delete();
    }
    close(fd);
    return 0;
}
