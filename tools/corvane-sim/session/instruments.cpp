#include "session/instruments.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/signals.h"

namespace sim {

void Instruments::attach(board::NucleoL152re& board, board::ObserverList& observers,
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

bool Instruments::write_failed() const {
  return (log_ && log_->error() != 0) || (vcd_ && vcd_->error() != 0);
}

void Instruments::finish(vsoc::Ns now, const Outputs& outputs, std::vector<std::string>& errors) {
  if (progress_) progress_->clear();
  summary_.finish(now);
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
  const std::string text = j.dump(2) + "\n";
  if (std::FILE* f = file.open()) {
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) file.write_failed(errno);
  } else {
    file.write_failed(errno);
  }
  if (std::string e = file.close(); !e.empty()) errors.push_back(e);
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
