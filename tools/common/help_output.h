#pragma once
// A tool's --help text on standard output: 0, or 1 with one line on
// standard error when it cannot be written (a full disk, a closed pipe).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

inline int print_help(const std::string& text, const char* tool) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0 && !std::ferror(stdout))
    return 0;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", tool,
               std::strerror(errno != 0 ? errno : EIO));
  return 1;
}
