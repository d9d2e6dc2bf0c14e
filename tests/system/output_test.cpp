// The run's output files: refused runs touch none, failed writes are
// reported, interrupted runs leave complete files. Each a fresh process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_run.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fresh directory for a test's files, removed with everything in it.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = "/tmp/corvane-output-XXXXXX";
    dir = mkdtemp(tmpl.data());
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

pid_t start_sim(const std::vector<std::string>& args, const std::string& out,
                const std::string& err) {
  return start_program(CORVANE_SIM_PATH, args, out, err);
}

// Every refusal: exit 2, one line on standard error saying what is wrong, and
// no file made or changed, the outputs from before included.
TEST(Refusals, ABadRunIsRefusedWithOneLineAndLeavesEveryFileAsItWas) {
  Scratch s;
  const std::string keep = s.write("keep.jsonl", "a good log\n");
  const std::string keep_vcd = s.write("keep.vcd", "a good trace\n");
  const std::string scenario = s.write("steps.txt", "at 1s a0 1\n");
  const std::string text = s.write("text.elf", "not an ELF\n");
  fs::create_directory(s.path("dir"));
  const std::vector<std::string> before = s.names();
  const std::string log = s.path("new.jsonl"), summary = s.path("new.json");
  struct Case {
    std::vector<std::string> args;
    std::string said;  // in the one line on standard error
  };
  // A row without --events or --summary-json gets --events: a run that went
  // ahead would leave that file behind.
  const Case cases[] = {
      // Option values.
      {{"--time", "5"}, "--time: '5' is not a duration"},
      {{"--time", "-1s"}, "--time: '-1s' is not a duration"},
      {{"--time", "0s"}, "--time: the duration must be greater than 0"},
      {{"--time", "2h"}, "--time: '2h' is not a duration"},
      {{"--a0", "3.4"}, "--a0: '3.4' is not a voltage from 0 to 3.3"},
      {{"--a0", "abc"}, "--a0: 'abc' is not a voltage"},
      {{"--a0-code", "4096"}, "--a0-code: '4096' is not a decimal code from 0 to 4095"},
      {{"--a0", "1", "--a0-code", "5"}, "--a0 excludes --a0-code"},
      {{"--dac-vdd", "6"}, "--dac-vdd: '6' is not a supply voltage"},
      {{"--bogus"}, "--bogus"},
      {{"--event-kinds", "console", "--summary-json", summary}, "--event-kinds requires --events"},
      {{"--event-kinds", "console,foo"}, "--event-kinds: 'console,foo' is not a list"},
      // Images that cannot be flashed, and --exact without an image.
      {{"--image", "/nonexistent-dir/corvane.elf"}, "--image: cannot read"},
      {{"--image", CORVANE_SIM_PATH}, "is not a 32-bit little-endian ARM ELF"},
      {{"--image", text}, "is not an ELF file"},
      {{"--image", std::string(CORVANE_CPU_PROGRAMS) + "/in_sram.elf"}, "outside flash"},
      {{"--exact"}, "--exact requires --image"},
      // Outputs that cannot be written, or would overwrite what they must not.
      {{"--events", "/nonexistent-dir/events.jsonl", "--summary-json", summary},
       "no such directory /nonexistent-dir"},
      {{"--summary-json", "/nonexistent/dir/s.json"},
       "--summary-json: cannot write /nonexistent/dir/s.json"},
      {{"--events", keep, "--vcd", "/nonexistent-dir/x.vcd"}, "no such directory /nonexistent-dir"},
      {{"--events", keep, "--vcd", s.path("dir")}, "it is a directory"},
      {{"--events", keep, "--summary-json", keep + "/x.json"}, "is not a directory"},
      {{"--events", keep, "--vcd", keep}, "--events and --vcd name the same file"},
      {{"--vcd", s.path("p.png"), "--plot", s.path("dir") + "/../p.png"},
       "--vcd and --plot name the same file"},
      {{"--events", keep, "--vcd", keep_vcd, "--summary-json", keep_vcd},
       "--vcd and --summary-json name the same file"},
      {{"--scenario", scenario, "--events", scenario}, "is read by the run (--scenario)"},
      {{"--events", "-"}, "standard output"},
      {{"--plot", s.path("p.pdf")}, "does not end in .png or .svg"},
      {{"--events", keep, "--a0", "abc"}, "--a0"},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    const auto names = [&](const char* option) {
      return std::find(args.begin(), args.end(), option) != args.end();
    };
    if (!names("--events") && !names("--summary-json")) args.insert(args.end(), {"--events", log});
    std::string what;
    for (const auto& a : args) what += a + " ";
    const SimRun r = run_sim(args, false);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_TRUE(r.out.empty()) << what;
    EXPECT_EQ(r.err.rfind("corvane-sim: ", 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
    EXPECT_EQ(slurp(keep), "a good log\n") << what;
    EXPECT_EQ(slurp(keep_vcd), "a good trace\n") << what;
    EXPECT_EQ(slurp(scenario), "at 1s a0 1\n") << what;
    EXPECT_EQ(s.names(), before) << what;
  }
  // With good values the same outputs are written: the checks above can fail.
  EXPECT_EQ(run_sim({"--time", "5ms", "--events", log, "--summary-json", summary}, false).status,
            0);
  EXPECT_NE(s.names(), before);
}

TEST(Outputs, TheEventLogGoesToStandardOutputWhenTheConsoleDoesNot) {
  const SimRun r = run_sim({"--time", "1200ms", "--quiet", "--events", "-"}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  size_t n = 0, console = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    const auto e = nlohmann::json::parse(line);  // nothing but the log
    if (e.at("kind") == "console") ++console;
  }
  EXPECT_GT(n, 1000u);
  EXPECT_EQ(console, 1u);
}

TEST(Outputs, AFailedWriteIsReportedAndReplacesNothing) {
  Scratch s;
  const std::string keep = s.write("keep.jsonl", "a good log\n");
  const std::string keep_json = s.write("keep.json", "{}\n");
  const std::vector<std::string> common = {"--events", keep, "--summary-json", keep_json};
  struct Case {
    std::vector<std::string> args;
    std::string out;  // standard output
    std::string said;
  };
  const Case cases[] = {
      {{"--time", "2s", "--vcd", "/dev/full"},
       "/dev/null",
       "--vcd: cannot write /dev/full: No space"},
      {{"--time", "2s"}, "/dev/full", "cannot write standard output: No space"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), common.begin(), common.end());
    const std::string err = s.path("err.txt");
    const int status = wait_status(start_sim(args, c.out, err));
    const std::string said = slurp(err);
    fs::remove(err);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(slurp(keep), "a good log\n") << said;
    EXPECT_EQ(slurp(keep_json), "{}\n") << said;
    EXPECT_EQ(s.names(), (std::vector<std::string>{"keep.json", "keep.jsonl"}));
  }
  // The same run with somewhere to write replaces both.
  const SimRun r = run_sim({"--time", "2s", "--events", keep, "--summary-json", keep_json}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(slurp(keep_json)).at("simulated_ns"), 2 * kS);
  EXPECT_NE(slurp(keep).find("\"kind\":\"console\""), std::string::npos);
}

struct Interrupt {
  int sig;
  Firmware firmware;
};

void PrintTo(const Interrupt& c, std::ostream* os) {
  *os << (c.sig == SIGINT ? "SIGINT to " : "SIGTERM to ");
  PrintTo(c.firmware, os);
}

struct Interrupted : ::testing::TestWithParam<Interrupt> {};

TEST_P(Interrupted, EndsTheRunAsIfTimeEndedThereWithCompleteOutputs) {
  const Interrupt c = GetParam();
  Scratch s;
  const std::string events = s.path("e.jsonl"), summary = s.path("s.json"), vcd = s.path("t.vcd"),
                    plot = s.path("p.svg");
  const pid_t pid = start_sim(
      on(c.firmware, {"--time", "100min", "--events", events, "--event-kinds", "console",
                      "--summary-json", summary, "--vcd", vcd, "--vcd-to", "1s", "--plot", plot}),
      s.path("out.txt"), s.path("err.txt"));
  // Under way: most of the trace's window (3.4 MB for its 1 s) has gone out
  // through its 1 MiB buffer, so the run is near 1 s, a report close.
  for (int k = 0; k < 2000; ++k) {
    std::error_code ec;
    if (fs::file_size(vcd + ".partial", ec) >= 3u << 20 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, c.sig);
  const int status = wait_status(pid);
  const std::string err = slurp(s.path("err.txt"));
  EXPECT_EQ(status, 128 + c.sig) << err;
  EXPECT_NE(err.find(c.sig == SIGINT ? "interrupted by SIGINT at " : "interrupted by SIGTERM at "),
            std::string::npos)
      << err;

  const json j = json::parse(slurp(summary));
  const int64_t end = j.at("simulated_ns");
  // Past the 3 MiB of trace waited for, short of the 100 minutes asked for; the
  // message gives the same time.
  EXPECT_GT(end, 900'000'000);
  EXPECT_LT(end, 100 * 60 * kS);
  const size_t at = err.find("interrupted by ");
  ASSERT_NE(at, std::string::npos);
  const std::string when = err.substr(err.find(" at ", at) + 4);
  EXPECT_NEAR(std::stod(when), static_cast<double>(end) / 1e9, 1e-6) << err;
  EXPECT_EQ(when.substr(when.find(" s of "), 20), " s of 6000.000000 s\n") << err;
  EXPECT_EQ(j.at("interrupted"), c.sig == SIGINT ? "SIGINT" : "SIGTERM");
  // Every line complete; as many reports as the console printed.
  std::istringstream lines(slurp(events));
  std::string console;
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n)
    console += json::parse(line).at("text").get<std::string>();
  EXPECT_EQ(static_cast<int64_t>(n), j.at("reports").at("count"));
  EXPECT_EQ(slurp(s.path("out.txt")), console);
  // The trace ends at its window's end, the plot is a whole SVG.
  const std::string trace = slurp(vcd);
  EXPECT_EQ(trace.substr(trace.rfind('#')), "#" + std::to_string(std::min(end, kS)) + "\n");
  const std::string svg = slurp(plot);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"e.jsonl", "err.txt", "out.txt", "p.svg", "s.json",
                                                 "t.vcd"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Interrupt{SIGINT, Firmware::kHost},
                                           Interrupt{SIGTERM, Firmware::kHost},
                                           Interrupt{SIGINT, Firmware::kImage}),
                         [](const auto& info) {
                           return std::string(info.param.sig == SIGINT ? "Sigint" : "Sigterm") +
                                  (info.param.firmware == Firmware::kHost ? "Host" : "Image");
                         });

}  // namespace
}  // namespace corvane::test
