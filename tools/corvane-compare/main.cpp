// corvane-compare: runs one scenario on the host build and on the image for
// the chip, and prints what must be the same and what may differ within a
// tolerance. Exit status 0 when the two agree, 1 when they do not (or a run
// faults), 2 for bad options.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/waveform.h"
#include "comparison.h"
#include "options/values.h"
#include "stimuli/scenario.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The value after `name` in corvane-sim's options (either "--x v" or "--x=v").
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        const std::string& name) {
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == name && k + 1 < args.size()) return args[k + 1];
    if (args[k].rfind(name + "=", 0) == 0) return args[k].substr(name.size() + 1);
  }
  return std::nullopt;
}

// How far apart two runs' readings of a report may be: A0's change over
// the window in which the two runs may sample it (the report tolerance on
// either side of a sample, which comes shortly before the line), in mV, and
// 1 for the converter's rounding. Exact where A0 stands still or follows the
// board's outputs (--a0-from).
std::function<int(int64_t)> reading_tolerance(const std::vector<std::string>& args,
                                              int64_t tolerance_ns) {
  const auto path = option_value(args, "--scenario");
  if (!path || option_value(args, "--a0-from")) return {};
  const sim::ScenarioResult loaded = sim::load_scenario(*path);
  if (!loaded.scenario || loaded.scenario->a0.empty()) return {};
  const auto a0 = option_value(args, "--a0");
  const double initial_v = a0 ? std::strtod(a0->c_str(), nullptr) : 1.65;
  auto level = std::make_shared<board::Waveform>(static_cast<uint64_t>(initial_v * 1e6 + 0.5));
  for (const board::Segment& s : loaded.scenario->a0) level->add(s);
  return [level, tolerance_ns](int64_t t) {
    constexpr int64_t kStep = 10'000;  // 10 us
    uint64_t lo = UINT64_MAX, hi = 0;
    for (int64_t u = std::max<int64_t>(0, t - 2 * tolerance_ns); u <= t + tolerance_ns;
         u += kStep) {
      const uint64_t v = (*level)(static_cast<vsoc::Ns>(u));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return hi == lo ? 0 : static_cast<int>((hi - lo + 999) / 1000) + 1;
  };
}

// Bad options, or corvane-sim's refusal of them: one line on stderr and
// exit status 2, once the runs' temporary directories are removed.
struct Refusal {
  std::string message;
};

[[noreturn]] void refuse(const std::string& message) {
  throw Refusal{message};
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Result {
  int status = -1;
  std::string out, err, events, summary;
};

// Runs corvane-sim with `args` and its outputs in `dir`.
Result run_sim(const fs::path& sim, std::vector<std::string> args, const fs::path& dir) {
  const fs::path events = dir / "events.jsonl", summary = dir / "summary.json";
  const fs::path out = dir / "stdout", err = dir / "stderr";
  args.insert(args.begin(), sim.string());
  args.insert(args.end(), {"--events", events.string(), "--summary-json", summary.string()});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) refuse("cannot run " + sim.string());
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp(out);
  r.err = slurp(err);
  r.events = slurp(events);
  r.summary = slurp(summary);
  return r;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-compare-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) refuse("cannot make a temporary directory");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// What the user asked for: corvane-compare's own options, and corvane-sim's.
struct Options {
  std::string image;
  int64_t report_tolerance_ns = 0;
  double rate_tolerance = 5;  // percent
  std::vector<std::string> args;
};

Options parse_options(int argc, char** argv, const fs::path& self) {
  Options o;
  o.image =
      fs::proximate(self.parent_path().parent_path() / "nucleo-l152re" / "corvane.elf").string();
  std::string report_tolerance = "1ms";
  CLI::App app{
      "Runs one scenario on the host build and on the image for the chip, and compares them: the "
      "I2C frames in order, the console's bytes and the PWM's high times must be the same; report "
      "times and the DAC's rate may differ within a tolerance. Other options go to corvane-sim, "
      "e.g. corvane-compare --time 5s --scenario scenarios/faults.txt",
      "corvane-compare"};
  app.allow_extras();
  app.add_option("--image", o.image, "the image (default: build/nucleo-l152re/corvane.elf)");
  app.add_option("--report-tolerance", report_tolerance,
                 "how far apart a report may start in the two runs")
      ->default_str("1ms");
  app.add_option("--rate-tolerance", o.rate_tolerance,
                 "how far apart the DAC's streaming rates may be, in percent")
      ->default_str("5")
      ->check(CLI::Range(0.0, 100.0));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    std::exit(0);
  } catch (const CLI::ParseError& e) {
    refuse(e.what());
  }
  const auto tolerance_ns = sim::parse_duration(report_tolerance);
  if (!tolerance_ns)
    refuse("--report-tolerance: '" + report_tolerance + "' is not a duration like 1ms or 500us");
  o.report_tolerance_ns = static_cast<int64_t>(*tolerance_ns);
  o.args = app.remaining();
  for (const auto& a : o.args)
    for (const char* own : {"--events", "--summary-json", "--vcd", "--plot", "--image"})
      if (a == own) refuse(std::string(own) + " is corvane-sim's: the comparison runs it itself");
  return o;
}

// corvane-sim's own refusal, as one line of ours.
void refuse_if_refused(const Result& r) {
  if (r.status != 2) return;
  std::string line = r.err.substr(0, r.err.find('\n'));
  constexpr std::string_view kPrefix = "corvane-sim: ";
  if (line.rfind(kPrefix, 0) == 0) line.erase(0, kPrefix.size());
  refuse(line);
}

compare::Comparison compare_runs(const Result& host, const Result& on_chip, const Options& o) {
  const compare::Run a =
      compare::read_run(host.events, host.out, nlohmann::json::parse(host.summary));
  const compare::Run b =
      compare::read_run(on_chip.events, on_chip.out, nlohmann::json::parse(on_chip.summary));
  compare::Tolerance tolerance;
  tolerance.report_ns = o.report_tolerance_ns;
  tolerance.rate = o.rate_tolerance / 100;
  tolerance.reading_mv = reading_tolerance(o.args, tolerance.report_ns);
  return compare::compare(a, b, tolerance);
}

int run(int argc, char** argv) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const Options o = parse_options(argc, argv, self);
  const fs::path sim = self.parent_path() / "corvane-sim";
  TempDir host_dir, image_dir;
  const Result host = run_sim(sim, o.args, host_dir.path);
  refuse_if_refused(host);
  std::vector<std::string> image_args = {"--image", o.image};
  image_args.insert(image_args.end(), o.args.begin(), o.args.end());
  const Result on_chip = run_sim(sim, image_args, image_dir.path);
  refuse_if_refused(on_chip);

  std::string what;
  for (const auto& a : o.args) what += " " + a;
  std::printf("corvane-compare:%s on the host build and on %s\n", what.c_str(), o.image.c_str());
  for (const Result* r : {&host, &on_chip}) {
    if (r->status != 0) {
      std::printf("corvane-compare: the %s run failed: %s", r == &host ? "host build's" : "image's",
                  r->err.c_str());
      return 1;
    }
  }
  const compare::Comparison c = compare_runs(host, on_chip, o);
  for (const auto& line : c.lines) std::printf("%s\n", line.c_str());
  std::printf("corvane-compare: %s\n",
              c.same ? "the same, timing within the tolerances" : "they differ");
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "corvane-compare: cannot write the comparison to standard output\n");
    return 1;
  }
  return c.same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Refusal& r) {
    std::fprintf(stderr, "corvane-compare: %s\n", r.message.c_str());
    return 2;
  }
}
