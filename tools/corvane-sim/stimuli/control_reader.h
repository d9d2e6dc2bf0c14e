// The lines of --control FILE ("-": standard input; a FIFO; a file), read
// while a paced run waits for the wall clock: the run never blocks on them,
// and without input it waits exactly as it would without --control.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace sim {

class ControlReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // A line without its LF or CR LF; `too_long`: over kMaxLine bytes, cut there.
  using LineSink = std::function<void(std::string_view line, bool too_long)>;

  ControlReader() = default;
  ~ControlReader();
  ControlReader(const ControlReader&) = delete;
  ControlReader& operator=(const ControlReader&) = delete;

  // Opens `path`: "" or the refusal. A FIFO is opened for reading and
  // writing, so it never reaches its end while writers come and go.
  std::string open(const std::string& path);

  // Waits until `deadline` (at once if it has passed), handing each line
  // that comes meanwhile to `sink`. At the end of the input (a last line
  // without LF is a line) it only sleeps.
  void wait_until(Deadline deadline, const LineSink& sink);

  static constexpr size_t kMaxLine = 1024;

 private:
  void take(const char* data, size_t n, const LineSink& sink);
  void end_line(const LineSink& sink);

  int fd_ = -1;
  bool own_fd_ = false;
  bool ended_ = false;
  std::string pending_;    // the start of a line still coming
  bool too_long_ = false;  // the line being read is over kMaxLine
};

}  // namespace sim
