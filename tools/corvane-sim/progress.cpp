#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace sim {

namespace {

int terminal_width(std::FILE* out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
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
  char figures[96];
  std::snprintf(figures, sizeof figures, " %.1f / %.1f s %3.0f%%  %.0fx", sim_s,
                static_cast<double>(total) / 1e9, frac * 100,
                wall_seconds > 0 ? sim_s / wall_seconds : 0.0);
  const int bar = std::max(10, width - 1 - 2 - static_cast<int>(std::string(figures).size()));
  const int filled = static_cast<int>(frac * bar);
  std::string s = "[";
  s.append(static_cast<size_t>(filled), '#');
  s.append(static_cast<size_t>(bar - filled), '.');
  return s + "]" + figures;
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
    std::fprintf(out_, "\r%s", line(done, total_, wall, terminal_width(out_)).c_str());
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
