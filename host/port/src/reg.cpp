#include "port/reg.h"

#include "port_host/attach.h"
#include "vsoc/fault.h"

namespace port::host {

void attach(vsoc::HostCpuPort* cpu) {
  attached_cpu = cpu;
}

void detached() {
  throw vsoc::Fault("register access with no virtual SoC attached");
}

}  // namespace port::host
