// An SVG document of a book drawn into a PNG picture, so that a book page
// can show it as it shows any image. The pictures the SVG refers to come
// from the book's archive through a reader the caller gives.
//
// The drawing is bounded: the picture fits kSvgPageMaxDx x kSvgPageMaxDy,
// MuPDF gets a memory budget of its own, and a document whose elements
// would be drawn too many times through <use> references (a few nested
// references that each repeat the one below, or references in a circle),
// or that nests too deeply, is not drawn at all.
#pragma once

#include <cstddef>

constexpr int kSvgPageMaxDx = 1200;
constexpr int kSvgPageMaxDy = 1600;

struct SvgResourceReader {
    // The archive entry at `path` (UTF-8, '/'-separated, relative to the
    // archive's root) in a new malloc'ed buffer, or null. May be null.
    char* (*read)(void* user, const char* path, size_t* len) = nullptr;
    void* user = nullptr;
};

// The PNG (with alpha) of the SVG text, in a new malloc'ed buffer, or null
// when it cannot be read or drawn. `dir` is the archive folder the document
// lies in ("" or ending in '/'), against which its references resolve.
// *visits (when given) gets how many elements the drawing visits, every
// <use> counting the element it repeats, or -1 for a document that cannot
// be drawn safely (references in a circle, nesting past the limit, too
// many visits) or that is no XML.
char* RenderSvgToPng(const char* svg,
                     size_t len,
                     const char* dir,
                     const SvgResourceReader& reader,
                     size_t* pngLen,
                     long long* visits = nullptr);
