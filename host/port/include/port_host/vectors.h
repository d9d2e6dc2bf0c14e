// Host back end: the device interrupt vectors, by IRQ number.
#pragma once

namespace port::host {

// Runs the handler of device interrupt `irq` (the virtual CPU's exception entry).
void dispatch_irq(int irq);

}  // namespace port::host
