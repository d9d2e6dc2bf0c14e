// What a process that quits at once from a signal handler must not leave
// behind: files it was writing (a run's .partial files), temporary
// directories, a child process. Kept in fixed slots so the handler can
// remove and end them with async-signal-safe calls only; the rest of the
// program adds and forgets them as it goes. One set per process: a signal
// handler has nowhere else to look.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim::leftovers {

inline constexpr int kSlots = 24;

// Registers a path to unlink (a file) or rmdir (a directory, after the
// files) on quitting; the slot to forget it by, or -1 when all are taken.
int add_file(const std::string& path);
int add_directory(const std::string& path);
// The path is gone or complete: no longer removed on quitting.
void forget(int slot);
// A child to kill (SIGKILL) on quitting; 0 forgets it.
void set_child(pid_t pid);

// Async-signal-safe: kills the child, removes the files, then the
// directories.
void remove_now();

}  // namespace sim::leftovers
