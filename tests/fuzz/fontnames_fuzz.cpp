// Font name tables and GSUB tables over any bytes. Byte 0 picks the reader:
// even: the bytes are a font file whose name table is read (at offset 0, or
// at each face offset of a collection header); odd: they are a GSUB table
// whose vertical substitutions are read and looked up for a few glyphs. The
// readers must never read outside the input nor leave a record without its
// terminating zero.
#include "fonts/pdf-system-fonts.h"
#include "fonts/pdf-vertical-glyphs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool cond) {
    if (!cond) {
        abort();
    }
}

fz_context* Context() {
    static fz_context* ctx = [] {
        fz_context* c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        fz_set_warning_callback(
            c, [](void*, const char*) {}, nullptr);
        fz_set_error_callback(
            c, [](void*, const char*) {}, nullptr);
        return c;
    }();
    return ctx;
}

uint32_t Be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void ParseFace(fz_context* ctx, fz_stream* stm, int offset, int index) {
    fz_try(ctx) {
        parse_font_names(ctx, stm, offset, "/fonts/fuzz.ttf", index);
    }
    fz_catch(ctx) {}
}

void Names(fz_context* ctx, const uint8_t* data, size_t size) {
    free_system_font_list();
    fz_stream* stm = fz_open_memory(ctx, data, size);
    if (size >= 12 && !memcmp(data, "ttcf", 4)) {
        uint32_t count = Be32(data + 8);
        for (uint32_t i = 0; i < count && 12 + 4 * (size_t)i + 4 <= size && i < 64; i++) {
            ParseFace(ctx, stm, (int)Be32(data + 12 + 4 * i), (int)i);
        }
    } else {
        ParseFace(ctx, stm, 0, 0);
    }
    fz_drop_stream(ctx, stm);
    const system_font_list* fl = pdf_system_font_list();
    for (int i = 0; i < fl->len; i++) {
        Check(memchr(fl->fontmap[i].fontFace, 0, sizeof(fl->fontmap[i].fontFace)) != nullptr);
        Check(memchr(fl->fontmap[i].fontPath, 0, sizeof(fl->fontmap[i].fontPath)) != nullptr);
    }
    pdf_sort_system_font_list();
    for (int i = 0; i < fl->len; i++) {
        Check(find_system_font(fl->fontmap[i].fontFace) != nullptr);
    }
    free_system_font_list();
}

void Gsub(fz_context* ctx, const uint8_t* data, size_t size) {
    gsub_vertical_table* volatile table = nullptr;
    fz_try(ctx) {
        table = load_gsub_vertical_table_from_data(ctx, data, size, "fuzz");
    }
    fz_catch(ctx) {
        return;
    }
    for (int g = 0; g < 64; g++) {
        int sub = ft2gsub_get_gid(table, g);
        Check(sub >= 0 && sub < 65536);
    }
    free_gsub_vertical_table(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fz_context* ctx = Context();
    if (data[0] % 2 == 0) {
        Names(ctx, data + 1, size - 1);
    } else {
        Gsub(ctx, data + 1, size - 1);
    }
    return 0;
}
