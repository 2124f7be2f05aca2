// How deep the functions of a document nest, looked at before MuPDF parses
// them.
//
// MuPDF parses a PostScript calculator function (type 4) by recursing once
// for each "{": a few hundred thousand of them in a small stream overflow
// the stack of whichever thread loads it. A stitching function (type 3)
// loads its parts recursively, each level taking MuPDF's error stack as
// well as the thread's. Every call MuPDF makes to pdf_load_function goes
// through the check first (the link step wraps it, see pdflib's
// CMakeLists.txt); a function that nests deeper than the limits below is
// refused with the warning "function N nests more than L levels deep; what
// uses it is not drawn" and an error: the shading, colour space or soft mask
// that uses it is left out as MuPDF leaves out anything it cannot load, and
// the rest of the page draws.
//
// Each verdict on an indirect function is kept in MuPDF's resource store,
// so that a function used many times is read once.
#pragma once

#include <mupdf/pdf.h>

// Braces a calculator function may nest. Real ones nest a few levels (an
// "if" within an "ifelse"); each level costs MuPDF a small stack frame.
constexpr int kMaxCalculatorNesting = 100;
// Stitching functions within stitching functions. Real ones nest once or
// twice; the limit keeps a painting operator within the error-stack room
// the page run leaves it.
constexpr int kMaxStitchingNesting = 8;
// Functions looked at for one top-level function: parts shared many times
// over would otherwise be walked once for each way of reaching them.
constexpr int kMaxFunctionParts = 4096;

// The most levels a calculator function nests (braces), reading its stream
// up to the brace that closes the outermost block, or stopping once more
// than limit levels are seen. Raises what reading the stream raises.
int pdf_calculator_nesting(fz_context* ctx, pdf_obj* stream, int limit);

// Whether the function at obj (and every function it is made of) stays
// within the limits above. Raises what reading a stream raises.
bool pdf_function_nesting_ok(fz_context* ctx, pdf_obj* obj);
