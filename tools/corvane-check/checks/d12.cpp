// The PWM on D12: 50 Hz, each high time a table code's, the codes the
// table's in order, each held 5 periods, a step every 100 ms tick.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "analysis/line_fit.h"
#include "analysis/table_order.h"
#include "checks/families.h"

namespace check {

namespace {

const std::vector<std::string> kNames = {"d12.period", "d12.high-times", "d12.sequence",
                                         "d12.steps"};

// How far D12's times may be from what the firmware sets.
struct Tolerance {
  int64_t period_ns = 0, high_ns = 0;
};

bool fits_entry(int64_t high_ns, int k, const Tolerance& tol) {
  return std::llabs(high_ns - high_time_ns(kTable[k])) <= tol.high_ns;
}

void check_period(Context& x, const WholePeriods& w, const Tolerance& tol) {
  auto& r = x.add("d12.period");
  const auto& periods = w.periods;
  if (periods.empty()) {
    if (x.c.end_ns - x.c.start_ns > 3 * kTickNs)
      fail(r, "no PWM period seen", "D12 runs at 50 Hz");
    else
      r.figure = "no PWM period seen in full";
    return;
  }
  int64_t lo = INT64_MAX, hi = 0, total = 0;
  for (const auto& p : periods) {
    lo = std::min(lo, p.period_ns);
    hi = std::max(hi, p.period_ns);
    total += p.period_ns;
  }
  const double mean = static_cast<double>(total) / static_cast<double>(periods.size());
  r.values = {{"periods", periods.size()}, {"mean_ns", mean}, {"min_ns", lo}, {"max_ns", hi}};
  const std::string figure =
      format("%.4f ms (%.4f to %.4f ms), %zu periods", mean / 1e6, ms(lo), ms(hi), periods.size());
  if (w.off)
    fail(r, figure,
         format("a period of %.4f ms at %s, not 20 ms within %.4f ms", ms(w.off->period_ns),
                seconds(w.off->start_ns).c_str(), ms(tol.period_ns)));
  else
    pass(r, figure);
}

void check_high_times_are_codes(Context& x, const std::vector<PwmPeriod>& periods,
                                const Tolerance& tol) {
  auto& r = x.add("d12.high-times");
  std::optional<PwmPeriod> bad;
  std::vector<int64_t> distinct;
  for (const auto& p : periods) {
    bool any = false;
    for (int k = 0; k < kTableEntries && !any; ++k) any = fits_entry(p.high_ns, k, tol);
    if (!any && !bad) bad = p;
    if (std::none_of(distinct.begin(), distinct.end(),
                     [&](int64_t d) { return std::llabs(d - p.high_ns) <= tol.high_ns; }))
      distinct.push_back(p.high_ns);
  }
  r.values = {{"distinct", distinct.size()}};
  const std::string figure = format("%zu periods, %zu high times", periods.size(), distinct.size());
  if (bad)
    fail(r, figure,
         format("a high time of %.3f ms at %s is no table code's floor(625 x code / 128) us",
                ms(bad->high_ns), seconds(bad->start_ns).c_str()));
  else
    pass(r, figure + ", each floor(625 x code / 128) us of a table code");
}

// Where a step's high time is not the table's next.
std::string out_of_order(const DutyGroup& g, int due) {
  std::string s = format("the high time at %s, %.3f ms, is not the table's next",
                         seconds(g.start_ns).c_str(), ms(g.high_ns));
  if (due >= 0) s += format(" (%.3f ms was due)", ms(high_time_ns(kTable[due])));
  return s;
}

void check_steps_in_table_order(Context& x, const Tolerance& tol) {
  auto& r = x.add("d12.sequence");
  const auto& g = x.d12.groups;
  const auto t = follow_table(
      g.size(), [](size_t) { return true; },
      [&](size_t i, int k) { return fits_entry(g[i].high_ns, k, tol); });
  // The first and the last may be cut by the capture.
  std::optional<size_t> short_group;
  for (size_t i = 1; i + 1 < g.size(); ++i)
    if (g[i].periods != 5 && !short_group) short_group = i;
  r.values = {{"steps", g.size()}, {"out_of_order", t.breaks}};
  const std::string figure =
      format("%zu high times in a row, %d out of table order", g.size(), t.breaks);
  if (t.breaks > 0)
    fail(r, figure, out_of_order(g[*t.first_break], t.first_break_due));
  else if (short_group)
    fail(r, figure,
         format("the high time at %s was held %d periods, not 5",
                seconds(g[*short_group].start_ns).c_str(), g[*short_group].periods));
  else
    pass(r, figure + ", each held 5 periods");
}

// The steps against the ticks they were made on: tick numbers from the
// first step, and the first step more than a tick after the one before.
struct TickedSteps {
  std::vector<double> tick, t_ns;
  std::optional<size_t> missing;
};

TickedSteps ticked(const std::vector<int64_t>& s) {
  TickedSteps k;
  for (size_t i = 0; i < s.size(); ++i) {
    k.tick.push_back(std::round(static_cast<double>(s[i] - s[0]) / kTickNs));
    k.t_ns.push_back(static_cast<double>(s[i] - s[0]));
    if (i > 0 && k.tick[i] - k.tick[i - 1] != 1 && !k.missing) k.missing = i;
  }
  return k;
}

void check_steps_on_ticks(Context& x) {
  auto& r = x.add("d12.steps");
  const auto& s = x.d12.steps_ns;
  if (s.size() < 2) {
    r.figure = "fewer than two steps seen";
    return;
  }
  const TickedSteps k = ticked(s);
  const Fit f = fit_line(k.tick, k.t_ns);
  const double span = k.tick.back() - k.tick.front();
  const double drift = (f.b - kTickNs) * span;
  const double tol_interval =
      kTickNs * x.s.clock_ppm * 1e-6 + 2.0 * static_cast<double>(x.res) / span;
  r.values = {
      {"steps", s.size()}, {"interval_ns", f.b}, {"drift_ns", drift}, {"residual_ns", f.residual}};
  const std::string figure =
      format("every %.4f ms over %zu steps: %.3f ms drift over the capture, residual %.3f ms",
             f.b / 1e6, s.size(), drift / 1e6, f.residual / 1e6);
  if (k.missing)
    fail(r, figure,
         format("%.3f ms between the steps at %s and %s", ms(s[*k.missing] - s[*k.missing - 1]),
                seconds(s[*k.missing - 1]).c_str(), seconds(s[*k.missing]).c_str()));
  else if (std::abs(f.b - kTickNs) > tol_interval)
    fail(r, figure,
         format("the steps come every %.4f ms, not 100 ms within %.0f ppm", f.b / 1e6,
                x.s.clock_ppm));
  else if (f.residual > 2.0 * static_cast<double>(x.res))
    fail(r, figure, format("a step %.3f ms off the line", f.residual / 1e6));
  else
    pass(r, figure);
}

}  // namespace

void check_d12(Context& x) {
  if (!x.readable(kNames, {!x.c.d12.empty(), "no D12 channel in the capture", kPwmMinRateHz},
                  x.pwm_skip))
    return;
  x.pwm_ok = true;
  const Tolerance tol = {
      2 * x.res + static_cast<int64_t>(static_cast<double>(kPwmPeriodNs) * x.s.clock_ppm * 1e-6),
      x.res + 1000};
  const WholePeriods w = whole_periods(x.c, tol.period_ns);
  check_period(x, w, tol);
  if (w.periods.empty()) {
    x.skip_all({kNames.begin() + 1, kNames.end()}, "no PWM period seen in full");
    return;
  }
  check_high_times_are_codes(x, w.periods, tol);
  x.d12 = duty_steps(w.periods, tol.high_ns);
  check_steps_in_table_order(x, tol);
  check_steps_on_ticks(x);
}

}  // namespace check
