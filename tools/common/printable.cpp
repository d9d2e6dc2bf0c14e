#include "printable.h"

namespace common {

std::string escaped(std::string_view s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c > 0x7E) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string printable(std::string_view line, size_t max) {
  std::string out = escaped(line.substr(0, max));
  if (line.size() > max) out += "...";
  return out;
}

}  // namespace common
