// The instruments on the board: the run summary, the event log (--events),
// the plot (--plot), the progress bar (a terminal on stderr), the waveform
// trace (--vcd) and the scenario's expectations (--junit), each writing into
// its file of the run's Outputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/nucleo_l152re.h"
#include "instruments/event_log.h"
#include "instruments/expectations.h"
#include "instruments/junit_report.h"
#include "instruments/plot.h"
#include "instruments/progress.h"
#include "instruments/run_summary.h"
#include "instruments/vcd_writer.h"
#include "instruments/waveform_recorder.h"
#include "options/options.h"
#include "session/outputs.h"
#include "vsoc/observer.h"

namespace sim {

// How the run ended, for the reports.
struct RunReport {
  vsoc::Ns end = 0;
  const std::optional<std::string>& fault;
  int signal = 0;  // the signal that stopped it, or 0
  const Options& options;
  const std::string& firmware;  // the firmware that ran, as the summary names it
};

class Instruments {
 public:
  // Hooks the instruments the options ask for into `board` and `observers`
  // (the board's), the summary first; the log's and the trace's files are
  // open in `outputs`. The board must outlive the instruments.
  void attach(board::NucleoL152re& board, vsoc::ObserverList& observers, const Options& o,
              const Outputs& outputs);
  // Judges the scenario's expect steps, if it has any, on `observers`.
  void expect(const std::vector<Expectation>& expectations, vsoc::ObserverList& observers);
  // A step applied while the run goes, for the event log.
  void step(vsoc::Ns t, std::string_view text, std::string_view from);

  const RunSummary& summary() const { return summary_; }
  // The expect steps judged, or null when the scenario has none.
  const Expectations* expectations() const { return expectations_ ? &*expectations_ : nullptr; }
  ProgressBar* progress() { return progress_ ? &*progress_ : nullptr; }
  // A write of the event log or of the trace has failed.
  bool write_failed() const;

  // End of the run at `now`: the summary's figures, the log and the trace
  // completed into their files; what went wrong is added to `errors`.
  void finish(vsoc::Ns now, const Outputs& outputs, std::vector<std::string>& errors);
  // The measurements as JSON and the plot, also after a fault (they show the
  // run up to it), into their files; what went wrong is added to `errors`.
  void write_reports(const RunReport& report, const Outputs& outputs,
                     std::vector<std::string>& errors);

 private:
  void write_summary_json(const RunReport& report, OutputFile& file,
                          std::vector<std::string>& errors) const;
  void write_plot(const RunReport& report, const Outputs& outputs,
                  std::vector<std::string>& errors);
  void write_junit(const RunReport& report, OutputFile& file,
                   std::vector<std::string>& errors) const;

  RunSummary summary_;
  std::optional<EventLog> log_;
  std::optional<PlotRecorder> plot_;
  std::optional<ProgressBar> progress_;
  std::optional<VcdWriter> vcd_;
  std::optional<WaveformRecorder> waveform_;
  std::optional<Expectations> expectations_;
};

}  // namespace sim
