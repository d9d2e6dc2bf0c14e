// The wires against each other: each report line comes within a PWM period
// and a DAC frame before its tick's D12 step, that time does not drift, and
// the DAC's stream is held while the line goes out.
#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/line_fit.h"
#include "checks/families.h"

namespace check {

namespace {

// The line of tick n against D12's step of the same tick.
struct Pair {
  const Line* line;
  int64_t step_ns;
  int64_t apart_ns() const { return step_ns - line->start_ns; }
};

std::vector<Pair> lines_with_steps(const Context& x) {
  std::vector<Pair> pairs;
  if (!x.uart_ok || x.lines.empty() || !x.pwm_ok) return pairs;
  const auto& steps = x.d12.steps_ns;
  for (const auto& l : x.lines) {
    // D12 must be seen a full period before the line for its step to show.
    if (x.d12.groups.empty() || l.start_ns < x.d12.groups.front().start_ns + kPwmPeriodNs) continue;
    const auto s = std::upper_bound(steps.begin(), steps.end(), l.start_ns);
    if (s != steps.end()) pairs.push_back({&l, *s});
  }
  return pairs;
}

// The first line ever waits for the transmitter's idle frame too.
bool first_ever(const Context& x, const Pair& p) {
  return p.line == &x.lines[0] && x.first_line_ever;
}

// Why a check of TX against D12 cannot run, or "".
std::string cannot_pair(const Context& x) {
  return x.cannot_cross({{"TX", &x.uart_skip}, {"D12", &x.pwm_skip}},
                        "needs the TX and D12 channels");
}

void check_line_before_step(Context& x, const std::vector<Pair>& pairs) {
  auto& r = x.add("cross.line-to-step");
  if (!x.uart_ok || !x.pwm_ok) {
    r.figure = cannot_pair(x);
    return;
  }
  if (pairs.empty()) {
    r.figure = "no line with a D12 step after it";
    return;
  }
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  std::optional<size_t> bad;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const int64_t d = pairs[i].apart_ns();
    const int64_t limit =
        kPwmPeriodNs + x.frame_ns + 2 * x.res + (first_ever(x, pairs[i]) ? kCharNs : 0);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    if ((d <= 0 || d >= limit) && !bad) bad = i;
  }
  r.values = {{"lines", pairs.size()}, {"min_ns", lo}, {"max_ns", hi}};
  const std::string figure = format("%zu lines, each %.3f to %.3f ms before its tick's step",
                                    pairs.size(), ms(lo), ms(hi));
  if (bad)
    fail(r, figure,
         format("the line at %s starts %.3f ms before the next step, not less than a PWM "
                "period plus a DAC frame",
                seconds(pairs[*bad].line->start_ns).c_str(), ms(pairs[*bad].apart_ns())));
  else
    pass(r, figure);
}

// Both come from the board's clock: how far apart they are must not change
// over the capture, whatever the analyzer's clock.
void check_line_to_step_drift(Context& x, const std::vector<Pair>& pairs) {
  auto& r = x.add("cross.drift");
  if (!x.uart_ok || !x.pwm_ok) {
    r.figure = cannot_pair(x);
    return;
  }
  if (pairs.size() < 2) {
    r.figure = "fewer than two lines with a D12 step after them";
    return;
  }
  // The first line ever is left out of the fit with more lines; with two it
  // may be a character later.
  const bool first_out = pairs.size() > 2 && first_ever(x, pairs[0]);
  const size_t from = first_out ? 1 : 0;
  std::vector<double> t, d;
  for (size_t i = from; i < pairs.size(); ++i) {
    t.push_back(static_cast<double>(pairs[i].line->start_ns - pairs[from].line->start_ns));
    d.push_back(static_cast<double>(pairs[i].apart_ns()));
  }
  const Fit f = fit_line(t, d);
  const double drift = f.b * t.back();
  const double tol = static_cast<double>(x.frame_ns + 2 * x.res +
                                         (!first_out && first_ever(x, pairs[0]) ? kCharNs : 0));
  r.values = {{"lines", pairs.size()}, {"drift_ns", drift}, {"residual_ns", f.residual}};
  const std::string figure =
      format("the line-to-step time drifts %.3f ms over %.3f s (%zu lines, residual %.3f ms)",
             drift / 1e6, t.back() / 1e9, pairs.size(), f.residual / 1e6);
  if (std::abs(drift) <= tol)
    pass(r, figure);
  else
    fail(r, figure,
         format("D12's steps drift against the report lines by more than a DAC frame (%.3f ms)",
                tol / 1e6));
}

// A report line between the DAC frames before and after it.
struct HeldLine {
  const Line& line;
  const I2cFrame &before, &next;
};

// What may overlap, from the protocol: the driver sets STOP once the last
// byte's ACK has been clocked (BTF) and returns, the STOP completing in
// hardware, so a line may start before the STOP has ended on the wire but
// not before the last byte's ACK clock. The loop resumes once the last
// character is in the transmitter, the one before it still being sent. On
// top, the analyzer's quantisation: a sample period. What is wrong with
// the line's hold, or "".
std::string hold_fault(const Context& x, const HeldLine& h) {
  const Line& l = h.line;
  const int64_t from = l.chars[l.chars.size() - 2]->start_ns - x.res;
  const int64_t to = l.end_ns + x.res;
  const int64_t acked = h.before.last_ack_ns >= 0 ? h.before.last_ack_ns : h.before.stop_ns;
  if (l.start_ns + x.res < acked)
    return "the line at " + seconds(l.start_ns) + " started during the frame at " +
           seconds(h.before.start_ns) + ", before its last byte's ACK clock at " + seconds(acked);
  if (h.next.start_ns < from || h.next.start_ns > to)
    return format(
        "the line at %s: the stream resumed at %s, not while its last two characters were in "
        "the transmitter (%s to %s)",
        seconds(l.start_ns).c_str(), seconds(h.next.start_ns).c_str(), seconds(from).c_str(),
        seconds(to).c_str());
  return "";
}

// The report lines with DAC frames on both sides.
std::vector<HeldLine> held_lines(const Context& x) {
  const auto& frames = x.c.frames;
  std::vector<HeldLine> held;
  for (const auto& l : x.lines) {
    if (!l.valid) continue;
    const auto next = std::lower_bound(frames.begin(), frames.end(), l.start_ns,
                                       [](const I2cFrame& f, int64_t t) { return f.start_ns < t; });
    if (next == frames.end() || next == frames.begin()) continue;
    held.push_back({l, *(next - 1), *next});
  }
  return held;
}

void check_stream_held_for_lines(Context& x) {
  auto& r = x.add("cross.hold");
  if (!x.uart_ok || !x.i2c_ok) {
    r.figure = x.cannot_cross({{"TX", &x.uart_skip}, {"SCL and SDA", &x.i2c_skip}},
                              "needs the TX, SCL and SDA channels");
    return;
  }
  const std::vector<HeldLine> held = held_lines(x);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  std::string fault;
  for (const HeldLine& h : held) {
    const int64_t into = h.next.start_ns - h.line.chars[h.line.chars.size() - 2]->start_ns;
    lo = std::min(lo, into);
    hi = std::max(hi, into);
    if (fault.empty()) fault = hold_fault(x, h);
  }
  r.values = {{"lines", held.size()}};
  if (held.empty()) {
    r.figure = "no report line with DAC frames on both sides";
    return;
  }
  const std::string figure =
      format("%zu lines: the stream resumed %.3f to %.3f ms into the next-to-last character",
             held.size(), ms(lo), ms(hi));
  if (fault.empty())
    pass(r, figure);
  else
    fail(r, figure, fault);
}

}  // namespace

void check_cross(Context& x) {
  const std::vector<Pair> pairs = lines_with_steps(x);
  check_line_before_step(x, pairs);
  check_line_to_step_drift(x, pairs);
  check_stream_held_for_lines(x);
}

}  // namespace check
