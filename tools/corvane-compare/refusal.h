// Bad options or inputs, or corvane-sim's refusal of them: one line on
// stderr and exit status 2, once what was made for the runs is gone.
#pragma once

#include <string>

namespace compare {

struct Refusal {
  std::string message;
};

[[noreturn]] inline void refuse(std::string message) {
  throw Refusal{std::move(message)};
}

}  // namespace compare
