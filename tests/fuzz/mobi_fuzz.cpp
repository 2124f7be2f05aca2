// PDB reader and MOBI books over any bytes: records stay inside the file,
// a loaded book's text, properties, images and cover can be read.
#include "ebook/MobiDoc.h"
#include "ebook/PdbReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

char* Copy(const uint8_t* data, size_t size) {
    char* c = (char*)malloc(size ? size : 1);
    if (size) {
        memcpy(c, data, size);
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        PalmDbReader pdb(Copy(data, size), size);
        size_t total = 0;
        for (size_t i = 0; i < pdb.RecordCount(); i++) {
            size_t n;
            const char* rec = pdb.GetRecord(i, &n);
            Check(rec != nullptr);
            total += n;
        }
        Check(total <= size);
        Check(pdb.GetRecord(pdb.RecordCount(), nullptr) == nullptr);
    }
    MobiBook* book = MobiBook::CreateFromData(Copy(data, size), size);
    if (book) {
        // NUL bytes of the text became spaces before any conversion.
        Check(strlen(book->Text()) == book->TextLen());
        for (int id = 0; id < 8; id++) {
            free(book->GetProperty(id));
        }
        for (size_t i = 0; i < book->ImageCount(); i++) {
            if (const MobiImage* img = book->GetImage(i)) {
                Check(img->len > 0);
            }
        }
        book->GetCoverImage();
        delete book;
    }
    return 0;
}
