#include "session/session.h"

#include <csignal>
#include <cstdio>

#include "debug/gdb_server.h"
#include "options/values.h"
#include "session/host_run.h"
#include "session/signals.h"

namespace sim {

namespace {

std::string firmware_description(const Options& o) {
  if (o.image_path.empty()) return "the host build";
  return o.image_path + " on the emulated Cortex-M3" +
         (o.exact ? ", every loop iteration run" : "");
}

double seconds(vsoc::Ns t) {
  return static_cast<double>(t) / 1e9;
}

}  // namespace

int refuse(const std::string& message) {
  std::fprintf(stderr, "corvane-sim: %s\n", printable(message).c_str());
  return 2;
}

Session::Session(const Options& options)
    : options_(options),
      wall_start_(std::chrono::steady_clock::now()),
      console_(options.quiet, options.speed > 0) {}

int Session::run() {
  if (std::string refusal = check_inputs(); !refusal.empty()) return refuse(refusal);
  if (std::string refusal = open_outputs(); !refusal.empty()) return refuse(refusal);
  build_board();
  attach_instruments();
  const RunOutcome outcome = run_firmware();
  if (outcome.never_ran) return never_ran();
  return finish(outcome);
}

// The image and the scenario are read and checked whole, the debugger's
// socket and the pseudo-terminal made, and every output checked.
std::string Session::check_inputs() {
  std::string refusal;
  if (!options_.image_path.empty()) refusal = image_.load(options_.image_path);
  if (refusal.empty()) refusal = debugging_.listen(options_);
  if (refusal.empty() && options_.pty) refusal = console_.open_pty();
  if (refusal.empty()) refusal = stimuli_.load(options_);
  if (!refusal.empty()) return refusal;
  stimuli_.report_late_steps(options_);
  return outputs_.check(options_, inputs());
}

std::string Session::open_outputs() {
  signals::catch_stop_signals();
  return outputs_.open();
}

void Session::build_board() {
  board::BoardConfig config;
  config.a0_microvolts = options_.a0_microvolts;
  config.a0_code = options_.a0_code;
  config.dac_vdd_microvolts = options_.dac_vdd_microvolts;
  config.dac_present = !options_.no_dac;
  config.adc_stuck = options_.adc_stuck;
  config.hse_present = !options_.no_hse;
  board_ = std::make_unique<board::NucleoL152re>(config, observers_, console_.sink());
}

// In the order their events go on the board's queue (events due at the
// same time fire in that order).
void Session::attach_instruments() {
  console_.announce_pty();
  vsoc::Clock& clock = board_->chip.clock;
  Pacer::Wait wait;
  if (!options_.control_path.empty())
    wait = [this](ControlReader::Deadline until) { stimuli_.wait(until); };
  debugging_.attach(clock.events(), options_.speed, std::move(wait));
  stimuli_.attach(options_, *board_, [this](const std::string& line) { say(line); });
  instruments_.attach(*board_, observers_, options_, outputs_);
  instruments_.expect(stimuli_.expectations(), observers_);
  stimuli_.on_applied([this](vsoc::Ns t, std::string_view text, std::string_view from) {
    instruments_.step(t, text, from);
  });
  console_.share_terminal_with(instruments_.progress());
  if (GdbConnection* gdb = debugging_.gdb())
    gdb->stop_waiting_when([] { return signals::received() != 0; });
  run_end_.schedule(clock, options_.duration_ns, [this] { return stop_asked(); });
}

RunOutcome Session::run_firmware() {
  if (image_.loaded())
    return image_.run(*board_, options_.exact, debugging_.gdb(), run_end_,
                      stimuli_.monitor_steps());
  return run_host_firmware(board_->chip, main_started_);
}

int Session::finish(const RunOutcome& outcome) {
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
  run_end_.halt();
  board_->terminal.flush();
  std::vector<std::string> errors;
  if (std::string e = console_.finish(); !e.empty()) errors.push_back(e);
  const int signal = signals::received();
  const vsoc::Ns now = run_end_.now();
  complete_outputs(now, outcome, signal, errors);
  const int status = outcome.fault ? report_fault(now, *outcome.fault)
                                   : report(now, wall, signal, !errors.empty());
  end_debugging(status, outcome.fault.has_value());
  return status;
}

// The log, the trace and (while nothing has failed) the reports completed,
// then every output put in place, or all discarded after a failure; each
// failure a line on standard error.
void Session::complete_outputs(vsoc::Ns now, const RunOutcome& outcome, int signal,
                               std::vector<std::string>& errors) {
  instruments_.finish(now, outputs_, errors);
  const std::string firmware = firmware_description(options_);
  if (errors.empty())
    instruments_.write_reports({now, outcome.fault, signal, options_, firmware}, outputs_, errors);
  if (OutputFile* file = outputs_.record_steps(); file && errors.empty())
    write_text(*file, stimuli_.record(), errors);
  outputs_.complete(errors);
  for (const std::string& e : errors) std::fprintf(stderr, "corvane-sim: %s\n", e.c_str());
}

int Session::report_fault(vsoc::Ns now, const std::string& fault) const {
  std::fprintf(stderr, "corvane-sim: firmware fault at %.9f s: %s\n", seconds(now), fault.c_str());
  if (const std::string counts = report_expectations(); !counts.empty())
    std::fprintf(stderr, "corvane-sim: expectations %s\n", counts.c_str());
  return 1;
}

// gdb sees the process's end: killed by the signal that ended it (by
// SIGSEGV for a fault), or its exit status.
void Session::end_debugging(int status, bool fault) {
  if (GdbConnection* gdb = debugging_.gdb())
    end_gdb_session(*gdb, image_.debugger_waiting(), status,
                    fault          ? SIGSEGV
                    : status > 128 ? status - 128
                                   : 0);
}

// No debugger came (a signal while waiting, a failure to accept): nothing
// ran, so nothing is put in place of the outputs.
int Session::never_ran() {
  outputs_.discard();
  const int signal = signals::received();
  if (signal == 0) return 1;
  std::fprintf(stderr,
               "corvane-sim: interrupted by %s while waiting for gdb: the image never ran, no "
               "output written\n",
               signals::name(signal));
  return 128 + signal;
}

std::string Session::report_expectations() const {
  const Expectations* e = instruments_.expectations();
  if (e == nullptr) return {};
  using Verdict = Expectations::Verdict;
  for (const auto& r : e->results())
    if (r.verdict == Verdict::kFailed)
      std::fprintf(stderr, "corvane-sim: %s\n",
                   printable(Expectations::failure_message(r), 600).c_str());
  std::string counts = std::to_string(e->count(Verdict::kPassed)) + " passed, " +
                       std::to_string(e->count(Verdict::kFailed)) + " failed";
  if (const unsigned open = e->count(Verdict::kNotJudged); open > 0)
    counts += ", " + std::to_string(open) + " not judged (the run ended before their windows did)";
  return counts;
}

void Session::say(const std::string& line) {
  if (ProgressBar* bar = instruments_.progress()) bar->clear();
  std::fprintf(stderr, "corvane-sim: %s\n", printable(line, 600).c_str());
  std::fflush(stderr);
}

int Session::report(vsoc::Ns now, double wall, int signal, bool failed) const {
  if (signal != 0)
    std::fprintf(stderr, "corvane-sim: interrupted by %s at %.6f s of %.6f s\n",
                 signals::name(signal), seconds(now), seconds(options_.duration_ns));
  const std::string expectations = report_expectations();
  instruments_.summary().print(stderr, now, wall, firmware_description(options_),
                               image_.cpu_figures(), expectations);
  const bool in_startup = image_.loaded() ? instruments_.summary().frames() == 0 : !main_started_;
  if (in_startup)
    std::fprintf(stderr,
                 "  start-up     the run ended before main started: --time is shorter than the "
                 "start-up\n");
  std::fflush(stderr);
  if (failed) return 1;
  if (signal != 0) return 128 + signal;
  const Expectations* e = instruments_.expectations();
  return e != nullptr && e->count(Expectations::Verdict::kFailed) > 0 ? 1 : 0;
}

std::vector<InputFile> Session::inputs() const {
  std::vector<InputFile> inputs;
  for (const std::string& f : stimuli_.files()) inputs.push_back({"--scenario", f});
  if (!options_.control_path.empty() && options_.control_path != "-")
    inputs.push_back({"--control", options_.control_path});
  if (image_.loaded()) inputs.push_back({"--image", options_.image_path});
  return inputs;
}

// A signal came, or a write of the console or of an output failed.
bool Session::stop_asked() const {
  return signals::received() != 0 || console_.write_failed() || instruments_.write_failed() ||
         outputs_.write_failed();
}

}  // namespace sim
