#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "leftovers.h"

namespace sim {

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(std::string option, std::string path)
    : option_(std::move(option)), path_(std::move(path)), target_(path_) {
  work_path_ = target_ + ".partial";
}

OutputFile::~OutputFile() {
  discard();
}

std::string OutputFile::check() {
  const std::string cannot = option_ + ": cannot write " + path_ + ": ";
  if (path_ == "-") {
    if (!stdout_free_)
      return option_ +
             ": '-' would be standard output, which carries the serial console: give a file "
             "(or send the console elsewhere with --quiet)";
    direct_ = true;
    return {};
  }
  // A link is followed: the file it names is the one replaced.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path_.c_str(), resolved) != nullptr) target_ = resolved;
  }
  if (stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return cannot + "it is a directory";
    if (access(target_.c_str(), W_OK) != 0) return cannot + std::strerror(errno);
    identity_ = {st.st_dev, st.st_ino, {}};
    if (!S_ISREG(st.st_mode)) {
      direct_ = true;
      work_path_ = target_;
      return {};
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return cannot + std::strerror(errno);
  }
  const std::string dir = directory_of(target_);
  struct stat dst;
  if (stat(dir.c_str(), &dst) != 0)
    return cannot +
           (errno == ENOENT ? "no such directory " + dir : std::string(std::strerror(errno)));
  if (!S_ISDIR(dst.st_mode)) return cannot + dir + " is not a directory";
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return cannot + "cannot create files in " + dir + ": " + std::strerror(errno);
  if (identity_.ino == 0) identity_ = {dst.st_dev, dst.st_ino, name_of(target_)};
  work_path_ = target_ + ".partial";
  if (stat(work_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return cannot + work_path_ + " (where the run writes it first) is a directory";
  return {};
}

std::FILE* OutputFile::open(size_t buffer) {
  forget_leftover();
  // Registered first: a quit between the two still removes the file.
  if (!direct_ && path_ != "-") leftover_ = leftovers::add_file(work_path_);
  file_ = path_ == "-" ? fdopen(dup(STDOUT_FILENO), "w") : std::fopen(work_path_.c_str(), "w");
  if (file_ == nullptr) {
    forget_leftover();
    return nullptr;
  }
  created_ = true;
  if (buffer != 0) {
    buffer_ = std::make_unique<char[]>(buffer);
    std::setvbuf(file_, buffer_.get(), _IOFBF, buffer);
  }
  return file_;
}

void OutputFile::write_failed(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool OutputFile::failed() const {
  return error_ != 0 || (file_ != nullptr && std::ferror(file_));
}

std::string OutputFile::close() {
  if (file_ != nullptr) {
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) write_failed(errno);
    if (std::fclose(file_) != 0) write_failed(errno);
    file_ = nullptr;
    buffer_.reset();
  }
  if (error_ != 0) return option_ + ": cannot write " + path_ + ": " + std::strerror(error_);
  return {};
}

std::string OutputFile::commit() {
  std::string error = close();
  if (error.empty() && created_ && !direct_ &&
      std::rename(work_path_.c_str(), target_.c_str()) != 0)
    error = option_ + ": cannot put " + work_path_ + " in place of " + path_ + ": " +
            std::strerror(errno);
  if (!error.empty()) {
    discard();
    return error;
  }
  created_ = false;
  forget_leftover();
  return {};
}

void OutputFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
  }
  if (created_ && !direct_) std::remove(work_path_.c_str());
  created_ = false;
  forget_leftover();
}

void OutputFile::forget_leftover() {
  leftovers::forget(leftover_);
  leftover_ = -1;
}

std::string check_outputs(const std::vector<OutputFile*>& outputs,
                          const std::vector<InputFile>& inputs) {
  for (OutputFile* o : outputs)
    if (std::string error = o->check(); !error.empty()) return error;
  for (size_t a = 0; a < outputs.size(); ++a)
    for (size_t b = a + 1; b < outputs.size(); ++b)
      if (!outputs[a]->direct() && outputs[a]->identity() == outputs[b]->identity())
        return outputs[a]->option() + " and " + outputs[b]->option() + " name the same file (" +
               outputs[a]->path() + "): give each its own";
  for (const InputFile& in : inputs) {
    struct stat st;
    if (stat(in.path.c_str(), &st) != 0) continue;
    const OutputFile::Identity id{st.st_dev, st.st_ino, {}};
    for (OutputFile* o : outputs)
      if (!o->direct() && o->identity() == id)
        return o->option() + ": " + o->path() + " is read by the run (" + in.option +
               "): it cannot be written too";
  }
  return {};
}

}  // namespace sim
