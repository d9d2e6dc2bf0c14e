// A least-squares line through measured points.
#pragma once

#include <vector>

namespace check {

// y = a + b x, and the largest distance of a point from it.
struct Fit {
  double a = 0, b = 0, residual = 0;
};

Fit fit_line(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace check
