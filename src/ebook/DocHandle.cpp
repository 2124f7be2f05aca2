// The ebook document handle (see DocHandle.h).

#include "ebook/DocHandle.h"

#include "ebook/BookText.h"
#include "ebook/EpubDoc.h"
#include "ebook/Fb2Doc.h"
#include "ebook/MobiDoc.h"

#include "base/Log.h"
#include "base/TextOps.h"
#include "ebook/BookLimits.h"
#include "engines/BaseEngine.h"

#include <cstdlib>

// The document pointer is shared, not copied, while failedPath is duplicated because each handle
// frees its own.
DocHandle::DocHandle(const DocHandle& other)
    : type(other.type), loadFailed(other.loadFailed), failedPath(text::DupW(other.failedPath)), doc(other.doc) {}

DocHandle& DocHandle::operator=(const DocHandle& other) {
    // The guard matters: freeing failedPath before duplicating the source's would read freed
    // memory on self-assignment.
    if (this != &other) {
        type = other.type;
        loadFailed = other.loadFailed;
        free(failedPath);
        failedPath = text::DupW(other.failedPath);
        doc = other.doc;
    }
    return *this;
}

// Only the path is freed; the document is released by Delete alone.
DocHandle::~DocHandle() {
    free(failedPath);
}

// The extension chooses the format; any other extension leaves doc null and falls into the failure
// branch below.
DocHandle DocHandle::CreateFromFile(const wchar_t* path) {
    DocHandle h;
    if (text::EndsWithIW(path, L".epub")) {
        h = FromEpub(EpubBook::CreateFromFile(path));
    } else if (IsFb2FileName(path)) {
        h = FromFb2(Fb2Book::CreateFromFile(path));
    } else if (IsMobiFileName(path)) {
        h = FromMobi(MobiBook::CreateFromFile(path));
    }
    size_t htmlLen = 0;
    const char* html = h.doc ? h.GetHtmlData(&htmlLen) : nullptr;
    // Two limits: the raw HTML size first, then the amount of text counted in it.
    if (html && htmlLen > kMaxBookHtmlBytes) {
        LogF("DocHandle: the HTML of the book passes %d bytes; refused", (int)kMaxBookHtmlBytes);
        h.Delete();
    } else if (html && CountBookText(html, htmlLen) > kMaxBookTextBytes) {
        // More text than a window can hold laid out.
        LogF("DocHandle: the text of the book passes %d bytes; refused", (int)kMaxBookTextBytes);
        h.Delete();
    }
    // Reached for an unknown extension, a failed load or a refused book alike; the path is set
    // after Delete, which clears it.
    if (!h.doc) {
        h.type = None;
        h.loadFailed = true;
        free(h.failedPath);
        h.failedPath = text::DupW(path);
    }
    return h;
}

DocHandle DocHandle::FromEpub(EpubBook* d) {
    DocHandle h;
    h.type = d ? Epub : None;
    h.doc = d;
    return h;
}

DocHandle DocHandle::FromFb2(Fb2Book* d) {
    DocHandle h;
    h.type = d ? Fb2 : None;
    h.doc = d;
    return h;
}

DocHandle DocHandle::FromMobi(MobiBook* d) {
    DocHandle h;
    h.type = d ? Mobi : None;
    h.doc = d;
    return h;
}

DocHandle DocHandle::FromEngine(BaseEngine* engine, int engineKind) {
    DocHandle h;
    // Engine kinds are stacked above EngineBase, so kind 8 is stored as EngineBase + 8.
    h.type = engine ? EngineBase + engineKind : None;
    h.doc = engine;
    return h;
}

void DocHandle::Delete() {
    // The type selects the concrete class so the matching destructor runs; afterwards the handle
    // is empty and no longer marked as failed.
    switch (type) {
        case Epub:
            delete AsEpub();
            break;
        case Fb2:
            delete AsFb2();
            break;
        case Mobi:
            delete AsMobi();
            break;
        default:
            if (type >= EngineBase) {
                delete AsEngine();
            }
            break;
    }
    type = None;
    doc = nullptr;
    loadFailed = false;
    free(failedPath);
    failedPath = nullptr;
}

const wchar_t* DocHandle::GetFilePath() const {
    switch (type) {
        case Epub:
            return AsEpub()->FileName();
        case Fb2:
            return AsFb2()->FileName();
        case Mobi:
            return AsMobi()->FileName();
    }
    if (type >= EngineBase) {
        return AsEngine()->GetFilePath();
    }
    return nullptr;
}

wchar_t* DocHandle::GetProperty(int propId) const {
    // EPUB and FB2 properties share one index range; their stored UTF-8 text (code page 65001) is
    // converted to a wide string.
    if (type == Epub || type == Fb2) {
        if (propId < 0 || propId >= EpubBook::kPropCount) {
            return nullptr;
        }
        const char* v = type == Epub ? AsEpub()->props[propId] : AsFb2()->props[propId];
        return v ? text::CodePageToWide(v, 65001, -1) : nullptr;
    }
    if (type == Mobi) {
        return AsMobi()->GetProperty(propId);
    }
    if (type >= EngineBase) {
        return AsEngine()->GetDocProperty((DocPropertyId)propId);
    }
    return nullptr;
}

const char* DocHandle::GetHtmlData(size_t* len) const {
    const char* data = nullptr;
    size_t n = 0;
    // FB2 hands out its XML; engines and empty handles give null with length 0.
    switch (type) {
        case Epub:
            data = AsEpub()->htmlData.Get();
            n = AsEpub()->htmlData.Len();
            break;
        case Fb2:
            data = AsFb2()->xmlData.Get();
            n = AsFb2()->xmlData.Len();
            break;
        case Mobi:
            data = AsMobi()->Text();
            n = AsMobi()->TextLen();
            break;
    }
    if (len) {
        *len = n;
    }
    return data;
}

bool DocHandle::GetCoverImage(const char** data, size_t* len) const {
    *data = nullptr;
    *len = 0;
    if (type == Fb2) {
        Fb2Book* fb2 = AsFb2();
        // No cover name means no lookup.
        const Fb2Image* img = fb2->coverImage ? fb2->GetImageData(fb2->coverImage) : nullptr;
        if (img) {
            *data = (const char*)img->data;
            *len = img->len;
        }
    } else if (type == Mobi) {
        const MobiImage* img = AsMobi()->GetCoverImage();
        if (img) {
            *data = img->data;
            *len = img->len;
        }
    }
    return *data != nullptr;
}
