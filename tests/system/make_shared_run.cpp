// The fixture that makes a shared run once for the suite:
// make_shared_run host|image|check-trace|check-trace-image DIR.
#include <cstdio>
#include <string>

#include "shared_run.h"

int main(int argc, char** argv) {
  using namespace corvane::test;
  const std::string which = argc == 3 ? argv[1] : "";
  for (const Shared s : kSharedRuns) {
    if (which != shared_run_name(s)) continue;
    try {
      const int status = make_shared_run(s, argv[2]);
      if (status != 0) std::fprintf(stderr, "make_shared_run: corvane-sim exited %d\n", status);
      return status == 0 ? 0 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "make_shared_run: %s\n", e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "usage: make_shared_run host|image|check-trace|check-trace-image DIR\n");
  return 2;
}
