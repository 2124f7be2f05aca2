// FictionBook 2 books, plain or inside a ZIP archive: the body elements
// joined into one UTF-8 text, the title-info and document-info properties,
// the base64 binaries and the cover reference.
#pragma once

#include "base/GrowArray.h"

#include <cstddef>

struct Fb2Image {
    unsigned char* data;  // decoded bytes (owned)
    size_t len;
    char* id;  // "#" followed by the binary's id (owned)
    size_t index;
};

// True for paths ending, ignoring case, in .fb2, .fb2z, .zfb2 or .fb2.zip.
bool IsFb2FileName(const wchar_t* path);

class Fb2Book {
  public:
    static constexpr int kPropCount = 8;

    // Null when the file is no readable FB2 book (see Fb2Doc.cpp).
    static Fb2Book* CreateFromFile(const wchar_t* path);
    ~Fb2Book();
    Fb2Book(const Fb2Book&) = delete;
    Fb2Book& operator=(const Fb2Book&) = delete;

    // The first image whose id equals `id` exactly ("#" included).
    const Fb2Image* GetImageData(const char* id) const;

    const wchar_t* FileName() const { return fileName; }
    size_t ImageCount() const { return images.Len(); }
    const Fb2Image& ImageAt(size_t i) const { return images.At(i); }

    StrBuilder xmlData;
    char* coverImage = nullptr;
    char* props[kPropCount] = {};
    bool isZipped = false;

  private:
    explicit Fb2Book(const wchar_t* path);
    bool Load();
    void ParseText(const char* text, size_t len);

    wchar_t* fileName = nullptr;
    GrowArray<Fb2Image> images;
};
