// Flash memory interface: access control (64-bit access, prefetch, wait
// state, power-down bits). The order RM0038 gives is enforced: LATENCY and
// PRFTEN change only while ACC64 is already set, never in the write that
// changes ACC64, and ACC64 is not cleared while either is set; a write
// against it is a firmware fault.
#pragma once

#include <cstdint>
#include <functional>

#include "vsoc/peripheral.h"

namespace vsoc {

class FlashInterface : public Peripheral {
 public:
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  bool one_wait_state() const;
  bool prefetch() const;

  // Called after LATENCY changes (by the clock model, to check its limits).
  void on_change(std::function<void()> fn) { changed_ = std::move(fn); }

 private:
  uint32_t acr_ = 0;
  std::function<void()> changed_;
};

}  // namespace vsoc
