// FB2 reading (see Fb2Doc.h).

#include "ebook/Fb2Doc.h"

#include "ebook/BookText.h"
#include "ebook/BookXml.h"
#include "ebook/ZipArchive.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"

#include <cstdlib>
#include <cstring>
#include <string>

bool IsFb2FileName(const wchar_t* path) {
    return text::EndsWithIW(path, L".fb2") || text::EndsWithIW(path, L".fb2z") || text::EndsWithIW(path, L".zfb2") ||
           text::EndsWithIW(path, L".fb2.zip");
}

Fb2Book::Fb2Book(const wchar_t* path) : fileName(text::DupW(path)) {}

Fb2Book::~Fb2Book() {
    for (const Fb2Image& img : images) {
        free(img.data);
        free(img.id);
    }
    free(coverImage);
    free(fileName);
    for (char*& p : props) {
        free(p);
    }
}

Fb2Book* Fb2Book::CreateFromFile(const wchar_t* path) {
    if (!path) {
        return nullptr;
    }
    Fb2Book* book = new Fb2Book(path);
    if (!book->Load()) {
        delete book;
        return nullptr;
    }
    return book;
}

const Fb2Image* Fb2Book::GetImageData(const char* id) const {
    if (!id) {
        return nullptr;
    }
    for (const Fb2Image& img : images) {
        if (strcmp(img.id, id) == 0) {
            return &img;
        }
    }
    return nullptr;
}

static bool HasExtI(const wchar_t* name, const wchar_t* ext) {
    return text::EndsWithIW(name, ext);
}

bool Fb2Book::Load() {
    char* data = nullptr;
    size_t len = 0;
    {
        ZipArchive zip(fileName, -1);
        size_t count = zip.Count();
        isZipped = count > 0;
        if (count == 0) {
            data = FileReadAll(fileName, &len);
        } else if (count == 1) {
            data = zip.GetFileData(0, &len);
        } else {
            // One book per archive: besides it only shortcut files may come along.
            int book = -1;
            for (size_t i = 0; i < count; i++) {
                const wchar_t* name = zip.FileName(i);
                if (HasExtI(name, L".fb2")) {
                    if (book >= 0) {
                        return false;
                    }
                    book = (int)i;
                } else if (!HasExtI(name, L".url")) {
                    return false;
                }
            }
            if (book >= 0) {
                data = zip.GetFileData((size_t)book, &len);
            }
        }
    }
    if (!data) {
        return false;
    }
    char* text = ConvertBookTextToUtf8(data, len, true);
    free(data);
    if (!text) {
        return false;
    }
    ParseText(text, strlen(text));
    free(text);
    return xmlData.Len() > 0;
}

// Runs of whitespace to one space, ends trimmed.
static std::string CollapseWs(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space) {
            out.push_back(' ');
            space = false;
        }
        out.push_back(c);
    }
    return out;
}

static void SetOnce(char** prop, const std::string& value) {
    if (!*prop) {
        *prop = text::Dup(value.c_str());
    }
}

void Fb2Book::ParseText(const char* text, size_t len) {
    XmlPullReader r(text, len);
    int bodyDepth = 0;
    const char* bodyStart = nullptr;
    bool inTitleInfo = false, inDocInfo = false;
    while (const XmlTok* t = r.Next()) {
        if (t->type == XmlTokType::Error) {
            break;
        }
        bool start = t->type == XmlTokType::StartTag;
        bool outside = !inTitleInfo && !inDocInfo;
        if (outside && start && t->NameIs("body")) {
            if (bodyDepth++ == 0) {
                bodyStart = t->s;
            }
            continue;
        }
        if (bodyDepth > 0) {
            if (t->type == XmlTokType::EndTag && t->NameIs("body") && --bodyDepth == 0) {
                if (xmlData.Len() > 0) {
                    xmlData.Append("<pagebreak />");
                }
                xmlData.Append("<");
                xmlData.Append(bodyStart, (size_t)(t->s + t->len - bodyStart));
                xmlData.Append(">");
            }
            continue;
        }
        if (inTitleInfo && t->type == XmlTokType::EndTag && t->LocalNameIs("title-info")) {
            inTitleInfo = false;
            continue;
        }
        if (inDocInfo && t->type == XmlTokType::EndTag && t->LocalNameIs("document-info")) {
            inDocInfo = false;
            continue;
        }
        if (!start) {
            continue;
        }
        if (inTitleInfo && t->LocalNameIs("book-title")) {
            const XmlTok* next = r.Next();
            if (!next || next->type == XmlTokType::Error) {
                break;
            }
            if (next->type == XmlTokType::Text) {
                SetOnce(&props[0], XmlDecodeEntities(next->s, next->len));
            }
            continue;
        }
        if ((inTitleInfo || inDocInfo) && t->LocalNameIs("author")) {
            std::string joined;
            bool broken = false;
            while (const XmlTok* a = r.Next()) {
                if (a->type == XmlTokType::Error) {
                    broken = true;
                    break;
                }
                if (a->type == XmlTokType::EndTag && a->LocalNameIs("author")) {
                    break;
                }
                if (a->type == XmlTokType::Text) {
                    if (!joined.empty()) {
                        joined.push_back(' ');
                    }
                    joined += XmlDecodeEntities(a->s, a->len);
                }
            }
            std::string author = CollapseWs(joined);
            if (!author.empty()) {
                if (inTitleInfo) {
                    free(props[1]);
                    props[1] = text::Dup(author.c_str());
                } else {
                    SetOnce(&props[1], author);
                }
            }
            if (broken) {
                break;
            }
            continue;
        }
        if ((inTitleInfo || inDocInfo) && t->LocalNameIs("date")) {
            std::string value;
            if (t->AttrStr("value", &value)) {
                SetOnce(&props[inTitleInfo ? 4 : 5], value);
            }
            continue;
        }
        if (inDocInfo && t->LocalNameIs("program-used")) {
            const XmlTok* next = r.Next();
            if (!next || next->type == XmlTokType::Error) {
                break;
            }
            if (next->type == XmlTokType::Text) {
                SetOnce(&props[6], XmlDecodeEntities(next->s, next->len));
            }
            continue;
        }
        if (inTitleInfo && t->LocalNameIs("coverpage")) {
            const XmlTok* next = r.Next();
            if (next && next->type == XmlTokType::Text) {
                next = r.Next();
            }
            std::string href;
            if (next && next->type == XmlTokType::EmptyElementTag && next->LocalNameIs("image") &&
                next->AttrStr("href", &href, true)) {
                free(coverImage);
                coverImage = text::Dup(href.c_str());
            }
            if (next && next->type == XmlTokType::Error) {
                break;
            }
            continue;
        }
        if (outside) {
            if (t->LocalNameIs("title-info")) {
                inTitleInfo = true;
            } else if (t->LocalNameIs("document-info")) {
                inDocInfo = true;
            } else if (t->LocalNameIs("binary")) {
                std::string id;
                t->AttrStr("id", &id);
                char* decodedId = UrlDecodeCopy(id.c_str(), id.size());
                const XmlTok* next = r.Next();
                if (next && next->type == XmlTokType::Text) {
                    size_t outLen = 0;
                    unsigned char* bin = Base64Decode(next->len, next->s, &outLen);
                    if (bin) {
                        Fb2Image img;
                        img.data = bin;
                        img.len = outLen;
                        img.id = text::Format("#%s", decodedId ? decodedId : "");
                        img.index = images.Len();
                        images.Append(img);
                    }
                }
                free(decodedId);
                if (!next || next->type == XmlTokType::Error) {
                    break;
                }
            }
        }
    }
}
