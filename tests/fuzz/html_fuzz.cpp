// HTML tokenizer, reference decoding and DOM parser: parse any bytes. Every
// token and attribute must lie inside the input, a decoded text is never
// longer than its source, and the DOM walk must reach each element once.
#include "ebook/HtmlParser.h"
#include "ebook/HtmlPullParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond)
        abort();
}

bool Inside(const char* p, size_t n, const char* start, const char* end) {
    return p >= start && p <= end && n <= (size_t)(end - p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the input shows under the address
    // checker.
    std::vector<char> text(data, data + size);
    const char* start = text.data();
    const char* end = start + size;

    HtmlTokenizer parser(start, size);
    size_t tokens = 0;
    while (MarkupToken* t = parser.Next()) {
        Check(++tokens <= size);
        if (t->IsError()) {
            Check(Inside(t->s, 0, start, end));
            continue;
        }
        Check(Inside(t->s, t->textLen, start, end));
        if (t->IsText()) {
            char* d = DecodeEntitiesCopy(t->s, t->textLen);
            Check(d && strlen(d) <= t->textLen);
            free(d);
            continue;
        }
        Check(t->nLen <= t->textLen);
        size_t attrs = 0;
        while (TokenAttr* a = t->NextAttr()) {
            Check(++attrs <= t->textLen);
            Check(Inside(a->name, a->nameLen, t->s, t->s + t->textLen));
            Check(Inside(a->val, a->valueLen, t->s, t->s + t->textLen));
        }
        t->TokenAttrNamedNS("id");
    }

    std::vector<char> copy(data, data + size);
    copy.push_back(0);
    HtmlTreeParser dom;
    HtmlNode* root = dom.Parse(copy.data(), size && data[0] % 2 ? 1252 : 65001);
    size_t seen = 0;
    for (HtmlNode* n = root; n;) {
        Check(++seen <= dom.nodeCount);
        for (HtmlNodeAttr* a = n->attrs; a; a = a->next) {
            free(n->GetAttribute(a->name));
        }
        if (n->down) {
            n = n->down;
            continue;
        }
        while (n && !n->next)
            n = n->up;
        if (n)
            n = n->next;
    }
    Check(seen == dom.nodeCount || !root);
    size_t found = 0;
    for (HtmlNode* n = dom.NextElementNamedNS(nullptr, "item", "opf"); n; n = dom.NextElementNamedNS(n, "item", "opf"))
        Check(++found <= dom.nodeCount);
    return 0;
}
