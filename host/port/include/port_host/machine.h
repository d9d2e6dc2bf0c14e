// Host back end: the program that runs the firmware as a process supplies the
// machine it runs on. The start-up code calls these in this order.
#pragma once

namespace vsoc {
class HostCpuPort;
}

namespace port::host {

// Power-on, before any static constructor of the firmware: builds the virtual
// board from the command line (or exits) and returns the CPU the firmware
// runs on.
vsoc::HostCpuPort& power_on(int argc, char** argv);
// After the static constructors and before the start-up hooks and main.
void main_starting();
// The run has ended (`fault` is null) or the firmware faulted; returns the
// process's exit status.
int power_off(const char* fault);

}  // namespace port::host
