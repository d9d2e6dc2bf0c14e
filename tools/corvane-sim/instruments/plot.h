// --plot: what the run showed, drawn by gnuplot at the end of the run. The
// overview shares one time axis: the DAC output and A0 (min and max per
// pixel column, so a long run costs a fixed amount of memory), the PWM pin
// and its duty, and each console line as a marker; below it the first full
// sine period streamed without a hold, frame by frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "options/plot_format.h"
#include "vsoc/observer.h"

namespace sim {

// The full path of `program` found on PATH, or empty.
std::string find_on_path(const std::string& program);

class PlotRecorder : public vsoc::Observer {
 public:
  static constexpr size_t kColumns = 1400;  // one per pixel of the plot area
  static constexpr size_t kMaxPwmChanges = 100'000;
  static constexpr size_t kMaxPinPeriods = 2'000;  // beyond this the pin is not drawn
  // Console lines are marked at most once per kMarkPixels of the time axis
  // (where they come closer, the first in each stretch stands for them);
  // they get their text when there are at most kMaxLabels and it fits
  // between them.
  static constexpr size_t kMarkPixels = 8;
  static constexpr size_t kMarkSlots = kColumns / kMarkPixels;
  static constexpr size_t kMaxLabels = 12;
  static constexpr size_t kRecentFrames = 64;

  // `duration` sets the time axis; `a0` gives the volts on A0 (microvolts)
  // at a time; `dac_vdd_uv` the DAC's full scale.
  PlotRecorder(vsoc::Ns duration, std::function<uint64_t(vsoc::Ns)> a0, uint64_t dac_vdd_uv);

  void i2c(const vsoc::I2cTransaction& tr) override;
  void dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) override;
  void pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) override;
  void console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) override;

  // Draws what was recorded up to `end` into `path` as `format` with
  // `gnuplot` (a path or a name on PATH). Returns an empty string, or what
  // went wrong.
  std::string write(const std::string& path, PlotFormat format, vsoc::Ns end,
                    const std::string& gnuplot);

  // The gnuplot script for data files in `dir`; public for the tests.
  std::string script(const std::string& path, PlotFormat format, const std::string& dir,
                     vsoc::Ns end) const;

 private:
  struct Envelope {
    struct Column {
      uint64_t min = 0, max = 0, last = 0;
      bool touched = false;
    };
    std::vector<Column> columns;
    uint64_t last = 0;
    bool any = false;
    void add(size_t col, uint64_t v);
  };
  struct Sample {
    vsoc::Ns t;
    uint64_t microvolts;
  };
  struct Frame {
    vsoc::Ns start, end;
  };
  struct Marker {
    vsoc::Ns t;
    std::string text;
  };
  struct PwmChange {
    vsoc::Ns t, high, period;
  };

  size_t column(vsoc::Ns t) const;
  void sample_a0(vsoc::Ns t);
  std::string write_data(const std::string& dir, vsoc::Ns end) const;
  bool write_envelope(const Envelope& env, const std::string& path, vsoc::Ns end) const;
  bool write_pwm(const std::string& dir, vsoc::Ns end) const;
  bool write_zoom(const std::string& dir) const;

  vsoc::Ns duration_;
  std::function<uint64_t(vsoc::Ns)> a0_;
  uint64_t dac_vdd_uv_;
  Envelope dac_env_, a0_env_;

  // The sine period for the zoom: collected from the update before a rise
  // through mid-scale to the update before the next one.
  std::vector<Sample> period_;
  std::vector<Sample> zoom_;
  Sample before_{0, 0};
  uint16_t last_code_ = 0;
  uint64_t updates_ = 0;
  std::array<Frame, kRecentFrames> frames_{};
  uint64_t frame_count_ = 0;
  std::vector<Frame> zoom_frames_;

  std::vector<PwmChange> pwm_;
  struct MarkSlot {
    vsoc::Ns first = 0;
    uint64_t count = 0;
  };
  // The marks to draw: the first line in each slot that has one.
  std::vector<Marker> marks() const;
  // The labels' texts for `marks`: whole, shortened, or none (empty).
  std::vector<std::string> labels(const std::vector<Marker>& marks, vsoc::Ns end) const;
  // Volts the overview must show: everything seen, and at least 3.3 V.
  double top_volts() const;
  // The script's parts: the overview's title, its two panels and the zoom.
  static std::string mark_lines(const std::vector<Marker>& lines, const std::string& to);
  std::string title(const std::vector<Marker>& lines, vsoc::Ns end) const;
  std::string dac_panel(const std::string& dir, vsoc::Ns end,
                        const std::vector<Marker>& lines) const;
  static std::string pwm_panel(const std::string& dir, const std::vector<Marker>& lines);
  std::string zoom_panel(const std::string& dir) const;

  std::vector<MarkSlot> slots_;
  std::vector<Marker> first_lines_;  // up to kMaxLabels + 1, with their text
  uint64_t marker_count_ = 0;
};

}  // namespace sim
