// Host back end: PRIMASK lives in the virtual CPU.
#pragma once

#include "port_host/attach.h"
#include "vsoc/soc.h"

namespace port {

inline bool irq_save() {
  return host::soc().irq_save();
}

inline void irq_restore(bool was_enabled) {
  host::soc().irq_restore(was_enabled);
}

}  // namespace port
