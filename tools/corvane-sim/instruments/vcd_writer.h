// Value Change Dump (IEEE 1364 VCD) of 1-bit wires and real variables, at a
// timescale of 1 ns, written as the run goes. Changes must come in time
// order; several at one time are merged (the last value of a signal wins, and
// a signal is written only when it differs from what was last written). Only
// the window [from, to] is written: the values at `from` are the initial
// dump, changes after `to` are dropped.
//
// Real values are kept in millionths (microvolts for volts) and written with
// six decimals, so the file never depends on floating-point formatting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vsoc/time.h"

namespace sim {

class VcdWriter {
 public:
  using Signal = uint16_t;

  // Writes to `out` (owned by the caller) the window [from, to].
  explicit VcdWriter(std::FILE* out, vsoc::Ns from = 0, vsoc::Ns to = vsoc::kNever);

  // Declarations, before the first change: a 1-bit wire and a real variable
  // (value in millionths) with their values at time 0.
  Signal wire(std::string name, bool initial);
  Signal real(std::string name, int64_t initial_millionths);

  // Signal `s` takes `value` (wire: 0 or 1; real: millionths) at `t`. A time
  // before the latest one is taken as the latest.
  void change(vsoc::Ns t, Signal s, int64_t value);

  // The run ended at `end`: writes what is pending, the header if nothing
  // was written yet, and a last time stamp at the end of the window.
  void finish(vsoc::Ns end);

  vsoc::Ns from() const { return from_; }
  vsoc::Ns to() const { return to_; }
  // The errno of the first write that failed, or 0.
  int error() const { return error_; }

 private:
  struct Var {
    std::string name;
    std::string id;
    bool is_real;
    int64_t value;    // as of the time being gathered
    int64_t written;  // as last written
    bool dirty;
  };

  void close_group();
  void write_header();
  void write_value(Var& v);
  void put_time(vsoc::Ns t);
  static char* put_decimal(char* out, uint64_t n);  // digits of n; returns their end
  char* room(size_t n);                             // n free bytes at buf_ + len_
  void put(std::string_view s);
  void drain();  // the text so far to the file

  static constexpr size_t kChunk = 256 * 1024;  // written out when this full
  static constexpr size_t kRoom = 4096;         // beyond it, for one group

  std::FILE* out_;
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0;
  // The digits of the last time stamp above its last six.
  uint64_t stamp_high_ = 0;
  char stamp_high_digits_[20];
  size_t stamp_high_len_ = 0;
  vsoc::Ns from_, to_;
  std::vector<Var> vars_;
  std::vector<Signal> dirty_;  // signals changed at group_time_
  vsoc::Ns group_time_ = 0;
  vsoc::Ns written_time_ = 0;  // latest time stamp in the file
  bool header_ = false;
  bool finished_ = false;
  int error_ = 0;
};

// Changes that become known out of order (a bus byte's bit edges are known
// only when the byte is over), held until no earlier change can come and
// passed on in (time, arrival) order. Only what the writer's window needs is
// kept: before it, each signal's latest value; after it, nothing.
class VcdReorderBuffer {
 public:
  explicit VcdReorderBuffer(VcdWriter& writer)
      : writer_(writer), from_(writer.from()), to_(writer.to()) {}

  void push(vsoc::Ns t, VcdWriter::Signal s, int64_t value) {
    // Before the window only each signal's latest value counts (the
    // window's first values); later arrivals win at equal times.
    if (t < from_ && !before_passed_ && s < before_.size()) {
      Before& b = before_[s];
      if (!b.any || t >= b.t) b = {t, value, true};
      return;
    }
    push_in_order(t, s, value);
  }
  // Passes on every change before `horizon`.
  void flush_before(vsoc::Ns horizon);
  void flush_all() { flush_before(vsoc::kNever); }
  size_t size() const { return pending_.size() - head_; }
  // The writer's window.
  vsoc::Ns from() const { return from_; }
  vsoc::Ns to() const { return to_; }

 private:
  struct Change {
    vsoc::Ns t;
    int64_t value;
    VcdWriter::Signal s;
  };
  struct Before {
    vsoc::Ns t = 0;
    int64_t value = 0;
    bool any = false;
  };

  void push_in_order(vsoc::Ns t, VcdWriter::Signal s, int64_t value);

  VcdWriter& writer_;
  vsoc::Ns from_, to_;
  std::vector<Change> pending_;  // in (time, arrival) order from head_ on
  size_t head_ = 0;
  std::vector<Before> before_;  // by signal
  bool before_passed_ = false;
};

}  // namespace sim
