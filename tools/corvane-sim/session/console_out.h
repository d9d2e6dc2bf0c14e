// Where the board's serial console goes: standard output (unless --quiet)
// and a pseudo-terminal (--pty). A paced run (--realtime, --speed) sends
// each line on as it ends, even into a pipe; an unpaced one lets the stream
// buffer it. The first failed write to standard output is kept (a reader
// that closed its pipe counts as one, seen before the next write): the run
// stops at its next look and reports it at the end.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "board/terminal.h"
#include "debug/pty_console.h"
#include "instruments/progress.h"

namespace sim {

class ConsoleOut {
 public:
  ConsoleOut(bool quiet, bool live);

  // --pty: creates the pseudo-terminal; "" or the refusal.
  std::string open_pty();
  // Says on standard error where the pseudo-terminal is, if there is one.
  void announce_pty() const;

  // What the board's terminal sends its bytes to; the console must outlive
  // its use (the run and its end).
  board::Terminal::ByteSink sink();
  // The progress bar, erased before the console's bytes where both share
  // the terminal; it must outlive the console's use.
  void share_terminal_with(ProgressBar* bar) { progress_ = bar; }

  bool write_failed() const;
  // End of the run: standard output flushed; "" or what went wrong with it.
  std::string finish();

 private:
  void write(const char* data, size_t n, bool share_terminal);

  std::FILE* const out_ = stdout;
  const bool quiet_, live_;
  bool pipe_ = false;  // standard output is a pipe or a socket
  std::optional<PtyConsole> pty_;
  ProgressBar* progress_ = nullptr;
  mutable int error_ = 0;  // errno of the first failed write
};

}  // namespace sim
