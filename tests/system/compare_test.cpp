// corvane-compare end to end: the two runs compared, every input checked
// before the first run, and a signal ending it and its runs with nothing
// left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_run.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Report times within a DAC frame (306 us), the DAC's rate within 0.5 %.
TEST(Compare, TheDefaultRunAgreesAndBadOptionsAreRefused) {
  const SimRun same = run_program(CORVANE_COMPARE_PATH, {"--time", "5s", "--rate-tolerance", "0.5",
                                                         "--report-tolerance", "300us"});
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_NE(same.out.find("corvane-compare: the same, timing within the tolerances\n"),
            std::string::npos)
      << same.out;
  const std::string vcd = temp_path(".vcd");
  const std::vector<std::vector<std::string>> refused = {
      {"--time", "5"},              // refused by corvane-sim
      {"--vcd", vcd},               // an output of corvane-sim's
      {"--report-tolerance", "1"},  // not a duration
      {"--rate-tolerance", "200"},
  };
  for (const auto& args : refused) {
    // Its temporary directories (the runs' outputs) are gone once it has refused.
    std::string tmp = "/tmp/corvane-compare-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmp.data()), nullptr);
    std::vector<std::string> in_tmp = {"TMPDIR=" + tmp, CORVANE_COMPARE_PATH};
    in_tmp.insert(in_tmp.end(), args.begin(), args.end());
    const SimRun r = run_program("/usr/bin/env", in_tmp);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_TRUE(r.out.empty()) << args[0];
    EXPECT_EQ(r.err.rfind("corvane-compare: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << args[0];
    std::filesystem::remove_all(tmp);
  }
  std::remove(vcd.c_str());
}

// A directory of the test's own, removed with what it holds.
struct ScratchDir {
  std::string path = "/tmp/corvane-compare-test-XXXXXX";
  ScratchDir() {
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp");
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Every entry of `dir` by name, with a regular file's bytes.
std::map<std::string, std::string> entries(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir))
    m[e.path().filename()] = e.is_regular_file() ? slurp(e.path()) : "(not a regular file)";
  return m;
}

// Whether anything was made in a directory since the watch began.
class DirWatch {
 public:
  explicit DirWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
      throw std::runtime_error("inotify");
  }
  ~DirWatch() { close(fd_); }
  bool anything_made() const {
    char buf[4096];
    return read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp("/proc/" + name + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    // After the name: the state, then the parent's pid.
    if (std::stoi(stat.substr(paren + 4)) == parent) pids.push_back(std::stoi(name));
  }
  return pids;
}

bool has_argument(pid_t pid, const std::string& arg) {
  const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find(std::string(1, '\0') + arg + '\0') != std::string::npos;
}

// What a run left behind: the test process adopts the orphans of the
// programs it starts (a subreaper). Kills and reaps them; how many there were.
size_t reap_left_behind() {
  const std::vector<pid_t> left = children_of(getpid());
  for (const pid_t pid : left) kill(pid, SIGKILL);
  for (const pid_t pid : left) waitpid(pid, nullptr, 0);
  return left.size();
}

struct Compare {
  pid_t pid = -1;
  std::string out_path = temp_path(".out"), err_path = temp_path(".err");

  // corvane-compare with `args`, its runs' directories in `tmpdir`.
  Compare(const std::string& tmpdir, const std::vector<std::string>& args) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> env_args = {"TMPDIR=" + tmpdir, CORVANE_COMPARE_PATH};
    env_args.insert(env_args.end(), args.begin(), args.end());
    pid = start_program("/usr/bin/env", env_args, out_path, err_path);
  }
  ~Compare() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    reap_left_behind();
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
  }
  // Its exit status, or nullopt if it is still running after `bound` (it
  // is killed then).
  std::optional<int> wait_within(milliseconds bound) {
    const auto deadline = steady_clock::now() + bound;
    while (true) {
      int wstatus;
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      }
      if (steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  std::string out() const { return slurp(out_path); }
  std::string err() const { return slurp(err_path); }
};

// One line on stderr, corvane-compare's, that says `what`.
void expect_one_line(const std::string& err, const std::string& what, const std::string& row) {
  EXPECT_EQ(err.rfind("corvane-compare: ", 0), 0u) << row << ": " << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << row << ": " << err;
  EXPECT_NE(err.find(what), std::string::npos) << row << ": " << err;
}

// "@/name" in an argument: the file `name` in `dir`.
std::string in(const ScratchDir& dir, std::string arg) {
  if (const size_t at = arg.find("@/"); at != std::string::npos) arg.replace(at, 1, dir.path);
  return arg;
}

// The user's files the rows aim at: outputs from before, an image, a
// scenario and its CSV file, a FIFO.
bool put_users_files(const ScratchDir& dir) {
  const auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  put("x.vcd", "an existing trace\n");
  put("x.jsonl", "{\"an\":\"existing log\"}\n");
  put("x.json", "{}\n");
  put("x.png", "not a picture\n");
  put("copy.elf", slurp(image_path()));
  put("s.txt", slurp(std::string(CORVANE_SOURCE_DIR) + "/scenarios/faults.txt"));
  put("fall.csv", slurp(std::string(CORVANE_SOURCE_DIR) + "/scenarios/fall.csv"));
  return mkfifo((dir / "fifo").c_str(), 0600) == 0;
}

// Bad options and inputs: each refused with exit status 2 and one line
// before anything runs (no run's directory is ever made, no corvane-sim
// started), and every file as it was, none added.
TEST(Compare, BadInputIsRefusedBeforeTheFirstRunAndNoFileIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
    std::string tmpdir = "";  // TMPDIR, if not the test's own directory
  };
  const Case cases[] = {
      // corvane-sim's outputs, in both forms, and outputs that name inputs.
      {{"--time", "1s", "--vcd=@/x.vcd"}, "--vcd is corvane-sim's"},
      {{"--time", "1s", "--vcd", "@/x.vcd"}, "--vcd is corvane-sim's"},
      {{"--time", "1s", "--events=@/x.jsonl"}, "--events is corvane-sim's"},
      {{"--time", "1s", "--summary-json", "@/x.json"}, "--summary-json is corvane-sim's"},
      {{"--time", "1s", "--plot=@/x.png"}, "--plot is corvane-sim's"},
      {{"--time", "1s", "--image", "@/copy.elf", "--vcd=@/copy.elf"}, "--vcd is corvane-sim's"},
      {{"--time", "1s", "--scenario", "@/s.txt", "--events", "@/s.txt"},
       "--events is corvane-sim's"},
      // The image and the scenario, on a long run.
      {{"--time", "20min", "--image", "@/typo.elf"}, "--image: cannot read"},
      {{"--time", "20min", "--image", "@/s.txt"}, "is not an ELF file"},
      {{"--time", "20min", "--image", "@/fifo"}, "is not a regular file"},
      {{"--time", "20min", "--image", "@/"}, "is a directory"},
      {{"--time", "20min", "--scenario", "@/missing.txt"}, "cannot read"},
      {{"--time", "20min", "--scenario", "@/fifo"}, "is not a regular file"},
      {{"--time", "20min", "--a0-from", "dac", "--scenario", "@/s.txt"},
       "A0 is wired by --a0-from"},
      // What corvane-sim refuses, for either run.
      {{"--time", "5"}, "--time: '5' is not a duration"},
      {{"--time", "20min", "--exact"}, "--exact requires --image"},
      {{"--time", "20min", "--gdb", "0"}, "--gdb requires --image"},
      {{"--time", "20min", "--frobnicate"}, "--frobnicate"},
      {{"--time", "20min", "--speed", "0"}, "--speed"},
      // corvane-compare's own.
      {{"--report-tolerance", "1"}, "--report-tolerance"},
      {{"--rate-tolerance", "200"}, "--rate-tolerance"},
      {{"--time", "20min"}, "cannot make the runs' temporary directories", "@/x.vcd"},
  };
  for (const Case& c : cases) {
    ScratchDir files, tmp;
    ASSERT_TRUE(put_users_files(files));
    const auto before = entries(files.path);
    std::vector<std::string> args;
    std::string row;
    for (const auto& a : c.args) {
      args.push_back(in(files, a));
      row += " " + a;
    }
    const DirWatch watch(tmp.path);
    Compare compare(c.tmpdir.empty() ? tmp.path : in(files, c.tmpdir), args);
    const std::optional<int> status = compare.wait_within(milliseconds(10'000));
    if (!status) {
      ADD_FAILURE() << row << ": still running after 10 s";
      continue;
    }
    EXPECT_EQ(*status, 2) << row << ": " << compare.err();
    EXPECT_EQ(compare.out(), "") << row;
    expect_one_line(compare.err(), c.says, row);
    EXPECT_FALSE(watch.anything_made()) << row << ": a run's directory was made";
    EXPECT_EQ(reap_left_behind(), 0u) << row << ": a process was left running";
    EXPECT_TRUE(entries(files.path) == before) << row << ": a file was changed or added";
  }
}

// The image with its report text changed: a real difference in the console.
std::string patched_image(const ScratchDir& dir) {
  std::string bytes = slurp(image_path());
  const std::string text = "The analog input is :";
  const size_t at = bytes.find(text);
  if (at == std::string::npos) throw std::runtime_error("no report text in the image");
  bytes.replace(at + 4, 6, "ANALOG");
  const std::string path = dir / "patched.elf";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Options that would hide part of what is compared are refused: a real
// difference is never "the same".
TEST(Compare, ADifferenceIsFoundOrTheOptionThatWouldHideItRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // on stdout for 1, on stderr for 2
  };
  const Case cases[] = {
      {{}, 1, "  console         differs at byte 5, line 1"},
      {{"--quiet"}, 2, "--quiet would hide the console"},
      {{"--quiet=true"}, 2, "--quiet would hide the console"},
      {{"--event-kinds", "pwm"}, 2, "--event-kinds would leave events out"},
      {{"--event-kinds=i2c,dac,pwm"}, 2, "--event-kinds would leave events out"},
  };
  ScratchDir dir;
  const std::string image = patched_image(dir);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--time", "3s", "--image", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string row = c.args.empty() ? "no option" : c.args[0];
    const SimRun r = run_program(CORVANE_COMPARE_PATH, args);
    EXPECT_EQ(r.status, c.status) << row << ":\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("the same, timing"), std::string::npos) << row << ":\n" << r.out;
    if (c.status == 1) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << row << ":\n" << r.out;
      EXPECT_NE(r.out.find("corvane-compare: they differ\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "") << row;
      expect_one_line(r.err, c.says, row);
    }
  }
}

struct SignalCase {
  const char* name;
  int signal;
  bool image_run;  // during the image's run, else the host build's
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

struct Interrupted : ::testing::TestWithParam<SignalCase> {};

// SIGTERM or SIGINT during either run of a long comparison: within a second
// it ends with 128 + the signal and one line, its corvane-sim ended (none
// left running, adopted by this process), its runs' directories removed.
TEST_P(Interrupted, ItEndsWithinASecondWithNothingLeft) {
  const SignalCase& c = GetParam();
  ScratchDir tmp;
  Compare compare(tmp.path, {"--time", "20min"});
  // The run to interrupt, some way into it.
  pid_t sim = -1;
  const auto deadline = steady_clock::now() + std::chrono::seconds(120);
  while (sim < 0 && steady_clock::now() < deadline) {
    for (const pid_t child : children_of(compare.pid))
      if (has_argument(child, "--image") == c.image_run) sim = child;
    if (sim < 0) std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_GT(sim, 0) << "the run never started: " << compare.err();
  std::this_thread::sleep_for(milliseconds(200));
  const std::vector<pid_t> running = children_of(compare.pid);
  ASSERT_NE(std::find(running.begin(), running.end(), sim), running.end())
      << "the run ended before the signal";

  const auto signalled = steady_clock::now();
  kill(compare.pid, c.signal);
  const std::optional<int> status = compare.wait_within(milliseconds(5'000));
  const auto took = steady_clock::now() - signalled;
  ASSERT_TRUE(status) << "still running 5 s after the signal";
  EXPECT_LT(took, milliseconds(1'000));
  EXPECT_EQ(*status, 128 + c.signal) << compare.err();
  EXPECT_EQ(compare.out(), "");
  EXPECT_EQ(compare.err(), std::string("corvane-compare: interrupted by ") +
                               (c.signal == SIGINT ? "SIGINT" : "SIGTERM") + "\n");
  EXPECT_EQ(reap_left_behind(), 0u) << "corvane-sim was left running";
  EXPECT_TRUE(fs::is_empty(tmp.path)) << "a run's directory was left behind";
}

constexpr SignalCase kSignalCases[] = {
    {"SigtermDuringTheHostBuildsRun", SIGTERM, false},
    {"SigintDuringTheHostBuildsRun", SIGINT, false},
    {"SigtermDuringTheImagesRun", SIGTERM, true},
    {"SigintDuringTheImagesRun", SIGINT, true},
};
INSTANTIATE_TEST_SUITE_P(Compare, Interrupted, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
