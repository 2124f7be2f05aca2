// EPUB books: the container and package files, the spine joined into one
// UTF-8 HTML text with a page marker before every spine item, the metadata,
// and the images of the archive (loaded when first asked for).
#pragma once

#include "ebook/SvgPage.h"
#include "ebook/ZipArchive.h"

#include "base/GrowArray.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct EpubImage {
    char* data;  // null until first asked for (owned)
    size_t len;
    char* id;    // UTF-8 path inside the archive (owned)
    int zipIdx;  // index in the archive's entry list, -1 when absent
    // An SVG document of the spine: its data is the PNG it is drawn into.
    bool isSvg;
    bool failed;       // could not be read or drawn: not tried again
    SvgDrawStats svg;  // what its last drawing did (SVG documents only)
};

class EpubBook {
  public:
    static constexpr int kPropCount = 8;

    // Null when the file is no readable EPUB.
    static EpubBook* CreateFromFile(const wchar_t* path);
    ~EpubBook();
    EpubBook(const EpubBook&) = delete;
    EpubBook& operator=(const EpubBook&) = delete;

    // Without pagePath: the first image whose path ends with `name`
    // (ignoring case). With pagePath: the image at `name` resolved against
    // the page, also when the manifest did not list it. Null when absent or
    // unreadable. The entry stays valid while the book lives.
    // An SVG document is drawn when first asked for; a drawing stopped
    // through *cancel (non-zero) gives null and is tried again next time.
    const EpubImage* GetImageData(const char* name, const char* pagePath, const std::atomic<int32_t>* cancel = nullptr);
    // The archive entry at relPath resolved against pagePath (null without
    // pagePath); a new buffer the caller frees.
    char* GetFileData(const char* relPath, const char* pagePath, size_t* len);

    const wchar_t* FileName() const { return fileName; }
    size_t ImageCount() const { return images.Len(); }
    const EpubImage* ImageAt(size_t i) const { return images.At(i); }

    StrBuilder htmlData;
    wchar_t* tocFile = nullptr;
    char* props[kPropCount] = {};
    bool tocIsNcx = false;
    bool rightToLeft = false;

  private:
    struct ManifestItem {
        std::string id;
        std::string path;  // inside the archive, URL-decoded
        std::string mediaType;
        std::string fallback;  // id of the item that stands in for it
        bool encrypted = false;
    };
    enum class SpineResult { Appended, Unreadable, Refused };

    explicit EpubBook(const wchar_t* path);
    // Appends one spine item to the text when this reader can show it.
    SpineResult AppendSpineItem(const ManifestItem& item);
    bool Load();
    void ReadPackageMetadata(const char* data, size_t len);
    bool LoadImage(EpubImage* img, const std::atomic<int32_t>* cancel);
    bool DrawSvg(EpubImage* img, const std::atomic<int32_t>* cancel);

    ZipArchive zip;
    wchar_t* fileName = nullptr;
    GrowArray<EpubImage*> images;  // pointers stay put while the list grows
    uint64_t svgBytes = 0;         // the PNGs of SVG pages, in all
    // Pictures the SVG pages decoded, kept for the book's other SVG pages
    // (under imagesLock, as the drawings are).
    SvgPictureCache svgPictures;
    // Images load on demand, from whichever thread lays the book out.
    std::mutex imagesLock;
};

// The metadata reader on its own, for tests: fills props (8 entries, owned
// strings) from the raw package text.
void ReadEpubPackageMetadata(const char* data, size_t len, char** props);
