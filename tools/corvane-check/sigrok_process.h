// sigrok-cli run as child processes: each started with its arguments, what
// it writes to standard output read as it comes (line by line into an
// annotation reader, or kept whole), its standard error kept for the message
// of a failure. Given up (an error, more than a capture of this board
// holds), every one still running is killed and reaped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "annotations.h"
#include "capture.h"

namespace check {

struct SigrokProcess {
  pid_t pid = -1;
  int out = -1, err = -1;
  std::string pending, errors;  // an unfinished line of standard output; standard error
  std::unique_ptr<AnnotationReader> reader;
  std::string collected;  // standard output, when there is no reader
};

// sigrok-cli with `args`, its standard input `stdin_fd` (-1: /dev/null);
// throws InputError.
SigrokProcess start_sigrok(const std::vector<std::string>& args, int stdin_fd);

// Reads every process's output to its end and waits for them; throws
// InputError when one fails (the first line of its standard error), or when
// `capture` (if given) gets more than a capture of this board holds.
void run_to_end(std::vector<SigrokProcess>& processes, const Capture* capture = nullptr);

}  // namespace check
