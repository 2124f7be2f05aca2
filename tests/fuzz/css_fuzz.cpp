// CSS pull parser: parse any bytes as a style sheet and as a style
// attribute. Every selector, class name and value must lie inside the input
// and each call must make progress.
#include "ebook/CssParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool cond) {
    if (!cond)
        abort();
}

bool Inside(const char* p, size_t n, const char* start, const char* end) {
    return p >= start && p <= end && n <= (size_t)(end - p);
}

void Declarations(CssTokenizer& parser, const char* start, const char* end) {
    size_t count = 0;
    while (const CssDeclaration* d = parser.NextDeclaration()) {
        Check(++count <= (size_t)(end - start));
        Check(Inside(d->s, d->textLen, start, end));
        Check(d->type >= 0 && d->type <= Css_Unknown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    const char* start = text.data();
    const char* end = start + size;

    CssTokenizer sheet(start, size);
    size_t rules = 0;
    while (sheet.NextRule()) {
        Check(++rules <= size);
        size_t selectors = 0;
        while (const CssSelectorItem* s = sheet.NextSelector()) {
            Check(++selectors <= size);
            Check(Inside(s->s, s->textLen, start, end));
            Check(!s->className || Inside(s->className, s->classNameLen, s->s, s->s + s->textLen));
            Check(s->tag >= -1 && s->tag <= Tag_NotFound);
        }
        // Every other rule is left with its declarations unread.
        if (rules % 2)
            Declarations(sheet, start, end);
    }

    CssTokenizer style(start, size);
    Declarations(style, start, end);
    Check(!style.NextRule());
    return 0;
}
