#include "session/host_run.h"

#include "host_boot/firmware.h"
#include "host_costs/cpu_costs.h"
#include "vsoc/fault.h"
#include "vsoc/host_cpu_port.h"
#include "vsoc/stm32l152re.h"

namespace sim {

RunOutcome run_host_firmware(vsoc::Stm32l152re& chip, bool& main_started) {
  vsoc::HostCpuPort cpu(chip.clock, chip.bus, chip.interrupts, host_costs::kCpu);
  try {
    host_boot::run_firmware(cpu, [&main_started] { main_started = true; });
    return {"main returned"};
  } catch (const vsoc::Stopped&) {
    return {};
  } catch (const vsoc::Fault& f) {
    return {f.what()};
  } catch (...) {
    return {"firmware terminated"};
  }
}

}  // namespace sim
