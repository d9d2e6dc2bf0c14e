// One run of corvane-sim, in phases: check the inputs (every refusal comes
// before anything is written), open the outputs, build the board, attach
// the instruments, run the firmware (the host build or the image), finish
// (complete the outputs, put them in place or discard them, the summary,
// the exit status). Each part has an owner, and the members go in reverse
// order: what the board calls into (its observers, the console's way out)
// is declared before the board, what holds events on its queue or hooks
// into its models after it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board/nucleo_l152re.h"
#include "options/options.h"
#include "output_file.h"
#include "session/console_out.h"
#include "session/debugging.h"
#include "session/image_run.h"
#include "session/instruments.h"
#include "session/outputs.h"
#include "session/run_end.h"
#include "session/run_outcome.h"
#include "session/stimuli.h"
#include "vsoc/observer.h"

namespace sim {

// A refused run: `message` as one line on standard error; the exit status (2).
int refuse(const std::string& message);

class Session {
 public:
  explicit Session(const Options& options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the phases in turn; the exit status.
  int run();

 private:
  // Each of the first two: "" or the refusal.
  std::string check_inputs();
  std::string open_outputs();
  void build_board();
  void attach_instruments();
  RunOutcome run_firmware();
  int finish(const RunOutcome& outcome);
  int never_ran();

  // Of finish(): the outputs completed, `errors` their failures (and the console's).
  void complete_outputs(vsoc::Ns now, const RunOutcome& outcome, int signal,
                        std::vector<std::string>& errors);
  // The fault and the expectations' counts on standard error; the exit status (1).
  int report_fault(vsoc::Ns now, const std::string& fault) const;
  // The debugger, if one is attached, told how the run ended.
  void end_debugging(int status, bool fault);

  std::vector<InputFile> inputs() const;
  bool stop_asked() const;
  // The summary on standard error after `wall` seconds; the exit status of a
  // run without a fault.
  int report(vsoc::Ns now, double wall, int signal, bool failed) const;
  // Each expectation that failed, a line on standard error; their counts
  // ("2 passed, 1 failed"), "" without expect steps.
  std::string report_expectations() const;
  // A line on standard error while the run goes, the progress bar erased.
  void say(const std::string& line);

  const Options options_;
  const std::chrono::steady_clock::time_point wall_start_;
  ImageRun image_;
  Outputs outputs_;
  ConsoleOut console_;
  vsoc::ObserverList observers_;
  std::unique_ptr<board::NucleoL152re> board_;
  Instruments instruments_;
  Stimuli stimuli_;
  Debugging debugging_;
  RunEnd run_end_;
  bool main_started_ = false;  // the host build's start-up is over
};

}  // namespace sim
