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

Soc::Soc(uint32_t cpu_hz)
    : stop_(events_, [this] {
        halted_ = true;
        throw Stopped{};
      }) {
  set_cpu_hz(cpu_hz);
  nvic_page_ = Page{&nvic_, Nvic::kBase, {}};
}

void Soc::set_cpu_hz(uint32_t hz) {
  cpu_hz_ = hz;
  cycle_q_ = cycle_q_for(hz);
  access_q_ = uint64_t{kAccessCycles} * cycle_q_;
  poll_q_ = uint64_t{kPollCycles} * cycle_q_;
}

void Soc::map(uint32_t base, uint32_t size, Peripheral& p, ClockGate gate) {
  if (base < stm32::kPeriphBase || (base & ((1u << kPageShift) - 1)) != 0 || size == 0 ||
      base - stm32::kPeriphBase + size > (kPeriphPages << kPageShift))
    throw std::invalid_argument("cannot map a peripheral at " + hex(base));
  for (uint32_t a = base; a < base + size; a += 1u << kPageShift)
    periph_[(a - stm32::kPeriphBase) >> kPageShift] = Page{&p, base, gate};
}

const Soc::Page& Soc::page(uint32_t addr) const {
  const uint32_t off = addr - stm32::kPeriphBase;
  if (off < (kPeriphPages << kPageShift)) return periph_[off >> kPageShift];
  if (addr >= stm32::kNvicIser && addr < stm32::kNvicIser + 0x400) return nvic_page_;
  return unmapped_;
}

void Soc::advance_through_events(Fixed target_q) {
  for (;;) {
    const Ns t = events_.next_time();
    if (t > static_cast<Ns>(target_q >> 32)) break;
    const Fixed tq = Fixed{t} << 32;
    if (tq > cpu_q_) cpu_q_ = tq;
    now_ = t;
    events_.fire_next();
    if (interrupt_ready()) {
      const Fixed before = cpu_q_;
      take_interrupts();
      target_q += cpu_q_ - before;
    }
  }
  cpu_q_ = std::max(cpu_q_, target_q);
  sync_now();
}

void Soc::take_interrupts() {
  for (;;) {
    if (primask_ || held_ || halted_) return;
    const int irq = nvic_.next_to_take(running_priority_);
    if (irq < 0) return;
    const int preempted = running_priority_;
    nvic_.activate(irq);
    running_priority_ = nvic_.priority(irq);
    ++interrupts_;
    advance(Fixed{kExceptionEntryCycles} * cycle_q_);
    if (handler_) handler_(irq);
    advance(Fixed{kExceptionReturnCycles} * cycle_q_);
    nvic_.deactivate(irq);
    running_priority_ = preempted;
  }
}

uint32_t Soc::cpu_read(uint32_t addr) {
  if (halted_) return 0;
  advance(access_q_);
  ++accesses_;
  const Page& pg = page(addr);
  if (pg.p == nullptr) throw Fault("bus fault: read of unmapped address " + hex(addr));
  if (!pg.gate.open()) return 0;
  const uint32_t v = pg.p->read(addr - pg.base);
  if (interrupt_ready()) take_interrupts();
  return v;
}

void Soc::cpu_write(uint32_t addr, uint32_t value) {
  if (halted_) return;
  advance(access_q_);
  ++accesses_;
  const Page& pg = page(addr);
  if (pg.p == nullptr) throw Fault("bus fault: write of unmapped address " + hex(addr));
  if (pg.gate.open()) pg.p->write(addr - pg.base, value);
  if (interrupt_ready()) take_interrupts();
}

bool Soc::cpu_wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls) {
  if (halted_) return false;
  const Page& pg = page(addr);
  if (pg.p == nullptr) throw Fault("bus fault: read of unmapped address " + hex(addr));
  const uint32_t offset = addr - pg.base;
  const bool forever = max_polls == 0xFFFF'FFFFu;
  uint64_t left = forever ? UINT64_MAX : max_polls;
  while (left != 0) {
    advance(poll_q_);
    --left;
    ++accesses_;
    if (halted_) return false;
    const uint32_t v = pg.gate.open() ? pg.p->read(offset) : 0;
    if (interrupt_ready()) {
      take_interrupts();
      continue;  // the handler may have changed what we poll
    }
    if ((v & mask) == expect) return true;
    // Nothing changes before the next event: skip the polls that end before it.
    const Ns next = events_.next_time();
    if (next == kNever) {
      if (forever)
        throw Fault("firmware hangs: endless wait on " + hex(addr) + " with nothing pending");
      cpu_q_ += Fixed{left} * poll_q_;
      sync_now();
      return false;
    }
    const Fixed next_q = Fixed{next} << 32;
    if (next_q > cpu_q_ + poll_q_) {
      const Fixed gap = next_q - cpu_q_ - 1;
      uint64_t skip = (gap >> 64) == 0 ? static_cast<uint64_t>(gap) / poll_q_
                                       : static_cast<uint64_t>(gap / poll_q_);
      if (skip > left) skip = left;
      cpu_q_ += Fixed{skip} * poll_q_;
      left -= skip;
      sync_now();
    }
  }
  return false;
}

void Soc::cpu_spend(uint64_t cycles) {
  if (halted_) return;
  advance(Fixed{cycles} * cycle_q_);
  if (interrupt_ready()) take_interrupts();
}

bool Soc::irq_save() {
  const bool was_enabled = !primask_;
  if (!halted_) advance(Fixed{cycle_q_});
  primask_ = true;
  return was_enabled;
}

void Soc::irq_restore(bool was_enabled) {
  if (!was_enabled) return;
  primask_ = false;
  if (halted_) return;
  advance(Fixed{cycle_q_});
  if (nvic_.any_ready()) take_interrupts();
}

void Soc::set_irq_line(int irq, bool asserted) {
  nvic_.set_line(irq, asserted);
}

}  // namespace vsoc
