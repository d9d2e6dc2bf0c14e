// Host back end: the CPU the register-access layer talks to. This pointer
// is the host build's one way from the firmware to the board.
#pragma once

namespace vsoc {
class HostCpuPort;
}

namespace port::host {

// Routes every register access to `cpu` (nullptr detaches).
void attach(vsoc::HostCpuPort* cpu);

inline vsoc::HostCpuPort* attached_cpu = nullptr;  // set by attach
[[noreturn]] void detached();                      // throws vsoc::Fault

// The attached CPU; a Fault when there is none.
inline vsoc::HostCpuPort& cpu() {
  if (attached_cpu == nullptr) detached();
  return *attached_cpu;
}

}  // namespace port::host
