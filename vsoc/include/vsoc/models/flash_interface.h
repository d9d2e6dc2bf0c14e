// Flash memory interface: access control (64-bit access, prefetch, wait state).
#pragma once

#include <cstdint>

#include "vsoc/peripheral.h"

namespace vsoc {

class FlashInterface : public Peripheral {
 public:
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  bool one_wait_state() const;
  bool prefetch() const;

 private:
  uint32_t acr_ = 0;
};

}  // namespace vsoc
