// What each side of a comparison holds (a revision's pages, annotations
// and fields), and what the comparisons of one file share of its last
// revision's page tree. Internal to the comparison.
#pragma once

#include "seal/pdf-fields.h"
#include "seal/pdf-revision-numtables.h"
#include "seal/pdf-revision-page-numbers.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pdf_revision_compare {

struct Page {
    // A page as its own revision's page tree leads to it, the way the
    // viewer looks pages up: by /Count through the tree, a /Type /Page
    // being a leaf whatever else it holds.
    pdf_obj* obj = nullptr;
    int num = 0;
    // The page's annotations, when /Annots lists objects only.
    std::vector<int> annots;
    bool annotsKnown = false;
};

// The pages of the file's last revision as MuPDF's lookup finds them, and
// what that lookup can read on the way: the catalog, and of every node of
// the tree and every kid the keys the lookup asks, with the objects those
// keys name. A revision that reads all of it as the last revision does
// finds the same pages, so it is not looked through again (the lookup
// walks the tree from the start for every page).
struct LatestTree {
    bool computed = false;
    bool usable = false;
    int rootNum = 0;
    int rootGen = 0;
    std::vector<int> pages;
    std::vector<int> holders;  // nodes and kids: their asked keys compared
    std::unordered_set<int> holderSet;
    // The numbers the pages get up their /Parent chains, read once for
    // every revision whose pages are taken from here (see PageNumberOf).
    std::unique_ptr<PageNumbers> numbers;
    bool numbersRepaired = false;
    std::vector<int> values;  // objects those keys name: read the same
    // The last revision's objects as read, by number: the file's own
    // document keeps its cross-reference sections, through all of which
    // MuPDF looks every object up again. A repair drops what they point
    // to: they are forgotten once the document was repaired.
    std::unordered_map<int, pdf_obj*> objects;
    bool objectsRepaired = false;
    // The objects each of its objects refers to, read from its bytes
    // (RawRefs) for those no comparison needed to parse, else from the
    // parsed object, once for every comparison.
    RefLists refs;
    std::unordered_set<int> streamsRead;  // object streams whose references were read (AddStreamRefs)
};

// One side of the comparison: a revision and what it holds.
struct Side {
    pdf_document* doc = nullptr;
    std::vector<Page> pages;
    std::unordered_map<int, int> pageIndex;  // page object -> index
    // What is listed as annotations and form fields (see OldIdentity).
    NumSet identities;
    std::unordered_set<int> fields;  // form fields reached from /AcroForm
    // How many times the pages' /Annots list an object, and the page
    // (object number) of its last listing.
    // Bound by the revision's object numbers when it is collected.
    NumValues annotListings;  // 2: twice or more
    NumTable<int> annotPage;
    bool pagesBroken = false;
    bool pagesBounded = false;  // broken because there are more pages than are looked up
    bool collected = false;
    // The pages were taken from the file's last revision, whose page tree
    // this revision reads as that one does (PagesAsLatest).
    bool asLatest = false;
    // The numbers pages get up their /Parent chains, made when first asked.
    std::unique_ptr<PageNumbers> numbers;
    // The form's fields read from /Fields through themselves, by object
    // number, as this revision reads them: read from its own document, or
    // taken from a revision that reads them alike (UnchangedField), whose
    // document (`from`) the cache keeps while it holds the entry.
    struct FieldRead {
        pdf_document* from;
        pdf_field_entry entry;
    };
    std::unordered_map<int, FieldRead> fieldReads;
};

}  // namespace pdf_revision_compare
