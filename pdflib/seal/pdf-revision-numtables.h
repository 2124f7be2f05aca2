// Tables by object number that the comparison keeps for every object of
// a revision: small values, sets, cross-reference entries, reference
// lists and what refers to each object. Internal to the comparison.
#pragma once

#include "seal/pdf-revision-walk.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pdf_revision_compare {

// A small value (0: none) for each object number, held in a plain array
// for the numbers a file uses (a page of many annotations asks about every
// one of them, each comparison anew) and in a map for any other number.
// Bound: the numbers the array may hold (those of the revisions' objects;
// a reference to a number far beyond makes no array that large), set
// before the first value.
template <typename T>
class NumTable {
  public:
    void Bound(int limit) { bound = std::max(0, std::min(limit, kDense)); }
    T Get(int num) const {
        if (num >= 0 && (size_t)num < dense.size()) {
            return dense[(size_t)num];
        }
        auto it = other.find(num);
        return it == other.end() ? 0 : it->second;
    }
    void Set(int num, T v) {
        if (num >= 0 && num < bound) {
            if ((size_t)num >= dense.size()) {
                size_t grown = dense.size() * 2;
                dense.resize(std::min<size_t>((size_t)bound, std::max<size_t>((size_t)num + 1, grown)), 0);
            }
            dense[(size_t)num] = v;
        } else if (v || other.count(num)) {
            other[num] = v;  // a value reset to none stays, as 0
        }
    }

  private:
    static constexpr int kDense = 1 << 22;
    int bound = kDense;
    std::vector<T> dense;
    std::unordered_map<int, T> other;
};
using NumValues = NumTable<uint8_t>;

// The cross-reference entries of one revision as read, by object number,
// eight bytes each: a revision of many updates looks each one up through
// all of its sections, and a page of many annotations asks about every
// one of them. An entry that does not pack (an offset of 2^44 or more, a
// generation beyond 16 bits, a type MuPDF does not give) is not kept: it
// is read again when asked.
class EntryCache {
  public:
    bool Get(int num, Entry* out) const {
        if (num <= 0 || (size_t)num >= packed.size() || !packed[(size_t)num]) {
            return false;
        }
        uint64_t v = packed[(size_t)num];
        out->type = kTypes[v & 7];
        out->gen = (int)((v >> 3) & 0xffff);
        out->ofs = (int64_t)(v >> 19);
        return true;
    }
    bool Empty() const { return packed.empty(); }
    // Whether room was made for num already (no limit need be asked).
    bool Room(int num) const { return num > 0 && (size_t)num < packed.size(); }
    // Kept for the numbers the revision uses (below limit, its
    // cross-reference length); a number beyond has no entry, which reading
    // it tells at once.
    // whole: room for every number below limit is made at once (the
    // file lists about as many entries as it claims numbers).
    void Set(int num, const Entry& e, int limit, bool whole = false) {
        if (num <= 0 || num >= limit || num >= kMaxNumbers || e.ofs < 0 || e.ofs >= ((int64_t)1 << 44) || e.gen < 0 ||
            e.gen > 0xffff) {
            return;
        }
        uint64_t type;
        switch (e.type) {
            case 'n':
                type = 1;
                break;
            case 'o':
                type = 2;
                break;
            case 'f':
                type = 3;
                break;
            case 0:
                type = 4;
                break;
            default:
                return;
        }
        if ((size_t)num >= packed.size()) {
            // Grown with the numbers asked: a file may claim far more
            // numbers than it holds.
            size_t grown = whole ? (size_t)limit : std::max<size_t>((size_t)num + 1, packed.size() * 2);
            packed.resize(std::min(grown, (size_t)std::min(limit, kMaxNumbers)), 0);
        }
        packed[(size_t)num] = type | (uint64_t)e.gen << 3 | (uint64_t)e.ofs << 19;
    }

  private:
    static constexpr int kMaxNumbers = 1 << 24;
    // 0 stands for "not read"; a type of 0 (no entry) is kept as 4.
    static constexpr char kTypes[8] = {0, 'n', 'o', 'f', 0, 0, 0, 0};
    std::vector<uint64_t> packed;
};

// A set of object numbers on NumValues, listed in the order they were
// added.
class NumSet {
  public:
    void Bound(int limit) { has.Bound(limit); }
    std::pair<int, bool> insert(int num) {
        if (has.Get(num)) {
            return {num, false};
        }
        has.Set(num, 1);
        list.push_back(num);
        return {num, true};
    }
    size_t count(int num) const { return has.Get(num) ? 1 : 0; }
    std::vector<int>::const_iterator begin() const { return list.begin(); }
    std::vector<int>::const_iterator end() const { return list.end(); }

  private:
    NumValues has;
    std::vector<int> list;
};

// The objects each object refers to, by object number: one list of all
// of them, and where each object's part of it starts and how long it is
// (a page of many annotations has as many short lists, each a block of
// its own otherwise).
class RefLists {
  public:
    // As NumValues::Bound, while empty.
    void Bound(int limit) { at.Bound(limit); }
    bool Has(int num) const { return at.Get(num) != 0 || other.count(num); }
    // Calls f(ref) for each object num refers to; false when num has no
    // list.
    template <typename F>
    bool ForEach(int num, F f) const {
        if (uint64_t v = at.Get(num)) {
            size_t from = (size_t)(v >> kCountBits) - 1, count = (size_t)(v & kMaxCount);
            for (size_t k = from; k < from + count; k++) {
                f(pool[k]);
            }
            return true;
        }
        auto it = other.find(num);
        if (it == other.end()) {
            return false;
        }
        for (int ref : it->second) {
            f(ref);
        }
        return true;
    }
    void Add(int num, const std::vector<int>& refs) {
        if (Has(num)) {
            return;
        }
        if (refs.size() < kMaxCount && pool.size() < ((size_t)1 << 39)) {
            // The list first: a failed allocation leaves no entry naming
            // what is not there.
            size_t from = pool.size();
            pool.insert(pool.end(), refs.begin(), refs.end());
            at.Set(num, (uint64_t)(from + 1) << kCountBits | refs.size());
        } else {
            other.emplace(num, refs);
        }
        lists++;
    }
    bool Empty() const { return lists == 0; }
    void Clear() { *this = RefLists(); }

  private:
    static constexpr int kCountBits = 24;
    static constexpr uint64_t kMaxCount = ((uint64_t)1 << kCountBits) - 1;
    NumTable<uint64_t> at;  // (start + 1) << kCountBits | count
    std::vector<int> pool;
    std::unordered_map<int, std::vector<int>> other;  // long lists
    size_t lists = 0;
};

// What refers to each object: the objects (0: the trailer) whose values
// name it, in the order they were found, one naming it several times in
// a row listed once. Most objects have one: it is held in an array by
// object number, the others in a map.
class Parents {
  public:
    // As NumValues::Bound.
    void Bound(int limit) { bound = std::max(0, std::min(limit, kDense)); }
    void Add(int child, int parent) {
        if (child < 0 || child >= bound) {
            std::vector<int>& by = far[child];
            if (by.empty() || by.back() != parent) {
                by.push_back(parent);
            }
            return;
        }
        if ((size_t)child >= first.size()) {
            size_t grown = first.size() * 2;
            first.resize(std::min<size_t>((size_t)bound, std::max<size_t>((size_t)child + 1, grown)), kNone);
        }
        int& one = first[(size_t)child];
        if (one == kNone) {
            one = parent;
            return;
        }
        auto it = more.find(child);
        int last = it == more.end() ? one : it->second.back();
        if (last != parent) {
            more[child].push_back(parent);
        }
    }
    // Calls f(parent) for each object that refers to child, in order,
    // until f returns true; true when it did.
    template <typename F>
    bool Any(int child, F f) const {
        if (child < 0 || child >= bound) {
            auto it = far.find(child);
            if (it != far.end()) {
                for (int p : it->second) {
                    if (f(p)) {
                        return true;
                    }
                }
            }
            return false;
        }
        if ((size_t)child >= first.size() || first[(size_t)child] == kNone) {
            return false;
        }
        if (f(first[(size_t)child])) {
            return true;
        }
        auto it = more.find(child);
        if (it != more.end()) {
            for (int p : it->second) {
                if (f(p)) {
                    return true;
                }
            }
        }
        return false;
    }

  private:
    static constexpr int kNone = INT32_MIN;
    static constexpr int kDense = 1 << 22;
    int bound = kDense;
    std::vector<int> first;                          // the first, by object number
    std::unordered_map<int, std::vector<int>> more;  // the ones after it
    std::unordered_map<int, std::vector<int>> far;   // all of a number beyond the array
};

}  // namespace pdf_revision_compare
