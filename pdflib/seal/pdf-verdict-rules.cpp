// The verdict rows: after the comparison's rules table has said what the
// later revisions changed, these rows finish an intact signature's verdict.
//
// The bytes after a signed revision are excused only up to where a newer
// signature's revision begins (the revision its ranges end, as the file's
// structure bounds its revisions), and only when that newer signature is
// intact: its signature verifies over its ranges, whatever the reader's
// trust in its signer, its expiry or its revocation (those are its own
// row's, and the banner's). A newer signature vouches only for what it
// signed: the later signed revisions may change only what this signature
// lets them (signing; form filling; with a certification that allows it,
// annotations; after a certification that allows no changes, nothing at
// all). Anyone may sign with a certificate of their own making, so that
// is all a later signature ever excuses.
//
// The rows read, in order:
//
//   the revision: the signature's ranges end a revision the file holds
//   the gap: no more than a few bytes up to the newer covering signature's
//       revision (or the end of the file), unless every revision in
//       between changes nothing a user gets
//   the repair: a file opened only by repairing it shows, after the
//       signed revision, nothing but validation data
//   -- what follows the revision is accounted for: newer signatures may
//      rely on this one --
//   no changes: a certification that allows none is followed by no
//       signed revision
//   the later changes: what the later signed revisions changed is what
//       this signature allows
//   the later signatures: every signature they draw is a newer one that
//       verifies over a later revision
//   the locks: no field this signature locks was filled

#include "seal/pdf-verdict-rules.h"

#include "seal/pdf-revisions.h"

namespace {

struct VerdictRow {
    // What alters the signature when the condition holds.
    const char* finding;
    // *detail may name more closely what the row found.
    bool (*altered)(pdf_verdict_facts* facts, const char** detail);
    // The rows before the first that does not account judge what follows
    // the revision unsigned.
    bool accounts;
};

bool NoRevision(pdf_verdict_facts* f, const char** /*detail*/) {
    return !f->RevisionInFile();
}

bool UnsignedGap(pdf_verdict_facts* f, const char** /*detail*/) {
    return f->Gap() > pdf_revision_gap_tolerance && !f->GapUnseen();
}

bool RepairDiffers(pdf_verdict_facts* f, const char** /*detail*/) {
    return f->Repaired() && !f->NewerCovers() && f->RepairedDiffers();
}

bool NoChangesAllowed(pdf_verdict_facts* f, const char** /*detail*/) {
    return f->NewerCovers() && f->Allows() < 0;
}

bool LaterChangeNotAllowed(pdf_verdict_facts* f, const char** detail) {
    return f->NewerCovers() && f->LaterChange(detail) > f->Allows();
}

bool LaterSignatureUnverified(pdf_verdict_facts* f, const char** /*detail*/) {
    return f->NewerCovers() && f->LaterUnverified() != 0;
}

bool LockedFieldFilled(pdf_verdict_facts* f, const char** /*detail*/) {
    return f->NewerCovers() && f->LockedFill() != nullptr;
}

// clang-format off
constexpr VerdictRow kVerdictRows[] = {
    {"its ranges end no revision of the file",                          &NoRevision,               true},
    {"an unsigned update follows its revision",                         &UnsignedGap,              true},
    {"the repaired document differs from the signed revision",          &RepairDiffers,            true},
    {"a certification that allows no changes, followed by a signed revision",
                                                                        &NoChangesAllowed,         false},
    {"a later signed revision changed what this signature covers",      &LaterChangeNotAllowed,    false},
    {"a later revision shows a signature that does not verify",         &LaterSignatureUnverified, false},
    {"a later signed revision filled a field this signature locks",     &LockedFieldFilled,        false},
};
// clang-format on

// The rows that account come first, so that "accounted" is one cut.
constexpr bool AccountingRowsFirst() {
    bool accounting = true;
    for (const VerdictRow& row : kVerdictRows) {
        if (row.accounts && !accounting) {
            return false;
        }
        accounting = row.accounts;
    }
    return true;
}
static_assert(AccountingRowsFirst(), "the rows that judge unsigned bytes come before the later signed revisions'");

}  // namespace

const char* pdf_judge_verdict(pdf_verdict_facts* facts, bool* accounted, const char** detail) {
    *accounted = true;
    *detail = nullptr;
    for (const VerdictRow& row : kVerdictRows) {
        if (row.altered(facts, detail)) {
            if (row.accounts) {
                *accounted = false;
            }
            return row.finding;
        }
        *detail = nullptr;
    }
    return nullptr;
}
