// The rows that finish a signature's verdict after the comparison's rules
// table: what follows its revision, and what the newer signatures vouch for.
#pragma once

#include <cstdint>

// Bytes after a signed revision that do not count as a change: the line end
// a writer may leave after its "%%EOF".
constexpr int64_t pdf_revision_gap_tolerance = 10;

// What the verdict rows read of one signature whose own signature verifies
// over its ranges (intact), each fact asked only when a row needs it: the
// verifier answers from the file's revisions and the comparisons.
class pdf_verdict_facts {
  public:
    virtual ~pdf_verdict_facts() = default;
    // Whether the signature's ranges end a revision the file holds.
    virtual bool RevisionInFile() = 0;
    // Whether a newer intact signature covers a later revision (its own:
    // the one its ranges end), whatever the reader's trust in it.
    virtual bool NewerCovers() = 0;
    // The bytes from the end of this signature's revision to the start of
    // the newer covering signature's revision (or the end of the file).
    virtual int64_t Gap() = 0;
    // Whether the revisions in that gap, each on its own, change nothing a
    // user gets (validation data, new signature fields that draw nothing).
    virtual bool GapUnseen() = 0;
    // Whether the file could only be opened by repairing it (the
    // signature's status is -15).
    virtual bool Repaired() = 0;
    // Whether what the repair found after the signed revision holds more
    // than validation data.
    virtual bool RepairedDiffers() = 0;
    // The worst change the signature lets later signed revisions make
    // (pdf_certification_allows; -1: none at all).
    virtual int Allows() = 0;
    // The worst change the later signed revisions made, up to the newer
    // covering signature and what that one accounted for; *what names it.
    virtual int LaterChange(const char** what) = 0;
    // A signature value the later revisions draw that is none of the newer
    // intact signatures verifying over a revision after this one (0: none).
    virtual int LaterUnverified() = 0;
    // A field the later signed revisions filled that this signature locks
    // (null: none).
    virtual const char* LockedFill() = 0;
};

// Judges an intact signature by the verdict rows, in order: the first row
// whose condition holds names what altered it (returned, and the signature
// reads -90); null when none does. *accounted is set when what follows
// the signature's revision is accounted for: no unsigned change follows it
// (the rows that judge the bytes after it passed), so a newer signature
// may rely on it, whatever the rows about the later signed revisions find.
// *detail, when not null, names more closely what the row found.
const char* pdf_judge_verdict(pdf_verdict_facts* facts, bool* accounted, const char** detail);
