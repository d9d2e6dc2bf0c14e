#include "instruments/expectations.h"

#include <algorithm>
#include <cstdio>

#include "options/values.h"

namespace sim {

namespace {

using Kind = Expectation::Kind;

constexpr size_t kCodesShown = 8;

std::string at_seconds(vsoc::Ns t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9f s", static_cast<double>(t) / 1e9);
  return buf;
}

std::string milliseconds(vsoc::Ns t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(t) / 1e6);
  return buf;
}

std::string quoted_line(const std::string& text) {
  return "\"" + printable(text, 120) + "\"";
}

// The line's text without its LF and the CR before it.
std::string without_newline(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

bool is_console(Kind k) {
  return k == Kind::kLine || k == Kind::kLineMatching || k == Kind::kNoLine;
}

// DAC updates a second over the window.
double dac_rate(uint64_t updates, vsoc::Ns span) {
  return static_cast<double>(updates) * 1e9 / static_cast<double>(span);
}

std::string seen_rate(uint64_t updates, vsoc::Ns span) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "measured %.1f updates a second (%llu updates in %.6f s)",
                dac_rate(updates, span), static_cast<unsigned long long>(updates),
                static_cast<double>(span) / 1e9);
  return buf;
}

// The DAC's code at the window's start and the codes it took in it.
std::string seen_codes(std::optional<uint16_t> held, uint64_t updates,
                       const std::vector<uint16_t>& codes) {
  std::string seen = held ? "the DAC held code " + std::to_string(*held) + " at the start"
                          : "the DAC had no code at the start";
  if (updates == 0) return seen + ", no update in the window";
  seen += ", then took";
  for (size_t n = 0; n < codes.size() && n < kCodesShown; ++n)
    seen += (n ? ", " : " ") + std::to_string(codes[n]);
  if (codes.size() > kCodesShown) seen += ", ...";
  return seen + " (" + std::to_string(updates) + (updates == 1 ? " update" : " updates") +
         " in the window)";
}

// The high times of the periods of D12 that started in the window.
std::string seen_highs(const std::vector<vsoc::Ns>& highs) {
  if (highs.empty()) return "no period of D12 started in the window";
  std::string seen = "the periods that started in the window were high for";
  for (size_t n = 0; n < highs.size(); ++n) seen += (n ? ", " : " ") + milliseconds(highs[n]);
  return seen;
}

template <typename T>
void add_once(std::vector<T>& v, T x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

}  // namespace

Expectations::Expectations(std::vector<Expectation> specs) {
  for (auto& s : specs) {
    Watch w;
    if (s.kind == Kind::kLineMatching) w.regex.emplace(s.text, std::regex::ECMAScript);
    results_.push_back({std::move(s), Verdict::kOpen, {}});
    watches_.push_back(std::move(w));
  }
}

Expectations::~Expectations() = default;

unsigned Expectations::count(Verdict v) const {
  return static_cast<unsigned>(std::count_if(results_.begin(), results_.end(),
                                             [v](const Result& r) { return r.verdict == v; }));
}

void Expectations::console(vsoc::Ns t, vsoc::Ns, std::string_view raw) {
  const std::string text = without_newline(raw);
  for (size_t k = 0; k < results_.size(); ++k) {
    Result& r = results_[k];
    Watch& w = watches_[k];
    if (r.verdict != Verdict::kOpen || !is_console(r.spec.kind)) continue;
    if (t < r.spec.at) {
      w.before = Line{t, text};
    } else if (t <= r.spec.end()) {
      const bool match = r.spec.kind == Kind::kLine           ? text == r.spec.text
                         : r.spec.kind == Kind::kLineMatching ? std::regex_search(text, *w.regex)
                                                              : true;
      if (!w.inside) w.inside = Line{t, text};
      if (match) {
        w.found = true;
        close(k);
      }
    } else {
      w.after = Line{t, text};
      close(k);
    }
  }
}

void Expectations::dac(vsoc::Ns t, uint16_t code, uint64_t) {
  for (size_t k = 0; k < results_.size(); ++k) {
    Result& r = results_[k];
    Watch& w = watches_[k];
    if (r.verdict != Verdict::kOpen) continue;
    if (r.spec.kind == Kind::kDacRate) {
      if (t > r.spec.end())
        close(k);
      else if (t >= r.spec.at)
        ++w.updates;
    } else if (r.spec.kind == Kind::kDacCode) {
      if (t <= r.spec.at) {
        w.held = code;
        continue;
      }
      if (w.held == r.spec.code) w.found = true;
      if (t <= r.spec.end()) {
        ++w.updates;
        if (w.codes.size() <= kCodesShown) add_once(w.codes, code);
        if (code == r.spec.code) w.found = true;
      }
      if (w.found || t > r.spec.end()) close(k);
    }
  }
}

void Expectations::periods_up_to(vsoc::Ns end) {
  if (!pwm_) return;
  const PwmRun& run = *pwm_;
  for (size_t k = 0; k < results_.size(); ++k) {
    Result& r = results_[k];
    if (r.verdict != Verdict::kOpen || r.spec.kind != Kind::kD12High) continue;
    // The run's periods start at start + n x period, before `end`.
    const vsoc::Ns lo = std::max(r.spec.at, run.start);
    const vsoc::Ns hi = std::min(r.spec.end(), end - 1);
    if (end == 0 || lo > hi) continue;
    vsoc::Ns first = run.start;
    if (run.period > 0) {
      const vsoc::Ns n = (lo - run.start + run.period - 1) / run.period;
      first = run.start + n * run.period;
    }
    if (first < lo || first > hi) continue;
    Watch& w = watches_[k];
    add_once(w.highs, run.high);
    if (run.high == r.spec.high_ns) w.found = true;
  }
}

void Expectations::pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) {
  periods_up_to(t);
  pwm_ = PwmRun{t, high_ns, period_ns};
  for (size_t k = 0; k < results_.size(); ++k) {
    const Result& r = results_[k];
    if (r.verdict == Verdict::kOpen && r.spec.kind == Kind::kD12High &&
        (watches_[k].found || t > r.spec.end()))
      close(k);
  }
}

void Expectations::finish(vsoc::Ns now) {
  periods_up_to(now + 1);
  for (size_t k = 0; k < results_.size(); ++k) {
    Result& r = results_[k];
    if (r.verdict != Verdict::kOpen) continue;
    if (r.spec.end() <= now)
      close(k);
    else
      r.verdict = Verdict::kNotJudged;
  }
}

void Expectations::close(size_t k) {
  Result& r = results_[k];
  const Watch& w = watches_[k];
  const bool pass = passed(r.spec, w);
  if (!pass) r.seen = seen(r.spec, w);
  r.verdict = pass ? Verdict::kPassed : Verdict::kFailed;
}

bool Expectations::passed(const Expectation& s, const Watch& w) {
  switch (s.kind) {
    case Kind::kNoLine:
      return !w.inside;
    case Kind::kDacRate: {
      const double rate = dac_rate(w.updates, s.span);
      return rate >= s.rate_min && rate <= s.rate_max;
    }
    case Kind::kLine:
    case Kind::kLineMatching:
    case Kind::kDacCode:
    case Kind::kD12High:
      break;
  }
  return w.found;
}

std::string Expectations::seen(const Expectation& s, const Watch& w) {
  switch (s.kind) {
    case Kind::kLine:
    case Kind::kLineMatching:
      return seen_line(s, w);
    case Kind::kNoLine:
      return "a line started in the window: " + quoted_line(w.inside->text) + " at " +
             at_seconds(w.inside->t);
    case Kind::kDacRate:
      return seen_rate(w.updates, s.span);
    case Kind::kDacCode:
      return seen_codes(w.held, w.updates, w.codes);
    case Kind::kD12High:
      return seen_highs(w.highs);
  }
  return {};
}

std::string Expectations::seen_line(const Expectation& s, const Watch& w) {
  if (w.inside)
    return "no line in the window matched: the first was " + quoted_line(w.inside->text) + " at " +
           at_seconds(w.inside->t);
  // The nearer of the last line before the window and the first after it.
  const Line* nearest = w.before ? &*w.before : nullptr;
  if (w.after && (!nearest || w.after->t - s.end() < s.at - nearest->t)) nearest = &*w.after;
  if (!nearest) return "no console line in the window, nor before or after it";
  return "no console line in the window; the nearest was " + quoted_line(nearest->text) + " at " +
         at_seconds(nearest->t);
}

std::string Expectations::failure_message(const Result& r) {
  return r.spec.where() + ": " + r.spec.step + ": " + r.seen;
}

}  // namespace sim
