// Small routines the PDF engine is built from: files as MuPDF streams,
// whole streams as bytes, MD5 digests and the file fingerprint, rectangle
// helpers and two text conversions.
//
// Functions taking an fz_context are called with the engine's context lock
// held. Those that raise MuPDF errors say so; the others catch their own.
#pragma once

#include "base/Geometry.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstddef>
#include <cstdint>

// Files below this size are read into memory in one go and never stay open.
constexpr int64_t kMaxFileSizeInMemory = 10 * 1024 * 1024;

// The file as a stream, or null when it cannot be opened or read.
fz_stream* OpenFileStream(fz_context* ctx, const wchar_t* path);
// A malloc'ed copy of the whole stream, read from its start; *cbCount (when
// given) gets its length. Raises MuPDF errors, "OOM in fz_extract_stream_data"
// when the copy cannot be allocated.
unsigned char* fz_extract_stream_data(fz_context* ctx, fz_stream* stream, size_t* cbCount);
void ComputeMd5Digest(unsigned char digest[16], const void* data, size_t len);
// MD5 of all the stream's bytes; all zero (with a warning) when it cannot be
// read. Leaves the stream at its end.
void ComputeStreamFingerprint(fz_context* ctx, fz_stream* stream, unsigned char digest[16]);

// {min x, min y, width, height} of a MuPDF rectangle.
DoubleRect DoubleRectFromFzRect(fz_rect r);
// Edges included; the rectangle may have its corners in any order.
bool FzRectContainsPoint(fz_rect r, float x, float y);
// The part of r's area that lies inside other; 0 for an r without area.
float RectCoverage(fz_rect r, fz_rect other);

// A PDF text string (UTF-16BE with its mark, else PDFDocEncoding) as new
// malloc'ed wide text; the empty text for null or a non-string. Follows an
// indirect reference. Raises MuPDF errors.
wchar_t* PdfStringToWide(fz_context* ctx, pdf_obj* obj);
// Turns the control characters 0-8, 11, 12 and 14-31 into spaces, in place;
// tab, line feed and carriage return stay. Returns text.
wchar_t* ReplaceControlChars(wchar_t* text);
