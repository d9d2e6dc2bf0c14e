// The Cortex-M3 core of a virtual chip (clock, NVIC, System Control Space,
// bus, interrupt entry) with the host build's CPU on it at the host build's
// costs, for tests that map the models they need on `bus`.
#pragma once

#include <cstdint>

#include "host_costs/cpu_costs.h"
#include "vsoc/bus.h"
#include "vsoc/clock.h"
#include "vsoc/host_cpu_port.h"
#include "vsoc/interrupt_entry.h"
#include "vsoc/nvic.h"
#include "vsoc/system_control_space.h"

namespace corvane::test {

struct HostCore {
  explicit HostCore(uint32_t cpu_hz) : clock(cpu_hz) {}

  vsoc::Clock clock;
  vsoc::Nvic nvic;
  vsoc::SystemControlSpace scs{nvic};
  vsoc::Bus bus{scs};
  vsoc::InterruptEntry interrupts{nvic, scs};
  vsoc::HostCpuPort cpu{clock, bus, interrupts, host_costs::kCpu};
};

}  // namespace corvane::test
