// A program run as a child of corvane-compare: in a process group of its
// own (a terminal's Ctrl-C reaches the parent alone, which passes it on
// once), killed if corvane-compare dies, with the default signal
// dispositions and no signal blocked, standard input from /dev/null and its
// output to files.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "signals.h"

namespace compare {

// How long a child may take to end when asked, before it is killed.
inline constexpr std::chrono::milliseconds kEndBound{500};

// Runs `argv` (argv[0] the program's path) and waits for it: its exit
// status (128 + the signal that ended it), -1 with errno set if it cannot
// be started. A signal `held` holds ends the child (passed on to its group,
// SIGINT and SIGTERM as they are, the others as SIGTERM; SIGKILL after
// kEndBound, at once on a second signal), which is reaped, then throws
// Interrupted.
int run_child(const std::vector<std::string>& argv, const std::string& out_path,
              const std::string& err_path, const HeldSignals& held);

}  // namespace compare
