#include "input/survey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "input/sr_session.h"
#include "input/vcd_file.h"
#include "input_error.h"

namespace check {

const ChannelEdges* Survey::channel(const std::string& name) const {
  for (const auto& c : channels)
    if (c.name == name) return &c;
  return nullptr;
}

Survey survey(const std::string& path) {
  // Opened without waiting for a writer: a FIFO is refused, not read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw InputError("cannot read " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) throw InputError("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw InputError(path + ": a directory, not a capture");
  if (!S_ISREG(st.st_mode))
    throw InputError(path + ": not a regular file (a pipe or a device): give the capture's file");
  if (fcntl(fd, F_SETFL, 0) != 0)
    throw InputError("cannot read " + path + ": " + std::strerror(errno));
  char head[4096];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) return survey_session(fd, path);
  // A VCD begins with a $ command.
  const std::string_view text(head, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos || text[first] != '$')
    throw InputError(path + ": no logic channels: neither a sigrok session (.sr) nor a VCD");
  return survey_vcd(fd, path);
}

}  // namespace check
