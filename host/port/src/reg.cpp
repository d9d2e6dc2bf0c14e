#include "port/reg.h"

#include "port_host/attach.h"
#include "vsoc/soc.h"

namespace port::host {

void attach(vsoc::Soc* soc) {
  attached_soc = soc;
}

void detached() {
  throw vsoc::Fault("register access with no virtual SoC attached");
}

}  // namespace port::host
