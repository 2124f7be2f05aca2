// Reading one revision's objects for the comparison (pdf-revision-walk.cpp):
// small wrappers of MuPDF's raising calls, the cross-reference entry of an
// object, the references an object's bytes hold, and the page walk as
// MuPDF's lookups make it. Internal to the comparison.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pdf_revision_compare {

// ---- small wrappers of raising calls ----

struct Entry {
    char type = 0;
    int gen = 0;
    int64_t ofs = 0;
};

// The object with this number (generation 0), or null when it cannot be
// read. With `chain`, references to references are followed to the end.
pdf_obj* ResolveNumber(fz_context* ctx, pdf_document* doc, int num, bool chain);
// The cross-reference entry of an object; false when it cannot be read.
bool ReadEntry(fz_context* ctx, pdf_document* doc, int num, Entry* out);
// The same for a document held as one solid table (a revision or a file
// opened from its sections merged into one), where MuPDF finds an entry by
// its number alone: false, and nothing read, for any other document.
bool SolidEntry(pdf_document* doc, int num, Entry* out);
// Whether a document holds object num parsed already (read by someone
// else, such as the verifier a signature dictionary).
bool IsParsed(fz_context* ctx, pdf_document* doc, int num);
// An object's stream data (raw or decoded), or null.
fz_buffer* LoadStream(fz_context* ctx, pdf_document* doc, int num, bool raw);
bool SameBuffers(fz_context* ctx, fz_buffer* a, fz_buffer* b);
const char* NameOf(fz_context* ctx, pdf_obj* key);
bool KeyIn(const char* key, const char* const* list);
// Page i as MuPDF's lookup by index finds it, or null.
pdf_obj* LookupPage(fz_context* ctx, pdf_document* doc, int i);
// The pages as MuPDF's lookup finds them, in one walk of the tree; false
// when a page cannot be found or the tree cannot be read.
// *bounded tells when that is for more pages than are looked up.
bool PageList(fz_context* ctx, pdf_document* doc, std::vector<pdf_obj*>* out, bool* bounded = nullptr);

inline const char* const kStreamDataKeys[] = {"Length", "Filter", "DecodeParms", "DL", nullptr};
// What the structure tree reads of an element, when an annotation is one.
inline const char* const kStructureKeys[] = {"S", "P", "K",  "ActualText", "Alt", "E",   "Lang",         "T",
                                             "A", "C", "ID", "R",          "Pg",  "Obj", "StructParent", nullptr};
inline constexpr int kMaxRefDepth = 1000;     // references followed in one comparison
inline constexpr int kMaxDirectDepth = 100;   // arrays and dictionaries inside one object
inline constexpr int kMaxTreeDepth = 64;      // page tree levels
inline constexpr size_t kMaxArray = 1 << 20;  // entries of an array we look through
inline constexpr int kMaxPages = 1 << 20;     // pages looked up one by one

// The objects an object of a document refers to, read from its bytes at
// its offset in the file with MuPDF's own lexer, the way its parser makes
// references (two integers, then R) inside the dictionary or array the
// object is; nothing is parsed into objects or kept. False where the
// object would not be read that way (not found at its offset, no
// dictionary or array, brackets that do not pair): it is then read as
// usual. `lexOnly` (for the tests): every token through MuPDF's lexer,
// none read straight from the bytes.
bool RawRefs(fz_context* ctx, pdf_document* doc, int num, int64_t ofs, std::vector<int>* out, bool lexOnly = false);

}  // namespace pdf_revision_compare

// For the tests of the page walk, which must find what MuPDF's own lookups
// find:
// The pages of a document as the comparison finds them, by object number
// (0 for a page held directly in /Kids): page i where MuPDF's lookup by
// index finds it, all of them in one walk of the tree. False when a page
// cannot be found or the tree cannot be read.
bool pdf_revision_page_list(fz_context* ctx, pdf_document* doc, std::vector<int>* nums);

// The numbers MuPDF gives these objects when something refers to them
// (up the /Parent chain; -1 when it finds none, -2 for 0), each node's
// kids counted once for all of them.
std::vector<int> pdf_revision_page_numbers(fz_context* ctx, pdf_document* doc, const std::vector<int>& nums);
