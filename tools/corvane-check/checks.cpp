#include "checks.h"

#include <algorithm>

#include "analysis/context.h"
#include "checks/families.h"

namespace check {

std::vector<CheckResult> run_checks(const Capture& capture, const Settings& settings) {
  std::vector<CheckResult> out;
  Context x(capture, settings, out);
  x.res = std::max<int64_t>(1, capture.resolution_ns());
  check_i2c(x);
  check_uart(x);
  check_d12(x);
  check_cross(x);
  return out;
}

}  // namespace check
