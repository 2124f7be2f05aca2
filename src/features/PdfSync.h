// Synchronisation between a PDF made by TeX and its sources: which source
// file and line lie at a point of a page (inverse search), and which
// rectangles of which page belong to a source line (forward search).
//
// Two file formats sit beside the PDF: the text format ".pdfsync", read
// here, and SyncTeX (".synctex" or ".synctex.gz"), read through the SyncTeX
// parser library. Both readers load their file on the first query and again
// whenever the file has changed since. Every operation returns a SyncResult.
// Page numbers count from 1; points and rectangles are PDF points with the
// origin at the page's top-left corner. Used on the UI thread only.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"

#include <cstdint>
#include <string>
#include <vector>

class BaseEngine;

enum SyncResult : int {
    kSyncOk = 0,
    kSyncNoSyncFile = 1,        // nothing beside the PDF
    kSyncCannotOpen = 2,        // unreadable, bad version line, parser failure
    kSyncBadPage = 3,           // page outside the synchronised pages
    kSyncNoInfoHere = 4,        // nothing at that position
    kSyncUnknownSource = 5,     // the file has no record of the source file
    kSyncNoLineRecords = 6,     // the source file has no line records
    kSyncNoRecordNearLine = 7,  // no line record near the requested line
    kSyncNoPointForLine = 8,    // the line records have no point on a page
    kSyncOutOfMemory = 9,
    kSyncInvalidArgument = 10,
};

class Synchronizer {
  public:
    Synchronizer(const wchar_t* syncFilePath, BaseEngine* engine);
    virtual ~Synchronizer();
    Synchronizer(const Synchronizer&) = delete;
    Synchronizer& operator=(const Synchronizer&) = delete;

    // *filename receives a new text the caller frees (its previous value is
    // freed first).
    virtual int PointToSource(int pageNo, IntPoint pt, wchar_t** filename, unsigned* line, unsigned* col) = 0;
    // Appends to the cleared rects.
    virtual int SourceToRects(const wchar_t* srcfilename,
                              unsigned line,
                              unsigned col,
                              unsigned* page,
                              GrowArray<IntRect>& rects) = 0;
    // True before the first load and when the file changed since the last
    // one; false when the file's status cannot be read.
    bool NeedsRebuild();
    const wchar_t* SyncFilePath() const { return syncFilePath; }

  protected:
    wchar_t* syncFilePath;
    BaseEngine* engine;
    bool dirty = true;
    // The file whose modification time tells whether to reload, and that
    // time at the last load.
    std::wstring statusPath;
    uint64_t loadedModTime = 0;

    // A relative source name joined to the sync file's folder (a copy of an
    // absolute one); null when out of memory.
    wchar_t* PrependDir(const wchar_t* filename);
    void StoreStatus(const wchar_t* path);
};

// Picks base + ".pdfsync", else base + ".synctex.gz" or base + ".synctex"
// beside the PDF (base: the path without its ".pdf").
int OpenSynchronizerFor(const wchar_t* pdfPath, BaseEngine* engine, Synchronizer** sync);

// The .pdfsync reader.
class Pdfsync : public Synchronizer {
  public:
    Pdfsync(const wchar_t* syncFilePath, BaseEngine* engine) : Synchronizer(syncFilePath, engine) {}

    int PointToSource(int pageNo, IntPoint pt, wchar_t** filename, unsigned* line, unsigned* col) override;
    int SourceToRects(const wchar_t* srcfilename,
                      unsigned line,
                      unsigned col,
                      unsigned* page,
                      GrowArray<IntRect>& rects) override;

  private:
    struct LineRecord {
        uint32_t record, file, line, column;
    };
    struct PointRecord {
        uint32_t record, page, x, y;
    };
    struct FileRange {
        size_t start, end;
    };
    std::vector<std::wstring> srcfiles;
    std::vector<LineRecord> lines;
    std::vector<PointRecord> points;
    std::vector<FileRange> fileIndex;
    std::vector<size_t> sheetIndex;

    int RebuildIndex();
};

// The SyncTeX reader over the parser library.
class SyncTex : public Synchronizer {
  public:
    SyncTex(const wchar_t* syncFilePath, BaseEngine* engine) : Synchronizer(syncFilePath, engine) {}
    ~SyncTex() override;

    int PointToSource(int pageNo, IntPoint pt, wchar_t** filename, unsigned* line, unsigned* col) override;
    int SourceToRects(const wchar_t* srcfilename,
                      unsigned line,
                      unsigned col,
                      unsigned* page,
                      GrowArray<IntRect>& rects) override;

  private:
    void* scanner = nullptr;
    int RebuildIndex();
};
