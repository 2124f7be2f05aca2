// The one value through which the ebook window, the formatter, the benchmark
// and the properties window reach a book (or, for properties, a document
// engine). Copies share the document; its owner deletes it through Delete.
#pragma once

#include <cstddef>

class BaseEngine;
class EpubBook;
class Fb2Book;
class MobiBook;

class DocHandle {
  public:
    enum Type { None = 0, Epub = 1, Fb2 = 2, Mobi = 3, EngineBase = 16 };

    DocHandle() = default;
    DocHandle(const DocHandle& other);
    DocHandle& operator=(const DocHandle& other);
    // Frees only failedPath: the document belongs to whoever owns the handle.
    ~DocHandle();

    // Reads the book at path by its extension (.epub, the FB2 names, the
    // MOBI names). Without a document: type None, loadFailed and a copy of
    // the path in failedPath.
    static DocHandle CreateFromFile(const wchar_t* path);
    static DocHandle FromEpub(EpubBook* doc);
    static DocHandle FromFb2(Fb2Book* doc);
    static DocHandle FromMobi(MobiBook* doc);
    // engineKind is the engine's kind number; the type becomes 16 + it.
    static DocHandle FromEngine(BaseEngine* engine, int engineKind);

    // Deletes the document by its type and empties the handle.
    void Delete();

    const wchar_t* GetFilePath() const;
    // New wide text of property id (0-7 for books) or null.
    wchar_t* GetProperty(int propId) const;
    // The book's UTF-8 HTML text and its length; null and 0 for other types.
    const char* GetHtmlData(size_t* len) const;
    // The cover image of FB2 and MOBI books; false when there is none.
    bool GetCoverImage(const char** data, size_t* len) const;

    EpubBook* AsEpub() const { return type == Epub ? (EpubBook*)doc : nullptr; }
    Fb2Book* AsFb2() const { return type == Fb2 ? (Fb2Book*)doc : nullptr; }
    MobiBook* AsMobi() const { return type == Mobi ? (MobiBook*)doc : nullptr; }
    BaseEngine* AsEngine() const { return type >= EngineBase ? (BaseEngine*)doc : nullptr; }

    int type = None;
    bool loadFailed = false;
    wchar_t* failedPath = nullptr;
    void* doc = nullptr;
};
