// Inline images (BI ... ID ... EI) that MuPDF would refuse to load.
//
// MuPDF reads an inline image's data as part of interpreting the content
// stream, and one it will not load (a side beyond 65536 pixels or below 1,
// a depth beyond 16 bits, more pixels than the memory budget holds) ends
// the whole stream there: everything the page draws after it is lost. The
// page's run therefore looks for such images first and, only where there is
// one, interprets a copy of the content with those images cut out.
#pragma once

#include "engines/MuPdfUtil.h"

// A copy of `content` (a decoded content stream) without the inline images
// whose declared size MuPDF refuses or that would pass `memoryLimit` bytes
// once decoded (0: no limit), each reported by a warning; null when there is
// none, which is the common case and costs one pass over the bytes. A cut
// image ends at the first EI set off by white space before it and white
// space or a delimiter after it, as a reader finds the end of data it
// cannot measure. `resources` names the colour spaces the images may use.
// Raises MuPDF errors.
fz_buffer* CutUnusableInlineImages(fz_context* ctx,
                                   pdf_document* doc,
                                   pdf_obj* resources,
                                   fz_buffer* content,
                                   size_t memoryLimit);

// Reads the decoded content `stm` through, looking for a "BI" word, and
// returns its bytes when one stands in them: null when none does (nothing
// to cut; the common case), also null with `*tooLong` set when one does but
// the content was too long to keep while looking (the caller reads it
// again). Memory stays small however long a content without inline images
// decodes to, and `cookie`, where given, can stop the read (an abort error).
fz_buffer* ReadContentHoldingInlineImages(fz_context* ctx, fz_stream* stm, fz_cookie* cookie, bool* tooLong);
