// The machine corvane-sim runs the firmware on: the virtual board built from
// the command line, its event log and the end-of-run summary.
#include "port_host/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "a0_wire.h"
#include "board/nucleo_l152re.h"
#include "elf_image.h"
#include "event_log.h"
#include "gdb_connection.h"
#include "gdb_server.h"
#include "host_costs/cpu_costs.h"
#include "options.h"
#include "output_file.h"
#include "pacer.h"
#include "plot.h"
#include "progress.h"
#include "pty_console.h"
#include "run_summary.h"
#include "scenario.h"
#include "scenario_player.h"
#include "vcd_writer.h"
#include "vsoc/cpu/cortex_m3.h"
#include "vsoc/host_cpu_port.h"
#include "waveform_recorder.h"

namespace {

struct Simulation {
  sim::Options options;
  std::FILE* out = nullptr;  // the process's real standard output and error
  std::FILE* err = nullptr;
  int stdout_error = 0;  // errno of the first failed write of the console's bytes
  std::unique_ptr<sim::OutputFile> events_out, vcd_out, summary_out, plot_out;
  vsoc::ObserverList observers;
  sim::RunSummary summary;
  std::unique_ptr<sim::EventLog> log;
  // Measurements, plot, progress bar.
  std::string gnuplot;
  std::unique_ptr<board::NucleoL152re> board;
  // The CPU the host build runs on, on the board's chip (not with --image).
  std::unique_ptr<vsoc::HostCpuPort> cpu;
  // After the board, so they go first: the progress bar's event is on its queue.
  std::unique_ptr<sim::PlotRecorder> plot;
  std::unique_ptr<sim::ProgressBar> progress;
  // Scenario and A0 wiring: after the board, so they go first (their events
  // are on its queue); the board makes no calls into them as it goes.
  sim::Scenario scenario;
  std::unique_ptr<sim::A0Wire> a0_wire;
  std::unique_ptr<sim::ScenarioPlayer> player;
  std::unique_ptr<vsoc::Event> end;
  // Looks for a signal or a failed write every so often.
  std::unique_ptr<vsoc::Event> watch;
  bool main_started = false;
  // Waveform trace (--vcd).
  std::unique_ptr<sim::VcdWriter> vcd;
  std::unique_ptr<sim::WaveformRecorder> waveform;
  std::chrono::steady_clock::time_point wall_start;
  bool finished = false;
  // --image: the image for the chip, run on the emulated Cortex-M3.
  std::optional<sim::ElfImage> image;
  std::string cpu_line;  // its figures for the summary
  // Debugging and watching: --gdb, --pty, --realtime/--speed.
  std::unique_ptr<sim::GdbConnection> gdb;
  std::unique_ptr<sim::PtyConsole> pty;
  std::unique_ptr<sim::Pacer> pacer;
};

std::string firmware_description(const sim::Options& o) {
  if (o.image_path.empty()) return "the host build";
  return o.image_path + " on the emulated Cortex-M3" +
         (o.exact ? ", every loop iteration run" : "");
}

Simulation& simulation() {
  static Simulation s;
  return s;
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "corvane-sim: %s\n", sim::printable(message).c_str());
  std::exit(2);
}

// Simulated time between looks for a signal or a failed write: about 15 ms
// of wall time at the slowest (the image with --exact, 4 times real time).
constexpr vsoc::Ns kWatchNs = 50 * vsoc::kMs;
// Stream buffer of the event log and the trace: few, large writes.
constexpr size_t kOutputBuffer = 1 << 20;

// SIGINT or SIGTERM received: the run ends at the next look, as if --time
// ended there. A second one quits at once.
volatile std::sig_atomic_t g_signal = 0;
bool g_progress_shown = false;

extern "C" void on_signal(int sig) {
  if (g_signal != 0) {
    static const char kErase[] = "\r\033[K";
    static const char kQuit[] =
        "corvane-sim: interrupted again: quitting at once, the outputs left as .partial files\n";
    if (g_progress_shown) (void)!write(STDERR_FILENO, kErase, sizeof kErase - 1);
    (void)!write(STDERR_FILENO, kQuit, sizeof kQuit - 1);
    _exit(128 + sig);
  }
  g_signal = sig;
}

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

const char* signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

std::vector<sim::OutputFile*> outputs(Simulation& s) {
  std::vector<sim::OutputFile*> v;
  for (auto* o : {&s.events_out, &s.vcd_out, &s.summary_out, &s.plot_out})
    if (*o) v.push_back(o->get());
  return v;
}

// A write of the run's output has failed.
bool write_failed(const Simulation& s) {
  return s.stdout_error != 0 || (s.log && s.log->error() != 0) || (s.vcd && s.vcd->error() != 0) ||
         (s.events_out && s.events_out->failed()) || (s.vcd_out && s.vcd_out->failed());
}

// The measurements as JSON and the plot, also after a fault (they show the
// run up to it), into their files; what went wrong is added to `errors`.
void write_reports(Simulation& s, vsoc::Ns now, const char* fault, int sig,
                   std::vector<std::string>& errors) {
  if (s.summary_out) {
    auto j = s.summary.measurements().to_json(now);
    j["fault"] = fault ? nlohmann::ordered_json(fault) : nlohmann::ordered_json(nullptr);
    j["interrupted"] =
        sig ? nlohmann::ordered_json(signal_name(sig)) : nlohmann::ordered_json(nullptr);
    auto& fw = j["firmware"];
    fw["image"] =
        s.image ? nlohmann::ordered_json(s.options.image_path) : nlohmann::ordered_json(nullptr);
    fw["exact"] = s.options.exact;
    const std::string text = j.dump(2) + "\n";
    if (std::FILE* f = s.summary_out->open()) {
      if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
        s.summary_out->write_failed(errno);
    } else {
      s.summary_out->write_failed(errno);
    }
    if (std::string e = s.summary_out->close(); !e.empty()) errors.push_back(e);
  }
  if (s.plot) {
    std::string error;
    if (s.plot_out->open() == nullptr)
      error = std::string("cannot write ") + s.options.plot_path + ": " + std::strerror(errno);
    else
      error = s.plot_out->close();
    if (error.empty())
      error = s.plot->write(s.plot_out->work_path(), sim::plot_format(s.options.plot_path), now,
                            s.gnuplot);
    if (!error.empty()) errors.push_back("--plot: " + error);
    s.plot.reset();
  }
}

// Ends the run: completes every output, puts them in place and prints the
// summary; the exit status.
int finish(const char* fault) {
  Simulation& s = simulation();
  if (s.finished) return fault ? 1 : 0;
  s.finished = true;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s.wall_start).count();
  vsoc::Clock& clock = s.board->chip.clock;
  clock.halt();
  s.board->terminal.flush();
  errno = 0;
  if ((std::fflush(s.out) != 0 || std::ferror(s.out)) && s.stdout_error == 0)
    s.stdout_error = errno != 0 ? errno : EIO;
  if (s.progress) s.progress->clear();
  const int sig = g_signal;
  const vsoc::Ns now = clock.now();
  s.summary.finish(now);

  std::vector<std::string> errors;
  if (s.stdout_error != 0)
    errors.push_back(std::string("cannot write standard output: ") + std::strerror(s.stdout_error));
  if (s.events_out) {
    if (s.log->error() != 0) s.events_out->write_failed(s.log->error());
    if (std::string e = s.events_out->close(); !e.empty()) errors.push_back(e);
  }
  if (s.vcd_out) {
    s.waveform->finish();
    s.vcd->finish(now);
    if (s.vcd->error() != 0) s.vcd_out->write_failed(s.vcd->error());
    if (std::string e = s.vcd_out->close(); !e.empty()) errors.push_back(e);
  }
  if (errors.empty()) write_reports(s, now, fault, sig, errors);
  // A failed run replaces none of the files: a good one from before stays.
  if (errors.empty()) {
    for (sim::OutputFile* o : outputs(s))
      if (std::string e = o->commit(); !e.empty()) errors.push_back(e);
  } else {
    for (sim::OutputFile* o : outputs(s)) o->discard();
  }
  for (const std::string& e : errors) std::fprintf(s.err, "corvane-sim: %s\n", e.c_str());
  if (fault != nullptr) {
    std::fprintf(s.err, "corvane-sim: firmware fault at %.9f s: %s\n",
                 static_cast<double>(now) / 1e9, fault);
    return 1;
  }
  if (sig != 0)
    std::fprintf(s.err, "corvane-sim: interrupted by %s at %.6f s of %.6f s\n", signal_name(sig),
                 static_cast<double>(now) / 1e9, static_cast<double>(s.options.duration_ns) / 1e9);
  s.summary.print(s.err, now, wall, firmware_description(s.options), s.cpu_line);
  const bool in_startup = s.image ? s.summary.frames() == 0 : !s.main_started;
  if (in_startup)
    std::fprintf(s.err,
                 "  start-up     the run ended before main started: --time is shorter than the "
                 "start-up\n");
  std::fflush(s.err);
  if (!errors.empty()) return 1;
  return sig != 0 ? 128 + sig : 0;
}

// Ends the run now, at the current simulated time.
void end_now(Simulation& s) {
  if (s.image) {
    s.board->chip.clock.halt();
    throw vsoc::Stopped{};
  }
  std::exit(finish(nullptr));
}

void watch(Simulation& s) {
  g_progress_shown = s.progress != nullptr;
  if (g_signal != 0 || write_failed(s)) end_now(s);
  s.watch->schedule(s.board->chip.clock.now() + kWatchNs);
}

// Runs the image on the emulated Cortex-M3 until the end of the run or a
// fault; the exit status.
int run_image(Simulation& s) {
  vsoc::Clock& clock = s.board->chip.clock;
  const sim::ElfImage& image = *s.image;
  vsoc::cpu::CortexM3::Options cpu_options;
  cpu_options.exact = s.options.exact;
  cpu_options.symbolize = [&image](uint32_t a) { return image.symbolize(a); };
  std::string fault;
  {
    vsoc::cpu::CortexM3 cpu(s.board->chip, cpu_options);
    for (const auto& seg : image.segments)
      cpu.program_flash(seg.address, seg.bytes.data(), seg.bytes.size());
    clock.stop_at(s.options.duration_ns);
    std::optional<sim::GdbServer> server;
    if (s.gdb) {
      std::fprintf(s.err, "corvane-sim: waiting for gdb on 127.0.0.1:%u\n", s.gdb->port());
      std::fflush(s.err);
      if (!s.gdb->accept()) {
        std::fprintf(s.err, "corvane-sim: --gdb: accepting the debugger failed: %s\n",
                     std::strerror(errno));
        finish(nullptr);
        return 1;
      }
      server.emplace(*s.gdb, cpu, clock);
      cpu.attach(&*server);
    }
    try {
      cpu.run();
    } catch (const vsoc::Fault& f) {
      fault = f.what();
    }
    if (server) {
      if (!server->lost().empty())
        std::fprintf(s.err, "corvane-sim: %s at %.9f s: the run ends there\n",
                     server->lost().c_str(), static_cast<double>(clock.now()) / 1e9);
      server->finish(0, !fault.empty());
      cpu.attach(nullptr);
    }
    const auto& st = cpu.stats();
    s.cpu_line = std::to_string(st.blocks) + " blocks run, " + std::to_string(st.splits) +
                 " of them in two parts around an event, " + std::to_string(st.skipped_iterations) +
                 " loop iterations fast-forwarded";
  }
  return finish(fault.empty() ? nullptr : fault.c_str());
}

// Scenario steps at or after the end of the run are never played: one line
// on standard error says so.
void report_late_steps(const Simulation& s) {
  const auto& lines = s.scenario.step_lines;
  const auto late = std::find_if(lines.begin(), lines.end(), [&](const sim::Scenario::Line& l) {
    return l.at >= s.options.duration_ns;
  });
  if (late == lines.end()) return;
  const auto more = lines.end() - late - 1;
  const std::string rest =
      more == 0 ? std::string() : " (nor the " + std::to_string(more) + " after it)";
  std::fprintf(stderr,
               "corvane-sim: %s:%d: the step at %.9g s is not played: the run ends at %.9g s%s\n",
               s.options.scenario_path.c_str(), late->line, static_cast<double>(late->at) / 1e9,
               static_cast<double>(s.options.duration_ns) / 1e9, rest.c_str());
}

}  // namespace

namespace port::host {

vsoc::HostCpuPort& power_on(int argc, char** argv) {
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

  // The image is read and checked before anything is written or run.
  if (!s.options.image_path.empty()) {
    sim::ElfResult loaded =
        sim::load_elf(s.options.image_path, stm32::kFlashBase, stm32::kFlashSize);
    if (!loaded.image) refuse("--image: " + loaded.error);
    s.image = std::move(loaded.image);
  }

  if (s.options.gdb_port) {
    s.gdb = std::make_unique<sim::GdbConnection>();
    const std::string error = s.gdb->listen(*s.options.gdb_port);
    if (!error.empty()) refuse("--gdb: " + error);
  }
  if (s.options.pty) {
    s.pty = std::make_unique<sim::PtyConsole>();
    const std::string error = s.pty->open();
    if (!error.empty()) refuse("--pty: " + error);
  }

  // The whole scenario is read and checked before anything is written or run.
  if (!s.options.scenario_path.empty()) {
    sim::ScenarioResult loaded = sim::load_scenario(s.options.scenario_path);
    if (!loaded.scenario) refuse(loaded.error);
    s.scenario = std::move(*loaded.scenario);
    if (s.scenario.first_a0_line != 0 && s.options.a0_from != sim::Options::A0From::kSource)
      refuse(s.options.scenario_path + ":" + std::to_string(s.scenario.first_a0_line) +
             ": A0 is wired by --a0-from, a scenario cannot set its level");
  }

  report_late_steps(s);

  // Every output is checked before any is created.
  if (!s.options.events_path.empty()) {
    s.events_out = std::make_unique<sim::OutputFile>("--events", s.options.events_path);
    if (s.options.quiet) s.events_out->allow_stdout();
  }
  if (!s.options.vcd_path.empty())
    s.vcd_out = std::make_unique<sim::OutputFile>("--vcd", s.options.vcd_path);
  if (!s.options.summary_json_path.empty())
    s.summary_out =
        std::make_unique<sim::OutputFile>("--summary-json", s.options.summary_json_path);
  if (!s.options.plot_path.empty())
    s.plot_out = std::make_unique<sim::OutputFile>("--plot", s.options.plot_path);
  std::vector<sim::InputFile> inputs;
  for (const std::string& f : s.scenario.files) inputs.push_back({"--scenario", f});
  if (s.image) inputs.push_back({"--image", s.options.image_path});
  if (std::string error = sim::check_outputs(outputs(s), inputs); !error.empty()) refuse(error);
  if (s.plot_out) {
    s.gnuplot = sim::find_on_path("gnuplot");
    if (s.gnuplot.empty()) refuse("--plot needs gnuplot (Debian package gnuplot-nox)");
  }

  catch_signals();
  s.observers.add(&s.summary);
  if (s.events_out) {
    std::FILE* f = s.events_out->open(kOutputBuffer);
    if (f == nullptr)
      refuse("--events: cannot write " + s.options.events_path + ": " + std::strerror(errno));
    s.log = std::make_unique<sim::EventLog>(f, s.options.event_kinds);
    s.observers.add(s.log.get());
  }

  board::BoardConfig config;
  config.a0_microvolts = s.options.a0_microvolts;
  config.a0_code = s.options.a0_code;
  config.dac_vdd_microvolts = s.options.dac_vdd_microvolts;
  config.dac_present = !s.options.no_dac;
  config.adc_stuck = s.options.adc_stuck;
  config.hse_present = !s.options.no_hse;
  std::FILE* out = s.options.quiet ? nullptr : s.out;
  const bool share_terminal = isatty(fileno(stderr)) && isatty(fileno(stdout));
  sim::PtyConsole* pty = s.pty.get();
  s.board = std::make_unique<board::NucleoL152re>(
      config, s.observers, [out, share_terminal, pty](const char* data, size_t n) {
        if (pty != nullptr) pty->write(data, n);
        if (out == nullptr) return;
        Simulation& sim = simulation();
        if (share_terminal && sim.progress) sim.progress->clear();
        if (std::fwrite(data, 1, n, out) != n && sim.stdout_error == 0)
          sim.stdout_error = errno != 0 ? errno : EIO;
      });
  if (s.pty) {
    std::fprintf(s.err, "corvane-sim: the console is on %s (9600 8N1)\n", s.pty->path().c_str());
    std::fflush(s.err);
  }
  if (s.options.speed > 0)
    s.pacer = std::make_unique<sim::Pacer>(s.board->chip.clock.events(), s.options.speed);
  s.a0_wire = std::make_unique<sim::A0Wire>(s.options, *s.board);
  if (!s.options.scenario_path.empty())
    s.player = std::make_unique<sim::ScenarioPlayer>(s.scenario, *s.board, s.options.adc_stuck);

  if (!s.options.plot_path.empty()) {
    const board::AnalogSource* a0 = &s.board->a0;
    s.plot = std::make_unique<sim::PlotRecorder>(
        s.options.duration_ns, [a0](vsoc::Ns t) { return (*a0)(t); }, s.options.dac_vdd_microvolts);
    s.observers.add(s.plot.get());
  }
  if (isatty(fileno(stderr)))
    s.progress = std::make_unique<sim::ProgressBar>(s.board->chip.clock.events(), stderr,
                                                    s.options.duration_ns);

  if (s.vcd_out) {
    std::FILE* f = s.vcd_out->open(kOutputBuffer);
    if (f == nullptr) {
      s.events_out.reset();  // the event log made above goes again
      refuse("--vcd: cannot write " + s.options.vcd_path + ": " + std::strerror(errno));
    }
    s.vcd = std::make_unique<sim::VcdWriter>(f, s.options.vcd_from_ns, s.options.vcd_to_ns);
    s.waveform = std::make_unique<sim::WaveformRecorder>(*s.board, *s.vcd);
    s.observers.add(s.waveform.get());
  }
  vsoc::Stm32l152re& chip = s.board->chip;
  s.watch = std::make_unique<vsoc::Event>(
      chip.clock.events(), [&s] { watch(s); }, 0);
  s.watch->schedule(kWatchNs);
  // The image runs here, on the same board; the host build linked into
  // this program never starts.
  if (s.image) std::exit(run_image(s));
  // The run ends at --time, in the start-up if that is longer.
  s.end = std::make_unique<vsoc::Event>(
      chip.clock.events(), [] { std::exit(finish(nullptr)); }, 0);
  s.end->schedule(s.options.duration_ns);
  s.cpu =
      std::make_unique<vsoc::HostCpuPort>(chip.clock, chip.bus, chip.interrupts, host_costs::kCpu);
  return *s.cpu;
}

void main_starting() {
  simulation().main_started = true;
}

int power_off(const char* fault) {
  return finish(fault);
}

}  // namespace port::host
