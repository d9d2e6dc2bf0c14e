#include "instruments/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace sim {

namespace {

int terminal_width(std::FILE* out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

ProgressBar::ProgressBar(vsoc::EventQueue& events, std::FILE* out, vsoc::Ns total)
    : out_(out), total_(total > 0 ? total : 1) {
  start_ = last_check_ = last_draw_ = std::chrono::steady_clock::now();
  event_ = std::make_unique<vsoc::Event>(
      events, [this] { check(); }, 0);
  event_->schedule(next_ = step_);
}

std::string ProgressBar::line(vsoc::Ns done, vsoc::Ns total, double wall_seconds, int width) {
  const double frac =
      total ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 1.0;
  const double sim_s = static_cast<double>(done) / 1e9;
  char times[64], percent[16], speed[32];
  std::snprintf(times, sizeof times, "%.1f / %.1f s", sim_s, static_cast<double>(total) / 1e9);
  std::snprintf(percent, sizeof percent, "%3.0f%%", frac * 100);
  std::snprintf(speed, sizeof speed, "  %.0fx", wall_seconds > 0 ? sim_s / wall_seconds : 0.0);
  // The widest form that fits, never in the last column (that would wrap):
  // the parts are dropped from the speed-up to the bar to the times.
  const std::string figures[] = {
      std::string(times) + " " + percent + speed,
      std::string(times) + " " + percent,
      percent,
  };
  const int room = width - 1;
  constexpr int kMinBar = 10;
  for (const std::string& f : figures) {
    const int bar = room - 3 - static_cast<int>(f.size());
    if (bar < kMinBar) continue;
    const int filled = static_cast<int>(frac * bar);
    std::string s = "[";
    s.append(static_cast<size_t>(filled), '#');
    s.append(static_cast<size_t>(bar - filled), '.');
    return s + "] " + f;
  }
  for (const std::string& f : figures)
    if (static_cast<int>(f.size()) <= room) return f;
  return {};
}

void ProgressBar::check() {
  const auto now = std::chrono::steady_clock::now();
  const vsoc::Ns done = next_;
  // Aim the next check kCheckSeconds of wall time ahead at the speed just seen.
  const double since = std::chrono::duration<double>(now - last_check_).count();
  if (since > 0) {
    const double rate = static_cast<double>(step_) / since;  // simulated ns per wall second
    step_ = static_cast<vsoc::Ns>(std::clamp(rate * kCheckSeconds, 1e5, 1e10));
  }
  last_check_ = now;
  if (std::chrono::duration<double>(now - last_draw_).count() >= kRedrawSeconds) {
    last_draw_ = now;
    const double wall = std::chrono::duration<double>(now - start_).count();
    std::fprintf(out_, "\r%s\033[K", line(done, total_, wall, terminal_width(out_)).c_str());
    std::fflush(out_);
    shown_ = true;
  }
  if (done + step_ < total_) event_->schedule(next_ = done + step_);
}

void ProgressBar::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace sim
