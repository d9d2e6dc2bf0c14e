// The CPU's simulated time and the event queue it drives.
//
// Contract: now() is the CPU's time, or the firing event's time while its
// action runs. Time is kept in 64.32 fixed point (whole ns and a 32-bit
// fraction of one), so cycle lengths that are not whole ns add up exactly.
// Passing time (advance, spend) fires every event due on the way, each at
// its own time, in the queue's order; time never goes back. An event due
// before the CPU's time (scheduled in the past) fires at its own time. The
// run ends at stop_at(t): the event there halts the clock and throws
// Stopped; once halted, the CPU ports pass no more time and their accesses
// read 0.
//
// A CPU that takes its interrupts as time passes (the host build) attaches
// a ClockedCpu: after each event fired, while its flag says it has work (an
// interrupt ready), it runs that code then, and the CPU time it takes
// extends the span being passed. It is also told when the cycle length
// changes. The clock knows nothing of what the work is.
#pragma once

#include <cstdint>

#include "vsoc/event_queue.h"
#include "vsoc/time.h"

namespace vsoc {

// What a Clock tells the CPU attached to it.
class ClockedCpu {
 public:
  // 2^-32 ns, in one number where 64 bits do not do.
  using Wide = unsigned __int128;

  // Set while the CPU has code to run at once (an interrupt to take). The
  // clock reads it after every event it fires, so it is a flag, not a call;
  // the flag must live as long as the CPU is attached.
  virtual const bool& has_work() const = 0;
  // After an event, with has_work() set: the CPU runs its code now by
  // passing time itself. The time it took, in 2^-32 ns.
  virtual Wide after_event() = 0;
  // set_cpu_hz changed the cycle length.
  virtual void cycle_length_changed() = 0;

 protected:
  ~ClockedCpu() = default;
};

class Clock {
 public:
  using Wide = ClockedCpu::Wide;

  explicit Clock(uint32_t cpu_hz);
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  EventQueue& events() { return events_; }
  const EventQueue& events() const { return events_; }

  Ns now() const { return cpu_ns_; }
  // The fraction of a ns past now(), in 2^-32 ns.
  uint32_t now_fraction() const { return cpu_frac_; }
  Wide now_wide() const { return (Wide{cpu_ns_} << 32) | cpu_frac_; }

  uint32_t cpu_hz() const { return cpu_hz_; }
  void set_cpu_hz(uint32_t hz);  // by the clock model when SYSCLK switches
  // One CPU cycle, in 2^-32 ns.
  uint64_t cycle_q() const { return cycle_q_; }

  // The CPU attached (nullptr: none, the emulated CPU's case).
  void attach(ClockedCpu* cpu) {
    cpu_ = cpu;
    cpu_has_work_ = cpu != nullptr ? &cpu->has_work() : &kNoWork;
  }

  // Lets `cost_q` (2^-32 ns, under 2^64) pass, firing the events due on the way.
  void advance(uint64_t cost_q) {
    uint32_t frac;
    const Ns ns = end_after(cost_q, &frac);
    advance_to(ns, frac);
  }
  // Lets time pass up to `ns` and `frac` 2^-32 ns, firing the events due by then.
  void advance_to(Ns ns, uint32_t frac) {
    if (events_.next_time() > ns)
      set_cpu(ns, frac);
    else
      advance_through_events(ns, frac);
  }
  // Lets `cost_q` (2^-32 ns, under 2^64) pass if no event falls in it (then
  // true); else leaves the time as it is.
  bool advance_before_next_event(uint64_t cost_q) {
    uint32_t frac;
    const Ns ns = end_after(cost_q, &frac);
    if (events_.next_time() <= ns) return false;
    set_cpu(ns, frac);
    return true;
  }
  // As advance(), for a span that mostly reaches the next event (a wait's
  // polls up to the one that lets it fire): straight to the loop that fires
  // the events due, which passes a span that reaches none the same way.
  void advance_across_events(uint64_t cost_q) {
    uint32_t frac;
    const Ns ns = end_after(cost_q, &frac);
    advance_through_events(ns, frac);
  }
  // Lets `count` spans of `unit_q` pass, for any count (the far path).
  [[gnu::cold]] void advance_by(uint64_t count, uint64_t unit_q);
  // Lets `cycles` CPU cycles pass, firing the events due on the way.
  void spend(uint64_t cycles) {
    uint64_t cost_q;
    if (cycles < (uint64_t{1} << 32) && !__builtin_mul_overflow(cycles, cycle_q_, &cost_q))
      advance(cost_q);
    else
      advance_by(cycles, cycle_q_);
  }

  // As spend(), but an event on the way fires at the end of the cycle it
  // falls in, and the cycles after it take the cycle length it leaves (a
  // clock switch on the way): however the cycles are cut into spends, they
  // end at the same time.
  void spend_by_cycle_length(uint64_t cycles) {
    uint64_t cost_q;
    if (cycles < (uint64_t{1} << 32) && !__builtin_mul_overflow(cycles, cycle_q_, &cost_q)) {
      uint32_t frac;
      const Ns ns = end_after(cost_q, &frac);
      if (events_.next_time() > ns) return set_cpu(ns, frac);
    }
    spend_through_events(cycles);
  }

  // Whole CPU cycles from now that end before `t` (all of them for kNever).
  uint64_t cycles_before(Ns t) const;
  // The time (whole ns) at which `cycles` (under 2^32) from now have passed.
  Ns time_after(uint32_t cycles) const {
    return static_cast<Ns>((now_wide() + Wide{cycles} * cycle_q_) >> 32);
  }

  // Ends the run at `at`: passing time to it halts the clock and throws Stopped.
  void stop_at(Ns at) { stop_.schedule(at); }
  // After a stop the chip is powered off: accesses read 0, writes vanish.
  bool halted() const { return halted_; }
  void halt() { halted_ = true; }

 private:
  // The time `cost_q` (2^-32 ns, under 2^64) from now: whole ns, and the
  // fraction in *frac. The fractions' carry is an add's carry flag.
  Ns end_after(uint64_t cost_q, uint32_t* frac) const {
    const bool carry = __builtin_add_overflow(cpu_frac_, static_cast<uint32_t>(cost_q), frac);
    return cpu_ns_ + (cost_q >> 32) + carry;
  }
  void set_cpu(Ns ns, uint32_t frac) {
    cpu_ns_ = ns;
    cpu_frac_ = frac;
  }
  void advance_through_events(Ns ns, uint32_t frac);
  void fire_next_at(Ns t);
  void spend_through_events(uint64_t cycles);
  // Lets the attached CPU run its work after an event; returns the end of
  // the span to pass, moved on by the time it took.
  [[gnu::cold]] Ns let_cpu_run(Ns ns, uint32_t* frac);

  EventQueue events_;
  Event stop_;
  Ns cpu_ns_ = 0;          // the event's time while its action runs
  uint32_t cpu_frac_ = 0;  // in 2^-32 ns
  uint64_t cycle_q_ = 0;   // one CPU cycle in 2^-32 ns
  uint32_t cpu_hz_ = 0;
  bool halted_ = false;
  static constexpr bool kNoWork = false;
  ClockedCpu* cpu_ = nullptr;
  const bool* cpu_has_work_ = &kNoWork;
};

}  // namespace vsoc
