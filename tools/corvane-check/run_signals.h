// How a run of corvane-check ends on SIGINT, SIGTERM or SIGHUP: at once,
// with exit status 128 + the signal's number, its sigrok-cli children
// killed, and no report left behind (the --json file's partial copy
// removed). Everything the handler touches is set up here beforehand, so
// that it only makes async-signal-safe calls.
#pragma once

#include <sys/types.h>

#include <string>

namespace check {

// Installs the handlers; called once, first thing.
void end_on_signals();

// The sigrok-cli processes the handler kills, as they start and are reaped.
void track_child(pid_t pid);
void untrack_child(pid_t pid);

// The file the handler removes (the --json report being written), or "".
void set_partial_output(const std::string& path);

}  // namespace check
