// How much a book may unpack to. The formatter keeps every laid-out page of
// a book in memory (about 40 to 80 bytes per byte of text), so the text it
// lays out is bounded, and so is what the archive of a book inflates to in
// all (text and images together, and relative to the archive's size), so
// that no input takes the viewer near 1 GB. Real books stay far below:
// a long novel is one or two megabytes of text. Markup costs memory too
// (a tag can make an instruction), so the HTML with its markup is bounded
// apart, and a layout holds no more draw instructions than the most text a
// book may have can make.
#pragma once

#include <cstddef>
#include <cstdint>

// The text of one book that the formatter lays out: the characters of its
// HTML outside tags, comments and declarations (references unresolved).
constexpr size_t kMaxBookTextBytes = 12u * 1024 * 1024;
// The HTML of one book, markup included. Books written in MathML hold 20 to
// 30 bytes of markup around each character of text.
constexpr size_t kMaxBookHtmlBytes = 64u * 1024 * 1024;
// The draw instructions of one layout: text makes about one a byte at most
// (a one-letter word and a space make two), so a book within the text limit
// stays below it, while one whose markup would make more ends there.
constexpr size_t kMaxLayoutInstructions = kMaxBookTextBytes;
// Everything read out of one book's archive.
constexpr uint64_t kMaxBookInflatedBytes = 128u * 1024 * 1024;
// ... and at most this many times the archive's own size, once it has
// inflated past the grace size (a bomb still stops within a few megabytes).
constexpr uint64_t kMaxBookInflateRatio = 100;
constexpr uint64_t kBookInflateGraceBytes = 4u * 1024 * 1024;
// The pictures that a book's SVG pages are drawn into, in all; pages past
// it stay empty.
constexpr uint64_t kMaxBookSvgPageBytes = 128u * 1024 * 1024;
// Manifest items one spine entry may lead through along its fallbacks.
constexpr size_t kMaxEpubFallbackChain = 32;
