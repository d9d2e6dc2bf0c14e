// Power control: the regulator's voltage range (VOS) and its settling flag.
//
// A change of VOS raises VOSF until the regulator has reached the new range;
// until then the lower of the two ranges limits the clocks. As RM0038's
// dynamic voltage scaling asks, VOS is written only with VOSF = 0: a write
// that changes it while VOSF is set is a firmware fault, and so is a range
// lowered below what the running clocks need (checked by the clock model).
#pragma once

#include <cstdint>
#include <functional>

#include "vsoc/clock.h"
#include "vsoc/event_queue.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class Pwr : public Peripheral {
 public:
  static constexpr Ns kVosSettle = 10 * kUs;

  explicit Pwr(Clock& clock);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // The range that limits the clocks now: 1 (1.8 V), 2 (1.5 V) or 3 (1.2 V);
  // while VOSF is set, the lower-performance one of the old and the new.
  uint32_t range() const { return settling_ ? (from_ > vos() ? from_ : vos()) : vos(); }
  // Range 1 reached: VOS reads range 1 with VOSF clear.
  bool range1() const { return range() == 1; }

  // Called after VOS changes (by the clock model, to check its limits).
  void on_change(std::function<void()> fn) { changed_ = std::move(fn); }

  // A fault to test against: the regulator never reaches a new range, VOSF
  // stays set.
  void set_never_settles(bool stuck) { never_settles_ = stuck; }

 private:
  uint32_t vos() const;

  Clock& clock_;
  uint32_t cr_ = 0x0000'1000;   // VOS = range 2
  uint32_t csr_ = 0x0000'0008;  // VREFINTRDYF: the internal reference is ready
  uint32_t from_ = 2;           // the range before the change under way
  bool settling_ = false;
  bool never_settles_ = false;
  Event settled_;
  std::function<void()> changed_;
};

}  // namespace vsoc
