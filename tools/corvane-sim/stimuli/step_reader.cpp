#include "stimuli/step_reader.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "options/values.h"

namespace sim {

namespace {

constexpr uint64_t kMaxMillihertz = 1'000'000;  // 1 kHz

// A quoted word's text: \" is a quote, \\ a backslash, any other backslash
// stays as it is (a regex's \d).
std::optional<std::string> unquote(std::string_view w) {
  if (w.size() < 2 || w.front() != '"' || w.back() != '"') return std::nullopt;
  std::string out;
  for (size_t k = 1; k + 1 < w.size(); ++k) {
    if (w[k] == '\\' && k + 2 < w.size() && (w[k + 1] == '"' || w[k + 1] == '\\')) ++k;
    out += w[k];
  }
  // The closing quote must not be an escaped one.
  size_t backslashes = 0;
  for (size_t k = w.size() - 1; k > 1 && w[k - 1] == '\\'; --k) ++backslashes;
  if (backslashes % 2 != 0) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && blank(line[k])) ++k;
    if (k == line.size() || line[k] == '#') break;
    const size_t start = k;
    if (line[k] == '"') {
      for (++k; k < line.size() && line[k] != '"'; ++k)
        if (line[k] == '\\') ++k;
      k = std::min(k + 1, line.size());
    } else {
      while (k < line.size() && !blank(line[k]) && line[k] != '#') ++k;
    }
    words.push_back(line.substr(start, k - start));
  }
  return words;
}

std::string StepReader::text_from(size_t first) const {
  std::string s;
  for (size_t k = first; k < words_.size(); ++k) {
    if (k > first) s += ' ';
    s += words_[k];
  }
  return s;
}

std::string_view StepReader::next(const std::string& expected) {
  if (done()) throw StepError{"expected " + expected + ", got the end of the line"};
  return words_[k_++];
}

void StepReader::wrong(const std::string& expected, std::string_view got) const {
  throw StepError{"expected " + expected + ", got " + shown(got)};
}

void StepReader::keyword(std::string_view word, const std::string& after) {
  const std::string expected = shown(word) + " after " + after;
  const std::string_view w = next(expected);
  if (w != word) wrong(expected, w);
}

vsoc::Ns StepReader::duration(const std::string& after, bool nonzero) {
  const std::string expected = "a duration after " + after;
  const std::string_view w = next(expected);
  const auto ns = parse_duration(w);
  if (!ns) wrong(expected, w);
  if (nonzero && *ns == 0) throw StepError{"the duration after " + after + " must be above 0"};
  return *ns;
}

uint64_t StepReader::volts(const std::string& what, uint64_t max_uv, bool nonzero,
                           const char* range) {
  const std::string expected = what + " from " + range;
  const std::string_view w = next(expected);
  const auto uv = parse_microvolts(w);
  if (!uv || *uv > max_uv || (nonzero && *uv == 0)) wrong(expected, w);
  return *uv;
}

uint64_t StepReader::millihertz() {
  const std::string expected = "a frequency above 0 and up to 1000Hz after 'frequency'";
  const std::string_view w = next(expected);
  if (w.size() < 3 || w.substr(w.size() - 2) != "Hz") wrong(expected, w);
  const auto micro = parse_microvolts(w.substr(0, w.size() - 2));  // units x 1e6
  if (!micro || *micro < 1000 || *micro / 1000 > kMaxMillihertz) wrong(expected, w);
  return *micro / 1000;
}

std::string StepReader::quoted_text(const std::string& what, const std::string& after) {
  const std::string expected = what + " in double quotes after " + after;
  const std::string_view w = next(expected);
  if (w.empty() || w.front() != '"') wrong(expected, w);
  auto text = unquote(w);
  if (!text) throw StepError{"the quoted text after " + after + " is never closed"};
  return std::move(*text);
}

double StepReader::rate(const std::string& after) {
  const std::string expected = "updates a second (a number) after " + after;
  const std::string_view w = next(expected);
  double v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (w.empty() || w.find_first_not_of("0123456789.") != std::string_view::npos ||
      ec != std::errc() || end != w.data() + w.size())
    wrong(expected, w);
  return v;
}

void StepReader::end() {
  if (!done()) throw StepError{"unexpected " + shown(words_[k_]) + " at the end of the step"};
}

}  // namespace sim
