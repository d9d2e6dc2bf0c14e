// An output file of a run (--events, --vcd, --summary-json, --plot). Its
// path is checked before anything is created; the run writes PATH.partial
// beside it, renamed into place once complete, so a run that fails never
// leaves a cut-short file where a good one stood (nor, through
// sim::leftovers, one quitting from a signal a .partial file). A path that
// exists and is not a regular file (/dev/null, a pipe, a terminal) is
// written directly.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class OutputFile {
 public:
  OutputFile(std::string option, std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& option() const { return option_; }
  const std::string& path() const { return path_; }
  // What the run writes to until commit(): PATH.partial, or PATH itself.
  const std::string& work_path() const { return work_path_; }

  // "-" is standard output, when the console does not go there.
  void allow_stdout() { stdout_free_ = true; }
  // Why the path cannot be written ("--vcd: cannot write ...: ..."), or "".
  std::string check();

  // Creates the file the run writes to, with a stream buffer of `buffer`
  // bytes (0: the C library's); nullptr with errno set on failure.
  std::FILE* open(size_t buffer = 0);
  std::FILE* file() const { return file_; }

  // A write to the file failed with `error` (an errno): the first is kept.
  void write_failed(int error);
  // Whether a write failed so far (errors the stream saw included).
  bool failed() const;

  // Flushes and closes the file: "" or what went wrong. Idempotent.
  std::string close();
  // Puts the complete file in place; "" or what went wrong.
  std::string commit();
  // Removes what the run wrote (the target is left as it was).
  void discard();

  // The same file: for a path that exists, its device and inode; else its
  // directory's and its name.
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    bool operator==(const Identity&) const = default;
  };
  const Identity& identity() const { return identity_; }
  // Written directly: not a regular file (two outputs may share /dev/null).
  bool direct() const { return direct_; }

 private:
  void forget_leftover();

  std::string option_, path_, target_, work_path_;
  Identity identity_;
  bool direct_ = false;
  bool stdout_free_ = false;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's, while it is open
  bool created_ = false;
  int error_ = 0;
  int leftover_ = -1;  // the work file's slot in sim::leftovers
};

// One file the run reads: the option that names it and its path.
struct InputFile {
  std::string option, path;
};

// Checks every output: writable, not a directory, not the same file as
// another output or as an input. The refusal, or "".
std::string check_outputs(const std::vector<OutputFile*>& outputs,
                          const std::vector<InputFile>& inputs);

}  // namespace sim
