#include "options/plot_format.h"

namespace sim {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() > suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

PlotFormat plot_format(const std::string& path) {
  // The file's own name, which needs something before its suffix.
  const std::string p = lower(path.substr(path.rfind('/') + 1));
  if (ends_with(p, ".png")) return PlotFormat::kPng;
  if (ends_with(p, ".svg")) return PlotFormat::kSvg;
  return PlotFormat::kNone;
}

}  // namespace sim
