// A child of corvane-compare: what it starts with, and how a signal ends it.
#include "child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace compare {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files for a child's output, removed afterwards.
struct ChildFiles {
  std::string out = "/tmp/corvane-child-XXXXXX", err;
  ChildFiles() {
    const int fd = mkstemp(out.data());
    close(fd);
    err = out + ".err";
  }
  ~ChildFiles() {
    std::remove(out.c_str());
    std::remove(err.c_str());
  }
};

// The value of `field` ("SigBlk") in /proc/PID/status text, as a number in `base`.
unsigned long long status_field(const std::string& status, const std::string& field, int base) {
  const size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + field.size() + 2), nullptr, base);
}

// Whether no process of `group` is left within a second; the processes
// this one adopted (a subreaper) are reaped meanwhile.
bool group_gone(pid_t group) {
  const auto deadline = steady_clock::now() + milliseconds(1000);
  while (true) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (kill(-group, 0) != 0 && errno == ESRCH) return true;
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

TEST(ChildProcess, StartsInItsOwnGroupWithNoSignalHeldOrIgnored) {
  // Ignored here (SIGHUP as under nohup, SIGPIPE as corvane-compare ignores
  // it), held while it runs: none of it in the child.
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  end_on_signals();
  ChildFiles files;
  int status;
  {
    const HeldSignals held;
    status = run_child({"/bin/cat", "/proc/self/status"}, files.out, files.err, held);
  }
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  ASSERT_EQ(status, 0) << slurp(files.err);
  const std::string s = "\n" + slurp(files.out);
  EXPECT_EQ(status_field(s, "NSpgid", 10), status_field(s, "Pid", 10)) << s;
  EXPECT_NE(status_field(s, "NSpgid", 10), static_cast<unsigned long long>(getpgrp()));
  EXPECT_EQ(status_field(s, "SigBlk", 16), 0u) << s;
  const unsigned long long ignored = status_field(s, "SigIgn", 16);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
    EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << "signal " << sig << " ignored: " << s;
}

// Each case: a child (a shell and the sleep it started, both in its group)
// and the signals corvane-compare gets once the child is ready.
TEST(ChildProcess, ASignalEndsTheChildAndAllItStartedWithinTheBound) {
  struct Case {
    const char* what;
    const char* script;
    int first, second;  // second: 50 ms after the first, 0 for none
    milliseconds at_most;
  };
  const Case cases[] = {
      {"a child that ends when asked", "sleep 30 & echo $$; wait", SIGTERM, 0, milliseconds(400)},
      {"SIGINT, passed on as such", "trap 'exit 7' INT; sleep 30 & echo $$; wait", SIGINT, 0,
       milliseconds(400)},
      {"a child that ignores SIGTERM: killed after the bound",
       "trap '' TERM; sleep 30 & echo $$; wait", SIGTERM, 0, kEndBound + milliseconds(400)},
      {"a second signal: killed at once", "trap '' TERM INT; sleep 30 & echo $$; wait", SIGTERM,
       SIGINT, milliseconds(400)},
  };
  end_on_signals();
  // The sleeps, orphaned when their shell goes, are this process's to reap.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const Case& c : cases) {
    ChildFiles files;
    const HeldSignals held;  // the thread below is made with them held too
    steady_clock::time_point signalled;
    std::thread signaller([&] {
      while (slurp(files.out).find('\n') == std::string::npos)
        std::this_thread::sleep_for(milliseconds(5));
      signalled = steady_clock::now();
      kill(getpid(), c.first);
      if (c.second == 0) return;
      std::this_thread::sleep_for(milliseconds(50));
      kill(getpid(), c.second);
    });
    int taken = 0;
    try {
      run_child({"/bin/sh", "-c", c.script}, files.out, files.err, held);
    } catch (const Interrupted& i) {
      taken = i.signal;
    }
    const auto ended = steady_clock::now();
    signaller.join();
    const auto took = ended - signalled;
    EXPECT_EQ(taken, c.first) << c.what;
    EXPECT_LT(took, c.at_most) << c.what;
    if (c.at_most > kEndBound) {
      EXPECT_GE(took, kEndBound) << c.what;
    }
    // The group is gone: the shell reaped, its sleep killed.
    EXPECT_TRUE(group_gone(std::stoi(slurp(files.out)))) << c.what;
  }
}

// corvane-compare killed outright (no handler runs) still takes its child
// with it; a program that cannot be started is told as such.
TEST(ChildProcess, DiesWithItsParentAndTellsWhyItCouldNotStart) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ChildFiles files;
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const HeldSignals held;
    run_child({"/bin/sh", "-c", "echo $$; exec sleep 30"}, files.out, files.err, held);
    _exit(0);
  }
  const auto deadline = steady_clock::now() + milliseconds(5000);
  while (slurp(files.out).find('\n') == std::string::npos && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  const pid_t child = std::stoi(slurp(files.out));
  kill(parent, SIGKILL);
  ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
  // The child, adopted by this process, is killed by the kernel.
  int wstatus = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &wstatus, WNOHANG)) == 0 && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(done, child) << "the child outlived its parent";
  EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);

  const HeldSignals held;
  errno = 0;
  EXPECT_EQ(run_child({"/nonexistent/corvane-sim"}, files.out, files.err, held), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace compare
