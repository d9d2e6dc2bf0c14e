#include "session/instruments.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/signals.h"

namespace sim {

namespace {

const char* verdict_name(Expectations::Verdict v) {
  switch (v) {
    case Expectations::Verdict::kPassed:
      return "passed";
    case Expectations::Verdict::kFailed:
      return "failed";
    default:
      return "not judged";
  }
}

nlohmann::ordered_json expectations_json(const Expectations& e) {
  using nlohmann::ordered_json;
  using Verdict = Expectations::Verdict;
  ordered_json j;
  j["passed"] = e.count(Verdict::kPassed);
  j["failed"] = e.count(Verdict::kFailed);
  j["not_judged"] = e.count(Verdict::kNotJudged);
  ordered_json steps = ordered_json::array();
  for (const auto& r : e.results()) {
    ordered_json s;
    s["line"] = r.spec.line;
    s["step"] = r.spec.step;
    s["at_ns"] = r.spec.at;
    s["end_ns"] = r.spec.end();
    s["verdict"] = verdict_name(r.verdict);
    s["seen"] = r.verdict == Verdict::kFailed ? ordered_json(r.seen) : ordered_json(nullptr);
    steps.push_back(std::move(s));
  }
  j["steps"] = std::move(steps);
  return j;
}

// Why windows were left open, for the steps not judged.
std::string not_judged_reason(const RunReport& report) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9f s", static_cast<double>(report.end) / 1e9);
  if (report.fault) return std::string("the firmware faulted at ") + buf + ": " + *report.fault;
  if (report.signal)
    return std::string("interrupted by ") + signals::name(report.signal) + " at " + buf;
  return std::string("the run ended at ") + buf;
}

}  // namespace

void Instruments::attach(board::NucleoL152re& board, vsoc::ObserverList& observers,
                         const Options& o, const Outputs& outputs) {
  observers.add(&summary_);
  if (const OutputFile* file = outputs.events()) {
    log_.emplace(file->file(), o.event_kinds);
    observers.add(&*log_);
  }
  if (outputs.plot() != nullptr) {
    const board::AnalogSource* a0 = &board.a0;
    plot_.emplace(
        o.duration_ns, [a0](vsoc::Ns t) { return (*a0)(t); }, o.dac_vdd_microvolts);
    observers.add(&*plot_);
  }
  if (isatty(fileno(stderr))) progress_.emplace(board.chip.clock.events(), stderr, o.duration_ns);
  if (const OutputFile* file = outputs.vcd()) {
    vcd_.emplace(file->file(), o.vcd_from_ns, o.vcd_to_ns);
    waveform_.emplace(board, *vcd_);
    observers.add(&*waveform_);
  }
}

void Instruments::expect(const std::vector<Expectation>& expectations,
                         vsoc::ObserverList& observers) {
  if (expectations.empty()) return;
  expectations_.emplace(expectations);
  observers.add(&*expectations_);
}

void Instruments::step(vsoc::Ns t, std::string_view text, std::string_view from) {
  if (log_) log_->step(t, text, from);
}

bool Instruments::write_failed() const {
  return (log_ && log_->error() != 0) || (vcd_ && vcd_->error() != 0);
}

void Instruments::finish(vsoc::Ns now, const Outputs& outputs, std::vector<std::string>& errors) {
  if (progress_) progress_->clear();
  summary_.finish(now);
  if (expectations_) expectations_->finish(now);
  if (OutputFile* file = outputs.events()) {
    if (log_->error() != 0) file->write_failed(log_->error());
    if (std::string e = file->close(); !e.empty()) errors.push_back(e);
  }
  if (OutputFile* file = outputs.vcd()) {
    waveform_->finish();
    vcd_->finish(now);
    if (vcd_->error() != 0) file->write_failed(vcd_->error());
    if (std::string e = file->close(); !e.empty()) errors.push_back(e);
  }
}

void Instruments::write_reports(const RunReport& report, const Outputs& outputs,
                                std::vector<std::string>& errors) {
  if (OutputFile* file = outputs.summary()) write_summary_json(report, *file, errors);
  if (OutputFile* file = outputs.junit()) write_junit(report, *file, errors);
  if (plot_) write_plot(report, outputs, errors);
}

void Instruments::write_summary_json(const RunReport& report, OutputFile& file,
                                     std::vector<std::string>& errors) const {
  using nlohmann::ordered_json;
  auto j = summary_.measurements().to_json(report.end);
  j["fault"] = report.fault ? ordered_json(*report.fault) : ordered_json(nullptr);
  j["interrupted"] =
      report.signal ? ordered_json(signals::name(report.signal)) : ordered_json(nullptr);
  auto& fw = j["firmware"];
  const std::string& image = report.options.image_path;
  fw["image"] = image.empty() ? ordered_json(nullptr) : ordered_json(image);
  fw["exact"] = report.options.exact;
  if (expectations_) j["expectations"] = expectations_json(*expectations_);
  write_text(file, j.dump(2) + "\n", errors);
}

void Instruments::write_junit(const RunReport& report, OutputFile& file,
                              std::vector<std::string>& errors) const {
  JunitRun run;
  run.name = report.options.scenario_path + " on " + report.firmware;
  run.simulated = report.end;
  run.firmware = report.firmware;
  run.not_judged = not_judged_reason(report);
  static const std::vector<Expectations::Result> kNone;
  write_text(file, junit_xml(run, expectations_ ? expectations_->results() : kNone), errors);
}

void Instruments::write_plot(const RunReport& report, const Outputs& outputs,
                             std::vector<std::string>& errors) {
  OutputFile& file = *outputs.plot();
  const std::string& path = report.options.plot_path;
  std::string error;
  if (file.open() == nullptr)
    error = std::string("cannot write ") + path + ": " + std::strerror(errno);
  else
    error = file.close();
  if (error.empty())
    error = plot_->write(file.work_path(), plot_format(path), report.end, outputs.gnuplot());
  if (!error.empty()) errors.push_back("--plot: " + error);
}

}  // namespace sim
