// The checks a family at a time, in the order their results are listed:
// each family adds its checks' results to the context, and what it
// measures for the families after it.
#pragma once

#include "analysis/context.h"

namespace check {

// The DAC frames on SCL and SDA (sets the DAC frame's length).
void check_i2c(Context& x);
// The console's characters and report lines on TX (sets the lines).
void check_uart(Context& x);
// The PWM on D12 (sets its duty's steps).
void check_d12(Context& x);
// How the three line up.
void check_cross(Context& x);

}  // namespace check
