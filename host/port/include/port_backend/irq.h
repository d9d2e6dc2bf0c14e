// Host back end: PRIMASK lives in the virtual CPU.
#pragma once

#include "port_host/attach.h"
#include "vsoc/host_cpu_port.h"

namespace port {

inline bool irq_save() {
  return host::cpu().irq_save();
}

inline void irq_restore(bool was_enabled) {
  host::cpu().irq_restore(was_enabled);
}

}  // namespace port
