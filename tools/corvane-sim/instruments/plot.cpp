#include "instruments/plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "leftovers.h"

extern char** environ;

namespace sim {

namespace {

constexpr vsoc::Ns kHoldNs = 2 * vsoc::kMs;
// What write() puts in its scratch directory.
constexpr const char* kScratchFiles[] = {"dac.dat",  "a0.dat",     "duty.dat", "pin.dat",
                                         "zoom.dat", "frames.dat", "plot.gp",  "gnuplot.log"};

// Starts gnuplot as a program of its own: the signals this process catches
// or ignores (SIGPIPE) at their defaults and none blocked, in a process
// group of its own so that a Ctrl-C at the terminal, which this process
// takes as the end of the run, does not cut the plot short. A process
// quitting at once ends it (sim::leftovers). posix_spawnp's result.
int spawn(std::string& prog, char** argv, const posix_spawn_file_actions_t& fa, pid_t& pid) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t set;
  sigemptyset(&set);
  posix_spawnattr_setsigmask(&attr, &set);
  for (const int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&set, sig);
  posix_spawnattr_setsigdefault(&attr, &set);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int rc = posix_spawnp(&pid, prog.c_str(), &fa, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}
constexpr uint16_t kMidCode = 2048;

// A gnuplot single-quoted string: only the quote itself is escaped, doubled.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The data file `name` in `dir`, for the script.
std::string data_file(const std::string& dir, const char* name) {
  return quoted(dir + "/" + name);
}

double volts(uint64_t microvolts) {
  return static_cast<double>(microvolts) / 1e6;
}

double seconds(vsoc::Ns t) {
  return static_cast<double>(t) / 1e9;
}

}  // namespace

std::string find_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string full = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
      return full;
  }
  return {};
}

void PlotRecorder::Envelope::add(size_t col, uint64_t v) {
  Column& c = columns[col];
  if (!c.touched) {
    // The column starts with the value held from before.
    c.min = c.max = any ? last : v;
    c.touched = true;
  }
  c.min = std::min(c.min, v);
  c.max = std::max(c.max, v);
  c.last = v;
  last = v;
  any = true;
}

PlotRecorder::PlotRecorder(vsoc::Ns duration, std::function<uint64_t(vsoc::Ns)> a0,
                           uint64_t dac_vdd_uv)
    : duration_(duration > 0 ? duration : 1), a0_(std::move(a0)), dac_vdd_uv_(dac_vdd_uv) {
  dac_env_.columns.resize(kColumns);
  a0_env_.columns.resize(kColumns);
  slots_.resize(kMarkSlots);
  sample_a0(0);
}

size_t PlotRecorder::column(vsoc::Ns t) const {
  const auto c = static_cast<size_t>(static_cast<unsigned __int128>(t) * kColumns / duration_);
  return std::min(c, kColumns - 1);
}

void PlotRecorder::sample_a0(vsoc::Ns t) {
  if (a0_) a0_env_.add(column(t), a0_(t));
}

void PlotRecorder::i2c(const vsoc::I2cTransaction& tr) {
  frames_[frame_count_++ % kRecentFrames] = Frame{tr.start_ns, tr.end_ns};
  sample_a0(tr.end_ns);
}

void PlotRecorder::dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) {
  dac_env_.add(column(t), microvolts);
  if (zoom_.empty() && updates_ > 0) {
    const bool hold = t - before_.t >= kHoldNs;
    const bool rise = last_code_ < kMidCode && code >= kMidCode;
    if (hold) period_.clear();
    if (rise && !hold) {
      if (!period_.empty()) {
        // A full period, from the update before the last rise to the one
        // before this one, with no hold in it.
        period_.push_back(before_);
        zoom_ = std::move(period_);
        period_.clear();
        const vsoc::Ns from = zoom_.front().t, to = zoom_.back().t;
        for (uint64_t k = frame_count_ > kRecentFrames ? frame_count_ - kRecentFrames : 0;
             k < frame_count_; ++k) {
          const Frame& f = frames_[k % kRecentFrames];
          if (f.start <= to && f.end >= from) zoom_frames_.push_back(f);
        }
      } else {
        period_.push_back(before_);
      }
    } else if (!period_.empty()) {
      period_.push_back(before_);
      if (period_.size() > 4096) period_.clear();  // no sine here
    }
  }
  before_ = Sample{t, microvolts};
  last_code_ = code;
  ++updates_;
}

void PlotRecorder::pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) {
  if (pwm_.size() < kMaxPwmChanges) pwm_.push_back(PwmChange{t, high_ns, period_ns});
  sample_a0(t);
}

void PlotRecorder::console(vsoc::Ns t, vsoc::Ns, std::string_view line) {
  sample_a0(t);
  ++marker_count_;
  MarkSlot& slot = slots_[column(t) / kMarkPixels];
  if (slot.count++ == 0) slot.first = t;
  if (first_lines_.size() > kMaxLabels) return;
  std::string text;
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == '\n') continue;
    text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  first_lines_.push_back(Marker{t, text});
}

std::vector<PlotRecorder::Marker> PlotRecorder::marks() const {
  if (marker_count_ == first_lines_.size()) {
    // Few lines: each of its own unless two share a slot.
    std::vector<Marker> v;
    size_t last_slot = kMarkSlots;
    for (const Marker& m : first_lines_) {
      const size_t slot = column(m.t) / kMarkPixels;
      if (slot != last_slot) v.push_back(m);
      last_slot = slot;
    }
    return v;
  }
  std::vector<Marker> v;
  for (const MarkSlot& slot : slots_)
    if (slot.count > 0) v.push_back(Marker{slot.first, {}});
  return v;
}

std::vector<std::string> PlotRecorder::labels(const std::vector<Marker>& marks,
                                              vsoc::Ns end) const {
  std::vector<std::string> none(marks.size());
  if (marks.size() != marker_count_ || marks.size() > kMaxLabels || end == 0) return none;
  // A label ends at its mark, right-aligned: it must fit between the mark
  // and the one before (or the axis's start).
  constexpr double kPlotPixels = kColumns * 0.88;  // between the margins
  constexpr double kCharPixels = 6.5;              // Sans 9
  double room = kPlotPixels;
  for (size_t k = 0; k < marks.size(); ++k) {
    const vsoc::Ns before = k == 0 ? 0 : marks[k - 1].t;
    room = std::min(
        room, static_cast<double>(marks[k].t - before) / static_cast<double>(end) * kPlotPixels);
  }
  const auto fits = [&](const std::vector<std::string>& texts) {
    for (const auto& t : texts)
      if (static_cast<double>(t.size()) * kCharPixels + 12 > room) return false;
    return true;
  };
  std::vector<std::string> whole, short_form;
  for (const Marker& m : marks) {
    whole.push_back(m.text);
    // The figure at the end of the line ("1650mv"): after its last ':' or space.
    const size_t cut = m.text.find_last_of(": ");
    short_form.push_back(cut == std::string::npos ? m.text : m.text.substr(cut + 1));
  }
  if (fits(whole)) return whole;
  if (fits(short_form)) return short_form;
  return none;
}

double PlotRecorder::top_volts() const {
  uint64_t top = 3'300'000;
  for (const Envelope* env : {&dac_env_, &a0_env_})
    for (const auto& c : env->columns)
      if (c.touched) top = std::max(top, c.max);
  return volts(top);
}

std::string PlotRecorder::write_data(const std::string& dir, vsoc::Ns end) const {
  const bool good = write_envelope(dac_env_, dir + "/dac.dat", end) &&
                    write_envelope(a0_env_, dir + "/a0.dat", end) && write_pwm(dir, end) &&
                    write_zoom(dir);
  return good ? std::string() : "cannot write data";
}

// Min and max per column, from the first column touched on (the level held
// through columns without a change).
bool PlotRecorder::write_envelope(const Envelope& env, const std::string& path,
                                  vsoc::Ns end) const {
  const size_t last_col = column(end);
  const double col_s = seconds(duration_) / kColumns;
  std::ofstream f(path);
  f.precision(9);
  bool any = false;
  uint64_t held = 0;
  for (size_t c = 0; c <= last_col; ++c) {
    const auto& col = env.columns[c];
    if (!col.touched && !any) continue;
    const uint64_t lo = col.touched ? col.min : held, hi = col.touched ? col.max : held;
    if (col.touched) held = col.last;
    any = true;
    f << (static_cast<double>(c) + 0.5) * col_s << ' ' << volts(lo) << ' ' << volts(hi) << '\n';
  }
  return f.good();
}

// The duty as steps, and the pin period by period while there are few.
bool PlotRecorder::write_pwm(const std::string& dir, vsoc::Ns end) const {
  std::ofstream duty(dir + "/duty.dat"), pin(dir + "/pin.dat");
  duty.precision(9);
  pin.precision(9);
  const auto until = [&](size_t k) { return k + 1 < pwm_.size() ? pwm_[k + 1].t : end; };
  const auto duty_pct = [](const PwmChange& c) {
    return c.period ? 100.0 * static_cast<double>(c.high) / static_cast<double>(c.period) : 0;
  };
  uint64_t periods = 0;
  for (size_t k = 0; k < pwm_.size(); ++k)
    if (pwm_[k].period > 0 && until(k) > pwm_[k].t)
      periods += (until(k) - pwm_[k].t) / pwm_[k].period;
  const bool draw_pin = periods <= kMaxPinPeriods;
  for (size_t k = 0; k < pwm_.size(); ++k) {
    const PwmChange& c = pwm_[k];
    duty << seconds(c.t) << ' ' << duty_pct(c) << '\n';
    if (!draw_pin || c.period == 0) continue;
    for (vsoc::Ns s = c.t; s < until(k); s += c.period) {
      const vsoc::Ns fall = std::min(s + c.high, until(k));
      pin << seconds(s) << " 0\n";
      if (c.high > 0) pin << seconds(s) << " 100\n" << seconds(fall) << " 100\n";
      pin << seconds(fall) << " 0\n";
    }
    pin << seconds(until(k)) << " 0\n";
  }
  if (!pwm_.empty())
    duty << seconds(std::max(end, pwm_.back().t)) << ' ' << duty_pct(pwm_.back()) << '\n';
  return duty.good() && pin.good();
}

// The sine period's samples and its I2C frames, in ms from its start.
bool PlotRecorder::write_zoom(const std::string& dir) const {
  std::ofstream zoom(dir + "/zoom.dat"), frames(dir + "/frames.dat");
  zoom.precision(9);
  frames.precision(9);
  const vsoc::Ns t0 = zoom_.empty() ? 0 : zoom_.front().t;
  const auto ms = [t0](vsoc::Ns t) {
    return (static_cast<double>(t) - static_cast<double>(t0)) / 1e6;
  };
  for (const Sample& s : zoom_) zoom << ms(s.t) << ' ' << volts(s.microvolts) << '\n';
  const double bar = -std::max(volts(dac_vdd_uv_), 3.3) * 0.06;  // below 0 V
  for (const Frame& f : zoom_frames_)
    frames << (ms(f.start) + ms(f.end)) / 2 << ' ' << bar << ' ' << (ms(f.end) - ms(f.start)) / 2
           << ' ' << -bar / 3 << '\n';
  return zoom.good() && frames.good();
}

std::string PlotRecorder::script(const std::string& path, PlotFormat format, const std::string& dir,
                                 vsoc::Ns end) const {
  std::ostringstream g;
  if (format == PlotFormat::kSvg)
    g << "set terminal svg size 1400,960 dynamic font 'Sans,11' background '#ffffff'\n";
  else
    g << "set terminal pngcairo size 1400,960 font 'Sans,10' background '#ffffff'\n";
  g << "set output " << quoted(path) << "\n";
  g << "set encoding utf8\nunset key\nset grid lc '#dddddd'\n";
  g << "set lmargin at screen 0.07\nset rmargin at screen 0.95\n";
  g << "set multiplot\n";
  const std::vector<Marker> lines = marks();
  g << dac_panel(dir, end, lines) << pwm_panel(dir, lines) << zoom_panel(dir);
  g << "unset multiplot\nset output\n";
  return g.str();
}

// Console lines: a dashed line in both overview panels, from the axis to
// `to`, just under the labels (DAC panel) or the key (PWM panel).
std::string PlotRecorder::mark_lines(const std::vector<Marker>& lines, const std::string& to) {
  std::ostringstream a;
  a.precision(9);
  for (const Marker& m : lines)
    a << "set arrow from " << seconds(m.t) << ", graph 0 to " << seconds(m.t) << ", " << to
      << " nohead dt 2 lw 1 lc '#d62728' front\n";
  return a.str();
}

// The overview's title: the run and how its console lines are marked.
std::string PlotRecorder::title(const std::vector<Marker>& lines, vsoc::Ns end) const {
  std::ostringstream t;
  t.precision(9);
  // The slots span --time: a run cut short shows them wider.
  const bool thinned = lines.size() < marker_count_;
  const uint64_t slot_pixels =
      end > 0 ? static_cast<uint64_t>(static_cast<unsigned __int128>(kMarkPixels) * duration_ / end)
              : kMarkPixels;
  t << "set title 'Corvane on the virtual NUCLEO-L152RE: " << seconds(end) << " s simulated, ";
  if (thinned)
    t << marker_count_ << " console lines in red (one mark per " << slot_pixels
      << " pixels where they come closer)";
  else
    t << "console lines in red";
  t << "'\n";
  return t.str();
}

// DAC and A0: the data up to the top, then a row for the labels and one for the key.
std::string PlotRecorder::dac_panel(const std::string& dir, vsoc::Ns end,
                                    const std::vector<Marker>& lines) const {
  std::ostringstream g;
  g.precision(9);
  const std::vector<std::string> texts = labels(lines, end);
  const double top = top_volts();
  g << "set tmargin at screen 0.95\nset bmargin at screen 0.64\n";
  g << title(lines, end);
  g << "set xrange [0:" << seconds(end) << "]\nset format x ''\n";
  g << "set yrange [0:" << top * 1.32 << "]\nset ylabel 'volts'\n";
  g << "set key top left horizontal opaque samplen 2\n";
  g << mark_lines(lines, "first " + std::to_string(top * 1.04));
  for (size_t k = 0; k < lines.size(); ++k)
    if (!texts[k].empty())
      g << "set label " << quoted(texts[k]) << " noenhanced at " << seconds(lines[k].t)
        << ", first " << top * 1.08 << " right offset -0.5,0 tc '#d62728' front font ',9'\n";
  g << "plot " << data_file(dir, "dac.dat")
    << " using 1:2:3 with filledcurves fc '#1f77b4' fs solid 0.6 title 'DAC output (min-max per "
       "column)', "
    << data_file(dir, "a0.dat") << " using 1:3 with lines lw 2.5 lc '#2ca02c' title 'A0', "
    << "1/0 with lines dt 2 lw 1 lc '#d62728' title 'console line'\n";
  g << "unset label\nunset arrow\nunset title\n";
  return g.str();
}

std::string PlotRecorder::pwm_panel(const std::string& dir, const std::vector<Marker>& lines) {
  std::ostringstream g;
  g << "set tmargin at screen 0.62\nset bmargin at screen 0.42\n";
  g << "set format x '%g'\nset xlabel 'time (s)' offset 0,0.5\n";
  g << "set yrange [-5:125]\nset ytics 0,25,100\nset ylabel 'D12 PWM, duty %'\n";
  g << mark_lines(lines, "first 104");
  g << "plot " << data_file(dir, "pin.dat")
    << " using 1:2 with lines lw 0.6 lc '#aaaaaa' title 'pin', " << data_file(dir, "duty.dat")
    << " using 1:2 with steps lw 2.5 lc '#ff7f0e' title 'duty'\n";
  g << "unset arrow\nset ytics autofreq\n";
  return g.str();
}

// One sine period, frame by frame.
std::string PlotRecorder::zoom_panel(const std::string& dir) const {
  std::ostringstream g;
  g.precision(9);
  const double vfull = std::max(volts(dac_vdd_uv_), 3.3);
  g << "set tmargin at screen 0.33\nset bmargin at screen 0.06\n";
  if (zoom_.size() >= 2) {
    const vsoc::Ns span = zoom_.back().t - zoom_.front().t;
    const double hz = span ? 1e9 / static_cast<double>(span) : 0;
    char title[160];
    std::snprintf(title, sizeof title,
                  "One sine period from %.6f s: %zu DAC frames in %.3f ms (%.2f Hz), I2C frames "
                  "below",
                  seconds(zoom_.front().t), zoom_.size() - 1, static_cast<double>(span) / 1e6, hz);
    g << "set title " << quoted(title) << "\n";
    g << "set xrange [0:" << static_cast<double>(span) / 1e6 << "]\n";
  } else {
    g << "set title 'No full sine period was streamed'\nset xrange [0:1]\n";
  }
  g << "set xlabel 'ms' offset 0,0.5\nset yrange [" << -vfull * 0.12 << ":" << vfull * 1.15
    << "]\nset ylabel 'volts'\n";
  if (zoom_.size() >= 2)
    g << "plot " << data_file(dir, "zoom.dat")
      << " using 1:2 with steps lw 2 lc '#1f77b4' title 'DAC output', "
      << data_file(dir, "zoom.dat") << " using 1:2 with points pt 7 ps 0.7 lc '#1f77b4' notitle, "
      << data_file(dir, "frames.dat")
      << " using 1:2:3:4 with boxxyerror fs solid 0.5 lc '#9467bd' title 'I2C frame'\n";
  else
    g << "plot 1/0 notitle\n";
  return g.str();
}

std::string PlotRecorder::write(const std::string& path, PlotFormat format, vsoc::Ns end,
                                const std::string& gnuplot) {
  sample_a0(end);
  if (format == PlotFormat::kNone) return path + ": not a .png or .svg file";
  char tmpl[] = "/tmp/corvane-plot-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return std::string("cannot make a directory: ") + strerror(errno);
  const std::string dir = tmpl;
  std::vector<int> slots{leftovers::add_directory(dir)};
  for (const char* name : kScratchFiles) slots.push_back(leftovers::add_file(dir + "/" + name));
  std::string error = write_data(dir, end);
  const std::string script_path = dir + "/plot.gp", log_path = dir + "/gnuplot.log";
  if (error.empty()) {
    std::ofstream f(script_path);
    f << script(path, format, dir, end);
    if (!f.good()) error = "cannot write the gnuplot script";
  }
  if (error.empty()) {
    std::string prog = gnuplot, script_arg = script_path;
    char* argv[] = {prog.data(), script_arg.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int rc = spawn(prog, argv, fa, pid);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      error = "cannot run " + gnuplot + ": " + strerror(rc);
    } else {
      leftovers::set_child(pid);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      leftovers::set_child(0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(log_path);
        std::string line, last;
        while (std::getline(log, line))
          if (!line.empty()) last = line;
        error = "gnuplot failed" + (last.empty() ? std::string() : ": " + last);
      }
    }
  }
  for (const char* name : kScratchFiles) std::remove((dir + "/" + name).c_str());
  rmdir(dir.c_str());
  for (const int slot : slots) leftovers::forget(slot);
  return error;
}

}  // namespace sim
