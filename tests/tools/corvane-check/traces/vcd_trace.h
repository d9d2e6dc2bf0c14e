// A waveform trace of corvane-sim (--vcd) held as each wire's changes, so
// that a test can damage it the way a faulty board would show on a logic
// analyzer, and write it back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {

class VcdTrace {
 public:
  struct Change {
    int64_t t;
    char v;  // '0' or '1'
  };
  struct Frame {
    int64_t start, stop;         // SDA falling / rising while SCL is high
    std::vector<int64_t> rises;  // SCL's rising edges: 9 a byte, address first
  };

  // Reads the trace; with `keep`, only those wires (and no real values).
  static VcdTrace read(const std::string& path, const std::vector<std::string>& keep = {});
  void write(const std::string& path) const;

  char value_at(const std::string& wire, int64_t t) const;
  // The wire holds `v` from a to b.
  void set(const std::string& wire, int64_t a, int64_t b, char v);
  // The wire's changes from a to b move by d (the wire idle around them).
  void shift(const std::string& wire, int64_t a, int64_t b, int64_t d);
  // The wire's changes from a on are stretched by `factor` about a.
  void stretch(const std::string& wire, int64_t a, int64_t b, double factor);

  std::vector<Frame> i2c_frames() const;
  // Byte `index` (0: the address byte) of a frame, and setting it.
  int byte(const Frame& f, int index) const;
  void set_byte(const Frame& f, int index, int value);

  // The console's bursts of characters (the report lines): first and last change.
  std::vector<std::pair<int64_t, int64_t>> tx_bursts() const;

 private:
  std::string header_;                                  // up to $enddefinitions $end
  std::map<std::string, std::string> id_of_;            // wire name to VCD identifier
  std::map<std::string, std::vector<Change>> wires_;    // by identifier; the first at time 0
  std::vector<std::pair<int64_t, std::string>> other_;  // real values, as written
  int64_t first_ = 0;                                   // the first timestamp

  std::vector<Change>& changes(const std::string& wire);
  const std::vector<Change>& changes(const std::string& wire) const;
};

}  // namespace corvane::test
