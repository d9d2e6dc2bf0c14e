#include "vsoc/clock.h"

#include "vsoc/fault.h"

namespace vsoc {

Clock::Clock(uint32_t cpu_hz)
    : stop_(
          events_,
          [this] {
            halted_ = true;
            throw Stopped{};
          },
          0) {
  set_cpu_hz(cpu_hz);
}

void Clock::set_cpu_hz(uint32_t hz) {
  cpu_hz_ = hz;
  cycle_q_ = (uint64_t{kS} << 32) / hz;
  if (cpu_ != nullptr) cpu_->cycle_length_changed();
}

void Clock::advance_by(uint64_t count, uint64_t unit_q) {
  const Wide t = now_wide() + Wide{count} * unit_q;
  advance_to(static_cast<Ns>(t >> 32), static_cast<uint32_t>(t));
}

void Clock::fire_next_at(Ns t) {
  if (t > cpu_ns_) {
    set_cpu(t, 0);
    events_.fire_next();
  } else if (t == cpu_ns_) {
    events_.fire_next();
  } else {
    // Due before the CPU time, which does not go back: the action still
    // runs at its own time.
    const Ns cpu_ns = cpu_ns_;
    cpu_ns_ = t;
    events_.fire_next();
    cpu_ns_ = cpu_ns;
  }
}

void Clock::advance_through_events(Ns ns, uint32_t frac) {
  for (Ns t; (t = events_.next_time()) <= ns;) {
    fire_next_at(t);
    if (*cpu_has_work_) ns = let_cpu_run(ns, &frac);
  }
  if (ns > cpu_ns_ || (ns == cpu_ns_ && frac > cpu_frac_)) set_cpu(ns, frac);
}

Ns Clock::let_cpu_run(Ns ns, uint32_t* frac) {
  // The CPU's code takes its time on top of what was to pass.
  const Wide ran = cpu_->after_event();
  const Wide target = ((Wide{ns} << 32) | *frac) + ran;
  *frac = static_cast<uint32_t>(target);
  return static_cast<Ns>(target >> 32);
}

void Clock::spend_through_events(uint64_t cycles) {
  while (cycles > 0) {
    const uint64_t q = cycle_q_;
    const Wide start = now_wide(), end = start + Wide{cycles} * q;
    Ns ns = static_cast<Ns>(end >> 32);
    uint32_t frac = static_cast<uint32_t>(end);
    // The events due by the end, each at its time, while the cycle length holds.
    Ns t = 0;
    while (cycle_q_ == q && (t = events_.next_time()) <= ns) {
      fire_next_at(t);
      if (*cpu_has_work_) ns = let_cpu_run(ns, &frac);
    }
    if (cycle_q_ == q) {
      if (ns > cpu_ns_ || (ns == cpu_ns_ && frac > cpu_frac_)) set_cpu(ns, frac);
      return;
    }
    // Changed by the event at t: the cycles up to the end of the one it falls
    // in were at the old length, the rest take the new one.
    const Wide at = Wide{t} << 32;
    const uint64_t done = static_cast<uint64_t>(at > start ? (at - start - 1) / q : 0) + 1;
    if (done >= cycles) {
      if (ns > cpu_ns_ || (ns == cpu_ns_ && frac > cpu_frac_)) set_cpu(ns, frac);
      return;
    }
    const Wide through = start + Wide{done} * q;
    set_cpu(static_cast<Ns>(through >> 32), static_cast<uint32_t>(through));
    cycles -= done;
  }
}

uint64_t Clock::cycles_before(Ns t) const {
  if (t == kNever) return UINT64_MAX;
  const Wide now = now_wide(), end = Wide{t} << 32;
  if (end <= now) return 0;
  const Wide n = (end - now - 1) / cycle_q_;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

}  // namespace vsoc
