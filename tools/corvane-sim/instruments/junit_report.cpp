#include "instruments/junit_report.h"

#include <cstdio>

namespace sim {

namespace {

// Text for an attribute: XML's special characters as entities, control
// bytes (which XML 1.0 cannot hold) and bytes above ASCII (which may not be
// UTF-8) as \xHH.
std::string attribute(const std::string& s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string seconds(vsoc::Ns t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9f", static_cast<double>(t) / 1e9);
  return buf;
}

}  // namespace

std::string junit_xml(const JunitRun& run, const std::vector<Expectations::Result>& results) {
  using Verdict = Expectations::Verdict;
  unsigned failures = 0, skipped = 0;
  for (const auto& r : results) {
    failures += r.verdict == Verdict::kFailed;
    skipped += r.verdict == Verdict::kNotJudged;
  }
  const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" + seconds(run.simulated) + "\"";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites name=\"corvane-sim\"" + counts + ">\n";
  x += "  <testsuite name=\"" + attribute(run.name) + "\"" + counts + ">\n";
  x += "    <properties>\n";
  x += "      <property name=\"firmware\" value=\"" + attribute(run.firmware) + "\"/>\n";
  x += "    </properties>\n";
  for (const auto& r : results) {
    x += "    <testcase classname=\"" + attribute(r.spec.file) + "\" name=\"" +
         attribute(r.spec.where() + ": " + r.spec.step) + "\" time=\"" + seconds(r.spec.span) +
         "\"";
    if (r.verdict == Verdict::kFailed) {
      const std::string message = attribute(Expectations::failure_message(r));
      x += ">\n      <failure type=\"expectation\" message=\"" + message + "\">" + message +
           "</failure>\n    </testcase>\n";
    } else if (r.verdict == Verdict::kNotJudged) {
      x += ">\n      <skipped message=\"" +
           attribute("not judged: the window ends at " + seconds(r.spec.end()) + " s; " +
                     run.not_judged) +
           "\"/>\n    </testcase>\n";
    } else {
      x += "/>\n";
    }
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

}  // namespace sim
