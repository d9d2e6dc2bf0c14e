#include "vsoc/soc.h"

#include <algorithm>
#include <cstdio>

#include "regs/stm32l152re.h"

namespace vsoc {

namespace {
uint64_t cycle_q_for(uint32_t hz) {
  return (uint64_t{kS} << 32) / hz;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
}  // namespace

uint32_t Soc::Unmapped::read(uint32_t addr) {
  throw Fault("bus fault: read of unmapped address " + hex(addr));
}

void Soc::Unmapped::write(uint32_t addr, uint32_t) {
  throw Fault("bus fault: write of unmapped address " + hex(addr));
}

Soc::Soc(uint32_t cpu_hz)
    : stop_(
          events_,
          [this] {
            halted_ = true;
            throw Stopped{};
          },
          0) {
  set_cpu_hz(cpu_hz);
  periph_.fill(unmapped_page_);
}

void Soc::set_cpu_hz(uint32_t hz) {
  cpu_hz_ = hz;
  cycle_q_ = cycle_q_for(hz);
  access_q_ = uint64_t{kAccessCycles} * cycle_q_;
  poll_q_ = uint64_t{kPollCycles} * cycle_q_;
  poll_ = Divisor(poll_q_);
}

void Soc::map(uint32_t base, uint32_t size, Peripheral& p, ClockGate gate) {
  if (base < stm32::kPeriphBase || (base & ((1u << kPageShift) - 1)) != 0 || size == 0 ||
      base - stm32::kPeriphBase + size > (kPeriphPages << kPageShift))
    throw std::invalid_argument("cannot map a peripheral at " + hex(base));
  Page pg{&p, base};
  if (gate.reg != nullptr) {
    pg.enable = gate.reg;
    pg.enable_bit = gate.bit;
  }
  for (uint32_t a = base; a < base + size; a += 1u << kPageShift)
    periph_[(a - stm32::kPeriphBase) >> kPageShift] = pg;
}

void Soc::advance_through_events(Ns ns, uint32_t frac) {
  for (Ns t; (t = events_.next_time()) <= ns;) {
    if (t > cpu_ns_) {
      set_cpu(t, 0);
      events_.fire_next();
    } else if (t == cpu_ns_) {
      events_.fire_next();
    } else {
      // Due before the CPU time, which does not go back: the action still
      // runs at its own time.
      const Ns cpu_ns = cpu_ns_;
      cpu_ns_ = t;
      events_.fire_next();
      cpu_ns_ = cpu_ns;
    }
    if (interrupt_ready()) ns = take_interrupts_on_the_way(ns, &frac);
  }
  if (ns > cpu_ns_ || (ns == cpu_ns_ && frac > cpu_frac_)) set_cpu(ns, frac);
}

Ns Soc::take_interrupts_on_the_way(Ns ns, uint32_t* frac) {
  // The handlers' time comes on top of what was to pass.
  const Wide before = cpu_wide();
  take_interrupts();
  const Wide target = ((Wide{ns} << 32) | *frac) + (cpu_wide() - before);
  *frac = static_cast<uint32_t>(target);
  return static_cast<Ns>(target >> 32);
}

void Soc::take_interrupts() {
  for (;;) {
    if (primask_ || held_ || halted_ || emulated_cpu_) return;
    const int irq = nvic_.next_to_take(running_priority_);
    if (irq < 0) return;
    const int preempted = running_priority_;
    const uint32_t outer = scs_.active_exception();
    nvic_.activate(irq);
    scs_.set_active_exception(kFirstIrqException + irq);
    running_priority_ = nvic_.priority(irq);
    ++interrupts_;
    advance(kExceptionEntryCycles * cycle_q_);
    if (handler_) handler_(irq);
    advance(kExceptionReturnCycles * cycle_q_);
    nvic_.deactivate(irq);
    scs_.set_active_exception(outer);
    running_priority_ = preempted;
  }
}

int Soc::enter_interrupt(int running_priority) {
  if (primask_ || held_ || halted_) return -1;
  const int irq = nvic_.next_to_take(running_priority);
  if (irq < 0) return -1;
  nvic_.activate(irq);
  scs_.set_active_exception(kFirstIrqException + irq);
  ++interrupts_;
  return irq;
}

void Soc::leave_interrupt(int irq, uint32_t now_running) {
  nvic_.deactivate(irq);
  scs_.set_active_exception(now_running);
}

uint64_t Soc::cycles_before(Ns t) const {
  if (t == kNever) return UINT64_MAX;
  const Wide now = cpu_wide(), end = Wide{t} << 32;
  if (end <= now) return 0;
  const Wide n = (end - now - 1) / cycle_q_;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

void Soc::spend_far(uint64_t cycles) {
  const Wide t = cpu_wide() + Wide{cycles} * cycle_q_;
  advance_to(static_cast<Ns>(t >> 32), static_cast<uint32_t>(t));
}

uint64_t Soc::idle_polls_far(Ns next, uint64_t left) const {
  const Wide gap_q = (Wide{next} << 32) - cpu_wide();
  return static_cast<uint64_t>(std::min((gap_q - 1) / poll_q_, Wide{left}));
}

void Soc::advance_polls_far(uint64_t polls) {
  const Wide t = cpu_wide() + Wide{polls} * poll_q_;
  advance_to(static_cast<Ns>(t >> 32), static_cast<uint32_t>(t));
}

void Soc::hang(uint32_t addr) {
  throw Fault("firmware hangs: endless wait on " + hex(addr) + " with nothing pending");
}

void Soc::unmapped_wait(uint32_t addr) {
  throw Fault("bus fault: read of unmapped address " + hex(addr));
}

uint64_t Soc::keep_polling(const Page& pg, uint32_t addr, uint32_t mask, uint32_t expect,
                           bool differ, uint32_t max_polls) {
  const bool forever = max_polls == 0xFFFF'FFFFu;
  uint64_t left = (forever ? UINT64_MAX : max_polls) - 1;
  const uint32_t offset = addr - pg.base;
  while (left != 0) {
    // Nothing changes before the next event: the polls that end before it
    // would all read the same and are not made. After an interrupt the very
    // next poll is.
    uint64_t polls = 1;
    if (interrupt_ready()) {
      take_interrupts();
    } else {
      const Ns next = events_.next_time();
      if (forever && next == kNever) hang(addr);
      const uint64_t idle = idle_polls(next, left);
      if (idle == left) {
        advance_polls(idle);  // the bound runs out first
        return kTimedOut;
      }
      polls += idle;
    }
    advance_polls(polls);  // the last one lets the next event fire
    left -= polls;
    if (halted_) return kTimedOut;
    const uint32_t v = pg.open() ? pg.p->read(offset) : 0;
    if (!interrupt_ready() && (((v & mask) == expect) != differ)) return v;
  }
  return kTimedOut;
}

void Soc::cpu_spend(uint64_t cycles) {
  if (halted_) return;
  const Wide t = cpu_wide() + Wide{cycles} * cycle_q_;
  advance_to(static_cast<Ns>(t >> 32), static_cast<uint32_t>(t));
  if (interrupt_ready()) take_interrupts();
}

void Soc::set_irq_line(int irq, bool asserted) {
  nvic_.set_line(irq, asserted);
}

}  // namespace vsoc
