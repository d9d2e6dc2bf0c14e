#include "options/values.h"

namespace sim {

namespace {

constexpr vsoc::Ns kMaxDuration = 1'000'000 * vsoc::kS;  // about 11.6 days

struct Decimal {
  uint64_t whole = 0;
  uint64_t frac = 0;  // the first `frac_digits` decimals
  unsigned frac_digits = 0;
  std::string_view rest;  // what follows the number
};

// Unsigned decimal "123", "1.5", ".5"; at most 12 integer digits, 9 decimals kept.
std::optional<Decimal> parse_decimal(std::string_view s) {
  Decimal d;
  size_t k = 0;
  unsigned whole_digits = 0;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
    if (++whole_digits > 12) return std::nullopt;
    d.whole = d.whole * 10 + static_cast<uint64_t>(s[k++] - '0');
  }
  bool any = whole_digits > 0;
  if (k < s.size() && s[k] == '.') {
    ++k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
      any = true;
      if (d.frac_digits < 9) {
        d.frac = d.frac * 10 + static_cast<uint64_t>(s[k] - '0');
        ++d.frac_digits;
      }
      ++k;
    }
  }
  if (!any) return std::nullopt;
  d.rest = s.substr(k);
  return d;
}

uint64_t pow10(unsigned n) {
  uint64_t p = 1;
  while (n--) p *= 10;
  return p;
}

// whole.frac x scale, truncated.
uint64_t scaled(const Decimal& d, uint64_t scale) {
  return d.whole * scale + d.frac * scale / pow10(d.frac_digits);
}

}  // namespace

std::optional<vsoc::Ns> parse_duration(std::string_view text) {
  const auto d = parse_decimal(text);
  if (!d) return std::nullopt;
  uint64_t unit;
  if (d->rest == "us")
    unit = vsoc::kUs;
  else if (d->rest == "ms")
    unit = vsoc::kMs;
  else if (d->rest == "s")
    unit = vsoc::kS;
  else if (d->rest == "min")
    unit = 60 * vsoc::kS;
  else
    return std::nullopt;
  if (d->whole > kMaxDuration / unit) return std::nullopt;
  return scaled(*d, unit);
}

std::optional<uint64_t> parse_microvolts(std::string_view text) {
  const auto d = parse_decimal(text);
  if (!d || !d->rest.empty() || d->whole > 1000) return std::nullopt;
  return scaled(*d, 1'000'000);
}

std::optional<double> parse_si(std::string_view text, std::string_view unit) {
  const auto d = parse_decimal(text);
  if (!d) return std::nullopt;
  std::string_view rest = d->rest;
  if (!unit.empty() && rest.size() >= unit.size() && rest.substr(rest.size() - unit.size()) == unit)
    rest.remove_suffix(unit.size());
  double scale = 1;
  if (!rest.empty()) {
    constexpr std::string_view kPrefixes = "pnumkMG";
    const size_t k = kPrefixes.find(rest[0]);
    if (rest.size() != 1 || k == std::string_view::npos) return std::nullopt;
    constexpr double kScales[] = {1e-12, 1e-9, 1e-6, 1e-3, 1e3, 1e6, 1e9};
    scale = kScales[k];
  }
  const double v = (static_cast<double>(d->whole) +
                    static_cast<double>(d->frac) / static_cast<double>(pow10(d->frac_digits))) *
                   scale;
  if (!(v > 0)) return std::nullopt;
  return v;
}

std::optional<uint32_t> parse_whole(std::string_view text, uint32_t max) {
  const auto d = parse_decimal(text);
  if (!d || !d->rest.empty() || text.find('.') != std::string_view::npos || d->whole > max)
    return std::nullopt;
  return static_cast<uint32_t>(d->whole);
}

namespace {

void put_escaped(std::string& out, std::string_view s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

}  // namespace

std::string shown(std::string_view token) {
  constexpr size_t kMax = 40;
  std::string out = "'";
  put_escaped(out, token.substr(0, kMax));
  out += token.size() > kMax ? "'..." : "'";
  return out;
}

std::string printable(std::string_view line, size_t max) {
  std::string out;
  put_escaped(out, line.substr(0, max));
  if (line.size() > max) out += "...";
  return out;
}

bool parse_a0_from(std::string_view text, Options& o) {
  if (text == "dac") {
    o.a0_from = Options::A0From::kDac;
    return true;
  }
  constexpr std::string_view kRc = "pwm-rc:";
  if (text.substr(0, kRc.size()) != kRc) return false;
  text.remove_prefix(kRc.size());
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto r = parse_si(text.substr(0, comma), "ohm");
  const auto c = parse_si(text.substr(comma + 1), "F");
  if (!r || !c || *r > 1e12 || *c > 1e3) return false;
  o.a0_from = Options::A0From::kPwmRc;
  o.rc_ohms = *r;
  o.rc_farads = *c;
  return true;
}

std::optional<uint8_t> parse_event_kinds(std::string_view text) {
  uint8_t mask = 0;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    if (name == "i2c")
      mask |= kEventI2c;
    else if (name == "dac")
      mask |= kEventDac;
    else if (name == "pwm")
      mask |= kEventPwm;
    else if (name == "console")
      mask |= kEventConsole;
    else if (name == "step")
      mask |= kEventStep;
    else
      return std::nullopt;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

}  // namespace sim
