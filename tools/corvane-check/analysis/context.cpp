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

bool Context::readable(const std::vector<std::string>& names, const Needs& needs) {
  if (!needs.channels) {
    skip_all(names, needs.no_channels);
    return false;
  }
  if (c.samplerate_hz >= needs.min_rate_hz) return true;
  const std::string min_rate = *needs.min_rate_is == '\0'
                                   ? format("%.0f Hz", needs.min_rate_hz)
                                   : format("%s (%.0f Hz)", needs.min_rate_is, needs.min_rate_hz);
  skip_all(names, format("sample rate %.0f Hz is below %s", c.samplerate_hz, min_rate.c_str()));
  return false;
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
