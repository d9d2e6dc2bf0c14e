#include "analysis/context.h"

namespace check {

CheckResult& Context::add(const std::string& name) {
  CheckResult r;
  r.name = name;
  out.push_back(std::move(r));
  return out.back();
}

void Context::skip_all(const std::vector<std::string>& names, const std::string& why) {
  for (const auto& n : names) add(n).figure = why;
}

std::string rate_text(double hz) {
  return hz >= 1e6   ? format("%g MHz", hz / 1e6)
         : hz >= 1e3 ? format("%g kHz", hz / 1e3)
                     : format("%g Hz", hz);
}

bool Context::readable(const std::vector<std::string>& names, const Needs& needs,
                       std::string& why) {
  if (!needs.channels) {
    why = needs.no_channels;
  } else if (c.samplerate_hz < needs.min_rate_hz) {
    const std::string min_rate =
        *needs.min_rate_is == '\0'
            ? rate_text(needs.min_rate_hz)
            : format("%s (%s)", needs.min_rate_is, rate_text(needs.min_rate_hz).c_str());
    why = "sample rate " + rate_text(c.samplerate_hz) + " is below " + min_rate;
  } else {
    return true;
  }
  skip_all(names, why);
  return false;
}

std::string Context::cannot_cross(
    const std::vector<std::pair<const char*, const std::string*>>& families,
    const char* channels_needed) const {
  for (const auto& [wires, why] : families) {
    if (why->empty()) continue;
    if (why->rfind("sample rate", 0) == 0) return std::string(wires) + ": " + *why;
    return channels_needed;
  }
  return {};
}

void pass(CheckResult& r, std::string figure) {
  r.result = Result::kPass;
  r.figure = std::move(figure);
}

void fail(CheckResult& r, std::string figure, std::string detail) {
  r.result = Result::kFail;
  r.figure = std::move(figure);
  r.detail = std::move(detail);
}

}  // namespace check
