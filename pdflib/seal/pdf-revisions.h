// What a later revision of a signed PDF changed, judged by what a signature
// over an earlier revision can excuse: the earlier and the later revision
// are opened as documents of their own (the file's bytes up to each one's
// end), and everything the earlier revision's trailer reaches is compared,
// object by object and by value, with what the later one holds in its
// place. Only objects the later revisions wrote (their cross-reference
// entries or object streams read differently) are read on both sides; of
// the rest, only the references their bytes make are read, to find what
// leads to a written object: an object no later revision wrote and that
// leads to none is the same however large it is.
//
// Also the certification level a signature dictionary declares.
//
// MuPDF-style C: functions take the context and raise on failure.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// How far a later revision went, worst first wins. Signing adds new
// signature fields with their widgets and appearances, grows the pages'
// annotation lists and the form's field list by them, may add a form, and
// adds validation data, document information and metadata: that is
// PDF_REVISION_SIGNED.
enum pdf_revision_change {
    PDF_REVISION_SIGNED = 0,       // nothing beyond what signing adds
    PDF_REVISION_FORM_FILLED = 1,  // existing form fields filled: values and their appearances
    PDF_REVISION_ANNOTATED = 2,    // annotations other than widgets added, changed or removed
    PDF_REVISION_CHANGED = 3,      // anything else: contents, pages, other objects
};

struct pdf_revision_diff {
    int change;      // pdf_revision_change
    char what[160];  // the first change of that kind, in words (empty for PDF_REVISION_SIGNED)
    // The fully qualified names of the terminal fields whose values changed
    // (whatever object holds the value, this field or one above it): what a
    // signature's field locks are checked against.
    std::set<std::string> filled;
    // The signature values (object numbers) that the later revisions put
    // into signature fields whose widgets draw: each must be a signature
    // that verifies over a revision after the older one (the one that adds
    // its field, or a later one), or what its field draws is vouched for by
    // nobody. A field that draws nothing is not listed.
    std::set<int> signatures;
    // Validation data (/DSS) added or changed, and nothing else: what an
    // unsigned revision after the last signature may do.
    bool validation_only;
    // Nothing changed but, perhaps, validation data.
    bool at_most_validation;
    // Nothing changed that a user gets: at most validation data and new
    // signature fields, each holding a signature (whatever its status),
    // whose widgets draw nothing (a document timestamp, an invisible
    // signature). What an unsigned revision may add without altering the
    // document an earlier signature covers.
    bool unseen;
    // A size bound was met on the way (an array, a search or a chain of
    // references too long to follow, more pages than are looked up): a
    // finding may rest on the bound rather than on the file, so it is no
    // ground to call a signature altered; the verifier says it could not
    // verify instead.
    bool bounded;
};

// Reads the document's file for the revisions opened from it, in blocks
// they share. It reads through the document's file stream (seeking before
// every read), so it and the revisions must be used and dropped under the
// same lock as the document. Each revision keeps it.
struct pdf_revision_reader;
pdf_revision_reader* pdf_new_revision_reader(fz_context* ctx, pdf_document* doc);
void pdf_drop_revision_reader(fz_context* ctx, pdf_revision_reader* reader);

// The document `file` holds, as pdf_open_document_with_stream reads it.
// MuPDF lays each cross-reference section out as its own table, often as
// long as the whole file's, and looks every object up through all of them:
// a file updated a thousand times costs a thousand tables and a thousand
// steps per object. Where the sections read as MuPDF reads them (see
// pdf_open_revision_from_sections), the document is made from them read
// once, merged into one section; *reader then receives the reader that
// read them, which the document's revisions are best opened with (the
// sections stay read), and which knows the sections the document was made
// of (pdf_object_revision_start). Otherwise MuPDF opens the file and
// *reader is null. Raises as pdf_open_document_with_stream does.
pdf_document* pdf_open_document_by_sections(fz_context* ctx, fz_stream* file, pdf_revision_reader** reader);
pdf_revision_reader* pdf_keep_revision_reader(fz_context* ctx, pdf_revision_reader* reader);
// Frees the blocks of the file the reader holds, when nothing but its one
// owner holds it (no revision is open): a reader kept for a document's
// life keeps only the sections it read.
void pdf_trim_revision_reader(fz_context* ctx, pdf_revision_reader* reader);

// Where the revision that last wrote object `num` starts: the lowest offset
// below `limit` of an object placed by the newest cross-reference section
// of the file that gives `num` an entry (sections held only in memory, of
// edits not yet saved, have no offsets and are passed over); `limit` where
// none does. `reader` is the one pdf_open_document_by_sections gave with
// `doc`, or null. Raises.
int64_t pdf_object_revision_start(fz_context* ctx,
                                  pdf_document* doc,
                                  pdf_revision_reader* reader,
                                  int num,
                                  int64_t limit);

// The revisions of the document's file as its own structure bounds them,
// oldest first. A revision ends at an "%%EOF" (with the line end after it)
// whose startxref, read as MuPDF's loader reads it, starts a chain of
// cross-reference sections that lies wholly before it and that holds the
// previous revision's chain and more; the chain of the file's last such
// revision orders them, and each starts where the one before it ends. No
// offset a section lists for an object moves a bound. A revision whose
// chain adds more than one section (an update that wrote no "%%EOF" of its
// own, then another that did) starts no earlier than where its older added
// sections end: those are bytes of the updates before it. Where the file's
// chain cannot be read at all, every "%%EOF" ends a revision (more bounds,
// never fewer: the bytes between two signatures are judged the stricter
// way). *ok is false (and nothing is returned) when the file could not be
// read. Does not raise.
struct pdf_file_revision {
    int64_t start;   // where its bytes begin
    int64_t marker;  // just past its "%%EOF"
    int64_t end;     // past the line end after it: where the next begins
};
std::vector<pdf_file_revision> pdf_file_revisions(fz_context* ctx, pdf_revision_reader* reader, bool* ok);
// The revision a signed range ending at `end` ends (the index in revs):
// the one whose "%%EOF" it ends at, or within `slack` bytes after (the
// line end after it), short of the next revision's "%%EOF"; -1 for none.
int pdf_revision_ended_at(const std::vector<pdf_file_revision>& revs, int64_t end, int64_t slack);

// The bytes [0, end) of the document's file as a document of their own:
// the revision that ends there. Raises when it cannot be opened or needs a
// password other than the empty one and cannot be decrypted with the key of
// the document the reader was made for (the same security handler).
pdf_document* pdf_open_revision(fz_context* ctx, pdf_revision_reader* reader, int64_t end);
// The two ways pdf_open_revision reads a revision, for the tests that hold
// them to each other: from the cross-reference sections the reader read
// already, each once for all the revisions (null where the revision, read
// on its own, might read otherwise: it is then opened from scratch), and
// from scratch, MuPDF opening the bytes on their own.
pdf_document* pdf_open_revision_from_sections(fz_context* ctx, pdf_revision_reader* reader, int64_t end);
pdf_document* pdf_open_revision_from_scratch(fz_context* ctx, pdf_revision_reader* reader, int64_t end);

// What the comparisons of one file's revisions share: the pages,
// annotations and form fields each revision holds, collected once however
// many comparisons it takes part in. Dropped before the revisions.
struct pdf_revision_cache;
pdf_revision_cache* pdf_new_revision_cache(fz_context* ctx);
void pdf_drop_revision_cache(fz_context* ctx, pdf_revision_cache* cache);
// Forgets what the cache holds of a revision, before it is dropped: a
// comparison that needs it again collects it anew.
void pdf_revision_cache_forget(fz_context* ctx, pdf_revision_cache* cache, pdf_document* doc);

// How the viewer draws a page of a revision, for a usage ("View" or
// "Print"): the page's own contents, and one annotation of its /Annots on
// its own (as the page draws it: hidden, non-printing and non-viewing ones
// draw nothing). Both raise on failure. Later revisions are judged by what
// these draw, so the comparison uses the viewer's own drawing and nothing
// else: a cache without it compares nothing (every comparison reads
// PDF_REVISION_CHANGED).
struct pdf_revision_drawer {
    void (*contents)(fz_context* ctx, pdf_page* page, fz_device* dev, const char* usage);
    void (*annot)(fz_context* ctx, pdf_page* page, pdf_obj* annot, fz_device* dev, const char* usage);
    // Readies a revision before MuPDF makes its own object for one of its
    // annotations (which may make an appearance for it); may be null.
    void (*prepare_annots)(fz_context* ctx, pdf_document* doc);
};
void pdf_revision_cache_set_drawer(pdf_revision_cache* cache, const pdf_revision_drawer* drawer);

// Compares a later revision (newer) with an earlier one (older) of the same
// file; latest, when not null, is the file itself, opened whole, whose
// objects stand in for the newer revision's where it holds the same
// definition. cache holds the viewer's drawing (without a cache, or one
// without a drawing, nothing is compared). Whatever cannot be read counts
// as PDF_REVISION_CHANGED.
void pdf_compare_revisions(fz_context* ctx,
                           pdf_revision_cache* cache,
                           pdf_document* older,
                           pdf_document* newer,
                           pdf_document* latest,
                           pdf_revision_diff* out);

// Whether a signature locks the field of this fully qualified name against
// later changes: a /Reference of the signature dictionary with
// /TransformMethod /FieldMDP, or the signature field's /Lock, whose
// /Action is /All, /Include with the name (or a field above it) in its
// /Fields, or /Exclude without it. sigField is the signature's field.
bool pdf_signature_locks_field(fz_context* ctx, pdf_obj* sigField, const char* name);

// The certification level a signature dictionary declares through a
// /Reference entry with /TransformMethod /DocMDP: its /TransformParams /P
// (1 no changes, 2 form filling and signing, 3 also annotations; 2 when
// missing or out of range); 0 for an ordinary signature.
int pdf_signature_certification_level(fz_context* ctx, pdf_obj* sig);

// The worst change a signature of the level (0 for an ordinary signature)
// lets later signed revisions make; -1 for level 1, which lets them make
// none at all.
int pdf_certification_allows(int level);
