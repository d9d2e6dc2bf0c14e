#include "vsoc/host_cpu_port.h"

#include "vsoc/fault.h"
#include "vsoc/hex.h"

namespace vsoc {

HostCpuPort::HostCpuPort(Clock& clock, const Bus& bus, InterruptEntry& interrupts, Costs costs)
    : clock_(clock), bus_(bus), nvic_(interrupts.nvic()), interrupts_(interrupts), costs_(costs) {
  cycle_length_changed();
  clock_.attach(this);
}

HostCpuPort::~HostCpuPort() {
  clock_.attach(nullptr);
}

void HostCpuPort::cycle_length_changed() {
  access_q_ = uint64_t{costs_.access_cycles} * clock_.cycle_q();
  poll_q_ = uint64_t{costs_.poll_cycles} * clock_.cycle_q();
  poll_ = Divisor(poll_q_);
}

ClockedCpu::Wide HostCpuPort::after_event() {
  const Wide before = clock_.now_wide();
  take_interrupts();
  return clock_.now_wide() - before;
}

void HostCpuPort::take_interrupts() {
  SystemControlSpace& scs = interrupts_.scs();
  for (;;) {
    if (clock_.halted()) return;
    const int preempted = running_priority_;
    const uint32_t outer = scs.active_exception();
    const int irq = interrupts_.enter(running_priority_);
    if (irq < 0) return;
    running_priority_ = nvic_.priority(irq);
    clock_.advance(InterruptEntry::kEntryCycles * clock_.cycle_q());
    if (handler_) handler_(irq);
    clock_.advance(InterruptEntry::kReturnCycles * clock_.cycle_q());
    interrupts_.leave(irq, outer);
    running_priority_ = preempted;
  }
}

uint64_t HostCpuPort::idle_polls_far(Ns next, uint64_t left) const {
  const Wide gap_q = (Wide{next} << 32) - clock_.now_wide();
  return static_cast<uint64_t>(std::min((gap_q - 1) / poll_q_, Wide{left}));
}

void HostCpuPort::hang(uint32_t addr) {
  throw Fault("firmware hangs: endless wait on " + hex(addr) + " with nothing pending");
}

}  // namespace vsoc
