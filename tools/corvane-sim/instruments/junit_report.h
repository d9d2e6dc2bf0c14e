// The expectations as JUnit XML (--junit), for a CI's test report: one
// testsuite for the run, one testcase per expect step, named by its file,
// line and step, its time the window's length in simulated seconds; a
// failure element with what the board showed instead, a skipped one for a
// step the run ended before judging.
#pragma once

#include <string>
#include <vector>

#include "instruments/expectations.h"
#include "vsoc/time.h"

namespace sim {

struct JunitRun {
  std::string name;        // the testsuite's: the scenario and the firmware
  vsoc::Ns simulated = 0;  // the run's length
  std::string firmware;    // "the host build" or the image's path
  std::string not_judged;  // why windows were left open: "interrupted by SIGINT at ..."
};

std::string junit_xml(const JunitRun& run, const std::vector<Expectations::Result>& results);

}  // namespace sim
