// How much a book may unpack to. The formatter keeps every laid-out page of
// a book in memory (about 40 to 80 bytes per byte of text), so the text it
// lays out is bounded, and so is what the archive of a book inflates to in
// all (text and images together, and relative to the archive's size), so
// that no input takes the viewer near 1 GB. Real books stay far below:
// a long novel is one or two megabytes of text.
#pragma once

#include <cstddef>
#include <cstdint>

// The HTML text of one book that the formatter lays out.
constexpr size_t kMaxBookTextBytes = 12u * 1024 * 1024;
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
