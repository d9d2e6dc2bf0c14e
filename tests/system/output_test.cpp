// The run's output files: refused runs touch none, failed writes are
// reported, interrupted runs leave complete files. Each a fresh process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// corvane-sim with standard output on the descriptor `out` and standard
// error to the file `err`.
pid_t start_sim_on(const std::vector<std::string>& args, int out, const std::string& err) {
  return start_program_on(CORVANE_SIM_PATH, args, out, err);
}

// The exit status of `pid` if it ends within `limit`; else it is killed and
// the result is -1.
int wait_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, WNOHANG) == pid)
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits (up to 60 s) until the file at `path` holds `text`.
bool wait_for_text(const std::string& path, const std::string& text) {
  for (int k = 0; k < 6000; ++k) {
    if (slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// From now on the processes that corvane-sim leaves behind become this
// test's children (instead of init's), for children_left() to find.
void adopt_orphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// This process's children that are still running (the finished ones reaped).
std::vector<std::string> children_left() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string stat = slurp((e.path() / "stat").string());
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state != 'Z') left.push_back(stat.substr(0, paren + 1));
  }
  return left;
}

// The image with its bytes changed by `patch`, as `name` in `s`.
template <typename Patch>
std::string patched_image(const Scratch& s, const std::string& name, Patch patch) {
  std::string bytes = slurp(image_path());
  patch(bytes);
  return s.write(name, bytes);
}

// A little-endian field of the ELF: `n` bytes at `offset`.
void put(std::string& bytes, size_t offset, uint32_t value, size_t n) {
  for (size_t k = 0; k < n; ++k) bytes[offset + k] = static_cast<char>(value >> (8 * k));
}

uint32_t get(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + k])) << (8 * k);
  return v;
}

// The ELF header's fields and a program header's (the image has two: its
// flash contents, then .bss with nothing in the file).
constexpr size_t kVersion = 6, kPhoff = 28, kPhentsize = 42, kPhnum = 44, kShnum = 48;
constexpr size_t kOffset = 4, kPaddr = 12, kFilesz = 16, kMemsz = 20;
size_t program_header(const std::string& bytes, size_t k) {
  return get(bytes, kPhoff) + 32 * k;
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
  // Inputs that are not regular files: refused at once, never waited on.
  const std::string fifo = s.path("pipe.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string csv_from_fifo = s.write("csv.txt", "at 1s a0 csv pipe.fifo\n");
  // Images damaged in their headers or segments.
  const std::string many =
      patched_image(s, "many.elf", [](std::string& b) { put(b, kPhnum, 0xFFFF, 2); });
  const std::string far =
      patched_image(s, "far.elf", [](std::string& b) { put(b, kPhoff, 0x7FFFFFF0, 4); });
  const std::string cut = patched_image(s, "cut.elf", [](std::string& b) { b.resize(2000); });
  const std::string entry0 =
      patched_image(s, "entry0.elf", [](std::string& b) { put(b, kPhentsize, 0, 2); });
  const std::string entry16 =
      patched_image(s, "entry16.elf", [](std::string& b) { put(b, kPhentsize, 16, 2); });
  const std::string version0 =
      patched_image(s, "version0.elf", [](std::string& b) { put(b, kVersion, 0, 1); });
  // e_shnum 0: the count is in section 0, and libelf would set up a
  // descriptor for each before a word of it is checked.
  const std::string shnum0 =
      patched_image(s, "shnum0.elf", [](std::string& b) { put(b, kShnum, 0, 2); });
  const std::string bigger = patched_image(
      s, "bigger.elf", [](std::string& b) { put(b, program_header(b, 0) + kMemsz, 0x100, 4); });
  const std::string overlap = patched_image(s, "overlap.elf", [](std::string& b) {
    // .bss given bytes from the file, loaded over the start of .text.
    const size_t second = program_header(b, 1);
    put(b, second + kOffset, 0x1000, 4);
    put(b, second + kPaddr, 0x08000100, 4);
    put(b, second + kFilesz, 0x10, 4);
  });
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
      {{"--image", s.path("dir")}, "--image: cannot read " + s.path("dir") + ": it is a directory"},
      {{"--image", fifo}, "--image: cannot read " + fifo + ": it is a FIFO, not a regular file"},
      {{"--image", many}, "65535 program headers, more than the 256"},
      {{"--image", far}, "is cut short: its program headers (offset 2147483632, 64 bytes)"},
      {{"--image", cut}, "is cut short: a segment lies beyond the end of the file"},
      {{"--image", entry0}, "program headers of 0 bytes, not 32"},
      {{"--image", entry16}, "program headers of 16 bytes, not 32"},
      {{"--image", version0}, "ELF version 0, not 1"},
      {{"--image", shnum0}, "65280 sections or more (e_shnum 0)"},
      {{"--image", bigger}, "bytes in the file, more than its 256 in memory"},
      {{"--image", overlap}, "overlap in flash"},
      {{"--exact"}, "--exact requires --image"},
      {{"--image", image_path(), "--gdb", "0x10"}, "--gdb: '0x10' is not a decimal port"},
      // Scenarios that cannot be read.
      {{"--scenario", fifo}, "--scenario: cannot read " + fifo + ": it is a FIFO"},
      {{"--scenario", csv_from_fifo}, "cannot read " + fifo + ": it is a FIFO"},
      {{"--scenario", s.path("dir")}, "it is a directory"},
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

// A write that fails, to any output or to standard output (a full disk, a
// reader that closed its pipe), stops the run with exit status 1 and the
// reason; the outputs from before stay byte for byte, no .partial file is
// left.
TEST(Outputs, AFailedWriteIsReportedAndReplacesNothing) {
  Scratch s;
  const std::vector<std::pair<std::string, std::string>> kept = {{"keep.jsonl", "a good log\n"},
                                                                 {"keep.vcd", "a good trace\n"},
                                                                 {"keep.json", "{}\n"},
                                                                 {"keep.svg", "<svg/>\n"}};
  for (const auto& [name, text] : kept) s.write(name, text);
  // gnuplot writes the plot: one that cannot, first on PATH.
  const std::string bin = s.path("bin");
  fs::create_directory(bin);
  s.write("bin/gnuplot",
          "#!/bin/sh\necho 'cannot write the plot: No space left on device' >&2\nexit 1\n");
  fs::permissions(bin + "/gnuplot", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  const std::vector<std::string> before = s.names();
  enum class Out { kNull, kFull, kClosedPipe, kPipeReadOnce };
  struct Case {
    std::string option;  // the output on /dev/full, or "" for standard output
    Out out;
    std::string said;
    Firmware firmware = Firmware::kHost;
  };
  const Case cases[] = {
      {"--events", Out::kNull, "--events: cannot write /dev/full: No space"},
      {"--vcd", Out::kNull, "--vcd: cannot write /dev/full: No space"},
      {"--summary-json", Out::kNull, "--summary-json: cannot write /dev/full: No space"},
      {"--plot", Out::kNull, "--plot: gnuplot failed: cannot write the plot: No space"},
      {"", Out::kFull, "cannot write standard output: No space"},
      {"", Out::kClosedPipe, "cannot write standard output: Broken pipe"},
      {"", Out::kPipeReadOnce, "cannot write standard output: Broken pipe"},
      {"", Out::kClosedPipe, "cannot write standard output: Broken pipe", Firmware::kImage},
  };
  for (const Case& c : cases) {
    const auto target = [&](const std::string& option, const std::string& name) {
      return option == c.option && option != "--plot" ? std::string("/dev/full") : s.path(name);
    };
    setenv("PATH", (c.option == "--plot" ? bin + ":" + path : path).c_str(), 1);
    // Long enough that a run going on regardless would write megabytes.
    const std::string time = c.out == Out::kNull || c.out == Out::kFull ? "2s" : "100min";
    const std::vector<std::string> args =
        on(c.firmware,
           {"--time", time, "--events", target("--events", "keep.jsonl"), "--vcd",
            target("--vcd", "keep.vcd"), "--summary-json", target("--summary-json", "keep.json"),
            "--plot", target("--plot", "keep.svg")});
    const std::string what = (c.option.empty() ? "standard output" : c.option) +
                             (c.firmware == Firmware::kImage ? " (image)" : "");
    const std::string err = "/tmp/" + s.dir.filename().string() + ".err";
    int status = -1;
    if (c.out == Out::kNull || c.out == Out::kFull) {
      status = wait_status(start_sim(args, c.out == Out::kNull ? "/dev/null" : "/dev/full", err));
    } else {
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      const pid_t pid = start_sim_on(args, p[1], err);
      close(p[1]);
      if (c.out == Out::kPipeReadOnce) {
        // As `| head -1`: the first line, then the pipe is closed.
        char ch = 0;
        while (read(p[0], &ch, 1) == 1 && ch != '\n') {
        }
      }
      close(p[0]);
      status = wait_within(pid, std::chrono::seconds(60));
    }
    const std::string said = slurp(err);
    fs::remove(err);
    EXPECT_EQ(status, 1) << what << ": " << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << what << ": " << said;
    for (const auto& [name, text] : kept)
      EXPECT_TRUE(slurp(s.path(name)) == text) << what << ": " << name << " changed";
    EXPECT_EQ(s.names(), before) << what;
  }
  setenv("PATH", path.c_str(), 1);
  // The same run with somewhere to write replaces them all.
  const SimRun r =
      run_sim({"--time", "2s", "--events", s.path("keep.jsonl"), "--vcd", s.path("keep.vcd"),
               "--summary-json", s.path("keep.json"), "--plot", s.path("keep.svg")},
              false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(slurp(s.path("keep.json"))).at("simulated_ns"), 2 * kS);
  EXPECT_NE(slurp(s.path("keep.jsonl")).find("\"kind\":\"console\""), std::string::npos);
  EXPECT_NE(slurp(s.path("keep.svg")).find("</svg>"), std::string::npos);
  EXPECT_EQ(s.names(), before);
}

// --help that cannot be written is a failure too, in every tool.
TEST(Outputs, HelpThatCannotBeWrittenIsAFailure) {
  const std::string err = temp_path(".err");
  for (const char* tool : {CORVANE_SIM_PATH, CORVANE_CHECK_PATH, CORVANE_COMPARE_PATH}) {
    const int status = wait_status(start_program(tool, {"--help"}, "/dev/full", err));
    EXPECT_EQ(status, 1) << tool;
    EXPECT_NE(slurp(err).find(": cannot write standard output: No space left on device\n"),
              std::string::npos)
        << tool << ": " << slurp(err);
  }
  std::remove(err.c_str());
}

// The image is read by its headers and loadable segments only: padded to
// 2 GB (a sparse file), it runs as it is, and the process never holds the
// padding.
TEST(Inputs, AnImagePaddedTo2GbIsReadOnlyWhereItsSegmentsAre) {
  Scratch s;
  const std::string padded = s.write("padded.elf", slurp(image_path()));
  fs::resize_file(padded, uintmax_t{2} << 30);
  const pid_t pid =
      start_sim({"--image", padded, "--time", "1200ms"}, s.path("out.txt"), s.path("err.txt"));
  int wstatus = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &wstatus, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << slurp(s.path("err.txt"));
  EXPECT_EQ(slurp(s.path("out.txt")), "The analog input is :1650mv\r\n");
  EXPECT_LT(usage.ru_maxrss, 1 << 20) << "KiB";  // 1 GiB: half the padding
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
  adopt_orphans();
  const auto signalled = Clock::now();
  kill(pid, c.sig);
  const int status = wait_within(pid, std::chrono::seconds(30));
  const double took = seconds_since(signalled);
  std::printf("ended %.3f s after the signal\n", took);
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(children_left(), std::vector<std::string>{});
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

// The port corvane-sim --gdb waits on, read off its standard error; 0 if it
// never says.
int gdb_port(const std::string& err_path) {
  const std::string said = "waiting for gdb on 127.0.0.1:";
  if (!wait_for_text(err_path, said)) return 0;
  const std::string err = slurp(err_path);
  return std::stoi(err.substr(err.find(said) + said.size()));
}

struct Waiting {
  int sig;
  bool probed;  // a connection opened and closed first, as a port scan does
};

void PrintTo(const Waiting& c, std::ostream* os) {
  *os << (c.sig == SIGINT ? "SIGINT" : "SIGTERM") << (c.probed ? " after a probe" : "");
}

struct WaitingForGdb : ::testing::TestWithParam<Waiting> {};

// No debugger came: a signal ends the wait at once, and as nothing ran,
// nothing is put in place of the outputs. A connection that closes without
// a packet is no debugger: the wait goes on.
TEST_P(WaitingForGdb, ASignalEndsTheWaitAndReplacesNothing) {
  const Waiting c = GetParam();
  Scratch s;
  const std::string events = s.write("e.jsonl", "a good log\n");
  const std::string summary = s.write("s.json", "{}\n");
  const std::string err = s.path("err.txt");
  adopt_orphans();
  const pid_t pid = start_sim(on(Firmware::kImage, {"--gdb", "0", "--time", "3s", "--events",
                                                    events, "--summary-json", summary}),
                              s.path("out.txt"), err);
  const int port = gdb_port(err);
  ASSERT_NE(port, 0) << slurp(err);
  const std::vector<std::string> after = {"e.jsonl", "err.txt", "out.txt", "s.json"};
  if (c.probed) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the probe ended the run: " << slurp(err);
    EXPECT_TRUE(slurp(events) == "a good log\n");
  }
  const auto signalled = Clock::now();
  kill(pid, c.sig);
  const int status = wait_within(pid, std::chrono::seconds(5));
  const double took = seconds_since(signalled);
  std::printf("ended %.3f s after the signal\n", took);
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(status, 128 + c.sig) << slurp(err);
  EXPECT_NE(
      slurp(err).find(std::string("interrupted by ") + (c.sig == SIGINT ? "SIGINT" : "SIGTERM") +
                      " while waiting for gdb: the image never ran, no output written"),
      std::string::npos)
      << slurp(err);
  EXPECT_TRUE(slurp(events) == "a good log\n");
  EXPECT_TRUE(slurp(summary) == "{}\n");
  EXPECT_EQ(s.names(), after);
  EXPECT_EQ(children_left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, WaitingForGdb,
                         ::testing::Values(Waiting{SIGINT, false}, Waiting{SIGTERM, false},
                                           Waiting{SIGTERM, true}),
                         [](const auto& info) {
                           return std::string(info.param.sig == SIGINT ? "Sigint" : "Sigterm") +
                                  (info.param.probed ? "AfterAProbe" : "");
                         });

struct Again : ::testing::TestWithParam<Firmware> {};

// A second signal quits at once, before the outputs are complete: their
// .partial files are removed, the outputs from before stay.
TEST_P(Again, ASecondSignalQuitsAtOnceAndRemovesThePartialFiles) {
  Scratch s;
  const std::string events = s.write("e.jsonl", "a good log\n");
  const std::string vcd = s.write("t.vcd", "a good trace\n");
  const std::string err = s.path("err.txt");
  adopt_orphans();
  const pid_t pid =
      start_sim(on(GetParam(), {"--time", "100min", "--events", events, "--vcd", vcd,
                                "--summary-json", s.path("s.json"), "--plot", s.path("p.svg")}),
                s.path("out.txt"), err);
  for (int k = 0; k < 3000 && !(fs::exists(events + ".partial") && fs::exists(vcd + ".partial"));
       ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(vcd + ".partial")) << slurp(err);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto signalled = Clock::now();
  // Both pending at once (two of the same would merge into one); the
  // status is the one taken second's.
  kill(pid, SIGINT);
  kill(pid, SIGTERM);
  const int status = wait_within(pid, std::chrono::seconds(30));
  const double took = seconds_since(signalled);
  std::printf("ended %.3f s after the signals\n", took);
  EXPECT_LT(took, 1.0);
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status << slurp(err);
  EXPECT_NE(slurp(err).find("interrupted again: quitting at once"), std::string::npos)
      << slurp(err);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"e.jsonl", "err.txt", "out.txt", "t.vcd"}));
  EXPECT_TRUE(slurp(events) == "a good log\n");
  EXPECT_TRUE(slurp(vcd) == "a good trace\n");
  EXPECT_EQ(children_left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, Again, ::testing::ValuesIn(kBothFirmwares), firmware_name);

// Paced, the console reaches a pipe line by line as the board sends it
// (unpaced, the stream buffers it): each line within 0.3 s of the end of
// its last stop bit in simulated time.
TEST(Console, APacedRunSendsEachLineIntoAPipeAsItEnds) {
  Scratch s;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const auto started = Clock::now();
  const pid_t pid = start_sim_on(
      {"--realtime", "--time", "2500ms", "--events", s.path("e.jsonl"), "--event-kinds", "console"},
      p[1], s.path("err.txt"));
  close(p[1]);
  std::vector<double> arrived;
  std::string line;
  char ch = 0;
  while (read(p[0], &ch, 1) == 1) {
    line += ch;
    if (ch == '\n') arrived.push_back(seconds_since(started));
  }
  close(p[0]);
  ASSERT_EQ(wait_status(pid), 0) << slurp(s.path("err.txt"));
  std::istringstream log(slurp(s.path("e.jsonl")));
  std::vector<double> ends;
  for (std::string l; std::getline(log, l);)
    ends.push_back(static_cast<double>(json::parse(l).at("end_ns").get<int64_t>()) / 1e9);
  ASSERT_EQ(ends.size(), 2u);
  ASSERT_EQ(arrived.size(), ends.size());
  for (size_t k = 0; k < ends.size(); ++k) {
    std::printf("line %zu: sent by %.3f s, arrived at %.3f s\n", k + 1, ends[k], arrived[k]);
    EXPECT_GT(arrived[k], ends[k] - 0.05) << k;
    EXPECT_LT(arrived[k], ends[k] + 0.3) << k;
  }
}

}  // namespace
}  // namespace corvane::test
