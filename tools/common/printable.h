// Text from the user or from a capture, made safe for a one-line message:
// \r and \n as such, every other byte outside printable ASCII as \xNN.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// All of `s`, escaped.
std::string escaped(std::string_view s);
// A whole message line escaped and cut to its first `max` bytes (then "...").
std::string printable(std::string_view line, size_t max = 300);

}  // namespace common
