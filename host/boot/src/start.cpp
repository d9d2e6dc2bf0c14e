// The host build's start-up: the reset handler's steps on the virtual SoC.
#include <cstdint>

#include "drivers/clock_tree.h"
#include "host_boot/firmware.h"
#include "mbed/hooks.h"
#include "port/reg.h"
#include "port_host/attach.h"
#include "port_host/vectors.h"
#include "vsoc/soc.h"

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

// The start-up's code between register accesses (reset handler, clock
// bring-up, .data and .bss, the constructors), which the image runs before
// main: one figure, the lead the comparison measures between main's starts
// in the image and in the host build (0.123 ms, 2950 cycles at 24 MHz).
constexpr uint32_t kStartUpCodeCycles = 2950;

// The firmware's register accesses and interrupts go to the SoC while it runs.
class Attached {
 public:
  explicit Attached(vsoc::Soc& soc) : soc_(soc) {
    port::host::attach(&soc);
    soc.set_interrupt_handler(port::host::dispatch_irq);
  }
  ~Attached() {
    soc_.set_interrupt_handler(nullptr);
    port::host::attach(nullptr);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  vsoc::Soc& soc_;
};

}  // namespace

int run_firmware(vsoc::Soc& soc, const std::function<void()>& main_starting) {
  const Attached attached(soc);
  drivers::ClockTree::init_system_clock();
  for (const InitFunction* f = __start_corvane_firmware_init; f < __stop_corvane_firmware_init; ++f)
    (*f)();
  port::run_code(kStartUpCodeCycles);
  main_starting();
  mbed_sdk_init();
  mbed_main();
  return firmware_main();
}

}  // namespace host_boot
