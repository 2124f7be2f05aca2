// What an object stream's dictionary says of the objects it holds, for the
// readers that take a stream's objects from its decoded bytes.
#pragma once

#include <mupdf/pdf.h>

#include <cstdint>

// The /N (how many objects) and /First (where the first begins in the
// decoded data) of object stm's dictionary; 0 and 0 for a number outside
// the cross-reference table. Raises like MuPDF.
void pdf_object_stream_header(fz_context* ctx, pdf_document* doc, int stm, int64_t* count, int64_t* first);
