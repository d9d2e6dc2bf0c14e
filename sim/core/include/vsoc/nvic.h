// Nested vectored interrupt controller: enable, pending and active state and
// priorities for the device IRQs (ISER/ICER/ISPR/ICPR/IABR/IPR).
#pragma once

#include <array>
#include <cstdint>

#include "regs/stm32l152re.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class Nvic : public Peripheral {
 public:
  static constexpr int kIrqs = stm32::irqn::kCount;
  static_assert(kIrqs <= 64, "enabled_irqs() holds one bit per IRQ in 64");

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // Peripheral side: the level of an interrupt line. A line that is asserted
  // sets its IRQ pending; while the IRQ is active, an asserted line pends it
  // again when the handler returns.
  void set_line(int irq, bool asserted);

  bool enabled(int irq) const { return word_bit(enable_, irq); }
  // One bit per IRQ.
  uint64_t enabled_irqs() const { return enable_[0] | (uint64_t{enable_[1]} << 32); }
  bool pending(int irq) const { return word_bit(pending_, irq); }
  bool active(int irq) const { return word_bit(active_, irq); }
  uint8_t priority(int irq) const { return priority_[irq]; }

  // The enabled pending IRQ of best priority (lowest value, then lowest
  // number) whose priority beats `running_priority`, or -1.
  int next_to_take(int running_priority) const;
  // True when some enabled IRQ is pending and the CPU does not mask them
  // all (cheap check before next_to_take).
  bool any_ready() const { return ready_; }
  // The flag any_ready() reads, for a reader that keeps it.
  const bool& ready_flag() const { return ready_; }
  // Some enabled IRQ is pending, masked or not (what wakes a sleeping core).
  bool any_pending_enabled() const { return pending_enabled_; }
  // The CPU masks every maskable interrupt (PRIMASK, or a hold).
  void set_masked(bool masked) {
    masked_ = masked;
    ready_ = pending_enabled_ && !masked;
  }

  void activate(int irq);     // exception entry: pending -> active
  void deactivate(int irq);   // exception return
  void set_pending(int irq);  // as a write of its bit to ISPR

 private:
  using Bits = std::array<uint32_t, (kIrqs + 31) / 32>;
  static bool word_bit(const Bits& b, int n) { return (b[n / 32] >> (n % 32)) & 1u; }
  static void set_bit(Bits& b, int n, bool v) {
    if (v)
      b[n / 32] |= 1u << (n % 32);
    else
      b[n / 32] &= ~(1u << (n % 32));
  }

  void update_ready();

  Bits enable_{}, pending_{}, active_{}, line_{};
  bool pending_enabled_ = false;
  bool masked_ = false;
  bool ready_ = false;
  std::array<uint8_t, kIrqs> priority_{};
};

}  // namespace vsoc
