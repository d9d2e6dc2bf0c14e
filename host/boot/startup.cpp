// Start-up of the firmware as a host process: the reset handler runs as the
// first static constructor, main is entered through the linker's --wrap=main.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "drivers/clock_tree.h"
#include "host_costs/cpu_costs.h"
#include "mbed/console.h"
#include "mbed/hooks.h"
#include "port/reg.h"
#include "port_host/attach.h"
#include "port_host/machine.h"
#include "port_host/vectors.h"
#include "vsoc/fault.h"
#include "vsoc/host_cpu_port.h"

extern "C" int __real_main(int argc, char** argv);

namespace {

ssize_t console_cookie_write(void*, const char* data, size_t size) {
  mbed::console_write(data, size);
  return static_cast<ssize_t>(size);
}

// Standard output and standard error go to the serial console, unbuffered.
std::FILE* open_console_stream() {
  cookie_io_functions_t io{};
  io.write = console_cookie_write;
  std::FILE* f = fopencookie(nullptr, "w", io);
  if (f == nullptr) {
    std::fputs("corvane-sim: cannot connect standard output to the console\n", stderr);
    std::_Exit(1);
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

int fault_exit(const char* what) {
  std::fflush(stdout);
  return port::host::power_off(what);
}

__attribute__((constructor(101))) void host_reset(int argc, char** argv, char**) {
  try {
    vsoc::HostCpuPort& cpu = port::host::power_on(argc, argv);
    port::host::attach(&cpu);
    cpu.set_interrupt_handler(port::host::dispatch_irq);
    drivers::ClockTree::init_system_clock();
  } catch (const vsoc::Fault& f) {
    std::exit(fault_exit(f.what()));
  }
  stdout = open_console_stream();
  stderr = open_console_stream();
  // A fault inside a static constructor of the firmware ends here.
  std::set_terminate([] {
    const char* what = "firmware terminated";
    try {
      if (auto e = std::current_exception()) std::rethrow_exception(e);
    } catch (const vsoc::Fault& f) {
      std::_Exit(fault_exit(f.what()));
    } catch (const vsoc::Stopped&) {
      std::_Exit(port::host::power_off(nullptr));
    } catch (...) {
    }
    std::_Exit(fault_exit(what));
  });
}

}  // namespace

extern "C" int __wrap_main(int argc, char** argv) {
  try {
    port::host::cpu().spend(host_costs::kStartUpCycles);  // the start-up's code
    port::host::main_starting();
    mbed_sdk_init();
    mbed_main();
    __real_main(argc, argv);
    return port::host::power_off("main returned");
  } catch (const vsoc::Stopped&) {
    return port::host::power_off(nullptr);
  } catch (const vsoc::Fault& f) {
    return fault_exit(f.what());
  }
}
