// The characters on the console's TX as lines, each up to its '\n'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"

namespace check {

struct Line {
  int64_t start_ns = 0, end_ns = 0;
  std::string text;  // '?' for a character that could not be read
  std::vector<const UartChar*> chars;
  bool valid = false;  // a report line as the firmware prints it
};

// The lines of the capture in time order. The first burst is left out when
// the capture's start cuts it; a last line cut by its end is kept only when
// it cannot be the beginning of a report line.
std::vector<Line> console_lines(const Capture& c);

// Whether the first of `lines` is the board's first since power-on: nothing
// on TX before it, and it starts 1.1 s after main's start (the stream's
// first frame, where the capture shows the bus quiet before it) or, without
// that, after the capture's first sample plus at most the start-up.
bool first_line_at_power_on(const Capture& c, const std::vector<Line>& lines);

}  // namespace check
