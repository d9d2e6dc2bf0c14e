// The run's output files (--events, --vcd, --summary-json, --plot, --junit,
// --record-steps): all
// checked before anything is written, put in place together once the run
// has completed them, discarded together when any of them failed (a good
// file from an earlier run stays).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "options/options.h"
#include "output_file.h"

namespace sim {

// Writes `text` as the whole of `file` and closes it; what went wrong is
// added to `errors`.
void write_text(OutputFile& file, const std::string& text, std::vector<std::string>& errors);

class Outputs {
 public:
  // Checks every output the options name, against each other and the run's
  // `inputs`, and that --plot finds gnuplot: "" or the refusal.
  std::string check(const Options& o, const std::vector<InputFile>& inputs);
  // Creates the files written as the run goes (the event log, the trace):
  // "" or the refusal.
  std::string open();

  // Each is null when its option is not given.
  OutputFile* events() const { return events_.get(); }
  OutputFile* vcd() const { return vcd_.get(); }
  OutputFile* summary() const { return summary_.get(); }
  OutputFile* plot() const { return plot_.get(); }
  OutputFile* junit() const { return junit_.get(); }
  OutputFile* record_steps() const { return record_steps_.get(); }
  const std::string& gnuplot() const { return gnuplot_; }

  // A write to the event log's or the trace's file has failed.
  bool write_failed() const;
  // End of the run: with no `errors`, every file put in place (a failure
  // added to them); with some, every file discarded.
  void complete(std::vector<std::string>& errors);
  // Every file discarded: the run never started.
  void discard();

 private:
  std::vector<OutputFile*> all() const;

  std::unique_ptr<OutputFile> events_, vcd_, summary_, plot_, junit_, record_steps_;
  std::string gnuplot_;
};

}  // namespace sim
