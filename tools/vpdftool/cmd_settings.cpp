// settings-roundtrip: reads a settings text through a small demonstration
// schema and writes it back the way a save does (known fields from the
// record, unknown keys copied through), so scripts can compare the bytes.
// benc: parses bencode from stdin and writes its encoding to stdout.

#include "base/BencUtil.h"
#include "base/SettingsUtil.h"
#include "commands.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The demonstration schema: one field of every kind.
struct DemoPoint {
    // Four ints reached only through gPointDesc, which the windowPos field of DemoPrefs uses with
    // the Compact kind; a member added here needs an entry in gPointFields, a name in gPointDesc
    // and a higher count there.
    int32_t x, y, dx, dy;
};
struct DemoScroll {
    int32_t x, y;
};
struct DemoPage {
    uint32_t textColor;
    uint32_t backgroundColor;
    // The array members here and in DemoFile and DemoPrefs are pointers stored inside the record,
    // which is why CmdSettingsRoundtrip releases a record in two steps: FreeStructFields with its
    // descriptor, then free on the record itself.
    GrowArray<uint32_t>* gradientColors;
};
struct DemoAnnotations {
    uint32_t highlightColor;
    bool saveIntoDocument;
};
struct DemoFile {
    wchar_t* path;
    bool pinned;
    int32_t pageNo;
    char* zoom;
    DemoScroll scroll;
    GrowArray<int32_t>* tocState;
};
struct DemoPrefs {
    uint32_t background;
    bool escToExit;
    int32_t dpi;
    float zoomStep;
    GrowArray<float>* zoomLevels;
    wchar_t* title;
    char* language;
    char* note;
    DemoPage page;
    DemoAnnotations annotations;
    DemoPoint windowPos;
    // The elements are untyped; gPrefsFields pairs this Array field with gFileDesc, the descriptor
    // of DemoFile.
    GrowArray<void*>* files;
};

// Turns a string literal or a descriptor address into an integer so it fits the third slot of
// SettingsFieldDesc, which the numeric defaults (colors, bools, ints) fill directly.
#define DEMO_PTR(p) ((uintptr_t)(p))

const SettingsFieldDesc gPointFields[] = {
    {offsetof(DemoPoint, x), SettingsFieldKind::Int, 0},
    {offsetof(DemoPoint, y), SettingsFieldKind::Int, 0},
    {offsetof(DemoPoint, dx), SettingsFieldKind::Int, 0},
    {offsetof(DemoPoint, dy), SettingsFieldKind::Int, 0},
};
// The count must equal both the length of gPointFields and the number of NUL-terminated names,
// which follow the fields in order: X for x, Y for y, Dx for dx, Dy for dy.
const SettingsStructDesc gPointDesc = {sizeof(DemoPoint), 4, gPointFields, "X\0Y\0Dx\0Dy\0"};

const SettingsFieldDesc gScrollFields[] = {
    {offsetof(DemoScroll, x), SettingsFieldKind::Int, 0},
    {offsetof(DemoScroll, y), SettingsFieldKind::Int, 0},
};
const SettingsStructDesc gScrollDesc = {sizeof(DemoScroll), 2, gScrollFields, "X\0Y\0"};

const SettingsFieldDesc gPageFields[] = {
    {offsetof(DemoPage, textColor), SettingsFieldKind::Color, 0x000000},
    {offsetof(DemoPage, backgroundColor), SettingsFieldKind::Color, 0xffffff},
    {offsetof(DemoPage, gradientColors), SettingsFieldKind::ColorArray, 0},
};
const SettingsStructDesc gPageDesc = {sizeof(DemoPage), 3, gPageFields, "TextColor\0BackgroundColor\0GradientColors\0"};

const SettingsFieldDesc gAnnotationFields[] = {
    {offsetof(DemoAnnotations, highlightColor), SettingsFieldKind::Color, 0x60ffff},
    {offsetof(DemoAnnotations, saveIntoDocument), SettingsFieldKind::Bool, 1},
};
const SettingsStructDesc gAnnotationDesc = {sizeof(DemoAnnotations), 2, gAnnotationFields,
                                            "HighlightColor\0SaveIntoDocument\0"};

const SettingsFieldDesc gFileFields[] = {
    {offsetof(DemoFile, path), SettingsFieldKind::String, 0},
    {offsetof(DemoFile, pinned), SettingsFieldKind::Bool, 0},
    {offsetof(DemoFile, pageNo), SettingsFieldKind::Int, 1},
    {offsetof(DemoFile, zoom), SettingsFieldKind::Utf8String, DEMO_PTR("fit page")},
    {offsetof(DemoFile, scroll), SettingsFieldKind::Compact, DEMO_PTR(&gScrollDesc)},
    {offsetof(DemoFile, tocState), SettingsFieldKind::IntArray, 0},
};
const SettingsStructDesc gFileDesc = {sizeof(DemoFile), 6, gFileFields,
                                      "Path\0Pinned\0PageNo\0Zoom\0Scroll\0TocState\0"};

// Entries with offset -1 and the Comment kind belong to no member and get empty names. Float and
// FloatArray defaults are written as text, a String default as a wide literal and a Utf8String
// default as a narrow one.
const SettingsFieldDesc gPrefsFields[] = {
    {-1, SettingsFieldKind::Comment, DEMO_PTR("Settings of the demonstration schema")},
    {-1, SettingsFieldKind::Comment, 0},
    {offsetof(DemoPrefs, background), SettingsFieldKind::Color, 0x8000f2ff},
    {offsetof(DemoPrefs, escToExit), SettingsFieldKind::Bool, 0},
    {offsetof(DemoPrefs, dpi), SettingsFieldKind::Int, 0},
    {offsetof(DemoPrefs, zoomStep), SettingsFieldKind::Float, DEMO_PTR("0")},
    {offsetof(DemoPrefs, zoomLevels), SettingsFieldKind::FloatArray, DEMO_PTR("10 12.5 25 50 100 400")},
    {offsetof(DemoPrefs, title), SettingsFieldKind::String, DEMO_PTR(L"Untitled")},
    {offsetof(DemoPrefs, language), SettingsFieldKind::Utf8String, 0},
    {offsetof(DemoPrefs, note), SettingsFieldKind::Utf8String, 0},
    {offsetof(DemoPrefs, page), SettingsFieldKind::Struct, DEMO_PTR(&gPageDesc)},
    {offsetof(DemoPrefs, annotations), SettingsFieldKind::UnsavedStruct, DEMO_PTR(&gAnnotationDesc)},
    {-1, SettingsFieldKind::Comment, 0},
    {offsetof(DemoPrefs, windowPos), SettingsFieldKind::Compact, DEMO_PTR(&gPointDesc)},
    {offsetof(DemoPrefs, files), SettingsFieldKind::Array, DEMO_PTR(&gFileDesc)},
};
// 15 counts every entry of gPrefsFields, the three comment entries included; the name list matches
// them by starting with two empty names and having one more before WindowPos.
const SettingsStructDesc gPrefsDesc = {
    sizeof(DemoPrefs), 15, gPrefsFields,
    "\0\0Background\0EscToExit\0Dpi\0ZoomStep\0ZoomLevels\0Title\0Language\0Note\0Page\0Annotations\0\0"
    "WindowPos\0Files\0"};

// Appends in 64 KiB chunks until fread returns 0, so out keeps what it held before; an empty
// stream gives true with nothing added, and only a stream error gives false.
bool ReadStream(FILE* f, std::string& out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    return !ferror(f);
}

// argv holds only the command's own arguments: argv[0] is IN and argv[1] is OUT.
int CmdSettingsRoundtrip(int argc, char** argv) {
    if (argc != 2) {
        return Usage(*FindCommand("settings-roundtrip"));
    }
    FILE* in = fopen(argv[0], "rb");
    if (!in) {
        return Fail("settings-roundtrip: cannot open '%s'", argv[0]);
    }
    std::string text;
    bool ok = ReadStream(in, text);
    fclose(in);
    if (!ok) {
        return Fail("settings-roundtrip: cannot read '%s'", argv[0]);
    }

    void* prefs = ReadStructFromText(text.data(), text.size(), &gPrefsDesc);
    size_t size = 0;
    // The original text is passed again beside the record so that keys outside the schema can be
    // copied through; size receives the length of the result.
    char* out = SerializeStruct(&gPrefsDesc, prefs, text.data(), text.size(), &size);
    // The record is released before out is checked, so both the failure and the success path free
    // it.
    FreeStructFields(&gPrefsDesc, prefs);
    free(prefs);
    if (!out) {
        return Fail("settings-roundtrip: out of memory");
    }
    // Exactly size bytes are written, whatever out contains.
    ok = WriteFileBytes(argv[1], (const unsigned char*)out, size);
    free(out);
    if (!ok) {
        return Fail("settings-roundtrip: cannot write '%s'", argv[1]);
    }
    printf("bytes: %zu\n", size);
    return 0;
}

// Takes no arguments and works on standard input and output only.
int CmdBenc(int argc, char** argv) {
    if (argc != 0) {
        return Usage(*FindCommand("benc"));
    }
    std::string input;
    if (!ReadStream(stdin, input)) {
        return Fail("benc: cannot read the standard input");
    }
    BencObj* obj = BencObj::Parse(input.data(), input.size(), nullptr);
    if (!obj) {
        return Fail("benc: the input is not exactly one valid bencoded value");
    }
    // The encoding comes back as a buffer that is released with free once it has been written.
    char* s = obj->Serialize();
    delete obj;
    if (!s) {
        return Fail("benc: out of memory");
    }
    fputs(s, stdout);
    free(s);
    // Flushing reports a write error that fputs may have left buffered, turning it into a failure
    // exit.
    return fflush(stdout) == 0 ? 0 : Fail("benc: cannot write the standard output");
}

}  // namespace

// The name string is also what FindCommand looks up in the Usage calls above, so the two must stay
// equal.
VPDF_COMMAND(settingsRoundtrip,
             "settings-roundtrip",
             "settings-roundtrip IN OUT",
             "read a settings text through a demonstration schema and write it back as a save does",
             CmdSettingsRoundtrip);
VPDF_COMMAND(benc, "benc", "benc < in > out", "parse bencode from stdin and write its encoding (keys sorted)", CmdBenc);
