// The virtual SoC's core: simulated time, the CPU's view of the bus, the
// event queue and interrupt entry. Peripheral models are mapped onto the bus
// by the chip (see Stm32l152re); the host register-access layer drives it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "vsoc/event_queue.h"
#include "vsoc/nvic.h"
#include "vsoc/peripheral.h"
#include "vsoc/time.h"

namespace vsoc {

// Thrown out of a register access when the run's end time is reached; it
// unwinds the firmware back to the host start-up code.
struct Stopped {};

// A firmware error the real chip would fault on (bus fault, a wait that can
// never end). Unwinds like Stopped; the simulator reports it and exits.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

  explicit Soc(uint32_t cpu_hz);
  Soc(const Soc&) = delete;
  Soc& operator=(const Soc&) = delete;

  EventQueue& events() { return events_; }
  Nvic& nvic() { return nvic_; }

  // Current time: the firing event's time inside an event, else the CPU's.
  Ns now() const { return now_; }

  // Maps `p` at [base, base + size); size a multiple of 1 KiB inside the
  // peripheral region, or the NVIC/SCB blocks of the system control space.
  void map(uint32_t base, uint32_t size, Peripheral& p, ClockGate gate = {});

  // --- CPU side (host register-access layer) ---
  uint32_t cpu_read(uint32_t addr);
  void cpu_write(uint32_t addr, uint32_t value);
  bool cpu_wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls);
  bool irq_save();
  void irq_restore(bool was_enabled);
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
  void hold_interrupts(bool held) { held_ = held; }
  bool interrupts_held() const { return held_; }

  // --- Peripheral side ---
  void set_irq_line(int irq, bool asserted);

  // Ends the run at `at`: the first access at or after it throws Stopped.
  void stop_at(Ns at) { stop_.schedule(at); }
  // After a stop the chip is powered off: accesses read 0, writes vanish.
  bool halted() const { return halted_; }
  void halt() { halted_ = true; }

  uint64_t accesses() const { return accesses_; }
  uint64_t interrupts_taken() const { return interrupts_; }

 private:
  static constexpr int kThreadPriority = 256;
  struct Page {
    Peripheral* p = nullptr;
    uint32_t base = 0;
    ClockGate gate;
  };
  static constexpr uint32_t kPageShift = 10;
  static constexpr uint32_t kPeriphPages = 0x30000 >> kPageShift;  // APB1, APB2, AHB

  const Page& page(uint32_t addr) const;
  // CPU time in ns as 64.32 fixed point: sub-ns cycle lengths add up exactly.
  using Fixed = unsigned __int128;
  // Lets `cost_q` of CPU time pass, firing the events due on the way.
  void advance(Fixed cost_q) {
    const Fixed target_q = cpu_q_ + cost_q;
    if (events_.next_time() > static_cast<Ns>(target_q >> 32)) {
      cpu_q_ = target_q;
      sync_now();
      return;
    }
    advance_through_events(target_q);
  }
  void advance_through_events(Fixed target_q);
  bool interrupt_ready() const { return !primask_ && !held_ && nvic_.any_ready(); }
  void take_interrupts();
  void sync_now() { now_ = static_cast<Ns>(cpu_q_ >> 32); }

  EventQueue events_;
  Nvic nvic_;
  Event stop_;
  std::array<Page, kPeriphPages> periph_{};
  Page nvic_page_, scb_page_;
  Page unmapped_;

  Fixed cpu_q_ = 0;       // CPU time
  uint64_t cycle_q_ = 0;  // one CPU cycle, ns in 32.32 fixed point
  uint64_t access_q_ = 0, poll_q_ = 0;
  uint32_t cpu_hz_ = 0;
  Ns now_ = 0;
  bool primask_ = false;
  bool held_ = false;  // hold_interrupts
  int running_priority_ = kThreadPriority;
  bool halted_ = false;
  uint64_t accesses_ = 0;
  uint64_t interrupts_ = 0;
  std::function<void(int)> handler_;
};

}  // namespace vsoc
