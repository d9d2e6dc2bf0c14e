// The host firmware: src/main.cpp, the firmware's API and drivers and the
// host back end they are compiled against, linked into this program as one
// object that starts nothing by itself (see host/CMakeLists.txt). The firmware
// is the process, as on the chip: run_firmware is its reset.
#pragma once

#include <functional>

namespace vsoc {
class HostCpuPort;
}

namespace host_boot {

// Starts the firmware on the host CPU `cpu` as the chip's reset handler starts the image:
// the clock tree, the firmware's static constructors in order, the start-up's
// code (its cycles), then `main_starting`, mbed_sdk_init, mbed_main and main.
// Returns main's value if main returns (on the chip it does not); throws what
// the firmware's run throws: vsoc::Stopped when the run is ended, vsoc::Fault.
// Once a process: the constructors build the firmware's static objects, which
// last as long as the process (their destructors never run, as on the chip).
int run_firmware(vsoc::HostCpuPort& cpu, const std::function<void()>& main_starting);

}  // namespace host_boot
