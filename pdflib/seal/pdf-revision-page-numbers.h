// The numbers a revision gives its pages up their /Parent chains, each
// node's kids counted once. Internal to the comparison.
#pragma once

#include "seal/pdf-revision-walk.h"

#include <climits>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pdf_revision_compare {

// The number MuPDF gives a page object when something refers to it: it
// walks up the /Parent chain (a /Type /Page first), adding at each node
// the pages its /Kids hold before the kid it came from (a /Type /Pages kid
// for its /Count, which must be a number from 0 that keeps the sum an int,
// any other kid for one), and gives up on a node it met already on the way
// up or on a kid its parent does not list. Asked for every page, that
// costs the square of their number; here each node's kids are counted once
// and what lies above each node is summed once.
class PageNumbers {
  public:
    PageNumbers(fz_context* ctx, pdf_document* doc) : ctx(ctx), doc(doc) {}
    // The numbers a revision gives its pages, read from the file's last
    // revision (doc) where the revision reads its page tree as that one
    // does: the chain up /Parent is walked whatever map doc keeps, and
    // every object the answers read must be one of `objects` (the objects
    // compared between the two), else Outside() tells.
    PageNumbers(fz_context* ctx, pdf_document* doc, const std::unordered_set<int>* objects)
        : ctx(ctx), doc(doc), objects(objects) {}

    // Whether an answer read an object that `objects` does not hold: no
    // answer may be taken for another revision from then on.
    bool Outside() const { return outside; }

    // -1 when MuPDF finds no number, -2 for an object without a number.
    int Of(int num) {
        if (!num) {
            return -2;
        }
        if (doc->rev_page_map && !objects) {
            // MuPDF answers from its own map: asked directly.
            return Slow(num);
        }
        Read(num);
        pdf_obj* page = Load(num);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, page, PDF_NAME(Type)), PDF_NAME(Page))) {
            return -1;
        }
        pdf_obj* parent = pdf_dict_get(ctx, page, PDF_NAME(Parent));
        if (parent) {
            Read(pdf_to_num(ctx, parent));
        }
        if (!pdf_is_dict(ctx, parent)) {
            return 0;
        }
        int64_t before = Before(parent, num);
        int64_t above = Above(parent);
        if (before < 0 || above < 0 || before + above > INT32_MAX) {
            return -1;
        }
        return (int)(before + above);
    }

  private:
    fz_context* ctx;
    pdf_document* doc;
    const std::unordered_set<int>* objects = nullptr;
    bool outside = false;
    // Of each node (by the dictionary it resolves to), the pages before
    // each kid it lists (by object number, the first listing), as far as
    // the counts can be read.
    std::unordered_map<pdf_obj*, std::unordered_map<int, int64_t>> before;
    // Of each node with an object number, what lies above it: the sum
    // for its own number up its /Parent chain, -1 when MuPDF gives up.
    std::unordered_map<int, int64_t> above;

    pdf_obj* Load(int num) { return ResolveNumber(ctx, doc, num, true); }
    // Notes an object an answer reads (0: one held directly in another).
    void Read(int num) {
        if (objects && !outside && (num <= 0 || !objects->count(num))) {
            outside = true;
        }
    }

    int Slow(int num) {
        int r = -1;
        pdf_obj* ref = nullptr;
        fz_var(r);
        fz_var(ref);
        fz_try(ctx) {
            ref = pdf_new_indirect(ctx, doc, num, 0);
            r = pdf_lookup_page_number(ctx, doc, ref);
        }
        fz_always(ctx) {
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx) {
            r = -1;
        }
        return r;
    }

    int64_t Before(pdf_obj* parent, int kidNum) {
        Read(pdf_to_num(ctx, parent));
        pdf_obj* dict = pdf_resolve_indirect_chain(ctx, parent);
        auto it = before.find(dict);
        if (it == before.end()) {
            std::unordered_map<int, int64_t> at;
            pdf_obj* kids = pdf_dict_get(ctx, dict, PDF_NAME(Kids));
            int len = pdf_array_len(ctx, kids);
            int64_t total = 0;
            for (int k = 0; k < len; k++) {
                pdf_obj* kid = pdf_array_get(ctx, kids, k);
                Read(pdf_to_num(ctx, kid));
                at.emplace(pdf_to_num(ctx, kid), total);
                if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Pages))) {
                    pdf_obj* count = pdf_dict_get(ctx, kid, PDF_NAME(Count));
                    int n = pdf_to_int(ctx, count);
                    if (!pdf_is_int(ctx, count) || n < 0 || n > INT32_MAX - total) {
                        break;  // kids after this one are never reached
                    }
                    total += n;
                } else {
                    total++;
                }
            }
            it = before.emplace(dict, std::move(at)).first;
        }
        auto k = it->second.find(kidNum);
        return k == it->second.end() ? -1 : k->second;
    }

    // What lies above a node: the sum for its own number up the chain
    // from its /Parent (0 at the top, -1 when MuPDF gives up). Iterative,
    // so a long chain takes no deep stack.
    int64_t Above(pdf_obj* node) {
        std::vector<pdf_obj*> chain;
        std::unordered_set<int> seen;
        int64_t sum = 0;  // what lies above the chain's last node
        bool cycle = false;
        auto isDict = [&](pdf_obj* at) {
            if (at) {
                Read(pdf_to_num(ctx, at));
            }
            return pdf_is_dict(ctx, at);
        };
        for (pdf_obj* at = node; isDict(at); at = pdf_dict_get(ctx, at, PDF_NAME(Parent))) {
            int num = pdf_to_num(ctx, at);
            if (num > 0) {
                auto it = above.find(num);
                if (it != above.end()) {
                    if (chain.empty()) {
                        return it->second;
                    }
                    int64_t b = Before(at, pdf_to_num(ctx, chain.back()));
                    sum = it->second < 0 || b < 0 ? -1 : it->second + b;
                    break;
                }
                if (!seen.insert(num).second) {
                    cycle = true;
                    break;
                }
            }
            chain.push_back(at);
        }
        if (cycle) {
            sum = -1;
        }
        for (size_t i = chain.size(); i-- > 0;) {
            if (i + 1 < chain.size() && sum >= 0) {
                int64_t b = Before(chain[i + 1], pdf_to_num(ctx, chain[i]));
                sum = b < 0 || sum + b > INT32_MAX ? -1 : sum + b;
            }
            if (int num = pdf_to_num(ctx, chain[i])) {
                above[num] = sum;
            }
        }
        return sum;
    }
};

}  // namespace pdf_revision_compare
