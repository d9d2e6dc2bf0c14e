// A capture or an option corvane-check cannot take: the message is the one
// line to show, and the run ends with exit status 2.
#pragma once

#include <stdexcept>

namespace check {

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace check
