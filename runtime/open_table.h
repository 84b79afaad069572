// OpenTable: a small private index by open addressing, for code that records
// many entries and must not allocate for each one (the KIVBIN encoder's node
// and symbol indexes, the JSON routines' name caches).
//
// The entries live in one array whose size is a power of two, kept at most
// half full: an entry sits at its hash masked to the array, or at the first
// free slot after it (linear probing), so a probe ends at a free slot. The
// table never removes an entry, which keeps that rule true. The array
// doubles before an addition would fill it past half; its entries are placed
// again by their hashes.
//
// The entry type says what a slot holds:
//   - a value-initialised Entry is a free slot;
//   - bool used() const: false for a free slot;
//   - size_t hash() const: the hash it was added under (to place it again
//     when the array grows).
// Keys are the caller's: find and find_or_add take the key's hash and a
// predicate that tells whether a used entry holds the key.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace kiv {

template <class Entry, size_t kFirstSize = 16>
class OpenTable {
  static_assert(kFirstSize >= 2 && (kFirstSize & (kFirstSize - 1)) == 0, "the first size is a power of two");

 public:
  // The entry [match] accepts on the probe from [hash], or null.
  template <class Match>
  const Entry* find(size_t hash, Match match) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Entry& e = slots_[i];
      if (!e.used()) return nullptr;
      if (match(e)) return &e;
    }
  }

  // The entry [match] accepts on the probe from [hash] and false; or, when
  // there is none, [fresh] added at the probe's end and true. [fresh] is used
  // and its hash() is [hash]. The entry stays where it is until the next
  // addition.
  template <class Match>
  std::pair<Entry*, bool> find_or_add(size_t hash, Match match, const Entry& fresh) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    size_t i = hash & mask_;
    for (; slots_[i].used(); i = (i + 1) & mask_)
      if (match(slots_[i])) return {&slots_[i], false};
    slots_[i] = fresh;
    count_++;
    return {&slots_[i], true};
  }

  // The number of entries.
  size_t size() const { return count_; }

 private:
  void grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSize : 2 * old.size(), Entry{});
    mask_ = slots_.size() - 1;
    for (const Entry& e : old) {
      if (!e.used()) continue;
      size_t i = e.hash() & mask_;
      while (slots_[i].used()) i = (i + 1) & mask_;
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace kiv
