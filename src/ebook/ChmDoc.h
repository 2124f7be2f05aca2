// A compiled HTML help (CHM) file read through chmlib: the title, home page,
// table-of-contents and index files and the code page from the system files
// "/#SYSTEM", "/#WINDOWS" and "/#STRINGS", the bytes of any stored object,
// and the table of contents or the index walked into a visitor.
//
// One thread at a time: chmlib's handle has no lock.
#pragma once

#include "engines/BaseEngine.h"

#include <cstddef>

struct chmFile;

// Receives the entries of a sitemap walk. name and url are only valid during
// the call; url may be null; level counts from 1.
class EbookTocVisitor {
  public:
    virtual void Visit(const wchar_t* name, const wchar_t* url, int level) = 0;
    virtual ~EbookTocVisitor() = default;
};

class ChmDoc {
  public:
    ChmDoc() = default;
    ChmDoc(const ChmDoc&) = delete;
    ChmDoc& operator=(const ChmDoc&) = delete;
    ~ChmDoc();

    // New document (caller) or null when the file is no usable CHM.
    static ChmDoc* CreateFromFile(const wchar_t* path);

    // Paths are 8-bit (UTF-8) object paths; "/" is put in front when missing.
    bool HasData(const char* path);
    // New zero-terminated buffer (caller, free) with the object's bytes and
    // *sizeOut (when given) their count; null for a missing, empty or too
    // large (over 128 MiB) object.
    unsigned char* GetData(const char* path, size_t* sizeOut);

    // Title (0) and Creator (6) as new wide strings (caller) with white space
    // normalised; null for every other property and when unknown.
    wchar_t* GetProperty(DocPropertyId prop);

    // Walk the table of contents or the index; whether anything was visited.
    bool ParseToc(EbookTocVisitor* visitor);
    bool ParseIndex(EbookTocVisitor* visitor);

    // As stored in the file, in the document's code page; null when absent.
    const char* Title() const { return title; }
    const char* TocPath() const { return tocPath; }
    const char* IndexPath() const { return indexPath; }
    const char* HomePath() const { return homePath; }
    const char* Creator() const { return creator; }
    // 0: the system's ANSI code page; otherwise a Windows code page.
    unsigned CodePage() const { return codePage; }

    // The Windows code page of a language id (1252 for those not listed).
    static unsigned CodePageFromLcid(unsigned lcid);

  private:
    bool Load(const wchar_t* path);
    void CheckCompressionParameters();
    void ParseWindowsData();
    bool ParseSystemData();
    bool WalkSitemap(EbookTocVisitor* visitor, const char* sitemapPath, bool isIndex);

    chmFile* chmHandle = nullptr;
    char* title = nullptr;
    char* tocPath = nullptr;
    char* indexPath = nullptr;
    char* homePath = nullptr;
    char* creator = nullptr;
    unsigned codePage = 0;
    // False when the file's LZX parameters would make chmlib divide by 0.
    bool compressedReadable = true;
};
