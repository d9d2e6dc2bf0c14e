// The instruments on the board: the run summary, the event log (--events),
// the plot (--plot), the progress bar (a terminal on stderr) and the
// waveform trace (--vcd), each writing into its file of the run's Outputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/nucleo_l152re.h"
#include "board/observer.h"
#include "instruments/event_log.h"
#include "instruments/plot.h"
#include "instruments/progress.h"
#include "instruments/run_summary.h"
#include "instruments/vcd_writer.h"
#include "instruments/waveform_recorder.h"
#include "options/options.h"
#include "session/outputs.h"

namespace sim {

// How the run ended, for the reports.
struct RunReport {
  vsoc::Ns end = 0;
  const std::optional<std::string>& fault;
  int signal = 0;  // the signal that stopped it, or 0
  const Options& options;
};

class Instruments {
 public:
  // Hooks the instruments the options ask for into `board` and `observers`
  // (the board's), the summary first; the log's and the trace's files are
  // open in `outputs`. The board must outlive the instruments.
  void attach(board::NucleoL152re& board, board::ObserverList& observers, const Options& o,
              const Outputs& outputs);

  const RunSummary& summary() const { return summary_; }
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

  RunSummary summary_;
  std::optional<EventLog> log_;
  std::optional<PlotRecorder> plot_;
  std::optional<ProgressBar> progress_;
  std::optional<VcdWriter> vcd_;
  std::optional<WaveformRecorder> waveform_;
};

}  // namespace sim
