#include "options/options.h"

#include <CLI/CLI.hpp>

#include "options/plot_format.h"
#include "options/values.h"

namespace sim {

namespace {

constexpr uint64_t kA0MaxMicrovolts = 3'300'000;
constexpr uint64_t kVddMaxMicrovolts = 5'500'000;

// The options' values as given, checked and converted into Options once the
// command line is parsed; the options that other groups refer to.
struct Given {
  std::string time, a0, code, vdd, kinds, a0_from, vcd_from, vcd_to, speed, gdb_port;
  bool realtime = false;
  CLI::Option* a0_option = nullptr;
  CLI::Option* code_option = nullptr;
  CLI::Option* speed_option = nullptr;
};

// The groups of options, added in the order the help lists them.

void add_board_options(CLI::App& app, Options& o, Given& g) {
  app.add_option("--time", g.time, "simulated duration: a number with us, ms, s or min")
      ->default_str("5s");
  g.a0_option = app.add_option("--a0", g.a0, "volts on A0, 0 to 3.3")->default_str("1.65");
  g.code_option =
      app.add_option("--a0-code", g.code, "ADC code on A0 instead of a voltage (0-4095)");
  g.a0_option->excludes(g.code_option);
  app.add_option("--dac-vdd", g.vdd, "supply of the DAC in volts (up to 5.5)")->default_str("3.3");
  app.add_flag("--no-dac", o.no_dac, "the DAC is absent: its address is not acknowledged");
  app.add_flag("--adc-stuck", o.adc_stuck, "the ADC's conversion never ends");
  app.add_flag("--no-hse", o.no_hse, "no clock on HSE: the chip falls back to HSI");
}

void add_report_options(CLI::App& app, Options& o, Given& g) {
  auto* events = app.add_option("--events", o.events_path, "write a JSON Lines event log to FILE");
  app.add_option("--event-kinds", g.kinds,
                 "log only these kinds, comma-separated: i2c, dac, pwm, console, step")
      ->needs(events);
  app.add_option("--summary-json", o.summary_json_path,
                 "write the run's measurements as JSON to FILE");
  app.add_option("--plot", o.plot_path,
                 "plot the run to FILE (.png or .svg) with gnuplot: DAC, A0, PWM, console lines");
}

void add_stimulus_options(CLI::App& app, Options& o, Given& g) {
  auto* a0_from = app.add_option("--a0-from", g.a0_from,
                                 "wire A0 to another output: dac (the DAC's output), or "
                                 "pwm-rc:R,C (D12 through an RC low-pass, e.g. pwm-rc:1M,10u)");
  a0_from->excludes(g.a0_option);
  a0_from->excludes(g.code_option);
  auto* scenario = app.add_option("--scenario", o.scenario_path,
                                  "play the scenario in FILE: stimuli and faults at exact times, "
                                  "and expect steps judged against what the board shows");
  app.add_option("--junit", o.junit_path,
                 "write the scenario's expect steps and their verdicts as JUnit XML to FILE")
      ->needs(scenario);
  app.add_option(
      "--control", o.control_path,
      "with --realtime or --speed: apply the steps read from FILE (- for standard input, or a "
      "FIFO) as they come, each a scenario's step without 'at T'");
  app.add_option(
      "--record-steps", o.record_steps_path,
      "write the steps applied (--control, gdb's monitor) with the scenario's to FILE, a "
      "scenario that replays the run");
}

void add_trace_options(CLI::App& app, Options& o, Given& g) {
  auto* vcd = app.add_option("--vcd", o.vcd_path,
                             "write a waveform trace (Value Change Dump) of the pins to FILE");
  app.add_option("--vcd-from", g.vcd_from, "start the trace at this time (default 0)")->needs(vcd);
  app.add_option("--vcd-to", g.vcd_to, "end the trace at this time (default: the end)")->needs(vcd);
}

// --image and --exact; the --image option, which the debugging options need.
CLI::Option* add_firmware_options(CLI::App& app, Options& o) {
  auto* image = app.add_option("--image", o.image_path,
                               "run the image for the chip (an ARM ELF such as "
                               "build/nucleo-l152re/corvane.elf) on the emulated Cortex-M3 "
                               "instead of the host build");
  app.add_flag("--exact", o.exact,
               "with --image: run every iteration of the image's polling loops instead of "
               "fast-forwarding them to the next event")
      ->needs(image);
  return image;
}

void add_debugging_options(CLI::App& app, Options& o, Given& g, CLI::Option* image) {
  app.add_option("--gdb", g.gdb_port,
                 "with --image: serve GDB's remote protocol on 127.0.0.1:PORT (0: a free port, "
                 "printed); the core waits at the reset vector for the debugger")
      ->type_name("PORT")
      ->needs(image);
  app.add_flag("--pty", o.pty,
               "also send the console to a pseudo-terminal (its path is printed on stderr) for "
               "a terminal program such as picocom");
  app.add_flag("--quiet", o.quiet, "do not write the console to standard output");
  auto* rt = app.add_flag("--realtime", g.realtime, "pace the simulation to the wall clock");
  g.speed_option =
      app.add_option("--speed", g.speed, "pace the simulation at X times real time (e.g. 0.5, 10)")
          ->excludes(rt);
}

// The checks of the values, in this order; each gives "" or the refusal.

// A value given empty is refused, never taken as the default.
std::string check_empty_values(const CLI::App& app) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->count() == 0 || opt->get_expected_min() == 0) continue;
    for (const std::string& v : opt->results())
      if (v.empty()) return opt->get_name() + ": the value is empty";
  }
  return {};
}

std::string check_time(const Given& g, Options& o) {
  if (g.time.empty()) return {};
  const auto ns = parse_duration(g.time);
  if (!ns) return "--time: " + shown(g.time) + " is not a duration like 5s, 250ms or 75min";
  if (*ns == 0) return "--time: the duration must be greater than 0";
  o.duration_ns = *ns;
  return {};
}

std::string check_a0(const Given& g, Options& o) {
  if (!g.a0.empty()) {
    const auto uv = parse_microvolts(g.a0);
    if (!uv || *uv > kA0MaxMicrovolts)
      return "--a0: " + shown(g.a0) + " is not a voltage from 0 to 3.3";
    o.a0_microvolts = *uv;
  }
  if (!g.code.empty()) {
    const auto c = parse_whole(g.code, 4095);
    if (!c) return "--a0-code: " + shown(g.code) + " is not a decimal code from 0 to 4095";
    o.a0_code = static_cast<uint16_t>(*c);
  }
  return {};
}

std::string check_dac_vdd(const Given& g, Options& o) {
  if (g.vdd.empty()) return {};
  const auto uv = parse_microvolts(g.vdd);
  if (!uv || *uv == 0 || *uv > kVddMaxMicrovolts)
    return "--dac-vdd: " + shown(g.vdd) + " is not a supply voltage above 0 and up to 5.5";
  o.dac_vdd_microvolts = *uv;
  return {};
}

std::string check_event_kinds(const Given& g, Options& o) {
  if (g.kinds.empty()) return {};
  const auto kinds = parse_event_kinds(g.kinds);
  if (!kinds)
    return "--event-kinds: " + shown(g.kinds) + " is not a list of i2c, dac, pwm, console, step";
  o.event_kinds = *kinds;
  return {};
}

std::string check_a0_from(const Given& g, Options& o) {
  if (g.a0_from.empty() || parse_a0_from(g.a0_from, o)) return {};
  return "--a0-from: " + shown(g.a0_from) +
         " is not dac or pwm-rc:R,C with R in ohms and C in farads, e.g. pwm-rc:1M,10u";
}

std::string check_plot(const Given&, Options& o) {
  if (o.plot_path.empty() || plot_format(o.plot_path) != PlotFormat::kNone) return {};
  const std::string name = o.plot_path.substr(o.plot_path.rfind('/') + 1);
  if (plot_format("x" + name) != PlotFormat::kNone)
    return "--plot: " + shown(o.plot_path) + " has no name before its .png or .svg";
  return "--plot: " + shown(o.plot_path) + " does not end in .png or .svg";
}

std::string check_trace(const Given& g, Options& o) {
  if (!g.vcd_from.empty()) {
    const auto ns = parse_duration(g.vcd_from);
    if (!ns) return "--vcd-from: " + shown(g.vcd_from) + " is not a duration like 1s or 250ms";
    if (*ns >= o.duration_ns)
      return "--vcd-from: " + shown(g.vcd_from) + " is not before the end of the run";
    o.vcd_from_ns = *ns;
  }
  if (!g.vcd_to.empty()) {
    const auto ns = parse_duration(g.vcd_to);
    if (!ns) return "--vcd-to: " + shown(g.vcd_to) + " is not a duration like 2s or 1500ms";
    if (*ns <= o.vcd_from_ns)
      return "--vcd-to: " + shown(g.vcd_to) + " is not after the start of the trace";
    o.vcd_to_ns = *ns;
  }
  return {};
}

std::string check_debugging(const Given& g, Options& o) {
  if (!g.gdb_port.empty()) {
    const auto port = parse_whole(g.gdb_port, 65535);
    if (!port) return "--gdb: " + shown(g.gdb_port) + " is not a decimal port from 0 to 65535";
    o.gdb_port = static_cast<uint16_t>(*port);
  }
  if (g.realtime) o.speed = 1;
  if (g.speed_option->count() == 0) return {};
  const auto x = g.speed.find_first_not_of("0123456789.") == std::string::npos
                     ? parse_si(g.speed, "")
                     : std::nullopt;
  if (!x || *x < 1e-3 || *x > 1e6)
    return "--speed: '" + g.speed + "' is not a factor from 0.001 to 1000000";
  o.speed = *x;
  return {};
}

std::string check_live_steps(const Given&, Options& o) {
  if (!o.control_path.empty() && o.speed <= 0)
    return "--control needs --realtime or --speed: a step takes effect at the simulated time it "
           "is read";
  if (!o.record_steps_path.empty() && o.control_path.empty() && !o.gdb_port)
    return "--record-steps needs --control or --gdb: it records the steps applied as the run goes";
  return {};
}

// CLI11's message, where its own words would contradict themselves.
std::string cli_message(std::string text) {
  if (const size_t k = text.find(": At Most 1 required but received"); k != std::string::npos)
    return text.substr(0, k) + ": given more than once";
  if (const size_t k = text.find(": 1 required TEXT missing"); k != std::string::npos)
    return text.substr(0, k) + ": needs a value";
  return text;
}

}  // namespace

ParseResult parse_options(int argc, const char* const* argv) {
  ParseResult result;
  Options& o = result.options;
  Given given;
  CLI::App app{
      "Runs the Corvane firmware on a virtual NUCLEO-L152RE with an MCP4725 DAC.\n"
      "Standard output carries the bytes the serial console receives; a summary goes to "
      "standard error.",
      "corvane-sim"};
  add_board_options(app, o, given);
  add_report_options(app, o, given);
  add_stimulus_options(app, o, given);
  add_trace_options(app, o, given);
  add_debugging_options(app, o, given, add_firmware_options(app, o));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    result.status = ParseResult::Status::kHelp;
    result.text = app.help();
    return result;
  } catch (const CLI::ParseError& e) {
    result.status = ParseResult::Status::kError;
    result.text = printable(cli_message(e.what()));
    return result;
  }
  std::string error = check_empty_values(app);
  for (auto* check : {check_time, check_a0, check_dac_vdd, check_event_kinds, check_a0_from,
                      check_plot, check_trace, check_debugging, check_live_steps}) {
    if (!error.empty()) break;
    error = check(given, o);
  }
  if (!error.empty()) {
    result.status = ParseResult::Status::kError;
    result.text = std::move(error);
  }
  return result;
}

}  // namespace sim
