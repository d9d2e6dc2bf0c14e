// Host back end: which virtual SoC the register-access layer talks to.
#pragma once

namespace vsoc {
class Soc;
}

namespace port::host {

// Routes every register access to `soc` (nullptr detaches).
void attach(vsoc::Soc* soc);
vsoc::Soc& soc();

}  // namespace port::host
