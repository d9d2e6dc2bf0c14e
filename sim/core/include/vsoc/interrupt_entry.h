// What both CPUs share of exception entry and return for the device
// interrupts.
//
// Contract: PRIMASK is as the CPU holds it (set_primask); the scenario's
// holds (hold_interrupts) keep every interrupt pending, untaken, until
// released. ready() says, cheaply, that some enabled IRQ is pending and
// neither masks it. enter() takes the IRQ that preempts code running at a
// given priority (256: thread mode), if PRIMASK and the holds allow one: it
// is made active in the NVIC and becomes the SCS's active exception, and is
// counted. leave() is its return: the NVIC clears its active state (an
// asserted line pends it again) and the SCS shows the exception returned to.
// The CPU keeps its own running priority and its entry and return cycles.
#pragma once

#include <cstdint>

#include "vsoc/nvic.h"
#include "vsoc/system_control_space.h"

namespace vsoc {

class InterruptEntry {
 public:
  // Exception entry and return of an ARMv7-M core, in CPU cycles.
  static constexpr uint32_t kEntryCycles = 12;
  static constexpr uint32_t kReturnCycles = 12;
  static constexpr uint32_t kFirstIrqException = 16;  // exception number of IRQ 0
  static constexpr int kThreadPriority = 256;         // the running priority of thread mode

  InterruptEntry(Nvic& nvic, SystemControlSpace& scs) : nvic_(nvic), scs_(scs) {}
  InterruptEntry(const InterruptEntry&) = delete;
  InterruptEntry& operator=(const InterruptEntry&) = delete;

  Nvic& nvic() { return nvic_; }
  const Nvic& nvic() const { return nvic_; }
  SystemControlSpace& scs() { return scs_; }

  // PRIMASK (or FAULTMASK) as the CPU holds it.
  bool primask() const { return primask_; }
  void set_primask(bool masked) {
    primask_ = masked;
    nvic_.set_masked(primask_ || held_);
  }
  // Holds interrupts off (a long critical section elsewhere in the code):
  // while held they stay pending and none is taken; released, the pending
  // ones are taken at once (right after the event that releases them).
  void hold_interrupts(bool held) {
    held_ = held;
    nvic_.set_masked(primask_ || held_);
  }
  bool interrupts_held() const { return held_; }

  // Some enabled IRQ is pending and neither PRIMASK nor a hold masks it.
  bool ready() const { return nvic_.any_ready(); }
  // Exception entry: the IRQ that preempts code at `running_priority`, now
  // active, or -1 when none does.
  int enter(int running_priority);
  // Late arrival: during `irq`'s entry (before its handler's first
  // instruction), an IRQ of higher priority that PRIMASK and the holds let
  // through is taken instead, on the same frame; `irq` is pending again.
  // The IRQ now active, or -1 when none arrived.
  int late_arrival(int irq);
  // Exception return from `irq`; `now_running` is the exception number the
  // CPU returns to (0: thread mode).
  void leave(int irq, uint32_t now_running) {
    nvic_.deactivate(irq);
    scs_.set_active_exception(now_running);
  }

  uint64_t taken() const { return taken_; }

 private:
  Nvic& nvic_;
  SystemControlSpace& scs_;
  bool primask_ = false;
  bool held_ = false;
  uint64_t taken_ = 0;
};

}  // namespace vsoc
