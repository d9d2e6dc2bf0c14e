// Figures as the tools print them: printf's formatting into a string, and
// times in ns as seconds.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// printf's formatting, of any length.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// `ns` in seconds with `decimals` decimals and the unit: "1.100455 s".
std::string seconds(int64_t ns, int decimals);

}  // namespace common
