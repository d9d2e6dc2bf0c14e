// The words of a scenario's step (or of one typed while the run goes), read
// in turn: each what the grammar expects next, or a StepError saying what
// was expected and what was written instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vsoc/time.h"

namespace sim {

// A0's range: 0 to 3.3 V.
inline constexpr uint64_t kA0MaxUv = 3'300'000;

// What is wrong with the line being read; `located`: `what` names its own
// file and line (a CSV file's).
struct StepError {
  std::string what;
  bool located = false;
};

// The words of one line, '#' comment dropped. A word that starts with '"'
// runs to the next '"' not escaped by a backslash, '#' and blanks included
// (to the end of the line if there is none: quoted_text() refuses it).
std::vector<std::string_view> words_of(std::string_view line);

// Reads the words of one step in turn; throws StepError with what is wrong.
class StepReader {
 public:
  explicit StepReader(const std::vector<std::string_view>& words) : words_(words) {}

  bool done() const { return k_ == words_.size(); }

  // Steps back over the word just read.
  StepReader& operator--() {
    --k_;
    return *this;
  }

  // The words from the `first`th on, as written (one blank between them).
  std::string text_from(size_t first) const;

  // The next word, whatever it is; `expected` names what should come.
  std::string_view next(const std::string& expected);
  [[noreturn]] void wrong(const std::string& expected, std::string_view got) const;

  // The word `word`, after `after`.
  void keyword(std::string_view word, const std::string& after);
  vsoc::Ns duration(const std::string& after, bool nonzero);
  // Volts up to `max_uv`, `range` as the message shows it ("0 to 3.3").
  uint64_t volts(const std::string& what, uint64_t max_uv, bool nonzero, const char* range);
  uint64_t a0_volts(const std::string& what) { return volts(what, kA0MaxUv, false, "0 to 3.3"); }
  // "<hz>Hz" after 'frequency', in millihertz.
  uint64_t millihertz();
  // A quoted text after `after`.
  std::string quoted_text(const std::string& what, const std::string& after);
  // A number of updates a second: "3000", "3266.6".
  double rate(const std::string& after);
  // Nothing may follow.
  void end();

 private:
  const std::vector<std::string_view>& words_;
  size_t k_ = 0;
};

}  // namespace sim
