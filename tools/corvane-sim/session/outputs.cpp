#include "session/outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "instruments/plot.h"

namespace sim {

namespace {

// Stream buffer of the event log and the trace: few, large writes.
constexpr size_t kOutputBuffer = 1 << 20;

std::unique_ptr<OutputFile> output(const char* option, const std::string& path) {
  return path.empty() ? nullptr : std::make_unique<OutputFile>(option, path);
}

// Creates `file`'s file for the run: "" or the refusal.
std::string create(OutputFile* file) {
  if (file == nullptr || file->open(kOutputBuffer) != nullptr) return {};
  const int error = errno;
  return file->option() + ": cannot write " + file->path() + ": " + std::strerror(error);
}

}  // namespace

void write_text(OutputFile& file, const std::string& text, std::vector<std::string>& errors) {
  if (std::FILE* f = file.open()) {
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) file.write_failed(errno);
  } else {
    file.write_failed(errno);
  }
  if (std::string e = file.close(); !e.empty()) errors.push_back(e);
}

std::string Outputs::check(const Options& o, const std::vector<InputFile>& inputs) {
  events_ = output("--events", o.events_path);
  if (events_ && o.quiet) events_->allow_stdout();
  vcd_ = output("--vcd", o.vcd_path);
  summary_ = output("--summary-json", o.summary_json_path);
  plot_ = output("--plot", o.plot_path);
  junit_ = output("--junit", o.junit_path);
  record_steps_ = output("--record-steps", o.record_steps_path);
  if (std::string error = check_outputs(all(), inputs); !error.empty()) return error;
  if (plot_) {
    gnuplot_ = find_on_path("gnuplot");
    if (gnuplot_.empty()) return "--plot needs gnuplot (Debian package gnuplot-nox)";
  }
  return {};
}

std::string Outputs::open() {
  if (std::string error = create(events_.get()); !error.empty()) return error;
  return create(vcd_.get());
}

bool Outputs::write_failed() const {
  return (events_ && events_->failed()) || (vcd_ && vcd_->failed());
}

void Outputs::complete(std::vector<std::string>& errors) {
  if (errors.empty()) {
    for (OutputFile* o : all())
      if (std::string e = o->commit(); !e.empty()) errors.push_back(e);
  } else {
    discard();
  }
}

void Outputs::discard() {
  for (OutputFile* o : all()) o->discard();
}

std::vector<OutputFile*> Outputs::all() const {
  std::vector<OutputFile*> v;
  for (const auto* o : {&events_, &vcd_, &summary_, &plot_, &junit_, &record_steps_})
    if (*o) v.push_back(o->get());
  return v;
}

}  // namespace sim
