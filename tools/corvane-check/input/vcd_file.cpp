#include "input/vcd_file.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "figures.h"
#include "input_error.h"
#include "printable.h"

namespace check {

namespace {

using common::format;

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
  throw InputError(path + ": not a VCD that can be read: " + why);
}

// The file's words (runs of characters between white space), read in
// pieces; a NUL byte is refused where it stands.
class Words {
 public:
  Words(int fd, const std::string& path) : fd_(fd), path_(path), buf_(1 << 20) {}

  // The next word, or false at the end.
  bool next(std::string& word) {
    word.clear();
    for (;;) {
      if (at_ == end_ && !fill()) return !word.empty();
      const char c = buf_[at_];
      if (c == '\0') unreadable(path_, format("a NUL byte at offset %llu", offset_ + at_));
      ++at_;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v') {
        if (c == '\n') ++line_;
        if (!word.empty()) return true;
        continue;
      }
      if (word.size() > 4096)
        unreadable(path_, format("a word of more than 4 KiB at line %llu", line_));
      word += c;
    }
  }
  unsigned long long line() const { return line_; }

 private:
  bool fill() {
    offset_ += end_;
    at_ = end_ = 0;
    for (;;) {
      const ssize_t n = read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw InputError("cannot read " + path_ + ": " + std::strerror(errno));
      end_ = static_cast<size_t>(n);
      return n > 0;
    }
  }
  int fd_;
  const std::string& path_;
  std::vector<char> buf_;
  size_t at_ = 0, end_ = 0;
  unsigned long long offset_ = 0, line_ = 1;
};

// "1ns", "10 us" (as one word here): the unit in femtoseconds, 0 if not one.
double timescale_fs(const std::string& text) {
  const std::map<std::string, double> units = {{"s", 1e15}, {"ms", 1e12}, {"us", 1e9},
                                               {"ns", 1e6}, {"ps", 1e3},  {"fs", 1}};
  const size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos) return 0;
  const std::string n = text.substr(0, digits);
  const auto u = units.find(text.substr(digits));
  if ((n != "1" && n != "10" && n != "100") || u == units.end()) return 0;
  return std::stod(n) * u->second;
}

}  // namespace

Survey survey_vcd(int fd, const std::string& path) {
  Words words(fd, path);
  Survey s;
  s.format = "vcd";
  std::map<std::string, size_t> wire_of;  // identifier to channel
  std::string w;
  double unit_fs = 0;
  std::string timescale;
  bool definitions_ended = false;
  // The header: $keyword ... $end, up to $enddefinitions.
  if (!words.next(w) || w[0] != '$')
    throw InputError(path + ": no logic channels: neither a sigrok session (.sr) nor a VCD");
  for (bool have = true; have && !definitions_ended; have = words.next(w)) {
    if (w[0] != '$') unreadable(path, "'" + w + "' in its header, outside a $ command");
    const std::string keyword = w;
    std::vector<std::string> args;
    while (words.next(w) && w != "$end") args.push_back(w);
    if (w != "$end") unreadable(path, keyword + " has no $end");
    if (keyword == "$timescale") {
      std::string joined;
      for (const auto& a : args) joined += a, timescale += (timescale.empty() ? "" : " ") + a;
      unit_fs = timescale_fs(joined);
      if (unit_fs == 0)
        unreadable(path, "$timescale " + common::printable(timescale, 40) +
                             ": a VCD's time unit is 1, 10 or 100 s, ms, us, ns, ps or fs");
    } else if (keyword == "$var" && args.size() >= 4 && args[1] == "1" &&
               (args[0] == "wire" || args[0] == "reg")) {
      wire_of[args[2]] = s.channels.size();
      s.channels.push_back({args[3]});
    } else if (keyword == "$enddefinitions") {
      definitions_ended = true;
    }
  }
  if (!definitions_ended) unreadable(path, "its header has no $enddefinitions");
  if (unit_fs == 0) unreadable(path, "its header has no $timescale");
  s.samplerate_hz = 1e15 / unit_fs;
  const double ns_per_unit = unit_fs / 1e6;
  const double max_units = static_cast<double>(kMaxCaptureNs) / ns_per_unit;

  EdgeCounter edges(s.channels);
  std::vector<char> value(s.channels.size(), 'x');
  bool any_time = false, any_level = false;
  unsigned long long t = 0;
  int64_t t_ns = 0;
  while (words.next(w)) {
    const char c = w[0];
    if (c == '#') {
      const std::string digits = w.substr(1);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        unreadable(path, format("'%s' at line %llu is not a timestamp", w.c_str(), words.line()));
      errno = 0;
      const unsigned long long next = std::strtoull(digits.c_str(), nullptr, 10);
      if (errno == ERANGE || static_cast<double>(next) > max_units)
        throw InputError(format(
            "%s: timestamp %s at line %llu (at $timescale %s) is past an "
            "hour, the most a capture may last",
            path.c_str(), common::printable(w, 40).c_str(), words.line(), timescale.c_str()));
      if (any_time && next < t)
        unreadable(path, format("time goes backwards at line %llu (#%llu after #%llu)",
                                words.line(), next, t));
      if (!any_time) s.first_ns = std::llround(static_cast<double>(next) * ns_per_unit);
      any_time = true;
      t = next;
      t_ns = std::llround(static_cast<double>(t) * ns_per_unit);
    } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
      const auto id = wire_of.find(w.substr(1));
      if (id == wire_of.end()) continue;
      const char v = static_cast<char>(c == 'X' ? 'x' : c == 'Z' ? 'z' : c);
      char& was = value[id->second];
      if ((v == '0' || v == '1') && (was == '0' || was == '1') && v != was)
        edges.edge(id->second, t_ns);
      any_level = any_level || v == '0' || v == '1';
      was = v;
    } else if (c == 'b' || c == 'B' || c == 'r' || c == 'R') {
      words.next(w);  // the identifier of a vector or real value
    } else if (c == '$') {
      if (w == "$comment")
        while (words.next(w) && w != "$end") {
        }
    } else {
      unreadable(path, format("'%s' at line %llu is not a value change",
                              common::printable(w, 40).c_str(), words.line()));
    }
  }
  if (s.channels.empty())
    throw InputError(path + ": no logic channels: no one-bit wire in its header");
  if (!any_time) unreadable(path, "no values after its header");
  if (!any_level) unreadable(path, "its wires are never 0 or 1 (every value x or z)");
  s.end_ns = t_ns;
  return s;
}

}  // namespace check
