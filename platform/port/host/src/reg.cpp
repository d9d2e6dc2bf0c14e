#include "port/reg.h"

#include "port/irq.h"
#include "port_host/attach.h"
#include "vsoc/soc.h"

namespace port {

namespace {
vsoc::Soc* g_soc = nullptr;
}

void host::attach(vsoc::Soc* soc) {
  g_soc = soc;
}

vsoc::Soc& host::soc() {
  if (g_soc == nullptr) throw vsoc::Fault("register access with no virtual SoC attached");
  return *g_soc;
}

uint32_t read(uint32_t addr) {
  return host::soc().cpu_read(addr);
}
void write(uint32_t addr, uint32_t value) {
  host::soc().cpu_write(addr, value);
}
bool wait(uint32_t addr, uint32_t mask, uint32_t expect, uint32_t max_polls) {
  return host::soc().cpu_wait(addr, mask, expect, max_polls);
}

bool irq_save() {
  return host::soc().irq_save();
}
void irq_restore(bool was_enabled) {
  host::soc().irq_restore(was_enabled);
}

}  // namespace port
