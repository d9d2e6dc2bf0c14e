#include "instruments/measurements.h"

#include <algorithm>

namespace sim {

void Measurements::Range::add(vsoc::Ns v) {
  min = count == 0 ? v : std::min(min, v);
  max = count == 0 ? v : std::max(max, v);
  ++count;
}

void Measurements::i2c(const vsoc::I2cTransaction& tr) {
  // The ticker is armed just before the first frame.
  if (frames_++ == 0) tick_origin_ = tr.start_ns;
}

void Measurements::dac(vsoc::Ns t, uint16_t code, uint64_t) {
  if (dac_updates_ > 0) {
    const vsoc::Ns last = recent_[(dac_updates_ - 1) % kRecent];
    if (t - last < kHoldNs) {
      ++streaming_updates_;
      streaming_ns_ += t - last;
    }
    if (pending_hold_from_) {
      holds_.add(t - last);
      pending_hold_from_.reset();
    }
  }
  if ((dac_updates_ == 0 || last_code_ < kMidCode) && code >= kMidCode) {
    if (rises_++ == 0) first_rise_ = t;
    last_rise_ = t;
  }
  last_code_ = code;
  recent_[dac_updates_ % kRecent] = t;
  ++dac_updates_;
}

void Measurements::console(vsoc::Ns t, vsoc::Ns, std::string_view) {
  if (reports_ == 0)
    first_report_ = t;
  else
    intervals_.add(t - last_report_);
  last_report_ = t;
  ++reports_;

  // The hold is the gap between the DAC updates on either side of the line's
  // first start bit. The line is reported when it ends, so the update after
  // it has usually been seen already.
  if (dac_updates_ == 0) return;
  const uint64_t oldest = dac_updates_ > kRecent ? dac_updates_ - kRecent : 0;
  if (recent_[(dac_updates_ - 1) % kRecent] <= t) {
    pending_hold_from_ = t;
    return;
  }
  for (uint64_t k = dac_updates_ - 1; k > oldest; --k) {
    const vsoc::Ns before = recent_[(k - 1) % kRecent];
    if (before <= t) {
      holds_.add(recent_[k % kRecent] - before);
      return;
    }
  }
}

void Measurements::pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) {
  ++pwm_changes_;
  pwm_period_ = period_ns;
  if (high_times_.size() < kMaxHighTimes) high_times_.insert(high_ns);
  if (changes_.size() < kMaxPwmChanges) changes_.emplace_back(t, high_ns);
  if (!tick_origin_) return;
  settle_ticks_before(t);
  const vsoc::Ns due = *tick_origin_ + next_tick_ * kTickNs;
  if (t + kArmSlackNs >= due) {  // within [due - slack, due + period]
    ++ticks_checked_;
    ++next_tick_;
  }
}

// Ticks whose change should have shown by `t` and did not are late.
void Measurements::settle_ticks_before(vsoc::Ns t) {
  if (!tick_origin_ || pwm_changes_ == 0) return;
  for (;;) {
    const vsoc::Ns due = *tick_origin_ + next_tick_ * kTickNs;
    if (due + pwm_period_ >= t) return;
    ++ticks_checked_;
    ++late_ticks_;
    ++next_tick_;
  }
}

void Measurements::finish(vsoc::Ns t) {
  settle_ticks_before(t);
}

double Measurements::update_rate(vsoc::Ns simulated) const {
  return simulated > 0 ? static_cast<double>(dac_updates_) * 1e9 / static_cast<double>(simulated)
                       : 0;
}

double Measurements::streaming_rate() const {
  return streaming_ns_ > 0
             ? static_cast<double>(streaming_updates_) * 1e9 / static_cast<double>(streaming_ns_)
             : 0;
}

double Measurements::sine_mean_hz() const {
  return rises_ >= 2
             ? static_cast<double>(rises_ - 1) * 1e9 / static_cast<double>(last_rise_ - first_rise_)
             : 0;
}

std::optional<vsoc::Ns> Measurements::mean_report_interval() const {
  if (reports_ < 2) return std::nullopt;
  return (last_report_ - first_report_) / (reports_ - 1);
}

std::optional<Measurements::Sweep> Measurements::sweep() const {
  // The first change is the level before any duty was set: start after it.
  constexpr size_t kStart = 1;
  constexpr size_t kMinRepeat = 2;  // changes of the next sweep that must match
  const size_t n = changes_.size();
  // Stretches of changes one tick apart: a tick held off (its duty never
  // shown, or shown late) ends one, so the sequence is compared only where
  // it went in step.
  struct Stretch {
    size_t begin, end;
  };
  std::vector<Stretch> stretches;
  size_t longest = 0;
  for (size_t begin = kStart, k = kStart + 1; k <= n; ++k) {
    const vsoc::Ns dt = k < n ? changes_[k].first - changes_[k - 1].first : 0;
    if (k < n && dt + kTickNs / 4 >= kTickNs && dt <= kTickNs + kTickNs / 4) continue;
    if (k > begin) stretches.push_back({begin, k});
    longest = std::max(longest, k - begin);
    begin = k;
  }
  for (size_t lag = 2; lag + kMinRepeat <= longest; ++lag) {
    for (const Stretch& s : stretches) {
      if (s.begin + lag + kMinRepeat > s.end) continue;
      bool same = true;
      for (size_t k = s.begin; k + lag < s.end && same; ++k)
        same = changes_[k].second == changes_[k + lag].second;
      if (same) return Sweep{changes_[s.begin + lag].first - changes_[s.begin].first, lag};
    }
  }
  return std::nullopt;
}

nlohmann::ordered_json Measurements::to_json(vsoc::Ns simulated) const {
  using nlohmann::ordered_json;
  auto opt = [](const std::optional<vsoc::Ns>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
  };
  auto range = [](const Range& r) {
    ordered_json j;
    j["count"] = r.count;
    j["min_ns"] = r.count ? ordered_json(r.min) : ordered_json(nullptr);
    j["max_ns"] = r.count ? ordered_json(r.max) : ordered_json(nullptr);
    return j;
  };
  ordered_json j;
  j["simulated_ns"] = simulated;

  ordered_json& d = j["dac"];
  d["frames"] = frames_;
  d["updates"] = dac_updates_;
  d["update_rate_hz"] = update_rate(simulated);
  const bool streamed = streaming_ns_ > 0;
  d["streaming_rate_hz"] = streamed ? ordered_json(streaming_rate()) : ordered_json(nullptr);
  d["sine_hz"] = streamed ? ordered_json(streaming_rate() / kSinePoints) : ordered_json(nullptr);
  d["sine_periods"] = sine_periods();
  d["sine_mean_hz"] = rises_ >= 2 ? ordered_json(sine_mean_hz()) : ordered_json(nullptr);

  ordered_json& r = j["reports"];
  r["count"] = reports_;
  r["first_ns"] = reports_ ? ordered_json(first_report_) : ordered_json(nullptr);
  ordered_json iv = range(intervals_);
  iv.erase("count");
  iv["mean_ns"] = opt(mean_report_interval());
  r["interval"] = iv;
  r["hold"] = range(holds_);

  ordered_json& p = j["pwm"];
  p["changes"] = pwm_changes_;
  p["period_ns"] = pwm_changes_ ? ordered_json(pwm_period_) : ordered_json(nullptr);
  p["high_times_ns"] = ordered_json::array();
  for (const vsoc::Ns h : high_times_) p["high_times_ns"].push_back(h);
  const auto sw = sweep();
  p["sweep_period_ns"] = sw ? ordered_json(sw->period_ns) : ordered_json(nullptr);
  p["sweep_steps"] = sw ? ordered_json(sw->steps) : ordered_json(nullptr);

  ordered_json& t = j["ticks"];
  t["origin_ns"] = opt(tick_origin_);
  t["period_ns"] = kTickNs;
  t["checked"] = ticks_checked_;
  t["late"] = late_ticks_;
  return j;
}

}  // namespace sim
