// The console on TX: 9600 baud, 8N1, only the firmware's report lines, one
// every 1.1 s.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "checks/families.h"
#include "printable.h"

namespace check {

namespace {

const std::vector<std::string> kNames = {"uart.baud", "uart.8n1", "uart.lines", "uart.interval"};

// Every pulse between two edges inside a character is a whole number of
// bits; the first pulse may begin at the capture's start.
std::vector<int64_t> pulse_widths(const Capture& c) {
  std::vector<int64_t> widths;
  for (size_t i = 1; i < c.tx_pulses.size(); ++i)
    widths.push_back(c.tx_pulses[i].end_ns - c.tx_pulses[i].start_ns);
  return widths;
}

// A bit is the mean of the pulses shorter than one and a half of the
// shortest; the rate counts the bits of every pulse within a character.
double baud_of(const std::vector<int64_t>& widths) {
  const int64_t shortest = *std::min_element(widths.begin(), widths.end());
  double one = 0;
  int ones = 0;
  for (int64_t w : widths)
    if (w < shortest * 3 / 2) one += static_cast<double>(w), ++ones;
  const double bit = one / ones;
  double bits = 0, total = 0;
  for (int64_t w : widths) {
    const double n = std::round(static_cast<double>(w) / bit);
    if (n < 1 || n > 10) continue;  // idle between lines
    bits += n;
    total += static_cast<double>(w);
  }
  return bits * 1e9 / total;
}

void check_baud_rate(Context& x) {
  auto& r = x.add("uart.baud");
  const std::vector<int64_t> widths = pulse_widths(x.c);
  if (widths.empty()) {
    r.figure = "no character on the line";
    return;
  }
  const double baud = baud_of(widths);
  r.values = {{"baud", baud}, {"pulses", widths.size()}};
  const std::string figure = format("%.1f baud from %zu pulses", baud, widths.size());
  if (std::abs(baud / kBaud - 1) <= 0.02)
    pass(r, figure);
  else
    fail(r, figure, "the console runs at 9600 baud (within 2 %)");
}

// Characters from the first line on; breaks after the first character time.
void check_characters_8n1(Context& x) {
  auto& r = x.add("uart.8n1");
  size_t count = 0, errors = 0, breaks = 0;
  std::optional<int64_t> first;
  const int64_t from = x.lines.empty() ? INT64_MAX : x.lines.front().start_ns;
  for (const auto& ch : x.c.chars) {
    if (ch.start_ns < from) continue;
    ++count;
    if (!ch.frame_error) continue;
    ++errors;
    if (!first) first = ch.start_ns;
  }
  for (int64_t b : x.c.breaks_ns)
    if (b >= x.c.start_ns + kCharNs) {
      ++breaks;
      if (!first || b < *first) first = b;
    }
  r.values = {{"characters", count}, {"frame_errors", errors}, {"breaks", breaks}};
  if (count == 0 && breaks == 0)
    r.figure = "no character seen in full";
  else if (errors == 0 && breaks == 0)
    pass(r, format("%zu characters, each 8 data bits and a stop bit", count));
  else
    fail(r, format("%zu characters, %zu frame errors, %zu breaks", count, errors, breaks),
         "the first at " + seconds(*first));
}

void check_only_report_lines(Context& x) {
  auto& r = x.add("uart.lines");
  size_t valid = 0;
  std::optional<size_t> bad;
  int lo = 3301, hi = -1;
  for (size_t i = 0; i < x.lines.size(); ++i) {
    if (!x.lines[i].valid) {
      if (!bad) bad = i;
      continue;
    }
    ++valid;
    const int mv = std::atoi(x.lines[i].text.c_str() + 21);
    lo = std::min(lo, mv);
    hi = std::max(hi, mv);
  }
  r.values = {{"lines", valid}, {"other", x.lines.size() - valid}};
  const int64_t seen = x.c.end_ns - x.c.start_ns;
  if (bad) {
    const Line& l = x.lines[*bad];
    fail(r, format("%zu report lines, %zu other", valid, x.lines.size() - valid),
         "at " + seconds(l.start_ns) + ": \"" + common::printable(l.text, 60) + "\"");
  } else if (valid == 0) {
    if (seen > kReportNs + 100'000'000)
      fail(r, "no report line", format("none in %.3f s: one is due every 1.1 s", ms(seen) / 1e3));
    else
      r.figure = "no line seen in full";
  } else {
    r.values["min_mv"] = lo;
    r.values["max_mv"] = hi;
    pass(r, format("%zu report lines, %d to %d mV", valid, lo, hi));
  }
}

void check_line_interval(Context& x) {
  auto& r = x.add("uart.interval");
  if (x.lines.size() < 2) {
    r.figure = "fewer than two lines seen";
    return;
  }
  // The flag rises on the tick; the line starts once the DAC frame in
  // progress has ended.
  const int64_t tol = x.frame_ns + 2 * x.res +
                      static_cast<int64_t>(static_cast<double>(kReportNs) * x.s.clock_ppm * 1e-6);
  int64_t lo = INT64_MAX, hi = 0;
  std::optional<size_t> bad;
  for (size_t i = 1; i < x.lines.size(); ++i) {
    const int64_t d = x.lines[i].start_ns - x.lines[i - 1].start_ns;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    // The first line ever waits for the transmitter's idle frame too: the
    // interval after it may be a character shorter. Only that one.
    const int64_t idle = i == 1 && x.first_line_ever ? kCharNs : 0;
    if ((d - kReportNs > tol || kReportNs - d > tol + idle) && !bad) bad = i;
  }
  r.values = {{"min_ns", lo}, {"max_ns", hi}, {"tolerance_ns", tol}};
  const std::string figure = format("%zu intervals, %.6f to %.6f s", x.lines.size() - 1,
                                    static_cast<double>(lo) / 1e9, static_cast<double>(hi) / 1e9);
  if (bad)
    fail(r, figure,
         format("the line at %s started %.3f ms after the one before, not 1100 ms within %.3f ms",
                seconds(x.lines[*bad].start_ns).c_str(),
                ms(x.lines[*bad].start_ns - x.lines[*bad - 1].start_ns), ms(tol)));
  else
    pass(r, figure);
}

}  // namespace

void check_uart(Context& x) {
  if (!x.readable(
          kNames,
          {!x.c.tx.empty(), "no TX channel in the capture", kUartMinRateHz, "8x the baud rate"},
          x.uart_skip))
    return;
  x.uart_ok = true;
  x.lines = console_lines(x.c);
  x.first_line_ever = first_line_at_power_on(x.c, x.lines);
  check_baud_rate(x);
  check_characters_8n1(x);
  check_only_report_lines(x);
  check_line_interval(x);
}

}  // namespace check
