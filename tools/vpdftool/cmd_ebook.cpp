// ebook: what the program reads from an EPUB, FB2 or MOBI book.
//   --props       "type:" and the properties as "title:", "author:", ... lines
//   --html        the book's HTML text as the formatter gets it
//   --images      one "image:" line (with "size:") per image the book lists
//   --image NAME  the bytes of one image (EPUB path suffix, FB2 "#id", MOBI
//                 image number) on stdout
//   --cover       the bytes of the cover image on stdout
//   --svg NAME    draws the EPUB's SVG page whose path ends with NAME and
//                 tells what the drawing did: "drawn:" yes or no, "visits:"
//                 (-1: refused), "pictures:" (different ones), "decoded:",
//                 "leftout:"; exits 1 when the book has no such page
// A book that does not load exits 1.
//
// zip: the ZIP archive reader on its own.
//   --list [--filter N]  one "name:" line per listed entry (N: the method
//                        filter, -1 for every entry, the default)
//   --cat NAME           the bytes of the entry named NAME (ignoring case)
// An entry that cannot be read (missing, unsupported method, too large,
// implausibly compressed, bad CRC) exits 1.

#include "ebook/DocHandle.h"
#include "ebook/EpubDoc.h"
#include "ebook/Fb2Doc.h"
#include "ebook/MobiDoc.h"
#include "ebook/ZipArchive.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

std::string Utf8(const wchar_t* s) {
    char* u = text::WideToUtf8(s);
    std::string res = u ? u : "";
    free(u);
    return res;
}

bool WriteOut(const void* data, size_t len) {
    return fwrite(data, 1, len, stdout) == len && fflush(stdout) == 0;
}

int CmdEbook(int argc, char** argv) {
    const Command& cmd = *FindCommand("ebook");
    if (argc < 2) {
        return Usage(cmd);
    }
    std::string mode = argv[0];
    const char* arg = nullptr;
    const char* file;
    if (mode == "--image" || mode == "--svg") {
        if (argc != 3) {
            return Usage(cmd);
        }
        arg = argv[1];
        file = argv[2];
    } else {
        if (argc != 2) {
            return Usage(cmd);
        }
        file = argv[1];
    }
    // Why a book is refused, or a picture left out, goes to VPDF_TRACE.
    RegisterTraceProvider();
    wchar_t* path = text::Utf8ToWide(file);
    DocHandle doc = DocHandle::CreateFromFile(path);
    free(path);
    if (!doc.doc) {
        return Fail("ebook: cannot load '%s'", file);
    }
    int rc = 0;
    if (mode == "--props") {
        static const char* const kTypes[] = {"none", "epub", "fb2", "mobi"};
        printf("type: %s\n", doc.type <= 3 ? kTypes[doc.type] : "engine");
        static const char* const kNames[] = {"title",        "author",  "copyright", "subject",
                                             "creationdate", "moddate", "creator"};
        for (int i = 0; i < 7; i++) {
            wchar_t* v = doc.GetProperty(i);
            if (v) {
                printf("%s: %s\n", kNames[i], Utf8(v).c_str());
            }
            free(v);
        }
        if (EpubBook* epub = doc.AsEpub()) {
            printf("righttoleft: %s\n", epub->rightToLeft ? "yes" : "no");
            if (epub->tocFile) {
                printf("toc: %s\n", Utf8(epub->tocFile).c_str());
            }
        }
        const char* cover;
        size_t coverLen;
        if (doc.GetCoverImage(&cover, &coverLen)) {
            printf("cover: %zu\n", coverLen);
        }
        fflush(stdout);
    } else if (mode == "--html") {
        size_t len;
        const char* html = doc.GetHtmlData(&len);
        if (!WriteOut(html, len)) {
            rc = Fail("ebook: cannot write the output");
        }
    } else if (mode == "--images") {
        if (EpubBook* epub = doc.AsEpub()) {
            for (size_t i = 0; i < epub->ImageCount(); i++) {
                const EpubImage* img = epub->ImageAt(i);
                printf("image: %s\n", img->id);
            }
        } else if (Fb2Book* fb2 = doc.AsFb2()) {
            for (size_t i = 0; i < fb2->ImageCount(); i++) {
                printf("image: %s\nsize: %zu\n", fb2->ImageAt(i).id, fb2->ImageAt(i).len);
            }
        } else if (MobiBook* mobi = doc.AsMobi()) {
            for (size_t i = 0; i < mobi->ImageCount(); i++) {
                if (const MobiImage* img = mobi->GetImage(i)) {
                    printf("image: %zu\nsize: %zu\n", i, img->len);
                }
            }
        }
        fflush(stdout);
    } else if (mode == "--image" || mode == "--cover") {
        const char* data = nullptr;
        size_t len = 0;
        if (mode == "--cover") {
            doc.GetCoverImage(&data, &len);
        } else if (EpubBook* epub = doc.AsEpub()) {
            if (const EpubImage* img = epub->GetImageData(arg, nullptr)) {
                data = img->data;
                len = img->len;
            }
        } else if (Fb2Book* fb2 = doc.AsFb2()) {
            if (const Fb2Image* img = fb2->GetImageData(arg)) {
                data = (const char*)img->data;
                len = img->len;
            }
        } else if (MobiBook* mobi = doc.AsMobi()) {
            if (const MobiImage* img = mobi->GetImage(strtoul(arg, nullptr, 10))) {
                data = img->data;
                len = img->len;
            }
        }
        if (!data) {
            rc = Fail("ebook: no such image");
        } else if (!WriteOut(data, len)) {
            rc = Fail("ebook: cannot write the output");
        }
    } else if (mode == "--svg") {
        EpubBook* epub = doc.AsEpub();
        const EpubImage* page = nullptr;
        size_t nl = strlen(arg);
        for (size_t i = 0; epub && i < epub->ImageCount() && !page; i++) {
            const EpubImage* img = epub->ImageAt(i);
            size_t il = strlen(img->id);
            if (img->isSvg && il >= nl && strcmp(img->id + il - nl, arg) == 0) {
                page = img;
            }
        }
        if (!page) {
            rc = Fail("ebook: no SVG page '%s'", arg);
        } else {
            bool drawn = epub->GetImageData(page->id, nullptr) == page;
            printf("svg: %s\ndrawn: %s\nvisits: %lld\npictures: %d\ndecoded: %d\nleftout: %d\n", page->id,
                   drawn ? "yes" : "no", page->svg.visits, page->svg.pictures, page->svg.decoded, page->svg.leftOut);
            fflush(stdout);
        }
    } else {
        rc = Usage(cmd);
    }
    doc.Delete();
    return rc;
}

int CmdZip(int argc, char** argv) {
    const Command& cmd = *FindCommand("zip");
    int filter = -1;
    const char* name = nullptr;
    bool list = false;
    int i = 0;
    for (; i < argc - 1; i++) {
        if (strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (strcmp(argv[i], "--filter") == 0 && i + 1 < argc - 1) {
            filter = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--cat") == 0 && i + 1 < argc - 1) {
            name = argv[++i];
        } else {
            return Usage(cmd);
        }
    }
    if (i != argc - 1 || list == (name != nullptr)) {
        return Usage(cmd);
    }
    // The archive reader lists nothing for a file it cannot open, as for one
    // that is no archive; a missing file is the user's mistake to name.
    if (access(argv[argc - 1], R_OK) != 0) {
        return Fail("zip: cannot read %s: %s", argv[argc - 1], strerror(errno));
    }
    wchar_t* path = text::Utf8ToWide(argv[argc - 1]);
    ZipArchive zip(path, filter);
    free(path);
    if (list) {
        for (size_t n = 0; n < zip.Count(); n++) {
            printf("name: %s\n", Utf8(zip.FileName(n)).c_str());
        }
        return fflush(stdout) == 0 ? 0 : Fail("zip: cannot write the output");
    }
    wchar_t* wname = text::Utf8ToWide(name);
    size_t len = 0;
    char* data = zip.GetFileDataByName(wname, &len);
    free(wname);
    if (!data) {
        return Fail("zip: cannot read '%s'", name);
    }
    bool ok = WriteOut(data, len);
    free(data);
    return ok ? 0 : Fail("zip: cannot write the output");
}

}  // namespace

VPDF_COMMAND(ebook,
             "ebook",
             "ebook --props|--html|--images|--cover|--image NAME|--svg NAME FILE",
             "what the program reads from an EPUB, FB2 or MOBI book",
             CmdEbook);
VPDF_COMMAND(zip,
             "zip",
             "zip --list [--filter N] | --cat NAME FILE",
             "list or read the entries of a ZIP archive as the ebook reader does",
             CmdZip);
