// Power control: the regulator's voltage range (VOS) and its settling flag.
#pragma once

#include <cstdint>

#include "vsoc/event_queue.h"
#include "vsoc/peripheral.h"
#include "vsoc/soc.h"

namespace vsoc {

class Pwr : public Peripheral {
 public:
  static constexpr Ns kVosSettle = 10 * kUs;

  explicit Pwr(Soc& soc);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  // Range 1 (1.8 V) is required above 16 MHz.
  bool range1() const;

 private:
  Soc& soc_;
  uint32_t cr_ = 0x0000'1000;  // VOS = range 2
  uint32_t csr_ = 0;
  Event settled_;
};

}  // namespace vsoc
