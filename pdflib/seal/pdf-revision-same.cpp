// The comparison by value of what two revisions read: objects, their
// dictionaries and streams, and what they lead to.

#include "seal/pdf-revision-objects.h"

namespace pdf_revision_compare {

// A comparison started by a rule: pairs it found the same stay known
// only when it ends with "the same" (a pair assumed the same while it
// was under way may have been shown otherwise later).
bool ObjectDifference::SameTop(pdf_obj* a, pdf_obj* b) {
    size_t mark = added.size();
    bool r = Same(a, b, 0);
    if (!r) {
        Forget(mark);
    }
    added.resize(mark);
    return r;
}

void ObjectDifference::Forget(size_t mark) {
    auto& memo = Memo();
    for (size_t i = mark; i < added.size(); i++) {
        auto it = memo.find(added[i]);
        if (it != memo.end() && it->second) {
            memo.erase(it);
        }
    }
}

// The same comparison for what a page draws: an annotation or field it
// reaches is compared by value too, not named by identity.
bool ObjectDifference::SameTopStrict(pdf_obj* a, pdf_obj* b) {
    bool was = strict;
    strict = true;
    bool r = SameTop(a, b);
    strict = was;
    return r;
}

// The same comparison for the structure tree: an annotation or field
// it reaches stays named by identity, but what the tree reads of it
// (its structure entries: the text it stands for, its role, its kids)
// is compared by value, since that path allows no change.
bool ObjectDifference::SameTopStructure(pdf_obj* a, pdf_obj* b) {
    bool was = structure;
    structure = true;
    bool r = SameTop(a, b);
    structure = was;
    return r;
}

bool ObjectDifference::SameDictTop(pdf_obj* a, pdf_obj* b, const char* const* skip) {
    size_t mark = added.size();
    bool r = SameDict(R(a), R(b), 0, skip);
    if (!r) {
        Forget(mark);
    }
    added.resize(mark);
    return r;
}

bool ObjectDifference::Same(pdf_obj* a, pdf_obj* b, int depth) {
    if (depth > kMaxRefDepth) {
        boundMet = true;
        return false;
    }
    bool ia = pdf_is_indirect(ctx, a), ib = pdf_is_indirect(ctx, b);
    if (!ia && !ib) {
        return SameValue(a, b, depth);
    }
    int x = ia ? pdf_to_num(ctx, a) : 0, y = ib ? pdf_to_num(ctx, b) : 0;
    auto pa = x ? o.pageIndex.find(x) : o.pageIndex.end();
    auto pb = y ? n.pageIndex.find(y) : n.pageIndex.end();
    if (pa != o.pageIndex.end() || pb != n.pageIndex.end()) {
        return pa != o.pageIndex.end() && pb != n.pageIndex.end() && pa->second == pb->second;
    }
    if (!strict && x && OldIdentity(x)) {
        if (!structure || x != y) {
            return x == y;
        }
        std::pair<int, int> key(x, y);
        auto& memo = Memo();
        auto it = memo.find(key);
        if (it != memo.end()) {
            return it->second;
        }
        memo[key] = 1;
        added.push_back(key);
        bool r = SameKeys(ObjectOf(o.doc, x), ObjectOf(n.doc, y), kStructureKeys, depth + 1);
        memo[key] = r ? 1 : 0;
        return r;
    }
    if (!ia || !ib) {
        return SameResolved(a, b, depth + 1, false);
    }
    std::pair<int, int> key(x, y);
    auto& memo = Memo();
    auto it = memo.find(key);
    if (it != memo.end()) {
        return it->second;
    }
    bool unchanged = x == y && !Dirty(x);
    if (unchanged && reached.count(y) && !tainted.count(y)) {
        return true;
    }
    memo[key] = 1;
    added.push_back(key);
    bool r = SameResolved(a, b, depth + 1, unchanged);
    memo[key] = r ? 1 : 0;
    return r;
}

bool ObjectDifference::SameResolved(pdf_obj* a, pdf_obj* b, int depth, bool dataUnchanged) {
    bool sa = pdf_is_stream(ctx, a), sb = pdf_is_stream(ctx, b);
    if (sa != sb) {
        return false;
    }
    if (!sa) {
        return SameValue(R(a), R(b), depth);
    }
    if (dataUnchanged) {
        return SameDict(R(a), R(b), depth, nullptr);
    }
    if (!SameDict(R(a), R(b), depth, kStreamDataKeys)) {
        return false;
    }
    return SameData(a, b);
}

// For an object listed as an annotation or field: dictionaries have no
// data, and the data of a stream counts like its dictionary.
bool ObjectDifference::SameStreamData(int num, pdf_obj* a, pdf_obj* b) {
    bool sa = IsStreamNum(o.doc, num), sb = IsStreamNum(n.doc, num);
    return sa == sb && (!sa || SameData(num, num, a, b));
}

bool ObjectDifference::SameData(int x, int y, pdf_obj* da, pdf_obj* db) {
    std::pair<int, int> key(x, y);
    auto it = sameData.find(key);
    if (it != sameData.end()) {
        return it->second;
    }
    bool r = false;
    bool sameFilters =
        Same(pdf_dict_get(ctx, da, PDF_NAME(Filter)), pdf_dict_get(ctx, db, PDF_NAME(Filter)), 0) &&
        Same(pdf_dict_get(ctx, da, PDF_NAME(DecodeParms)), pdf_dict_get(ctx, db, PDF_NAME(DecodeParms)), 0);
    fz_buffer* ra = LoadStream(ctx, o.doc, key.first, true);
    fz_buffer* rb = ra ? LoadStream(ctx, n.doc, key.second, true) : nullptr;
    if (ra && rb && sameFilters && SameBuffers(ctx, ra, rb)) {
        r = true;
    }
    fz_drop_buffer(ctx, ra);
    fz_drop_buffer(ctx, rb);
    if (!r) {
        fz_buffer* ca = LoadStream(ctx, o.doc, key.first, false);
        fz_buffer* cb = ca ? LoadStream(ctx, n.doc, key.second, false) : nullptr;
        r = ca && cb && SameBuffers(ctx, ca, cb);
        fz_drop_buffer(ctx, ca);
        fz_drop_buffer(ctx, cb);
    }
    sameData[key] = r;
    return r;
}

bool ObjectDifference::SameValue(pdf_obj* a, pdf_obj* b, int depth) {
    if (depth > kMaxRefDepth + kMaxDirectDepth) {
        boundMet = true;
        return false;
    }
    if (pdf_is_indirect(ctx, a) || pdf_is_indirect(ctx, b)) {
        return Same(a, b, depth + 1);
    }
    if (IsNull(a) || IsNull(b)) {
        return IsNull(a) && IsNull(b);
    }
    if (pdf_is_name(ctx, a) || pdf_is_name(ctx, b)) {
        return pdf_is_name(ctx, a) && pdf_is_name(ctx, b) && strcmp(pdf_to_name(ctx, a), pdf_to_name(ctx, b)) == 0;
    }
    if (pdf_is_number(ctx, a) || pdf_is_number(ctx, b)) {
        if (!pdf_is_number(ctx, a) || !pdf_is_number(ctx, b)) {
            return false;
        }
        if (pdf_is_int(ctx, a) && pdf_is_int(ctx, b)) {
            return pdf_to_int64(ctx, a) == pdf_to_int64(ctx, b);
        }
        return pdf_to_real(ctx, a) == pdf_to_real(ctx, b);
    }
    if (pdf_is_bool(ctx, a) || pdf_is_bool(ctx, b)) {
        return pdf_is_bool(ctx, a) && pdf_is_bool(ctx, b) && pdf_to_bool(ctx, a) == pdf_to_bool(ctx, b);
    }
    if (pdf_is_string(ctx, a) || pdf_is_string(ctx, b)) {
        if (!pdf_is_string(ctx, a) || !pdf_is_string(ctx, b)) {
            return false;
        }
        size_t la = 0, lb = 0;
        const char* sa = pdf_to_string(ctx, a, &la);
        const char* sb = pdf_to_string(ctx, b, &lb);
        return la == lb && (la == 0 || memcmp(sa, sb, la) == 0);
    }
    if (pdf_is_array(ctx, a) || pdf_is_array(ctx, b)) {
        if (!pdf_is_array(ctx, a) || !pdf_is_array(ctx, b)) {
            return false;
        }
        int len = pdf_array_len(ctx, a);
        if (len != pdf_array_len(ctx, b)) {
            return false;
        }
        for (int k = 0; k < len; k++) {
            if (!Same(pdf_array_get(ctx, a, k), pdf_array_get(ctx, b, k), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    if (pdf_is_dict(ctx, a) && pdf_is_dict(ctx, b)) {
        return SameDict(a, b, depth + 1, nullptr);
    }
    return false;
}

// Two dictionaries with the same keys (a key holding null is no key)
// and the same values, leaving out the keys in skip.
bool ObjectDifference::SameDict(pdf_obj* a, pdf_obj* b, int depth, const char* const* skip) {
    if (!pdf_is_dict(ctx, a) || !pdf_is_dict(ctx, b)) {
        return IsNull(a) && IsNull(b);
    }
    if (depth > kMaxRefDepth + kMaxDirectDepth) {
        boundMet = true;
        return false;
    }
    int la = pdf_dict_len(ctx, a);
    for (int k = 0; k < la; k++) {
        const char* key = NameOf(ctx, pdf_dict_get_key(ctx, a, k));
        if (KeyIn(key, skip)) {
            continue;
        }
        if (!Same(pdf_dict_get_val(ctx, a, k), pdf_dict_gets(ctx, b, key), depth + 1)) {
            return false;
        }
    }
    int lb = pdf_dict_len(ctx, b);
    for (int k = 0; k < lb; k++) {
        const char* key = NameOf(ctx, pdf_dict_get_key(ctx, b, k));
        if (KeyIn(key, skip) || pdf_dict_gets(ctx, a, key)) {
            continue;
        }
        if (!IsNull(R(pdf_dict_get_val(ctx, b, k)))) {
            return false;
        }
    }
    return true;
}

// The listed keys of two dictionaries, compared by value.
bool ObjectDifference::SameKeys(pdf_obj* a, pdf_obj* b, const char* const* keys, int depth) {
    for (; *keys; keys++) {
        if (!Same(pdf_dict_gets(ctx, a, *keys), pdf_dict_gets(ctx, b, *keys), depth + 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace pdf_revision_compare
