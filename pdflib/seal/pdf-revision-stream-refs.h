// The references the objects of an object stream make, read from the
// stream's decoded bytes (pdf-revision-stream-refs.cpp). Internal to the
// comparison.
#pragma once

#include "seal/pdf-revisions.h"

namespace pdf_revision_compare {

struct LatestTree;

// Where object num of doc (the file's last revision, as the comparisons
// share it) lives in an object stream that was not read so yet: reads every
// object of that stream from its bytes and adds to tree->refs the
// references of each one the stream defines for the document, as parsing
// the stream would find them; nothing where the reader cannot follow every
// object of the stream (the objects are then parsed as before). Each stream
// is read at most once. Raises nothing.
void AddStreamRefs(fz_context* ctx, pdf_document* doc, int num, LatestTree* tree);

}  // namespace pdf_revision_compare
