// The bounds of a signed file's revisions: where each ends, by its
// "%%EOF" and the chain of sections it reads, and where it begins.

#include "seal/pdf-revision-reader.h"
#include "mupdf-fence.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace pdf_revision_read;

namespace {

// Reads up to n bytes of the file at `at`; false when reading raised.
bool ReadFileAt(fz_context* ctx, fz_stream* file, int64_t at, unsigned char* buf, size_t n, size_t* got) {
    bool ok = true;
    fz_var(ok);
    *got = 0;
    fz_try(ctx) {
        fz_seek(ctx, file, at, SEEK_SET);
        *got = fz_read(ctx, file, buf, n);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// The offsets just past every "%%EOF" of the file, in order, at most
// kMaxEofMarkers (*more is set when there were more); false when the file
// could not be read.
constexpr size_t kMaxEofMarkers = 1 << 16;

bool FindEofMarkers(fz_context* ctx, fz_stream* file, std::vector<int64_t>* out, bool* more) {
    constexpr size_t kChunk = 1 << 16;
    std::vector<unsigned char> buf(kChunk + 4);
    size_t kept = 0;   // bytes carried over from the chunk before
    int64_t base = 0;  // the file offset of buf[0]
    for (;;) {
        size_t got = 0;
        if (!ReadFileAt(ctx, file, base + (int64_t)kept, buf.data() + kept, kChunk, &got)) {
            return false;
        }
        size_t n = kept + got;
        for (size_t i = 0; i + 5 <= n; i++) {
            const void* hit = memchr(buf.data() + i, '%', n - i - 4);
            if (!hit) {
                break;
            }
            i = (size_t)((const unsigned char*)hit - buf.data());
            if (memcmp(buf.data() + i, "%%EOF", 5) == 0) {
                if (out->size() >= kMaxEofMarkers) {
                    *more = true;
                    return true;
                }
                out->push_back(base + (int64_t)i + 5);
                i += 4;
            }
        }
        if (got == 0) {
            return true;
        }
        // The last four bytes may begin a marker the next chunk ends.
        size_t carry = n < 4 ? n : 4;
        memmove(buf.data(), buf.data() + n - carry, carry);
        base += (int64_t)(n - carry);
        kept = carry;
    }
}

// Where the bytes [0, end) say their last section is (see StartXref); 0
// for none or when reading raised.
int64_t StartXrefOf(fz_context* ctx, pdf_revision_reader* r, int64_t end) {
    int64_t at = 0;
    fz_var(at);
    fz_try(ctx) {
        at = StartXref(ctx, r, end);
    }
    fz_catch(ctx) {
        at = 0;
    }
    return at;
}

// The sections of the chain the loader reads for the bytes [0, end), newest
// first; false where it would not read one wholly before `end`.
bool ChainBefore(fz_context* ctx, pdf_revision_reader* r, int64_t end, std::vector<const ScannedSection*>* chain) {
    chain->clear();
    std::unordered_set<int64_t> seen;
    int64_t start = StartXrefOf(ctx, r, end);
    return start > 0 && ReadChain(ctx, r, end, start, chain, &seen);
}

}  // namespace

std::vector<pdf_file_revision> pdf_file_revisions(fz_context* ctx, pdf_revision_reader* r, bool* ok) {
    std::vector<pdf_file_revision> revs;
    *ok = false;
    if (!r) {
        return revs;
    }
    bool ready = true;
    fz_var(ready);
    fz_try(ctx) {
        EnsureScan(ctx, r);
    }
    fz_catch(ctx) {
        ready = false;
    }
    std::vector<int64_t> markers;
    bool more = false;
    if (!ready || !FindEofMarkers(ctx, r->file, &markers, &more)) {
        return revs;
    }
    // Each marker with the line end after it.
    std::vector<int64_t> ends;
    for (int64_t m : markers) {
        unsigned char eol[2] = {0, 0};
        size_t got = 0;
        if (!ReadFileAt(ctx, r->file, m, eol, 2, &got)) {
            return revs;
        }
        int64_t e = m;
        if (got > 0 && eol[0] == '\r') {
            e++;
            if (got > 1 && eol[1] == '\n') {
                e++;
            }
        } else if (got > 0 && eol[0] == '\n') {
            e++;
        }
        ends.push_back(e);
    }
    *ok = true;
    // The file's chain: that of its last revision whose chain reads.
    std::vector<const ScannedSection*> whole;
    bool chained = false;
    for (size_t k = markers.size(); k-- > 0 && !more;) {
        if (ChainBefore(ctx, r, ends[k], &whole)) {
            chained = true;
            break;
        }
    }
    if (!chained) {
        int64_t start = 0;
        for (size_t k = 0; k < markers.size(); k++) {
            revs.push_back({start, markers[k], ends[k]});
            start = ends[k];
        }
        return revs;
    }
    std::unordered_map<const ScannedSection*, size_t> index;
    for (size_t i = 0; i < whole.size(); i++) {
        index.emplace(whole[i], i);
    }
    size_t last = whole.size();  // where in the file's chain the previous revision's begins
    int64_t start = 0;
    std::vector<const ScannedSection*> chain;
    for (size_t k = 0; k < markers.size(); k++) {
        if (!ChainBefore(ctx, r, ends[k], &chain)) {
            continue;
        }
        auto it = index.find(chain[0]);
        // A chain of the file's that holds the previous revision's and more.
        if (it == index.end() || it->second >= last || chain.size() != whole.size() - it->second) {
            continue;
        }
        pdf_file_revision rev{start, markers[k], ends[k]};
        // (The first revision may hold more sections: a linearized file's.)
        for (size_t i = it->second + 1; i < last && !revs.empty(); i++) {
            rev.start = std::max(rev.start, std::min(whole[i]->end, rev.marker));
        }
        revs.push_back(rev);
        last = it->second;
        start = ends[k];
    }
    return revs;
}

int pdf_revision_ended_at(const std::vector<pdf_file_revision>& revs, int64_t end, int64_t slack) {
    for (size_t k = 0; k < revs.size(); k++) {
        int64_t limit = std::max(revs[k].end, revs[k].marker + slack);
        if (k + 1 < revs.size()) {
            limit = std::min(limit, revs[k + 1].marker - 1);
        }
        if (end >= revs[k].marker && end <= limit) {
            return (int)k;
        }
    }
    return -1;
}

int64_t pdf_object_revision_start(fz_context* ctx,
                                  pdf_document* doc,
                                  pdf_revision_reader* reader,
                                  int num,
                                  int64_t limit) {
    int64_t start = limit;
    if (num <= 0) {
        return start;
    }
    auto lower = [&](char type, int64_t ofs) {
        if (type == 'n' && ofs > 0 && ofs < start) {
            start = ofs;
        }
    };
    // The sections the document holds (those held only in memory, edits
    // not saved yet, come first and have no offsets), else, where they
    // were merged into one when the document was made, the file's own.
    int own = doc->num_xref_sections - doc->num_incremental_sections;
    if (reader && !reader->whole.empty() && own == 1 && reader->doc == doc && !pdf_was_repaired(ctx, doc)) {
        for (const ScannedSection* sec : reader->whole) {
            bool defines = false;
            for (const ScannedSection::Entry& e : sec->entries) {
                defines = defines || e.num == num;
            }
            if (defines) {
                for (const ScannedSection::Entry& e : sec->entries) {
                    lower(e.type, e.ofs);
                }
                break;
            }
        }
        return start;
    }
    for (int j = doc->num_incremental_sections; j < doc->num_xref_sections; j++) {
        pdf_xref* x = &doc->xref_sections[j];
        bool defines = false;
        for (pdf_xref_subsec* sub = x->subsec; sub && !defines; sub = sub->next) {
            defines = num >= sub->start && num < sub->start + sub->len && sub->table[num - sub->start].type;
        }
        if (defines) {
            for (pdf_xref_subsec* sub = x->subsec; sub; sub = sub->next) {
                for (int i = 0; i < sub->len; i++) {
                    lower(sub->table[i].type, sub->table[i].ofs);
                }
            }
            break;
        }
    }
    return start;
}
