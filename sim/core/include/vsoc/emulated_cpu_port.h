// What the emulated Cortex-M3 uses of the chip's core: it runs the code
// itself, so it tells the clock the cycles its instructions took, makes its
// bus accesses at the time it has reached, and enters and leaves exceptions
// between instructions.
//
// Contract: spend() passes the CPU's cycles, firing the events due on the
// way; no interrupt is ever taken on this side: the CPU asks interrupt_due()
// and calls enter_interrupt() and leave_interrupt() itself. Bus accesses
// are untimed (the CPU counts their cycles). Once the clock is halted,
// spend() passes no time, reads give 0, writes vanish and no interrupt is
// entered.
#pragma once

#include <cstdint>

#include "vsoc/bus.h"
#include "vsoc/clock.h"
#include "vsoc/interrupt_entry.h"

namespace vsoc {

class EmulatedCpuPort {
 public:
  EmulatedCpuPort(Clock& clock, const Bus& bus, InterruptEntry& interrupts)
      : clock_(clock), bus_(bus), interrupts_(interrupts) {}

  // Lets `cycles` of CPU time pass, firing the events due on the way; the
  // cycles after a clock switch take its cycle length.
  void spend(uint64_t cycles) {
    if (!clock_.halted()) clock_.spend_by_cycle_length(cycles);
  }
  // Whole CPU cycles from now that end before `t` (all of them for kNever).
  uint64_t cycles_before(Ns t) const { return clock_.cycles_before(t); }
  // The time (whole ns) at which `cycles` (under 2^32) from now have passed.
  Ns time_after(uint32_t cycles) const { return clock_.time_after(cycles); }
  Ns now() const { return clock_.now(); }
  const EventQueue& events() const { return clock_.events(); }

  uint32_t read(uint32_t addr) const { return clock_.halted() ? 0 : bus_.read(addr); }
  void write(uint32_t addr, uint32_t value) const {
    if (!clock_.halted()) bus_.write(addr, value);
  }

  // Some enabled IRQ is pending and unmasked (cheap, before interrupt_due).
  bool interrupt_ready() const { return interrupts_.ready(); }
  // Whether an interrupt would preempt code running at `running_priority`
  // (256: thread mode) now.
  bool interrupt_due(int running_priority) const {
    return interrupts_.ready() && !clock_.halted() &&
           interrupts_.nvic().next_to_take(running_priority) >= 0;
  }
  // Exception entry: the IRQ taken (now active), or -1 when none preempts.
  int enter_interrupt(int running_priority) {
    return clock_.halted() ? -1 : interrupts_.enter(running_priority);
  }
  // During `irq`'s entry: an IRQ of higher priority taken instead (late
  // arrival), now active, or -1.
  int late_arrival(int irq) { return clock_.halted() ? -1 : interrupts_.late_arrival(irq); }
  // Exception return from `irq`; `now_running` is the exception number the
  // CPU returns to (0: thread mode).
  void leave_interrupt(int irq, uint32_t now_running) { interrupts_.leave(irq, now_running); }
  // PRIMASK (or FAULTMASK) as the CPU holds it.
  void set_primask(bool masked) { interrupts_.set_primask(masked); }
  bool primask() const { return interrupts_.primask(); }
  bool interrupts_held() const { return interrupts_.interrupts_held(); }

  const Nvic& nvic() const { return interrupts_.nvic(); }
  SystemControlSpace& scs() { return interrupts_.scs(); }

 private:
  Clock& clock_;
  const Bus& bus_;
  InterruptEntry& interrupts_;
};

}  // namespace vsoc
