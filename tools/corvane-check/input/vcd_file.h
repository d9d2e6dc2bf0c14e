// A Value Change Dump read through: its timescale, its one-bit wires and
// their changes. Refused: no header or no values after it, a byte of 0 (not
// text), a timescale that is not 1, 10 or 100 of s, ms, us, ns, ps or fs,
// time going backwards or past what a capture may last, wires that are
// never 0 or 1.
#pragma once

#include <cstdint>
#include <string>

#include "input/survey.h"

namespace check {

Survey survey_vcd(int fd, const std::string& path);

}  // namespace check
