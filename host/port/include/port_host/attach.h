// Host back end: which virtual SoC the register-access layer talks to.
#pragma once

namespace vsoc {
class Soc;
}

namespace port::host {

// Routes every register access to `soc` (nullptr detaches).
void attach(vsoc::Soc* soc);

inline vsoc::Soc* attached_soc = nullptr;  // set by attach
[[noreturn]] void detached();              // throws vsoc::Fault

// The attached SoC; a Fault when there is none.
inline vsoc::Soc& soc() {
  if (attached_soc == nullptr) detached();
  return *attached_soc;
}

}  // namespace port::host
