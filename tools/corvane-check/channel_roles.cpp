#include "channel_roles.h"

#include <vector>

#include "checks.h"

namespace check {

namespace {

enum class Role { kI2c, kTx, kD12, kNone };

const char* role_text(Role r) {
  switch (r) {
    case Role::kI2c:
      return "an I2C line";
    case Role::kTx:
      return "the console's TX (9600 baud)";
    case Role::kD12:
      return "D12's PWM (50 Hz)";
    case Role::kNone:
      break;
  }
  return "";
}

// What the edges of `c` look like over `seconds` of capture.
Role looks_like(const ChannelEdges& c, double seconds) {
  const double per_s = seconds > 0 ? static_cast<double>(c.edges) / seconds : 0;
  // A bus at 100 kHz: bursts of 5 us half periods, thousands of edges a second.
  if (c.edges >= 1000 && per_s >= 5000 && c.shortest_ns <= 12'000) return Role::kI2c;
  // Report lines: bits of 104 us, a second without an edge between lines.
  if (c.edges >= 20 && c.shortest_ns >= 80'000 && c.shortest_ns <= 130'000 &&
      c.longest_ns >= 500'000'000)
    return Role::kTx;
  // 50 Hz: an edge at least every 20 ms (100 ms at a duty of 0).
  if (c.edges >= 20 && per_s >= 20 && per_s <= 150 && c.longest_ns <= 150'000'000)
    return Role::kD12;
  return Role::kNone;
}

}  // namespace

std::string mixed_up_channels(const Survey& survey, const Channels& ch) {
  const double seconds = static_cast<double>(survey.end_ns - survey.first_ns) / 1e9;
  struct Given {
    const char* role;
    const std::string& name;
    Role expected;
  };
  const Given given[] = {{"SCL", ch.scl, Role::kI2c},
                         {"SDA", ch.sda, Role::kI2c},
                         {"TX", ch.tx, Role::kTx},
                         {"D12", ch.d12, Role::kD12}};
  std::vector<std::string> found;
  for (const Given& g : given) {
    const ChannelEdges* c = g.name.empty() ? nullptr : survey.channel(g.name);
    if (c == nullptr) continue;
    const Role is = looks_like(*c, seconds);
    if (is != Role::kNone && is != g.expected)
      found.push_back(std::string("the channel given as ") + g.role + " (" + g.name +
                      ") looks like " + role_text(is));
  }
  const ChannelEdges* scl = ch.scl.empty() ? nullptr : survey.channel(ch.scl);
  const ChannelEdges* sda = ch.sda.empty() ? nullptr : survey.channel(ch.sda);
  // Sampled slower than 4x SCL, SCL's pulses alias: no telling then.
  if (scl != nullptr && sda != nullptr && survey.samplerate_hz >= kI2cMinRateHz &&
      looks_like(*scl, seconds) == Role::kI2c && looks_like(*sda, seconds) == Role::kI2c &&
      scl->edges < sda->edges)
    found.push_back("the channel given as SCL (" + ch.scl +
                    ") changes less often than the one "
                    "given as SDA (" +
                    ch.sda + "), which a bus's clock never does");
  if (found.empty()) return {};
  std::string line = "channels given the wrong way round? ";
  for (size_t i = 0; i < found.size(); ++i) line += (i == 0 ? "" : "; ") + found[i];
  return line + " (name them with --scl, --sda, --tx, --d12)";
}

}  // namespace check
