// Internal to the opening of revisions (pdf-revision-open.cpp opens a
// revision's bytes from scratch, pdf-revision-scan.cpp reads the file's
// cross-reference sections once, pdf-revision-sections.cpp makes a
// revision from them, pdf-revision-bounds.cpp finds where the revisions
// end): the reader they share, the blocks of the file it holds, and the
// stream of one revision's bytes. Nothing outside these files includes it.
#pragma once

#include "seal/pdf-revisions.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pdf_revision_read {

// One cross-reference section of the file as MuPDF's loader reads it when
// it meets the section at this offset (with the stream /XRefStm names, if
// any), read once for all the revisions whose chains hold it.
struct ScannedSection {
    bool ok = false;
    int64_t end = 0;  // the loader reads no byte at or after this one
    bool classic = false;
    bool oldStyle = false;  // a table was read (the document's flags)
    bool streams = false;   // a stream's entries were read
    int64_t trailerAt = 0;  // a table's: after "<<"; a stream's: the object
    int64_t prev = 0;       // where the chain goes on (0: it ends here)
    bool encrypted = false;
    int ownNum = 0;     // a stream's own object number
    int numObjects = 0;
    struct Entry {
        Entry(int num, char type, int gen, int64_t ofs, int64_t stmOfs)
            : ofs(ofs), stmOfs(stmOfs), num(num), gen((unsigned short)gen), type(type) {}
        int64_t ofs;
        int64_t stmOfs;
        int num;
        unsigned short gen;  // as the document keeps it
        char type;
    };
    std::vector<Entry> entries;  // the ones with a type, each number once
    std::unordered_map<int, size_t> at;  // while read, once numbers went back: number -> entry
};

}  // namespace pdf_revision_read

// Blocks of the document's file shared by the revisions opened from it:
// each revision reads what it parses, and most of it is what the others
// read too. Opening a revision reads each of its cross-reference sections,
// which lie all over a file updated many times, and the revisions are
// opened one after the other: the blocks are small, so that such a read
// costs little more than the section, and many (taken as they are needed),
// so that all the sections of a file of a thousand updates stay read. The
// least recently used block goes first; a stream seeks before every read,
// so a block it pointed into may be reused meanwhile.
struct pdf_revision_reader {
    static constexpr int kBlocks = 4096;
    static constexpr int64_t kBlockSize = 4 * 1024;
    struct Block {
        int64_t start = -1;
        size_t len = 0;
        unsigned char* data = nullptr;
        int newer = -1;  // towards the most recently used
        int older = -1;
    };
    int refs = 1;
    fz_stream* file = nullptr;    // the document's, kept
    int64_t fileSize = -1;        // its length, once asked
    pdf_document* doc = nullptr;  // kept, for its decryption key
    // Blocks that could not be had (out of memory). MuPDF takes a failed
    // read for the end of the file and repairs what it read, which would
    // make a revision of a document other than the file's: a revision
    // opened while one failed is not opened.
    uint64_t failures = 0;
    int used = 0;     // blocks taken so far
    int newest = -1;  // the ends of the list of blocks by use
    int oldest = -1;
    Block blocks[kBlocks];
    std::unordered_map<int64_t, int> index;  // block start -> block
    // The sections read so far by their offsets, and what reads them: a
    // stream over the whole file that notes how far it was read, and a
    // document of no content for the parser.
    std::unordered_map<int64_t, pdf_revision_read::ScannedSection> sections;
    fz_stream* scan = nullptr;
    pdf_document* scanDoc = nullptr;
    // Where the reader's document was itself made from the sections: their
    // chain, newest first (the document holds them merged into one).
    std::vector<const pdf_revision_read::ScannedSection*> whole;
};

namespace pdf_revision_read {

// Frees a cross-reference section's tables, with the objects and streams
// they hold, and with `trailers` its trailers too.
void DropSection(fz_context* ctx, pdf_xref* x, bool trailers);
// Frees what every cross-reference section of a document holds, as
// DropSection does, the trailers of the first kept where keepFirstTrailer.
// The list of sections itself stays.
void DropSectionContents(fz_context* ctx, pdf_document* doc, bool keepFirstTrailer);

// A reader of `file` for no document yet. Raises.
pdf_revision_reader* NewReader(fz_context* ctx, fz_stream* file);

// The block holding the byte at `at`, read if need be. Raises.
// ForgetBlocks frees the blocks read so far (they are read again as
// needed).
pdf_revision_reader::Block* ReaderBlock(fz_context* ctx, pdf_revision_reader* r, int64_t at);
void ForgetBlocks(fz_context* ctx, pdf_revision_reader* r);

// The bytes [0, end) of the file as a stream (fz_new_stream with
// RevisionNext and RevisionDrop, seeking with RevisionSeek); it keeps the
// reader.
struct RevisionStream {
    pdf_revision_reader* reader;
    int64_t end;
};
int RevisionNext(fz_context* ctx, fz_stream* stm, size_t);
void RevisionSeek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence);
void RevisionDrop(fz_context* ctx, void* state);
// The end of the bytes met at `at` (see pdf-revision-open.cpp). Returns EOF.
int AtEnd(fz_context* ctx, pdf_revision_reader* r, fz_stream* stm, int64_t at);

// ---- the sections, read once (pdf-revision-scan.cpp) ----

// A document of no content reading `file`: what a revision is made from,
// and what the sections are parsed with. Raises.
pdf_document* NewShell(fz_context* ctx, fz_stream* file);

// Readies the reader's own reading of sections. Raises.
void EnsureScan(fz_context* ctx, pdf_revision_reader* r);

// Where the revision ending at `end` says its last section is, read as the
// loader reads it; 0 when the loader would find none. Raises.
int64_t StartXref(fz_context* ctx, pdf_revision_reader* r, int64_t end);

// The chain of sections of the revision ending at `end` from `start`,
// newest first, as the loader would read them; false where it might read
// otherwise. `seen` holds the offsets met. Raises.
bool ReadChain(fz_context* ctx,
               pdf_revision_reader* r,
               int64_t end,
               int64_t start,
               std::vector<const ScannedSection*>* chain,
               std::unordered_set<int64_t>* seen);

}  // namespace pdf_revision_read
