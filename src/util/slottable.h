#pragma once
// A hash table of small numbers for tables built once per inspection and looked up many times:
// one array of slots (open addressing), no node per entry. The numbers stand for items the
// caller keeps elsewhere (an index entry, a walk's commit), and the caller's traits give each
// one's key.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::util {

/// Multiplying by it spreads the bits of a number over a word (2^64 divided by the golden ratio).
inline constexpr uint64_t kGoldenRatio64 = 0x9E3779B97F4A7C15ULL;

/// `Traits` gives `uint64_t Hash(const Key&)`, `bool Equal(const Key&, const Key&)` and
/// `Key KeyOf(uint32_t value)`. Values are not 0; 0 marks an empty slot.
template <typename Key, typename Traits>
class SlotTable {
 public:
  explicit SlotTable(Traits traits, size_t expected = 0) : traits_(std::move(traits)) {
    size_t size = kFirstSize;
    while (size < expected * 2) size *= 2;
    slots_.assign(size, 0);
  }

  /// The value whose key is `key`, or 0.
  uint32_t Find(const Key& key) const { return slots_[slotOf(key)]; }

  /// Stores `value` unless a value with its key is there already (the first one stays).
  void Insert(uint32_t value) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    uint32_t& slot = slots_[slotOf(traits_.KeyOf(value))];
    if (slot != 0) return;
    slot = value;
    ++used_;
  }

 private:
  static constexpr size_t kFirstSize = 16;

  // The slot holding `key`, or the empty one where it would go.
  size_t slotOf(const Key& key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = traits_.Hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0 || traits_.Equal(traits_.KeyOf(slots_[i]), key)) return i;
    }
  }

  void grow() {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, 0);
    used_ = 0;
    for (uint32_t value : old) {
      if (value != 0) Insert(value);
    }
  }

  Traits traits_;
  std::vector<uint32_t> slots_;
  size_t used_ = 0;
};

}  // namespace korvane::util
