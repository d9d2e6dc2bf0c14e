#include "comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#include "figures.h"

namespace compare {

namespace {

using common::format;

// The reading of a report line ("The analog input is :1650mv\r\n"), if it is one.
std::optional<int> reading_of(const std::string& line) {
  static constexpr std::string_view kHead = "The analog input is :", kTail = "mv\r";
  if (line.size() <= kHead.size() + kTail.size() || line.compare(0, kHead.size(), kHead) != 0 ||
      line.compare(line.size() - kTail.size(), kTail.size(), kTail) != 0)
    return std::nullopt;
  const std::string digits = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(digits);
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The image's console with each report line whose reading is within the
// tolerance of the host's replaced by the host's line; how many differed,
// and the largest difference.
struct Readings {
  std::string console;
  int apart = 0, largest_mv = 0;
};

Readings within_readings(const Run& host, const Run& image, const Tolerance& tolerance) {
  const std::vector<std::string> a = split_lines(host.console), b = split_lines(image.console);
  Readings r;
  for (size_t k = 0; k < b.size(); ++k) {
    std::string line = b[k];
    if (k < a.size() && a[k] != b[k] && k < host.reports_ns.size()) {
      const auto x = reading_of(a[k]), y = reading_of(b[k]);
      if (x && y && std::abs(*x - *y) <= tolerance.reading_mv(host.reports_ns[k])) {
        ++r.apart;
        r.largest_mv = std::max(r.largest_mv, std::abs(*x - *y));
        line = a[k];
      }
    }
    r.console += line;
    if (k + 1 < b.size() || image.console.ends_with('\n')) r.console += '\n';
  }
  return r;
}

// A time of a run, to the nanosecond.
std::string at_time(int64_t ns) {
  return " at " + common::seconds(ns, 9);
}

std::string describe(const Run::Frame& f) {
  std::string s = format("0x%02X ", f.addr) + f.rw + " [";
  for (size_t k = 0; k < f.data.size(); ++k) s += format("%s0x%02X", k ? ", " : "", f.data[k]);
  return s + ']' + (f.ack ? "" : " NACK");
}

// The same frame of the firmware's stream: the same address and direction,
// and the same bytes as far as both went (a NACK ends a frame early).
bool same_frame(const Run::Frame& a, const Run::Frame& b) {
  const size_t n = std::min(a.data.size(), b.data.size());
  return a.addr == b.addr && a.rw == b.rw &&
         std::equal(a.data.begin(), a.data.begin() + n, b.data.begin());
}

// The first k below n where `same(k)` does not hold, n if none.
size_t first_difference(size_t n, auto same) {
  size_t k = 0;
  while (k < n && same(k)) ++k;
  return k;
}

std::string label(const char* name) {
  std::string s = std::string("  ") + name;
  s.resize(18, ' ');
  return s;
}

std::string count_tail(size_t host, size_t image, const char* unit) {
  if (host == image) return "";
  const bool host_more = host > image;
  return " (the " + std::string(host_more ? "host build's" : "image's") + " run has " +
         std::to_string(host_more ? host - image : image - host) + " more " + unit + " at its end)";
}

// One quantity's line, and whether the two runs agree on it.
struct Quantity {
  std::string line;
  bool agree = true;
};

// A timing within its tolerance, or marked as not.
Quantity judged(std::string line, bool too_far) {
  if (!too_far) return {std::move(line)};
  return {line + ": too far apart", false};
}

// I2C frames, in order, as far as both runs went.
Quantity compare_frames(const Run& host, const Run& image) {
  const auto& a = host.frames;
  const auto& b = image.frames;
  const size_t frames = std::min(a.size(), b.size());
  const size_t k = first_difference(frames, [&](size_t i) { return same_frame(a[i], b[i]); });
  if (k < frames)
    return {label("I2C frames") + "differ at frame " + std::to_string(k + 1) + ": host " +
                describe(a[k]) + at_time(a[k].t_ns) + ", image " + describe(b[k]) +
                at_time(b[k].t_ns),
            false};
  size_t acks_differ = 0;
  for (size_t i = 0; i < frames; ++i) acks_differ += a[i].ack != b[i].ack;
  std::string acks;
  if (acks_differ != 0)
    acks = "; " + std::to_string(acks_differ) +
           " acknowledged in one run only (a DAC step at a fixed time met the two streams at "
           "different frames)";
  return {label("I2C frames") + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
          ": the same in order" + count_tail(a.size(), b.size(), "frames") + acks};
}

// Where the consoles first differ: byte `at_byte` of the `bytes` both have, or
// past them when one run has more lines.
std::string console_difference(const Run& host, const Run& image, size_t at_byte, size_t bytes) {
  const auto line = static_cast<size_t>(std::count(
      host.console.begin(), host.console.begin() + static_cast<std::ptrdiff_t>(at_byte), '\n'));
  if (at_byte >= bytes)
    return "the same bytes, but " + std::to_string(host.reports_ns.size()) + " and " +
           std::to_string(image.reports_ns.size()) + " lines";
  std::string when;
  if (line < host.reports_ns.size()) when = " (host line" + at_time(host.reports_ns[line]) + ")";
  return "differs at byte " + std::to_string(at_byte + 1) + ", line " + std::to_string(line + 1) +
         when;
}

// The console's bytes, but for readings within A0's change.
Quantity compare_console(const Run& host, const Run& image, const Tolerance& tolerance) {
  const Readings r =
      tolerance.reading_mv ? within_readings(host, image, tolerance) : Readings{image.console};
  const size_t bytes = std::min(host.console.size(), r.console.size());
  const size_t at_byte = static_cast<size_t>(
      std::mismatch(host.console.begin(), host.console.begin() + bytes, r.console.begin()).first -
      host.console.begin());
  if (at_byte < bytes || host.reports_ns.size() != image.reports_ns.size())
    return {label("console") + console_difference(host, image, at_byte, bytes), false};
  std::string readings;
  if (r.apart > 0)
    readings = ", but " + std::to_string(r.apart) + " reading" + (r.apart == 1 ? "" : "s") +
               " up to " + std::to_string(r.largest_mv) +
               " mV apart, within A0's change over the report tolerance";
  return {label("console") + std::to_string(host.console.size()) + " and " +
          std::to_string(image.console.size()) + " bytes: the same" + readings +
          count_tail(host.console.size(), image.console.size(), "bytes")};
}

// D12's high times, one per change, in order.
Quantity compare_high_times(const Run& host, const Run& image) {
  const auto& a = host.high_ns;
  const auto& b = image.high_ns;
  const size_t changes = std::min(a.size(), b.size());
  const size_t k = first_difference(changes, [&](size_t i) { return a[i] == b[i]; });
  if (k < changes)
    return {label("PWM high times") + "differ at change " + std::to_string(k + 1) + ": host " +
                std::to_string(a[k]) + " ns" + at_time(host.pwm_ns[k]) + ", image " +
                std::to_string(b[k]) + " ns" + at_time(image.pwm_ns[k]),
            false};
  return {label("PWM high times") + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
          " changes: the same sequence" + count_tail(a.size(), b.size(), "changes")};
}

// Start-up: the clock bring-up's bounded waits take the CPU's time.
Quantity show_startup(const Run& host, const Run& image) {
  return {label("start-up") + format("main starts %.3f and %.3f ms after reset",
                                     static_cast<double>(host.main_ns) / 1e6,
                                     static_cast<double>(image.main_ns) / 1e6)};
}

// Report times from main's start, within the tolerance.
Quantity compare_report_times(const Run& host, const Run& image, const Tolerance& tolerance) {
  int64_t largest = 0;
  size_t largest_at = 0;
  const size_t reports = std::min(host.reports_ns.size(), image.reports_ns.size());
  for (size_t k = 0; k < reports; ++k) {
    const int64_t d = (image.reports_ns[k] - image.main_ns) - (host.reports_ns[k] - host.main_ns);
    if (std::llabs(d) > std::llabs(largest)) largest = d, largest_at = k;
  }
  return judged(
      label("report times") +
          format("%zu, from main's start: largest difference %.3f ms (report %zu, the image %s), "
                 "within %.3f ms",
                 reports, static_cast<double>(std::llabs(largest)) / 1e6, largest_at + 1,
                 largest >= 0 ? "later" : "sooner", static_cast<double>(tolerance.report_ns) / 1e6),
      std::llabs(largest) > tolerance.report_ns);
}

// The DAC's rate while streaming.
Quantity compare_dac_rate(const Run& host, const Run& image, const Tolerance& tolerance) {
  const double a = host.streaming_rate_hz, b = image.streaming_rate_hz;
  const double apart = a > 0 ? std::fabs(b - a) / a : (b > 0 ? 1 : 0);
  return judged(label("DAC rate") +
                    format("%.1f and %.1f updates/s while streaming: %.2f %% apart, within %g %%",
                           a, b, 100 * apart, 100 * tolerance.rate),
                apart > tolerance.rate);
}

}  // namespace

Run read_run(const std::string& events, std::string console, const nlohmann::json& summary) {
  Run r;
  r.console = std::move(console);
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);) {
    const auto e = nlohmann::json::parse(line);
    const std::string kind = e.at("kind");
    const int64_t t = e.at("t_ns");
    if (kind == "i2c") {
      r.frames.push_back(
          {t, e.at("addr"), e.at("rw"), e.at("data").get<std::vector<int>>(), e.at("ack")});
    } else if (kind == "console") {
      r.reports_ns.push_back(t);
    } else if (kind == "pwm") {
      r.pwm_ns.push_back(t);
      r.high_ns.push_back(e.at("high_ns"));
    }
  }
  const auto& rate = summary.at("dac").at("streaming_rate_hz");
  r.streaming_rate_hz = rate.is_number() ? rate.get<double>() : 0;
  const auto& origin = summary.at("ticks").at("origin_ns");
  r.main_ns = origin.is_number() ? origin.get<int64_t>() : 0;
  return r;
}

Comparison compare(const Run& host, const Run& image, const Tolerance& tolerance) {
  Comparison c;
  for (Quantity& q :
       std::vector<Quantity>{compare_frames(host, image), compare_console(host, image, tolerance),
                             compare_high_times(host, image), show_startup(host, image),
                             compare_report_times(host, image, tolerance),
                             compare_dac_rate(host, image, tolerance)}) {
    c.lines.push_back(std::move(q.line));
    c.same = c.same && q.agree;
  }
  return c;
}

}  // namespace compare
