// The binary layouts of resources, little-endian as Windows stores them.
#include "rc_internal.h"

namespace rc {

namespace {

// Gathers a little-endian byte buffer in out. Each builder makes one Writer, appends the fields in
// layout order and returns out.
class Writer {
  public:
    void U8(uint8_t v) { out.push_back(v); }
    // The low byte comes first, so 0x1234 is written as 34 12.
    void U16(uint16_t v) {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    }
    // Writes two 16-bit halves, low half first, so 0x00010002 becomes 02 00 01 00.
    void U32(uint32_t v) {
        U16((uint16_t)v);
        U16((uint16_t)(v >> 16));
    }
    // Writes the code units with no length and no terminator. BuildStringBlock depends on this
    // because its entries carry a count instead of a NUL.
    void Units(const std::u16string& s) {
        for (char16_t c : s) {
            U16(c);
        }
    }
    // A NUL-terminated UTF-16 string.
    void Sz(const std::u16string& s) {
        Units(s);
        U16(0);
    }
    // An ordinal is a 0xFFFF unit followed by the number, so ordinal 0x0080 is written as FF FF 80
    // 00. Otherwise the text is written NUL-terminated.
    void SzOrOrdinal(const SzOrOrd& v) {
        if (v.isOrdinal) {
            U16(0xFFFF);
            U16(v.ordinal);
        } else {
            Sz(v.text);
        }
    }
    // Pads with zeros up to the next multiple of 4, counted from the start of out and so from the
    // start of the resource.
    void AlignTo4() {
        while (out.size() % 4) {
            out.push_back(0);
        }
    }
    void Bytes(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

    std::vector<uint8_t> out;
};

// Reads two bytes, low byte first, with no alignment needed. The callers must have checked that
// the bytes lie inside their buffer.
uint16_t Get16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    return (uint32_t)Get16(p) | ((uint32_t)Get16(p + 2) << 16);
}

// Images in icon files are a BITMAPINFOHEADER with the pixels and mask, or
// a PNG file.
constexpr size_t kDibHeaderFields = 16;  // up to biBitCount

// An image counts as a DIB when it has at least 16 bytes and its first 32-bit value, the header
// size, is at least 40 but no larger than the image. Any other image is kept as opaque bytes.
bool IsDib(const uint8_t* image, size_t n) {
    return n >= kDibHeaderFields && Get32(image) >= 40 && Get32(image) <= n;
}

}  // namespace

// Each entry takes 8 bytes: flags, key, command and a zero pad. Only the last entry gets
// kAccelLast, so an empty list gives an empty buffer with no end marker.
std::vector<uint8_t> BuildAccelerators(const std::vector<AccelEntry>& entries) {
    Writer w;
    for (size_t i = 0; i < entries.size(); i++) {
        uint16_t flags = entries[i].flags;
        if (i + 1 == entries.size()) {
            flags |= kAccelLast;
        }
        w.U16(flags);
        w.U16(entries[i].key);
        w.U16(entries[i].cmd);
        w.U16(0);
    }
    return w.out;
}

namespace {

// Writes one level of a menu, with kMenuEnd on its last item. A popup item has no id field, and
// its own level follows right after its text, so nesting depth matches recursion depth.
void MenuLevel(Writer& w, const std::vector<MenuNode>& items) {
    for (size_t i = 0; i < items.size(); i++) {
        const MenuNode& n = items[i];
        uint16_t flags = n.flags;
        if (i + 1 == items.size()) {
            flags |= kMenuEnd;
        }
        w.U16(flags);
        if (!(flags & kMenuPopup)) {
            w.U16(n.id);
        }
        w.Sz(n.text);
        if (flags & kMenuPopup) {
            MenuLevel(w, n.items);
        }
    }
}

}  // namespace

std::vector<uint8_t> BuildMenu(const std::vector<MenuNode>& items) {
    Writer w;
    // A header of two zero words comes before the items.
    w.U16(0);
    w.U16(0);
    MenuLevel(w, items);
    return w.out;
}

// A block always has 16 slots, each a 16-bit length followed by that many units; a null slot is
// written as a zero length. For example, one two-unit string in slot 0 gives 2 + 4 bytes plus
// fifteen 2-byte zeros, 36 bytes in all.
std::vector<uint8_t> BuildStringBlock(const std::u16string* strings[16]) {
    Writer w;
    for (int i = 0; i < 16; i++) {
        if (strings[i]) {
            w.U16((uint16_t)strings[i]->size());
            w.Units(*strings[i]);
        } else {
            w.U16(0);
        }
    }
    return w.out;
}

std::vector<uint8_t> BuildDialogEx(const Dialog& d) {
    Writer w;
    w.U16(1);       // dlgVer
    w.U16(0xFFFF);  // signature of the extended form
    w.U32(d.helpId);
    w.U32(d.exStyle);
    w.U32(d.style);
    // The item count and the coordinates are stored as 16-bit values.
    w.U16((uint16_t)d.items.size());
    w.U16((uint16_t)d.x);
    w.U16((uint16_t)d.y);
    w.U16((uint16_t)d.cx);
    w.U16((uint16_t)d.cy);
    w.SzOrOrdinal(d.menu);
    w.SzOrOrdinal(d.windowClass);
    w.Sz(d.caption);
    if (d.hasFont) {
        w.U16(d.pointSize);
        w.U16(d.weight);
        w.U8(d.italic);
        w.U8(d.charset);
        w.Sz(d.typeface);
    }
    for (const DialogItem& item : d.items) {
        // Every item starts on a 4-byte boundary of the template. The strings before it vary in
        // length, so the amount of padding varies.
        w.AlignTo4();
        w.U32(item.helpId);
        w.U32(item.exStyle);
        w.U32(item.style);
        w.U16((uint16_t)item.x);
        w.U16((uint16_t)item.y);
        w.U16((uint16_t)item.cx);
        w.U16((uint16_t)item.cy);
        w.U32(item.id);
        w.SzOrOrdinal(item.windowClass);
        w.SzOrOrdinal(item.title);
        w.U16(0);  // no creation data
    }
    return w.out;
}

// Checks the 6-byte header (reserved 0, type 1 for an icon or 2 for a cursor, image count) and
// walks the 16-byte directory entries, which hold each image's size at +8 and offset at +12. Each
// image yields its resource data and an entry for BuildIconGroup. On any error it sets error and
// returns an empty vector.
std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& file, bool cursor, std::string* error) {
    const uint8_t* p = file.data();
    size_t n = file.size();
    std::vector<IconImage> images;
    if (n < 6 || Get16(p) != 0 || (Get16(p + 2) != 1 && Get16(p + 2) != 2)) {
        *error = "not an icon or cursor file";
        return images;
    }
    if (Get16(p + 2) != (cursor ? 2 : 1)) {
        *error = cursor ? "an icon file where a cursor file belongs" : "a cursor file where an icon file belongs";
        return images;
    }
    size_t count = Get16(p + 4);
    if (count == 0) {
        *error = "the file holds no images";
        return images;
    }
    // Three images, for example, need 54 bytes before any image data. The count fits in 16 bits,
    // so the sum cannot overflow.
    if (6 + 16 * count > n) {
        *error = "the image directory runs past the end of the file";
        return images;
    }
    for (size_t i = 0; i < count; i++) {
        const uint8_t* e = p + 6 + 16 * i;
        uint32_t size = Get32(e + 8);
        uint32_t offset = Get32(e + 12);
        // The sum is done in 64 bits so that a large offset cannot wrap around. The images read so
        // far are cleared, so the caller never gets a partial list.
        if (size == 0 || (uint64_t)offset + size > n) {
            images.clear();
            *error = "image " + std::to_string(i + 1) + " lies outside the file";
            return images;
        }
        const uint8_t* image = p + offset;
        bool dib = IsDib(image, size);
        IconImage out;
        Writer entry;
        if (cursor) {
            // A cursor's directory entry holds the hotspot where an icon's holds planes and bit
            // count. The hotspot moves into the data as two words before the image, which is why
            // the entry's size is size + 4. A zero width or height byte means 256, and the height
            // is doubled, so a 32x32 entry gives 32 and 64. A DIB's own header values replace
            // these.
            uint16_t hotX = Get16(e + 4), hotY = Get16(e + 6);
            uint16_t width = e[0] ? e[0] : 256, height = (uint16_t)(2 * (e[1] ? e[1] : 256));
            uint16_t planes = 1, bitCount = 32;
            if (dib) {
                width = (uint16_t)Get32(image + 4);
                height = (uint16_t)Get32(image + 8);
                planes = Get16(image + 12);
                bitCount = Get16(image + 14);
            }
            entry.U16(width);
            entry.U16(height);
            entry.U16(planes);
            entry.U16(bitCount);
            entry.U32(size + 4);
            Writer data;
            data.U16(hotX);
            data.U16(hotY);
            data.Bytes(image, size);
            out.data = std::move(data.out);
        } else {
            // Planes and bit count come from the directory entry. Only when both are zero and the
            // image is a DIB are they read from the image's header.
            uint16_t planes = Get16(e + 4), bitCount = Get16(e + 6);
            if (dib && planes == 0 && bitCount == 0) {
                planes = Get16(image + 12);
                bitCount = Get16(image + 14);
            }
            entry.Bytes(e, 4);  // width, height, colour count, reserved
            entry.U16(planes);
            entry.U16(bitCount);
            entry.U32(size);
            out.data.assign(image, image + size);
        }
        out.groupEntry = std::move(entry.out);
        images.push_back(std::move(out));
    }
    return images;
}

// Writes a group header (reserved 0, type, count) and then each image's entry followed by its id.
// ids is indexed in parallel with images, so it needs at least as many elements.
std::vector<uint8_t> BuildIconGroup(const std::vector<IconImage>& images,
                                    const std::vector<uint16_t>& ids,
                                    bool cursor) {
    Writer w;
    w.U16(0);
    w.U16(cursor ? 2 : 1);
    w.U16((uint16_t)images.size());
    for (size_t i = 0; i < images.size(); i++) {
        w.Bytes(images[i].groupEntry.data(), images[i].groupEntry.size());
        w.U16(ids[i]);
    }
    return w.out;
}

bool StripBitmapFileHeader(const std::vector<uint8_t>& file, std::vector<uint8_t>* out, std::string* error) {
    constexpr size_t kFileHeader = 14;
    // The file needs at least 18 bytes so that the 32-bit info-header size at offset 14 can be
    // read.
    if (file.size() < kFileHeader + 4 || file[0] != 'B' || file[1] != 'M') {
        *error = "not a bitmap file";
        return false;
    }
    uint32_t infoSize = Get32(file.data() + kFileHeader);
    if (infoSize < 12 || infoSize > file.size() - kFileHeader) {
        *error = "the bitmap header runs past the end of the file";
        return false;
    }
    // Only the 14-byte file header is dropped, so a 1000-byte file gives 986 bytes, starting with
    // the info header.
    out->assign(file.begin() + kFileHeader, file.end());
    return true;
}

}  // namespace rc
