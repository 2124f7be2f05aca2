// An SVG document of a book drawn into a PNG picture, so that a book page
// can show it as it shows any image. The pictures the SVG refers to come
// from the book's archive through a reader the caller gives.
//
// The drawing is bounded: the picture fits kSvgPageMaxDx x kSvgPageMaxDy,
// MuPDF gets a memory budget of its own, a document whose elements would
// be drawn too many times through <use> references (a few nested
// references that each repeat the one below, or references in a circle),
// or that nests too deeply, is not drawn at all, each picture it shows is
// decoded at most once however often it is used, and the pixels decoded in
// all are bounded (kSvgDecodedPixelBytes).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int kSvgPageMaxDx = 1200;
constexpr int kSvgPageMaxDy = 1600;

struct SvgResourceReader {
    // The archive entry at `path` (UTF-8, '/'-separated, relative to the
    // archive's root) in a new malloc'ed buffer, or null. May be null.
    char* (*read)(void* user, const char* path, size_t* len) = nullptr;
    void* user = nullptr;
};

// What one drawing did (for diagnosis and tests).
struct SvgDrawStats {
    // How many elements the drawing visits, every <use> counting the
    // element it repeats (and a picture written into the document as a
    // data: URI once more for every 256 bytes of it, as it is read again at
    // each visit), or -1 for a document that cannot be drawn safely
    // (references in a circle, nesting past the limit, too many visits) or
    // that is no XML.
    long long visits;
    // Different pictures the document shows (by their content, however
    // many times and through however many references).
    int pictures;
    // Pictures decoded: each at most once a drawing, then kept at the size
    // it is drawn at for every further use.
    int decoded;
    // Pictures drawn from a copy an earlier drawing of the same book kept
    // (SvgPictureCache), without decoding them again.
    int reused;
    // Pictures left out: past kSvgDecodedPixelBytes, or unreadable.
    int leftOut;
    // The drawing stopped because the caller asked it to.
    bool cancelled;
};

// The pixels one drawing may decode, in all: each picture counts at its
// full size (what decoding it takes) plus the copy kept at its drawn size.
// A picture past it is left out while the rest of the page is drawn.
constexpr uint64_t kSvgDecodedPixelBytes = 256u << 20;

// Pictures one drawing decoded, kept at the size they were drawn at for the
// later drawings of the same book (a picture that many SVG pages show is
// decoded once for the book), by their content, within a budget of bytes;
// the least recently used go first. Not locked: one drawing at a time.
constexpr uint64_t kSvgBookPictureBytes = 96u << 20;

struct SvgPictureCache {
    struct Entry {
        int dx = 0;
        int dy = 0;
        std::vector<unsigned char> rgba;  // dx x dy, 4 bytes a pixel, premultiplied
        uint64_t lastUse = 0;
    };
    explicit SvgPictureCache(uint64_t budget = kSvgBookPictureBytes) : budget(budget) {}
    // The copy of `key` at least dx x dy, or null.
    const Entry* Find(const std::string& key, int dx, int dy);
    // Keeps a copy (replacing a smaller one of the same content).
    void Add(const std::string& key, int dx, int dy, const unsigned char* rgba);

    uint64_t budget;
    uint64_t bytes = 0;
    uint64_t uses = 0;
    std::unordered_map<std::string, Entry> entries;
};

// The PNG (with alpha) of the SVG text, in a new malloc'ed buffer, or null
// when it cannot be read or drawn, or when *cancel becomes non-zero while it
// is drawn (checked between the drawing's elements). Pictures come from and
// go to `bookPictures` when given. `dir` is the archive
// folder the document lies in ("" or ending in '/'), against which its
// references resolve. *stats (when given) gets what the drawing did.
char* RenderSvgToPng(const char* svg,
                     size_t len,
                     const char* dir,
                     const SvgResourceReader& reader,
                     size_t* pngLen,
                     SvgDrawStats* stats = nullptr,
                     const std::atomic<int32_t>* cancel = nullptr,
                     SvgPictureCache* bookPictures = nullptr);
