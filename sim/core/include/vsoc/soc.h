// The virtual SoC's core: simulated time, the CPU's view of the bus, the
// event queue and interrupt entry. Peripheral models are mapped onto the bus
// by the chip (see Stm32l152re). Two CPU models drive it: the host
// register-access layer (the firmware compiled for the host, each register
// access an instruction) and the emulated Cortex-M3 that runs the image.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "regs/stm32l152re.h"
#include "vsoc/divisor.h"
#include "vsoc/event_queue.h"
#include "vsoc/fault.h"
#include "vsoc/nvic.h"
#include "vsoc/peripheral.h"
#include "vsoc/system_control_space.h"
#include "vsoc/time.h"

namespace vsoc {

// Peripheral clock enable bit in an RCC register: while clear, the
// peripheral's registers read as 0 and ignore writes.
struct ClockGate {
  const uint32_t* reg = nullptr;
  uint32_t bit = 0;
  bool open() const { return reg == nullptr || (*reg & bit) != 0; }
};

class Soc {
 public:
  // CPU cycles charged per register access and per poll of a bounded wait
  // (the load itself plus the instructions around it), and for exception
  // entry and return.
  static constexpr uint32_t kAccessCycles = 4;
  static constexpr uint32_t kPollCycles = 6;
  static constexpr uint32_t kExceptionEntryCycles = 12;
  static constexpr uint32_t kExceptionReturnCycles = 12;
  static constexpr uint32_t kFirstIrqException = 16;  // exception number of IRQ 0

  explicit Soc(uint32_t cpu_hz);
  Soc(const Soc&) = delete;
  Soc& operator=(const Soc&) = delete;

  EventQueue& events() { return events_; }
  Nvic& nvic() { return nvic_; }
  SystemControlSpace& scs() { return scs_; }

  // Current time: the firing event's time inside an event, else the CPU's.
  Ns now() const { return cpu_ns_; }

  // Maps `p` at [base, base + size); size a multiple of 1 KiB inside the
  // peripheral region. The system control space is the core's own.
  void map(uint32_t base, uint32_t size, Peripheral& p, ClockGate gate = {});

  // --- CPU side (host register-access layer) ---
  uint32_t cpu_read(uint32_t addr) {
    if (halted_) return 0;
    advance(access_q_);
    const Page& pg = page(addr);
    const uint32_t v = pg.open() ? pg.p->read(addr - pg.base) : 0;
    if (interrupt_ready()) take_interrupts();
    return v;
  }
  void cpu_write(uint32_t addr, uint32_t value) {
    if (halted_) return;
    advance(access_q_);
    const Page& pg = page(addr);
    if (pg.open()) pg.p->write(addr - pg.base, value);
    if (interrupt_ready()) take_interrupts();
  }
  bool cpu_wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls) {
    return bounded_wait(addr, mask, expect, false, max_polls) != kTimedOut;
  }
  // Polls until any of `bits` is set; the bits seen set, or 0 at the bound.
  uint32_t cpu_wait_any(uint32_t addr, uint32_t bits, uint32_t max_polls) {
    const uint64_t v = bounded_wait(addr, bits, 0, true, max_polls);
    return v == kTimedOut ? 0 : static_cast<uint32_t>(v) & bits;
  }
  bool irq_save() {
    const bool was_enabled = !primask_;
    if (!halted_) advance(cycle_q_);
    primask_ = true;
    nvic_.set_masked(true);
    return was_enabled;
  }
  void irq_restore(bool was_enabled) {
    if (!was_enabled) return;
    primask_ = false;
    nvic_.set_masked(held_);
    if (halted_) return;
    advance(cycle_q_);
    if (nvic_.any_ready()) take_interrupts();
  }
  bool primask() const { return primask_; }
  bool in_handler() const { return running_priority_ < kThreadPriority; }
  // Lets time pass for the CPU without bus traffic (code that does not touch
  // peripherals), taking events and interrupts on the way.
  void cpu_spend(uint64_t cycles);

  uint32_t cpu_hz() const { return cpu_hz_; }
  void set_cpu_hz(uint32_t hz);  // by the clock model when SYSCLK switches

  // Called on exception entry with the IRQ number.
  void set_interrupt_handler(std::function<void(int irq)> handler) {
    handler_ = std::move(handler);
  }

  // Holds interrupts off (a long critical section elsewhere in the code):
  // while held they stay pending and none is taken; released, the pending
  // ones are taken at once (right after the event that releases them).
  void hold_interrupts(bool held) {
    held_ = held;
    nvic_.set_masked(primask_ || held_);
  }
  bool interrupts_held() const { return held_; }

  // --- Peripheral side ---
  void set_irq_line(int irq, bool asserted);

  // Ends the run at `at`: the first access at or after it throws Stopped.
  void stop_at(Ns at) { stop_.schedule(at); }
  // After a stop the chip is powered off: accesses read 0, writes vanish.
  bool halted() const { return halted_; }
  void halt() { halted_ = true; }

  uint64_t interrupts_taken() const { return interrupts_; }

  // --- An emulated CPU (the image) ---
  // It runs the code itself: it tells the SoC how many cycles its
  // instructions took, makes its bus accesses at the time it has reached,
  // and enters and leaves exceptions between instructions. Interrupts are
  // then never taken on the SoC's side.
  void attach_emulated_cpu() { emulated_cpu_ = true; }
  // Lets `cycles` of CPU time pass, firing the events due on the way.
  void spend(uint64_t cycles) {
    if (halted_) return;
    uint64_t cost_q;
    if (cycles < (uint64_t{1} << 32) && !__builtin_mul_overflow(cycles, cycle_q_, &cost_q))
      advance(cost_q);
    else
      spend_far(cycles);
  }
  // Whole CPU cycles from now that end before `t` (all of them for kNever).
  uint64_t cycles_before(Ns t) const;
  // The time (whole ns) at which `cycles` (under 2^32) from now have passed.
  Ns time_after(uint32_t cycles) const {
    return static_cast<Ns>((cpu_wide() + Wide{cycles} * cycle_q_) >> 32);
  }
  uint32_t bus_read(uint32_t addr) {
    if (halted_) return 0;
    const Page& pg = page(addr);
    return pg.open() ? pg.p->read(addr - pg.base) : 0;
  }
  void bus_write(uint32_t addr, uint32_t value) {
    if (halted_) return;
    const Page& pg = page(addr);
    if (pg.open()) pg.p->write(addr - pg.base, value);
  }
  // Whether an interrupt would preempt code running at `running_priority`
  // (256: thread mode) now.
  bool interrupt_due(int running_priority) const {
    return interrupt_ready() && !halted_ && nvic_.next_to_take(running_priority) >= 0;
  }
  // Exception entry: the IRQ taken (now active), or -1 when none preempts.
  int enter_interrupt(int running_priority);
  // Exception return from `irq`; `now_running` is the exception number the
  // CPU returns to (0: thread mode).
  void leave_interrupt(int irq, uint32_t now_running);
  // PRIMASK (or FAULTMASK) as the emulated CPU holds it.
  void set_primask(bool masked) {
    primask_ = masked;
    nvic_.set_masked(primask_ || held_);
  }

 private:
  static constexpr int kThreadPriority = 256;
  // Answers every access to an address nothing is mapped at with a bus fault.
  class Unmapped : public Peripheral {
   public:
    uint32_t read(uint32_t addr) override;
    void write(uint32_t addr, uint32_t value) override;
  };
  // A mapped block; its enable bit is an always-set word when it has no gate.
  struct Page {
    Peripheral* p = nullptr;
    uint32_t base = 0;
    const uint32_t* enable = &kAlwaysOn;
    uint32_t enable_bit = 1;
    bool open() const { return (*enable & enable_bit) != 0; }
  };
  static constexpr uint32_t kAlwaysOn = 1;
  static constexpr uint32_t kPageShift = 10;
  static constexpr uint32_t kPeriphPages = 0x30000 >> kPageShift;  // APB1, APB2, AHB

  const Page& page(uint32_t addr) const {
    const uint32_t off = addr - stm32::kPeriphBase;
    if (off < (kPeriphPages << kPageShift)) return periph_[off >> kPageShift];
    if (addr - stm32::kScs < SystemControlSpace::kSize) return scs_page_;
    return unmapped_page_;
  }
  // CPU time in 64.32 fixed point (whole ns and a 32-bit fraction of one),
  // so cycle lengths that are not whole ns add up exactly. Wide holds it,
  // and spans of it, in one number where 64 bits do not do.
  using Wide = unsigned __int128;
  Wide cpu_wide() const { return (Wide{cpu_ns_} << 32) | cpu_frac_; }
  void set_cpu(Ns ns, uint32_t frac) {
    cpu_ns_ = ns;
    cpu_frac_ = frac;
  }

  // Lets `cost_q` (2^-32 ns, under 4 s) of CPU time pass, firing the events
  // due on the way.
  void advance(uint64_t cost_q) {
    const uint64_t frac = uint64_t{cpu_frac_} + static_cast<uint32_t>(cost_q);
    advance_to(cpu_ns_ + (cost_q >> 32) + (frac >> 32), static_cast<uint32_t>(frac));
  }
  void advance_to(Ns ns, uint32_t frac) {
    if (events_.next_time() > ns)
      set_cpu(ns, frac);
    else
      advance_through_events(ns, frac);
  }
  void advance_through_events(Ns ns, uint32_t frac);
  // Takes the interrupts an event raised; returns the end of the span to
  // pass, moved on by their time.
  [[gnu::cold]] Ns take_interrupts_on_the_way(Ns ns, uint32_t* frac);

  // Polls of a bounded wait, at most `left`, that end before the event at
  // `next`; the one after them lets the event fire.
  uint64_t idle_polls(Ns next, uint64_t left) const {
    if (next <= cpu_ns_) return 0;  // due now: scheduled by the read
    const Ns gap_ns = next - cpu_ns_;
    if (gap_ns >= kNearNs) return idle_polls_far(next, left);
    const uint64_t gap_q = (gap_ns << 32) - cpu_frac_;
    return std::min(poll_.divide(gap_q - 1), left);
  }
  // Lets `polls` polls of CPU time pass, firing the events due on the way.
  void advance_polls(uint64_t polls) {
    uint64_t cost_q;
    if (!__builtin_mul_overflow(polls, poll_q_, &cost_q))
      advance(cost_q);
    else
      advance_polls_far(polls);
  }
  static constexpr Ns kNearNs = Ns{1} << 30;  // gaps whose 2^-32 ns poll_ divides
  [[gnu::cold]] uint64_t idle_polls_far(Ns next, uint64_t left) const;
  [[gnu::cold]] void advance_polls_far(uint64_t polls);
  [[gnu::cold]] void spend_far(uint64_t cycles);
  // A bounded wait: reads `addr` until ((value & mask) == expect) != differ,
  // at most max_polls reads (all ones: no bound). The value that ended it,
  // or kTimedOut.
  static constexpr uint64_t kTimedOut = uint64_t{1} << 32;
  uint64_t bounded_wait(uint32_t addr, uint32_t mask, uint32_t expect, bool differ,
                        uint32_t max_polls) {
    if (halted_) return kTimedOut;
    const Page& pg = page(addr);
    if (pg.p == &unmapped_) unmapped_wait(addr);
    if (max_polls == 0) return kTimedOut;
    // The first poll here; the rest, if any, in keep_polling.
    advance(poll_q_);
    if (halted_) return kTimedOut;
    const uint32_t v = pg.open() ? pg.p->read(addr - pg.base) : 0;
    if (!interrupt_ready() && (((v & mask) == expect) != differ)) return v;
    return keep_polling(pg, addr, mask, expect, differ, max_polls);
  }
  // The polls of a bounded wait after a first one that did not end it.
  uint64_t keep_polling(const Page& pg, uint32_t addr, uint32_t mask, uint32_t expect, bool differ,
                        uint32_t max_polls);
  [[noreturn]] static void hang(uint32_t addr);
  [[noreturn]] static void unmapped_wait(uint32_t addr);
  bool interrupt_ready() const { return nvic_.any_ready(); }  // PRIMASK and holds included
  void take_interrupts();

  EventQueue events_;
  Nvic nvic_;
  SystemControlSpace scs_{nvic_};
  Event stop_;
  Unmapped unmapped_;
  Page unmapped_page_{&unmapped_, 0};
  Page scs_page_{&scs_, stm32::kScs};
  std::array<Page, kPeriphPages> periph_;

  Ns cpu_ns_ = 0;          // the event's time while its action runs
  uint32_t cpu_frac_ = 0;  // in 2^-32 ns
  uint64_t cycle_q_ = 0;   // one CPU cycle in 2^-32 ns
  uint64_t access_q_ = 0, poll_q_ = 0;
  Divisor poll_;  // by poll_q_
  uint32_t cpu_hz_ = 0;
  bool primask_ = false;
  bool held_ = false;  // hold_interrupts
  int running_priority_ = kThreadPriority;
  bool halted_ = false;
  bool emulated_cpu_ = false;  // attach_emulated_cpu
  uint64_t interrupts_ = 0;
  std::function<void(int)> handler_;
};

}  // namespace vsoc
