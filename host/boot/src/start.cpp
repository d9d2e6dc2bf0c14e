// The host build's start-up: the reset handler's steps on the virtual SoC.
#include <cstdint>

#include "drivers/clock_tree.h"
#include "host_boot/firmware.h"
#include "host_costs/cpu_costs.h"
#include "mbed/hooks.h"
#include "port/reg.h"
#include "port_host/attach.h"
#include "port_host/vectors.h"
#include "vsoc/host_cpu_port.h"

// The firmware object's main and its static constructors: its .init_array,
// renamed to a section of its own whose bounds the linker provides (weak:
// none without constructors).
int firmware_main() asm("corvane_firmware_main");
extern "C" {
using InitFunction = void (*)();
extern const InitFunction __start_corvane_firmware_init[] __attribute__((weak));
extern const InitFunction __stop_corvane_firmware_init[] __attribute__((weak));
}

namespace host_boot {

namespace {

// The firmware's register accesses and interrupts go to the SoC while it runs.
class Attached {
 public:
  explicit Attached(vsoc::HostCpuPort& cpu) : cpu_(cpu) {
    port::host::attach(&cpu);
    cpu.set_interrupt_handler(port::host::dispatch_irq);
  }
  ~Attached() {
    cpu_.set_interrupt_handler(nullptr);
    port::host::attach(nullptr);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  vsoc::HostCpuPort& cpu_;
};

}  // namespace

int run_firmware(vsoc::HostCpuPort& cpu, const std::function<void()>& main_starting) {
  const Attached attached(cpu);
  drivers::ClockTree::init_system_clock();
  for (const InitFunction* f = __start_corvane_firmware_init; f < __stop_corvane_firmware_init; ++f)
    (*f)();
  cpu.spend(host_costs::kStartUpCycles);  // the start-up's code
  main_starting();
  mbed_sdk_init();
  mbed_main();
  return firmware_main();
}

}  // namespace host_boot
