// Host back end: PRIMASK lives in the virtual CPU.
#pragma once

namespace port {

bool irq_save();
void irq_restore(bool was_enabled);

}  // namespace port
