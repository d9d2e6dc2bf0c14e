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

// What a VCD's header declares.
struct Header {
  double unit_fs = 0;
  std::string timescale;                  // as written: its words, a blank between them
  std::map<std::string, size_t> wire_of;  // a one-bit wire's identifier to its channel
};

// The words of the command `keyword` up to its $end.
std::vector<std::string> command_words(Words& words, const std::string& keyword,
                                       const std::string& path) {
  std::vector<std::string> args;
  std::string w;
  while (words.next(w) && w != "$end") args.push_back(w);
  if (w != "$end") unreadable(path, keyword + " has no $end");
  return args;
}

void read_timescale(const std::vector<std::string>& args, const std::string& path, Header& h) {
  std::string joined;
  for (const auto& a : args) joined += a, h.timescale += (h.timescale.empty() ? "" : " ") + a;
  h.unit_fs = timescale_fs(joined);
  if (h.unit_fs == 0)
    unreadable(path, "$timescale " + common::printable(h.timescale, 40) +
                         ": a VCD's time unit is 1, 10 or 100 s, ms, us, ns, ps or fs");
}

// "$var wire 1 <id> <name>" (or reg): a channel.
bool is_one_bit_wire(const std::string& keyword, const std::vector<std::string>& args) {
  return keyword == "$var" && args.size() >= 4 && args[1] == "1" &&
         (args[0] == "wire" || args[0] == "reg");
}

// The header: $keyword ... $end, up to $enddefinitions; its wires are the
// survey's channels.
Header read_header(Words& words, const std::string& path, Survey& s) {
  Header h;
  std::string w;
  bool definitions_ended = false;
  if (!words.next(w) || w[0] != '$')
    throw InputError(path + ": no logic channels: neither a sigrok session (.sr) nor a VCD");
  for (bool have = true; have && !definitions_ended; have = words.next(w)) {
    if (w[0] != '$') unreadable(path, "'" + w + "' in its header, outside a $ command");
    const std::string keyword = w;
    const std::vector<std::string> args = command_words(words, keyword, path);
    if (keyword == "$timescale") {
      read_timescale(args, path, h);
    } else if (is_one_bit_wire(keyword, args)) {
      h.wire_of[args[2]] = s.channels.size();
      s.channels.push_back({args[3]});
    } else if (keyword == "$enddefinitions") {
      definitions_ended = true;
    }
  }
  if (!definitions_ended) unreadable(path, "its header has no $enddefinitions");
  if (h.unit_fs == 0) unreadable(path, "its header has no $timescale");
  return h;
}

// The value changes after the header, a word at a time: the wires' edges
// and the times of the first and the last timestamp.
class ValueChanges {
 public:
  ValueChanges(const Header& h, const std::string& path, Survey& s)
      : header_(h),
        path_(path),
        survey_(s),
        edges_(s.channels),
        value_(s.channels.size(), 'x'),
        ns_per_unit_(h.unit_fs / 1e6),
        max_units_(static_cast<double>(kMaxCaptureNs) / ns_per_unit_) {}

  // `w`, just read from `words`.
  void take(const std::string& w, Words& words) {
    const char c = w[0];
    if (c == '#') {
      timestamp(w, words.line());
    } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
      level(c, w);
    } else if (c == 'b' || c == 'B' || c == 'r' || c == 'R') {
      std::string id;
      words.next(id);  // the identifier of a vector or real value
    } else if (c == '$') {
      std::string end;
      if (w == "$comment")
        while (words.next(end) && end != "$end") {
        }
    } else {
      unreadable(path_, format("'%s' at line %llu is not a value change",
                               common::printable(w, 40).c_str(), words.line()));
    }
  }

  // After the last word: what the values must have shown.
  void finish() {
    if (survey_.channels.empty())
      throw InputError(path_ + ": no logic channels: no one-bit wire in its header");
    if (!any_time_) unreadable(path_, "no values after its header");
    if (!any_level_) unreadable(path_, "its wires are never 0 or 1 (every value x or z)");
    survey_.end_ns = t_ns_;
  }

 private:
  void timestamp(const std::string& w, unsigned long long line) {
    const std::string digits = w.substr(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      unreadable(path_, format("'%s' at line %llu is not a timestamp", w.c_str(), line));
    errno = 0;
    const unsigned long long next = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || static_cast<double>(next) > max_units_)
      throw InputError(
          format("%s: timestamp %s at line %llu (at $timescale %s) is past an "
                 "hour, the most a capture may last",
                 path_.c_str(), common::printable(w, 40).c_str(), line, header_.timescale.c_str()));
    if (any_time_ && next < t_)
      unreadable(path_,
                 format("time goes backwards at line %llu (#%llu after #%llu)", line, next, t_));
    if (!any_time_) survey_.first_ns = std::llround(static_cast<double>(next) * ns_per_unit_);
    any_time_ = true;
    t_ = next;
    t_ns_ = std::llround(static_cast<double>(t_) * ns_per_unit_);
  }

  // A one-bit value change: `c` and the wire's identifier after it.
  void level(char c, const std::string& w) {
    const auto id = header_.wire_of.find(w.substr(1));
    if (id == header_.wire_of.end()) return;
    const char v = static_cast<char>(c == 'X' ? 'x' : c == 'Z' ? 'z' : c);
    char& was = value_[id->second];
    if ((v == '0' || v == '1') && (was == '0' || was == '1') && v != was)
      edges_.edge(id->second, t_ns_);
    any_level_ = any_level_ || v == '0' || v == '1';
    was = v;
  }

  const Header& header_;
  const std::string& path_;
  Survey& survey_;
  EdgeCounter edges_;
  std::vector<char> value_;  // each wire's: 0, 1, x or z
  const double ns_per_unit_, max_units_;
  bool any_time_ = false, any_level_ = false;
  unsigned long long t_ = 0;  // the last timestamp, in the header's unit
  int64_t t_ns_ = 0;
};

}  // namespace

Survey survey_vcd(int fd, const std::string& path) {
  Words words(fd, path);
  Survey s;
  s.format = "vcd";
  const Header header = read_header(words, path, s);
  s.samplerate_hz = 1e15 / header.unit_fs;
  ValueChanges changes(header, path, s);
  for (std::string w; words.next(w);) changes.take(w, words);
  changes.finish();
  return s;
}

}  // namespace check
