// EPUB reading (see EpubDoc.h).

#include "ebook/EpubDoc.h"

#include "ebook/BookLimits.h"
#include "ebook/BookText.h"
#include "ebook/HtmlParser.h"
#include "ebook/HtmlPullParser.h"
#include "ebook/SvgPage.h"

#include "base/Log.h"
#include "base/TextOps.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Converts UTF-8 to a wide string through the library's allocator and frees that buffer; a null
// conversion result gives an empty string.
std::wstring Wide(const std::string& s) {
    wchar_t* w = text::Utf8ToWide(s.c_str());
    std::wstring res = w ? w : L"";
    free(w);
    return res;
}

// The lengths are compared first, so EqualNI over a.size() bytes covers both strings whole: "RTL"
// and "rtl" match, while "rtl" and "rtlx" do not.
bool EqualIAscii(const std::string& a, const std::string& b) {
    return a.size() == b.size() && text::EqualNI(a.c_str(), b.c_str(), a.size());
}

// A linear, case-insensitive search, used on the list of encrypted archive paths.
bool InListI(const std::vector<std::string>& list, const std::string& s) {
    for (const auto& e : list) {
        if (EqualIAscii(e, s)) {
            return true;
        }
    }
    return false;
}

// The media types whose items are read as the book's text.
bool IsSpineTextType(const std::string& mt) {
    return mt == "application/xhtml+xml" || mt == "application/html+xml" || mt == "application/x-dtbncx+xml" ||
           mt == "text/html" || mt == "text/xml";
}

// Pictures a spine item may be, besides SVG documents.
bool IsSpineImageType(const std::string& mt) {
    return mt == "image/png" || mt == "image/jpeg" || mt == "image/gif" || mt == "image/webp";
}

// A file name as an attribute value the formatter URL-decodes: only
// unreserved characters stay as they are.
std::string UrlEncoded(const std::string& s) {
    // Each other byte becomes a percent sign and two upper-case hex digits: "a b.png" gives
    // "a%20b.png", and the UTF-8 byte 0xC3 gives "%C3".
    static const char hex[] = "0123456789ABCDEF";
    std::string res;
    // The bytes are read as unsigned char, so a UTF-8 byte above 0x7F is never negative when it
    // reaches isalnum or the shifts that index hex.
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            res += (char)c;
        } else {
            res += '%';
            res += hex[c >> 4];
            res += hex[c & 15];
        }
    }
    return res;
}

// A buffer the archive handed out.
struct ZipData {
    // Frees its buffer when it leaves scope, so every early return in Load and AppendSpineItem
    // releases the archive data read so far.
    char* data = nullptr;
    size_t len = 0;
    ~ZipData() { free(data); }
};

}  // namespace

// fileName is a copy that the destructor frees.
EpubBook::EpubBook(const wchar_t* path) : zip(path, 8), fileName(text::DupW(path)) {}

// Each image entry was calloc'd, so its data, its id and the entry itself are freed separately;
// tocFile and the metadata strings are owned too.
EpubBook::~EpubBook() {
    for (EpubImage* img : images) {
        free(img->data);
        free(img->id);
        free(img);
    }
    free(tocFile);
    free(fileName);
    for (char*& p : props) {
        free(p);
    }
}

// A null path gives null, and a book whose Load fails is deleted here, so a caller only ever gets
// a fully loaded book.
EpubBook* EpubBook::CreateFromFile(const wchar_t* path) {
    if (!path) {
        return nullptr;
    }
    EpubBook* book = new EpubBook(path);
    if (!book->Load()) {
        delete book;
        return nullptr;
    }
    return book;
}

// Maps an element name, or the property value of a meta element, to an index into props; the first
// row that matches a tag decides its index.
static const struct {
    const char* name;
    int prop;
} kMetadataRows[] = {
    {"dc:title", 0},         {"dc:creator", 1},     {"dc:date", 4},
    {"dcterms:modified", 5}, {"dc:description", 3}, {"dc:rights", 2},
};

// Only start tags nested inside a metadata element are looked at, and only when the token right
// after the tag is text. The first value for each index wins: two dc:title elements holding "A"
// then "B" leave props[0] as "A". An error token ends the reading.
void ReadEpubPackageMetadata(const char* data, size_t len, char** props) {
    HtmlTokenizer r(data, len);
    int depth = 0;
    while (MarkupToken* t = r.Next()) {
        if (t->IsError()) {
            break;
        }
        // The depth counter lets metadata elements nest; any tag outside them is skipped.
        if (t->IsStartTag() && t->HasName("metadata")) {
            depth++;
            continue;
        }
        if (t->IsEndTag() && t->HasName("metadata")) {
            depth--;
            continue;
        }
        if (depth <= 0 || !t->IsStartTag()) {
            continue;
        }
        int prop = -1;
        std::string property;
        bool isMeta = t->HasName("meta") && TokenAttrValue(t, "property", &property);
        for (const auto& row : kMetadataRows) {
            if (t->HasName(row.name) || (isMeta && property == row.name)) {
                prop = row.prop;
                break;
            }
        }
        if (prop < 0) {
            continue;
        }
        // The token after a matching tag is consumed here, so when that token is itself a tag, it
        // is not matched.
        MarkupToken* next = r.Next();
        if (!next) {
            break;
        }
        if (!next->IsText()) {
            if (next->IsError()) {
                break;
            }
            continue;
        }
        if (!props[prop]) {
            props[prop] = text::Dup(DecodedText(next->s, next->textLen).c_str());
        }
    }
}

void EpubBook::ReadPackageMetadata(const char* data, size_t len) {
    ReadEpubPackageMetadata(data, len, props);
}

// Reads the container, then the package it names, then the encryption list, the manifest and the
// spine, in that order. Succeeds only when the archive stayed within its budget and at least one
// spine item was appended to htmlData.
bool EpubBook::Load() {
    ZipData container;
    container.data = zip.GetFileDataByName(L"META-INF/container.xml", &container.len);
    if (!container.data) {
        return false;
    }
    // The parser writes terminators into its text: it gets copies.
    std::string containerText(container.data, container.len);
    // The same tree parses the container, the encryption file and the package in turn.
    HtmlTreeParser tree;
    if (!tree.Parse(&containerText[0])) {
        return false;
    }
    std::string fullPath;
    // Only the first rootfile element is used.
    if (!NodeAttrValue(tree.NextElementNamedNS(nullptr, "rootfile", ""), "full-path", &fullPath)) {
        return false;
    }
    // The container names its package by a URL from the archive's root,
    // held to the archive as every other reference is.
    std::string packagePath;
    // A null base resolves full-path from the archive's root.
    if (!ResolveArchiveHref(fullPath.c_str(), nullptr, &packagePath)) {
        return false;
    }

    std::vector<std::string> encrypted;
    ZipData encryption;
    encryption.data = zip.GetFileDataByName(L"META-INF/encryption.xml", &encryption.len);
    // When there is no encryption file, the text is built empty and never parsed; a parse that
    // fails just leaves the encrypted list empty.
    std::string encryptionText(encryption.data ? encryption.data : "", encryption.data ? encryption.len : 0);
    if (encryption.data && tree.Parse(&encryptionText[0])) {
        for (HtmlNode* n = tree.NextElementNamedNS(nullptr, "CipherReference", ""); n;
             n = tree.NextElementNamedNS(n, "CipherReference", "")) {
            std::string uri;
            std::string path;
            // URIs resolve from the root into the same form as manifest paths, so InListI can
            // compare them with those paths directly.
            if (NodeAttrValue(n, "URI", &uri) && ResolveArchiveHref(uri.c_str(), nullptr, &path)) {
                encrypted.push_back(path);
            }
        }
    }

    ZipData package;
    package.data = zip.GetFileDataByName(Wide(packagePath).c_str(), &package.len);
    if (!package.data) {
        return false;
    }
    // The metadata is read from the archive's raw bytes, before the tree parse writes terminators
    // into its own copy.
    ReadPackageMetadata(package.data, package.len);
    std::string packageText(package.data, package.len);
    if (!tree.Parse(&packageText[0])) {
        return false;
    }
    HtmlNode* manifest = tree.NextElementNamedNS(nullptr, "manifest", "");
    if (!manifest) {
        return false;
    }
    // Every reference of the package is a URL relative to the package file.
    // An item with a fragment names a part of a file another item lists
    // whole (some books list every section so): it is no file of its own,
    // or the spine would show the file again for each part.
    auto itemPath = [&packagePath](const std::string& href, std::string* path) {
        // An href with a '#' yields no path, so the item is left out of both the images and the
        // spine lookup.
        return href.find('#') == std::string::npos && ResolveArchiveHref(href.c_str(), packagePath.c_str(), path);
    };

    // Every item with an id, for the spine and the fallbacks it follows.
    std::vector<ManifestItem> items;
    std::unordered_map<std::string, size_t> itemById;  // the first item of an id
    for (HtmlNode* item = manifest->down; item; item = item->next) {
        std::string mt, hrefValue;
        bool hasHref = NodeAttrValue(item, "href", &hrefValue);
        const std::string* href = hasHref ? &hrefValue : nullptr;
        NodeAttrValue(item, "media-type", &mt);  // none: an item of no type this reader knows
        // These three picture types are listed as images, except when encrypted. An image with an
        // href still falls through below, so it can also serve as a spine item or as a fallback.
        if (mt == "image/png" || mt == "image/jpeg" || mt == "image/gif") {
            if (!href) {
                continue;
            }
            std::string path;
            if (itemPath(*href, &path) && !InListI(encrypted, path)) {
                // calloc zeroes data, len and the flags; zipIdx comes from a case-insensitive
                // archive lookup.
                EpubImage* img = (EpubImage*)calloc(1, sizeof(EpubImage));
                img->id = text::Dup(path.c_str());
                img->zipIdx = zip.FindI(Wide(path).c_str());
                images.Append(img);
            }
        } else if (IsSpineTextType(mt)) {
            if (!href) {
                continue;
            }
            std::string properties, h;
            // The test for "nav" is a substring test. A later nav item replaces an earlier one,
            // and a nav document found here takes precedence over the spine's NCX toc.
            if (NodeAttrValue(item, "properties", &properties) && properties.find("nav") != std::string::npos &&
                mt == "application/xhtml+xml" && itemPath(*href, &h)) {
                free(tocFile);
                tocFile = text::Utf8ToWide(h.c_str());
            }
        }
        ManifestItem mi;
        // An item without an href or an id, or with a path that cannot be resolved, cannot be
        // reached by idref or by fallback.
        if (!href || !NodeAttrValue(item, "id", &mi.id) || !itemPath(*href, &mi.path)) {
            continue;
        }
        mi.mediaType = mt;
        NodeAttrValue(item, "fallback", &mi.fallback);
        mi.encrypted = !encrypted.empty() && InListI(encrypted, mi.path);
        // emplace keeps the first index stored for an id; a later item with the same id stays in
        // items, but no lookup reaches it.
        itemById.emplace(mi.id, items.size());
        items.push_back(std::move(mi));
    }

    HtmlNode* spine = tree.NextElementNamedNS(nullptr, "spine", "");
    if (!spine) {
        return false;
    }
    // Returns pointers into items, which is not changed after this point, so the pointers stay
    // valid.
    auto findItem = [&](const std::string& id) -> const ManifestItem* {
        auto it = itemById.find(id);
        return it == itemById.end() ? nullptr : &items[it->second];
    };
    std::string toc;
    // The NCX named by the toc attribute is used only when no nav document was found, when its
    // type is a text type and when it is not encrypted.
    if (NodeAttrValue(spine, "toc", &toc)) {
        const ManifestItem* t = findItem(toc);
        if (!tocFile && t && IsSpineTextType(t->mediaType) && !t->encrypted) {
            tocFile = text::Utf8ToWide(t->path.c_str());
            tocIsNcx = true;
        }
    }
    std::string ppd;
    // The comparison ignores case; without the attribute the book reads left to right.
    rightToLeft = NodeAttrValue(spine, "page-progression-direction", &ppd) && EqualIAscii(ppd, "rtl");

    for (HtmlNode* itemref = spine->down; itemref; itemref = itemref->next) {
        if (!itemref->HasName("itemref") && !itemref->HasNameNS("itemref")) {
            continue;
        }
        std::string idref;
        if (!NodeAttrValue(itemref, "idref", &idref)) {
            continue;
        }
        // An item this reader cannot show stands for the first one along
        // its fallbacks that it can; the walk ends at a missing id, at an
        // item seen before (a circle) and after a bounded number of items.
        std::vector<const ManifestItem*> seen;
        // For example, when item "a" is encrypted and names fallback "b", and "b" is XHTML, then
        // "a" is Unreadable, "b" is Appended and the walk stops. If "b" instead named "a" as its
        // fallback and could not be shown, "a" is already in seen and the walk breaks.
        for (const ManifestItem* mi = findItem(idref); mi && seen.size() < kMaxEpubFallbackChain;
             mi = mi->fallback.empty() ? nullptr : findItem(mi->fallback)) {
            if (std::find(seen.begin(), seen.end(), mi) != seen.end()) {
                break;
            }
            seen.push_back(mi);
            SpineResult r = mi->encrypted ? SpineResult::Unreadable : AppendSpineItem(*mi);
            if (r == SpineResult::Refused) {
                // A refusal caused by the size limit fails the whole load, not just this item.
                return false;
            }
            if (r == SpineResult::Appended) {
                break;
            }
        }
    }
    // A book the archive could not give whole is not shown in part.
    if (zip.OverBudget()) {
        return false;
    }
    return htmlData.Len() > 0;
}

// Double quotes in the path become apostrophes so that page_path stays inside its quoted
// attribute: a"b.xhtml is written as a'b.xhtml.
EpubBook::SpineResult EpubBook::AppendSpineItem(const ManifestItem& item) {
    const std::string& path = item.path;
    std::string marked = path;
    for (char& c : marked) {
        if (c == '"') {
            c = '\'';
        }
    }
    bool svg = item.mediaType == "image/svg+xml";
    if (svg || IsSpineImageType(item.mediaType)) {
        // A picture in the spine is a page that shows it, as an image of
        // the page's own folder.
        int idx = zip.FindI(Wide(path).c_str());
        // A missing entry is Unreadable, which lets Load go on to the item's fallback.
        if (idx < 0) {
            return SpineResult::Unreadable;
        }
        if (svg) {
            // An SVG named more than once in the spine gets only one image entry, matched on its
            // exact path.
            bool known = false;
            for (EpubImage* img : images) {
                known = known || (img->isSvg && path == img->id);
            }
            if (!known) {
                EpubImage* img = (EpubImage*)calloc(1, sizeof(EpubImage));
                img->id = text::Dup(path.c_str());
                img->zipIdx = idx;
                img->isSvg = true;
                images.Append(img);
            }
        }
        size_t slash = path.rfind('/');
        // Only the file name is written, because image references resolve against page_path's
        // folder: "OEBPS/img/c.png" gives src "c.png", which resolves back to the same entry.
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        htmlData.AppendFormatted("<pagebreak page_path=\"%s\" page_marker /><img src=\"%s\" />", marked.c_str(),
                                 UrlEncoded(name).c_str());
        return SpineResult::Appended;
    }
    if (!IsSpineTextType(item.mediaType)) {
        return SpineResult::Unreadable;
    }
    ZipData page;
    page.data = zip.GetFileDataByName(Wide(path).c_str(), &page.len);
    if (!page.data) {
        return SpineResult::Unreadable;
    }
    char* html = ConvertBookTextToUtf8(page.data, page.len, true);
    if (!html) {
        return SpineResult::Unreadable;
    }
    htmlData.AppendFormatted("<pagebreak page_path=\"%s\" page_marker />", marked.c_str());
    htmlData.Append(html);
    free(html);
    // Its text is counted once the whole book is read (DocHandle); the
    // markup stops the reading here already.
    if (htmlData.Len() > kMaxBookHtmlBytes) {
        LogF("EpubBook: the HTML of the book passes %d bytes; refused", (int)kMaxBookHtmlBytes);
        return SpineResult::Refused;
    }
    return SpineResult::Appended;
}

bool EpubBook::DrawSvg(EpubImage* img, const std::atomic<int32_t>* cancel) {
    img->svg = SvgDrawStats{};
    // svgBytes counts every PNG drawn so far; the check comes before drawing, so the last drawing
    // allowed can carry the total past the limit.
    if (svgBytes >= kMaxBookSvgPageBytes) {
        LogF("EpubBook: the SVG pages' pictures pass %d bytes; %s stays empty", (int)kMaxBookSvgPageBytes, img->id);
        return false;
    }
    size_t len = 0;
    char* svg = zip.GetFileData((size_t)img->zipIdx, &len);
    if (!svg) {
        return false;
    }
    std::string id = img->id;
    size_t slash = id.rfind('/');
    // "OEBPS/p.svg" gives the folder "OEBPS/"; a path with no slash gives an empty folder.
    std::string dir = slash == std::string::npos ? std::string() : id.substr(0, slash + 1);
    SvgResourceReader reader;
    reader.user = this;
    // The lambda captures nothing so that it converts to a plain function pointer; the book
    // reaches it through user.
    reader.read = [](void* user, const char* path, size_t* n) -> char* {
        // MuPDF gives folder + reference: collapse "./" and "../" as book
        // references are.
        char* resolved = ResolveBookPath(path, "");
        if (!resolved) {
            return nullptr;
        }
        std::wstring w = Wide(resolved);
        free(resolved);
        return static_cast<EpubBook*>(user)->zip.GetFileDataByName(w.c_str(), n);
    };
    // svgPictures is shared by every SVG page; GetImageData holds imagesLock around this call.
    img->data = RenderSvgToPng(svg, len, dir.c_str(), reader, &img->len, &img->svg, cancel, &svgPictures);
    free(svg);
    if (img->data) {
        // Only successful drawings count toward the budget.
        svgBytes += img->len;
    }
    return img->data != nullptr;
}

bool EpubBook::LoadImage(EpubImage* img, const std::atomic<int32_t>* cancel) {
    // Order matters: loaded data is returned first, then an absent or failed entry is refused,
    // then SVGs are drawn and other images read raw.
    if (img->data) {
        return true;
    }
    if (img->zipIdx < 0 || img->failed) {
        return false;
    }
    if (img->isSvg) {
        bool drawn = DrawSvg(img, cancel);
        // A stopped drawing is no verdict on the document.
        img->failed = !drawn && !img->svg.cancelled;
        return drawn;
    }
    img->data = zip.GetFileData((size_t)img->zipIdx, &img->len);
    return img->data != nullptr;
}

const EpubImage* EpubBook::GetImageData(const char* name, const char* pagePath, const std::atomic<int32_t>* cancel) {
    if (!name) {
        return nullptr;
    }
    // The lock covers the whole lookup, including any archive read or SVG drawing it triggers.
    std::lock_guard<std::mutex> guard(imagesLock);
    if (!pagePath) {
        size_t nl = strlen(name);
        for (EpubImage* img : images) {
            size_t il = strlen(img->id);
            // Suffix match, ignoring case: name "c.png" matches id "OEBPS/img/c.png". An entry
            // that fails to load does not end the search; later entries are tried.
            if (il >= nl && text::EqualNI(img->id + il - nl, name, nl) && LoadImage(img, cancel)) {
                return img;
            }
        }
        return nullptr;
    }
    // Book pages written on Windows may use backslashes.
    std::string url = name;
    for (char& c : url) {
        if (c == '\\') {
            c = '/';
        }
    }
    char* resolved = ResolveBookPath(url.c_str(), pagePath);
    if (!resolved) {
        return nullptr;
    }
    std::string path = resolved;
    free(resolved);
    bool listed = false;
    for (EpubImage* img : images) {
        // This branch compares the exact path, with case, unlike the suffix branch.
        if (path == img->id) {
            if (LoadImage(img, cancel)) {
                return img;
            }
            listed = true;
        }
    }
    // A listed picture that could not be read (or an SVG page not drawn)
    // is not read again as raw data.
    if (listed) {
        return nullptr;
    }
    // An image the manifest did not list is found with a case-insensitive lookup and appended to
    // the list, so later requests find it there.
    int idx = zip.FindI(Wide(path).c_str());
    if (idx < 0) {
        return nullptr;
    }
    size_t len = 0;
    char* data = zip.GetFileData((size_t)idx, &len);
    if (!data) {
        return nullptr;
    }
    EpubImage* img = (EpubImage*)calloc(1, sizeof(EpubImage));
    img->data = data;
    img->len = len;
    img->id = text::Dup(path.c_str());
    img->zipIdx = idx;
    images.Append(img);
    return img;
}

char* EpubBook::GetFileData(const char* relPath, const char* pagePath, size_t* len) {
    // len is zeroed first, so a caller sees 0 on every failed return.
    if (len) {
        *len = 0;
    }
    if (!relPath || !pagePath) {
        return nullptr;
    }
    std::string url = relPath;
    for (char& c : url) {
        if (c == '\\') {
            c = '/';
        }
    }
    char* resolved = ResolveBookPath(url.c_str(), pagePath);
    if (!resolved) {
        return nullptr;
    }
    std::wstring w = Wide(resolved);
    free(resolved);
    // The buffer comes straight from the archive; the caller frees it.
    return zip.GetFileDataByName(w.c_str(), len);
}
