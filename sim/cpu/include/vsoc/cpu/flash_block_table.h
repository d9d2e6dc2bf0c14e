// Decoded blocks by halfword offset in flash. The table spans the whole
// flash, but its memory comes zeroed from the system and is touched only
// where code ran: building and freeing it costs what was decoded, not the
// flash's 256 Ki slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "vsoc/cpu/thumb_block.h"

namespace vsoc::cpu {

class FlashBlockTable {
 public:
  explicit FlashBlockTable(size_t slots)
      : slots_(static_cast<ThumbBlock**>(std::calloc(slots, sizeof(ThumbBlock*)))), size_(slots) {
    if (slots_ == nullptr) throw std::bad_alloc();
  }
  ~FlashBlockTable() {
    for (const size_t i : used_) reset(i);  // (a slot set again is in used_ twice)
    std::free(slots_);
  }
  FlashBlockTable(const FlashBlockTable&) = delete;
  FlashBlockTable& operator=(const FlashBlockTable&) = delete;

  size_t size() const { return size_; }
  // The block starting at halfword `i`, or null.
  const ThumbBlock* operator[](size_t i) const { return slots_[i]; }
  ThumbBlock& set(size_t i, std::unique_ptr<ThumbBlock> block) {
    reset(i);
    slots_[i] = block.release();
    used_.push_back(i);
    return *slots_[i];
  }
  void reset(size_t i) {
    delete slots_[i];
    slots_[i] = nullptr;
  }

 private:
  ThumbBlock** slots_;  // owning, where not null
  size_t size_;
  std::vector<size_t> used_;  // slots set (some reset since, so null, or set again)
};

}  // namespace vsoc::cpu
