// FB2 reading (see Fb2Doc.h).

#include "ebook/Fb2Doc.h"

#include "ebook/BookText.h"
#include "ebook/HtmlPullParser.h"
#include "ebook/BookLimits.h"
#include "ebook/ZipArchive.h"

#include "base/FileUtil.h"
#include "base/TextOps.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Only the path's ending decides, compared without regard to case; the file's contents are not
// looked at.
bool IsFb2FileName(const wchar_t* path) {
    return text::EndsWithIW(path, L".fb2") || text::EndsWithIW(path, L".fb2z") || text::EndsWithIW(path, L".zfb2") ||
           text::EndsWithIW(path, L".fb2.zip");
}

Fb2Book::Fb2Book(const wchar_t* path) : fileName(text::DupW(path)) {}

// Every owned pointer is released here: each image's bytes and id, the cover reference, the file
// name and all property slots, which start out null and so may be freed whether or not they were
// ever set.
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

// A book that fails to load is deleted here, so callers get either a fully loaded book or null.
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

// A linear search that returns the first match, so with duplicate ids the earlier binary wins;
// stored ids carry a leading "#", which the caller must include.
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
        // The archive lives only inside this block, so it is closed before the text is converted
        // and parsed.
        ZipArchive zip(fileName, -1);
        size_t count = zip.Count();
        isZipped = count > 0;
        // A zero count is taken to mean the file is not an archive, so it is read as plain FB2.
        if (count == 0) {
            // A plain file is read whole: one far larger than any book is
            // refused before it is.
            int64_t size = FileGetSize(fileName);
            // A negative size means the size could not be read, and such a file is refused as
            // well.
            if (size < 0 || (uint64_t)size > kMaxBookInflatedBytes) {
                return false;
            }
            data = FileReadAll(fileName, &len);
        } else if (count == 1) {
            // A lone entry is used whatever its name.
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
            // An archive holding only shortcut files leaves book at -1 and data null, so loading
            // fails.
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
    // Parsed metadata alone is not enough: the load succeeds only if at least one body was copied.
    return xmlData.Len() > 0;
}

// Runs of whitespace to one space, ends trimmed.
static std::string CollapseWs(const std::string& s) {
    std::string out;
    bool space = false;
    // Leading whitespace sets no pending space because out is still empty, and trailing whitespace
    // is never flushed, so "  a \n b " becomes "a b".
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
    // The first value stored wins, and later duplicates are ignored.
    if (!*prop) {
        *prop = text::Dup(value.c_str());
    }
}

// One pass over the tokens. Body elements outside the info blocks are copied as raw markup, nested
// body tags only move the depth count, and later bodies are separated by a pagebreak tag. The info
// blocks fill props, and binaries become images.
void Fb2Book::ParseText(const char* text, size_t len) {
    HtmlTokenizer r(text, len);
    int bodyDepth = 0;
    const char* bodyStart = nullptr;
    bool inTitleInfo = false, inDocInfo = false;
    while (MarkupToken* t = r.Next()) {
        if (t->IsError()) {
            break;
        }
        bool start = t->IsStartTag();
        bool outside = !inTitleInfo && !inDocInfo;
        if (outside && start && t->HasName("body")) {
            if (bodyDepth++ == 0) {
                bodyStart = t->s;
            }
            continue;
        }
        if (bodyDepth > 0) {
            // The copy runs from the outer start tag's text to the end of the closing tag's text.
            // The brackets around the span are added back by hand.
            if (t->IsEndTag() && t->HasName("body") && --bodyDepth == 0) {
                if (xmlData.Len() > 0) {
                    xmlData.Append("<pagebreak />");
                }
                xmlData.Append("<");
                xmlData.Append(bodyStart, (size_t)(t->s + t->textLen - bodyStart));
                xmlData.Append(">");
            }
            continue;
        }
        if (inTitleInfo && t->IsEndTag() && t->HasNameNS("title-info")) {
            inTitleInfo = false;
            continue;
        }
        if (inDocInfo && t->IsEndTag() && t->HasNameNS("document-info")) {
            inDocInfo = false;
            continue;
        }
        // Past this point only start tags matter; text and other end tags outside a handled
        // element are skipped.
        if (!start) {
            continue;
        }
        if (inTitleInfo && t->HasNameNS("book-title")) {
            // Only the token right after the tag is read, so a title broken up by inner markup
            // keeps just its first text piece.
            MarkupToken* next = r.Next();
            if (!next || next->IsError()) {
                break;
            }
            if (next->IsText()) {
                SetOnce(&props[0], DecodedText(next->s, next->textLen));
            }
            continue;
        }
        // Text pieces of the author element are joined and collapsed: first-name "Ann" and
        // last-name "Lee" give "Ann Lee". An author in title-info replaces any earlier value, so
        // the last one there wins; document-info only fills an empty slot.
        if ((inTitleInfo || inDocInfo) && t->HasNameNS("author")) {
            std::string joined;
            bool broken = false;
            while (MarkupToken* a = r.Next()) {
                if (a->IsError()) {
                    broken = true;
                    break;
                }
                if (a->IsEndTag() && a->HasNameNS("author")) {
                    break;
                }
                if (a->IsText()) {
                    if (!joined.empty()) {
                        joined.push_back(' ');
                    }
                    joined += DecodedText(a->s, a->textLen);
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
            // When the stream breaks, the author gathered so far is still stored before parsing
            // stops.
            if (broken) {
                break;
            }
            continue;
        }
        // Only the value attribute is read, never the element's text. Slot 4 holds the title-info
        // date and slot 5 the document-info date.
        if ((inTitleInfo || inDocInfo) && t->HasNameNS("date")) {
            std::string value;
            if (TokenAttrValue(t, "value", &value)) {
                SetOnce(&props[inTitleInfo ? 4 : 5], value);
            }
            continue;
        }
        if (inDocInfo && t->HasNameNS("program-used")) {
            MarkupToken* next = r.Next();
            if (!next || next->IsError()) {
                break;
            }
            if (next->IsText()) {
                SetOnce(&props[6], DecodedText(next->s, next->textLen));
            }
            continue;
        }
        if (inTitleInfo && t->HasNameNS("coverpage")) {
            // One text token, such as the whitespace before the image tag, is skipped; the cover
            // counts only as an empty image element with an href. A later coverpage replaces an
            // earlier one.
            MarkupToken* next = r.Next();
            if (next && next->IsText()) {
                next = r.Next();
            }
            std::string href;
            if (next && next->IsEmptyElementEndTag() && next->HasNameNS("image") &&
                TokenAttrValue(next, "href", &href, true)) {
                free(coverImage);
                coverImage = text::Dup(href.c_str());
            }
            if (next && next->IsError()) {
                break;
            }
            continue;
        }
        if (outside) {
            if (t->HasNameNS("title-info")) {
                inTitleInfo = true;
            } else if (t->HasNameNS("document-info")) {
                inDocInfo = true;
            } else if (t->HasNameNS("binary")) {
                std::string id;
                TokenAttrValue(t, "id", &id);
                // The decoded id gets a "#" prefix so that it matches cover and image hrefs, and a
                // missing id gives just "#". Data that fails base64 decoding adds no image, and
                // index records the image's position in the list.
                char* decodedId = UrlDecodeCopy(id.c_str(), id.size());
                MarkupToken* next = r.Next();
                if (next && next->IsText()) {
                    size_t outLen = 0;
                    unsigned char* bin = Base64Decode(next->textLen, next->s, &outLen);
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
                // A binary with no token after it, or an error token, ends the parse.
                if (!next || next->IsError()) {
                    break;
                }
            }
        }
    }
}
