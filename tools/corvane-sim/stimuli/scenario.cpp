#include "stimuli/scenario.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "input_file.h"
#include "options/values.h"

namespace sim {

namespace {

constexpr const char* kTargets = "a0, dac, dac-vdd, adc, irq or expect after the time";
constexpr const char* kLiveTargets = "a step: a0, dac, dac-vdd, adc or irq";
constexpr uint64_t kA0MaxUv = 3'300'000;
constexpr uint64_t kVddMaxUv = 5'500'000;
constexpr uint64_t kMaxMillihertz = 1'000'000;  // 1 kHz

// What is wrong with the line being read; `located`: `what` names its own
// file and line (a CSV file's).
struct Failure {
  std::string what;
  bool located = false;
};

// A scenario or a CSV file it names: a regular file, read whole up to this.
constexpr size_t kMaxFileBytes = size_t{256} << 20;

std::optional<std::string> read_file(const std::string& path, std::string& error) {
  return read_regular_file(path, kMaxFileBytes, error);
}

std::string quoted(std::string_view s) {
  return shown(s);
}

// The words of one line, '#' comment dropped. A word that starts with '"'
// runs to the next '"' not escaped by a backslash, '#' and blanks included
// (to the end of the line if there is none: unquote() refuses it).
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

// The lines of a file's text; a UTF-8 byte-order mark at its start is skipped.
std::vector<std::string_view> lines_of(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads the words of one step in turn; throws Failure with what is wrong.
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
  std::string text_from(size_t first) const {
    std::string s;
    for (size_t k = first; k < words_.size(); ++k) {
      if (k > first) s += ' ';
      s += words_[k];
    }
    return s;
  }

  std::string_view next(const std::string& expected) {
    if (done()) throw Failure{"expected " + expected + ", got the end of the line"};
    return words_[k_++];
  }

  [[noreturn]] void wrong(const std::string& expected, std::string_view got) const {
    throw Failure{"expected " + expected + ", got " + quoted(got)};
  }

  void keyword(std::string_view word, const std::string& after) {
    const std::string expected = quoted(word) + " after " + after;
    const std::string_view w = next(expected);
    if (w != word) wrong(expected, w);
  }

  vsoc::Ns duration(const std::string& after, bool nonzero) {
    const std::string expected = "a duration after " + after;
    const std::string_view w = next(expected);
    const auto ns = parse_duration(w);
    if (!ns) wrong(expected, w);
    if (nonzero && *ns == 0) throw Failure{"the duration after " + after + " must be above 0"};
    return *ns;
  }

  uint64_t volts(const std::string& what, uint64_t max_uv, bool nonzero, const char* range) {
    const std::string expected = what + " from " + range;
    const std::string_view w = next(expected);
    const auto uv = parse_microvolts(w);
    if (!uv || *uv > max_uv || (nonzero && *uv == 0)) wrong(expected, w);
    return *uv;
  }

  uint64_t a0_volts(const std::string& what) { return volts(what, kA0MaxUv, false, "0 to 3.3"); }

  uint64_t millihertz() {
    const std::string expected = "a frequency above 0 and up to 1000Hz after 'frequency'";
    const std::string_view w = next(expected);
    if (w.size() < 3 || w.substr(w.size() - 2) != "Hz") wrong(expected, w);
    const auto micro = parse_microvolts(w.substr(0, w.size() - 2));  // units x 1e6
    if (!micro || *micro < 1000 || *micro / 1000 > kMaxMillihertz) wrong(expected, w);
    return *micro / 1000;
  }

  // A quoted text after `after`.
  std::string quoted_text(const std::string& what, const std::string& after) {
    const std::string expected = what + " in double quotes after " + after;
    const std::string_view w = next(expected);
    if (w.empty() || w.front() != '"') wrong(expected, w);
    auto text = unquote(w);
    if (!text) throw Failure{"the quoted text after " + after + " is never closed"};
    return std::move(*text);
  }

  // A number of updates a second: "3000", "3266.6".
  double rate(const std::string& after) {
    const std::string expected = "updates a second (a number) after " + after;
    const std::string_view w = next(expected);
    double v = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || w.find_first_not_of("0123456789.") != std::string_view::npos ||
        ec != std::errc() || end != w.data() + w.size())
      wrong(expected, w);
    return v;
  }

  void end() {
    if (!done()) throw Failure{"unexpected " + quoted(words_[k_]) + " at the end of the step"};
  }

 private:
  const std::vector<std::string_view>& words_;
  size_t k_ = 0;
};

std::optional<vsoc::Ns> csv_time(std::string_view s) {
  if (const auto ns = parse_duration(s)) return ns;
  // A bare number: seconds.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string_view::npos)
    return std::nullopt;
  return parse_duration(std::string(s) + "s");
}

std::string_view trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

board::Shape a0_shape(StepReader& r, const std::string& dir, const std::string& path, int line,
                      std::vector<std::string>& files) {
  const std::string what = "volts or ramp, sine, csv after 'a0'";
  const std::string_view w = r.next(what);
  if (w == "ramp") {
    board::Ramp ramp;
    ramp.from_uv = r.a0_volts("volts after 'ramp'");
    r.keyword("to", "the ramp's first level");
    ramp.to_uv = r.a0_volts("volts after 'to'");
    r.keyword("over", "the ramp's last level");
    ramp.duration = r.duration("'over'", true);
    return ramp;
  }
  if (w == "sine") {
    board::Sine sine;
    sine.offset_uv = r.a0_volts("volts after 'sine'");
    r.keyword("amplitude", "the sine's middle level");
    sine.amplitude_uv = r.a0_volts("volts after 'amplitude'");
    r.keyword("frequency", "the sine's amplitude");
    sine.millihertz = r.millihertz();
    if (sine.amplitude_uv > sine.offset_uv || sine.offset_uv + sine.amplitude_uv > kA0MaxUv)
      throw Failure{
          "the sine leaves 0 to 3.3 V: the middle level +/- the amplitude must stay in it"};
    return sine;
  }
  if (w == "csv") {
    const std::string_view file = r.next("a file after 'csv'");
    const std::string csv_path =
        !file.empty() && file[0] == '/' ? std::string(file) : dir + std::string(file);
    std::string error;
    const auto text = read_file(csv_path, error);
    if (!text) throw Failure{"cannot read " + csv_path + ": " + error};
    files.push_back(csv_path);
    auto samples = parse_csv_samples(*text, csv_path, error);
    if (!samples)
      throw Failure{error + " (csv of " + path + ":" + std::to_string(line) + ")", true};
    return std::move(*samples);
  }
  const auto uv = parse_microvolts(w);
  if (!uv || *uv > kA0MaxUv) r.wrong("volts from 0 to 3.3, or ramp, sine, csv after 'a0'", w);
  return board::Level{*uv};
}

}  // namespace

std::optional<board::Samples> parse_csv_samples(std::string_view text, const std::string& path,
                                                std::string& error) {
  board::Samples samples;
  int n = 0;
  bool first = true;
  auto fail = [&](const std::string& what) {
    error = path + ":" + std::to_string(n) + ": " + what;
    return std::nullopt;
  };
  for (const std::string_view raw : lines_of(text)) {
    ++n;
    const std::string_view row = trim(raw.substr(0, raw.find('#')));
    if (row.empty()) continue;
    const bool header = first && row.find_first_of("0123456789") == std::string_view::npos;
    first = false;
    if (header) continue;
    const size_t comma = row.find(',');
    if (comma == std::string_view::npos || row.find(',', comma + 1) != std::string_view::npos)
      return fail("expected a row 'time,volts', got " + quoted(row));
    const std::string_view t_text = trim(row.substr(0, comma)),
                           v_text = trim(row.substr(comma + 1));
    const auto t = csv_time(t_text);
    if (!t) return fail("expected a time like 0.25 or 250ms, got " + quoted(t_text));
    const auto uv = parse_microvolts(v_text);
    if (!uv || *uv > kA0MaxUv) return fail("expected volts from 0 to 3.3, got " + quoted(v_text));
    if (!samples.points.empty() && *t <= samples.points.back().t)
      return fail("time " + quoted(t_text) + " is not after the row before: times must increase");
    samples.points.push_back({*t, *uv});
  }
  if (samples.points.empty()) {
    error = path + ": no 'time,volts' rows";
    return std::nullopt;
  }
  return samples;
}

namespace {

// The rest of a step at `t` on `target` other than A0: dac, dac-vdd, adc, irq.
ScenarioStep board_step(StepReader& r, vsoc::Ns t, std::string_view target, const char* targets) {
  ScenarioStep step;
  step.at = t;
  if (target == "dac") {
    const std::string_view w = r.next("plug or unplug after 'dac'");
    if (w == "unplug")
      step.kind = ScenarioStep::Kind::kDacUnplug;
    else if (w == "plug")
      step.kind = ScenarioStep::Kind::kDacPlug;
    else
      r.wrong("plug or unplug after 'dac'", w);
  } else if (target == "dac-vdd") {
    step.kind = ScenarioStep::Kind::kDacVdd;
    step.microvolts = r.volts("a supply voltage", kVddMaxUv, true, "above 0 to 5.5");
  } else if (target == "adc") {
    r.keyword("stuck", "'adc'");
    r.keyword("for", "'stuck'");
    step.kind = ScenarioStep::Kind::kAdcStuck;
    step.duration = r.duration("'for'", true);
  } else if (target == "irq") {
    r.keyword("hold", "'irq'");
    r.keyword("for", "'hold'");
    step.kind = ScenarioStep::Kind::kIrqHold;
    step.duration = r.duration("'for'", true);
  } else {
    r.wrong(targets, target);
  }
  return step;
}

// The rest of an expect step at `t`: what the board must show in its window.
Expectation expect_step(StepReader& r, vsoc::Ns t) {
  using Kind = Expectation::Kind;
  Expectation e;
  e.at = t;
  const std::string_view what = r.next("line, no, dac or d12 after 'expect'");
  if (what == "line") {
    std::string_view w = r.next("a text in double quotes or 'matching' after 'line'");
    if (w == "matching") {
      e.kind = Kind::kLineMatching;
      e.text = r.quoted_text("a regular expression", "'matching'");
      try {
        const std::regex check(e.text, std::regex::ECMAScript);
      } catch (const std::regex_error& error) {
        throw Failure{"the regular expression " + shown(e.text) + " is not valid: " + error.what()};
      }
    } else {
      --r;
      e.kind = Kind::kLine;
      e.text = r.quoted_text("a text or 'matching'", "'line'");
    }
    r.keyword("within", "the line");
    e.span = r.duration("'within'", true);
  } else if (what == "no") {
    r.keyword("line", "'no'");
    r.keyword("for", "'no line'");
    e.kind = Kind::kNoLine;
    e.span = r.duration("'for'", true);
  } else if (what == "dac") {
    const std::string_view w = r.next("rate or code after 'dac'");
    if (w == "rate") {
      e.kind = Kind::kDacRate;
      e.rate_min = r.rate("'rate'");
      r.keyword("to", "the lowest rate");
      e.rate_max = r.rate("'to'");
      if (e.rate_max < e.rate_min)
        throw Failure{"the rates go from the lowest to the highest: 'rate A to B' with A <= B"};
      r.keyword("over", "the highest rate");
      e.span = r.duration("'over'", true);
    } else if (w == "code") {
      e.kind = Kind::kDacCode;
      const std::string expected = "a code from 0 to 4095 after 'code'";
      const std::string_view c = r.next(expected);
      const auto code = parse_whole(c, 4095);
      if (!code) r.wrong(expected, c);
      e.code = static_cast<uint16_t>(*code);
      r.keyword("within", "the code");
      e.span = r.duration("'within'", true);
    } else {
      r.wrong("rate or code after 'dac'", w);
    }
  } else if (what == "d12") {
    r.keyword("high", "'d12'");
    e.kind = Kind::kD12High;
    e.high_ns = r.duration("'high'", false);
    r.keyword("within", "the high time");
    e.span = r.duration("'within'", true);
  } else {
    r.wrong("line, no, dac or d12 after 'expect'", what);
  }
  return e;
}

// Where a step's parts go, and what it may be.
struct StepContext {
  std::string dir, path;  // CSV files are relative to `dir`; messages name `path`
  bool live = false;      // typed while the run goes: no expect steps
};

// The step after its time `t`, words read by `r`, into `into`; `line` is
// its number. Its text, as a scenario would replay it, into the step lines.
void read_step(StepReader& r, vsoc::Ns t, int line, const StepContext& c, Scenario& into) {
  const char* targets = c.live ? kLiveTargets : kTargets;
  const std::string_view target = r.next(targets);
  size_t csv_file = into.files.size();
  if (target == "a0") {
    into.a0.push_back({t, a0_shape(r, c.dir, c.path, line, into.files)});
    if (into.first_a0_line == 0) into.first_a0_line = line;
  } else if (target == "expect") {
    if (c.live) throw Failure{"expect steps go in a scenario file (--scenario)"};
    Expectation e = expect_step(r, t);
    e.file = c.path;
    e.line = line;
    into.expectations.push_back(std::move(e));
  } else {
    into.steps.push_back(board_step(r, t, target, targets));
  }
  r.end();
  if (target == "expect") into.expectations.back().step = r.text_from(0);
  std::string text = r.text_from(2);
  if (into.files.size() > csv_file) {
    // A CSV file by its absolute path: a replay may be read from elsewhere.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(into.files.back(), ec);
    text = "a0 csv " + (ec ? into.files.back() : absolute.string());
  }
  into.step_lines.push_back({t, line, std::move(text), target == "expect"});
}

}  // namespace

ScenarioResult parse_scenario(std::string_view text, const std::string& path) {
  ScenarioResult result;
  Scenario scenario;
  const StepContext context{directory_of(path), path, false};
  int n = 0;
  vsoc::Ns last_at = 0;
  std::string last_at_text;
  try {
    for (const std::string_view line : lines_of(text)) {
      ++n;
      const auto words = words_of(line);
      if (words.empty()) continue;
      StepReader r(words);
      const std::string_view at = r.next("'at'");
      if (at != "at") r.wrong("a step 'at <time> ...'", at);
      const std::string_view at_text = words.size() > 1 ? words[1] : std::string_view();
      const vsoc::Ns t = r.duration("'at'", false);
      if (t < last_at)
        throw Failure{"step at " + std::string(at_text) + " comes before the one above at " +
                      last_at_text + ": steps go in order of time"};
      last_at = t;
      last_at_text = at_text;
      read_step(r, t, n, context, scenario);
    }
  } catch (const Failure& f) {
    result.error = f.located ? f.what : path + ":" + std::to_string(n) + ": " + f.what;
    return result;
  }
  result.scenario = std::move(scenario);
  return result;
}

std::string parse_live_step(std::string_view text, vsoc::Ns now, int line, Scenario& into) {
  const auto words = words_of(text);
  if (words.empty()) return {};
  // Read as a scenario's step "at <now> ...".
  std::vector<std::string_view> step = {"at", "now"};
  step.insert(step.end(), words.begin(), words.end());
  const StepContext context{"", "--control", true};
  Scenario parsed;
  try {
    StepReader r(step);
    r.next("'at'");
    r.next("the time");
    read_step(r, now, line, context, parsed);
  } catch (const Failure& f) {
    return f.what;
  }
  for (auto& s : parsed.a0) into.a0.push_back(std::move(s));
  for (auto& s : parsed.steps) into.steps.push_back(s);
  for (auto& s : parsed.step_lines) into.step_lines.push_back(std::move(s));
  for (auto& f : parsed.files) into.files.push_back(std::move(f));
  return {};
}

ScenarioResult load_scenario(const std::string& path) {
  std::string error;
  const auto text = read_file(path, error);
  if (!text) return {std::nullopt, "--scenario: cannot read " + path + ": " + error};
  ScenarioResult result = parse_scenario(*text, path);
  if (result.scenario) result.scenario->files.insert(result.scenario->files.begin(), path);
  return result;
}

}  // namespace sim
