#include "session/host_run.h"

#include "host_boot/firmware.h"
#include "vsoc/fault.h"

namespace sim {

RunOutcome run_host_firmware(vsoc::Soc& soc, bool& main_started) {
  try {
    host_boot::run_firmware(soc, [&main_started] { main_started = true; });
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
