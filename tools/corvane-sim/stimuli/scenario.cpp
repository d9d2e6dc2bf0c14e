#include "stimuli/scenario.h"

#include <filesystem>

#include "input_file.h"
#include "options/values.h"
#include "stimuli/expect_steps.h"
#include "stimuli/step_reader.h"

namespace sim {

namespace {

constexpr const char* kTargets = "a0, dac, dac-vdd, adc, irq or expect after the time";
constexpr const char* kLiveTargets = "a step: a0, dac, dac-vdd, adc or irq";
constexpr uint64_t kVddMaxUv = 5'500'000;

// A scenario or a CSV file it names: a regular file, read whole up to this.
constexpr size_t kMaxFileBytes = size_t{256} << 20;

std::optional<std::string> read_file(const std::string& path, std::string& error) {
  return read_regular_file(path, kMaxFileBytes, error);
}

std::string quoted(std::string_view s) {
  return shown(s);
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

// ramp <volts> to <volts> over <duration>.
board::Ramp a0_ramp(StepReader& r) {
  board::Ramp ramp;
  ramp.from_uv = r.a0_volts("volts after 'ramp'");
  r.keyword("to", "the ramp's first level");
  ramp.to_uv = r.a0_volts("volts after 'to'");
  r.keyword("over", "the ramp's last level");
  ramp.duration = r.duration("'over'", true);
  return ramp;
}

// sine <volts> amplitude <volts> frequency <hz>Hz, within 0 to 3.3 V.
board::Sine a0_sine(StepReader& r) {
  board::Sine sine;
  sine.offset_uv = r.a0_volts("volts after 'sine'");
  r.keyword("amplitude", "the sine's middle level");
  sine.amplitude_uv = r.a0_volts("volts after 'amplitude'");
  r.keyword("frequency", "the sine's amplitude");
  sine.millihertz = r.millihertz();
  if (sine.amplitude_uv > sine.offset_uv || sine.offset_uv + sine.amplitude_uv > kA0MaxUv)
    throw StepError{
        "the sine leaves 0 to 3.3 V: the middle level +/- the amplitude must stay in it"};
  return sine;
}

// csv <file>: its samples, the file (relative to `dir`) added to `files`.
board::Samples a0_csv(StepReader& r, const std::string& dir, const std::string& path, int line,
                      std::vector<std::string>& files) {
  const std::string_view file = r.next("a file after 'csv'");
  const std::string csv_path =
      !file.empty() && file[0] == '/' ? std::string(file) : dir + std::string(file);
  std::string error;
  const auto text = read_file(csv_path, error);
  if (!text) throw StepError{"cannot read " + csv_path + ": " + error};
  files.push_back(csv_path);
  auto samples = parse_csv_samples(*text, csv_path, error);
  if (!samples)
    throw StepError{error + " (csv of " + path + ":" + std::to_string(line) + ")", true};
  return std::move(*samples);
}

board::Shape a0_shape(StepReader& r, const std::string& dir, const std::string& path, int line,
                      std::vector<std::string>& files) {
  const std::string what = "volts or ramp, sine, csv after 'a0'";
  const std::string_view w = r.next(what);
  if (w == "ramp") return a0_ramp(r);
  if (w == "sine") return a0_sine(r);
  if (w == "csv") return a0_csv(r, dir, path, line, files);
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
    if (c.live) throw StepError{"expect steps go in a scenario file (--scenario)"};
    Expectation e = read_expect_step(r, t);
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
        throw StepError{"step at " + std::string(at_text) + " comes before the one above at " +
                        last_at_text + ": steps go in order of time"};
      last_at = t;
      last_at_text = at_text;
      read_step(r, t, n, context, scenario);
    }
  } catch (const StepError& f) {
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
  } catch (const StepError& f) {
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
