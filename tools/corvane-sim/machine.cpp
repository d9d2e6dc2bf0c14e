// The machine corvane-sim runs the firmware on: the virtual board built from
// the command line, its event log and the end-of-run summary.
#include "port_host/machine.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board/nucleo_l152re.h"
#include "event_log.h"
#include "options.h"
#include "run_summary.h"
#include "vcd_writer.h"
#include "waveform_recorder.h"

namespace {

struct Simulation {
  sim::Options options;
  std::FILE* out = nullptr;  // the process's real standard output and error
  std::FILE* err = nullptr;
  std::FILE* events_file = nullptr;
  board::ObserverList observers;
  sim::RunSummary summary;
  std::unique_ptr<sim::EventLog> log;
  std::unique_ptr<board::NucleoL152re> board;
  std::unique_ptr<vsoc::Event> end;
  // Waveform trace (--vcd).
  std::FILE* vcd_file = nullptr;
  std::unique_ptr<sim::VcdWriter> vcd;
  std::unique_ptr<sim::WaveformRecorder> waveform;
  std::chrono::steady_clock::time_point wall_start;
  bool finished = false;
};

Simulation& simulation() {
  static Simulation s;
  return s;
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "corvane-sim: %s\n", message.c_str());
  std::exit(2);
}

// Ends the run: flushes every output and prints the summary; 0 or 1.
int finish(const char* fault) {
  Simulation& s = simulation();
  if (s.finished) return fault ? 1 : 0;
  s.finished = true;
  vsoc::Soc& soc = s.board->chip.soc;
  soc.halt();
  s.board->terminal.flush();
  std::fflush(s.out);
  int status = 0;
  if (s.events_file != nullptr && std::fclose(s.events_file) != 0) {
    std::fprintf(s.err, "corvane-sim: cannot write %s: %s\n", s.options.events_path.c_str(),
                 std::strerror(errno));
    status = 1;
  }
  s.events_file = nullptr;
  if (s.vcd_file != nullptr) {
    s.waveform->finish();
    s.vcd->finish(soc.now());
    if (std::fclose(s.vcd_file) != 0) {
      std::fprintf(s.err, "corvane-sim: cannot write %s: %s\n", s.options.vcd_path.c_str(),
                   std::strerror(errno));
      status = 1;
    }
    s.vcd_file = nullptr;
  }
  if (fault != nullptr) {
    std::fprintf(s.err, "corvane-sim: firmware fault at %.9f s: %s\n",
                 static_cast<double>(soc.now()) / 1e9, fault);
    return 1;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s.wall_start).count();
  s.summary.print(s.err, soc.now(), wall);
  std::fflush(s.err);
  return status;
}

}  // namespace

namespace port::host {

vsoc::Soc& power_on(int argc, char** argv) {
  Simulation& s = simulation();
  s.wall_start = std::chrono::steady_clock::now();
  const sim::ParseResult parsed = sim::parse_options(argc, argv);
  if (parsed.status == sim::ParseResult::Status::kHelp) {
    std::fputs(parsed.text.c_str(), stdout);
    std::exit(0);
  }
  if (parsed.status == sim::ParseResult::Status::kError) refuse(parsed.text);
  s.options = parsed.options;
  s.out = stdout;
  s.err = stderr;

  s.observers.add(&s.summary);
  if (!s.options.events_path.empty()) {
    s.events_file = std::fopen(s.options.events_path.c_str(), "w");
    if (s.events_file == nullptr)
      refuse("--events: cannot write " + s.options.events_path + ": " + std::strerror(errno));
    s.log = std::make_unique<sim::EventLog>(s.events_file, s.options.event_kinds);
    s.observers.add(s.log.get());
  }

  board::BoardConfig config;
  config.a0_microvolts = s.options.a0_microvolts;
  config.a0_code = s.options.a0_code;
  config.dac_vdd_microvolts = s.options.dac_vdd_microvolts;
  config.dac_present = !s.options.no_dac;
  config.adc_stuck = s.options.adc_stuck;
  config.hse_present = !s.options.no_hse;
  std::FILE* out = s.out;
  s.board = std::make_unique<board::NucleoL152re>(
      config, s.observers, [out](const char* data, size_t n) { std::fwrite(data, 1, n, out); });

  if (!s.options.vcd_path.empty()) {
    s.vcd_file = std::fopen(s.options.vcd_path.c_str(), "w");
    if (s.vcd_file == nullptr)
      refuse("--vcd: cannot write " + s.options.vcd_path + ": " + std::strerror(errno));
    s.vcd =
        std::make_unique<sim::VcdWriter>(s.vcd_file, s.options.vcd_from_ns, s.options.vcd_to_ns);
    s.waveform = std::make_unique<sim::WaveformRecorder>(*s.board, *s.vcd);
    s.observers.add(s.waveform.get());
  }
  return s.board->chip.soc;
}

void main_starting() {
  Simulation& s = simulation();
  vsoc::Soc& soc = s.board->chip.soc;
  s.end = std::make_unique<vsoc::Event>(soc.events(), [] { std::exit(finish(nullptr)); });
  if (soc.now() >= s.options.duration_ns) std::exit(finish(nullptr));
  s.end->schedule(s.options.duration_ns);
}

int power_off(const char* fault) {
  return finish(fault);
}

}  // namespace port::host
