// The CPU of the host build: the firmware compiled for the host, each of
// its register accesses a call here.
//
// Contract: every access and every poll of a bounded wait costs the CPU
// cycles its owner gives (Costs: the host build's calibration, not the
// chip's), passed on the Clock before the access is made; spend() passes
// the cycles of code between accesses. Passing time fires the events due on
// the way and takes the interrupts they raise at their own time, inside
// whatever access or wait the firmware is in: the handler (a callback with
// the IRQ number) runs between the architecture's entry and return cycles,
// and an interrupt is never re-entered. A bounded wait skips the polls that
// would all read the same before the next event, and still counts their
// time; a wait without a bound on a register nothing will change is a
// Fault. irq_save and irq_restore are PRIMASK. Once the clock is halted,
// reads give 0, writes vanish and no time passes. The port attaches itself
// to the Clock for as long as it lives: one host CPU per chip, and never
// beside an emulated one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "vsoc/bus.h"
#include "vsoc/clock.h"
#include "vsoc/divisor.h"
#include "vsoc/interrupt_entry.h"

namespace vsoc {

class HostCpuPort final : public ClockedCpu {
 public:
  // CPU cycles charged per register access and per poll of a bounded wait
  // (the load itself plus the instructions around it).
  struct Costs {
    uint32_t access_cycles = 0;
    uint32_t poll_cycles = 0;  // at least 1
  };

  HostCpuPort(Clock& clock, const Bus& bus, InterruptEntry& interrupts, Costs costs);
  ~HostCpuPort();
  HostCpuPort(const HostCpuPort&) = delete;
  HostCpuPort& operator=(const HostCpuPort&) = delete;

  const Costs& costs() const { return costs_; }

  // A halted clock and an interrupt ready are the rare cases on every access
  // and poll, marked so: the common path is laid out straight.
  uint32_t read(uint32_t addr) {
    if (clock_.halted()) [[unlikely]]
      return 0;
    clock_.advance(access_q_);
    const uint32_t v = bus_.page(addr).read(addr);
    if (nvic_.any_ready()) [[unlikely]]
      take_interrupts();
    return v;
  }
  void write(uint32_t addr, uint32_t value) {
    if (clock_.halted()) [[unlikely]]
      return;
    clock_.advance(access_q_);
    bus_.page(addr).write(addr, value);
    if (nvic_.any_ready()) [[unlikely]]
      take_interrupts();
  }
  // Reads `addr` until (value & mask) == expect, at most max_polls reads
  // (all ones: no bound), after `lead` cycles of code before the first one
  // (as spend(lead) first). True when the bits matched. Inlined whatever its
  // size, for the drivers' constant address and lead to fold.
  [[gnu::always_inline]] bool wait(uint32_t addr, uint32_t mask, uint32_t expect,
                                   uint32_t max_polls, uint32_t lead = 0) {
    return bounded_wait(addr, mask, expect, false, max_polls, lead) != kTimedOut;
  }
  // Polls until any of `bits` is set; the bits seen set, or 0 at the bound.
  uint32_t wait_any(uint32_t addr, uint32_t bits, uint32_t max_polls) {
    const uint64_t v = bounded_wait(addr, bits, 0, true, max_polls, 0);
    return v == kTimedOut ? 0 : static_cast<uint32_t>(v) & bits;
  }

  bool irq_save() {
    const bool was_enabled = !interrupts_.primask();
    if (!clock_.halted()) clock_.advance(clock_.cycle_q());
    interrupts_.set_primask(true);
    return was_enabled;
  }
  void irq_restore(bool was_enabled) {
    if (!was_enabled) return;
    interrupts_.set_primask(false);
    if (clock_.halted()) [[unlikely]]
      return;
    clock_.advance(clock_.cycle_q());
    if (nvic_.any_ready()) [[unlikely]]
      take_interrupts();
  }
  bool in_handler() const { return running_priority_ < InterruptEntry::kThreadPriority; }

  // Lets time pass for the CPU without bus traffic (code that does not touch
  // peripherals), taking events and interrupts on the way.
  void spend(uint64_t cycles) {
    if (clock_.halted()) [[unlikely]]
      return;
    clock_.spend(cycles);
    if (nvic_.any_ready()) [[unlikely]]
      take_interrupts();
  }

  // Called on exception entry with the IRQ number.
  void set_interrupt_handler(std::function<void(int irq)> handler) {
    handler_ = std::move(handler);
  }

  // ClockedCpu: its work is an interrupt ready to be taken.
  const bool& has_work() const override { return nvic_.ready_flag(); }
  Wide after_event() override;
  void cycle_length_changed() override;

 private:
  // Polls of a bounded wait, at most `left`, that end before the event at
  // `next`; the one after them lets the event fire.
  uint64_t idle_polls(Ns next, uint64_t left) const {
    const Ns now = clock_.now();
    if (next <= now) return 0;  // due now: scheduled by the read
    const Ns gap_ns = next - now;
    if (gap_ns >= kNearNs) return idle_polls_far(next, left);
    const uint64_t gap_q = (gap_ns << 32) - clock_.now_fraction();
    return std::min(poll_.divide(gap_q - 1), left);
  }
  // Lets `polls` polls of CPU time pass, firing the events due on the way;
  // `across_event` when the last one mostly lets the next event fire (all
  // but those right after an interrupt): no test of whether one is due.
  void advance_polls(uint64_t polls, bool across_event = false) {
    uint64_t cost_q;
    if (__builtin_mul_overflow(polls, poll_q_, &cost_q))
      clock_.advance_by(polls, poll_q_);
    else if (across_event)
      clock_.advance_across_events(cost_q);
    else
      clock_.advance(cost_q);
  }
  static constexpr Ns kNearNs = Ns{1} << 30;  // gaps whose 2^-32 ns poll_ divides
  [[gnu::cold]] uint64_t idle_polls_far(Ns next, uint64_t left) const;
  // A bounded wait: reads `addr` until ((value & mask) == expect) != differ,
  // at most max_polls reads (all ones: no bound). The value that ended it,
  // or kTimedOut.
  static constexpr uint64_t kTimedOut = uint64_t{1} << 32;
  [[gnu::always_inline]] uint64_t bounded_wait(uint32_t addr, uint32_t mask, uint32_t expect,
                                               bool differ, uint32_t max_polls, uint32_t lead) {
    if (clock_.halted()) [[unlikely]]
      return kTimedOut;
    const Bus::Page& pg = bus_.page(addr);
    // The lead and the first poll pass in one step when no event falls in
    // them (the same time as passing them in turn); else in turn.
    const bool together = lead != 0 && bus_.mapped(pg) && max_polls != 0 &&
                          clock_.advance_before_next_event(lead * clock_.cycle_q() + poll_q_);
    if (!together) {
      if (lead != 0) {
        spend(lead);
        if (clock_.halted()) [[unlikely]]
          return kTimedOut;
      }
      if (!bus_.mapped(pg)) Bus::unmapped_read(addr);
      if (max_polls == 0) return kTimedOut;
      // The first poll here; the rest, if any, in keep_polling.
      clock_.advance(poll_q_);
      if (clock_.halted()) [[unlikely]]
        return kTimedOut;
    }
    const uint32_t v = pg.read(addr);
    if (!nvic_.any_ready() && (((v & mask) == expect) != differ)) return v;
    return keep_polling(pg, addr, mask, expect, differ, max_polls);
  }
  // The polls of a bounded wait after a first one that did not end it;
  // inlined into the wait as the first one is (defined below the class).
  uint64_t keep_polling(const Bus::Page& pg, uint32_t addr, uint32_t mask, uint32_t expect,
                        bool differ, uint32_t max_polls);
  [[noreturn]] static void hang(uint32_t addr);
  void take_interrupts();

  Clock& clock_;
  const Bus& bus_;
  const Nvic& nvic_;
  InterruptEntry& interrupts_;
  uint64_t access_q_ = 0, poll_q_ = 0;  // in 2^-32 ns
  Divisor poll_;                        // by poll_q_
  Costs costs_;
  int running_priority_ = InterruptEntry::kThreadPriority;
  std::function<void(int)> handler_;
};

[[gnu::always_inline]] inline uint64_t HostCpuPort::keep_polling(const Bus::Page& pg, uint32_t addr,
                                                                 uint32_t mask, uint32_t expect,
                                                                 bool differ, uint32_t max_polls) {
  const bool forever = max_polls == 0xFFFF'FFFFu;
  uint64_t left = (forever ? UINT64_MAX : max_polls) - 1;
  const uint32_t offset = addr - pg.base;
  while (left != 0) {
    // Nothing changes before the next event: the polls that end before it
    // would all read the same and are not made. After an interrupt the very
    // next poll is.
    uint64_t polls = 1;
    if (nvic_.any_ready()) [[unlikely]] {
      take_interrupts();
    } else {
      const Ns next = clock_.events().next_time();
      if (forever && next == kNever) hang(addr);
      const uint64_t idle = idle_polls(next, left);
      if (idle == left) {
        advance_polls(idle);  // the bound runs out first
        return kTimedOut;
      }
      polls += idle;
    }
    advance_polls(polls, true);  // the last one lets the next event fire
    left -= polls;
    if (clock_.halted()) [[unlikely]]
      return kTimedOut;
    const uint32_t v = pg.open() ? pg.p->read(offset) : 0;
    if (!nvic_.any_ready() && (((v & mask) == expect) != differ)) return v;
  }
  return kTimedOut;
}

}  // namespace vsoc
